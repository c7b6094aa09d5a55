// The assistant's slash commands: the table and its exact lookup, the diagnostic lists for Windows and POSIX
// hosts, the follow-up request, the workflow against a recording panel (prompt only in a local shell tab,
// Cancel adds nothing, the account's context switches), the confirmation rendered to PNG in both themes, and
// the run through a real SSH tab view to the sshd fixture: only what the shell printed between the markers
// reaches the follow-up, a five-second command is waited for, the time limit is told, and a panel hidden or a
// tab closed during the run gets no follow-up.
#include "SshdFixture.h"
#include "ViewRegistry.h"

#include "providers/assistant/AiSlashCommands.h"
#include "providers/assistant/AiTerminalHooks.h"
#include "screens/assistant/AiSlashConfirmDialog.h"
#include "services/FailureBoundary.h"
#include "services/TerminalContextRegistry.h"
#include "services/assistant/AiStateError.h"
#include "services/terminal/SshTerminalSession.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/terminal/SshTabView.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace korvane;
using namespace korvane::testing;

// followUp_data puts whole AiDiagnosticOutput values into a test column, and QTest stores and
// checks the cells of a column by their metatype.
Q_DECLARE_METATYPE(korvane::AiDiagnosticOutput)

namespace {

// The panel side of the workflow, recording what the workflow asks of it into `events` (kept outside, so that
// a test can delete the panel mid-run): "confirm <command>: <lines joined by ' ; '>" and
// "prompt <shown text> | context yes|no"; the request of the last prompt in `request`.
class RecordingPanel final : public QObject, public AiSlashPanel, public AiSlashView {
public:
    // The panel keeps a reference and not a copy, so the list passed in must outlive it. The tests
    // pass the fixture's _events, which init() clears before each row, so a test that runs twice
    // in one row has to clear it itself.
    explicit RecordingPanel(QStringList& events)
        : _events(events)
    {}
    // Read again at each isShown() call, so setting it to false in the middle of a run is seen the
    // next time the workflow asks.
    bool shown = true;
    std::optional<TerminalAiContext> context;
    // An empty object stands for an account that has set neither context switch. The "{}" rows of
    // workflow_data show the effect: runs are allowed and the prompt goes with the context.
    Json config = Json::object();
    bool answer = true;
    bool hideWhileAsking = false;
    // Called while the confirmation is open, after its event is recorded and before the answer is
    // returned. busyOnceConfirmedGetsNothing uses it to start a program between the workflow's
    // first look at the terminal and the run.
    std::function<void()> whileAsking;
    QString request;
    int prompts = 0;

    bool isShown() const override { return shown; }
    // The tests expect no such question. If the workflow asked one, the extra "ask" entry would
    // break the comparison of the events, and the answer would be no.
    QCoro::Task<bool> ask(Question question) override
    {
        _events << QStringLiteral("ask ") + question.message;
        co_return false;
    }
    void notify(QString text, int) override { _events << QStringLiteral("notice ") + text; }
    std::optional<TerminalAiContext> terminalContext() const override { return context; }
    Json contextConfig() const override { return config; }
    SentryContext sentryContext() const override { return {{QStringLiteral("tab_id"), QStringLiteral("tab-slash")}}; }
    // The order matters: the event is recorded first, then the panel is hidden or the callback
    // runs, and only then is the answer given. With hideWhileAsking and a yes, the workflow gets
    // its approval from a panel that is no longer shown, which tells that case apart from Cancel.
    QCoro::Task<bool> confirmSlashCommand(const AiSlashCommand& command, QStringList lines) override
    {
        _events << QStringLiteral("confirm ") + command.command + QStringLiteral(": ") + lines.join(" ; ");
        if (hideWhileAsking)
            shown = false;
        if (whileAsking)
            whileAsking();
        co_return answer;
    }
    // The wrapping lets sendPrompt tell whether a prompt was built here. A request sent without
    // this step is recorded as "<not an agent prompt>" and fails the comparison of the request.
    QString buildAgentPrompt(const QString& r) override { return QStringLiteral("AGENT<<") + r + QStringLiteral(">>"); }
    // Records the shown text and the context flag as one event and unwraps the request. "AGENT<<"
    // has 7 characters and ">>" has 2, so "AGENT<<abc>>" with its 12 characters gives mid(7, 3),
    // which is "abc".
    QCoro::Task<> sendPrompt(QString display, QString prompt, bool includeTerminalContext) override
    {
        _events << QStringLiteral("prompt ") + display + QStringLiteral(" | context ") +
                (includeTerminalContext ? "yes" : "no");
        // The prompt is the agent prompt of the request.
        request = prompt.startsWith(QStringLiteral("AGENT<<")) && prompt.endsWith(QStringLiteral(">>"))
            ? prompt.mid(7, prompt.size() - 9)
            : QStringLiteral("<not an agent prompt>");
        ++prompts;
        co_return;
    }
    void showTerminalBusy() override { _events << QStringLiteral("busy"); }

private:
    QStringList& _events;
};

// The captured section of a follow-up request, one entry per line.
QStringList capturedLines(const QString& request)
{
    // This must be the same heading that followUp_data expects in the request. Without it the
    // function returns a placeholder entry, so that a comparison fails with a readable text
    // instead of an empty list.
    const QString head = QStringLiteral("Captured terminal output after running the workflow:\n");
    const qsizetype from = request.indexOf(head);
    if (from < 0)
        return {QStringLiteral("<no captured section>")};
    const QString rest = request.mid(from + head.size());
    // The section ends at the first empty line, since the text after the output is set off by one.
    // If there is no empty line, indexOf gives -1 and left(-1) keeps the whole rest.
    return rest.left(rest.indexOf(QStringLiteral("\n\n"))).split(QLatin1Char('\n'));
}

QStringList slowCommands(const std::optional<TerminalAiContext>&)
{
    // The doubled backslash reaches the shell as \n, which printf turns into a line break. The sum
    // makes the output differ from the typed text: the echo of the line shows gamma-$((2*3)), and
    // only the command that really ran prints gamma-6.
    return {QStringLiteral("printf 'alpha\\nbeta\\n'"), QStringLiteral("sleep 5; echo gamma-$((2*3))")};
}
QStringList hangingCommands(const std::optional<TerminalAiContext>&)
{
    // The first command prints started-42 at once, which the typed text does not contain. The
    // second outlasts the 20.5 seconds that limitEndsTheWait allows, so the end marker cannot come
    // in time.
    return {QStringLiteral("echo started-$((6*7))"), QStringLiteral("sleep 600")};
}
QStringList napCommands(const std::optional<TerminalAiContext>&)
{
    // Twelve seconds leave the command still running when the two-second timer of closedMidRun
    // hides the panel or closes the tab.
    return {QStringLiteral("sleep 12; echo nap-over")};
}
// Commands of the tests' own, run through the same workflow as the table's (any catalogue text for their titles).
constexpr AiSlashCommand::Text kAnyText = &AppLocalizations::aiDiagnosticCommands;
// These three are not in the application's table, so a lookup by name does not reach them.
// runThroughTheTab picks kSlow itself when its row says "/slow".
const AiSlashCommand kSlow{"/slow", kAnyText, kAnyText, char16_t(0xE8B5), "Explain the slow output.", slowCommands};
const AiSlashCommand kHanging{"/hanging", kAnyText, kAnyText, char16_t(0xE8B5), "Explain.", hangingCommands};
const AiSlashCommand kNap{"/nap", kAnyText, kAnyText, char16_t(0xE8B5), "Explain.", napCommands};

// Either part may be left unset, so that the lists can be tested with the Windows word in only the
// name, only the version, or neither.
TerminalAiContext contextWithOs(std::optional<QString> os, std::optional<QString> version)
{
    TerminalAiContext c;
    c.remoteOs = std::move(os);
    c.remoteOsVersion = std::move(version);
    return c;
}

} // namespace

