// The input path of an SSH tab before the shell: the paste rule of shared hosts (pasted text only, never the
// engine's reports), the command restriction at the line end, the password-prompt rule, what the transcript
// keeps and what the runtime audit receives.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/ApiService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace korvane;
using Origin = SshTerminalSession::InputOrigin;

namespace {

// Feeds an SshTerminalSession that has no shell behind it with a scripted list of steps, then
// compares the commands in the transcript, the line still held as typed, the audit events the fake
// service kept and the number of refusals. One loop in path() hands input to the session, plays
// the remote side's output back to it, or changes the screen text that the session reads through a
// callback. The order of steps carries the meaning: whether an echo or a screen change comes
// before or after Enter decides what can be recorded. The audit chain is rebuilt for each row,
// while the transcript registry lives as long as the test object.
const QString kToken = QStringLiteral("input-test-token");

// One step: an emitted sequence (typed, pasted, or a report of the engine), output of the remote side, or
// what the terminal now shows after the prompt on the cursor's row.
struct Input {
    // The origin is read only for emitted steps; the other two kinds carry one merely because it
    // comes first in the struct.
    enum Kind { emitted, remoteOutput, screenLine };
    Origin origin;
    QByteArray bytes;
    Kind kind = emitted;
};
using Inputs = QList<Input>;

Input typed(const QByteArray& b)
{
    return {Origin::typed, b};
}
Input pasted(const QByteArray& b)
{
    return {Origin::pasted, b};
}
Input report(const QByteArray& b)
{
    return {Origin::report, b};
}

Input remote(const QByteArray& b)
{
    return {Origin::report, b, Input::remoteOutput};
}
// The bytes are the whole line after the prompt and replace what an earlier screen step set; they
// are not appended.
Input screen(const QByteArray& b)
{
    return {Origin::report, b, Input::screenLine};
}

// One step per byte, as keys arrive: "rm\r" becomes three inputs. With no echo between them, this
// also stands for a prompt that hides what is typed.
Inputs keys(const QByteArray& text)
{
    Inputs out;
    for (char c : text)
        out << typed(QByteArray(1, c));
    return out;
}

// Each key followed by the echo a shell gives it.
Inputs keysEchoed(const QByteArray& text)
{
    Inputs out;
    // Enter is echoed as a line break, so "ls\r" gives six steps: l, l, s, s, "\r", "\r\n". The
    // echo matters because a typed line is recorded only once the remote side has shown it.
    for (char c : text)
        out << typed(QByteArray(1, c)) << remote(c == '\r' ? QByteArray("\r\n") : QByteArray(1, c));
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Inputs)

class TstInputPath : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<AppLocalizations> _texts;
    TerminalContextRegistry _transcripts;
    std::unique_ptr<ApiService> _api;
    // Built on the ApiService and the reporter above, so it is declared after them and is
    // destroyed before them.
    std::unique_ptr<TeamRuntimeAuditService> _audit;

