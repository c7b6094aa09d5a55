// The SSH tab's own actions in its toolbar, against the real sshd with real tmux: the assistant, snippets and
// TMUX buttons with their names, tooltips and keyboard order before and after connecting; a snippet chosen
// from the tab's menu by keyboard runs in the tab's shell; an assistant suggestion inserted through the
// command registry lands on the command line without running; the assistant button toggles the tab's panel
// flag, and asks first on a grid card; the TMUX button lists a session made on the host. The connected
// toolbar is rendered to PNG in both themes.
#include "MuxHostFixture.h"
#include "ViewRegistry.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "services/VaultItemOpener.h"
#include "services/ssh/SshConnection.h"
#include "services/terminal/SshTerminalSession.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/dialogs/HostKeyDialog.h"
#include "widgets/terminal/AiTabsLayoutDialog.h"
#include "widgets/terminal/SshTabView.h"
#include "widgets/terminal/TmuxSessionsButton.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include "AwaitTask.h"
#include "InterfaceTexts.h"
#include "TestPaths.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/snippets/SnippetsProviders.h"
#include "providers/vault/VaultProviders.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvane;
using namespace korvane::testing;

namespace {

// The account's snippets as the test arranges them.
class ArrangedSnippets final : public SnippetsNotifier {
public:
    using SnippetsNotifier::SnippetsNotifier;
    void arrange(QList<Snippet> s) { publish(std::move(s)); }
};

} // namespace

class TestTabActions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void toolbarControlsFollowTheConnection_data();
    void toolbarControlsFollowTheConnection();
    void onlySshTabsHaveTheActions();
    void snippetChosenFromTheMenuRunsInTheShell();
    void insertedSuggestionWaitsOnTheCommandLine();
    void assistantButtonTogglesThePanelFlag_data();
    void assistantButtonTogglesThePanelFlag();
    void tmuxButtonListsTheHostsSessions();

private:
    TerminalTab tab(int port = -1) const;
    SshTabView* show(const TerminalTab& t, bool dark = true);
    void connectView();
    bool waitForScreen(const QString& needle, int ms = testwait::kTryLimitMs);
    SshExecResult onHost(const QString& command);
    static void press(QAbstractButton* button);

    QTemporaryDir _tmp;
    std::unique_ptr<MuxHostFixture> _host;
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<ArrangedSnippets> _snippets;
    std::unique_ptr<QWidget> _window;
    SshTabView* _view = nullptr;
};

