// The workspace terminal strip as a screen reader meets it: the strip in a window on a private X server, with Qt's
// accessibility bridge on a private session bus and the real AT-SPI registry (tests/fixtures/with-atspi.sh). A
// reader-side walker (tests/support/atspi-tree.py, another process) toggles the layout switch through its action,
// presses a tab, and reads the "+" menu and the Grid Settings pop-up under the buttons that open them.
#include "AtspiReader.h"
#include "CrashFixtures.h"

#include "l10n/LocalizationScope.h"
#include "providers/workspaces/WorkspaceGridSettings.h"
#include "screens/workspaces/GridSettingsPopover.h"
#include "screens/workspaces/StripTab.h"
#include "screens/workspaces/WorkspaceAddMenu.h"
#include "screens/workspaces/WorkspaceTerminalTabStrip.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/ThemeStyle.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace korvane;
using atspireader::has;

namespace {

TerminalTab tab(const QString& id, TabKind kind)
{
    TerminalTab t;
    t.id = id;
    t.type = kind;
    t.title = id;
    t.workspaceId = 7;
    t.host = TerminalTab::localHost();
    return t;
}

// The strip of workspace 7 with an SSH tab "s0" and an SFTP tab "f1", in the layout given, the grid active when
// it is shown; its grid settings button is the application's. Records every action.
struct Strip {
    explicit Strip(const QString& startLayout)
    {
        layout.set(startLayout);
        window.setAutoFillBackground(true);
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
        new ThemeScope(buildLightTheme(), &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        strip = new WorkspaceTerminalTabStrip(
            reporter, layout,
            {.select = [this](const QString& id) { log << QStringLiteral("select ") + id; },
             .addSsh = [this] { log << QStringLiteral("add ssh"); },
             .addSftp = [this] { log << QStringLiteral("add sftp"); },
             .addLocalShell = [this] { log << QStringLiteral("add local"); },
             .setActiveTab = [this](const QString& id) { log << QStringLiteral("active ") + id; },
             .gridSettingsButton = [this](QWidget* parent) { return new GridSettingsButton(grid, parent); }},
            &window);
        column->addWidget(strip);
        column->addStretch(1);
        Workspace workspace;
        workspace.id = 7;
        workspace.name = QStringLiteral("Seven");
        const QString active =
            startLayout == QLatin1String("grid") ? QStringLiteral("grid-workspace-7") : QStringLiteral("f1");
        strip->setInputs(workspace, {tab(QStringLiteral("s0"), TabKind::ssh), tab(QStringLiteral("f1"), TabKind::sftp)},
                         active, false);
        window.resize(900, 300);
        window.show();
    }

    QStringList listed() const
    {
        QStringList out;
        if (strip->gridTab()->isVisible())
            out << QStringLiteral("Grid tab");
        for (StripTab* t : strip->listedTabs())
            out << t->label();
        return out;
    }

    QTemporaryDir dir;
    SentryReporter reporter{SentryOptions{}, std::make_unique<RecordingSentrySink>()};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    WorkspaceGridSettingsNotifier grid{{.preferences = preferences, .reporter = reporter}};
    ValueHolder<QString> layout{QStringLiteral("grid")};
    QWidget window;
    WorkspaceTerminalTabStrip* strip = nullptr;
    QStringList log;
};

} // namespace

class TestWorkspaceStripReader : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY2(atspireader::onTheBus(), "needs the reader's bus: run through tests/fixtures/with-atspi.sh");
    }

    // A reader's Toggle is the switch's click: the view follows, and just the layout in force stays checked.
    void layoutSwitchByToggle_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("toggled");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("log");
        QTest::addRow("Tabs in the grid: the terminal tabs are listed")
            << "grid"
            << "Tabs"
            << "tabs" << QStringList{"s0", "f1"} << QStringList{"active f1"};
        QTest::addRow("Grid in tabs: the grid tab is back")
            << "tabs"
            << "Grid"
            << "grid" << QStringList{"Grid tab", "f1"} << QStringList{"active grid-workspace-7"};
        QTest::addRow("Grid in the grid: nothing changes, Grid stays checked")
            << "grid"
            << "Grid"
            << "grid" << QStringList{"Grid tab", "f1"} << QStringList{};
    }
    void layoutSwitchByToggle()
    {
        QFETCH(QString, from);
        QFETCH(QString, toggled);
        QFETCH(QString, layout);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, log);
        Strip s(from);
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QAbstractButton* target =
            toggled == QLatin1String("Grid") ? s.strip->gridLayoutButton() : s.strip->tabsLayoutButton();
        QSignalSpy clicked(target, &QAbstractButton::clicked);

        const atspireader::Reading before =
            atspireader::read(QStringLiteral("workspace-layout-switch-atspi-tree"), QStringLiteral("Toggle"), toggled);
        QVERIFY2(before.failure.isEmpty(), qPrintable(before.failure));
        QCOMPARE(atspireader::toggles(before.tree).keys(), (QStringList{"Grid", "Tabs"}));
        QCOMPARE(before.outcome, QStringLiteral("done"));

        QTRY_COMPARE(clicked.count(), 1);
        QTRY_COMPARE(s.layout.value(), layout);
        QTRY_COMPARE(s.log, log);
        QCOMPARE(s.listed(), listed);
        QCOMPARE(s.strip->gridLayoutButton()->isChecked(), layout == QLatin1String("grid"));
        QCOMPARE(s.strip->tabsLayoutButton()->isChecked(), layout == QLatin1String("tabs"));

        const atspireader::Reading after = atspireader::read(QStringLiteral("workspace-layout-switch-atspi-tree"));
        QVERIFY2(after.failure.isEmpty(), qPrintable(after.failure));
        const QMap<QString, bool> expected{{"Grid", layout == QLatin1String("grid")},
                                           {"Tabs", layout == QLatin1String("tabs")}};
        QVERIFY2(atspireader::toggles(after.tree) == expected, qPrintable(after.dumpNote));
    }

    // The strip's tabs are page tabs, the active one selected; a press through the bus selects a tab as a click does.
    void tabsArePressablePageTabs()
    {
        Strip s(QStringLiteral("grid"));
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const atspireader::Reading reading =
            atspireader::read(QStringLiteral("workspace-strip-tabs-atspi-tree"), QStringLiteral("Press"), "f1");
        QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
        QMap<QString, bool> tabs; // name -> selected
        for (const QJsonObject& node : atspireader::withRole(reading.tree, {QStringLiteral("page tab")})) {
            QVERIFY2(has(node, "actions", QStringLiteral("Press")), qPrintable(reading.dumpNote));
            tabs.insert(node.value("name").toString(), has(node, "states", QStringLiteral("selected")));
        }
        const QMap<QString, bool> expected{{"Grid", true}, {"f1", false}};
        QVERIFY2(tabs == expected, qPrintable(reading.dumpNote));
        QCOMPARE(reading.outcome, QStringLiteral("done"));
        QTRY_COMPARE(s.log, QStringList{"select f1"});
    }

    // The "+" menu and the Grid Settings pop-up, opened by keyboard, are read under their buttons; an entry
    // pressed through the bus does what choosing it does.
    void popupsUnderTheirButtons_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("parts"); // names of the controls read inside the pop-up
        QTest::addColumn<QString>("pressed");
        QTest::addRow("the + menu: three entries")
            << "Add"
            << "menu" << QStringList{"Open Local Terminal", "Open SSH", "Open SFTP"} << "Open SSH";
        QTest::addRow("Grid Settings: its columns, sliders and Reset")
            << "Grid Settings"
            << "dialog"
            << QStringList{"Columns Auto", "Columns 4", "Card height", "Column spacing", "Row spacing", "Reset"}
            << "Columns 3";
    }
    void popupsUnderTheirButtons()
    {
        QFETCH(QString, opener);
        QFETCH(QString, role);
        QFETCH(QStringList, parts);
        QFETCH(QString, pressed);
        Strip s(QStringLiteral("grid"));
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        auto* button = opener == QLatin1String("Add") ? static_cast<QWidget*>(s.strip->addButton())
                                                      : s.strip->gridSettingsButton();
        QVERIFY(button);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QPointer<QWidget> popup = opener == QLatin1String("Add") ? static_cast<QWidget*>(WorkspaceAddMenu::current())
                                                                 : static_cast<GridSettingsButton*>(button)->popup();
        QVERIFY(popup);
        QVERIFY(QTest::qWaitForWindowExposed(popup));

        const atspireader::Reading reading =
            atspireader::read(QStringLiteral("workspace-popup-atspi-tree"), QStringLiteral("Press"), pressed);
        QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
        const QString& where = reading.dumpNote;

        // The opener is expanded with the pop-up, named after it, as its one child.
        const QList<QJsonObject> openers = atspireader::nodes(reading.tree, [&opener](const QJsonObject& n) {
            return n.value("name").toString() == opener && has(n, "states", QStringLiteral("expanded"));
        });
        QVERIFY2(openers.size() == 1,
                 qPrintable(QStringLiteral("%1 expanded openers%2").arg(openers.size()).arg(where)));
        const QJsonArray children = openers.first().value("children").toArray();
        QVERIFY2(children.size() == 1, qPrintable(where));
        const QJsonObject shown = children.first().toObject();
        QCOMPARE(shown.value("name").toString(), opener);
        QVERIFY2(shown.value("role").toString().endsWith(role), qPrintable(shown.value("role").toString() + where));
        // Each control once, with an action a reader works it by (a press, a slider's steps).
        for (const QString& part : parts) {
            const QList<QJsonObject> controls = atspireader::nodes(shown, [&part](const QJsonObject& n) {
                return n.value("name").toString() == part &&
                    (has(n, "actions", QStringLiteral("Press")) || has(n, "actions", QStringLiteral("Increase")));
            });
            QVERIFY2(controls.size() == 1,
                     qPrintable(part + QStringLiteral(" is not a control in the pop-up") + where));
        }

        QCOMPARE(reading.outcome, QStringLiteral("done"));
        if (opener == QLatin1String("Add")) {
            QTRY_COMPARE(s.log, QStringList{"add ssh"});
            QTRY_VERIFY(!popup || !popup->isVisible());
        } else {
            QTRY_COMPARE(s.grid.state().columns, 3);
        }
    }
};

QTEST_MAIN(TestWorkspaceStripReader)
#include "tst_workspacestripreader.moc"