    // "<event_type> <the caller's metadata, keys sorted>" of every event the service kept.
    QStringList events()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("runtime_audit")).toArray()) {
            const QJsonObject body =
                QJsonDocument::fromJson(v.toObject().value(QStringLiteral("raw_body")).toString().toUtf8()).object();
            QJsonObject meta = body.value(QStringLiteral("metadata")).toObject();
            // These describe the host, not the event, and are dropped so that the expected strings
            // need not repeat them.
            for (const char* k : {"host_id", "host_label", "hostname"})
                meta.remove(QLatin1String(k));
            // QJsonObject keeps its keys sorted, so the compact text has a fixed order and can be
            // compared as a string; the expected texts must list their keys alphabetically.
            out << body.value(QStringLiteral("event_type")).toString() + QLatin1Char(' ') +
                    QString::fromUtf8(QJsonDocument(meta).toJson(QJsonDocument::Compact));
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
        _texts = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
    }
    void init()
    {
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"tokens", QJsonObject{{kToken, FakeAccountService::demoEmail()}}}}));
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        _audit = std::make_unique<TeamRuntimeAuditService>(*_api, *_reporter);
    }
    void cleanup()
    {
        // The audit service was made from *_api, so it has to go before the object it refers to.
        _audit.reset();
        _api.reset();
    }

    void path_data()
    {
        // "plain", "team" (no paste right), "team-no-screen" (the same, no terminal to read), "restricted"
        // (team, rm blocked)
        QTest::addColumn<QString>("hostKind");
        QTest::addColumn<QString>("prompt"); // what the remote side printed last
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QStringList>("commands"); // the transcript's typed lines
        QTest::addColumn<QStringList>("audit");
        QTest::addColumn<QString>("typedLine");
        QTest::addColumn<int>("refused");

        const QString entered =
            QStringLiteral("command_entered {\"command\":\"%1\",\"session_id\":\"s-1\",\"source\":\"typed\"}");
        const QString pasteBlocked = QStringLiteral("policy_blocked {\"policy\":\"clipboard_paste\"}");
        const QString rmBlocked = QStringLiteral(
            "policy_blocked "
            "{\"command\":\"%1\",\"matched\":\"rm\",\"pattern\":\"rm\",\"policy\":\"command_restrictions\"}");

        // Used where the remote side never echoed the line: the rule that matched is reported, but
        // the text is replaced by a flag because it could be a secret.
        const QString rmHidden = QStringLiteral(
            "policy_blocked "
            "{\"command_hidden\":true,\"matched\":\"rm\",\"pattern\":\"rm\",\"policy\":\"command_restrictions\"}");
        const QString unknown =
            QStringLiteral("command_entered {\"command_unknown\":true,\"session_id\":\"s-1\",\"source\":\"typed\"}");

        QTest::newRow("team host: typed line recorded once echoed")
            << "team"
            << "$ " << keysEchoed("ls\r") << QStringList{"ls"} << QStringList{entered.arg("ls")} << "" << 0;
        QTest::newRow("plain host: nothing audited")
            << "plain"
            << "$ " << keysEchoed("ls\r") << QStringList{"ls"} << QStringList{} << "" << 0;
        QTest::newRow("team host: short paste without line end passes")
            << "team"
            << "$ " << Inputs{pasted("whoami")} << QStringList{} << QStringList{} << "whoami" << 0;
        // Three bytes are fewer than the six of "whoami", which pass, so the line end alone causes
        // this refusal.
        QTest::newRow("team host: paste with line end refused")
            << "team"
            << "$ " << Inputs{pasted("id\n")} << QStringList{} << QStringList{pasteBlocked} << "" << 1;
        // No line end here, so the length decides: six bytes pass and nine do not.
        QTest::newRow("team host: nine pasted bytes refused")
            << "team"
            << "$ " << Inputs{pasted("123456789")} << QStringList{} << QStringList{pasteBlocked} << "" << 1;
        QTest::newRow("team host: Enter alone is typing")
            << "team"
            << "$ " << Inputs{pasted("\r\n")} << QStringList{} << QStringList{} << "" << 0;
        // A cursor position, a colour reply and a mouse event, written by the terminal itself. The
        // colour reply is far longer than nine bytes and would be refused as a paste, so the
        // origin has to be kept apart. None of them reaches the typed line.
        QTest::newRow("team host: engine reports pass and are not recorded")
            << "team"
            << "$ "
            << Inputs{report("\x1b[12;40R"), report("\x1b]11;rgb:0000/0000/0000\x1b\\"), report("\x1b[<0;10;5M")}
            << QStringList{} << QStringList{} << "" << 0;
        // The letters pass one by one and are echoed; only the Enter is held back. It has no echo
        // step because the remote side never receives it.
        QTest::newRow("restricted: the Enter of rm is refused")
            << "restricted"
            << "$ " << (keysEchoed("rm -rf /tmp/x") << typed("\r")) << QStringList{}
            << QStringList{rmBlocked.arg("rm -rf /tmp/x")} << "" << 1;
        // The harmless "ls" in front is not recorded either, since an input is passed or refused
        // as a whole.
        QTest::newRow("restricted: two lines in one input, the whole input refused, nothing shown yet")
            << "restricted"
            << "$ " << Inputs{typed("ls\nrm -rf x\n")} << QStringList{} << QStringList{rmHidden} << "" << 1;
        QTest::newRow("restricted: sudo rm refused as rm")
            << "restricted"
            << "$ " << (keysEchoed("sudo rm a") << typed("\r")) << QStringList{}
            << QStringList{rmBlocked.arg("sudo rm a")} << "" << 1;
        // After "lss" a lone DEL removes one character and leaves "ls". The DEL inside "a\x7f" is
        // kept as a plain byte, which gives "lsa\x7f".
        QTest::newRow("backspace alone and DEL inside an input")
            << "plain"
            << "$ " << (keys("lss") << typed("\x7f") << typed("a\x7f")) << QStringList{} << QStringList{} << "lsa\x7f"
            << 0;
        QTest::newRow("Ctrl+C empties the line") << "team"
                                                 << "$ " << (keys("rm") << typed("\x03") << keysEchoed("ls\r"))
                                                 << QStringList{"ls"} << QStringList{entered.arg("ls")} << "" << 0;
        // The host blocks rm, yet the keys "rm" pass, because the prompt marks them as a password.
        // The "Code : " row sends the same keys at a prompt that is not recognised and is refused.
        QTest::newRow("password after a sudo prompt: not recorded, not matched, not audited")
            << "restricted"
            << "[sudo] password for bob: " << keys("rm\r") << QStringList{} << QStringList{} << "" << 0;
        QTest::newRow("secret in a typed line masked before the audit")
            << "team"
            << "$ " << keysEchoed("export API_KEY=abc\r") << QStringList{"export API_KEY=[redacted]"}
            << QStringList{entered.arg("export API_KEY=[redacted]")} << "" << 0;
        // The prompt is not recognised as one for a password, so the missing echo is the only
        // sign: the remote side answers with a line break and a new prompt but never shows the
        // text.
        QTest::newRow("not echoed at a prompt in another language: neither recorded nor audited")
            << "team"
            << "Mot de passe : " << (keys("hunter2\r") << remote("\r\n$ ")) << QStringList{} << QStringList{} << ""
            << 0;
        QTest::newRow("refused line not echoed: its record hides the text")
            << "restricted"
            << "Code : " << keys("rm\r") << QStringList{} << QStringList{rmHidden} << "" << 1;
        // Pasting is allowed on this host, so the paste itself passes. The bracketing sequences
        // are left out of the line before matching, and the record reads "rm -rf x".
        QTest::newRow("restricted: bracketed paste of rm, then Enter")
            << "restricted"
            << "$ " << Inputs{pasted("\x1b[200~rm -rf x\x1b[201~"), remote("rm -rf x"), typed("\r")} << QStringList{}
            << QStringList{rmBlocked.arg("rm -rf x")} << "" << 1;
        // Up sends only an escape sequence, so the keys do not tell which line the shell put
        // there. The line is taken from the cursor's row with the prompt removed: "$ rm -rf x"
        // gives "rm -rf x".
        QTest::newRow("restricted: line recalled with Up, read from the screen")
            << "restricted"
            << "$ " << Inputs{typed("\x1b[A"), remote("rm -rf x"), screen("rm -rf x"), typed("\r")} << QStringList{}
            << QStringList{rmBlocked.arg("rm -rf x")} << "" << 1;
        // The keys amount to "./r", a Tab and "-f x", and the "m " comes from the shell. The last
        // screen step has to precede Enter, because the row is read as it stands at that moment.
        QTest::newRow("restricted: Tab completion, read from the screen")
            << "restricted"
            << "$ "
            << (keysEchoed("./r") << typed("\t") << remote("m ") << screen("./rm ") << keysEchoed("-f x")
                                  << screen("./rm -f x") << typed("\r"))
            << QStringList{} << QStringList{rmBlocked.arg("./rm -f x")} << "" << 1;
        QTest::newRow("team host: recalled line recorded as the screen shows it, once echoed")
            << "team"
            << "$ " << Inputs{typed("\x1b[A"), remote("ls -l"), screen("ls -l"), typed("\r"), remote("\r\n")}
            << QStringList{"ls -l"} << QStringList{entered.arg("ls -l")} << "" << 0;
        // At Enter the screen does not yet show the recalled line. The event is still sent,
        // flagged as unknown, and the "ls" that arrives later is not taken for the command.
        QTest::newRow("team host: Enter before the remote side answered Up: line unknown")
            << "team"
            << "$ " << Inputs{typed("\x1b[A"), typed("\r"), remote("ls\r\n")} << QStringList{} << QStringList{unknown}
            << "" << 0;
        // After "ab" and Left, typing "c" makes "acb" in the shell, while the keys in order would
        // read "abc". With no row to read, the line is reported as unknown rather than wrongly.
        QTest::newRow("team host: edited line without a terminal to read: line unknown")
            << "team-no-screen"
            << "$ " << (keysEchoed("ab") << typed("\x1b[D") << remote("\b") << keysEchoed("c\r")) << QStringList{}
            << QStringList{unknown} << "" << 0;
    }
    void path()
    {
        QFETCH(QString, hostKind);
        QFETCH(QString, prompt);
        QFETCH(Inputs, inputs);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, audit);
        QFETCH(QString, typedLine);
        QFETCH(int, refused);

        Host host(7, QStringLiteral("db"), QStringLiteral("db.internal"));
        if (hostKind != QLatin1String("plain")) {
            host.isTeamHost = true;
            host.teamHostAccessId = 41;
            // False for "team" and "team-no-screen", true for "restricted", so refusals in the
            // restricted rows come from the command rule alone.
            host.allowClipboardPaste = !hostKind.startsWith(QLatin1String("team"));
        }
        if (hostKind == QLatin1String("restricted")) {
            host.commandRestrictionsEnabled = true;
            host.customBlockedCommands = {QStringLiteral("rm")};
        }
        TerminalTab tab;
        tab.id = QStringLiteral("tab-input");
        tab.type = TabKind::ssh;
        tab.sessionId = QStringLiteral("s-1");
        // The audit service is passed for plain hosts too; that they record nothing is the
        // session's own decision.
        SshTerminalSession::Services services{*_reporter, *_texts, _transcripts, {}, nullptr, _audit.get()};
        // The cursor's row: the prompt, then the line as the last screen step left it.
        QString shownLine;
        // The callback captures prompt and shownLine by reference and so sees each later screen
        // step. Both are declared before the session and outlive it. For "team-no-screen" it stays
        // unset.
        if (hostKind != QLatin1String("team-no-screen"))
            services.cursorRow = [&] { return SshTerminalSession::CursorRow{prompt + shownLine, QString()}; };
        SshTerminalSession s(tab, host, services);
        int refusals = 0;
        // A failed QCOMPARE leaves only this lambda, without counting, but the row is marked as
        // failed all the same.
        connect(&s, &SshTerminalSession::commandRefused, [&](const QString& label) {
            QCOMPARE(label, QStringLiteral("rm"));
            ++refusals;
        });
        // The prompt has to be in place before the first key, since the sudo row expects the keys
        // after it to count as a password.
        _transcripts.recordOutput(tab.id, prompt);
        // Refused pastes are not dialog refusals; count them by the audit instead.
        for (const Input& in : inputs) {
            if (in.kind == Input::remoteOutput)
                s.feedShellOutput(in.bytes);
            else if (in.kind == Input::screenLine)
                shownLine = QString::fromUtf8(in.bytes);
            else
                s.writeTerminalInput(in.bytes, in.origin);
        }

        // The registry and the tab id are the same for all rows, so the exact list also shows that
        // no command of an earlier row is left.
        QCOMPARE(_transcripts.recentCommands(tab.id, 100), commands);
        QCOMPARE(s.typedLine(), typedLine);
        if (host.isTeamHost) {
            // Every event of the inputs was posted before this one.
            testwait::await(_audit->record(host, QStringLiteral("marker"), QString()));
            // The marker's metadata is empty once the host fields are removed, hence "{}". It adds
            // one to the expected size, so the wait below cannot end before the posts made by the
            // inputs have arrived.
            audit << QStringLiteral("marker {}");
            QTRY_COMPARE_WITH_TIMEOUT(events().size(), audit.size(), 5000);
        }
        QCOMPARE(events(), audit);
        // Counts in the expected list, which the line above has just found equal to the real
        // events. The nine-byte paste gives 0 refusals plus 1 blocked paste, so 1.
        const int blockedPastes = int(audit.filter(QStringLiteral("clipboard_paste")).size());
        QCOMPARE(refusals + blockedPastes, refused);
    }
};

QTEST_GUILESS_MAIN(TstInputPath)
#include "tst_inputpath.moc"