void TestTabActions::initTestCase()
{
    QString why;
    _host = MuxHostFixture::start(_tmp.path(), &why);
    QVERIFY2(_host, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    QVERIFY2(onHost(QStringLiteral("command -v tmux")).exitCode == 0, "no tmux: run scripts/install-deps.sh");
    _r = std::make_unique<ViewRegistry>();
    ProviderRegistry& registry = *_r->registry;
    _snippets =
        std::make_unique<ArrangedSnippets>(registry.read(apiServiceProvider), registry.read(sentryReporterProvider),
                                           registry.read(vaultItemOpenerProvider));
    registry.overrideWith(snippetsProvider, static_cast<SnippetsNotifier&>(*_snippets));
}

void TestTabActions::init()
{
    onHost(QStringLiteral("tmux kill-server"));
    _r->registry->read(hostTerminalLayoutProvider).set(QStringLiteral("tabs"));
    _snippets->arrange({});
}

void TestTabActions::cleanup()
{
    _host->sshd().printLogIfFailed();
    _window.reset();
    _view = nullptr;
}

void TestTabActions::cleanupTestCase()
{
    QTest::qWait(500);
    _window.reset();
    _r.reset();
    _snippets.reset();
    _host.reset();
}

TerminalTab TestTabActions::tab(int port) const
{
    return sshdTab(_host->sshd(), QStringLiteral("tab-7-1"), port);
}

SshTabView* TestTabActions::show(const TerminalTab& t, bool dark)
{
    _view = _r->showTab(_window, t, dark, QSize(900, 420));
    trustHostKeysIn(_window.get());
    return _view;
}

void TestTabActions::connectView()
{
    QTRY_COMPARE_WITH_TIMEOUT(_view->session().status(), QStringLiteral("connected"), 20000);
    QApplication::setActiveWindow(_window.get()); // the host-key dialog may have been the active window
}

bool TestTabActions::waitForScreen(const QString& needle, int ms)
{
    return QTest::qWaitFor([&] { return screenText(_view->controller()).contains(needle); }, ms);
}

SshExecResult TestTabActions::onHost(const QString& command)
{
    SshdFixture& sshd = _host->sshd();
    SshConnection c;
    testwait::await(c.connectToHost({sshd.host(), sshd.port(), sshd.user()},
                                    {SshIdentity{readFile(sshd.privateKeyPath()), {}}},
                                    [](SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));
    return testwait::await(c.exec(command, std::chrono::seconds(20), 16 * 1024 * 1024));
}

void TestTabActions::press(QAbstractButton* button)
{
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
}

void TestTabActions::toolbarControlsFollowTheConnection_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

void TestTabActions::toolbarControlsFollowTheConnection()
{
    QFETCH(bool, dark);
    SshTabView* view = show(tab(), dark);
    QPushButton* ai = view->aiButton();
    QPushButton* snippets = view->snippetsButton();
    TmuxSessionsButton* tmux = view->tmuxButton();
    QVERIFY(ai && snippets && tmux);

    // In their slots, left to right, each with its name for assistive technology.
    QCOMPARE(view->toolbarSlot(SshTabView::ToolbarSlot::assistant)->itemAt(0)->widget(), ai);
    QCOMPARE(view->toolbarSlot(SshTabView::ToolbarSlot::snippets)->itemAt(0)->widget(), snippets);
    QCOMPARE(view->toolbarSlot(SshTabView::ToolbarSlot::multiplexer)->itemAt(0)->widget(), tmux);
    QVERIFY(ai->x() < snippets->x() && snippets->x() < tmux->x());
    QCOMPARE(ai->accessibleName(), QStringLiteral("AI Agent"));
    QCOMPARE(snippets->accessibleName(), QStringLiteral("Snippets"));
    QCOMPARE(tmux->button()->accessibleName(), QStringLiteral("Tmux sessions"));

    // Before the shell exists: snippets and TMUX say when they become available.
    QCOMPARE(view->session().status() == QLatin1String("connected"), false);
    QVERIFY(!snippets->isEnabled());
    QVERIFY(!tmux->button()->isEnabled());
    QCOMPARE(snippets->toolTip(), QStringLiteral("Snippets available after SSH connects"));
    QCOMPARE(tmux->button()->toolTip(), QStringLiteral("Tmux sessions available after SSH connects"));

    connectView();
    QTRY_VERIFY(snippets->isEnabled());
    QVERIFY(tmux->button()->isEnabled());
    QCOMPARE(snippets->toolTip(), QStringLiteral("Snippets"));
    QCOMPARE(tmux->button()->toolTip(), QStringLiteral("Tmux sessions"));

    // Tab walks the three in order, and on to the toolbar's other controls; Shift+Tab walks back.
    ai->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(ai->hasFocus());
    QTest::keyClick(ai, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), snippets);
    QTest::keyClick(snippets, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), tmux->button());
    QTest::keyClick(tmux->button(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), snippets);

    view->terminal()->setFocus();
    QTest::keyClicks(view->terminal(), QStringLiteral("printf '\\033[1;32mready\\033[0m\\n'"));
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QVERIFY(waitForScreen(QStringLiteral("\nready")));
    QTest::qWait(100);
    QVERIFY(_window->grab().save(
        testpaths::artifactsDir() +
        QStringLiteral("/terminalview-toolbar-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));

    // Another language chosen while the view shows: the toolbar reads in it, the assistant and tmux buttons
    // and the window controls among them; no English is left but the names every language keeps.
    view->setExpandControl(true, false);
    view->setInHostGrid(true);
    _window->findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
    QCOMPARE(snippets->accessibleName(), QStringLiteral("Сниппеты"));
    QCOMPARE(snippets->toolTip(), QStringLiteral("Сниппеты"));
    QCOMPARE(ai->accessibleName(), QStringLiteral("ИИ-агент"));
    QTest::qWait(50);
    QVERIFY(_window->grab().save(testpaths::artifactsDir() +
                                 QStringLiteral("/terminalview-toolbar-ru-%1.png")
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    // The status line says what the connection reported in the new language too; the host keeps its name.
    QVERIFY2(view->statusText().startsWith(QStringLiteral("Подключено к ")), qPrintable(view->statusText()));
    const QStringList texts = interfacetexts::of(ai->parentWidget());
    static const QRegularExpression kept(QStringLiteral("\\b(SSH|TMUX|tmux)\\b|") +
                                         QRegularExpression::escape(view->session().host().label));
    const QStringList left = interfacetexts::latinLeft(texts, kept);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
    _window->findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("en"), {}, {}});

    // The shell ends: both turn unavailable again, as they were before it started.
    QTest::keyClicks(view->terminal(), QStringLiteral("exit"));
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QTRY_VERIFY(!snippets->isEnabled());
    QVERIFY(!tmux->button()->isEnabled());
    QCOMPARE(tmux->button()->toolTip(), QStringLiteral("Tmux sessions available after SSH connects"));
}

void TestTabActions::onlySshTabsHaveTheActions()
{
    TerminalTab t = tab();
    t.type = TabKind::shell;
    t.credentials.reset();
    SshTabView* view = show(t);
    QVERIFY(!view->aiButton() && !view->snippetsButton() && !view->tmuxButton());
    for (auto slot :
         {SshTabView::ToolbarSlot::assistant, SshTabView::ToolbarSlot::snippets, SshTabView::ToolbarSlot::multiplexer})
        QCOMPARE(view->toolbarSlot(slot)->count(), 0);
}

void TestTabActions::snippetChosenFromTheMenuRunsInTheShell()
{
    Snippet blank;
    blank.id = 4;
    blank.name = QStringLiteral("sealed");
    Snippet answer;
    answer.id = 5;
    answer.name = QStringLiteral("answer");
    answer.command = QStringLiteral("echo snip-$((6*7))");
    _snippets->arrange({blank, answer});

    SshTabView* view = show(tab());
    connectView();
    press(view->snippetsButton());
    QTRY_VERIFY(ContextMenu::current() && ContextMenu::current()->isVisible());
    // Down skips the entry that cannot run; Enter chooses "answer".
    QTest::keyClick(ContextMenu::current(), Qt::Key_Down);
    QTest::keyClick(ContextMenu::current(), Qt::Key_Return);
    QVERIFY2(waitForScreen(QStringLiteral("\nsnip-42")), qPrintable(screenText(view->controller())));
    QTRY_COMPARE(_window->focusWidget(), view->terminal());
}

void TestTabActions::insertedSuggestionWaitsOnTheCommandLine()
{
    SshTabView* view = show(tab());
    connectView();
    view->terminal()->setFocus();
    _r->terminalTabs.commands.insertInput(view->tab().id, QStringLiteral("$ echo ins-$((2*4))\n"));
    QVERIFY2(waitForScreen(QStringLiteral("echo ins-$((2*4))")), qPrintable(screenText(view->controller())));
    // Nothing ran; the user's own Enter runs it (and it runs only without the leading "$ ").
    QTest::qWait(300);
    QVERIFY(!screenText(view->controller()).contains(QStringLiteral("\nins-8")));
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QVERIFY2(waitForScreen(QStringLiteral("\nins-8")), qPrintable(screenText(view->controller())));
}

void TestTabActions::assistantButtonTogglesThePanelFlag_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("dialog"); // the grid-layout question is asked
    QTest::addColumn<QString>("layoutAfter");
    QTest::addColumn<QString>("activeAfter");
    QTest::newRow("tabs layout toggles") << QStringLiteral("tabs") << false << QStringLiteral("tabs")
                                         << QStringLiteral("tab-other");
    QTest::newRow("grid card asks, Switch to Tabs")
        << QStringLiteral("grid") << true << QStringLiteral("tabs") << QStringLiteral("tab-7-1");
}

void TestTabActions::assistantButtonTogglesThePanelFlag()
{
    QFETCH(QString, layout);
    QFETCH(bool, dialog);
    QFETCH(QString, layoutAfter);
    QFETCH(QString, activeAfter);
    const auto panelOpen = [this] { return _r->tabs->state().tabs.at(0).aiState.panelOpen; };
    ValueHolder<QString>& layoutHolder = _r->registry->read(hostTerminalLayoutProvider);
    layoutHolder.set(layout);
    SshTabView* view = show(tab(1)); // no connection needed
    QPushButton* ai = view->aiButton();
    QCOMPARE(ai->toolTip(), QStringLiteral("AI Agent"));
    TabsState other = _r->tabs->state();
    other.activeTabId = QStringLiteral("tab-other");
    _r->tabs->arrange(other);

    press(ai);
    if (dialog) {
        QTRY_VERIFY(_window->findChild<AiTabsLayoutDialog*>());
        auto* box = _window->findChild<AiTabsLayoutDialog*>();
        QVERIFY(!box->expandButton()); // the view has no expand control
        press(box->switchButton());
    }
    QTRY_VERIFY(panelOpen());
    QCOMPARE(layoutHolder.value(), layoutAfter);
    QCOMPARE(_r->tabs->state().activeTabId, activeAfter);
    QCOMPARE(ai->toolTip(), QStringLiteral("Hide AI Agent"));

    // Open: the button closes it, in either layout, without asking.
    press(ai);
    QTRY_VERIFY(!panelOpen());
    QCOMPARE(ai->toolTip(), QStringLiteral("AI Agent"));
    QVERIFY(!_window->findChild<AiTabsLayoutDialog*>() || !_window->findChild<AiTabsLayoutDialog*>()->isVisible());
}

void TestTabActions::tmuxButtonListsTheHostsSessions()
{
    QCOMPARE(onHost(QStringLiteral("tmux new -d -s web")).exitCode, 0);
    SshTabView* view = show(tab());
    connectView();
    press(view->tmuxButton()->button());
    QTRY_VERIFY_WITH_TIMEOUT(TmuxSessionsMenu::current() && TmuxSessionsMenu::current()->isVisible(), 20000);
    QStringList names;
    for (QPushButton* b : TmuxSessionsMenu::current()->findChildren<QPushButton*>())
        if (b->property("role") == QStringLiteral("tmuxEntry"))
            names << b->accessibleName();
    QCOMPARE(names, QStringList{QStringLiteral("web")});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!TmuxSessionsMenu::current());
}

QTEST_MAIN(TestTabActions)
#include "tst_tabactions.moc"
