// The local terminal view against the real local pseudo-terminal service of the host (LocalPtyService),
// running bash as the user's login shell in a home of the test's own: the first messages and the sizes the
// shell sees, output kept apart per tab, a shell that cannot run and the one started instead, start failures
// and the retry on Enter, the close order and that nothing of a closed shell is left in /proc, a shell that
// ends by itself and the new one Enter starts, pastes and snippet runs as the shell receives them, events
// that are not this tab's, errors on the event channel, and the service ending every shell when it goes.
// The calls are recorded by a wrapper around the service, which the views see as their service.
#include "CrashFixtures.h"
#include "FixedDeviceIds.h"

#include "LocalPtyService.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "screens/workspaces/LocalTerminalView.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include "AwaitTask.h"
#include "TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

using namespace korvane;

namespace {

// Only catches a hang: a loaded two-core machine starts a shell and draws its answers in well under this.
constexpr int kWaitMs = 60000;
const QString kPrompt = QStringLiteral("ptytest$ ");

// The service as the views see it, recording every call and the listen and cancel of every subscriber in one
// log; events and errors of the real service pass through, and a test may send its own.
class RecordingPty final : public LocalPty {
public:
    explicit RecordingPty(LocalPty& inner)
        : _inner(inner)
    {
        _innerSubscription = inner.listen(
            this, [this](const QVariant& e) { emit received(e); }, [this](const QString& m) { emit streamError(m); });
    }

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override
    {
        QString entry = method + QLatin1Char(' ') + arguments.value(QStringLiteral("id")).toString();
        if (method == QLatin1String("start") || method == QLatin1String("resize"))
            entry += QStringLiteral(" %1x%2")
                         .arg(arguments.value(QStringLiteral("cols")).toInt())
                         .arg(arguments.value(QStringLiteral("rows")).toInt());
        log << entry;
        if (method == QLatin1String("write"))
            writes << arguments.value(QStringLiteral("data")).toByteArray();
        co_return co_await _inner.invoke(std::move(method), std::move(arguments));
    }

    // The log without the writes.
    QStringList calls() const
    {
        QStringList out;
        for (const QString& entry : log) {
            if (!entry.startsWith(QLatin1String("write ")))
                out << entry;
        }
        return out;
    }

    void inject(const QVariant& e) { emit received(e); }
    void injectError(const QString& message) { emit streamError(message); }

    QStringList log;
    QList<QByteArray> writes;

protected:
    void listened() override { log << QStringLiteral("listen"); }
    void cancelled() override { log << QStringLiteral("cancel"); }

private:
    LocalPty& _inner;
    LocalPtySubscription _innerSubscription;
};

// The application core as the workspace views see it: crash reporter with a recording sink, preferences and
// secure store of the test, and the recorded service (or none).
struct Rig {
    explicit Rig(bool withService = true)
    {
        auto recording = std::make_unique<RecordingSentrySink>();
        sink = recording.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(recording));
        api = std::make_unique<ApiService>(QStringLiteral("http://127.0.0.1:9/api"));
        preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry,
                    CoreFacilities{.reporter = reporter.get(),
                                   .preferences = preferences.get(),
                                   .secureStore = &secure,
                                   .api = api.get(),
                                   .deviceIdSources = &ids,
                                   .localPty = withService ? &pty : nullptr});
    }
    ~Rig() { registry.reset(); }

    QTemporaryDir dir;
    RecordingSentrySink* sink = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<Preferences> preferences;
    InMemorySecureStore secure;
    FixedDeviceIds ids;
    LocalPtyService service{std::chrono::milliseconds(300)};
    RecordingPty pty{service};
    TerminalTabs terminalTabs;
    std::unique_ptr<ProviderRegistry> registry;
};

TerminalTab localTab(const QString& id)
{
    TerminalTab t;
    t.id = id;
    t.title = QStringLiteral("Local Terminal");
    t.type = TabKind::shell;
    t.group = Section::workspaces;
    return t;
}

// Every line of the engine's screen and scrollback, as text.
QString screenText(LocalTerminalView* view)
{
    vardel::TerminalControllerImpl& c = view->controller();
    c.selectAll();
    const QString text = c.selectedText();
    c.clearSelection();
    return text;
}

