// The workspaces section inside the home screen, wired as the application wires it (host/AppServices), against
// the fake account service and the real local pseudo-terminal service: one live view per tab (the same SSH
// session, the same shell process) that survives switching tabs, workspaces, layouts and sections and
// expanding a card; the host picker that opens nothing once the section was left; deleting a workspace, which
// leaves none of its shells, SSH connections or SFTP channels behind (against a real sshd); PNGs of a workspace
// with four local shells in both layouts and both themes.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "FixedDeviceIds.h"
#include "LocalPtyService.h"
#include "RecordingUrlOpener.h"
#include "SilentPeer.h"
#include "SshdFixture.h"
#include "TestPaths.h"

#include "AppServices.h"
#include "ArrangedTabs.h"
#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/WorkspaceGridRules.h"
#include "providers/workspaces/WorkspaceGridSettings.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "screens/home/HomeScreen.h"
#include "screens/home/HomeSections.h"
#include "screens/home/TabSurfaces.h"
#include "screens/workspaces/GridSettingsPopover.h"
#include "screens/workspaces/HostPickerDialog.h"
#include "screens/workspaces/LocalTerminalView.h"
#include "screens/workspaces/WorkspaceCanvas.h"
#include "screens/workspaces/WorkspacePanel.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/terminal/SshTerminalSession.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/dialogs/HostKeyDialog.h"
#include "widgets/terminal/SshTabView.h"

#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvane;

class TestWorkspacePanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init();
    void cleanup();
    void viewsSurviveSwitches_data();
    void viewsSurviveSwitches();
    void pickerAfterTheSectionWasLeft_data();
    void pickerAfterTheSectionWasLeft();
    void tabOpenedElsewhereHasTheKeyboard();
    void deletingAWorkspaceLeavesNothingRunning();
    void gridSharesTheCanvasAndShowsNewAndFailedCards();
    void cardHeightSliderSizesTheCardsAtOnce();
    void renders_data();
    void renders();

private:
    void showHome(bool dark, int width = 1500);
    // Two workspaces, "A" (selected) and "B".
    void makeWorkspaces();
    WorkspacePanel* panel() const;
    TabSurfaces* surfaces() const;
    void section(Section section);
    Workspace workspace(const QString& name) const;

    FakeAccountService _fake;
    QTemporaryDir _dir;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<Preferences> _prefs;
    InMemorySecureStore _secure;
    FixedDeviceIds _deviceId;
    RecordingUrlOpener _opener;
    QTemporaryDir _shellHome; // the shells' home: no start-up files, a plain prompt
    std::unique_ptr<LocalPtyService> _pty;
    std::unique_ptr<TerminalTabs> _terminalTabs;
    std::unique_ptr<ProviderRegistry> _registry;
    std::unique_ptr<ArrangedTabs> _tabs; // the real tab list, which a test may also arrange
    std::unique_ptr<HomeSections> _sections;
    std::unique_ptr<QWidget> _window;
    HomeScreen* _home = nullptr;
};

void TestWorkspacePanel::init()
{
    QVERIFY(_fake.reset());
    const QString token = _fake.signedInToken();
    QVERIFY(!token.isEmpty());
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(token);
    QFile::remove(_dir.filePath(QStringLiteral("prefs.ini"))); // each test starts with the grid's defaults
    _prefs = std::make_unique<Preferences>(_dir.filePath(QStringLiteral("prefs.ini")));
    qputenv("HOME", _shellHome.path().toUtf8());
    qputenv("SHELL", "/bin/bash");
    _pty = std::make_unique<LocalPtyService>();
    _terminalTabs = std::make_unique<TerminalTabs>();
    _registry = std::make_unique<ProviderRegistry>();
    provideCore(*_registry,
                CoreFacilities{.reporter = _reporter.get(),
                               .preferences = _prefs.get(),
                               .secureStore = &_secure,
                               .api = _api.get(),
                               .deviceIdSources = &_deviceId,
                               .urlOpener = &_opener,
                               // Every host key is trusted: the sshd's is new to each registry.
                               .hostKeyAsk = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; },
                               .transcripts = &_terminalTabs->transcripts,
                               .writers = &_terminalTabs->writers,
                               .localPty = _pty.get()});
    _tabs = std::make_unique<ArrangedTabs>(
        TabsNotifier::Dependencies{.api = *_api,
                                   .reporter = *_reporter,
                                   .credentials = _registry->read(hostCredentialsProvider),
                                   .hostTerminalLayout = _registry->read(hostTerminalLayoutProvider)});
    _registry->overrideWith(tabsProvider, static_cast<TabsNotifier&>(*_tabs));
    _sections = std::make_unique<HomeSections>();
    addHomeSections(*_sections, *_registry, *_terminalTabs);
}

