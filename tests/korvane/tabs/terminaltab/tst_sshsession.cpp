// The SSH tab's connection against the real sshd: output into the terminal, window changes, failures before
// and during login, the end of the shell, retry, closing, and that a failed tab does not log in again by
// itself.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "SshdFixture.h"

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/ApiService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvane;

namespace {

// An unreadable file gives a null string, which details() would pass on as an empty private key.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// Each test makes its own session and judges it by status, by the bytes it sends to the terminal
// and, where the server's view matters, by the sshd log. The server and its log are shared by the
// whole run, so a test that counts logins has to start from a noted log position.
class TstSshSession : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<AppLocalizations> _texts;
    TerminalContextRegistry _transcripts;
    // Read when the host key question is asked, not when the session is built, so a test can
    // change the answer between two attempts of one session.
    bool _acceptKey = true;
    // Counts how often an attempt got as far as the server's host key. Zero shows that no server
    // was reached.
    int _hostKeyAsks = 0;

    // The port is a JSON integer here; portsOutsideTheRange() replaces it with other JSON types to
    // test how they are read.
    Json details(bool withKey = true) const
    {
        Json d{{"host", _sshd->host().toStdString()},
               {"port", int(_sshd->port())},
               {"username", _sshd->user().toStdString()}};
        if (withKey)
            d["privateKey"] = readFile(_sshd->privateKeyPath()).toStdString();
        return d;
    }

    // std::nullopt stands for details that have not arrived yet. The id is fixed because
    // keyLoginShellAndWindowChange() looks up the transcript under it.
    TerminalTab tab(std::optional<Json> credentials) const
    {
        TerminalTab t;
        t.id = QStringLiteral("tab-1-0");
        t.host = Host(7, QStringLiteral("fixture"), QStringLiteral("127.0.0.1"));
        t.type = TabKind::ssh;
        t.group = Section::hosts;
        t.credentials = std::move(credentials);
        return t;
    }

    // Passes neither an audit service nor a cursorRow callback; the tests that need an audit or a
    // team host build their services themselves. The host key callback refers to this object,
    // which outlives the sessions it makes.
    std::unique_ptr<SshTerminalSession> session(std::optional<Json> credentials)
    {
        SshTerminalSession::Services services{*_reporter, *_texts, _transcripts,
                                              [this](QString, int, SshHostKey) -> QCoro::Task<bool> {
                                                  ++_hostKeyAsks;
                                                  co_return _acceptKey;
                                              }};
        return std::make_unique<SshTerminalSession>(tab(std::move(credentials)),
                                                    Host(7, QStringLiteral("fixture"), _sshd->host()), services);
    }

private slots:
    void initTestCase()
    {
        QString why;
        _sshd = SshdFixture::start(_tmp.path(), &why);
        QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        _texts = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
    }
    void init()
    {
        // failedAttempts() can stop while the answer is still no, and the counts are compared as
        // absolute numbers, so both start afresh.
        _acceptKey = true;
        _hostKeyAsks = 0;
    }
    void cleanup() { _sshd->printLogIfFailed(); }
    void cleanupTestCase() { _sshd.reset(); }

