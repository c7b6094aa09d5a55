// The frame of a local shell tab (header actions, the assistant panel's split, snippets into the tab's
// inserter) and the browser tab (which addresses are stored and opened). Both render to PNGs under
// <build>/test-artifacts/workspaces.
#include "../../tabs/TabsRig.h"
#include "RecordingUrlOpener.h"
#include "WorkspaceViews.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "screens/workspaces/WorkspaceBrowserView.h"
#include "screens/workspaces/WorkspaceCanvas.h"
#include "screens/workspaces/WorkspaceTerminalFrame.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/SnackBar.h"
#include "widgets/terminal/AiPanelArea.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "AwaitTask.h"
#include "InterfaceTexts.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/snippets/SnippetsProviders.h"

using namespace korvane;
using tabs_rig::Rig;

Q_DECLARE_METATYPE(korvane::Snippet)
using workspace_views::savePng;
using workspace_views::setUpWindow;

namespace {

const QString kShellTab = QStringLiteral("local-1700000000000-1");
const QString kBrowserTab = QStringLiteral("browser-1700000000000-2");

TerminalTab makeTab(const QString& id, TabKind type, std::optional<QString> address = std::nullopt)
{
    TerminalTab t;
    t.id = id;
    t.type = type;
    t.group = Section::workspaces;
    t.workspaceId = 1;
    t.host = TerminalTab::localHost();
    t.title = type == TabKind::browser ? QStringLiteral("Browser") : QStringLiteral("Local Terminal");
    t.browserUrl = std::move(address);
    return t;
}

// The account's snippets as the test arranges them.
class ArrangedSnippets final : public SnippetsNotifier {
public:
    using SnippetsNotifier::SnippetsNotifier;
    void arrange(QList<Snippet> snippets) { publish(std::move(snippets)); }
};

Snippet snippet(qint64 id, const QString& name, const QString& command, bool asks = false)
{
    Snippet s;
    s.id = id;
    s.name = name;
    s.command = command;
    s.confirmBeforeRun = asks;
    return s;
}

// The tab list with one local shell tab and one browser tab, a recording browser, and a window as the
// application's root sets it up (theme and texts).
struct Fixture {
    explicit Fixture(bool dark = true, std::optional<QString> storedAddress = std::nullopt)
        : rig(QStringLiteral("http://127.0.0.1:9"))
    {
        rig.registry->overrideWith(urlOpenerProvider, static_cast<UrlOpener&>(browser));
        snippets = std::make_unique<ArrangedSnippets>(*rig.api, *rig.reporter, rig.vault);
        rig.registry->overrideWith(snippetsProvider, static_cast<SnippetsNotifier&>(*snippets));
        TabsState state;
        state.tabs = {makeTab(kShellTab, TabKind::shell), makeTab(kBrowserTab, TabKind::browser, storedAddress)};
        state.activeTabId = kShellTab;
        rig.tabs->arrange(state);
        setUpWindow(window, dark);
        column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        commands.registerView(kShellTab, nullptr, [this](const QString& text) { inserted << text; });
    }

    const TerminalTab& tabNow(const QString& id) const
    {
        for (const TerminalTab& t : rig.tabs->state().tabs) {
            if (t.id == id)
                return t;
        }
        qFatal("no tab %s", qPrintable(id));
    }

    // A frame around a plain widget standing in for the tab's terminal view.
    WorkspaceTerminalFrame* frame(int width = 1000, int height = 600)
    {
        auto* terminal = new QLabel(QStringLiteral("$ echo hi\nhi\n$ "));
        terminal->setObjectName(QStringLiteral("stand-in-terminal"));
        terminal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        terminal->setStyleSheet(QStringLiteral("background: #0F1021; color: #E4E4FC; font-family: monospace; "
                                               "padding: 6px;"));
        auto* made = new WorkspaceTerminalFrame(*rig.registry, commands, tabNow(kShellTab), QStringLiteral("LOCAL"),
                                                terminal, &window);
        column->addWidget(made);
        window.resize(width, height);
        window.show();
        return made;
    }

    WorkspaceBrowserView* browserView()
    {
        auto* made = new WorkspaceBrowserView(*rig.registry, tabNow(kBrowserTab), &window);
        column->addWidget(made);
        window.resize(900, 360);
        window.show();
        return made;
    }

    Rig rig;
    RecordingUrlOpener browser;
    std::unique_ptr<ArrangedSnippets> snippets;
    TerminalCommandRegistry commands;
    QStringList inserted;
    QWidget window;
    QVBoxLayout* column = nullptr;
};

QString snackText(QWidget& window)
{
    const SnackBar* bar = window.findChild<SnackBar*>();
    return bar && bar->isVisible() ? bar->text() : QString();
}

} // namespace

