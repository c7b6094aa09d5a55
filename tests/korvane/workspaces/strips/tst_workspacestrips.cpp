// The two strips of the workspace panel and the name dialog, rendered headless: what each strip lists, the
// scroll buttons, the layout switch, the last workspace, the keyboard, and PNGs of both strips in both themes
// under <build>/test-artifacts/workspaces.
#include "CrashFixtures.h"
#include "InterfaceTexts.h"
#include "TestPaths.h"

#include "l10n/LocalizationScope.h"
#include "screens/workspaces/ScrollableTabRow.h"
#include "screens/workspaces/StripTab.h"
#include "screens/workspaces/WorkspaceAddMenu.h"
#include "screens/workspaces/WorkspaceNameDialog.h"
#include "screens/workspaces/WorkspaceTabStrip.h"
#include "screens/workspaces/WorkspaceTerminalTabStrip.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

// Sets the id and name and leaves every other field at its Workspace default, so a test that
// depends on another field has to set it itself.
Workspace workspace(qint64 id, const QString& name)
{
    Workspace w;
    w.id = id;
    w.name = name;
    return w;
}

// An empty title falls back to the id, so a tab made without one is labelled "s0" or "f1", and
// gridListing can compare labels with ids directly. The workspace id is fixed at 7: showTabs hands
// the strip workspace 7, and the grid ids in the tests end in the same number, so the three have
// to change together.
TerminalTab tab(const QString& id, TabKind kind, const QString& title = QString())
{
    TerminalTab t;
    t.id = id;
    t.type = kind;
    t.title = title.isEmpty() ? id : title;
    t.workspaceId = 7;
    t.host = TerminalTab::localHost();
    return t;
}

// "s" ssh, "f" sftp, "l" local shell, "b" browser: one tab per letter, ids "<letter><index>".
std::vector<TerminalTab> tabsOf(const QString& kinds)
{
    // The index counts over the whole string and not per letter: "sflb" gives s0, f1, l2, b3. An
    // empty string gives no tabs, which one layoutSwitch row uses.
    std::vector<TerminalTab> out;
    for (int i = 0; i < kinds.size(); ++i) {
        const QChar k = kinds.at(i);
        // A letter other than s, f or l ends up as a browser tab, so a typing mistake in a data
        // row is not reported here.
        const TabKind kind = k == u's' ? TabKind::ssh
            : k == u'f'                ? TabKind::sftp
            : k == u'l'                ? TabKind::shell
                                       : TabKind::browser;
        out.push_back(tab(QString(k) + QString::number(i), kind));
    }
    return out;
}

// A widget without a graphics effect, or with an effect of another kind, counts as not dimmed
// because the cast gives null. An opacity effect at a value other than 0.35 also counts as not
// dimmed, so this constant has to follow the opacity the strips use.
bool dimmed(QWidget* w)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect && qFuzzyCompare(effect->opacity(), 0.35);
}

// A window with the texts and theme of the application, holding both strips; records every action.
struct Harness {
    // Builds the window from the outside in: first the language and theme scopes as children of
    // the window, then the two strips under the same parent. The callbacks capture this, so a
    // Harness has to stay where it was built. Both strips are still without inputs afterwards; a
    // test calls showWorkspaces or showTabs and then show. The default width is 900, and the
    // scrolling tests pass a smaller one so that the rows overflow.
    explicit Harness(bool dark = false, int width = 900)
    {
        window.setObjectName(QStringLiteral("strips-window"));
        window.setAutoFillBackground(true);
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Has to exist before the strips, since both constructors are given the dereferenced
        // pointer.
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        // Each callback appends one line of text and changes nothing else. A tab therefore stays
        // in the strip after its "delete" or "close" has been logged, and a test can go on using
        // it.
        workspaces = new WorkspaceTabStrip(
            *reporter,
            {.select = [this](const Workspace& w) { log << QStringLiteral("select %1").arg(w.id); },
             .add = [this] { log << QStringLiteral("add"); },
             .rename = [this](const Workspace& w) { log << QStringLiteral("rename %1").arg(w.id); },
             .remove = [this](const Workspace& w) { log << QStringLiteral("delete %1").arg(w.id); }},
            &window);
        // This strip is also given the layout holder, so a test can switch the layout from outside
        // with layout.set, and a press on a layout button shows up in layout.value().
        tabs = new WorkspaceTerminalTabStrip(
            *reporter, layout,
            {.select = [this](const QString& id) { log << QStringLiteral("select ") + id; },
             .close = [this](const QString& id) { log << QStringLiteral("close ") + id; },
             .rename = [this](const TerminalTab& t) { log << QStringLiteral("rename ") + t.id; },
             .remove = [this](const TerminalTab& t) { log << QStringLiteral("delete ") + t.id; },
             .addSsh = [this] { log << QStringLiteral("add ssh"); },
             .addSftp = [this] { log << QStringLiteral("add sftp"); },
             .addLocalShell = [this] { log << QStringLiteral("add local"); },
             .setActiveTab = [this](const QString& id) { log << QStringLiteral("active ") + id; },
             .gridSettingsButton =
                 [](QWidget* parent) {
                     auto* b = new QToolButton(parent);
                     b->setObjectName(QStringLiteral("grid-settings-button"));
                     b->setAccessibleName(QStringLiteral("Grid settings"));
                     b->setText(QStringLiteral("G"));
                     return b;
                 }},
            &window);
        column->addWidget(workspaces);
        column->addWidget(tabs);
        column->addStretch(1);
        window.resize(width, 120);
        // The parameter hides the member, hence the explicit this. The member is what
        // showWorkspaces and showTabs pass on with each set of inputs, so it has to agree with the
        // theme chosen above.
        this->dark = dark;
    }