void TestWorkspacePanel::cleanup()
{
    _window.reset();
    _home = nullptr;
    _registry.reset();
    _tabs.reset();
    _sections.reset();
    _terminalTabs.reset();
    _pty.reset();
    _api.reset();
    QTest::qWait(50);
    _reporter.reset();
}

void TestWorkspacePanel::showHome(bool dark, int width)
{
    testwait::await(_registry->read(themeProvider).setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    _window = std::make_unique<QWidget>();
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), _window.get());
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _home = new HomeScreen(*_registry, *_sections, _terminalTabs->commands, _window.get());
    layout->addWidget(_home);
    _window->resize(width, 900);
    _window->show();
    QTest::qWait(50);
}

void TestWorkspacePanel::makeWorkspaces()
{
    WorkspacesNotifier& workspaces = _registry->read(workspacesProvider);
    QVERIFY(testwait::await(workspaces.create(QStringLiteral("A"))));
    QVERIFY(testwait::await(workspaces.create(QStringLiteral("B"))));
    workspaces.select(workspace(QStringLiteral("A")));
}

Workspace TestWorkspacePanel::workspace(const QString& name) const
{
    for (const Workspace& w : _registry->read(workspacesProvider).state().workspaces) {
        if (w.name == name)
            return w;
    }
    return {};
}

WorkspacePanel* TestWorkspacePanel::panel() const
{
    return _home->findChild<WorkspacePanel*>();
}

TabSurfaces* TestWorkspacePanel::surfaces() const
{
    return _home->findChild<TabSurfaces*>();
}

