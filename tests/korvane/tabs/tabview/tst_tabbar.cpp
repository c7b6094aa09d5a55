// The tab strip of the hosts section: which chips it shows in the tabs and the grid layout, what a chip and
// its close control do, the layout menu's choice and its effect on the active tab, and its keyboard access.
#include "TestPaths.h"
#include "ViewRegistry.h"

#include "config/AppTheme.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/SettingsProviders.h"
#include "widgets/ThemeStyle.h"
#include "widgets/terminal/TerminalTabBar.h"

#include <QAccessible>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvane;
using namespace korvane::testing;

namespace {

// The title is derived from the id so that tests can predict it: "h2" gives "T-h2", which
// keyboardReachesEveryChip expects back in the accessible name "Close T-h2".
TerminalTab tab(const char* id, TabKind type, const char* group = "hosts")
{
    TerminalTab t;
    t.id = QString::fromLatin1(id);
    t.type = type;
    // The group has to be a name sectionFromText accepts, since its result is unwrapped here
    // without a check.
    t.group = sectionFromText(QString::fromLatin1(group)).value();
    t.title = QStringLiteral("T-") + t.id;
    return t;
}

// The hosts section: SSH h1, SFTP s1, SSH h2; the workspaces section: w1.
// The strip shows what its holders published on the next event-loop turn.
void nextTurn()
{
    // An action changes the tabs' state at once, but the strip catches up only when pending events
    // run, so tests call this before they compare chips after a change.
    QCoreApplication::processEvents();
}

// The active id is stored as given and need not name a tab: tests also pass "content-hosts" and
// "grid-hosts".
TabsState arranged(const QString& active)
{
    TabsState s;
    // The order matters. w1 sits between tabs of the hosts section, so filtering by section is put
    // to work, and h2 comes last, which the rows expecting "the last tab of the section" rely on.
    s.tabs = {tab("h1", TabKind::ssh), tab("s1", TabKind::sftp), tab("w1", TabKind::ssh, "workspaces"),
              tab("h2", TabKind::ssh)};
    s.activeTabId = active;
    return s;
}

// Writes one word per chip so that a whole strip compares as one string: "*" marks a selected chip
// and "x" a closable one. A selected, closable h2 reads "h2*x", a plain content chip
// "content-hosts", and an empty list gives an empty string.
QString chipsText(const QList<TerminalTabBar::Chip>& chips)
{
    QStringList out;
    for (const TerminalTabBar::Chip& c : chips)
        out << c.id + (c.selected ? QStringLiteral("*") : QString()) + (c.closable ? QStringLiteral("x") : QString());
    return out.join(QLatin1Char(' '));
}

} // namespace

// Each test builds its strip with show() and acts on it through its buttons, the layout menu or
// chooseLayout(). Results are read back from the tabs' state, the layout provider or the chips, so
// both the stored state and what is displayed get checked.
class TestTabBar : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chips_data();
    void chips();
    void noTabsInTheSectionNoBar();
    void closeRemovesTheTabWithoutActivatingIt();
    void layoutChoice_data();
    void layoutChoice();
    void layoutMenuMarksTheCurrentLayout();
    void keyboardReachesEveryChip();
    void keysPressAChip_data();
    void keysPressAChip();
    void readerTogglesAChip_data();
    void readerTogglesAChip();
    void followsALiveThemeSwitch();

private:
    // Builds the strip on the registry made by init(). A second call in the same test would
    // replace the window and delete the earlier bar with it.
    TerminalTabBar* show(const TabsState& state, const QString& layout, const QString& section = "hosts");

    // Declared before the window: members are destroyed in reverse order, so the widgets go first
    // even without cleanup().
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<QWidget> _window;
    // Owned by _window through Qt's parent tree, so it is valid only from show() until the
    // cleanup() of the same test.
    TerminalTabBar* _bar = nullptr;
};

// Qt Test calls this before every test function and again before every data row, so each row
// starts with a registry of its own.
void TestTabBar::init()
{
    _r = std::make_unique<ViewRegistry>();
}

void TestTabBar::cleanup()
{
    // The bar was constructed with a reference to the registry, so the window holding it has to be
    // destroyed first.
    _window.reset();
    _r.reset();
}

