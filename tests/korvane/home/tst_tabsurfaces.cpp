// The terminal layers keep exactly one live view per tab: moving between the tab layout and the host grid,
// or away to another section and back, moves the same view; closing a tab ends its view.
#include "TestPaths.h"
#include "providers/home/HomeRules.h"
#include "screens/home/TabSurfaces.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace korvane;

namespace {

// Builds a tab in the hosts group, with only id, type and group set; a test that needs another
// group or a workspace id overwrites those fields afterwards.
TerminalTab tab(const QString& id, TabKind type)
{
    TerminalTab t;
    t.id = id;
    t.type = type;
    t.group = Section::hosts;
    return t;
}

} // namespace

// Each test slot builds its own window, factory and TabSurfaces, so no view or count carries over.
// Views are plain labels, and all checks go through viewOf, visibility, parentage and geometry. Qt
// Test runs the _data slot first, then its namesake once per row.
class TestTabSurfaces : public QObject {
    Q_OBJECT

private slots:
    void oneViewPerTabAcrossLayouts();
    void lentViewStaysWithItsBorrower();
    void gridCellsKeepTheirRatio_data();
    void gridCellsKeepTheirRatio();
};

void TestTabSurfaces::oneViewPerTabAcrossLayouts()
{
    // Counts factory calls per tab id. The factory holds it by reference, so it is declared before
    // the window, which owns the surfaces and is destroyed first.
    QMap<QString, int> made;
    const TabViewFactory views = [&made](const TerminalTab& t, QWidget* parent) -> QWidget* {
        ++made[t.id];
        return new QLabel(t.id, parent);
    };
    QWidget window;
    window.resize(1200, 700);
    auto* surfaces = new TabSurfaces(views, &window);
    surfaces->resize(1200, 700);
    window.show();

    TabsState tabs;
    tabs.tabs = {tab("h1", TabKind::ssh), tab("h2", TabKind::ssh), tab("s1", TabKind::sftp)};
    // Captures tabs by reference, so an edit to tabs.tabs reaches the surfaces only at the next
    // showWith call.
    const auto showWith = [&](const QString& section, const QString& layout, const QString& active) {
        tabs.activeTabId = active;
        surfaces->show(tabs, homeVisibility(sectionFromText(section).value(), layout, tabs), std::nullopt);
    };

    showWith("hosts", "tabs", "h1");
    // QPointer turns null when its widget is destroyed, so the later truth tests on h1 and h2 tell
    // a hidden view from a deleted one.
    QPointer<QWidget> h1 = surfaces->viewOf("h1");
    QPointer<QWidget> h2 = surfaces->viewOf("h2");
    QVERIFY(h1 && h2);
    QVERIFY(h1->isVisible());
    QVERIFY(!h2->isVisible());

    showWith("hosts", "grid", "grid-hosts"); // into the grid
    QCOMPARE(surfaces->viewOf("h1"), h1.data());
    QVERIFY(h1->isVisible() && h2->isVisible());
    // The sftp tab is in the same group and has a view, yet the grid must not show it.
    QVERIFY(!surfaces->viewOf("s1")->isVisible());

    showWith("keys", "grid", "content-keys"); // another section: all hidden, none destroyed
    QVERIFY(!surfaces->showsSomething());
    QVERIFY(h1 && h2 && !h1->isVisible());

    showWith("hosts", "tabs", "h2"); // back to the tabs
    QCOMPARE(surfaces->viewOf("h2"), h2.data());
    QVERIFY(h2->isVisible());
    // After tabs, grid, keys and tabs again, a count of 2 would mean a view was rebuilt instead of
    // moved.
    QCOMPARE(made, (QMap<QString, int>{{"h1", 1}, {"h2", 1}, {"s1", 1}}));

    tabs.tabs.erase(tabs.tabs.begin()); // h1 closed
    showWith("hosts", "tabs", "h2");
    // QTRY_VERIFY runs the event loop while it waits, so a deferred deletion also passes.
    QTRY_VERIFY(!h1);
    QCOMPARE(surfaces->viewOf("h2"), h2.data());
}

void TestTabSurfaces::lentViewStaysWithItsBorrower()
{
    const TabViewFactory views = [](const TerminalTab& t, QWidget* parent) -> QWidget* {
        return new QLabel(t.id, parent);
    };
    QWidget window;
    window.resize(1200, 700);
    auto* surfaces = new TabSurfaces(views, &window);
    // Created before window.show() so that it is shown along with the window; otherwise the lent
    // view inside it could not be visible.
    auto* canvas = new QWidget(&window); // another place that shows a tab: the workspaces canvas
    window.show();

    TabsState tabs;
    tabs.tabs = {tab("h1", TabKind::ssh), tab("w1", TabKind::shell)};
    tabs.tabs[1].group = Section::workspaces;
    tabs.tabs[1].workspaceId = 1;
    // No show() has run yet, so lending has to create the view itself.
    QPointer<QWidget> lent = surfaces->lendView(tabs.tabs[1]);
    QVERIFY(lent);
    // setParent hides a widget, hence the explicit show() after it.
    lent->setParent(canvas);
    lent->show();

    // The host grid rebuilds, and again on a later change: the lent view stays where its borrower put it.
    tabs.activeTabId = QStringLiteral("grid-hosts");
    for (int i = 0; i < 2; ++i) {
        surfaces->show(tabs, homeVisibility(Section::hosts, QStringLiteral("grid"), tabs), std::nullopt);
        QCOMPARE(lent->parentWidget(), canvas);
        QVERIFY(lent->isVisible());
    }
    QCOMPARE(surfaces->viewOf("w1"), lent.data()); // still the one view of its tab

    surfaces->takeBack(QStringLiteral("w1"));
    QVERIFY(lent && !lent->isVisible());
    // isAncestorOf looks through the whole parent chain, so the view may not sit deeper inside the
    // canvas either.
    QVERIFY(!canvas->isAncestorOf(lent));
    surfaces->show(tabs, homeVisibility(Section::hosts, QStringLiteral("grid"), tabs), std::nullopt);
    QCOMPARE(surfaces->viewOf("w1"), lent.data());

    tabs.tabs.pop_back(); // its tab closes: the view goes, lent or not
    surfaces->lendView(TerminalTab(tab("h1", TabKind::ssh)));
    surfaces->show(tabs, homeVisibility(Section::hosts, QStringLiteral("grid"), tabs), std::nullopt);
    QTRY_VERIFY(!lent);
}

