// The hosts header as a screen reader meets it: the content panel of the home screen in a window on a private X
// server, with Qt's accessibility bridge on a private session bus and the real AT-SPI registry. A reader-side walker
// (tests/support/atspi-tree.py, another process) reads the tree the bus publishes and works a control through its
// action: an item of the Add menu (opened by keyboard) is pressed, the list and grid switch is toggled.
#include "AtspiReader.h"
#include "StartupHarness.h"
#include "TestPaths.h"

#include "PanelWindow.h"
#include "models/Section.h"
#include "providers/app/AppProviders.h"
#include "screens/home/ContentPanel.h"
#include "screens/home/HomeSections.h"

#include <QJsonObject>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace korvane;
using atspireader::has;

namespace {

// The hosts section's content panel in a window, the layout holder at `layout`.
struct HostsHeader {
    explicit HostsHeader(const QString& layout)
    {
        harness.registry->read(sidebarViewProvider).set(Section::hosts);
        harness.registry->read(viewLayoutProvider).set(layout);
        window = panelwindow::show(
            [this](QWidget* parent) {
                panel = new ContentPanel(*harness.registry, sections, nullptr, parent);
                return panel;
            },
            1000, 600, false);
    }

    QString layout() { return harness.registry->read(viewLayoutProvider).value(); }
    QToolButton* toggle(const QString& value) const
    {
        return panel->findChild<QToolButton*>(QStringLiteral("layout-") + value);
    }

    StartupHarness harness{QStringLiteral("http://127.0.0.1:9")};
    HomeSections sections;
    ContentPanel* panel = nullptr;
    std::unique_ptr<QWidget> window;
};

} // namespace

class TestContentHeaderReader : public QObject {
    Q_OBJECT

private slots:
    void addMenuIsAMenuWithItsItems();
    void layoutSwitchByToggle_data();
    void layoutSwitchByToggle();
};

void TestContentHeaderReader::addMenuIsAMenuWithItsItems()
{
    QVERIFY2(atspireader::onTheBus(),
             "needs a private X server and session bus: run through tests/fixtures/with-atspi.sh");
    StartupHarness harness(QStringLiteral("http://127.0.0.1:9"));
    harness.registry->read(sidebarViewProvider).set(Section::hosts);
    HomeSections sections;
    ContentPanel* panel = nullptr;
    std::unique_ptr<QWidget> window = panelwindow::show(
        [&](QWidget* parent) {
            panel = new ContentPanel(*harness.registry, sections, nullptr, parent);
            panel->setAddGroupAvailable(true);
            return panel;
        },
        1000, 600, false);
    QSignalSpy hostAsked(panel, &ContentPanel::addRequested);

    // By keyboard: the Add button has the focus, Space opens its menu, whose first item takes the focus.
    auto* add = panel->findChild<QToolButton*>(QStringLiteral("header-add-menu"));
    QVERIFY(add);
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Space);
    QPointer<QWidget> menu = panel->findChild<QWidget*>(QStringLiteral("hosts-add-menu"));
    QVERIFY(menu && menu->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(menu));

    const atspireader::Reading reading =
        atspireader::read(QStringLiteral("add-menu-atspi-tree"), QStringLiteral("Press"), QStringLiteral("Add Host"));
    QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
    const QJsonObject& tree = reading.tree;
    const QString& where = reading.dumpNote;

    // A menu named after its button, with the two items named by their texts, each pressable.
    const QList<QJsonObject> menus =
        atspireader::withRole(tree, {QStringLiteral("menu"), QStringLiteral("popup menu")});
    QVERIFY2(menus.size() == 1, qPrintable(QStringLiteral("%1 menus%2").arg(menus.size()).arg(where)));
    QCOMPARE(menus.first().value("name").toString(), QStringLiteral("Add"));
    QStringList items;
    for (const QJsonValue child : menus.first().value("children").toArray()) {
        const QJsonObject item = child.toObject();
        QCOMPARE(item.value("role").toString(), QStringLiteral("menu item"));
        QVERIFY2(item.value("actions").toArray().contains(QStringLiteral("Press")),
                 qPrintable(item.value("name").toString() + QStringLiteral(" cannot be pressed") + where));
        items << item.value("name").toString();
    }
    QCOMPARE(items, (QStringList{QStringLiteral("Add Group"), QStringLiteral("Add Host")}));

    // Pressed through the bus, an item does what choosing it does: the menu closes and the host form is asked for.
    QCOMPARE(reading.outcome, QStringLiteral("done"));
    QTRY_COMPARE(hostAsked.count(), 1);
    QTRY_VERIFY(!menu || !menu->isVisible());
}

// A reader's Toggle is the switch's click: the sections show the chosen layout, and only its button stays checked.
void TestContentHeaderReader::layoutSwitchByToggle_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("toggled");
    QTest::addColumn<QString>("layout");
    QTest::addRow("List view in the grid: the list") << "grid"
                                                     << "List view"
                                                     << "list";
    QTest::addRow("Grid view in the list: the grid") << "list"
                                                     << "Grid view"
                                                     << "grid";
    QTest::addRow("Grid view in the grid: nothing changes, it stays checked") << "grid"
                                                                              << "Grid view"
                                                                              << "grid";
}

void TestContentHeaderReader::layoutSwitchByToggle()
{
    QFETCH(QString, from);
    QFETCH(QString, toggled);
    QFETCH(QString, layout);
    QVERIFY2(atspireader::onTheBus(), "needs the reader's bus: run through tests/fixtures/with-atspi.sh");
    HostsHeader h(from);
    QToolButton* target =
        h.toggle(toggled == QLatin1String("Grid view") ? QStringLiteral("grid") : QStringLiteral("list"));
    QVERIFY(target);
    QSignalSpy clicked(target, &QAbstractButton::clicked);

    const atspireader::Reading before =
        atspireader::read(QStringLiteral("content-layout-switch-atspi-tree"), QStringLiteral("Toggle"), toggled);
    QVERIFY2(before.failure.isEmpty(), qPrintable(before.failure));
    QCOMPARE(atspireader::toggles(before.tree).keys(), (QStringList{"Grid view", "List view"}));
    QCOMPARE(before.outcome, QStringLiteral("done"));

    QTRY_COMPARE(clicked.count(), 1);
    QTRY_COMPARE(h.layout(), layout);
    // The header is built again for the layout: one of the pair checked, the other not.
    QTRY_VERIFY(h.toggle(layout) && h.toggle(layout)->isChecked());
    const QString other = layout == QLatin1String("grid") ? QStringLiteral("list") : QStringLiteral("grid");
    QVERIFY(!h.toggle(other)->isChecked());

    const atspireader::Reading after = atspireader::read(QStringLiteral("content-layout-switch-atspi-tree"));
    QVERIFY2(after.failure.isEmpty(), qPrintable(after.failure));
    const QMap<QString, bool> expected{{"Grid view", layout == QLatin1String("grid")},
                                       {"List view", layout == QLatin1String("list")}};
    QVERIFY2(atspireader::toggles(after.tree) == expected, qPrintable(after.dumpNote));
}

QTEST_MAIN(TestContentHeaderReader)
#include "tst_contentheaderreader.moc"