// One sshd serves the whole test run, while the registry, window, event list and reporter are
// renewed for each row by init() and cleanup(). Most tests show a tab with showTab, put a
// RecordingPanel in front of it, drive the workflow to its end with run, and then compare _events,
// the panel's request and reports(). The tests with a data function take one row at a time, so
// nothing may be carried from one row to the next.
class TstAiSlash : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    // Declared after _tmp on purpose: members are destroyed in reverse order, so the server goes
    // before the directory it was started in is removed.
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<QWidget> _window;
    QStringList _events;

    // Without details the credentials stay unset, and the tab waits for them and gets no shell.
    // With details they hold the address, port and user of the fixture and the text of the private
    // key, not its path. The id must stay the one that transcript() and
    // RecordingPanel::sentryContext() use.
    TerminalTab tab(bool withDetails) const
    {
        TerminalTab t;
        t.id = QStringLiteral("tab-slash");
        t.host = Host(7, QStringLiteral("fixture"), _sshd->host());
        t.title = QStringLiteral("fixture");
        t.type = TabKind::ssh;
        t.group = Section::hosts;
        if (withDetails) {
            QFile key(_sshd->privateKeyPath());
            if (key.open(QIODevice::ReadOnly))
                t.credentials = Json{{"host", _sshd->host().toStdString()},
                                     {"port", int(_sshd->port())},
                                     {"username", _sshd->user().toStdString()},
                                     {"privateKey", key.readAll().toStdString()}};
        }
        return t;
    }
    // A real SSH tab view; connected to the sshd with the prompt "PROMPT$ " and a line printed before any run
    // when `connect` is set (null when that fails).
    SshTabView* showTab(bool connect)
    {
        // _window is filled by this call, so it can be used only from the next line on. The third
        // argument selects the dark theme, and the size leaves the confirmation list enough room
        // not to scroll.
        SshTabView* view = _r->showTab(_window, tab(connect), true, QSize(900, 560));
        trustHostKeysIn(_window.get());
        if (!connect)
            return view;
        // The three waits build on each other: first a shell, then proof that it runs commands,
        // then its idle prompt. Each ends as soon as its condition holds, so the two minutes are
        // spent only when something fails, and the caller then gets null.
        if (!QTest::qWaitFor([&] { return view->session().hasShell(); }, 120000))
            return nullptr;
        // The single quotes keep the prompt literal, and runThroughTheTab relies on its exact
        // eight characters. The typed line contains stale-$((40+2)), not stale-42, so finding
        // stale-42 in the transcript proves that the shell ran the line and did not merely echo
        // it.
        view->session().writeTerminalInput("export PS1='PROMPT$ '; echo stale-$((40+2))\n");
        if (!QTest::qWaitFor([&] { return transcript().contains(QStringLiteral("stale-42")); }, 120000))
            return nullptr;
        // A run types only at the shell's prompt.
        if (!QTest::qWaitFor([&] { return view->session().atIdlePrompt(); }, 120000))
            return nullptr;
        return view;
    }
    // Reads from the registry's store by tab id and not from the view, so the id here has to match
    // the one set in tab().
    QString transcript() { return _r->terminalTabs.transcripts.recentOutput(QStringLiteral("tab-slash"), 800); }
    // The workflow's own reporter, whose reports and breadcrumbs the tests read.
    RecordingSentrySink* _sink = nullptr;
    // Owns the sink that _sink points to. After _reporter is reset, _sink dangles until init()
    // sets it again, so reports() may be called only between init() and cleanup().
    std::unique_ptr<SentryReporter> _reporter;
    // One entry per report, as "operation: message". A report without an operation starts with ":
    // ", so it cannot pass for one of the expected entries.
    QStringList reports() const
    {
        QStringList out;
        for (const SentryEvent& e : _sink->events)
            out << e.operation.value_or(QString()) + QStringLiteral(": ") + e.exceptionValue;
        return out;
    }
    // Joins category, message and the data as compact JSON, so one string comparison covers all
    // three, including the names and the order of the data's keys.
    QStringList breadcrumbs() const
    {
        QStringList out;
        for (const SentryBreadcrumb& b : _reporter->breadcrumbs())
            out << b.category + QStringLiteral(" ") + b.message + QStringLiteral(" ") +
                    QString::fromStdString(b.data.dump());
        return out;
    }
    // Runs `command` from `panel` with the tab's hooks (none: a local shell tab) to its end.
    void run(const AiSlashCommand& command, RecordingPanel* panel, AiTerminalHooks* hooks,
             std::chrono::seconds limit = std::chrono::seconds(90))
    {
        // RecordingPanel implements both interfaces and is a QObject as well, so the same object
        // fills three of the parameters. The call waits for the whole workflow while events go on
        // being handled, which lets timers and the SSH session work during a run. The default
        // limit is far above the longest run here, the 20.5 seconds of limitEndsTheWait.
        testwait::await(sendAiSlashCommand(command, panel, *panel, *panel, hooks, *_reporter), limit);
    }