void typeLine(LocalTerminalView* view, const QString& line)
{
    QTest::keyClicks(view->terminal(), line);
    QTest::keyClick(view->terminal(), Qt::Key_Return);
}

// A process as /proc shows it: its state letter, parent and session; none when it does not exist.
struct ProcStat {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    pid_t foreground = 0; // the foreground process group of its terminal
};

std::optional<ProcStat> procStat(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 6)
        return std::nullopt;
    return ProcStat{fields[0].isEmpty() ? '?' : fields[0][0], pid_t(fields[1].toInt()), pid_t(fields[2].toInt()),
                    pid_t(fields[3].toInt()), pid_t(fields[5].toInt())};
}

// The processes of the session `leader` leads, other than the leader itself.
QList<pid_t> sessionMembers(pid_t leader)
{
    QList<pid_t> members;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number || pid == leader)
            continue;
        const std::optional<ProcStat> stat = procStat(pid);
        if (stat && stat->session == leader && stat->state != 'Z')
            members << pid;
    }
    return members;
}

// Still there as far as this test is concerned: running, or a zombie that this process should have reaped.
// (A zombie left to the system's first process is the system's to reap.)
bool left(pid_t pid)
{
    const std::optional<ProcStat> stat = procStat(pid);
    return stat && (stat->state != 'Z' || stat->parent == getpid());
}

} // namespace

class TestLocalTerminal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void firstStartThenResizeAndTheShellSeesTheGrid();
    void twoTabsSeeOnlyTheirOwnOutput();
    void movedAndHiddenViewKeepsItsShell();
    void unrunnableShellFallsBack_data();
    void unrunnableShellFallsBack();
    void startFailureIsShownAndReported_data();
    void startFailureIsShownAndReported();
    void closeStopsOnceAfterUnsubscribingAndLeavesNothing_data();
    void closeStopsOnceAfterUnsubscribingAndLeavesNothing();
    void endedShellSaysSoAndEnterStartsANewOne_data();
    void endedShellSaysSoAndEnterStartsANewOne();
    void insertedTextReachesTheShell_data();
    void insertedTextReachesTheShell();
    void eventsOfOthersChangeNothing_data();
    void eventsOfOthersChangeNothing();
    void channelErrorIsShownInEveryView();
    void serviceEndsEveryShellWhenItGoes();
    void rendersARunningShell_data();
    void rendersARunningShell();

private:
    LocalTerminalView* open(const QString& id, QSize size = QSize(720, 420));
    bool waitForPrompt(LocalTerminalView* view, int count = 1);

    QTemporaryDir _home;
    std::unique_ptr<Rig> _rig;
    std::unique_ptr<QWidget> _window;
    QHBoxLayout* _row = nullptr;
};

void TestLocalTerminal::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral("/bin/bash")), "no /bin/bash: run scripts/install-deps.sh");
    // The user's shell and home as the service finds them: bash, with a prompt the tests know.
    QFile profile(_home.filePath(QStringLiteral(".bash_profile")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("PS1='ptytest$ '\nunset PROMPT_COMMAND\n");
    profile.close();
    qputenv("HOME", _home.path().toUtf8());
    qputenv("SHELL", "/bin/bash");
}

void TestLocalTerminal::cleanup()
{
    _window.reset();
    _row = nullptr;
    _rig.reset();
    qputenv("SHELL", "/bin/bash");
}

LocalTerminalView* TestLocalTerminal::open(const QString& id, QSize size)
{
    if (!_rig)
        _rig = std::make_unique<Rig>();
    if (!_window) {
        _window = std::make_unique<QWidget>();
        const bool dark = _rig->registry->read(themeProvider).mode() == ThemeMode::Dark;
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), _window.get());
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
        _row = new QHBoxLayout(_window.get());
        _row->setContentsMargins(0, 0, 0, 0);
        _row->setSpacing(0);
        _window->resize(size);
        _window->show();
        QApplication::setActiveWindow(_window.get());
    }
    auto* view = new LocalTerminalView(*_rig->registry, _rig->terminalTabs.commands, localTab(id), _window.get());
    _row->addWidget(view);
    return view;
}