class TestTerminalFrame : public QObject {
    Q_OBJECT

private slots:
    void splitWidths_data();
    void splitWidths();
    void dividerDragKeepsBothSides();
    void headerActions_data();
    void headerActions();
    void assistantToggleFollowsTheTab();
    void viewMakerGivesTheFrameItsPanel();
    void snippets_data();
    void snippets();
    void snippetsMenu_data();
    void snippetsMenu();
    void rendersFrame_data();
    void rendersFrame();

    void browserAddresses_data();
    void browserAddresses();
    void browserStartsFromTheStoredAddress();
    void rendersBrowser_data();
    void rendersBrowser();
};

void TestTerminalFrame::splitWidths_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("terminal"); // AiPanelGeometry::sideBySide
    QTest::addColumn<double>("panel");
    QTest::addColumn<bool>("framed"); // also laid out by a frame that wide (the header needs about 230)

    QTest::addRow("1000 wide: 695.8 clamped to 674, the panel keeps 320") << 1000.0 << 600.0 << 674.0 << 320.0 << true;
    QTest::addRow("1200 wide: 0.7 of 1194, smallest 520") << 1200.0 << 600.0 << 835.8 << 358.2 << true;
    QTest::addRow("taller than wide: still beside, never a sheet") << 1000.0 << 1400.0 << 674.0 << 320.0 << true;
    QTest::addRow("700 wide: the smallest width gives way to the panel's 320")
        << 700.0 << 600.0 << 374.0 << 320.0 << true;
    QTest::addRow("400 wide: the terminal keeps 160") << 400.0 << 600.0 << 160.0 << 234.0 << true;
    QTest::addRow("120 wide: no room for 160, the terminal takes all") << 120.0 << 600.0 << 114.0 << 0.0 << false;
}

void TestTerminalFrame::splitWidths()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, terminal);
    QFETCH(double, panel);
    QFETCH(bool, framed);

    const AiPanelGeometry g = AiPanelGeometry::sideBySide(width);
    QVERIFY2(qAbs(g.terminalWidth - terminal) < 1e-9, qPrintable(QString::number(g.terminalWidth, 'f', 6)));
    QVERIFY2(qAbs(g.panelWidth - panel) < 1e-9, qPrintable(QString::number(g.panelWidth, 'f', 6)));
    if (!framed)
        return;

    // The frame lays its body out so, with the tab's panel open.
    Fixture f;
    WorkspaceTerminalFrame* frame = f.frame(int(width), int(height));
    auto* assistant = new QLabel(QStringLiteral("assistant"));
    frame->setAssistantPanel(assistant);
    f.rig.assistant->setAiPanelOpen(kShellTab, true);
    QVERIFY(frame->aiPanelOpen());
    QCOMPARE(frame->terminalArea()->width(), int(width));
    QCOMPARE(frame->body()->width(), int(std::lround(terminal)));
    QCOMPARE(assistant->isVisible(), panel > 0);
    if (panel > 0)
        QCOMPARE(assistant->width(), int(width) - int(std::lround(terminal)) - 6);
    QVERIFY(frame->terminalArea()->divider()->isVisible());
    QVERIFY(!frame->terminalArea()->sheet()->isVisible());

    f.rig.assistant->setAiPanelOpen(kShellTab, false); // closed: the terminal takes the whole width
    QCOMPARE(frame->body()->width(), int(width));
    QVERIFY(!assistant->isVisible());
}

void TestTerminalFrame::dividerDragKeepsBothSides()
{
    Fixture f;
    WorkspaceTerminalFrame* frame = f.frame(1200, 600);
    frame->setAssistantPanel(new QLabel(QStringLiteral("assistant")));
    f.rig.assistant->setAiPanelOpen(kShellTab, true);
    AiPanelArea* area = frame->terminalArea();
    area->dragDivider(-100); // 835.8 - 100
    QCOMPARE(frame->body()->width(), 736);
    area->dragDivider(-1000); // the terminal keeps 520
    QCOMPARE(frame->body()->width(), 520);
    area->dragDivider(5000); // the panel keeps 320
    QCOMPARE(frame->body()->width(), 874);
    // The share outlives closing and opening the panel; a new frame starts at 0.7 again.
    f.rig.assistant->setAiPanelOpen(kShellTab, false);
    f.rig.assistant->setAiPanelOpen(kShellTab, true);
    QCOMPARE(frame->body()->width(), 874);
}