void TestWorkspacePanel::section(Section section)
{
    _registry->read(sidebarViewProvider).set(section);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void TestWorkspacePanel::viewsSurviveSwitches_data()
{
    // Steps: "tab:<n>" activates the n-th tab (0-based), "ws:<name>" selects a workspace, "layout:grid|tabs"
    // switches the layout (the grid shows the selected workspace's grid), "expand:<n>" / "restore" the n-th
    // tab's card, "section:keys|workspaces" sets the section, "sidebar:keys|workspaces" presses its sidebar entry
    // (which shows the section's remembered view), "toggle:grid|tabs" presses the strip's layout switch,
    // "expect:grid|single" checks what the canvas shows.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("shownAtEnd"); // tabs whose view the canvas shows at the end, by index
    QTest::addRow("tabs layout: tab, workspace and section switches")
        << "tab:1 ws:B ws:A tab:0 section:keys section:workspaces tab:2" << QStringList{"2"};
    QTest::addRow("grid: expand, restore, other workspace, sections and back")
        << "layout:grid expand:1 restore ws:B section:keys section:workspaces ws:A expand:0 section:keys "
           "section:workspaces restore layout:tabs tab:1"
        << QStringList{"1"};
    QTest::addRow("switched to the grid, the sidebar there and back, the grid again")
        << "ws:B toggle:grid expect:grid sidebar:keys sidebar:workspaces expect:grid" << QStringList{"3"};
    QTest::addRow("tabs: a tab picked, the sidebar there and back, the same tab")
        << "tab:2 sidebar:keys sidebar:workspaces" << QStringList{"2"};
}

void TestWorkspacePanel::viewsSurviveSwitches()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, shownAtEnd);
    makeWorkspaces();
    const qint64 a = workspace(QStringLiteral("A")).id;
    const qint64 b = workspace(QStringLiteral("B")).id;
    TabsNotifier& tabs = _registry->read(tabsProvider);
    Host host;
    host.id = 77;
    host.label = QStringLiteral("db");
    host.hostname = QStringLiteral("127.0.0.1");
    host.port = 1;
    host.connections = host.derivedConnections();
    const WorkspaceTabOptions quiet{.focus = true, .persist = false};
    const QString ssh = tabs.openSsh(host, a);
    tabs.openLocalTerminal(a, quiet);
    tabs.openLocalTerminal(a, quiet);
    tabs.openLocalTerminal(b, quiet);
    std::vector<TerminalTab> list = tabs.state().tabs;
    QCOMPARE(int(list.size()), 4);
    showHome(false);
    section(Section::workspaces);
    QTRY_VERIFY(panel());
    const QPointer<WorkspacePanel> thePanel = panel();
    QTRY_VERIFY(!thePanel->canvas()->plan().shownIds.isEmpty());

    QMap<QString, QPointer<QWidget>> views;
    for (const TerminalTab& t : list) {
        views.insert(t.id, surfaces()->viewOf(t.id));
        QVERIFY2(views.value(t.id), qPrintable(t.id));
    }
    // The shells' processes, by tab.
    QMap<QString, pid_t> pids;
    for (const TerminalTab& t : list) {
        if (t.type != TabKind::shell)
            continue;
        QTRY_VERIFY_WITH_TIMEOUT(_pty->shellPid(t.id), 10000);
        pids.insert(t.id, *_pty->shellPid(t.id));
    }
    QCOMPARE(pids.size(), 3);
    auto* sshView = qobject_cast<SshTabView*>(views.value(ssh).data());
    QVERIFY2(sshView, qPrintable(views.value(ssh)->property("text").toString()));
    SshTerminalSession* session = &sshView->session();

    ValueHolder<QString>& layout = _registry->read(hostTerminalLayoutProvider);
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        const QString verb = step.section(QLatin1Char(':'), 0, 0);
        const QString arg = step.section(QLatin1Char(':'), 1);
        WorkspaceCanvas* canvas = thePanel->canvas();
        if (verb == QLatin1String("tab")) {
            tabs.setActiveTab(list[arg.toInt()].id);
        } else if (verb == QLatin1String("ws")) {
            thePanel->selectWorkspace(workspace(arg));
        } else if (verb == QLatin1String("layout")) {
            layout.set(arg);
            thePanel->selectWorkspace(workspace(QStringLiteral("A")));
        } else if (verb == QLatin1String("expand")) {
            canvas->setExpandedTab(list[arg.toInt()].id);
        } else if (verb == QLatin1String("restore")) {
            canvas->setExpandedTab(std::nullopt);
        } else if (verb == QLatin1String("section")) {
            section(arg == QLatin1String("keys") ? Section::keys : Section::workspaces);
        } else if (verb == QLatin1String("sidebar")) {
            QToolButton* entry = _home->findChild<QToolButton*>(QStringLiteral("section-") + arg);
            QVERIFY2(entry, qPrintable(step));
            entry->click();
        } else if (verb == QLatin1String("toggle")) {
            QAbstractButton* button = thePanel->findChild<QAbstractButton*>(QStringLiteral("workspace-layout-") + arg);
            QVERIFY2(button, qPrintable(step));
            button->click();
        } else if (verb == QLatin1String("expect")) {
            QTRY_COMPARE(canvas->plan().content,
                         arg == QLatin1String("grid") ? WorkspaceCanvasPlan::Content::grid
                                                      : WorkspaceCanvasPlan::Content::single);
        }
        QTest::qWait(20);
        QCoreApplication::processEvents();
        // The same panel and the same view of every tab, whatever happened.
        QVERIFY2(thePanel, qPrintable(step));
        for (const TerminalTab& t : list) {
            QVERIFY2(views.value(t.id), qPrintable(step + QStringLiteral(": view of ") + t.id + " gone"));
            QVERIFY2(surfaces()->viewOf(t.id) == views.value(t.id), qPrintable(step + QStringLiteral(": ") + t.id));
        }
        QVERIFY2(&sshView->session() == session, qPrintable(step));
        for (auto it = pids.cbegin(); it != pids.cend(); ++it)
            QVERIFY2(_pty->shellPid(it.key()) == it.value(),
                     qPrintable(step + QStringLiteral(": shell of ") + it.key()));
        // Each view the canvas shows sits inside it, visible while the section is shown.
        const bool inSection = _registry->read(sidebarViewProvider).value() == Section::workspaces;
        for (const QString& id : canvas->plan().shownIds) {
            if (QWidget* shown = canvas->shownView(id)) {
                QVERIFY2(canvas->isAncestorOf(shown), qPrintable(step + QStringLiteral(": ") + id));
                QCOMPARE(shown->isVisible(), inSection);
            }
        }
    }
    QStringList shown;
    for (int i = 0; i < int(list.size()); ++i) {
        if (QWidget* v = thePanel->canvas()->shownView(list[i].id); v && v->isVisible())
            shown << QString::number(i);
    }
    QCOMPARE(shown, shownAtEnd);
}