TerminalTabBar* TestTabBar::show(const TabsState& state, const QString& layout, const QString& section)
{
    // Section, layout and tabs are all set before the bar is constructed, which lets tests read
    // chips() straight after show() without waiting for an event-loop turn.
    _r->registry->read(sidebarViewProvider).set(sectionFromText(section).value());
    _r->registry->read(hostTerminalLayoutProvider).set(layout);
    _r->tabs->arrange(state);
    _window = std::make_unique<QWidget>();
    // The scope is in place before the bar is built; followsALiveThemeSwitch later reaches it
    // through ThemeScope::nearest().
    new ThemeScope(buildDarkTheme(), _window.get());
    auto* column = new QVBoxLayout(_window.get());
    _bar = new TerminalTabBar(*_r->registry, _window.get());
    column->addWidget(_bar);
    // Takes up the height the bar leaves over in the 120 px window, because chips() compares the
    // bar's height with kHeight.
    column->addStretch(1);
    _window->resize(900, 120);
    _window->show();
    return _bar;
}

void TestTabBar::chips_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("chips");
    // s1 stands before h1 here because chips() swaps the first two tabs for this row.
    QTest::addRow("tabs layout: content chip, then every tab of the section") << "tabs"
                                                                              << "h2"
                                                                              << "content-hosts s1x h1x h2*x";
    // h1 and h2 are SSH tabs, so the grid chip stands for them; w1 belongs to another section and
    // is absent in each layout.
    QTest::addRow("grid layout: a grid chip, and only the SFTP tab keeps its chip") << "grid"
                                                                                    << "grid-hosts"
                                                                                    << "content-hosts grid-hosts* s1x";
    QTest::addRow("content selected") << "tabs"
                                      << "content-hosts"
                                      << "content-hosts* h1x s1x h2x";
}

void TestTabBar::chips()
{
    QFETCH(QString, layout);
    QFETCH(QString, active);
    QFETCH(QString, chips);
    TabsState state = arranged(active);
    // The swap gives s1, h1, w1, h2. Sorting by id would put h1 first, so the expected "s1x h1x
    // h2*x" holds only if the strip keeps the list's order.
    if (layout == QLatin1String("tabs") && active == QLatin1String("h2")) // list order decides, not the id
        std::swap(state.tabs[0], state.tabs[1]);
    TerminalTabBar* bar = show(state, layout);
    QCOMPARE(chipsText(bar->chips()), chips);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->height(), TerminalTabBar::kHeight);
    QCOMPARE(bar->chips().first().title, QStringLiteral("Hosts"));
    // Selected chips are drawn as such, and only they.
    for (const TerminalTabBar::Chip& chip : bar->chips()) {
        auto* button = bar->findChild<QToolButton*>(QStringLiteral("chip-") + chip.id);
        QVERIFY2(button, qPrintable(chip.id));
        QCOMPARE(button->property("selected").toBool(), chip.selected);
        // The lookup gives null when there is no such button, so this checks that a close control
        // exists exactly where chips() reports one.
        QCOMPARE(bool(bar->findChild<QToolButton*>(QStringLiteral("chip-close-") + chip.id)), chip.closable);
    }
    // Layout and active id together differ in each row, so no row overwrites another's picture,
    // for example tabbar-tabs-h2.png.
    const QString path = testpaths::artifactsDir() + QStringLiteral("/tabbar-%1-%2.png").arg(layout, active);
    QVERIFY(_window->grab().save(path));
}

void TestTabBar::noTabsInTheSectionNoBar()
{
    TabsState state;
    // The only tab belongs to the workspaces section while show() selects hosts by default, so the
    // tab list is not empty but the section is.
    state.tabs = {tab("w1", TabKind::ssh, "workspaces")};
    TerminalTabBar* bar = show(state, "tabs");
    QVERIFY(bar->chips().isEmpty());
    QVERIFY(!bar->isVisible());
    QVERIFY(!bar->layoutButton()->isVisible());
    // A first tab makes it appear.
    state.tabs.push_back(tab("h1", TabKind::ssh));
    _r->tabs->arrange(state);
    nextTurn();
    QVERIFY(bar->isVisible());
    // The state names no active tab, and the section's content chip is expected to be the selected
    // one.
    QCOMPARE(chipsText(bar->chips()), QStringLiteral("content-hosts* h1x"));
}