void TestTerminalFrame::headerActions_data()
{
    QTest::addColumn<bool>("inGrid");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("expandTip"); // empty: no expand action

    QTest::addRow("outside the grid: neither expand nor close") << false << false << QString();
    QTest::addRow("a grid card: expand and close") << true << false << "Expand terminal";
    QTest::addRow("the expanded card: restore and close") << true << true << "Restore terminal";
}

void TestTerminalFrame::headerActions()
{
    QFETCH(bool, inGrid);
    QFETCH(bool, expanded);
    QFETCH(QString, expandTip);

    Fixture f;
    WorkspaceTerminalFrame* frame = f.frame();
    int closes = 0;
    int toggles = 0;
    frame->setCardActions([&] { ++closes; }, [&] { ++toggles; }, false); // first a card, then where it goes
    frame->setCardActions(inGrid ? std::function<void()>([&] { ++closes; }) : nullptr,
                          inGrid ? std::function<void()>([&] { ++toggles; }) : nullptr, expanded);
    QCOMPARE(frame->header()->height(), 28);
    QCOMPARE(frame->titleLabel()->accessibleName(), QStringLiteral("LOCAL"));
    QCOMPARE(frame->snippetsButton()->toolTip(), QStringLiteral("Snippets"));
    QCOMPARE(frame->expandButton()->isVisible(), inGrid);
    QCOMPARE(frame->closeButton()->isVisible(), inGrid);
    if (!inGrid)
        return;
    QCOMPARE(frame->expandButton()->toolTip(), expandTip);
    QTest::mouseClick(frame->expandButton(), Qt::LeftButton);
    QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
    QCOMPARE(toggles, 1);
    QCOMPARE(closes, 1);

    // Another language chosen while the frame shows: the header reads in it, with no English left.
    f.window.findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
    QCOMPARE(frame->aiButton()->accessibleName(), QStringLiteral("ИИ-агент"));
    static const QRegularExpression kept(QStringLiteral("\\bLOCAL\\b"));
    const QStringList left = interfacetexts::latinLeft(interfacetexts::of(frame->header()), kept);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
}

void TestTerminalFrame::assistantToggleFollowsTheTab()
{
    Fixture f;
    WorkspaceTerminalFrame* frame = f.frame();
    QPushButton* ai = frame->aiButton();
    QCOMPARE(ai->toolTip(), QStringLiteral("AI Agent"));
    QTest::mouseClick(ai, Qt::LeftButton);
    QVERIFY(f.tabNow(kShellTab).aiState.panelOpen); // the tab's flag, through the tab list's assistant state
    QCOMPARE(ai->toolTip(), QStringLiteral("Hide AI Agent"));
    QCOMPARE(ai->property("active").toBool(), true);
    QTest::mouseClick(ai, Qt::LeftButton);
    QVERIFY(!f.tabNow(kShellTab).aiState.panelOpen);
    QCOMPARE(ai->toolTip(), QStringLiteral("AI Agent"));
    QCOMPARE(ai->property("active").toBool(), false);
}

// Made by the workspace's view maker, a local shell's frame gets its tab's assistant panel built inside the window:
// the panel takes the window's texts while it is built (as the real one does), and opening it shows it beside the
// terminal.
void TestTerminalFrame::viewMakerGivesTheFrameItsPanel()
{
    struct LabelPanels final : AiPanelMaker {
        QPointer<QWidget> made;
        QWidget* makeAiPanel(const QString&, AiAgentPanelHooks, QWidget* parent) override
        {
            made = new QLabel(AppLocalizations::of(parent).aiAgent(), parent);
            return made;
        }
    } panels;
    TerminalTabs tabs(&panels); // outlives the window, whose terminal view is registered with its commands
    Fixture f;
    const QPointer<QWidget>& made = panels.made;
    auto* frame = qobject_cast<WorkspaceTerminalFrame*>(
        workspaceTabViewFactory(*f.rig.registry, tabs, {})(f.tabNow(kShellTab), &f.window));
    QVERIFY(frame); // not the view that says the terminal could not start
    QVERIFY(made);
    f.column->addWidget(frame);
    f.window.resize(1200, 600);
    f.window.show();
    f.rig.assistant->setAiPanelOpen(kShellTab, true);
    QCOMPARE(made->parentWidget(), frame->terminalArea());
    QVERIFY(made->isVisible());
    QVERIFY(made->width() >= 320);
}