    // Feeds the workspace strip a complete new state; a second call plays the part of the panel
    // rendering again. The ids run from 1 to count, so showWorkspaces(3, 2) gives workspaces 1, 2
    // and 3 with the second selected. Workspace 2 carries a long name, which gives the row tabs of
    // unequal width.
    void showWorkspaces(int count, qint64 selected, bool loading = false)
    {
        WorkspacesState s;
        for (int i = 0; i < count; ++i)
            s.workspaces << workspace(i + 1,
                                      i == 1 ? QStringLiteral("Production servers in Frankfurt")
                                             : QStringLiteral("Workspace %1").arg(i + 1));
        // Zero or a negative id means no selection: the field keeps its default, as in loading(),
        // which passes -1.
        if (selected > 0)
            s.selectedWorkspaceId = selected;
        s.isLoading = loading;
        workspaces->setInputs(s, dark);
    }
    // Uses workspace 7 to match tab(), so the id of its grid is "grid-workspace-7". The active id
    // is passed on unchecked and may name a tab that is not in the list.
    void showTabs(const std::vector<TerminalTab>& list, const QString& active)
    {
        tabs->setInputs(workspace(7, QStringLiteral("Ops")), list, active, dark);
    }
    // Waits for the window to be exposed, not for it to become active. A test that relies on
    // keyboard focus has to wait for activation as well, as keyboard() does.
    [[nodiscard]] bool show()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowExposed(&window);
    }
    // Saves the whole window, so both strips are in the picture. A failing QVERIFY returns from
    // this helper alone: the test is marked as failed, but its body goes on after the call.
    void render(const QString& name)
    {
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/workspaces");
        QDir().mkpath(dir);
        QVERIFY(window.grab().save(dir + u'/' + name + QStringLiteral(".png")));
    }

    // Owns the scopes and the strips as their Qt parent, so the two strip pointers below are plain
    // observers and are not deleted by hand.
    QWidget window;
    std::unique_ptr<SentryReporter> reporter;
    // Starts in the tabs layout. A test that needs the grid sets the holder after the Harness is
    // built, so the strip learns of it as a change and not at construction.
    ValueHolder<QString> layout{QStringLiteral("tabs")};
    WorkspaceTabStrip* workspaces = nullptr;
    WorkspaceTerminalTabStrip* tabs = nullptr;
    QStringList log;
    bool dark = false;
};

// Waits until the scroll animation has ended (it runs on the clock: on a loaded machine the row can stand still
// for a while in the middle of it).
bool settle(ScrollableTabRow* row)
{
    // The row's animation is looked up among its direct children, so an animation deeper inside a
    // tab is not taken for it. Without one the result is false and the caller's QVERIFY fails. If
    // the animation is already stopped this returns at once, which is what happens after a press
    // that starts no scrolling.
    auto* animation = row->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    return animation &&
        QTest::qWaitFor([animation] { return animation->state() == QAbstractAnimation::Stopped; },
                        testwait::kTryLimitMs);
}

} // namespace