void TestTabBar::closeRemovesTheTabWithoutActivatingIt()
{
    TerminalTabBar* bar = show(arranged("h1"), "tabs");
    bar->findChild<QToolButton*>(QStringLiteral("chip-close-s1"))->click();
    const TabsState& state = _r->tabs->state();
    // The click changes the tab list synchronously, so the state can be read without nextTurn();
    // only the strip's chips have to wait.
    QCOMPARE(state.tabs.size(), size_t(3));
    QCOMPARE(state.activeTabId, QStringLiteral("h1")); // closing another tab leaves the active one
    nextTurn();
    QCOMPARE(chipsText(bar->chips()), QStringLiteral("content-hosts h1*x h2x"));
    // Closing the active tab follows the tab list's rules: the last tab of the section.
    bar->findChild<QToolButton*>(QStringLiteral("chip-close-h1"))->click();
    // With s1 and h1 gone the list is w1, h2, and h2 is the one tab left in the hosts section.
    QCOMPARE(_r->tabs->state().activeTabId, QStringLiteral("h2"));
    nextTurn();
    // A tap on a chip activates it.
    bar->findChild<QToolButton*>(QStringLiteral("chip-content-hosts"))->click();
    QCOMPARE(_r->tabs->state().activeTabId, QStringLiteral("content-hosts"));
}

void TestTabBar::layoutChoice_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("nextActive");
    QTest::addRow("to grid: the grid becomes active") << "tabs"
                                                      << "h1"
                                                      << "grid"
                                                      << "grid-hosts";
    // The grid chip exists only in the grid layout, so an active grid has to give way. In the
    // order h1, s1, w1, h2 the choice falls on h2.
    QTest::addRow("grid to tabs while the grid is active: the last tab of the section") << "grid"
                                                                                        << "grid-hosts"
                                                                                        << "tabs"
                                                                                        << "h2";
    // A tab of the section is a valid active tab in the tabs layout too, so the fallback to h2
    // must not apply here.
    QTest::addRow("grid to tabs while a tab of the section is active: it stays") << "grid"
                                                                                 << "s1"
                                                                                 << "tabs"
                                                                                 << "s1";
    // w1 is a real tab but not one of the section shown, so keeping it active would leave the
    // hosts strip without a selected chip.
    QTest::addRow("to tabs while a tab of another section is active: the section's last tab") << "grid"
                                                                                              << "w1"
                                                                                              << "tabs"
                                                                                              << "h2";
}

void TestTabBar::layoutChoice()
{
    QFETCH(QString, from);
    QFETCH(QString, active);
    QFETCH(QString, choice);
    TerminalTabBar* bar = show(arranged(active), from);
    // Calls the choice directly, without a menu; layoutMenuMarksTheCurrentLayout goes through the
    // menu's action instead.
    bar->chooseLayout(choice);
    QCOMPARE(_r->registry->read(hostTerminalLayoutProvider).value(), choice);
    QTEST(_r->tabs->state().activeTabId, "nextActive");
}

void TestTabBar::layoutMenuMarksTheCurrentLayout()
{
    TerminalTabBar* bar = show(arranged("h1"), "grid");
    QCOMPARE(bar->layoutButton()->toolTip(), QStringLiteral("Terminal layout"));
    // The test owns the menu. It is deleted at the end of this function, before cleanup() deletes
    // the window, so a parent cannot delete it a second time.
    std::unique_ptr<QMenu> menu(bar->makeLayoutMenu());
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QStringLiteral("Grid"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Tabs"));
    QVERIFY(actions[0]->isChecked());
    QVERIFY(!actions[1]->isChecked());
    // Triggering the action runs the choice without opening a popup, which would need an event
    // loop of its own.
    actions[1]->trigger();
    QCOMPARE(_r->registry->read(hostTerminalLayoutProvider).value(), QStringLiteral("tabs"));
    nextTurn();
    // h1 was active but had no chip in the grid layout; as a tab of the section it stays active
    // and its chip comes back selected.
    QCOMPARE(chipsText(bar->chips()), QStringLiteral("content-hosts h1*x s1x h2x"));
}

void TestTabBar::keyboardReachesEveryChip()
{
    TerminalTabBar* bar = show(arranged("h1"), "tabs");
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        // isHidden() is true only for a widget hidden itself, not for one whose parent is not
        // shown, so no usable button is skipped by accident.
        if (button->isHidden())
            continue;
        QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        // Focus policies are bit flags: StrongFocus contains TabFocus and passes, while ClickFocus
        // and NoFocus do not.
        QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->objectName()));
    }
    // Space on a focused close control closes that tab and only that one.
    auto* close = bar->findChild<QToolButton*>(QStringLiteral("chip-close-h2"));
    QCOMPARE(close->accessibleName(), QStringLiteral("Close T-h2"));
    close->setFocus();
    // A button clicks on the release of Space, and keyClick() sends both the press and the
    // release.
    QTest::keyClick(close, Qt::Key_Space);
    QCOMPARE(_r->tabs->state().tabs.size(), size_t(3));
    QCOMPARE(_r->tabs->state().activeTabId, QStringLiteral("h1"));
}