void TestTerminalFrame::snippets_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("answer"); // "confirm", "cancel" or empty (no question)
    QTest::addColumn<bool>("frameGoes"); // the frame is closed while the question is open
    QTest::addColumn<QStringList>("inserted");

    QTest::addRow("trailing blanks and line breaks go, one line end is added")
        << "ls -la  \t\n\n"
        << false << QString() << false << QStringList{"ls -la\n"};
    QTest::addRow("a command of blanks inserts nothing") << " \n " << false << QString() << false << QStringList{};
    QTest::addRow("the vault is locked: no command, nothing") << "" << true << QString() << false << QStringList{};
    QTest::addRow("asks first: dismissed inserts nothing") << "reboot" << true << "cancel" << false << QStringList{};
    QTest::addRow("asks first: confirmed inserts it")
        << "reboot" << true << "confirm" << false << QStringList{"reboot\n"};
    QTest::addRow("a multi-line command keeps its inner line breaks")
        << "cd /tmp\nls\n"
        << false << QString() << false << QStringList{"cd /tmp\nls\n"};
}

void TestTerminalFrame::snippets()
{
    QFETCH(QString, command);
    QFETCH(bool, asks);
    QFETCH(QString, answer);
    QFETCH(bool, frameGoes);
    QFETCH(QStringList, inserted);

    Fixture f;
    WorkspaceTerminalFrame* frame = f.frame();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QCoro::Task<bool> run = frame->runLocalSnippet(snippet(7, QStringLiteral("Restart"), command, asks));
    if (!answer.isEmpty()) {
        ConfirmDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = f.window.findChild<ConfirmDialog*>()));
        QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Run snippet \"Restart\"?"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Run Snippet"));
        if (frameGoes)
            delete frame;
        QTest::mouseClick(answer == QLatin1String("confirm") ? dialog->confirmButton() : dialog->cancelButton(),
                          Qt::LeftButton);
    }
    const bool done = testwait::await(std::move(run));
    QCOMPARE(done, !inserted.isEmpty());
    QCOMPARE(f.inserted, inserted);
}

void TestTerminalFrame::snippetsMenu_data()
{
    QTest::addColumn<QList<Snippet>>("list");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("inserted");

    const QList<Snippet> two{snippet(1, "Locked", ""), snippet(2, "Disk", "df -h  \n")};
    QTest::addRow("Down then Enter: the first that can run, cleaned")
        << two << QList<int>{Qt::Key_Down, Qt::Key_Return} << QStringList{"df -h\n"};
    QTest::addRow("Escape: nothing") << two << QList<int>{Qt::Key_Escape} << QStringList{};
    QTest::addRow("no snippets: the one entry cannot be chosen")
        << QList<Snippet>{} << QList<int>{Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape} << QStringList{};
}

void TestTerminalFrame::snippetsMenu()
{
    QFETCH(QList<Snippet>, list);
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, inserted);

    Fixture f;
    f.snippets->arrange(list);
    WorkspaceTerminalFrame* frame = f.frame();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTest::mouseClick(frame->snippetsButton(), Qt::LeftButton);
    QTRY_VERIFY(ContextMenu::current() && ContextMenu::current()->isVisible());
    ContextMenu* menu = ContextMenu::current();
    // Just below the button, moved left as far as the window needs to hold it.
    const QPoint below = frame->snippetsButton()->mapToGlobal(QPoint(0, frame->snippetsButton()->height()));
    QCOMPARE(menu->geometry().top(), below.y());
    QVERIFY(menu->geometry().left() <= below.x());
    for (int k : keys)
        QTest::keyClick(menu, Qt::Key(k));
    QTRY_VERIFY(!ContextMenu::current());
    QTRY_COMPARE(f.inserted, inserted);
}

void TestTerminalFrame::rendersFrame_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("panelOpen");
    QTest::addRow("dark") << true << false;
    QTest::addRow("light") << false << false;
    QTest::addRow("dark with the assistant panel") << true << true;
}

void TestTerminalFrame::rendersFrame()
{
    QFETCH(bool, dark);
    QFETCH(bool, panelOpen);
    Fixture f(dark);
    WorkspaceTerminalFrame* frame = f.frame(1000, 360);
    frame->setCardActions([] {}, [] {}, false);
    auto* assistant = new QLabel(QStringLiteral("Assistant panel"));
    assistant->setAlignment(Qt::AlignCenter);
    frame->setAssistantPanel(assistant);
    f.rig.assistant->setAiPanelOpen(kShellTab, panelOpen);
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QString name = QStringLiteral("terminal-frame-") + (dark ? "dark" : "light");
    if (panelOpen)
        name += QStringLiteral("-assistant");
    savePng(f.window, name);
}