void TestWorkspacePanel::pickerAfterTheSectionWasLeft_data()
{
    QTest::addColumn<bool>("leave");
    QTest::addRow("section left while the hosts load: no dialog, no tab") << true;
    QTest::addRow("section kept: the dialog opens and Open opens the tab") << false;
}

void TestWorkspacePanel::pickerAfterTheSectionWasLeft()
{
    QFETCH(bool, leave);
    makeWorkspaces();
    const FakeAccountService::Reply made =
        _fake.call("POST", QStringLiteral("/api/hosts"),
                   QJsonObject{{"label", "db"}, {"hostname", "127.0.0.1"}, {"port", 1}, {"username", "root"}},
                   _fake.signedInToken());
    QCOMPARE(made.status, 201);
    showHome(true);
    section(Section::workspaces);
    QTRY_VERIFY(panel());
    QTest::qWait(100); // the panel's start-up refresh is done
    const QString slow = _fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/hosts"}, {"delay_ms", 700}});
    QVERIFY(!slow.isEmpty());
    panel()->openHostPicker(workspace(QStringLiteral("A")), TabKind::ssh);
    if (leave)
        section(Section::keys);
    const auto dialog = [this] { return _window->findChild<HostPickerDialog*>(); };
    if (leave) {
        QTest::qWait(1200);
        QVERIFY(!dialog());
        QVERIFY(_registry->read(tabsProvider).state().tabs.empty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialog(), 5000);
    QCOMPARE(dialog()->selected().value().label, QStringLiteral("db"));
    // A window of its own in the dark theme: its background is the theme's, not the system's light one.
    QCOMPARE(dialog()->palette().color(QPalette::Window), themePalette(buildDarkTheme()).color(QPalette::Window));
    QVERIFY(dialog()->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/host-picker-dark.png")));
    dialog()->findChild<QPushButton*>(QStringLiteral("host-picker-open"))->click();
    QTRY_COMPARE(int(_registry->read(tabsProvider).state().tabs.size()), 1);
    const TerminalTab& tab = _registry->read(tabsProvider).state().tabs.front();
    QCOMPARE(tab.type, TabKind::ssh);
    QCOMPARE(tab.workspaceId, std::optional<qint64>(workspace(QStringLiteral("A")).id));
}

// A tab opened from another section (a host double-clicked under Hosts) has the keyboard once the workspace
// shows it: typing goes to its shell without a click.
void TestWorkspacePanel::tabOpenedElsewhereHasTheKeyboard()
{
    makeWorkspaces();
    showHome(false);
    section(Section::keys); // the workspaces panel is made on the section's first visit, below
    QApplication::setActiveWindow(_window.get());
    TabsNotifier& tabs = _registry->read(tabsProvider);
    tabs.openLocalTerminal(workspace(QStringLiteral("A")).id, {.focus = true, .persist = false});
    const QString id = tabs.state().tabs.back().id;
    section(Section::workspaces);
    QTRY_VERIFY(surfaces()->viewOf(id));
    QTRY_VERIFY(QApplication::focusWidget());
    QTRY_VERIFY2(surfaces()->viewOf(id)->isAncestorOf(QApplication::focusWidget()),
                 QApplication::focusWidget()->metaObject()->className());
}

// A workspace with a local shell, an SSH tab and an SFTP tab, both over a real sshd, is deleted from its strip:
// the question names how many tabs close, and afterwards no shell, connection or channel of it is left; the
// other workspace's shell runs on, and the SSH tab's backend session is deleted.
void TestWorkspacePanel::deletingAWorkspaceLeavesNothingRunning()
{
    QTemporaryDir sshdDir;
    QString why;
    const std::unique_ptr<SshdFixture> sshd = SshdFixture::start(sshdDir.path(), &why);
    QVERIFY2(sshd, qPrintable(QStringLiteral("no sshd (run scripts/install-deps.sh): ") + why));
    makeWorkspaces();
    const qint64 a = workspace(QStringLiteral("A")).id;
    const qint64 b = workspace(QStringLiteral("B")).id;
    QVERIFY(_fake.seed(QJsonObject{{"sessions",
                                    QJsonArray{QJsonObject{{"session_id", "s-a"},
                                                           {"host_id", 7},
                                                           {"workspace_id", a},
                                                           {"user_email", FakeAccountService::demoEmail()}}}}}));

    const WorkspaceTabOptions quiet{.focus = true, .persist = false};
    _tabs->openLocalTerminal(a, quiet);
    _tabs->openLocalTerminal(b, quiet);
    const QString localA = _tabs->state().tabs[0].id;
    const QString localB = _tabs->state().tabs[1].id;
    Host host(7, QStringLiteral("fixture"), sshd->host());
    host.port = sshd->port();
    host.username = sshd->user();
    host.connections = host.derivedConnections();
    const auto details = [&sshd] {
        return ConnectionDetails(Json{{"host", sshd->host().toStdString()},
                                      {"port", sshd->port()},
                                      {"username", sshd->user().toStdString()},
                                      {"password", sshd->password().toStdString()}});
    };
    TabsState arranged = _tabs->state();
    TerminalTab ssh;
    ssh.id = QStringLiteral("tab-ssh-a");
    ssh.title = QStringLiteral("fixture");
    ssh.type = TabKind::ssh;
    ssh.group = Section::workspaces;
    ssh.workspaceId = a;
    ssh.host = host;
    ssh.sessionId = QStringLiteral("s-a");
    ssh.credentials = details();
    TerminalTab sftp = ssh;
    sftp.id = QStringLiteral("sftp-a");
    sftp.title = QStringLiteral("fixture (SFTP)");
    sftp.type = TabKind::sftp;
    sftp.sessionId.reset();
    sftp.credentials = details();
    arranged.tabs.push_back(ssh);
    arranged.tabs.push_back(sftp);
    arranged.activeTabId = ssh.id;
    _tabs->arrange(arranged);

    showHome(false, 1200);
    section(Section::workspaces);
    QTRY_VERIFY(panel());
    panel()->selectWorkspace(workspace(QStringLiteral("A")));
    // The shells run, and the SSH tab and the SFTP browser have each logged in on a connection of their own.
    QTRY_VERIFY_WITH_TIMEOUT(_pty->shellPid(localA) && _pty->shellPid(localB), 20000);
    const pid_t shellA = *_pty->shellPid(localA);
    const pid_t shellB = *_pty->shellPid(localB);
    const auto accepted = [&sshd] {
        static const QRegularExpression line(QStringLiteral("Accepted password for \\S+ from \\S+ port (\\d+)"));
        QStringList ports;
        for (auto it = line.globalMatch(sshd->logText()); it.hasNext();)
            ports << it.next().captured(1);
        return ports;
    };
    QTRY_COMPARE_WITH_TIMEOUT(accepted().size(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(sshd->logText().contains(QLatin1String("Starting session: subsystem 'sftp'")), 30000);
    auto* sshView = qobject_cast<SshTabView*>(surfaces()->viewOf(ssh.id));
    QVERIFY(sshView);
    QTRY_COMPARE_WITH_TIMEOUT(sshView->session().status(), QStringLiteral("connected"), 30000);
    QVERIFY(_fake.clearRequests());

    // Deleted from its strip tab: the question names the three tabs that will close.
    auto* stripTab = panel()->findChild<QWidget*>(QStringLiteral("workspace-tab-%1").arg(a));
    QVERIFY(stripTab);
    QMetaObject::invokeMethod(stripTab, "closeClicked");
    QTRY_VERIFY(_window->findChild<ConfirmDialog*>());
    ConfirmDialog* question = _window->findChild<ConfirmDialog*>();
    QCOMPARE(question->messageLabel()->text(), QStringLiteral("Delete workspace \"A\" and close its 3 tabs?"));
    QVERIFY(_window->grab().save(testpaths::artifactsDir() + QStringLiteral("/workspace-delete-question.png")));
    question->confirmButton()->click();

    // Nothing of workspace A is left: its tabs, its shell (reaped), both connections (closed by the client), and
    // its backend session.
    QTRY_COMPARE_WITH_TIMEOUT(int(_tabs->state().tabs.size()), 1, 10000);
    QCOMPARE(_tabs->state().tabs.front().id, localB);
    QTRY_VERIFY_WITH_TIMEOUT(!_pty->shellPid(localA), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(_pty->endingCount(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(shellA)), 10000);
    for (const QString& port : accepted()) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            sshd->logText().contains(QStringLiteral("Connection closed by 127.0.0.1 port %1").arg(port)) ||
                sshd->logText().contains(
                    QStringLiteral("Disconnected from user %1 127.0.0.1 port %2").arg(sshd->user(), port)),
            qPrintable(QStringLiteral("connection from port %1 still open").arg(port)), 20000);
    }
    const auto sessionDeleted = [this] {
        for (const QJsonValue& v : _fake.requests())
            if (v.toObject().value("method").toString() == QLatin1String("DELETE") &&
                v.toObject().value("path").toString() == QLatin1String("/api/sessions/s-a"))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sessionDeleted(), 10000);
    QCOMPARE(_pty->shellPid(localB), std::optional<pid_t>(shellB));
    QCOMPARE(workspace(QStringLiteral("A")).id, 0);
}

// The grid's cards share the canvas: three local shells in the two default columns fill it in two rows that both
// show whole; once more cards than fit have come, each new card is scrolled into view, and so is a card whose
// shell fails.
void TestWorkspacePanel::gridSharesTheCanvasAndShowsNewAndFailedCards()
{
    makeWorkspaces();
    const qint64 a = workspace(QStringLiteral("A")).id;
    _registry->read(hostTerminalLayoutProvider).set(QStringLiteral("grid"));
    TabsNotifier& tabs = _registry->read(tabsProvider);
    _registry->read(workspaceGridSettingsProvider).setCardHeight(kWorkspaceGridMinCardHeight);
    const WorkspaceTabOptions quiet{.focus = true, .persist = false};
    for (int i = 0; i < 3; ++i)
        tabs.openLocalTerminal(a, quiet);
    showHome(false, 1500);
    section(Section::workspaces);
    QTRY_VERIFY(panel());
    panel()->selectWorkspace(workspace(QStringLiteral("A")));
    WorkspaceCanvas* canvas = panel()->canvas();
    QTRY_COMPARE(int(canvas->plan().content), int(WorkspaceCanvasPlan::Content::grid));
    auto* list = canvas->findChild<QScrollArea*>(QStringLiteral("workspace-grid"));
    const auto shows = [list](QWidget* card) {
        if (!card || !card->isVisible())
            return false;
        const QRect at(card->mapTo(list->viewport(), QPoint(0, 0)), card->size());
        return list->viewport()->rect().contains(at);
    };
    QTRY_COMPARE(canvas->gridGeometry().cards.size(), 3);
    const double cardHeight = canvas->gridGeometry().cardHeight;
    QVERIFY2(
        cardHeight > 0.45 * list->viewport()->height(),
        qPrintable(QStringLiteral("cards of %1 in a list %2 high").arg(cardHeight).arg(list->viewport()->height())));
    for (const QString& id : canvas->plan().gridTabIds)
        QVERIFY2(shows(canvas->card(id)), qPrintable(id));
    QVERIFY(
        _window->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/workspace-grid-shared.png")));

    for (int i = 0; i < 7; ++i) {
        tabs.openLocalTerminal(a, quiet);
        QTRY_COMPARE(canvas->plan().gridTabIds.size(), 4 + i);
        const QString added = canvas->plan().gridTabIds.last();
        QTRY_VERIFY2(shows(canvas->card(added)), qPrintable(QStringLiteral("card %1 of %2").arg(i + 4).arg(added)));
    }
    QCOMPARE(canvas->gridGeometry().cardHeight, kWorkspaceGridMinCardHeight);
    QVERIFY(list->verticalScrollBar()->value() > 0);

    // The first card's shell fails while the list shows the last cards: the list goes back to it.
    const QString first = canvas->plan().gridTabIds.first();
    QVERIFY(!shows(canvas->card(first)));
    auto* local = canvas->card(first)->findChild<LocalTerminalView*>();
    QVERIFY(local);
    emit local->failed();
    QTRY_VERIFY(shows(canvas->card(first)));
}

// The card height slider sizes the cards as it moves: at its least (180) twelve cards in four columns take that
// height in a canvas too short to share, at its most (520) every card takes 520 and the list scrolls. The cards
// are SSH tabs whose attempts failed or are still under way: at both heights each says so in a line that fits.
void TestWorkspacePanel::cardHeightSliderSizesTheCardsAtOnce()
{
    SilentPeer silent; // those tabs stay "connecting"
    QVERIFY(silent.isListening());
    makeWorkspaces();
    const qint64 a = workspace(QStringLiteral("A")).id;
    _registry->read(hostTerminalLayoutProvider).set(QStringLiteral("grid"));
    TabsState arranged;
    for (int i = 0; i < 12; ++i) {
        TerminalTab t;
        t.id = QStringLiteral("tab-ssh-%1").arg(i);
        t.type = TabKind::ssh;
        t.group = Section::workspaces;
        t.workspaceId = a;
        t.host = Host(80 + i, QStringLiteral("db-%1.internal.example.com").arg(i), QStringLiteral("127.0.0.1"));
        t.host.port = i % 3 == 2 ? silent.serverPort() : 1; // nothing listens on port 1
        t.title = t.host.label;
        t.credentials = ConnectionDetails(
            Json{{"host", "127.0.0.1"}, {"port", t.host.port}, {"username", "ops"}, {"password", "secret"}});
        arranged.tabs.push_back(t);
    }
    arranged.activeTabId = workspaceGridId(a);
    _tabs->arrange(arranged);
    TabsNotifier& tabs = _registry->read(tabsProvider);
    showHome(true, 1300);
    _window->resize(1300, 620);
    section(Section::workspaces);
    QTRY_VERIFY(panel());
    panel()->selectWorkspace(workspace(QStringLiteral("A")));
    tabs.setActiveTab(workspaceGridId(a));
    WorkspaceCanvas* canvas = panel()->canvas();
    QTRY_COMPARE(int(canvas->plan().content), int(WorkspaceCanvasPlan::Content::grid));
    auto* list = canvas->findChild<QScrollArea*>(QStringLiteral("workspace-grid"));

    // The pop-up of the strip's button, worked by keyboard as a user would.
    auto* button = panel()->findChild<GridSettingsButton*>();
    QVERIFY(button);
    button->openPopover();
    QTRY_VERIFY(button->popover());
    button->popover()->segment(4)->click();
    QSlider* slider = button->popover()->slider(GridSettingsPopover::Slider::cardHeight);
    const auto cardHeights = [&] {
        QList<int> heights;
        for (const QString& id : canvas->plan().gridTabIds)
            heights << (canvas->card(id) ? canvas->card(id)->height() : -1);
        return heights;
    };
    QTRY_COMPARE(canvas->gridGeometry().columns, 4);
    for (const int height : {180, 520}) {
        QTest::keyClick(slider, height == 180 ? Qt::Key_Home : Qt::Key_End);
        QCOMPARE(_registry->read(workspaceGridSettingsProvider).state().cardHeight, double(height));
        // The cards follow (the picture is taken either way, then the heights are checked).
        QTest::qWaitFor([&] { return cardHeights() == QList<int>(12, height); }, 5000);
        // Every attempt has said how it went (failed, or still connecting) before the picture is taken.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& id : canvas->plan().gridTabIds) {
                    auto* view = qobject_cast<SshTabView*>(canvas->shownView(id));
                    if (!view || view->session().status() == QLatin1String("idle"))
                        return false;
                    if (view->session().host().port == 1 && view->session().status() != QLatin1String("error"))
                        return false;
                }
                return true;
            }(),
            30000);
        list->verticalScrollBar()->setValue(0);
        QVERIFY(_window->grab().save(QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/workspace-grid-cards-%1.png").arg(height)));
        QCOMPARE(cardHeights(), QList<int>(12, height));
        QVERIFY2(list->verticalScrollBar()->maximum() > 0, "the cards are taller than the list: it scrolls");
    }
    button->popup()->close();
}

void TestWorkspacePanel::renders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("layout");
    for (const bool dark : {false, true}) {
        for (const char* layout : {"tabs", "grid"})
            QTest::addRow("%s-%s", dark ? "dark" : "light", layout) << dark << QString::fromLatin1(layout);
    }
}

void TestWorkspacePanel::renders()
{
    QFETCH(bool, dark);
    QFETCH(QString, layout);
    makeWorkspaces();
    const qint64 a = workspace(QStringLiteral("A")).id;
    _registry->read(hostTerminalLayoutProvider).set(layout);
    TabsNotifier& tabs = _registry->read(tabsProvider);
    for (int i = 0; i < 4; ++i)
        tabs.openLocalTerminal(a, WorkspaceTabOptions{.focus = true, .persist = false});
    showHome(dark, 1500);
    section(Section::workspaces);
    QTRY_VERIFY(panel());
    panel()->selectWorkspace(workspace(QStringLiteral("A")));
    int n = 0;
    for (const TerminalTab& t : tabs.state().tabs) {
        QTRY_VERIFY_WITH_TIMEOUT(_pty->shellPid(t.id), 10000);
        _terminalTabs->commands.insertInput(t.id, QStringLiteral("echo shell %1; stty size\n").arg(++n));
    }
    QTest::qWait(800);
    const WorkspaceCanvasPlan& plan = panel()->canvas()->plan();
    QCOMPARE(int(plan.content),
             int(layout == QLatin1String("grid") ? WorkspaceCanvasPlan::Content::grid
                                                 : WorkspaceCanvasPlan::Content::single));
    QCOMPARE(plan.shownIds.size(), layout == QLatin1String("grid") ? 4 : 1);
    const QString path = QStringLiteral("%1/workspace-%2-%3.png")
                             .arg(QCoreApplication::applicationDirPath(), dark ? "dark" : "light", layout);
    QVERIFY(_window->grab().save(path));
}

QTEST_MAIN(TestWorkspacePanel)
#include "tst_workspacepanel.moc"