void TestTabBar::keysPressAChip_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("chips"); // afterwards
    // Return and the keypad's Enter are different keys in Qt, so each has a row.
    QTest::addRow("Return on a chip activates its tab")
        << "chip-h2" << int(Qt::Key_Return) << "content-hosts h1x s1x h2*x";
    QTest::addRow("keypad Enter on a chip activates its tab")
        << "chip-s1" << int(Qt::Key_Enter) << "content-hosts h1x s1*x h2x";
    QTest::addRow("Space on a chip activates its tab")
        << "chip-h2" << int(Qt::Key_Space) << "content-hosts h1x s1x h2*x";
    QTest::addRow("Return on a close control closes only that tab")
        << "chip-close-s1" << int(Qt::Key_Return) << "content-hosts h1*x h2x";
}

void TestTabBar::keysPressAChip()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    TerminalTabBar* bar = show(arranged("h1"), "tabs");
    auto* button = bar->findChild<QToolButton*>(control);
    QVERIFY(button);
    button->setFocus();
    QTest::keyClick(button, Qt::Key(key));
    nextTurn();
    QTEST(chipsText(bar->chips()), "chips");
}

// A screen reader works a chip by its Toggle action (what the accessibility bus calls): the tab is activated as
// by a click, and the active one stays the only chip checked.
void TestTabBar::readerTogglesAChip_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("chips"); // afterwards
    QTest::addRow("another tab's chip activates it") << "h2"
                                                     << "content-hosts h1x s1x h2*x";
    // Toggling a checked button would normally uncheck it; this row requires the active chip to
    // stay checked.
    QTest::addRow("the active tab's chip keeps it active") << "h1"
                                                           << "content-hosts h1*x s1x h2x";
}

void TestTabBar::readerTogglesAChip()
{
    QFETCH(QString, chip);
    QFETCH(QString, chips);
    TerminalTabBar* bar = show(arranged("h1"), "tabs");
    auto* button = bar->findChild<QToolButton*>(QStringLiteral("chip-") + chip);
    QVERIFY(button);
    // Connected before the action runs, so that exactly one click is counted: a toggle that only
    // flipped the check mark would leave the count at 0.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
    QVERIFY(reader && reader->actionInterface());
    QVERIFY(reader->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    reader->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The click may come after doAction() has returned, so these checks keep retrying while events
    // are processed.
    QTRY_COMPARE(clicked.count(), 1);
    QTRY_COMPARE(chipsText(bar->chips()), chips);
    const QString active = chip == QLatin1String("h2") ? QStringLiteral("h2") : QStringLiteral("h1");
    QTRY_VERIFY(bar->findChild<QToolButton*>(QStringLiteral("chip-") + active)->isChecked());
    // Looks at the buttons' own checked state, since chips() reports the strip's data and would
    // not show a button left checked by the toggle.
    for (const char* other : {"h1", "s1", "h2"}) {
        if (QLatin1String(other) != active)
            QVERIFY(!bar->findChild<QToolButton*>(QStringLiteral("chip-") + QLatin1String(other))->isChecked());
    }
}

void TestTabBar::followsALiveThemeSwitch()
{
    TerminalTabBar* bar = show(arranged("h1"), "tabs"); // built in the dark theme
    // The strip's own background, right of the chips.
    auto lightness = [bar] { return bar->grab().toImage().pixelColor(bar->width() - 80, 6).lightness(); };
    // The limits, below 100 and above 200, lie far apart, so a strip that kept its dark background
    // fails the second check.
    QVERIFY2(lightness() < 100, qPrintable(QString::number(lightness())));
    ThemeScope::nearest(bar)->setTheme(buildLightTheme());
    nextTurn();
    QVERIFY2(lightness() > 200, qPrintable(QString::number(lightness())));
    // The chip is looked up again after the switch rather than kept from before, so the check also
    // holds if the strip made new buttons.
    QTRY_VERIFY(bar->findChild<QToolButton*>(QStringLiteral("chip-h1"))->isVisible());
    QVERIFY(_window->grab().save(testpaths::artifactsDir() + QStringLiteral("/tabbar-after-theme-switch.png")));
}

// Creates a full QApplication, which widgets need.
QTEST_MAIN(TestTabBar)
#include "tst_tabbar.moc"