private slots:
    void initTestCase()
    {
        QString why;
        // On failure the fixture is null and `why` holds the reason. A failed initTestCase makes
        // QTest skip all the tests of the class, so they can use _sshd without checking it.
        _sshd = SshdFixture::start(_tmp.path(), &why);
        QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    }
    void init()
    {
        _events.clear();
        _r = std::make_unique<ViewRegistry>();
        auto sink = std::make_unique<RecordingSentrySink>();
        // The plain pointer has to be taken before the move, since `sink` is null afterwards.
        _sink = sink.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    }
    void cleanup()
    {
        _sshd->printLogIfFailed();
        // The order matters. The window goes first, then the wait lets the event loop handle what
        // its closing left behind, while the registry still exists. The reporter goes last because
        // the runs and the detached task of confirmation() were handed a reference to it.
        _window.reset();
        QTest::qWait(100);
        _r.reset();
        _reporter.reset();
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("found"); // empty: a free request

        // Taken from the table itself, so a command added there gets its row without a change
        // here.
        for (const AiSlashCommand& command : aiSlashCommands())
            QTest::addRow("%s as typed", qPrintable(command.command)) << command.command << command.command;
        // The lookup ignores case and the white space around the text, line break included. White
        // space inside is not removed, so "/check- disk" below finds nothing.
        QTest::newRow("mixed case with blanks around it") << "  /Explain-ERROR \n"
                                                          << "/explain-error";
        QTest::newRow("the last of the table in upper case")
            << aiSlashCommands().back().command.toUpper() << aiSlashCommands().back().command;
        QTest::newRow("followed by more words: a free request") << "/check-disk on /var"
                                                                << "";
        QTest::newRow("a prefix is no command") << "/check"
                                                << "";
        QTest::newRow("without the slash") << "check-disk"
                                           << "";
        QTest::newRow("a blank inside") << "/check- disk"
                                        << "";
        QTest::newRow("an unknown command") << "/xyz"
                                            << "";
        QTest::newRow("the slash alone") << "/"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void lookup()
    {
        QFETCH(QString, typed);
        QFETCH(QString, found);
        const AiSlashCommand* command = aiSlashCommandFor(typed);
        // No match gives a null pointer, which becomes a null QString. That compares equal to the
        // empty text of the rows that expect a free request.
        QCOMPARE(command ? command->command : QString(), found);
    }

    // The menu's order, titles and descriptions, and which commands carry lines.
    void table()
    {
        QStringList rows;
        // Each row joins name, title, description and the number of command lines without any host
        // facts, which is the POSIX list. A count of 0 marks a command that is only a prompt. As
        // the whole list is compared, the order counts too, and a new command needs its line in
        // `expected`.
        for (const AiSlashCommand& c : aiSlashCommands())
            rows << c.command + " | " + c.titleIn(aiEnglishTexts()) + " | " + c.descriptionIn(aiEnglishTexts()) +
                    " | " + QString::number(c.commandsFor(std::nullopt).size());
        const QStringList expected{
            "/analyze-host | Analyze host | Inspect OS, disk, memory, services, and basic risks | 5",
            "/explain-error | Explain error | Explain the latest visible terminal error | 0",
            "/check-disk | Check disk | Review storage pressure and cleanup options | 3",
            "/check-memory | Check memory | Review RAM, swap, and process pressure | 3",
            "/check-services | Check services | Find failed services and likely causes | 3",
            "/check-security | Check security | Review SSH, firewall, users, and exposure basics | 5",
            "/suggest-fix | Suggest fix | Propose a cautious repair plan | 0",
            "/summarize-session | Summarize session | Summarize recent commands and results | 0",
            "/generate-report | Generate report | Create a shareable host/session report | 0",
        };
        QCOMPARE(rows, expected);
        for (const AiSlashCommand& c : aiSlashCommands()) {
            QVERIFY2(!c.prompt.isEmpty(), qPrintable(c.command));
            QVERIFY2(c.icon != 0, qPrintable(c.command));
        }
        QVERIFY(aiSlashCommandFor("/check-disk")->prompt.startsWith("Check disk/storage health from the available"));
    }

    void lists_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<std::optional<TerminalAiContext>>("context");
        QTest::addColumn<QStringList>("lines");

        const QStringList posixDisk{"df -h", "df -ih 2>/dev/null || true",
                                    "du -xh --max-depth=1 . 2>/dev/null | sort -h | tail -20"};
        const QStringList windowsDisk{"Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free",
                                      "Get-Volume | Select-Object DriveLetter,FileSystemLabel,Size,SizeRemaining"};
        using Ctx = std::optional<TerminalAiContext>;
        // Each cell must have exactly the type of its column, because QTest checks the type when a
        // value is streamed in. Ctx(...) therefore wraps the context in the optional, and Ctx() is
        // the case where the panel has no context at all.
        QTest::newRow("disk, no context: POSIX") << "/check-disk" << Ctx() << posixDisk;
        QTest::newRow("disk, no OS facts: POSIX") << "/check-disk" << Ctx(contextWithOs({}, {})) << posixDisk;
        QTest::newRow("disk, Linux: POSIX") << "/check-disk" << Ctx(contextWithOs("Ubuntu", "24.04")) << posixDisk;
        QTest::newRow("disk, WINDOWS in the OS: PowerShell")
            << "/check-disk" << Ctx(contextWithOs("WINDOWS", {})) << windowsDisk;
        QTest::newRow("disk, windows only in the version: PowerShell")
            << "/check-disk" << Ctx(contextWithOs({}, "Microsoft Windows Server 2022")) << windowsDisk;
        // Name and version are looked at with a blank between them: "win" and "dows" give "win
        // dows", which does not contain "windows". Joined directly they would make the word, and a
        // POSIX host would get PowerShell lines.
        QTest::newRow("disk, the two parts joined by a blank do not make the word")
            << "/check-disk" << Ctx(contextWithOs("win", "dows")) << posixDisk;
        // "\\|" in the source is \| in the command, which GNU grep reads as "or" in a basic
        // expression. A lone | would be searched for as a character.
        QTest::newRow("memory, POSIX: the grep keeps its backslash")
            << "/check-memory" << Ctx()
            << QStringList{"free -m 2>/dev/null || vm_stat 2>/dev/null || true",
                           "ps aux --sort=-%mem 2>/dev/null | head -12 || ps aux | head -12",
                           "dmesg 2>/dev/null | grep -i \"out of memory\\|oom\" | tail -20 || true"};
        // Neighbouring literals join into one string, and only a comma outside the quotes starts
        // the next command: the three literals here are two commands. A comma lost or added
        // between literals changes the number of entries in the list.
        QTest::newRow("memory, Windows")
            << "/check-memory" << Ctx(contextWithOs("Windows", {}))
            << QStringList{"Get-CimInstance Win32_OperatingSystem | Select-Object TotalVisibleMemorySize,"
                           "FreePhysicalMemory,TotalVirtualMemorySize,FreeVirtualMemory",
                           "Get-Process | Sort-Object WS -Descending | Select-Object -First 10 ProcessName,CPU,WS"};
        QTest::newRow("host analysis, POSIX")
            << "/analyze-host" << Ctx()
            << QStringList{"uname -a", "df -h", "free -m 2>/dev/null || vm_stat 2>/dev/null || true",
                           "systemctl --failed --no-pager 2>/dev/null || service --status-all 2>/dev/null | head -40 "
                           "|| true",
                           "ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || lsof -nP -iTCP -sTCP:LISTEN "
                           "2>/dev/null | head -40 || true"};
        QTest::newRow("host analysis, Windows: the quotes inside belong to the command")
            << "/analyze-host" << Ctx(contextWithOs("windows", {}))
            << QStringList{"Get-ComputerInfo | Select-Object OsName,OsVersion,CsName,CsTotalPhysicalMemory",
                           "Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free",
                           "Get-Process | Sort-Object CPU -Descending | Select-Object -First 8 ProcessName,CPU,WS",
                           "Get-Service | Where-Object {$_.Status -ne \"Running\"} | Select-Object -First 20 "
                           "Name,Status,StartType",
                           "Get-NetTCPConnection -State Listen | Select-Object -First 20 "
                           "LocalAddress,LocalPort,OwningProcess"};
        QTest::newRow("services, POSIX")
            << "/check-services" << Ctx()
            << QStringList{"systemctl --failed --no-pager 2>/dev/null || true",
                           "systemctl list-units --type=service --state=running --no-pager 2>/dev/null | head -40 || "
                           "service --status-all 2>/dev/null | head -40 || true",
                           "journalctl -p err -n 50 --no-pager 2>/dev/null || tail -50 /var/log/syslog 2>/dev/null || "
                           "tail -50 /var/log/messages 2>/dev/null || true"};
        QTest::newRow("services, Windows")
            << "/check-services" << Ctx(contextWithOs("Windows 11", {}))
            << QStringList{"Get-Service | Where-Object {$_.Status -ne \"Running\"} | Select-Object -First 25 "
                           "Name,Status,StartType",
                           "Get-EventLog -LogName System -EntryType Error -Newest 20 | Select-Object "
                           "TimeGenerated,Source,Message"};
        QTest::newRow("security, POSIX")
            << "/check-security" << Ctx()
            << QStringList{"id", "who", "ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || true",
                           "sudo -n ufw status 2>/dev/null || firewall-cmd --state 2>/dev/null && firewall-cmd "
                           "--list-all 2>/dev/null || true",
                           "grep -E \"^PermitRootLogin|^PasswordAuthentication|^PubkeyAuthentication\" "
                           "/etc/ssh/sshd_config 2>/dev/null || true"};
        QTest::newRow("security, Windows")
            << "/check-security" << Ctx(contextWithOs("Windows", {}))
            << QStringList{"Get-NetFirewallProfile | Select-Object Name,Enabled,DefaultInboundAction,"
                           "DefaultOutboundAction",
                           "Get-LocalUser | Select-Object Name,Enabled,LastLogon",
                           "Get-NetTCPConnection -State Listen | Select-Object -First 30 "
                           "LocalAddress,LocalPort,OwningProcess"};
        QTest::newRow("a prompt-only command has no lines on Windows either")
            << "/explain-error" << Ctx(contextWithOs("Windows", {})) << QStringList{};
    }
    void lists()
    {
        QFETCH(QString, command);
        QFETCH(std::optional<TerminalAiContext>, context);
        QFETCH(QStringList, lines);
        QCOMPARE(aiSlashCommandFor(command)->commandsFor(context), lines);
    }

    void markers()
    {
        const AiDiagnosticMarkers posix = AiDiagnosticMarkers::make(false, "5eed");
        QCOMPARE(posix.begin, QStringLiteral("__KORVANE_DIAG_BEGIN_5eed__"));
        QCOMPARE(posix.end, QStringLiteral("__KORVANE_DIAG_END_5eed__"));
        // The shell joins the two quoted parts, so it prints the marker in one piece, while the
        // echo of the typed line still shows the quotes in the middle. A search for the whole
        // marker thus finds the printed line and not the typed one.
        QCOMPARE(posix.beginCommand, QStringLiteral("echo '__KORVANE_DIAG''_BEGIN_5eed__'"));
        QCOMPARE(posix.endCommand, QStringLiteral("echo '__KORVANE_DIAG''_END_5eed__'"));
        const AiDiagnosticMarkers ps = AiDiagnosticMarkers::make(true, "5eed");
        QCOMPARE(ps.begin, posix.begin);
        // PowerShell reads two single quotes inside a quoted string as one quote character, so the
        // POSIX spelling would print a different text. The parts are joined with + instead, and
        // the printed marker is the same as for POSIX.
        QCOMPARE(ps.beginCommand, QStringLiteral("Write-Output ('__KORVANE_DIAG' + '_BEGIN_5eed__')"));
        QCOMPARE(ps.endCommand, QStringLiteral("Write-Output ('__KORVANE_DIAG' + '_END_5eed__')"));
        // A fresh token for every run.
        QVERIFY(AiDiagnosticMarkers::make(false).token != AiDiagnosticMarkers::make(false).token);
    }

    // The capture as the shell's bytes arrive, in pieces cut anywhere (marker token "t0k").
    void capture_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("endSeen");

        // The markers as they come from a terminal, each on its own line and ended by carriage
        // return and line feed. The expected outputs below have plain line feeds.
        const QByteArray b = "__KORVANE_DIAG_BEGIN_t0k__\r\n";
        const QByteArray e = "__KORVANE_DIAG_END_t0k__\r\n";
        // Two typed marker commands are in this input and neither may show in the result. The echo
        // of the begin command comes before the capture starts. The echo of the end command lies
        // inside it and is left out as well, so only "$ uptime" and its answer remain.
        QTest::newRow("output before the begin and after the end is left out")
            << QList<QByteArray>{"stale line\r\n$ echo '__KORVANE_DIAG''_BEGIN_t0k__'\r\n" + b +
                                 "$ uptime\r\nup 3 days\r\n" + "$ echo '__KORVANE_DIAG''_END_t0k__'\r\n" + e +
                                 "$ later\r\n"}
            << "$ uptime\nup 3 days" << true;
        // Three things are cut here. Both markers are split in the middle, the line end after the
        // begin marker has its carriage return in the second piece and its line feed in the third,
        // and the é, bytes C3 A9 in UTF-8, ends the third piece and begins the fourth. Decoding
        // each piece by itself would garble that letter.
        QTest::newRow("markers and a character cut between reads")
            << QList<QByteArray>{"__KORVANE_DIAG_BE", "GIN_t0k__\r", "\nd\xC3", "\xA9j\xC3\xA0 vu\r\n__KORVANE_DI",
                                 "AG_END_t0k__\r\n"}
            << QStringLiteral("d\u00e9j\u00e0 vu") << true;
        // The colour sequence ESC[1;31m is cut between "3" and "1m", so the state of an unfinished
        // sequence has to last from one read to the next. The begin marker here follows an escape
        // sequence and a carriage return and must be recognised all the same.
        QTest::newRow("escape sequences dropped whole, also when a read ends inside one")
            << QList<QByteArray>{"\x1b[?2004l\r" + b + "\x1b[1;3", "1mred\x1b[0m text\r\n\x1b]0;title\x07",
                                 "plain\r\n" + e}
            << "red text\nplain" << true;
        QTest::newRow("a line overwritten after a carriage return, as the terminal shows it")
            << QList<QByteArray>{b + "10%\r50%\r100% done\r\n" + e} << "100% done" << true;
        // The first inner line carries another token and is ordinary output, so it stays. The
        // second has the right marker but more text around it: it does not end the capture, and it
        // is left out of the output.
        QTest::newRow("an earlier run's marker and a marker inside a line do not count")
            << QList<QByteArray>{b + "__KORVANE_DIAG_END_0ld__\r\nsays __KORVANE_DIAG_END_t0k__ here\r\n" + e}
            << "__KORVANE_DIAG_END_0ld__" << true;
        QTest::newRow("secrets masked like the transcript's")
            << QList<QByteArray>{b + "DB_PASSWORD=hunter2\r\n" + e} << "DB_PASSWORD=[redacted]" << true;
        QTest::newRow("no end marker: what came so far, the line being written included")
            << QList<QByteArray>{b + "first\r\nsecond, unfinished"} << "first\nsecond, unfinished" << false;
        // An end marker counts only after the begin marker. Here it comes alone, so the capture
        // has not seen its end and holds nothing.
        QTest::newRow("no begin marker: nothing") << QList<QByteArray>{"uptime\r\n" + e} << "" << false;
        // A line of three times the maximum comes out as three lines of the maximum length, so the
        // text is divided and no character is lost. The end marker after it is still recognised.
        QTest::newRow("an endless line is cut, never held whole")
            << QList<QByteArray>{b + QByteArray(3 * AiDiagnosticCapture::maxLineChars, 'x') + "\r\n" + e}
            << QString(AiDiagnosticCapture::maxLineChars, 'x') + "\n" +
                QString(AiDiagnosticCapture::maxLineChars, 'x') + "\n" + QString(AiDiagnosticCapture::maxLineChars, 'x')
            << true;
        // The title string grows to twice the maximum and is closed only by the \x07 that opens
        // the second piece. Nothing of it may reach the output, and the text right after it must
        // be read normally again.
        QTest::newRow("an endless escape string is dropped, the end marker still seen")
            << QList<QByteArray>{b + "\x1b]0;" + QByteArray(2 * AiDiagnosticCapture::maxLineChars, 'y'),
                                 "\x07ok\r\n" + e}
            << "ok" << true;
    }
    void capture()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, output);
        QFETCH(bool, endSeen);
        AiDiagnosticCapture capture(AiDiagnosticMarkers::make(false, "t0k"));
        int ended = 0;
        // Counts the signal, since both ways to finish must give it exactly once: the end marker
        // by itself, or stop() in the rows where that marker never comes.
        connect(&capture, &AiDiagnosticCapture::ended, this, [&] { ++ended; });
        for (const QByteArray& chunk : chunks)
            capture.feed(chunk);
        if (!endSeen)
            capture.stop();
        QCOMPARE(capture.endSeen(), endSeen);
        QCOMPARE(ended, 1);
        QCOMPARE(capture.output(AiTerminalHooks::recentOutputLines), output);
    }

    void followUp_data()
    {
        QTest::addColumn<AiDiagnosticOutput>("run");
        QTest::addColumn<QString>("expected");

        const QString head = "Check disk/storage health from the available context. Suggest safe read-only commands "
                             "for disk usage, large directories, inode usage, and cleanup candidates. Do not suggest "
                             "deleting files without a safer inspection step first.\n"
                             "\n"
                             "The user approved this read-only diagnostic workflow.\n"
                             "Commands requested:\n"
                             "- df -h\n"
                             "- df -ih 2>/dev/null || true\n"
                             "- du -xh --max-depth=1 . 2>/dev/null | sort -h | tail -20\n"
                             "\n"
                             "Captured terminal output after running the workflow:\n";
        // The blank line that opens this text is what capturedLines() looks for as the end of the
        // output.
        const QString end = "\n\nUse only this captured output and existing terminal context as evidence. Start with "
                            "findings, then risks, then recommended next steps.";
        // Given in milliseconds but told to the model in seconds: 30000 becomes "30 seconds".
        const std::chrono::milliseconds limit(30000);
        // The fields are the output, whether the limit ended the wait, the limit, and the refused
        // commands. Only the two ends of the whole output are trimmed, so the blanks before
        // "Filesystem" and after "10G" go while the line break between the two lines stays.
        QTest::newRow("the output trimmed")
            << AiDiagnosticOutput{"\n  Filesystem Size\n/dev/sda1 10G \n\n", false, limit, {}}
            << head + "Filesystem Size\n/dev/sda1 10G" + end;
        // Trimming leaves nothing of this output, and the placeholder takes its place, so the
        // section under the heading is never empty.
        QTest::newRow("blank output") << AiDiagnosticOutput{" \n ", false, limit, {}}
                                      << head + "(No terminal output captured.)" + end;
        QTest::newRow("the limit ended the wait") << AiDiagnosticOutput{"partial", true, limit, {}}
                                                  << head +
                "partial\n\nThe commands had not finished after 30 seconds; the output above is what they "
                "printed until then and may be incomplete." +
                end;
        QTest::newRow("commands the host refused")
            << AiDiagnosticOutput{"", false, limit, {"df -h", "df -ih 2>/dev/null || true"}}
            << head +
                "(No terminal output captured.)\n\nThe host's rules refused these commands; they did not run:\n"
                "- df -h\n- df -ih 2>/dev/null || true" +
                end;
    }
    void followUp()
    {
        QFETCH(AiDiagnosticOutput, run);
        QFETCH(QString, expected);
        const AiSlashCommand& disk = *aiSlashCommandFor("/check-disk");
        // The lines come from the list without host facts, so they are the three POSIX commands
        // written out in `head`.
        QCOMPARE(aiDiagnosticFollowUp(disk, disk.commandsFor(std::nullopt), run), expected);
    }

    // The workflow up to the run, against a recording panel. "runner": the SSH tab's hooks on a tab without a
    // shell (its run fails), or none as in a local shell tab.
    void workflow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("runner");
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("hideWhileAsking");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("request"); // of the prompt sent
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<bool>("breadcrumb");

        // The event that the recording panel writes for the question, with the three commands
        // joined by " ; ". Rows that end with this event alone expect that no prompt was sent.
        const QString posixDisk = "confirm /check-disk: df -h ; df -ih 2>/dev/null || true ; du -xh --max-depth=1 . "
                                  "2>/dev/null | sort -h | tail -20";
        // The prompts are taken from the table, so these rows check which request is sent and not
        // its wording. The bare prompt, without the approval text, shows that no diagnostic run
        // took place.
        const QString memoryPrompt = aiSlashCommandFor("/check-memory")->prompt;
        const QString errorPrompt = aiSlashCommandFor("/explain-error")->prompt;
        const QString diskPrompt = aiSlashCommandFor("/check-disk")->prompt;
        QTest::newRow("local shell tab: /check-memory is a prompt only, with the context")
            << "/check-memory"
            << "Ubuntu" << false << "{}" << true << false << QStringList{"prompt /check-memory | context yes"}
            << memoryPrompt << QStringList{} << false;
        QTest::newRow("SSH tab, a command without lines: a prompt only")
            << "/explain-error"
            << "" << true << "{}" << true << false << QStringList{"prompt /explain-error | context yes"} << errorPrompt
            << QStringList{} << false;
        // Only the flag for the context changes: the request is the same as in the row before.
        QTest::newRow("host facts switched off: the prompt goes without the context")
            << "/explain-error"
            << "" << true << R"({"host_metadata": false})" << true << false
            << QStringList{"prompt /explain-error | context no"} << errorPrompt << QStringList{} << false;
        // The two switches are independent. This one stops the question and the run although the
        // command has lines, yet the prompt still goes with the context.
        QTest::newRow("terminal output switched off: nothing runs, the prompt goes alone")
            << "/check-disk"
            << "" << true << R"({"terminal_output": false})" << true << false
            << QStringList{"prompt /check-disk | context yes"} << diskPrompt << QStringList{} << false;
        // Only a JSON false switches the output off, so the text "false" still leads to the
        // question. The answer is no, and the question stays the only event.
        QTest::newRow("terminal output \"false\" as text still allows the run; Cancel adds nothing")
            << "/check-disk"
            << "" << true << R"({"terminal_output": "false", "host_metadata": 0})" << false << false
            << QStringList{posixDisk} << "" << QStringList{} << false;
        QTest::newRow("Windows host: the question lists the two PowerShell lines; Cancel adds nothing")
            << "/check-disk"
            << "Microsoft WINDOWS Server" << true << "{}" << false << false
            << QStringList{"confirm /check-disk: Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free ; "
                           "Get-Volume | Select-Object DriveLetter,FileSystemLabel,Size,SizeRemaining"}
            << "" << QStringList{} << false;
        QTest::newRow("the panel hidden while asking: nothing runs")
            << "/check-disk"
            << "" << true << "{}" << true << true << QStringList{posixDisk} << "" << QStringList{} << false;
        // The approval is noted before the commands start, so the breadcrumb is there although the
        // run fails at once. The failure is reported and no prompt follows, as there is no output
        // to explain.
        QTest::newRow("confirmed in a tab without a shell: reported, no follow-up")
            << "/check-disk"
            << "" << true << "{}" << true << false << QStringList{posixDisk} << ""
            << QStringList{"aiAgent.runDiagnosticCommands: Terminal is not connected."} << true;
    }
    void workflow()
    {
        QFETCH(QString, command);
        QFETCH(QString, os);
        QFETCH(bool, runner);
        QFETCH(QString, config);
        QFETCH(bool, answer);
        QFETCH(bool, hideWhileAsking);
        QFETCH(QStringList, events);
        QFETCH(QString, request);
        QFETCH(QStringList, reports);
        QFETCH(bool, breadcrumb);

        SshTabView* view = showTab(false); // waiting for its details: no shell
        QVERIFY(view && view->aiHooks());
        RecordingPanel panel(_events);
        // The context is always set, and only its OS name may be absent. An empty `os` cell thus
        // means a host without known facts, which gets the POSIX list.
        TerminalAiContext context;
        if (!os.isEmpty())
            context.remoteOs = os;
        panel.context = context;
        panel.config = Json::parse(config.toStdString());
        panel.answer = answer;
        panel.hideWhileAsking = hideWhileAsking;
        run(*aiSlashCommandFor(command), &panel, runner ? view->aiHooks() : nullptr);
        QCOMPARE(_events, events);
        QCOMPARE(panel.request, request);
        // QFETCH declares a local variable `reports` that hides the method of the same name, hence
        // this->.
        QCOMPARE(this->reports(), reports);
        const QStringList crumbs = breadcrumbs();
        QCOMPARE(crumbs.size(), breadcrumb ? 1 : 0);
        // The keys are expected in the order tab, command, count, and the count is the number of
        // POSIX lines of /check-disk.
        if (breadcrumb)
            QCOMPARE(crumbs.first(),
                     QStringLiteral("ai_agent AI Agent diagnostic workflow approved "
                                    "{\"tab_id\":\"tab-slash\",\"slash_command\":\"/check-disk\","
                                    "\"command_count\":3}"));
    }

    // The question as the user sees it, in both themes: rendered to PNG; Escape answers no, "Run diagnostics"
    // yes, and every control is reachable by Tab.
    void confirmation_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("answerWith");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("width");
        QTest::newRow("dark, POSIX lines, Run diagnostics") << true << ""
                                                            << "run" << true << 900;
        QTest::newRow("light, Windows lines, Escape") << false << "Windows"
                                                      << "escape" << false << 900;
        QTest::newRow("light, POSIX lines, Cancel") << false << ""
                                                    << "cancel" << false << 900;
        QTest::newRow("dark, Windows lines in a narrow window: the list scrolls") << true << "Windows"
                                                                                  << "cancel" << false << 400;
    }
    void confirmation()
    {
        QFETCH(bool, dark);
        QFETCH(QString, os);
        QFETCH(QString, answerWith);
        QFETCH(bool, expected);
        QFETCH(int, width);

        SshTabView* view = _r->showTab(_window, tab(false), dark, QSize(width, 560));
        QVERIFY(view);
        TerminalAiContext context;
        if (!os.isEmpty())
            context.remoteOs = os;
        const AiSlashCommand& command = *aiSlashCommandFor("/analyze-host");
        const QStringList lines = command.commandsFor(context);
        // Empty until the dialog is answered, which keeps "no answer yet" apart from the answer
        // no.
        std::optional<bool> answer;
        // The question cannot be awaited here, because the test has to look at the open dialog and
        // press its buttons itself. The task runs on by itself and writes `answer`, `command` and
        // `lines` being used by reference, so the locals must live until the wait for the answer
        // at the end.
        runDetached(*_reporter, "test", "test.confirm",
                    [&]() -> QCoro::Task<> { answer = co_await confirmAiSlashCommand(view, command, lines); });
        auto* dialog = _window->findChild<ConfirmDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->card()->isVisible());
        QCOMPARE(dialog->card()->accessibleName(), QStringLiteral("Analyze host"));
        QVERIFY(dialog->card()->width() <= 560);
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Run diagnostics"));
        QCOMPARE(dialog->messageLabel()->text(),
                 QStringLiteral("AI Agent will run these read-only diagnostic commands in the current terminal, then "
                                "analyze the captured output."));
        auto* list = dialog->findChild<QScrollArea*>(QStringLiteral("slash-confirm-commands"));
        QVERIFY(list);
        QVERIFY(list->height() <= 240);
        // Every row shown, or the list at its 240 and scrolling.
        const bool scrolls = list->verticalScrollBar()->maximum() > 0;
        // The rows use only the widths 900 and 400, so 500 merely separates the two: in the narrow
        // window the long Windows lines need more than the 240 pixels of the list.
        QCOMPARE(scrolls, width < 500);
        if (scrolls)
            QCOMPARE(list->height(), 240);
        QVERIFY(!list->accessibleName().isEmpty());
        // Compared in full and in order with the lines that were handed to the dialog, so the user
        // is asked about exactly the commands of the run, in the order of the run.
        QStringList shownLines;
        for (QLabel* l : list->findChildren<QLabel*>(QStringLiteral("slash-confirm-command")))
            shownLines << l->accessibleName();
        QCOMPARE(shownLines, lines);
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("slash-confirm-title")));
        // Tab goes round the card's controls: the list and both buttons.
        QSet<QWidget*> reached;
        // Four presses for three controls, so the round is complete wherever the focus starts.
        // Each key goes to the widget that has the focus at that moment, since the one before has
        // moved it, and the set takes care of repeats.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.insert(QApplication::focusWidget());
        }
        QVERIFY(reached.contains(dialog->cancelButton()));
        QVERIFY(reached.contains(dialog->confirmButton()));
        QVERIFY(reached.contains(list));

        // Saved next to the test program. Theme, system and width are all in the name, so the four
        // rows do not overwrite each other's pictures.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test-artifacts/widgets");
        QDir().mkpath(dir);
        QVERIFY(_window->grab().save(dir +
                                     QStringLiteral("/slash-confirm-%1-%2-%3.png")
                                         .arg(dark ? "dark" : "light", os.isEmpty() ? "posix" : "windows")
                                         .arg(width)));

        if (answerWith == QLatin1String("run"))
            dialog->confirmButton()->click();
        else if (answerWith == QLatin1String("cancel"))
            dialog->cancelButton()->click();
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, expected);
    }

    // Through a real SSH tab to the sshd: the follow-up holds exactly what the shell printed between the
    // markers (not the line printed before the run, not the markers' echoes), also for a command that takes
    // five seconds.
    void runThroughTheTab_data()
    {
        QTest::addColumn<QString>("command");
        // Only commands with POSIX lines can be run here; the prompt-only ones have an empty list
        // and ask nothing.
        for (const AiSlashCommand& command : aiSlashCommands())
            if (!command.commandsFor(std::nullopt).isEmpty())
                QTest::addRow("the POSIX %s list", qPrintable(command.command)) << command.command;
        QTest::newRow("a command that takes five seconds") << "/slow";
    }
    void runThroughTheTab()
    {
        QFETCH(QString, command);
        const AiSlashCommand& slash = command == QLatin1String("/slow") ? kSlow : *aiSlashCommandFor(command);
        SshTabView* view = showTab(true);
        QVERIFY(view);
        RecordingPanel panel(_events);
        run(slash, &panel, view->aiHooks());
        const QStringList lines = slash.commandsFor(std::nullopt);
        QCOMPARE(
            _events,
            (QStringList{"confirm " + command + ": " + lines.join(" ; "), "prompt " + command + " | context yes"}));
        QVERIFY(panel.request.startsWith(slash.prompt + "\n\nThe user approved this read-only diagnostic workflow."));
        // This sentence is written only when the limit ended the wait, so its absence shows that
        // the run ended with its marker.
        QVERIFY(!panel.request.contains("had not finished"));
        const QStringList captured = capturedLines(panel.request);

        // What the tab's own transcript holds between the two markers the shell printed, less their echoes.
        const QStringList all = transcript().split('\n');
        // The expression must match the whole line, so the typed echo command with its quotes is
        // passed over. The token is new for each run and unknown to the test, so it is picked out
        // of the printed marker and then used to find the matching end.
        static const QRegularExpression beginLine("^__KORVANE_DIAG_BEGIN_([0-9a-f]+)__$");
        qsizetype begin = -1;
        QString token;
        for (qsizetype i = 0; i < all.size() && begin < 0; ++i) {
            const QRegularExpressionMatch m = beginLine.match(all[i].trimmed());
            if (m.hasMatch()) {
                begin = i;
                token = m.captured(1);
            }
        }
        QVERIFY2(begin >= 0, qPrintable(transcript()));
        // The search takes the token of the begin marker, so only the end marker of the same run
        // fits. Blanks around it are allowed because the lines of the transcript are not trimmed.
        const qsizetype end = all.indexOf(QRegularExpression("^\\s*__KORVANE_DIAG_END_" + token + "__\\s*$"));
        QVERIFY2(end > begin, qPrintable(transcript()));
        QStringList between;
        // Lines with the token are echoes of the marker commands. Of the others only the text
        // after the last carriage return counts, the same rule that capture_data tests with
        // "10%\r50%\r100% done".
        for (qsizetype i = begin + 1; i < end; ++i) {
            if (!all[i].contains(token))
                between << all[i].split('\r').last();
        }
        // (The follow-up carries the output trimmed.)
        QCOMPARE(captured.join('\n'), between.join('\n').trimmed());
        QVERIFY(!panel.request.contains("stale-42"));
        QVERIFY(!panel.request.contains(token));

        // Every line is a prompt with one of the commands, what they printed, or the terminal's own echo of a
        // command that came while the shell was still busy with the line before (the run types the first
        // command right after the begin marker, and a pause is no promise that a command has ended): the shell
        // shows that command again at its prompt when it reads it. The first prompt is the first thing after those
        // echoes.
        QStringList printed;
        QStringList shown; // less the terminal's echoes
        for (const QString& line : captured) {
            // "PROMPT$ " is 8 characters long, so mid(8) is the command alone: "PROMPT$ df -h"
            // gives "df -h". Anything else behind a prompt, such as a marker command, fails here.
            if (line.startsWith("PROMPT$ ")) {
                QVERIFY2(lines.contains(line.mid(8).trimmed()), qPrintable(line));
            } else if (lines.contains(line.trimmed())) {
                continue;
            } else {
                printed << line;
            }
            shown << line;
        }
        if (command == QLatin1String("/slow")) {
            // gamma-6 comes after the five-second sleep, so finding it proves that the run waited
            // for the end marker and did not stop at a pause in the output.
            QCOMPARE(printed, (QStringList{"alpha", "beta", "gamma-6"}));
        } else if (command == QLatin1String("/check-disk")) {
            QVERIFY2(printed.first().startsWith("Filesystem"), qPrintable(printed.join('\n')));
            QCOMPARE(shown.first(), QStringLiteral("PROMPT$ df -h"));
        }
        QCOMPARE(shown.first(), "PROMPT$ " + lines.first());
    }

    // A program in the foreground of the tab takes whatever is typed: the workflow types nothing, asks nothing
    // and the panel says why. The program is still there afterwards, untouched.
    void busyTerminalGetsNothing_data()
    {
        QTest::addColumn<QByteArray>("start"); // typed at the prompt
        QTest::addColumn<QString>("waiting");  // on the screen once the program waits for input
        QTest::addColumn<QByteArray>("leave"); // what ends the program afterwards
        QTest::newRow("a pager") << QByteArray("less /etc/passwd\n") << "root:" << QByteArray("q");
        // Escape returns vim to its normal mode, and :q! leaves it without writing the file.
        QTest::newRow("an editor") << QByteArray("vim -u NONE -N /etc/passwd\n") << "root:" << QByteArray("\x1b:q!\r");
        QTest::newRow("a REPL") << QByteArray("/usr/bin/python3 -q\n") << ">>> " << QByteArray("exit()\n");
        // The prompt's text split by quotes, so that the typed line's echo does not show it.
        QTest::newRow("a hidden read") << QByteArray("read -s -p 'Pass''phrase: ' x\n")
                                       << "Passphrase: " << QByteArray("\n");
    }
    void busyTerminalGetsNothing()
    {
        QFETCH(QByteArray, start);
        QFETCH(QString, waiting);
        QFETCH(QByteArray, leave);
        SshTabView* view = showTab(true);
        QVERIFY(view);
        // Reads what the terminal shows now. The transcript would not do for this check, as it
        // also keeps text from before the program started.
        const auto screen = [view] { return screenText(view->controller()); };
        view->session().writeTerminalInput(start);
        QVERIFY2(QTest::qWaitFor([&] { return screen().contains(waiting); }, 60000), qPrintable(screen()));
        const auto typed = [this] {
            return _r->terminalTabs.transcripts.recentCommands(QStringLiteral("tab-slash"), 50);
        };
        // Taken after the program was started, so its own command line is already in the list and
        // only something typed by the workflow could change it.
        const QStringList before = typed();

        RecordingPanel panel(_events);
        run(*aiSlashCommandFor(QStringLiteral("/check-disk")), &panel, view->aiHooks());
        // No "confirm" comes before it: the terminal is checked before the user is asked. A busy
        // terminal is also no error, hence no report.
        QCOMPARE(_events, QStringList{"busy"});
        QCOMPARE(reports(), QStringList{});
        // Nothing reached the program: nothing typed, no marker, and it still waits as it did.
        QTest::qWait(500);
        // The half second before this gives anything typed late the time to arrive; compared at
        // once, the lists could be equal too early.
        QCOMPARE(typed(), before);
        QVERIFY2(screen().contains(waiting), qPrintable(screen()));
        QVERIFY(!transcript().contains(QStringLiteral("KORVANE_DIAG")));

        // Once the program has ended and the prompt waits, the same command runs.
        view->session().writeTerminalInput(leave);
        QVERIFY2(QTest::qWaitFor([&] { return view->session().atIdlePrompt(); }, 60000), qPrintable(screen()));
        _events.clear();
        run(*aiSlashCommandFor(QStringLiteral("/check-disk")), &panel, view->aiHooks());
        // The question and then the follow-up. The same panel is used again, which works because
        // clearing _events also clears the list it writes to.
        QCOMPARE(_events.size(), 2);
        QVERIFY(_events.at(1).startsWith(QStringLiteral("prompt /check-disk")));
        QVERIFY(typed().contains(QStringLiteral("df -h")));
    }

    // Something starts in the terminal while the confirmation is open: the run types nothing.
    void busyOnceConfirmedGetsNothing()
    {
        SshTabView* view = showTab(true);
        QVERIFY(view);
        RecordingPanel panel(_events);
        // The terminal is idle when the workflow starts and busy once the answer is given. The two
        // events below, the question and then "busy", show that the state is checked again after
        // the confirmation. The wait for ">>> " makes sure that Python is up before the answer is
        // returned.
        panel.whileAsking = [&] {
            view->session().writeTerminalInput("/usr/bin/python3 -q\n");
            QVERIFY(QTest::qWaitFor([&] { return screenText(view->controller()).contains(QStringLiteral(">>> ")); },
                                    60000));
        };
        run(*aiSlashCommandFor(QStringLiteral("/check-disk")), &panel, view->aiHooks());
        QCOMPARE(_events.size(), 2);
        QCOMPARE(_events.at(1), QStringLiteral("busy"));
        QCOMPARE(reports(), QStringList{});
        QTest::qWait(500);
        QVERIFY(!transcript().contains(QStringLiteral("KORVANE_DIAG")));
        QVERIFY(!transcript().contains(QStringLiteral("df -h")));
        view->session().writeTerminalInput("exit()\n");
    }

    // The end marker does not come within the limit: the follow-up says so and holds what came until then.
    void limitEndsTheWait()
    {
        SshTabView* view = showTab(true);
        QVERIFY(view);
        // A limit that the first command's output reaches however loaded the machine, and the second never ends.
        view->aiHooks()->setPauses(std::chrono::milliseconds(300), std::chrono::milliseconds(20'500));
        RecordingPanel panel(_events);
        run(kHanging, &panel, view->aiHooks());
        QCOMPARE(_events.size(), 2);
        QVERIFY2(panel.request.contains("started-42"), qPrintable(panel.request));
        QVERIFY(panel.request.contains("The commands had not finished after 20 seconds; the output above is what "
                                       "they printed until then and may be incomplete."));
        // Ctrl+C ends the sleep of ten minutes that still runs in the shell after the limit.
        view->session().writeTerminalInput(QByteArray(1, '\x03'));
    }

    // A panel hidden, or the tab closed (and its panel with it), while the commands run: no follow-up, no
    // crash; a closed tab's panel reports nothing either.
    void closedMidRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("panel hidden") << "hide" << QStringList{};
        QTest::newRow("tab closed with its panel") << "close tab and panel" << QStringList{};
        // With the panel still there, a closed tab gives the same report as a tab that never had a
        // shell. When the panel is gone as well, there is nobody left to tell and the list stays
        // empty.
        QTest::newRow("tab closed, panel still shown")
            << "close tab" << QStringList{"aiAgent.runDiagnosticCommands: Terminal is not connected."};
    }
    void closedMidRun()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, reports);
        SshTabView* view = showTab(true);
        QVERIFY(view);
        // On the heap, because one of the rows deletes the panel in the middle of the run.
        auto* panel = new RecordingPanel(_events);
        const QPointer<RecordingPanel> alive(panel);
        // Started before the run, the timer fires while run() handles events, well within the
        // twelve seconds of kNap. The lambda refers to locals, so it must fire before this
        // function returns, which the length of the run ensures.
        QTimer::singleShot(2000, this, [&] {
            if (how == QLatin1String("hide")) {
                panel->shown = false;
                return;
            }
            // An empty state closes the tab, so neither `view` nor its hooks may be used after
            // this point; the checks after the run read only the events and the reports.
            _r->tabs->arrange(TabsState{});
            if (how == QLatin1String("close tab and panel"))
                delete panel;
        });
        run(kNap, panel, view->aiHooks());
        QCOMPARE(_events, QStringList{"confirm /nap: sleep 12; echo nap-over"});
        QCOMPARE(this->reports(), reports);
        // The QPointer is null if the timer has already deleted the panel, and deleting null does
        // nothing. In the other rows the panel is deleted here.
        delete alive.data();
    }
};

QTEST_MAIN(TstAiSlash)
#include "tst_aislash.moc"
