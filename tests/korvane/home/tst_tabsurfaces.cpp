// The terminal layers keep exactly one live view per tab: moving between the tab layout and the host grid,
// or away to another section and back, moves the same view; closing a tab ends its view.
#include "providers/home/HomeRules.h"
#include "screens/home/TabSurfaces.h"

#include <QLabel>
#include <QtTest>

using namespace korvane;

namespace {

TerminalTab tab(const QString& id, TabKind type)
{
    TerminalTab t;
    t.id = id;
    t.type = type;
    t.group = Section::hosts;
    return t;
}

} // namespace

class TestTabSurfaces : public QObject {
    Q_OBJECT

private slots:
    void oneViewPerTabAcrossLayouts();
    void lentViewStaysWithItsBorrower();
};

void TestTabSurfaces::oneViewPerTabAcrossLayouts()
{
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
    const auto showWith = [&](const QString& section, const QString& layout, const QString& active) {
        tabs.activeTabId = active;
        surfaces->show(tabs, homeVisibility(sectionFromText(section).value(), layout, tabs), std::nullopt);
    };

    showWith("hosts", "tabs", "h1");
    QPointer<QWidget> h1 = surfaces->viewOf("h1");
    QPointer<QWidget> h2 = surfaces->viewOf("h2");
    QVERIFY(h1 && h2);
    QVERIFY(h1->isVisible());
    QVERIFY(!h2->isVisible());

    showWith("hosts", "grid", "grid-hosts"); // into the grid
    QCOMPARE(surfaces->viewOf("h1"), h1.data());
    QVERIFY(h1->isVisible() && h2->isVisible());
    QVERIFY(!surfaces->viewOf("s1")->isVisible());

    showWith("keys", "grid", "content-keys"); // another section: all hidden, none destroyed
    QVERIFY(!surfaces->showsSomething());
    QVERIFY(h1 && h2 && !h1->isVisible());

    showWith("hosts", "tabs", "h2"); // back to the tabs
    QCOMPARE(surfaces->viewOf("h2"), h2.data());
    QVERIFY(h2->isVisible());
    QCOMPARE(made, (QMap<QString, int>{{"h1", 1}, {"h2", 1}, {"s1", 1}}));

    tabs.tabs.erase(tabs.tabs.begin()); // h1 closed
    showWith("hosts", "tabs", "h2");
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
    auto* canvas = new QWidget(&window); // another place that shows a tab: the workspaces canvas
    window.show();

    TabsState tabs;
    tabs.tabs = {tab("h1", TabKind::ssh), tab("w1", TabKind::shell)};
    tabs.tabs[1].group = Section::workspaces;
    tabs.tabs[1].workspaceId = 1;
    QPointer<QWidget> lent = surfaces->lendView(tabs.tabs[1]);
    QVERIFY(lent);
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
    QVERIFY(!canvas->isAncestorOf(lent));
    surfaces->show(tabs, homeVisibility(Section::hosts, QStringLiteral("grid"), tabs), std::nullopt);
    QCOMPARE(surfaces->viewOf("w1"), lent.data());

    tabs.tabs.pop_back(); // its tab closes: the view goes, lent or not
    surfaces->lendView(TerminalTab(tab("h1", TabKind::ssh)));
    surfaces->show(tabs, homeVisibility(Section::hosts, QStringLiteral("grid"), tabs), std::nullopt);
    QTRY_VERIFY(!lent);
}

QTEST_MAIN(TestTabSurfaces)
#include "tst_tabsurfaces.moc"