void TestTerminalFrame::browserAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened"); // the address opened and, unless `stored` says otherwise, stored
    QTest::addColumn<QString>("stored"); // empty: as opened
    QTest::addColumn<bool>("notice");

    QTest::addRow("a bare name gets https://") << "example.com/docs"
                                               << "https://example.com/docs" << QString() << false;
    QTest::addRow("blanks around are trimmed") << "  example.com  "
                                               << "https://example.com" << QString() << false;
    QTest::addRow("http as typed") << "http://127.0.0.1:8080/x?y=1"
                                   << "http://127.0.0.1:8080/x?y=1" << QString() << false;
    QTest::addRow("an upper-case scheme is http too") << "HTTPS://Example.com"
                                                      << "https://example.com" << QString() << false;
    QTest::addRow("only blanks: nothing") << "   " << QString() << QString() << false;
    QTest::addRow("a text that does not read: nothing, no notice") << "exa mple.com" << QString() << QString() << false;
    QTest::addRow("file: refused") << "file:///etc/passwd" << QString() << QString() << true;
    QTest::addRow("javascript: with :// refused") << "javascript://x/%0Aalert(1)" << QString() << QString() << true;
    QTest::addRow("ftp refused") << "ftp://files.example.com/a" << QString() << QString() << true;
    QTest::addRow("another program's scheme refused") << "vscode://file/etc/hosts" << QString() << QString() << true;
    QTest::addRow(":// anywhere is taken as typed: refused")
        << "example.com/?next=ssh://host" << QString() << QString() << true;
    QTest::addRow("a password in the address is opened, never stored or shown") << "https://me:s3cret@example.com/x"
                                                                                << "https://me:s3cret@example.com/x"
                                                                                << "https://me@example.com/x" << false;
    QTest::addRow("https without a host refused") << "https:///path" << QString() << QString() << true;
}

void TestTerminalFrame::browserAddresses()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QFETCH(QString, stored);
    QFETCH(bool, notice);

    Fixture f(true, QStringLiteral("https://kept.example.org"));
    WorkspaceBrowserView* view = f.browserView();
    view->field()->setText(typed);
    QTest::mouseClick(view->openButton(), Qt::LeftButton);

    if (opened.isEmpty()) {
        QCOMPARE(f.browser.opened, QList<QUrl>{});
        QCOMPARE(f.tabNow(kBrowserTab).browserUrl, std::optional<QString>(QStringLiteral("https://kept.example.org")));
        QCOMPARE(view->addressLabel()->text(), QStringLiteral("https://kept.example.org"));
    } else {
        const QString kept = stored.isEmpty() ? opened : stored;
        QCOMPARE(f.browser.opened, QList<QUrl>{QUrl(opened)});
        QCOMPARE(f.tabNow(kBrowserTab).browserUrl, std::optional<QString>(kept));
        QCOMPARE(view->addressLabel()->text(), kept);
    }
    QCOMPARE(snackText(f.window), notice ? QString::fromLatin1(WorkspaceBrowserView::refusedNotice) : QString());
}

void TestTerminalFrame::browserStartsFromTheStoredAddress()
{
    {
        Fixture f(true, QStringLiteral("https://example.com/start"));
        WorkspaceBrowserView* view = f.browserView();
        QCOMPARE(view->field()->text(), QStringLiteral("https://example.com/start"));
        QCOMPARE(view->addressLabel()->text(), QStringLiteral("https://example.com/start"));
        // Enter in the field opens too; the browser's refusal is not shown.
        f.browser.platformAnswer = false;
        view->field()->setFocus();
        QTest::keyClick(view->field(), Qt::Key_Return);
        QCOMPARE(f.browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/start"))});
        QCOMPARE(snackText(f.window), QString());
    }
    Fixture f(true);
    WorkspaceBrowserView* view = f.browserView();
    QCOMPARE(view->field()->text(), QString());
    QCOMPARE(view->field()->placeholderText(), QStringLiteral("Search or enter URL"));
    QCOMPARE(view->openButton()->toolTip(), QStringLiteral("Open URL"));
    QCOMPARE(view->addressLabel()->text(), QStringLiteral("Enter a URL to open a browser tab."));
}

void TestTerminalFrame::rendersBrowser_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("dark") << true;
    QTest::addRow("light") << false;
}

void TestTerminalFrame::rendersBrowser()
{
    QFETCH(bool, dark);
    Fixture f(dark, QStringLiteral("https://example.com/dashboard"));
    f.browserView();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    savePng(f.window, QStringLiteral("browser-view-") + (dark ? "dark" : "light"));
}

QTEST_MAIN(TestTerminalFrame)
#include "tst_terminalframe.moc"