bool TestLocalTerminal::waitForPrompt(LocalTerminalView* view, int count)
{
    return QTest::qWaitFor([&] { return screenText(view).count(kPrompt.trimmed()) >= count; }, kWaitMs);
}

void TestLocalTerminal::firstStartThenResizeAndTheShellSeesTheGrid()
{
    LocalTerminalView* view = open(QStringLiteral("local-1-1"));
    QTRY_VERIFY_WITH_TIMEOUT(_rig->pty.calls().size() >= 3, kWaitMs);
    const QSize grid = view->grid();
    QVERIFY2(grid != QSize(80, 24), "the window is laid out at another size than 80 x 24");
    QCOMPARE(_rig->pty.calls().mid(0, 3),
             (QStringList{"listen", "start local-1-1 80x24",
                          QStringLiteral("resize local-1-1 %1x%2").arg(grid.width()).arg(grid.height())}));
    QVERIFY(waitForPrompt(view));

    // The shell's terminal has the laid-out grid, and the next one after the window changes.
    typeLine(view, QStringLiteral("stty size"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\n%1 %2").arg(grid.height()).arg(grid.width())),
                             kWaitMs);
    _window->resize(1000, 300);
    QTRY_VERIFY_WITH_TIMEOUT(view->grid().width() > grid.width(), kWaitMs);
    const QSize wider = view->grid();
    QCOMPARE(_rig->pty.calls().last(), QStringLiteral("resize local-1-1 %1x%2").arg(wider.width()).arg(wider.height()));
    typeLine(view, QStringLiteral("stty size"));
    QTRY_VERIFY2_WITH_TIMEOUT(
        screenText(view).contains(QStringLiteral("\n%1 %2").arg(wider.height()).arg(wider.width())),
        qPrintable(screenText(view)), kWaitMs);
}

void TestLocalTerminal::twoTabsSeeOnlyTheirOwnOutput()
{
    QPointer<LocalTerminalView> a = open(QStringLiteral("local-1-1"), QSize(1200, 400));
    LocalTerminalView* b = open(QStringLiteral("local-1-2"));
    QVERIFY(waitForPrompt(a));
    QVERIFY(waitForPrompt(b));

    typeLine(a, QStringLiteral("echo A$((20+1))"));
    typeLine(b, QStringLiteral("echo B$((20+2))"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(a).contains(QStringLiteral("\nA21")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(b).contains(QStringLiteral("\nB22")), kWaitMs);
    QVERIFY(!screenText(a).contains(QStringLiteral("B22")));
    QVERIFY(!screenText(b).contains(QStringLiteral("A21")));

    // One tab closes: the other takes its room, its shell is told the wider grid, and its output keeps coming.
    const QSize narrow = b->grid();
    delete a;
    QCOMPARE(_rig->pty.listenerCount(), 1);
    QVERIFY(!_rig->service.shellPid(QStringLiteral("local-1-1")));
    // The line is typed once the shell has been sent its new size: a SIGWINCH that reaches bash after it read
    // the Enter, while readline still holds the line, makes readline draw the prompt and the accepted line once
    // more below it, and the command's output goes on on that row ("ptytest$ echo B$((30+3))B33"), as it would
    // in any terminal. Sent before the line, the signal is handled before the line is read.
    QTRY_VERIFY_WITH_TIMEOUT(b->grid().width() > narrow.width(), kWaitMs);
    QCOMPARE(_rig->pty.calls().last(),
             QStringLiteral("resize local-1-2 %1x%2").arg(b->grid().width()).arg(b->grid().height()));
    typeLine(b, QStringLiteral("echo B$((30+3))"));
    // On a failure: what the view shows, whether its shell still runs, and the last calls it made.
    QTRY_VERIFY2_WITH_TIMEOUT(
        screenText(b).contains(QStringLiteral("\nB33")),
        qPrintable(QStringLiteral("screen:\n%1\nshell running: %2\nlast calls: %3")
                       .arg(screenText(b))
                       .arg(bool(_rig->service.shellPid(QStringLiteral("local-1-2"))))
                       .arg(_rig->pty.log.mid(std::max<qsizetype>(0, _rig->pty.log.size() - 12)).join(u", "))),
        kWaitMs);
}

void TestLocalTerminal::movedAndHiddenViewKeepsItsShell()
{
    LocalTerminalView* view = open(QStringLiteral("local-1-3"));
    QVERIFY(waitForPrompt(view));
    const std::optional<pid_t> shell = _rig->service.shellPid(QStringLiteral("local-1-3"));
    QVERIFY(shell);
    typeLine(view, QStringLiteral("echo kept$((1+1))"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\nkept2")), kWaitMs);

    // Into a holder that is never shown, then into another window of another size, and back.
    QWidget holder;
    view->setParent(&holder);
    QTest::qWait(50);
    QWidget other;
    auto* column = new QVBoxLayout(&other);
    column->addWidget(view);
    other.resize(500, 260);
    other.show();
    QTRY_VERIFY_WITH_TIMEOUT(view->grid().width() < 60, kWaitMs);
    _row->addWidget(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->grid().width() > 60, kWaitMs);

    QVERIFY(!_rig->pty.calls().contains(QStringLiteral("stop local-1-3")));
    QCOMPARE(_rig->service.shellPid(QStringLiteral("local-1-3")), shell);
    QVERIFY(screenText(view).contains(QStringLiteral("\nkept2")));
    typeLine(view, QStringLiteral("echo kept$((1+2))"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\nkept3")), kWaitMs);
}

void TestLocalTerminal::unrunnableShellFallsBack_data()
{
    QTest::addColumn<QByteArray>("shell");      // $SHELL
    QTest::addColumn<QStringList>("fallbacks"); // none: the account's login shell, then /bin/sh
    QTest::addColumn<QStringList>("said");      // the lines the terminal shows before the shell's own output
    QTest::addColumn<QStringList>("unsaid");
    const passwd* account = getpwuid(getuid());
    const QString loginShell = QString::fromLocal8Bit(account->pw_shell);
    const QString unrunnable = QStringLiteral("/nonexistent/Ünïcødé-шелл");
    QTest::addRow("$SHELL cannot run, the account's login shell starts")
        << unrunnable.toUtf8() << QStringList()
        << QStringList{"Could not run " + unrunnable + ": No such file or directory",
                       "Started " + loginShell + " instead."}
        << QStringList{"Unable to start"};
    QTest::addRow("neither $SHELL nor the next can run, /bin/sh starts")
        << unrunnable.toUtf8() << QStringList{"/nonexistent/zwei", "/bin/sh"}
        << QStringList{"Could not run " + unrunnable + ": No such file or directory",
                       "Could not run /nonexistent/zwei: No such file or directory", "Started /bin/sh instead."}
        << QStringList{"Unable to start"};
    QTest::addRow("$SHELL runs: nothing is said")
        << QByteArray("/bin/bash") << QStringList() << QStringList() << QStringList{"Could not run", "instead."};
}

void TestLocalTerminal::unrunnableShellFallsBack()
{
    QFETCH(QByteArray, shell);
    QFETCH(QStringList, fallbacks);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    qputenv("SHELL", shell);
    _rig = std::make_unique<Rig>();
    if (!fallbacks.isEmpty())
        _rig->service.setFallbackShells(fallbacks);
    LocalTerminalView* view = open(QStringLiteral("local-9-2"));
    QTRY_VERIFY_WITH_TIMEOUT(_rig->service.shellPid(QStringLiteral("local-9-2")), kWaitMs);
    // The shell that started takes input (only its answer reads "fallback-42", not the typed line).
    typeLine(view, QStringLiteral("echo fallback-$((40+2))"));
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("fallback-42")), qPrintable(screenText(view)),
                              kWaitMs);
    const QString text = screenText(view);
    qsizetype at = 0;
    for (const QString& line : said) {
        const qsizetype found = text.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable(line + QStringLiteral(" not shown after what came before it:\n") + text));
        at = found + line.size();
    }
    // What is said about the start comes before anything of the shell.
    QVERIFY2(text.indexOf(QStringLiteral("fallback-42"), at) >= 0, qPrintable(text));
    for (const QString& line : unsaid)
        QVERIFY2(!text.contains(line), qPrintable(text));
    QVERIFY(view->shellRunning());
    QCOMPARE(_rig->sink->events.size(), 0);
}

void TestLocalTerminal::startFailureIsShownAndReported_data()
{
    QTest::addColumn<bool>("withService");
    QTest::addColumn<QString>("shown");
    QTest::addRow("no shell can run, the path of one not ASCII")
        << true
        << QStringLiteral(
               "Unable to start local shell: cannot run /nonexistent/Ünïcødé-шелл: No such file or directory; "
               "/nonexistent/zwei: No such file or directory");
    QTest::addRow("no service answers the channel")
        << false << QStringLiteral("Unable to start local shell: no local terminal service answers korvane/local_pty");
}

void TestLocalTerminal::startFailureIsShownAndReported()
{
    QFETCH(bool, withService);
    QFETCH(QString, shown);
    qputenv("SHELL", QByteArray("/nonexistent/Ünïcødé-шелл"));
    _rig = std::make_unique<Rig>(withService);
    _rig->service.setFallbackShells({QStringLiteral("/nonexistent/zwei")});
    QPointer<LocalTerminalView> view = open(QStringLiteral("local-9-1"));
    const QString retry = QStringLiteral("Press Enter to try again.");
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(shown + QStringLiteral("\n") + retry), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(_rig->sink->events.size(), 1, kWaitMs);
    const SentryEvent& report = _rig->sink->events.first();
    QCOMPARE(report.feature, std::optional<QString>(QStringLiteral("workspaces")));
    QCOMPARE(report.operation, std::optional<QString>(QStringLiteral("workspace.localShell.start")));
    QCOMPARE(QString::fromStdString(report.korvaneContext.value().dump()),
             QStringLiteral(R"({"tab_id_present":true})"));
    QVERIFY(!view->shellRunning());
    QCOMPARE(view->terminal()->accessibleDescription(), retry);

    // Typing goes nowhere; Enter tries again (and fails again, reported again); closing sends the one "stop".
    QTest::keyClicks(view->terminal(), QStringLiteral("ls"));
    QTest::qWait(50);
    QVERIFY(_rig->pty.writes.isEmpty());
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(_rig->sink->events.size(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(screenText(view).count(retry), 2, kWaitMs);
    QVERIFY(_rig->pty.writes.isEmpty());
    const QSize grid = view->grid();
    delete view;
    QTest::qWait(50);
    QCOMPARE(_rig->sink->events.size(), 2);
    if (withService) {
        QCOMPARE(_rig->pty.calls().mid(0, 2), (QStringList{"listen", "start local-9-1 80x24"}));
        QVERIFY(
            _rig->pty.calls().contains(QStringLiteral("start local-9-1 %1x%2").arg(grid.width()).arg(grid.height())));
        QCOMPARE(_rig->pty.calls().mid(_rig->pty.calls().size() - 2), (QStringList{"cancel", "stop local-9-1"}));
    }
}

void TestLocalTerminal::closeStopsOnceAfterUnsubscribingAndLeavesNothing_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("members"); // processes of the shell's session besides the shell
    QTest::addRow("an idle shell") << QString() << 0;
    QTest::addRow("a shell running a job in the foreground") << QStringLiteral("sleep 1000") << 1;
    QTest::addRow("a shell that ignores SIGHUP") << QStringLiteral("trap '' HUP; echo trapped") << 0;
}

void TestLocalTerminal::closeStopsOnceAfterUnsubscribingAndLeavesNothing()
{
    QFETCH(QString, running);
    QFETCH(int, members);
    QPointer<LocalTerminalView> view = open(QStringLiteral("local-2-1"));
    QVERIFY(waitForPrompt(view));
    const std::optional<pid_t> shell = _rig->service.shellPid(QStringLiteral("local-2-1"));
    QVERIFY(shell);
    QVERIFY(left(*shell));
    if (!running.isEmpty())
        typeLine(view, running);
    QTRY_COMPARE_WITH_TIMEOUT(sessionMembers(*shell).size(), members, kWaitMs);
    // A job runs in the foreground once the shell has handed it the terminal; until then a hang-up reaches neither
    // the job's group nor the shell's (on a loaded machine the tab was closed between the job's fork and that step).
    for (const pid_t job : sessionMembers(*shell))
        QTRY_VERIFY_WITH_TIMEOUT(procStat(job) && procStat(job)->group == procStat(job)->foreground, kWaitMs);
    if (running.contains(QLatin1String("trapped")))
        QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\ntrapped")), kWaitMs);
    const QList<pid_t> jobs = sessionMembers(*shell);

    delete view;
    const QStringList calls = _rig->pty.calls();
    QCOMPARE(calls.mid(calls.size() - 2), (QStringList{"cancel", "stop local-2-1"}));
    QCOMPARE(calls.count(QStringLiteral("stop local-2-1")), 1);
    QCOMPARE(_rig->pty.listenerCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!left(*shell), kWaitMs);
    for (const pid_t job : jobs)
        QTRY_VERIFY_WITH_TIMEOUT(!left(job), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(_rig->service.endingCount(), 0, kWaitMs);

    // A view made again for the tab starts a new shell under the same id.
    LocalTerminalView* again = open(QStringLiteral("local-2-1"));
    QVERIFY(waitForPrompt(again));
    const std::optional<pid_t> next = _rig->service.shellPid(QStringLiteral("local-2-1"));
    QVERIFY(next && *next != *shell);
}

void TestLocalTerminal::endedShellSaysSoAndEnterStartsANewOne_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("said");
    QTest::addRow("exits with a status") << QStringLiteral("echo bye; exit 3")
                                         << QStringLiteral(
                                                "The shell exited with status 3. Press Enter to start a new shell.");
    QTest::addRow("killed by a signal") << QStringLiteral("echo bye; kill -KILL $$")
                                        << QStringLiteral("The shell was ended by signal 9. Press Enter to start a "
                                                          "new shell.");
}

void TestLocalTerminal::endedShellSaysSoAndEnterStartsANewOne()
{
    QFETCH(QString, ending);
    QFETCH(QString, said);
    LocalTerminalView* view = open(QStringLiteral("local-3-1"));
    QVERIFY(waitForPrompt(view));
    const std::optional<pid_t> shell = _rig->service.shellPid(QStringLiteral("local-3-1"));
    QVERIFY(shell);
    typeLine(view, ending);
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(view).contains(said), qPrintable(screenText(view)), kWaitMs);
    QVERIFY(screenText(view).contains(QStringLiteral("\nbye")));
    QVERIFY(!view->shellRunning());
    QCOMPARE(view->terminal()->accessibleDescription(), said);
    QVERIFY(!_rig->service.shellPid(QStringLiteral("local-3-1")));
    QTRY_VERIFY_WITH_TIMEOUT(!left(*shell), kWaitMs);
    QVERIFY(_window->grab().save(
        testpaths::artifactsDir() +
        QStringLiteral("/localterminal-ended-%1.png")
            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')))));

    // Typing into the ended shell goes nowhere and fails nothing; Enter starts a new shell at the current grid.
    const qsizetype writes = _rig->pty.writes.size();
    QTest::keyClicks(view->terminal(), QStringLiteral("ls"));
    QTest::qWait(50);
    QCOMPARE(_rig->pty.writes.size(), writes);
    QCOMPARE(_rig->pty.calls().count(QStringLiteral("start local-3-1 80x24")), 1);
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    const QSize grid = view->grid();
    QTRY_VERIFY_WITH_TIMEOUT(
        _rig->pty.calls().contains(QStringLiteral("start local-3-1 %1x%2").arg(grid.width()).arg(grid.height())),
        kWaitMs);
    QVERIFY(waitForPrompt(view, 2));
    const std::optional<pid_t> next = _rig->service.shellPid(QStringLiteral("local-3-1"));
    QVERIFY(next && *next != *shell);
    QVERIFY(view->shellRunning());
    QCOMPARE(view->terminal()->accessibleDescription(), QString());
    typeLine(view, QStringLiteral("echo again$((2+3)); stty size"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\nagain5")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\n%1 %2").arg(grid.height()).arg(grid.width())),
                             kWaitMs);
    QCOMPARE(_rig->sink->events.size(), 0);
}

void TestLocalTerminal::insertedTextReachesTheShell_data()
{
    QTest::addColumn<QString>("setup"); // typed first
    QTest::addColumn<bool>("bracketed");
    QTest::addColumn<bool>("snippet"); // through the command registry, as a snippet run; else a paste
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("output"); // what the shell answers; empty: the line is not run

    const QByteArray paste = "\x1b[200~echo s$((6*7))\x1b[201~";
    QTest::addRow("paste with bracketed paste on: bracketed, not run")
        << QString() << true << false << QStringLiteral("echo s$((6*7))") << QList<QByteArray>{paste} << QString();
    QTest::addRow("snippet run with bracketed paste on: the line pasted, then a typed Enter; it runs")
        << QString() << true << true << QStringLiteral("echo s$((6*7))\n") << QList<QByteArray>{paste, "\r"}
        << QStringLiteral("\ns42");
    QTest::addRow("snippet run with bracketed paste off: one paste with its line end; it runs")
        << QStringLiteral("bind 'set enable-bracketed-paste off'") << false << true
        << QStringLiteral("echo s$((6*7))\n") << QList<QByteArray>{"echo s$((6*7))\r"} << QStringLiteral("\ns42");
    QTest::addRow("assistant text with bracketed paste on: bracketed as it is")
        << QString() << true << true << QStringLiteral("echo s$((6*7))") << QList<QByteArray>{paste} << QString();
}

void TestLocalTerminal::insertedTextReachesTheShell()
{
    QFETCH(QString, setup);
    QFETCH(bool, bracketed);
    QFETCH(bool, snippet);
    QFETCH(QString, text);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, output);
    LocalTerminalView* view = open(QStringLiteral("local-4-1"));
    QVERIFY(waitForPrompt(view));
    if (!setup.isEmpty()) {
        typeLine(view, setup);
        QVERIFY(waitForPrompt(view, 2));
    }
    QTRY_COMPARE_WITH_TIMEOUT(view->bracketedPasteOn(), bracketed, kWaitMs);
    const qsizetype before = _rig->pty.writes.size();
    if (snippet)
        _rig->terminalTabs.commands.insertInput(QStringLiteral("local-4-1"), text);
    else
        view->controller().paste(text);
    if (output.isEmpty()) {
        // The line waits in the shell's editor; Enter runs it.
        QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(kPrompt + QStringLiteral("echo s$((6*7))")), kWaitMs);
        QTest::qWait(200);
        QVERIFY(!screenText(view).contains(QStringLiteral("\ns42")));
        QTest::keyClick(view->terminal(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\ns42")), kWaitMs);
        QCOMPARE(_rig->pty.writes.mid(before, writes.size()), writes);
    } else {
        // The shell runs the line: what it answers shows, and what reached it is exactly this.
        QTRY_VERIFY2_WITH_TIMEOUT(screenText(view).contains(output), qPrintable(screenText(view)), kWaitMs);
        QCOMPARE(_rig->pty.writes.mid(before), writes);
    }
}

void TestLocalTerminal::eventsOfOthersChangeNothing_data()
{
    QTest::addColumn<QVariant>("event");
    QTest::addColumn<bool>("shown");
    QTest::addRow("this tab's bytes are shown") << localPtyEvent(QStringLiteral("local-5-1"), "MARK-1\r\n") << true;
    QTest::addRow("another tab's bytes are not") << localPtyEvent(QStringLiteral("local-5-2"), "MARK-1\r\n") << false;
    QTest::addRow("text instead of bytes is dropped")
        << QVariant(QVariantMap{{"id", QStringLiteral("local-5-1")}, {"data", QStringLiteral("MARK-1\r\n")}}) << false;
    QTest::addRow("an event that is not a map is dropped") << QVariant(QByteArray("MARK-1\r\n")) << false;
}

void TestLocalTerminal::eventsOfOthersChangeNothing()
{
    QFETCH(QVariant, event);
    QFETCH(bool, shown);
    LocalTerminalView* view = open(QStringLiteral("local-5-1"));
    QVERIFY(waitForPrompt(view));
    _rig->pty.inject(event);
    QCOMPARE(screenText(view).contains(QStringLiteral("MARK-1")), shown);
}

void TestLocalTerminal::channelErrorIsShownInEveryView()
{
    LocalTerminalView* a = open(QStringLiteral("local-6-1"), QSize(1200, 400));
    LocalTerminalView* b = open(QStringLiteral("local-6-2"));
    QVERIFY(waitForPrompt(a));
    QVERIFY(waitForPrompt(b));
    _rig->pty.injectError(QStringLiteral("kanal gestört"));
    for (LocalTerminalView* view : {a, b})
        QVERIFY(screenText(view).contains(QStringLiteral("Local terminal error: kanal gestört")));
    // The subscription goes on.
    typeLine(a, QStringLiteral("echo A$((2+2))"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(a).contains(QStringLiteral("\nA4")), kWaitMs);
}

void TestLocalTerminal::serviceEndsEveryShellWhenItGoes()
{
    QList<pid_t> shells;
    {
        LocalPtyService service;
        for (const QString& id : {QStringLiteral("local-7-1"), QStringLiteral("local-7-2")}) {
            testwait::await(service.invoke(QStringLiteral("start"), {{"id", id}, {"cols", 80}, {"rows", 24}}));
            shells << *service.shellPid(id);
        }
        // One of them ignores the hangup.
        testwait::await(service.invoke(QStringLiteral("write"),
                                       {{"id", QStringLiteral("local-7-2")}, {"data", QByteArray("trap '' HUP\r")}}));
        QTest::qWait(200);
        for (const pid_t pid : shells)
            QVERIFY(left(pid));
    }
    for (const pid_t pid : shells)
        QVERIFY2(!left(pid), qPrintable(QStringLiteral("shell %1 outlived the service").arg(pid)));
}

void TestLocalTerminal::rendersARunningShell_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("dark") << true;
    QTest::addRow("light") << false;
}

void TestLocalTerminal::rendersARunningShell()
{
    QFETCH(bool, dark);
    _rig = std::make_unique<Rig>();
    testwait::await(
        _rig->registry->read(themeProvider).setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    // "Consolas", the family of the Windows default, falls through to the font the system has.
    testwait::await(_rig->registry->read(settingsProvider)
                        .applyRemote({{QStringLiteral("fontFamily"), QStringLiteral("Consolas")}}));
    LocalTerminalView* view = open(QStringLiteral("local-8-1"), QSize(760, 360));
    QVERIFY(waitForPrompt(view));
    QCOMPARE(LocalTerminalView::terminalTheme(dark, _rig->registry->read(settingsProvider).state()).fontFamily,
             defaultTerminalFontFamily());
    typeLine(view,
             QStringLiteral("printf '\\e[1;31mred\\e[0m \\e[32mgreen\\e[0m \\e[44m blue \\e[0m "
                            "\\303\\274n\\303\\257 \\346\\227\\245\\346\\234\\254\\n'; echo $TERM; pwd"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(view).contains(QStringLiteral("\nxterm-256color")), kWaitMs);
    // The working folder is the line's last answer, drawn after the terminal type: wait for it too, and for the
    // prompt after it, so the picture shows the whole exchange.
    QTRY_VERIFY_WITH_TIMEOUT((screenText(view).contains(QStringLiteral("\n") + QDir(_home.path()).canonicalPath()) ||
                              screenText(view).contains(QStringLiteral("\n") + _home.path())) &&
                                 screenText(view).count(kPrompt.trimmed()) >= 2,
                             kWaitMs);
    view->focusTerminal();
    QTest::qWait(100);
    const QString path = testpaths::artifactsDir() +
        QStringLiteral("/localterminal-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QVERIFY(_window->grab().save(path));
}

QTEST_MAIN(TestLocalTerminal)
#include "tst_localterminal.moc"