// Apart from initTestCase, each test function builds its own Harness, and QtTest calls the
// function anew for each data row, so no log, layout or selection carries over from one row to the
// next.
class TestWorkspaceStrips : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this first and skips the other test functions if it fails. Widths, overflow and
    // pictures depend on the fonts, so a missing font is reported here by name instead of as a
    // puzzling pixel difference later.
    void initTestCase()
    {
        QString missing;
        QVERIFY2(interfaceFontsAvailable(&missing),
                 qPrintable(missing + QStringLiteral(" (run scripts/install-deps.sh)")));
    }

    // Both rows scroll the same way: disabled left and enabled right at the start, 220 px per press, clamped at
    // the end where the two flags are reversed, all within 1 px.
    void scrollButtons_data()
    {
        QTest::addColumn<bool>("terminalStrip");
        QTest::addRow("workspace strip") << false;
        QTest::addRow("tab strip") << true;
    }
    void scrollButtons()
    {
        QFETCH(bool, terminalStrip);
        // Fourteen tabs in 700 px overflow in both strips. Both are filled for either data row,
        // and the row under test is picked afterwards, so the checks below are the same code for
        // both.
        Harness h(false, 700);
        std::vector<TerminalTab> many;
        for (int i = 0; i < 14; ++i)
            many.push_back(
                tab(QStringLiteral("t%1").arg(i), TabKind::ssh, QStringLiteral("server-%1.example.org").arg(i)));
        h.showWorkspaces(14, 1);
        h.showTabs(many, QStringLiteral("t0"));
        ScrollableTabRow* row = terminalStrip ? h.tabs->row() : h.workspaces->row();
        QVERIFY(!row->canScrollLeft());
        QVERIFY(!row->canScrollRight()); // both off until laid out
        QVERIFY(h.show());
        // The extent is known only after the layout pass that follows the first exposure, so this
        // one is polled. Once it holds, the remaining flags can be read directly.
        QTRY_VERIFY(row->canScrollRight());
        QVERIFY(!row->canScrollLeft());
        QVERIFY(!row->leftButton()->isEnabled());
        QVERIFY(dimmed(row->leftButton()));
        QVERIFY(!dimmed(row->rightButton()));
        QCOMPARE(row->leftButton()->toolTip(), QStringLiteral("Scroll tabs left"));
        QCOMPARE(row->rightButton()->toolTip(), QStringLiteral("Scroll tabs right"));
        // Makes sure there is room for more than three steps, that is 660 px at 220 px a step.
        // With less room the first press could be clamped, and the checks for an offset of one
        // full step with both directions open would mean nothing.
        QVERIFY(row->maxExtent() > 3 * kTabScrollStep);

        QTest::mouseClick(row->rightButton(), Qt::LeftButton);
        QVERIFY(settle(row));
        // At a step of 220 an offset of 219, 220 or 221 passes; the message shows the offset
        // actually reached.
        QVERIFY2(qAbs(row->offset() - kTabScrollStep) <= 1, qPrintable(QString::number(row->offset())));
        QVERIFY(row->canScrollLeft());
        QVERIFY(row->canScrollRight());

        // Presses until the right button goes off, waiting for each animation so that the next
        // press starts from a resting offset. The limit of 40 presses ends the loop if the button
        // stays enabled by mistake; the checks after the loop then fail.
        for (int i = 0; i < 40 && row->rightButton()->isEnabled(); ++i) {
            QTest::mouseClick(row->rightButton(), Qt::LeftButton);
            QVERIFY(settle(row));
        }
        QVERIFY2(qAbs(row->offset() - row->maxExtent()) <= 1, qPrintable(QString::number(row->offset())));
        QVERIFY(row->canScrollLeft());
        QVERIFY(!row->canScrollRight());
        QVERIFY(dimmed(row->rightButton()));

        // A press on the disabled button does nothing.
        const int end = row->offset();
        QTest::mouseClick(row->rightButton(), Qt::LeftButton);
        QVERIFY(settle(row));
        QCOMPARE(row->offset(), end);

        QTest::mouseClick(row->leftButton(), Qt::LeftButton);
        QVERIFY(settle(row));
        // Measured back from the end and not as a multiple of the step, because the last press to
        // the right may have been cut short. With an extent of 1000 the offsets would be 220, 440,
        // 660, 880 and 1000, and one press to the left leads to 780, not to 660.
        QVERIFY(qAbs(row->offset() - (end - kTabScrollStep)) <= 1);
        QVERIFY(row->canScrollRight());
    }

    // Which tabs the tab strip lists, whether the Grid tab leads and whether the grid settings button shows.
    void gridListing_data()
    {
        // "layout" and "active" are inputs, while "gridTab", "listed" and "settings" are what the
        // strip should make of them. "kinds" is spelled in the letters of tabsOf, so the expected
        // ids can be read off the string.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("gridTab");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("settings");

        QTest::addRow("tabs layout lists every tab") << "tabs"
                                                     << "sflb"
                                                     << "s0" << false << QStringList{"s0", "f1", "l2", "b3"} << false;
        // In the grid layout the ssh and shell tabs are represented by the Grid tab. Of s0, f1, l2
        // and b3 this leaves f1 and b3, with their original indexes in their ids.
        QTest::addRow("grid layout: Grid tab, then only sftp and browser")
            << "grid"
            << "sflb"
            << "f1" << true << QStringList{"f1", "b3"} << false;
        QTest::addRow("grid layout with the grid active shows the settings button")
            << "grid"
            << "sflb"
            << "grid-workspace-7" << true << QStringList{"f1", "b3"} << true;
        QTest::addRow("grid layout, local shells only: the Grid tab alone")
            << "grid"
            << "ll"
            << "grid-workspace-7" << true << QStringList{} << true;
        // The active id names the grid of this very workspace, yet without an ssh or shell tab
        // there is no grid to show, so the id alone brings back neither the Grid tab nor the
        // settings button.
        QTest::addRow("grid layout without a terminal: no Grid tab, every tab, no settings")
            << "grid"
            << "fb"
            << "grid-workspace-7" << false << QStringList{"f0", "b1"} << false;
        QTest::addRow("tabs layout with the grid id active: no Grid tab, no settings")
            << "tabs"
            << "sf"
            << "grid-workspace-7" << false << QStringList{"s0", "f1"} << false;
        // The Grid tab is there because of s0, but it is not the active one: the number in the id
        // has to be that of the shown workspace, 7, and this one ends in 8.
        QTest::addRow("the grid id of another workspace is not active")
            << "grid"
            << "sf"
            << "grid-workspace-8" << true << QStringList{"f1"} << false;
    }
    void gridListing()
    {
        QFETCH(QString, layout);
        QFETCH(QString, kinds);
        QFETCH(QString, active);
        QFETCH(bool, gridTab);
        QFETCH(QStringList, listed);
        QFETCH(bool, settings);

        Harness h;
        h.layout.set(layout);
        h.showTabs(tabsOf(kinds), active);
        QVERIFY(h.show());
        QCOMPARE(h.tabs->gridTab()->isVisible(), gridTab);
        QStringList shown;
        for (StripTab* t : h.tabs->listedTabs()) {
            QVERIFY(t->isVisible());
            shown << t->label();
        }
        QCOMPARE(shown, listed);
        // Nothing else in the row: the row's visible tabs are exactly the listed ones.
        int visibleInRow = 0;
        // The search goes through all descendants and also finds hidden tabs, hence the count of
        // visible ones. When the Grid tab shows it is not part of this number, so the comparison
        // also demands that it sits outside the scrolling row.
        for (StripTab* t : h.tabs->row()->findChildren<StripTab*>())
            visibleInRow += t->isVisible();
        QCOMPARE(visibleInRow, listed.size());
        // The button is expected not to exist at all when it does not apply, instead of merely
        // being hidden.
        QCOMPARE(h.tabs->gridSettingsButton() != nullptr, settings);
        if (gridTab) {
            QCOMPARE(h.tabs->gridTab()->isActive(), active == QLatin1String("grid-workspace-7"));
            QVERIFY(!h.tabs->gridTab()->closeButton());
            // The left click has to log one selection even if the grid is already active, and the
            // right click has to add nothing. An exact comparison of the whole log covers both.
            QTest::mouseClick(h.tabs->gridTab(), Qt::LeftButton);
            QTest::mouseClick(h.tabs->gridTab(), Qt::RightButton);
            QCOMPARE(h.log, QStringList{"select grid-workspace-7"}); // a click selects; no menu
            QVERIFY(!ContextMenu::current());
        }
        // The same layout from outside: the strip follows the holder.
        h.layout.set(layout == QLatin1String("grid") ? QStringLiteral("tabs") : QStringLiteral("grid"));
        // The holder has just been flipped, so the Grid tab should show if the layout was not the
        // grid before and there is an ssh or shell tab. For "tabs" with "sflb" it appears; for
        // every row that started in the grid it is gone. There is no wait, so the strip has to
        // follow the holder at once.
        QCOMPARE(h.tabs->gridTab()->isVisible(),
                 layout != QLatin1String("grid") && kinds.contains(QRegularExpression(QStringLiteral("[sl]"))));
    }

    // The layout switch: the chosen layout, then (next turn) the active id; the layout in force changes nothing.
    void layoutSwitch_data()
    {
        // "log" holds what setActiveTab should report after the press; the layout itself is read
        // from the holder and does not appear in the log.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QStringList>("log");

        // The tabs are f0, s1 and b2. One terminal among them is enough for the grid to exist, so
        // its id is chosen over the last tab, b2.
        QTest::addRow("to grid with a terminal: the grid id") << "tabs"
                                                              << "grid"
                                                              << "fsb" << QStringList{"active grid-workspace-7"};
        QTest::addRow("to grid without a terminal: the last tab") << "tabs"
                                                                  << "grid"
                                                                  << "fb" << QStringList{"active b1"};
        // The test passes s0 as the active tab, and the result is still l2, the last of s0, f1 and
        // l2.
        QTest::addRow("to tabs: the last tab whatever was active") << "grid"
                                                                   << "tabs"
                                                                   << "sfl" << QStringList{"active l2"};
        // With no tab to choose, a fixed id is reported in place of a tab id, so the callback
        // still runs once.
        QTest::addRow("to tabs without tabs: the empty id") << "grid"
                                                            << "tabs"
                                                            << "" << QStringList{"active content-workspaces"};
        QTest::addRow("the layout in force: nothing") << "grid"
                                                      << "grid"
                                                      << "sf" << QStringList{};
    }
    void layoutSwitch()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, kinds);
        QFETCH(QStringList, log);

        Harness h;
        h.layout.set(from);
        // Not every row has a tab s0; for "fb" and the empty list the active id matches nothing.
        // The expected results do not depend on it.
        h.showTabs(tabsOf(kinds), QStringLiteral("s0"));
        QVERIFY(h.show());
        // Presses the button of the target layout. In the last row that is the button already in
        // force, so the same code covers the press that should change nothing.
        QAbstractButton* button = to == QLatin1String("grid") ? h.tabs->gridLayoutButton() : h.tabs->tabsLayoutButton();
        QCOMPARE(button->accessibleName(),
                 to == QLatin1String("grid") ? QStringLiteral("Grid") : QStringLiteral("Tabs"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(h.layout.value(), from); // not inside the click
        QTRY_COMPARE(h.layout.value(), to);
        // Read without a further wait, so the active id must have been reported by the time the
        // new layout can be seen.
        QCOMPARE(h.log, log);
        QVERIFY(h.tabs->gridLayoutButton()->isChecked() == (to == QLatin1String("grid")));
    }

    // One workspace: its close button is dimmed, says why and does nothing, and its menu's Delete is disabled;
    // with two, both tabs can be deleted by button and menu.
    void lastWorkspace_data()
    {
        QTest::addColumn<int>("count");
        QTest::addRow("one workspace") << 1;
        QTest::addRow("two workspaces") << 2;
    }
    void lastWorkspace()
    {
        QFETCH(int, count);
        Harness h;
        h.showWorkspaces(count, 1);
        QVERIFY(h.show());
        const bool deletable = count > 1;
        // Presses the close button of every tab in turn. The callback just logs, so with two
        // workspaces both tabs survive the loop and the log reads "delete 1", "delete 2" in tab
        // order; with one workspace the press has to leave it empty.
        for (StripTab* t : h.workspaces->tabs()) {
            QToolButton* close = t->closeButton();
            QVERIFY(close);
            QCOMPARE(dimmed(close), !deletable);
            QCOMPARE(close->toolTip(),
                     deletable ? QStringLiteral("Delete workspace")
                               : QStringLiteral("The last workspace cannot be deleted"));
            QTest::mouseClick(close, Qt::LeftButton);
        }
        QStringList expected;
        if (deletable)
            expected = {"delete 1", "delete 2"};
        QCOMPARE(h.log, expected);
        // Emptied so that the menu part below is compared on its own, without the deletions logged
        // by the buttons.
        h.log.clear();

        StripTab* first = h.workspaces->tabFor(1);
        QTest::mouseClick(first, Qt::RightButton, {}, QPoint(20, 10));
        QTRY_VERIFY(ContextMenu::current());
        ContextMenu* menu = ContextMenu::current();
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0]->text(), QStringLiteral("Rename"));
        QCOMPARE(entries[1]->text(), QStringLiteral("Delete"));
        QVERIFY(entries[0]->isEnabled());
        QCOMPARE(entries[1]->isEnabled(), deletable);
        // Triggered in code and not by a click, for the disabled entry too: a QAction that was
        // disabled explicitly ignores trigger(), so with one workspace nothing may be logged.
        entries[1]->trigger();
        menu->close();
        // Gives a callback that is delivered late the time to arrive. This matters in both
        // directions: an expected entry must have been logged, and an unwanted one must have had
        // its chance to show up.
        QTest::qWait(20);
        QCOMPARE(h.log, deletable ? QStringList{"delete 1"} : QStringList{});
    }

    // While the first load runs, the thin progress bar stands in for the tabs; Add Workspace stays.
    void loading()
    {
        Harness h;
        // No workspaces, no selection and loading set: this is the state in which the progress bar
        // replaces the row. The second call further down keeps loading set but has workspaces,
        // which shows that the flag alone does not hide the tabs.
        h.showWorkspaces(0, -1, true);
        QVERIFY(h.show());
        QVERIFY(h.workspaces->progress()->isVisible());
        QCOMPARE(h.workspaces->progress()->height(), 2);
        QVERIFY(!h.workspaces->row()->isVisible());
        QVERIFY(h.workspaces->addButton()->isVisible());
        QTest::mouseClick(h.workspaces->addButton(), Qt::LeftButton);
        QCOMPARE(h.log, QStringList{"add"});
        h.showWorkspaces(2, 2, true); // loading again with workspaces known: the tabs stay
        QVERIFY(!h.workspaces->progress()->isVisible());
        QVERIFY(h.workspaces->tabFor(2)->isActive());
        QVERIFY(!h.workspaces->tabFor(1)->isActive());
    }

    // Every control is reached with Tab and has a name; Enter selects a tab, Shift+F10 opens its menu, the add
    // menu runs an entry from the keyboard, and a rebuild keeps the focused tab.
    void keyboard()
    {
        Harness h;
        h.showWorkspaces(3, 1);
        h.showTabs(tabsOf(QStringLiteral("sf")), QStringLiteral("s0"));
        QVERIFY(h.show());
        // Focus and key handling need the active window, and show() waits for exposure alone.
        QVERIFY(QTest::qWaitForWindowActive(&h.window));

        // Collects the controls a Tab press should reach: visible, enabled and with the TabFocus
        // bit in their policy. Testing the bit also takes in StrongFocus and WheelFocus, which
        // contain it. Disabled scroll buttons drop out here.
        QList<QWidget*> focusable;
        for (QWidget* w : h.window.findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                focusable << w;
        // Guards the loops below, which would pass without checking anything if the list were
        // empty or nearly so.
        QVERIFY(focusable.size() >= 12);
        for (QWidget* w : focusable)
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName() + " " + w->metaObject()->className()));

        // Walks the focus chain from the first workspace tab and notes the focused widget before
        // each press, so the starting tab is included. The chain wraps round, and a set makes
        // repeated visits harmless. The 60 presses are a fixed bound that has to stay above the
        // number of stops in the window.
        QSet<QWidget*> reached;
        h.workspaces->tabFor(1)->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 60; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget* w : focusable)
            QVERIFY2(reached.contains(w), qPrintable(w->accessibleName()));

        StripTab* second = h.workspaces->tabFor(2);
        second->setFocus(Qt::TabFocusReason);
        QTest::keyClick(second, Qt::Key_Return);
        QCOMPARE(h.log, QStringList{"select 2"});
        h.showWorkspaces(3, 2); // the panel rebuilds: the same widget keeps the focus
        // Compares pointers: the strip has to reuse the widget of workspace 2 for the new state. A
        // new tab with the same id would look right but would have lost the focus.
        QCOMPARE(h.workspaces->tabFor(2), second);
        QCOMPARE(QApplication::focusWidget(), second);

        QTest::keyClick(second, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(ContextMenu::current());
        // The menu opens with no entry chosen, so one press of Down lands on Rename, the first
        // entry, and Return runs it for the workspace whose tab had the focus.
        QTest::keyClick(ContextMenu::current(), Qt::Key_Down);
        QTest::keyClick(ContextMenu::current(), Qt::Key_Return);
        QTRY_COMPARE(h.log.size(), 2);
        QCOMPARE(h.log.last(), QStringLiteral("rename 2"));

        h.tabs->addButton()->setFocus(Qt::TabFocusReason);
        QCOMPARE(h.tabs->addButton()->accessibleName(), QStringLiteral("Add"));
        QTest::keyClick(h.tabs->addButton(), Qt::Key_Space);
        QTRY_VERIFY(WorkspaceAddMenu::current());
        WorkspaceAddMenu* menu = WorkspaceAddMenu::current();
        QStringList titles;
        for (QAbstractButton* e : menu->entries()) {
            titles << e->accessibleName();
            QCOMPARE(e->size(), QSize(360, 72));
        }
        QCOMPARE(titles, (QStringList{"Open Local Terminal", "Open SSH", "Open SFTP"}));
        QCOMPARE(menu->entries()[0]->accessibleDescription(),
                 QStringLiteral("Start a local shell session on this device."));
        // The menu's top edge has to lie 30 px below the top of the add button, compared in global
        // coordinates because the two have different parents.
        QCOMPARE(menu->mapToGlobal(QPoint(0, 0)).y(), h.tabs->addButton()->mapToGlobal(QPoint(0, 30)).y());
        // The keys below go to the focused entry, so the focus has to have arrived on the first
        // one. Two presses of Down then lead from Open Local Terminal past Open SSH to Open SFTP.
        // The second and third key go to whatever holds the focus, which also shows that Down
        // moves it.
        QTRY_COMPARE(QApplication::focusWidget(), menu->entries()[0]);
        QTest::keyClick(menu->entries()[0], Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The action is expected in the log right after the key, while the closing of the menu may
        // take a few turns of the event loop and is polled.
        QCOMPARE(h.log.last(), QStringLiteral("add sftp"));
        QTRY_VERIFY(!WorkspaceAddMenu::current());
    }

    // The small tabs: a click selects, the close button closes at once, the menu renames and deletes.
    void smallTabActions()
    {
        Harness h;
        h.showTabs(tabsOf(QStringLiteral("sl")), QStringLiteral("l1"));
        QVERIFY(h.show());
        StripTab* ssh = h.tabs->tabFor(QStringLiteral("s0"));
        QVERIFY(ssh && !ssh->isActive());
        QVERIFY(h.tabs->tabFor(QStringLiteral("l1"))->isActive());
        // Three actions on the same tab s0, in the order the final comparison expects. The tab is
        // still there for the menu after its close button was pressed, because the Harness logs
        // the request and removes nothing.
        QTest::mouseClick(ssh, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(ssh->closeButton(), Qt::LeftButton);
        QTest::mouseClick(ssh, Qt::RightButton, {}, QPoint(20, 10));
        QTRY_VERIFY(ContextMenu::current());
        const QList<QAction*> entries = ContextMenu::current()->actions();
        QCOMPARE(entries.size(), 2);
        // The second entry is Delete, as lastWorkspace checks for the workspace menu; here the
        // logged "delete s0" confirms it.
        entries[1]->trigger();
        ContextMenu::current()->close();
        QTRY_COMPARE(h.log, (QStringList{"select s0", "close s0", "delete s0"}));
    }

    // The name dialog: a blank text cannot be confirmed by the button or Enter; the text comes back untrimmed;
    // Cancel and the close button answer nothing.
    void nameDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how"); // enter | button | cancel | close
        // An invalid QVariant stands for a dialog that returns no name. An empty string would be a
        // valid value, so the two cases cannot be confused.
        QTest::addColumn<QVariant>("answer");
        QTest::addRow("blanks only: Enter ignored") << "   "
                                                    << "enter" << QVariant();
        // Blanks are trimmed to decide whether the text may be confirmed, but not in the result: "
        // ops  " comes back with all four blanks.
        QTest::addRow("blanks around: untrimmed by Enter") << "  ops  "
                                                           << "enter" << QVariant(QStringLiteral("  ops  "));
        QTest::addRow("confirm button") << "ops"
                                        << "button" << QVariant(QStringLiteral("ops"));
        QTest::addRow("cancel") << "ops"
                                << "cancel" << QVariant();
        QTest::addRow("close button") << "ops"
                                      << "close" << QVariant();
    }
    void nameDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QVariant, answer);
        Harness h;
        QVERIFY(h.show());
        WorkspaceNameDialog dialog({.title = QStringLiteral("Add Workspace"), .confirmLabel = QStringLiteral("Create")},
                                   false, &h.window);
        QCOMPARE(dialog.fieldLabel()->text(), QStringLiteral("Workspace Name"));
        QCOMPARE(dialog.field()->placeholderText(), QStringLiteral("Production"));
        QCOMPARE(dialog.width(), 420);
        // open() returns at once, unlike exec(), so the test can type and click in the lines that
        // follow.
        dialog.open();
        QVERIFY(!dialog.confirmButton()->isEnabled());
        QTest::keyClicks(dialog.field(), typed);
        QCOMPARE(dialog.confirmButton()->isEnabled(), !typed.trimmed().isEmpty());
        if (how == QLatin1String("enter"))
            QTest::keyClick(dialog.field(), Qt::Key_Return);
        else if (how == QLatin1String("button"))
            QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        else
            QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
        // One combination keeps the dialog open: Enter on blanks, where no answer is expected. A
        // confirmed name closes it, and so do Cancel and the close button, although they give no
        // answer either.
        QCOMPARE(dialog.isVisible(), !answer.isValid() && how == QLatin1String("enter"));
        QCOMPARE(dialog.name().has_value(), answer.isValid());
        if (answer.isValid())
            QCOMPARE(*dialog.name(), answer.toString());
    }

    // The field keeps a name longer than a line edit's default limit whole.
    void nameDialogKeepsLongNames()
    {
        Harness h;
        WorkspaceNameDialog dialog({.title = QStringLiteral("Rename Tab"), .confirmLabel = QStringLiteral("Save")},
                                   false, &h.window);
        // QLineEdit cuts its text at 32767 characters by default, so 40000 would come back shorter
        // if the dialog left that limit in place. Without any answer the size compared below would
        // be 0.
        const QString longName(40000, u'n');
        dialog.field()->setText(longName);
        dialog.open();
        QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
        QCOMPARE(dialog.name().value_or(QString()).size(), longName.size());
    }

    // Both strips with several workspaces and tabs, the scroll buttons in use, in both themes.
    void pictures_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void pictures()
    {
        QFETCH(bool, dark);
        Harness h(dark, 760);
        h.showWorkspaces(8, 2);
        std::vector<TerminalTab> list;
        // Titles and kinds are parallel lists of nine, joined by index in the loop below, which
        // runs over the titles. A title added here needs its kind at the same place.
        const QStringList titles{"web-1",       "db primary", "Local Terminal", "backups (SFTP)", "Docs",
                                 "api-gateway", "cache",      "metrics",        "logs (SFTP)"};
        const QList<TabKind> kinds{TabKind::ssh, TabKind::ssh, TabKind::shell, TabKind::sftp, TabKind::browser,
                                   TabKind::ssh, TabKind::ssh, TabKind::ssh,   TabKind::sftp};
        for (int i = 0; i < titles.size(); ++i)
            list.push_back(tab(QStringLiteral("t%1").arg(i), kinds[i], titles[i]));
        h.showTabs(list, QStringLiteral("t1"));
        QVERIFY(h.show());
        QTRY_VERIFY(h.tabs->row()->canScrollRight());
        // One press moves the workspace row away from its start, so the picture shows that strip
        // with its left scroll button in use as well.
        QTest::mouseClick(h.workspaces->row()->rightButton(), Qt::LeftButton);
        QVERIFY(settle(h.workspaces->row()));
        h.render(QStringLiteral("strips-tabs-") + (dark ? "dark" : "light"));
        h.layout.set(QStringLiteral("grid"));
        // The holder changes the layout, but the active tab comes from the inputs. Passing the
        // grid id makes the Grid tab the active one, and with it the grid settings button appears
        // in the picture.
        h.showTabs(list, QStringLiteral("grid-workspace-7"));
        QTest::qWait(50);
        h.render(QStringLiteral("strips-grid-") + (dark ? "dark" : "light"));
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/workspaces");
        QTest::mouseClick(h.tabs->addButton(), Qt::LeftButton);
        QTRY_VERIFY(WorkspaceAddMenu::current());
        QVERIFY(QTest::qWaitForWindowExposed(WorkspaceAddMenu::current()));
        // The menu is grabbed on its own, since a grab of the Harness window does not include a
        // separate popup window.
        QVERIFY(WorkspaceAddMenu::current()->grab().save(dir + QStringLiteral("/add-menu-") +
                                                         (dark ? "dark" : "light") + ".png"));
        WorkspaceAddMenu::current()->close();
        // Sets every text option, unlike nameDialog, which checks the defaults "Workspace Name"
        // and "Production". The picture therefore shows the dialog as a tab rename with a name
        // already filled in.
        WorkspaceNameDialog dialog({.title = QStringLiteral("Rename Tab"),
                                    .confirmLabel = QStringLiteral("Save"),
                                    .initialName = QStringLiteral("db primary"),
                                    .fieldLabel = QStringLiteral("Tab Name"),
                                    .hintText = QStringLiteral("Terminal")},
                                   dark, &h.window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.grab().save(dir + QStringLiteral("/name-dialog-") + (dark ? "dark" : "light") + ".png"));
    }

    // Another language chosen while the strips show: the tabs, the scroll buttons and the add menu read in it. A
    // local shell still called by its default name is named in the new language; what users named stays.
    void followTheLanguage()
    {
        Harness h;
        h.showWorkspaces(8, 2);
        std::vector<TerminalTab> list;
        // Tab t2 alone is a local shell with the default name. The others are web-0, web-1, web-3
        // and so on, names of the user that have to survive the change of language.
        for (int i = 0; i < 9; ++i)
            list.push_back(i == 2 ? tab(QStringLiteral("t2"), TabKind::shell, QStringLiteral("Local Terminal"))
                                  : tab(QStringLiteral("t%1").arg(i), TabKind::ssh, QStringLiteral("web-%1").arg(i)));
        h.showTabs(list, QStringLiteral("t1"));
        QVERIFY(h.show());
        QTRY_VERIFY(h.tabs->row()->canScrollRight());
        // Finds the scope that the Harness constructor hung on the window and changes its language
        // in place, while the strips stay alive.
        h.window.findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
        // The workspace panel renders its strips again on a change of language.
        h.showWorkspaces(8, 2);
        // The same list goes in again, with "Local Terminal" still in English, so the Russian name
        // checked below has to come from the strip and not from the input.
        h.showTabs(list, QStringLiteral("t1"));
        QTest::mouseClick(h.tabs->addButton(), Qt::LeftButton);
        QTRY_VERIFY(WorkspaceAddMenu::current());
        QVERIFY(QTest::qWaitForWindowExposed(WorkspaceAddMenu::current()));
        // The menu's texts are added to those of the window, so the two checks and the search for
        // leftover English cover both.
        QStringList texts = interfacetexts::of(&h.window);
        texts << interfacetexts::of(WorkspaceAddMenu::current());
        QVERIFY(texts.contains(QStringLiteral("Локальный терминал")));
        QVERIFY(texts.contains(QStringLiteral("Прокрутить вкладки вправо")));
        // What the user and this test named: the workspaces, the tabs, the grid settings' stand-in.
        static const QRegularExpression kept(QStringLiteral(
            "\\b(Workspace \\d|Production servers( in Frankfurt)?|web-\\d|Grid settings|G|SSH|SFTP)\\b"));
        // Collected now but checked at the very end, after both pictures are saved, so that they
        // are there to look at when English text is left.
        const QStringList left = interfacetexts::latinLeft(texts, kept);
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/workspaces");
        QVERIFY(WorkspaceAddMenu::current()->grab().save(dir + QStringLiteral("/add-menu-ru.png")));
        WorkspaceAddMenu::current()->close();
        h.render(QStringLiteral("strips-tabs-ru"));
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
    }
};

// Supplies main with a QApplication, which the widgets need. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_MAIN(TestWorkspaceStrips)
#include "tst_workspacestrips.moc"