    void keyLoginShellAndWindowChange()
    {
        auto s = session(details());
        QByteArray screen;
        connect(s.get(), &SshTerminalSession::terminalOutput, [&](const QByteArray& b) { screen += b; });
        s->start();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
        QCOMPARE(s->statusMessage(), QStringLiteral("Connected to fixture"));
        // One connection asks about the host key once.
        QCOMPARE(_hostKeyAsks, 1);

        // Three calls in a row, of which the remote side may learn the last one alone. The
        // arguments are columns, then rows, while stty prints rows first: 90 by 20 would read "20
        // 90" and 101 by 33 reads "33 101".
        s->handleResize(90, 20);
        s->handleResize(0, 30); // ignored
        s->handleResize(101, 33);
        // The one window change goes out once the debounce has passed, on a timer that a loaded machine runs
        // late: ask the remote side for its size until it has the new one.
        const QDeadlineTimer asked(testwait::kTryLimitMs);
        while (!screen.contains("33 101") && !asked.hasExpired()) {
            // Asked anew in each round, since an answer printed before the window change shows the
            // old size and never corrects itself.
            s->writeToShell("stty size\n");
            (void)QTest::qWaitFor([&] { return screen.contains("33 101"); }, 1000); // then asks again
        }
        // Covers the output since the start, so it has to come before the buffer is cleared.
        QVERIFY(!screen.contains("20 90"));
        screen.clear();
        // The echoed input holds $((6*7)), so "mark-42" can come from the running shell alone.
        s->writeToShell("echo mark-$((6*7)); stty size\n");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("mark-42"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("33 101"), 10000);
        // A resize and a resize back within the debounce: the remote side keeps the size it has, not the one
        // in between.
        s->handleResize(120, 40);
        s->handleResize(101, 33);
        // Four debounce periods give a wrongly scheduled window change time to go out before the
        // size is asked for.
        QTest::qWait(4 * SshTerminalSession::resizeDebounceMs);
        screen.clear();
        s->writeToShell("echo back-$((6*7)); stty size\n");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("back-42"), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(screen.contains("33 101"), screen.constData(), 10000);
        // This is how the size in between, 120 by 40, would look in the output of stty.
        QVERIFY2(!screen.contains("40 120"), screen.constData());
        // The transcript has the same output, as lines.
        QVERIFY(_transcripts.recentOutput(QStringLiteral("tab-1-0"), 50).contains(QStringLiteral("mark-42")));

        // Attached once the tab is connected, so the count covers the end alone. Status, message
        // and error text all change there, yet in a single signal.
        QSignalSpy changed(s.get(), &SshTerminalSession::stateChanged);
        s->writeToShell("exit\n");
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("disconnected"), 10000);
        QCOMPARE(s->statusMessage(), QStringLiteral("Disconnected"));
        QCOMPARE(s->errorText(), QStringLiteral("Session ended."));
        QCOMPARE(changed.count(), 1);
        s->surroundingsChanged(); // a connected-then-ended tab stays as it is
        QCOMPARE(s->status(), QStringLiteral("disconnected"));
    }

    // A port outside 1-65535 fails the attempt with the port field's error before any connection: 65536 more
    // than the fixture's port must not reach the fixture, and letters are not port 0.
    void portsOutsideTheRange_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("refused");
        // Cut to 16 bits the sum would be the fixture's port again: with port 2222 it is 67758,
        // and 67758 - 65536 = 2222. A check made after such a cut would let it through.
        QTest::addRow("the fixture's port plus 65536") << "number"
                                                       << "+65536" << true;
        QTest::addRow("letters") << "text"
                                 << "abc" << true;
        QTest::addRow("0") << "number"
                           << "0" << true;
        QTest::addRow("negative") << "number"
                                  << "-22" << true;
        // Refused for its JSON type and not its value: 22 is in range but is stored as a
        // floating-point number.
        QTest::addRow("a fraction") << "fraction"
                                    << "22" << true;
        QTest::addRow("the fixture's port as decimal text") << "text"
                                                            << "" << false;
    }
    void portsOutsideTheRange()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(bool, refused);
        Json d = details();
        const int fixture = int(_sshd->port());
        // A leading plus means an offset to the fixture's port, which is not known when the rows
        // are written. Other numbers, such as 0 and -22, are taken as they stand.
        if (kind == QLatin1String("number"))
            d["port"] = value.startsWith('+') ? fixture + value.toInt() : value.toInt();
        else if (kind == QLatin1String("fraction"))
            d["port"] = value.toDouble();
        else
            d["port"] = (value.isEmpty() ? QString::number(fixture) : value).toStdString();
        auto s = session(d);
        s->start();
        if (!refused) {
            QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("error"), 20000);
        QCOMPARE(s->errorText(), std::optional(QStringLiteral("Enter a valid port number (1-65535)")));
        // No host key question and no shell: the attempt ended before it reached a server.
        QCOMPARE(_hostKeyAsks, 0);
        QVERIFY(!s->hasShell());
    }

    void failedAttempts_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("wrong passphrase") << "passphrase";
        QTest::newRow("host key refused") << "hostkey";
        QTest::newRow("nothing listens") << "port";
    }
    void failedAttempts()
    {
        QFETCH(QString, what);
        Json d = details();
        int asksExpected = 1;
        if (what == QLatin1String("passphrase")) {
            // The key file is encrypted and the passphrase does not open it, so the attempt ends
            // while the key is being read.
            d["privateKey"] = readFile(_sshd->encryptedKeyPath()).toStdString();
            d["passphrase"] = "not-the-passphrase";
        } else if (what == QLatin1String("hostkey")) {
            _acceptKey = false;
        } else {
            // Port 1 is within the valid range, so it passes the port check and fails at the
            // connection itself, before a host key can be shown.
            d["port"] = 1;
            asksExpected = 0;
        }
        auto s = session(d);
        QByteArray screen;
        connect(s.get(), &SshTerminalSession::terminalOutput, [&](const QByteArray& b) { screen += b; });
        s->start();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("error"), 30000);
        // The failure is also written into the terminal, and the line break in front keeps it off
        // a row that already has text.
        QVERIFY2(screen.startsWith("\r\nConnection failed: "), screen.constData());
        QVERIFY(s->errorText() && !s->errorText()->isEmpty());
        QCOMPARE(s->statusMessage(), QStringLiteral("Error: ") + *s->errorText());
        QVERIFY(!s->hasShell());
        if (what == QLatin1String("passphrase")) {
            // Refused when the key is read, before any login attempt reaches the server.
            QVERIFY2(screen.contains("wrong passphrase"), screen.constData());
            // The message may name the cause but must not repeat what the user entered.
            QVERIFY2(!screen.contains("not-the-passphrase"), screen.constData());
            // Searches the log from the fixture's start, so a failed key login in an earlier test
            // would break this row too.
            QVERIFY(!_sshd->logText().contains(QStringLiteral("Failed publickey")));
        } else {
            QCOMPARE(_hostKeyAsks, asksExpected);
        }

        // No new login while in error: not for surroundings, not for the same record.
        const int asks = _hostKeyAsks;
        const QByteArray before = screen;
        s->surroundingsChanged();
        // Hands back the session's own record, the case of an update that changes nothing.
        s->updateTab(s->tab());
        // Leaves time for an unwanted attempt to show itself, in the status, the output or the
        // host key count.
        QTest::qWait(300);
        QCOMPARE(s->status(), QStringLiteral("error"));
        QCOMPARE(screen, before);
        QCOMPARE(_hostKeyAsks, asks);

        // Changed details do start one.
        _acceptKey = true;
        TerminalTab t = s->tab();
        Json typed = details();
        // In the host key row the details were right from the start, so without this added
        // password the record would equal the old one and no attempt would begin.
        typed["password"] = _sshd->password().toStdString();
        t.credentials = std::move(typed);
        s->updateTab(t);
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
    }

    void retryBindsANewShellAndClosingEndsIt()
    {
        // Earlier tests logged in to the same server; the counts below look at the log from here
        // on.
        const qsizetype logStart = _sshd->logText().size();
        auto s = session(details());
        QByteArray screen;
        connect(s.get(), &SshTerminalSession::terminalOutput, [&](const QByteArray& b) { screen += b; });
        s->start();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
        const int firstBinding = s->bindVersion();
        // The first shell never stops printing, so if its output still reached the tab after the
        // retry it would be noticed at once.
        s->writeToShell("echo $$ > first.pid; while :; do echo OLD; sleep 0.05; done\n");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("OLD"), 10000);

        s->retry();
        // Compared without waiting: retry() has to leave the connected state before it returns.
        QCOMPARE(s->status(), QStringLiteral("connecting"));
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
        QVERIFY(s->bindVersion() > firstBinding);
        // Cleared once the new shell is bound, so "OLD" printed before the retry does not count.
        screen.clear();
        s->writeToShell("echo NEW-$((1+1))\n");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("NEW-2"), 10000);
        // At one line per 0.05 s the old loop would print about six more lines in this time.
        QTest::qWait(300);
        QVERIFY2(!screen.contains("OLD"), screen.constData());

        // The retry closed the first connection; closing the tab closes the second. Connections are told
        // apart by their client ports (an earlier test's connection may still be closing).
        const auto ports = [this, logStart] {
            // The captured client port identifies a connection, and the ports come out in log
            // order, first login first.
            static const QRegularExpression accepted(
                QStringLiteral("Accepted publickey for \\S+ from \\S+ port (\\d+)"));
            QStringList out;
            for (auto it = accepted.globalMatch(_sshd->logText().mid(logStart)); it.hasNext();)
                out << it.next().captured(1);
            return out;
        };
        const auto closed = [this, logStart](const QString& port) {
            // The line end belongs to the search text: without it port 5012 would also match a
            // line about port 50123.
            return _sshd->logText().mid(logStart).contains(QStringLiteral("Connection closed by 127.0.0.1 port ") +
                                                           port + QLatin1Char('\n'));
        };
        const QStringList used = ports();
        // Exactly two logins, the first and the retry's. More would mean that the tab connected
        // again by itself.
        QCOMPARE(used.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(closed(used[0]), 10000);
        // The retry must close the old connection and leave the new one open; that one ends when
        // the session is destroyed below.
        QVERIFY(!closed(used[1]));
        s.reset();
        QTRY_VERIFY_WITH_TIMEOUT(closed(used[1]), 10000);
    }

    // A refused line must not run on the next Enter: the remote line is emptied when the Enter is refused.
    void refusedLineNeverRuns()
    {
        Host host(7, QStringLiteral("fixture"), _sshd->host());
        host.isTeamHost = true;
        host.commandRestrictionsEnabled = true;
        host.customBlockedCommands = {QStringLiteral("rm")};
        // No cursorRow callback is given here, unlike in the input tests, so the refusal has to
        // work without the terminal's row.
        SshTerminalSession::Services services{*_reporter, *_texts, _transcripts,
                                              [](QString, int, SshHostKey) -> QCoro::Task<bool> { co_return true; }};
        SshTerminalSession s(tab(details()), host, services);
        QByteArray screen;
        connect(&s, &SshTerminalSession::terminalOutput, [&](const QByteArray& b) { screen += b; });
        int refusals = 0;
        connect(&s, &SshTerminalSession::commandRefused, [&] { ++refusals; });
        s.start();
        QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("connected"), 20000);
        const QByteArray dir = _sshd->workDir().toUtf8();
        // Sent with writeToShell(), ahead of the keys under test. The file must exist before the
        // refused command, and "ready-6" shows that the whole chain succeeded.
        s.writeToShell("cd '" + dir + "' && touch keep.txt && echo ready-$((2*3))\n");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("ready-6"), 10000);

        // Iterating a QByteArray leaves out the literal's closing zero byte, so exactly the 14
        // characters are typed, one write each.
        for (char c : QByteArray("rm -f keep.txt"))
            s.writeTerminalInput(QByteArray(1, c));
        s.writeTerminalInput("\r");
        QCOMPARE(refusals, 1);
        // If the refused text still stood on the remote line, this Enter would run it and the file
        // would be gone.
        s.writeTerminalInput("\r");
        for (char c : QByteArray("echo checked-$((3*3))\r"))
            s.writeTerminalInput(QByteArray(1, c));
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("checked-9"), 10000);
        QVERIFY(QFile::exists(_sshd->workDir() + QStringLiteral("/keep.txt")));
        // Neither the bare Enter nor the echo line counts as a refusal.
        QCOMPARE(refusals, 1);
    }

    // A team host's tab records its opening and its end once each; closing it afterwards records nothing
    // more, and a tab that never connected records neither.
    void auditOfOpeningAndEnd()
    {
        // Has its own account service, so the event list starts empty and can be compared as a
        // whole.
        FakeAccountService fake;
        QVERIFY2(fake.start(), qPrintable(fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
        const QString token = QStringLiteral("session-test-token");
        QVERIFY(fake.seed(QJsonObject{{"tokens", QJsonObject{{token, FakeAccountService::demoEmail()}}}}));
        ApiService api(fake.apiUrl());
        api.setToken(token);
        TeamRuntimeAuditService audit(api, *_reporter);
        const auto events = [&] {
            QStringList out;
            for (const QJsonValue& v : fake.state().value(QStringLiteral("runtime_audit")).toArray()) {
                const QJsonObject body =
                    QJsonDocument::fromJson(v.toObject().value(QStringLiteral("raw_body")).toString().toUtf8())
                        .object();
                const QJsonObject meta = body.value(QStringLiteral("metadata")).toObject();
                // Reduces an event to type, session id and reason, joined by blanks. A missing
                // value leaves its blank behind, which is why the expected texts end in "s-9 " and
                // in two blanks for the marker.
                out << body.value(QStringLiteral("event_type")).toString() + QLatin1Char(' ') +
                        meta.value(QStringLiteral("session_id")).toString() + QLatin1Char(' ') +
                        meta.value(QStringLiteral("reason")).toString();
            }
            return out;
        };
        Host host(7, QStringLiteral("fixture"), _sshd->host());
        host.isTeamHost = true;
        host.teamHostAccessId = 41;
        SshTerminalSession::Services services{
            *_reporter, *_texts, _transcripts, [](QString, int, SshHostKey) -> QCoro::Task<bool> { co_return true; },
            nullptr,    &audit};
        TerminalTab t = tab(details());
        t.sessionId = QStringLiteral("s-9");
        {
            // The inner scope destroys the session after the shell has ended, which is the closing
            // that must add no third event.
            SshTerminalSession s(t, host, services);
            s.start();
            QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("connected"), 20000);
            s.writeToShell("exit\n");
            QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("disconnected"), 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 2, 5000);
        {
            Json bad = details();
            // With nothing listening on this port the tab goes straight to error and never opens a
            // shell.
            bad["port"] = 1;
            SshTerminalSession s(tab(bad), host, services);
            s.start();
            QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("error"), 20000);
        }
        // Recorded after the failed tab is gone. As the third and last event it shows that this
        // tab added neither an opening nor an end.
        testwait::await(audit.record(host, QStringLiteral("marker"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 3, 5000);
        QCOMPARE(events(),
                 (QStringList{"terminal_opened s-9 ", "terminal_disconnected s-9 Session ended.", "marker  "}));
    }

    // A tab opened before its details waits; surroundings changing meanwhile start nothing; the details
    // arriving start the connection.
    void detailsArriveLater()
    {
        auto s = session(std::nullopt);
        s->start();
        s->surroundingsChanged();
        QTest::qWait(200);
        // Waiting for details already counts as connecting, although no server has been contacted.
        QCOMPARE(s->status(), QStringLiteral("connecting"));
        QCOMPARE(s->statusMessage(), QStringLiteral("Connecting to fixture..."));
        QCOMPARE(_hostKeyAsks, 0);
        QVERIFY(!s->credentialsWaitExpired());
        // Takes the session's own record and adds the details, so nothing else differs in the
        // update.
        TerminalTab t = s->tab();
        t.credentials = details();
        s->updateTab(t);
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
        QCOMPARE(_hostKeyAsks, 1);
    }

    // Details that will not come (the service no longer finds the host, the vault cannot open them): the attempt
    // fails with the reason at once, the 8 s wait never replaces it, and every retry fails the same way; details
    // that do arrive later still connect.
    void detailsThatWillNotComeFailTheAttempt()
    {
        auto s = session(std::nullopt);
        QByteArray screen;
        connect(s.get(), &SshTerminalSession::terminalOutput, [&](const QByteArray& b) { screen += b; });
        s->start();
        TerminalTab t = s->tab();
        t.credentialsError = QStringLiteral("Host not found");
        s->updateTab(t);
        // The macro's default limit of 5 s is shorter than the 8 s wait for details, so the expiry
        // of that wait cannot be what brought the error.
        QTRY_COMPARE(s->status(), QStringLiteral("error"));
        QCOMPARE(s->errorText(), std::optional<QString>(QStringLiteral("Host not found")));
        QCOMPARE(s->statusMessage(), QStringLiteral("Error: Host not found"));
        QCOMPARE(screen, QByteArray("\r\nConnection failed: Host not found\r\n"));
        // Runs past the full wait, so a timer left running would have replaced the message by now.
        QTest::qWait(SshTerminalSession::credentialsWaitMs + 500);
        QCOMPARE(s->statusMessage(), QStringLiteral("Error: Host not found"));
        QVERIFY(!s->credentialsWaitExpired());

        s->retry();
        QTRY_COMPARE(s->status(), QStringLiteral("error"));
        // One line from the first failure and one from the retry: the second attempt reports the
        // reason again instead of ending silently.
        QCOMPARE(screen.count("Connection failed: Host not found"), 2);
        QCOMPARE(_hostKeyAsks, 0);

        t.credentials = details();
        // The record still carries the old credentialsError; details that are present take
        // precedence over it.
        s->updateTab(t);
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 20000);
    }

    void closingWhileConnectingLeavesNothing()
    {
        auto s = session(details());
        s->start();
        QCOMPARE(s->status(), QStringLiteral("connecting"));
        s.reset(); // the attempt's late results are dropped
        // Keeps the event loop running with the session gone, so that results of the attempt still
        // under way arrive and find nothing to touch.
        QTest::qWait(500);
    }

    void meshAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("mesh");
        QTest::newRow("block start") << "100.64.0.1" << true;
        QTest::newRow("block end") << "100.127.255.255" << true;
        // Blanks around the address and capital letters must not matter.
        QTest::newRow("ipv6 prefix, upper case") << " FD7A:115C::1 " << true;
        QTest::newRow("below") << "100.63.0.1" << false;
        QTest::newRow("above") << "100.128.0.1" << false;
        // Some address parsers accept three parts as shorthand; this one must ask for four, each
        // at most 255.
        QTest::newRow("three parts") << "100.64.1" << false;
        QTest::newRow("octet out of range") << "100.64.0.256" << false;
        QTest::newRow("name") << "example.org" << false;
    }
    void meshAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, mesh);
        QCOMPARE(SshTerminalSession::isMeshAddress(address), mesh);
    }
};

// A core application without a GUI is enough, as these tests put no terminal behind the session.
QTEST_GUILESS_MAIN(TstSshSession)
#include "tst_sshsession.moc"
