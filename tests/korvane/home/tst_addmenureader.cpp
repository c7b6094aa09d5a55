// The hosts header's Add menu as a screen reader meets it: the content panel of the home screen in a window on a
// private X server, with Qt's accessibility bridge on a private session bus and the real AT-SPI registry. The menu
// is opened by keyboard, then a reader-side walker (tests/support/atspi-tree.py, another process) reads the tree
// the bus publishes and presses an item through its action.
#include "StartupHarness.h"
#include "TestPaths.h"

#include "PanelWindow.h"
#include "models/Section.h"
#include "providers/app/AppProviders.h"
#include "screens/home/ContentPanel.h"
#include "screens/home/HomeSections.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace korvane;

namespace {

constexpr int kWalkLimitMs = 5 * 60 * 1000; // catches a hang only: a loaded machine walks in seconds

QList<QJsonObject> nodesWithRole(const QJsonObject& node, const QStringList& roles)
{
    QList<QJsonObject> found;
    if (roles.contains(node.value("role").toString()))
        found << node;
    for (const QJsonValue child : node.value("children").toArray())
        found << nodesWithRole(child.toObject(), roles);
    return found;
}

} // namespace

class TestAddMenuReader : public QObject {
    Q_OBJECT

private slots:
    void addMenuIsAMenuWithItsItems();
};

void TestAddMenuReader::addMenuIsAMenuWithItsItems()
{
    QVERIFY2(qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"),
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

    QProcess walker;
    walker.setProcessChannelMode(QProcess::SeparateChannels);
    walker.start(testpaths::debianPython(),
                 {testpaths::sourceDir() + QStringLiteral("/tests/support/atspi-tree.py"),
                  QString::number(QCoreApplication::applicationPid()), QString::number(kWalkLimitMs / 1000 - 30),
                  QStringLiteral("Add Host")});
    QVERIFY2(walker.waitForStarted(), "no python3: run scripts/install-deps.sh");
    // The walker's questions are answered on this thread: the event loop turns while it reads.
    const bool ended = QTest::qWaitFor([&walker] { return walker.state() == QProcess::NotRunning; }, kWalkLimitMs);
    if (!ended) {
        walker.kill();
        walker.waitForFinished();
    }
    const QByteArray errors = walker.readAllStandardError();
    QVERIFY2(ended, qPrintable(QStringLiteral("the walker hung: ") + QString::fromUtf8(errors)));
    QVERIFY2(
        walker.exitStatus() == QProcess::NormalExit && walker.exitCode() == 0,
        qPrintable(QStringLiteral("the walker failed (%1): %2").arg(walker.exitCode()).arg(QString::fromUtf8(errors))));
    const QList<QByteArray> lines = walker.readAllStandardOutput().split('\n');
    QVERIFY(lines.size() >= 2);
    const QJsonObject tree = QJsonDocument::fromJson(lines.at(0)).object();
    QFile dump(testpaths::artifactsDir() + QStringLiteral("/add-menu-atspi-tree.json"));
    if (dump.open(QIODevice::WriteOnly))
        dump.write(lines.at(0));
    const QString where = QStringLiteral(" (the tree the bus published: %1)").arg(dump.fileName());

    // A menu named after its button, with the two items named by their texts, each pressable.
    const QList<QJsonObject> menus = nodesWithRole(tree, {QStringLiteral("menu"), QStringLiteral("popup menu")});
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
    QCOMPARE(QString::fromUtf8(lines.at(1)), QStringLiteral("pressed"));
    QTRY_COMPARE(hostAsked.count(), 1);
    QTRY_VERIFY(!menu || !menu->isVisible());
}

QTEST_MAIN(TestAddMenuReader)
#include "tst_addmenureader.moc"
