// The input path of an SSH tab against the real sshd and bash, with a real terminal: what the remote side does
// not echo (a password read with echo off, at a prompt in any language or typed before the prompt arrived)
// reaches neither the transcript nor the runtime audit; a blocked command is refused however its line was
// made: pasted, recalled from the history or completed with Tab.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "SshdFixture.h"

#include "controller/TerminalController.h"
#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/ApiService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvane;
using Origin = SshTerminalSession::InputOrigin;

namespace {

const QString kToken = QStringLiteral("input-sshd-token");
const QString kTab = QStringLiteral("tab-sshd");

// A file that can't be opened gives a null string rather than an error, so a missing key file
// shows up later, as a login that fails in open().
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Asks with the terminal's echo off, as sudo and other password readers do: "armed" once echo is off, then
// (after a pause when the second argument is "late") the prompt; reports the length of what it read.
const char* kAskScript = R"(#!/bin/sh
stty -echo
echo armed
[ "$2" = late ] && sleep 2
printf '%s' "$1"
IFS= read -r answer
stty echo
printf '\n'
echo "got-${#answer}"
)";

} // namespace

// One sshd and one fake account service serve the whole run, while each data row gets a fresh tab
// from open(). A test feeds keys to the session, waits on the raw bytes in _screen or on the
// cursor's row, then compares the transcript and the posted audit events with what was typed.
class TstInputSshd : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    FakeAccountService _fake;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<AppLocalizations> _texts;
    TerminalContextRegistry _transcripts;
    std::unique_ptr<ApiService> _api;
    // init() builds this from _api, hence the declaration after it: members are destroyed in
    // reverse order, and cleanup() keeps to the same order.
    std::unique_ptr<TeamRuntimeAuditService> _audit;

    std::unique_ptr<vardel::TerminalControllerImpl> _controller;
    std::unique_ptr<SshTerminalSession> _session;
    // Raw bytes from the remote side since open() cleared it, escape sequences and echoed keys
    // included. A marker searched for here must therefore differ from the text that was typed to
    // produce it.
    QByteArray _screen;
    int _refusals = 0;

    // Sets no command restrictions; the blocked-command test adds them to its own copy before
    // opening the tab.
    Host teamHost() const
    {
        Host host(7, QStringLiteral("fixture"), _sshd->host());
        host.isTeamHost = true;
        host.teamHostAccessId = 41;
        host.allowClipboardPaste = true;
        return host;
    }

    // A connected tab on `host` with a terminal behind it, as the tab view wires it; bash set up with a known
    // prompt in the work folder.
    bool open(const Host& host)
    {
        _controller = std::make_unique<vardel::TerminalControllerImpl>(vardel::applicationTerminalConfig(nullptr));
        // The width of 80 columns matters to secretsAtPrompts(), which types a line that has to
        // wrap.
        _controller->terminal().resize(80, 24, 10, 20);
        TerminalTab tab;
        tab.id = kTab;
        tab.host = host;
        tab.type = TabKind::ssh;
        tab.sessionId = QStringLiteral("s-7");
        tab.credentials = Json{{"host", _sshd->host().toStdString()},
                               {"port", int(_sshd->port())},
                               {"username", _sshd->user().toStdString()},
                               {"privateKey", readFile(_sshd->privateKeyPath()).toStdString()}};
        SshTerminalSession::Services services{
            *_reporter,   *_texts,
            _transcripts, [](QString, int, SshHostKey) -> QCoro::Task<bool> { co_return true; },
            nullptr,      _audit.get()};
        // The callback below keeps this raw pointer, so the controller has to outlive the session
        // that calls it. close() therefore drops the session first.
        vardel::TerminalControllerImpl* controller = _controller.get();
        services.cursorRow = [controller]() -> std::optional<SshTerminalSession::CursorRow> {
            const auto row = controller->cursorRowText();
            if (!row)
                return std::nullopt;
            return SshTerminalSession::CursorRow{row->beforeCursor, row->fromCursor};
        };
        _session = std::make_unique<SshTerminalSession>(tab, host, services);
        _screen.clear();
        _refusals = 0;
        // The same bytes feed the test's buffer and the terminal. Without the write to the
        // terminal, cursorRow would have no row to report and row() would never show a prompt.
        connect(_session.get(), &SshTerminalSession::terminalOutput, _controller.get(), [this](const QByteArray& b) {
            _screen += b;
            _controller->write(b);
        });
        // The tests write their keys straight to the session, so what the controller emits here is
        // the terminal's own output, such as its answers to queries. It goes back marked as a
        // report and not as something typed.
        connect(_controller.get(), &vardel::TerminalControllerImpl::output, _session.get(),
                [this](const QByteArray& b, vardel::TerminalControllerImpl::OutputSource) {
                    _session->writeTerminalInput(b, Origin::report);
                });
        connect(_session.get(), &SshTerminalSession::commandRefused, this, [this] { ++_refusals; });
        _session->start();
        if (!QTest::qWaitFor([this] { return _session->status() == QLatin1String("connected"); }, 120000))
            return false;
        // The setup goes through writeToShell(), so it appears neither as a typed command nor as a
        // refusal. The meta settings let readline take bytes above 127 as they are, which the ü of
        // the German prompt needs. The link named rm gives "./r" something to complete to, and
        // history -s makes the rm line the newest entry, so a single Up recalls it. touch renews
        // the file for each row, and clear comes last so that the prompt ends up alone on its row.
        _session->writeToShell(
            "PS1='tst> '; bind 'set enable-bracketed-paste on'; cd '" + _sshd->workDir().toUtf8() +
            "' && bind 'set convert-meta off' && bind 'set input-meta on' && bind 'set "
            "output-meta on' && touch keep.txt && ln -sf /bin/rm rm && history -s 'rm -f keep.txt'; clear\n");
        return QTest::qWaitFor([this] { return row() == QLatin1String("tst>"); }, 120000);
    }

    void close()
    {
        _session.reset();
        _controller->dispose();
        _controller.reset();
        // The registry lives as long as the test object and each row uses the same tab id, so
        // commands left here would turn up in the next row's list.
        _transcripts.clear(kTab);
    }

    // The cursor's row as the terminal shows it, without blanks at its ends.
    QString row() const
    {
        // An unknown row reads as empty text, which makes the waiting callers try again. Trimming
        // turns the prompt "tst> " into "tst>".
        const auto r = _controller->cursorRowText();
        return r ? (r->beforeCursor + r->fromCursor).trimmed() : QString();
    }

    // Types each character as its own key, as the keyboard does.
    void type(const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A character outside the basic plane takes two QChars. Converted to UTF-8 one at a
            // time, the halves would become replacement characters, so both go out in one write
            // and the index skips the second.
            const qsizetype width = text[i].isHighSurrogate() ? 2 : 1;
            _session->writeTerminalInput(text.mid(i, width).toUtf8(), Origin::typed);
            i += width - 1;
        }
    }

    // Every event the service kept, as posted.
    QStringList events()
    {
        QStringList out;
        // raw_body is the posted text itself, so a search in it covers all fields of an event.
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("runtime_audit")).toArray())
            out << v.toObject().value(QStringLiteral("raw_body")).toString();
        return out;
    }
    // Records a marker event and reads the list once the count has grown. The result includes that
    // marker, so callers filter by content instead of counting the whole list. An empty list means
    // the wait timed out.
    QStringList allEvents(const Host& host)
    {
        const int before = int(events().size());
        testwait::await(_audit->record(host, QStringLiteral("marker"), QString()));
        if (!QTest::qWaitFor([&] { return events().size() > before; }, 120000))
            return {};
        return events();
    }