void TestTabSurfaces::gridCellsKeepTheirRatio_data()
{
    // Column names and types must match the QFETCH calls, and each row streams its values in this
    // order.
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("given");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("scrolls");
    // 1600 x 900 inside the margins: 3 columns of (1600 - 20) / 3, 2 rows of (900 - 10) / 2.
    QTest::addRow("five tabs fill 1620x920 in 3 x 2") << 5 << QSize(1620, 920) << 3 << (1580.0 / 3) / 445.0 << false;
    // A single cell has no gaps, only the margins: 900 - 20 by 320 - 20 gives 880 x 300, a ratio
    // of about 2.93.
    QTest::addRow("one tab takes the whole space") << 1 << QSize(900, 320) << 1 << 880.0 / 300.0 << false;
    // Three rows in 20 px leave no height: cells of ratio 1.45, taller than the strip, which scrolls.
    QTest::addRow("three tabs in a strip too low: 1.45 and a scroll") << 3 << QSize(600, 40) << 1 << 1.45 << true;
}

void TestTabSurfaces::gridCellsKeepTheirRatio()
{
    QFETCH(int, count);
    QFETCH(QSize, given);
    QFETCH(int, columns);
    QFETCH(double, ratio);
    QFETCH(bool, scrolls);
    const TabViewFactory views = [](const TerminalTab& t, QWidget* parent) -> QWidget* {
        auto* view = new QLabel(t.id, parent);
        view->setAutoFillBackground(true);
        view->setStyleSheet(QStringLiteral("background: #334; color: white; border: 1px solid #99A;"));
        return view;
    };
    QWidget window;
    auto* surfaces = new TabSurfaces(views, &window);
    surfaces->setGeometry(QRect(QPoint(0, 0), given));
    window.resize(given);
    window.show();
    TabsState tabs;
    for (int i = 0; i < count; ++i)
        tabs.tabs.push_back(tab(QStringLiteral("h%1").arg(i), TabKind::ssh));
    tabs.activeTabId = QStringLiteral("grid-hosts");
    surfaces->show(tabs, homeVisibility(Section::hosts, QStringLiteral("grid"), tabs), std::nullopt);
    // Lets pending layout and show events run before any geometry is read.
    QCoreApplication::processEvents();

    auto* grid = surfaces->findChild<QScrollArea*>(QStringLiteral("host-grid"));
    QVERIFY(grid);
    QCOMPARE(grid->size(), given);
    QList<QRect> cells;
    for (int i = 0; i < count; ++i) {
        QWidget* view = surfaces->viewOf(QStringLiteral("h%1").arg(i));
        QVERIFY(view->isVisible());
        cells << view->geometry();
        // The tolerance absorbs rounding to whole pixels: 1580 / 3 is 526.67, and 526 or 527 over
        // 445 gives 1.182 or 1.184 against 1.1835. The cast to double avoids integer division.
        QVERIFY2(qAbs(double(view->width()) / view->height() - ratio) < 0.02,
                 qPrintable(QStringLiteral("%1x%2").arg(view->width()).arg(view->height())));
    }
    QCOMPARE(cells[0].topLeft(), QPoint(10, 10));
    // In one column the second cell lies below the first and shares its x. This only tells one
    // column from several; the ratio pins 3 x 2, as 2 x 3 would give 795 / 293.3, about 2.71.
    if (count > 1)
        QCOMPARE(cells[1].x() == cells[0].x(), columns == 1);
    // A scroll bar maximum of 0 means there is nothing to scroll.
    QCOMPARE(grid->verticalScrollBar()->maximum() > 0, scrolls);
    if (scrolls) { // the last cell can be scrolled into view
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        const QWidget* last = surfaces->viewOf(QStringLiteral("h%1").arg(count - 1));
        // Maps the cell's bottom edge into the viewport, so the whole lower end must be in sight
        // at full scroll.
        QVERIFY(last->mapTo(grid->viewport(), QPoint(0, last->height())).y() <= grid->viewport()->height());
    } else { // everything fits the space given
        for (const QRect& cell : std::as_const(cells))
            QVERIFY(QRect(QPoint(0, 0), given).contains(cell));
    }
    // The row name becomes part of the file name, so each row saves its own picture, such as
    // host-grid-one-tab-takes-the-whole-space.png.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    // save() returns false when the image cannot be written, which fails the test too.
    QVERIFY(window.grab().save(testpaths::artifactsDir() + QStringLiteral("/host-grid-%1.png").arg(tag)));
}

// Supplies main() with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTabSurfaces)
#include "tst_tabsurfaces.moc"