private slots:
    void initTestCase()
    {
        QString why;
        _sshd = SshdFixture::start(_tmp.path(), &why);
        QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        _texts = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
        QFile script(_sshd->workDir() + QStringLiteral("/ask.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(kAskScript);
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    void init()
    {
        // Drops the events of the row before, since the tests compare exact counts.
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"tokens", QJsonObject{{kToken, FakeAccountService::demoEmail()}}}}));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        _audit = std::make_unique<TeamRuntimeAuditService>(*_api, *_reporter);
    }
    void cleanup()
    {
        // A test that failed inside open() may have a controller but no session yet; close() copes
        // with that, as resetting an empty pointer does nothing.
        if (_controller)
            close();
        _audit.reset();
        _api.reset();
        _sshd->printLogIfFailed();
    }
    void cleanupTestCase() { _sshd.reset(); }

    void secretsAtPrompts_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("typedAhead"); // typed before the prompt arrived
        // The prompts have no word in common, so looking for "password" would not get through all
        // rows.
        QTest::addRow("German sudo prompt") << "[sudo] Passwort für alice: " << false;
        QTest::addRow("French prompt") << "Mot de passe : " << false;
        QTest::addRow("one-time code") << "Verification code: " << false;
        QTest::addRow("unseal key") << "Unseal Key (will be hidden): " << false;
        QTest::addRow("typed before its prompt arrived") << "Password: " << true;
    }
    void secretsAtPrompts()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, typedAhead);
        const Host host = teamHost();
        QVERIFY(open(host));
        const QString command =
            QStringLiteral("./ask.sh '") + prompt + (typedAhead ? QStringLiteral("' late") : QStringLiteral("' now"));
        type(command + QLatin1Char('\r'));
        // From "armed" on the remote terminal no longer echoes. Typing sooner would let it echo
        // the secret itself.
        QTRY_VERIFY_WITH_TIMEOUT(_screen.contains("armed"), 10000);
        if (!typedAhead)
            QTRY_COMPARE_WITH_TIMEOUT(row(), prompt.trimmed(), 10000);
        // The script answers with the length it read. For the first row that is 11 characters plus
        // the 18 of "German sudo prompt", so "got-29". The tags are plain ASCII, which keeps
        // characters and bytes equal.
        const QString secret = QStringLiteral("Zq7-geheim-%1").arg(QTest::currentDataTag()[0]);
        type(secret + QLatin1Char('\r'));
        QTRY_VERIFY_WITH_TIMEOUT(_screen.contains("got-" + QByteArray::number(secret.size())), 10000);
        // The prompt also stands in the echoed command line, ahead of "armed", so its last
        // occurrence is the one that must come later.
        if (typedAhead)
            QVERIFY2(_screen.lastIndexOf(prompt.toUtf8()) > _screen.lastIndexOf("armed"), _screen.constData());
        // Longer than the terminal is wide: the shell wraps its echo.
        const QString after = QStringLiteral("echo after-$((40+2)) ") + QString(90, QLatin1Char('x'));
        // The text has 21 + 90 = 111 characters and follows a 5-character prompt, so it covers two
        // rows of 80. The transcript must still hold it as one command.
        type(after + QLatin1Char('\r'));
        // The echoed line shows $((40+2)); the digits 42 come from the shell having run it.
        QTRY_VERIFY_WITH_TIMEOUT(_screen.contains("after-42"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(_transcripts.recentCommands(kTab, 100).contains(after), 5000);

        // The lines around the secret are recorded and audited; the secret is in neither.
        const QStringList commands = _transcripts.recentCommands(kTab, 100);
        // Exact equality also rules out an empty or masked entry for the secret's line. The
        // registry keeps commands in sanitized form, so the expected one passes through the same
        // function.
        QCOMPARE(commands, (QStringList{TerminalContextRegistry::sanitize(command), after}));
        QVERIFY(!_transcripts.recentOutput(kTab, 800).contains(secret));
        const QStringList posted = allEvents(host);
        QVERIFY(!posted.isEmpty());
        QCOMPARE(posted.filter(QStringLiteral("command_entered")).size(), 2);
        QCOMPARE(posted.filter(QStringLiteral("after-$((40+2))")).size(), 1);
        for (const QString& body : posted)
            QVERIFY2(!body.contains(secret), qPrintable(body));
    }

    void blockedCommandHoweverItsLineWasMade_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line"); // as the audit records it
        QTest::addRow("bracketed paste") << "paste"
                                         << "rm -f keep.txt";
        QTest::addRow("history recall with Up") << "up"
                                                << "rm -f keep.txt";
        QTest::addRow("Tab completion") << "tab"
                                        << "./rm -f keep.txt";
    }
    void blockedCommandHoweverItsLineWasMade()
    {
        QFETCH(QString, how);
        QFETCH(QString, line);
        Host host = teamHost();
        host.commandRestrictionsEnabled = true;
        host.customBlockedCommands = {QStringLiteral("rm")};
        QVERIFY(open(host));
        const QString keep = _sshd->workDir() + QStringLiteral("/keep.txt");
        // Checked beforehand, or the file's presence at the end would prove nothing.
        QVERIFY(QFile::exists(keep));

        if (how == QLatin1String("paste")) {
            // The paste carries no line end, so it runs nothing by itself; the Enter further down
            // is a separate, typed key.
            _session->writeTerminalInput("\x1b[200~rm -f keep.txt\x1b[201~", Origin::pasted);
        } else if (how == QLatin1String("up")) {
            // These three bytes are all the session is given: the word rm appears only in what the
            // remote side draws.
            _session->writeTerminalInput("\x1b[A", Origin::typed);
        } else {
            type(QStringLiteral("./r"));
            QTRY_COMPARE_WITH_TIMEOUT(row(), QStringLiteral("tst> ./r"), 10000);
            _session->writeTerminalInput("\t", Origin::typed);
            QTRY_COMPARE_WITH_TIMEOUT(row(), QStringLiteral("tst> ./rm"), 10000); // and a blank after it
            // Typed without a leading blank, because completion has already added one that row()
            // trims away.
            type(QStringLiteral("-f keep.txt"));
        }
        // Enter has to wait for this. With Up and Tab the full line exists only as remote echo,
        // and an earlier Enter would meet an unfinished row.
        QTRY_COMPARE_WITH_TIMEOUT(row(), QStringLiteral("tst> ") + line, 10000);
        _session->writeTerminalInput("\r", Origin::typed);
        // Compared without waiting, so the refusal has to be signalled before writeTerminalInput()
        // returns.
        QCOMPARE(_refusals, 1);

        // The refused line was killed on the remote side: the next command runs alone, the file stays.
        type(QStringLiteral("echo checked-$((3*3))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(_screen.contains("checked-9"), 10000);
        QVERIFY(QFile::exists(keep));
        QCOMPARE(_refusals, 1);
        const QStringList posted = allEvents(host);
        const QStringList blocked = posted.filter(QStringLiteral("\"policy_blocked\""));
        QCOMPARE(blocked.size(), 1);
        const QJsonObject meta =
            QJsonDocument::fromJson(blocked[0].toUtf8()).object().value(QStringLiteral("metadata")).toObject();
        QCOMPARE(meta.value(QStringLiteral("command")).toString(), line);
        // For the Tab row the command is "./rm -f keep.txt" and the match is still the bare "rm",
        // so the path in front must not hide it.
        QCOMPARE(meta.value(QStringLiteral("matched")).toString(), QStringLiteral("rm"));
    }
};

QTEST_MAIN(TstInputSshd)
#include "tst_inputsshd.moc"
