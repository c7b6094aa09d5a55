// The workspace grid's settings: what the holder loads from the preferences, publishes and writes, and what
// the settings panel shows and changes. The panel renders to PNGs under <build>/test-artifacts/workspaces.
#include "CrashFixtures.h"
#include "WorkspaceViews.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/workspaces/WorkspaceGridSettings.h"
#include "screens/workspaces/GridSettingsPopover.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/ThemeStyle.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace korvane;
using workspace_views::savePng;
using workspace_views::setUpWindow;

using Stored = QMap<QString, QString>;
using Slider = GridSettingsPopover::Slider;

// Lets the record be a data column. Stored and the lists need no such line, as Qt registers its
// own containers of known types itself.
Q_DECLARE_METATYPE(WorkspaceGridSettings)

namespace {

// The data functions pick keys by position: 0 is the column count, 1 the card height, 2 the column
// spacing and 3 the row spacing. A new order here would silently swap the keys in their rows.
const QStringList kKeys{QString::fromLatin1(WorkspaceGridSettings::columnsKey),
                        QString::fromLatin1(WorkspaceGridSettings::cardHeightKey),
                        QString::fromLatin1(WorkspaceGridSettings::columnSpacingKey),
                        QString::fromLatin1(WorkspaceGridSettings::rowSpacingKey)};

// A preferences file of its own with the given keys, a recording crash reporter, and the holder over them.
struct Rig {
    // Everything is built in the order it depends on: the reporter and the seeded file first, then
    // the preferences on that file, then the holder, which reads the stored values as it is built.
    explicit Rig(const Stored& stored = {}, const QString& fileName = QStringLiteral("prefs.ini"))
    {
        auto recording = std::make_unique<RecordingSentrySink>();
        // The pointer is taken before the sink moves into the reporter. From then on it is only
        // borrowed, and it is good for as long as the reporter lives.
        sink = recording.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(recording));
        path = dir.filePath(fileName);
        {
            // The inner block ends the life of this QSettings, which writes its values to disk
            // before Preferences opens the same path.
            QSettings seed(path, QSettings::IniFormat);
            for (auto it = stored.begin(); it != stored.end(); ++it)
                seed.setValue(it.key(), it.value());
        }
        preferences = std::make_unique<Preferences>(path);
        holder = std::make_unique<WorkspaceGridSettingsNotifier>(
            WorkspaceGridSettingsNotifier::Dependencies{.preferences = *preferences, .reporter = *reporter});
    }

    // The grid keys as the file holds them now (read afresh from disk).
    Stored onDisk() const
    {
        // Only the four grid keys are looked at, and a key that is absent from the file stays
        // absent from the map. An empty map therefore means that none of them was written. Values
        // come back as text, so 12.5 compares as "12.5".
        Stored out;
        QSettings file(path, QSettings::IniFormat);
        for (const QString& key : kKeys) {
            if (file.contains(key))
                out.insert(key, file.value(key).toString());
        }
        return out;
    }

    // One "feature/operation" text for each recorded event, in the order they came; a part the
    // event lacks is left empty.
    QStringList reports() const
    {
        QStringList out;
        for (const SentryEvent& e : sink->events)
            out << e.feature.value_or(QString()) + QLatin1Char('/') + e.operation.value_or(QString());
        return out;
    }

    // Members are destroyed in reverse order: the holder goes before the preferences and the
    // reporter it was built on, and the folder with the file goes last. Keep that order when
    // adding a member.
    QTemporaryDir dir;
    QString path;
    RecordingSentrySink* sink = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<WorkspaceGridSettingsNotifier> holder;
};

// A window as the application's root sets it up (theme and texts) holding the settings panel.
struct PanelWindow {
    // The holder belongs to the caller, so a test declares its Rig before its PanelWindow and the
    // panel is gone before the holder is.
    PanelWindow(WorkspaceGridSettingsNotifier& holder, bool dark)
    {
        // The theme and the texts are put on the window first, so that both are already above the
        // panel when it is built.
        setUpWindow(window, dark);
        auto* column = new QVBoxLayout(&window);
        panel = new GridSettingsPopover(holder, &window);
        column->addWidget(panel);
        window.show();
    }
    // The window owns the panel as its child; the pointer below is for reaching it and must not be
    // deleted.
    QWidget window;
    GridSettingsPopover* panel = nullptr;
};

} // namespace

// The first tests drive the holder alone, the later ones reach it through the panel and its
// button. Each run makes its own Rig with its own temporary folder, so no row sees what another
// one wrote.
class TestGridSettings : public QObject {
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void changes_data();
    void changes();
    void failedWriteKeepsThePublishedValue();

    void panelShowsTheStoredValues_data();
    void panelShowsTheStoredValues();
    void panelChanges_data();
    void panelChanges();
    void buttonOpensThePanelUnderItself();
    void renders_data();
    void renders();
};

void TestGridSettings::load_data()
{
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<WorkspaceGridSettings>("expected");
    QTest::addColumn<QStringList>("reports");

    // The default record is 2 columns, a height of 400 and both spacings 10, in the field order
    // used by the braced records below.
    const WorkspaceGridSettings defaults;
    const QString columns = kKeys[0], height = kKeys[1], colGap = kKeys[2], rowGap = kKeys[3];
    QTest::addRow("first start: the defaults") << Stored{} << defaults << QStringList{};
    QTest::addRow("all four stored") << Stored{{columns, "3"}, {height, "300"}, {colGap, "12.5"}, {rowGap, "4"}}
                                     << WorkspaceGridSettings{3, 300, 12.5, 4} << QStringList{};
    // A stored 0 is a choice of its own and must not be taken for a missing value, which would
    // give 2. The three keys that are not stored fall back to their defaults.
    QTest::addRow("Auto is a stored 0") << Stored{{columns, "0"}} << WorkspaceGridSettings{0, 400, 10, 10}
                                        << QStringList{};
    // The panel offers counts up to 4, heights in steps of 10 and spacings up to 28, so 7, 525 and
    // 40 all lie outside what it can set. Loading neither clamps nor rounds them.
    QTest::addRow("values outside the panel's ranges are used unchanged")
        << Stored{{columns, "7"}, {height, "525"}, {rowGap, "40"}} << WorkspaceGridSettings{7, 525, 10, 40}
        << QStringList{};
    // Loading takes all or nothing: the 300 and the 20 are readable here, yet the result has 400
    // and 10 because one key failed.
    QTest::addRow("text under the columns key: every default stays, reported")
        << Stored{{columns, "wide"}, {height, "300"}, {colGap, "20"}} << defaults
        << QStringList{"workspaces/workspaceGridSettings.load"};
    // Cutting 2.5 down to 2 would look just like the default count. The stored height tells them
    // apart: a lenient load would give 300, the expected record has 400.
    QTest::addRow("a fraction under the columns key is not an integer")
        << Stored{{columns, "2.5"}, {height, "300"}} << defaults
        << QStringList{"workspaces/workspaceGridSettings.load"};
    // Here the bad value is under the last key. The good count of 3 read before it must not leak
    // into the result, which still has 2 columns.
    QTest::addRow("text under a spacing key: every default stays, reported")
        << Stored{{columns, "3"}, {rowGap, "tight"}} << defaults
        << QStringList{"workspaces/workspaceGridSettings.load"};
    // Qt's conversion from text to a double accepts "inf", so a check that only asks whether the
    // text parsed would let it through.
    QTest::addRow("a number that is not finite is refused")
        << Stored{{height, "inf"}} << defaults << QStringList{"workspaces/workspaceGridSettings.load"};
}

void TestGridSettings::load()
{
    QFETCH(Stored, stored);
    QFETCH(WorkspaceGridSettings, expected);
    QFETCH(QStringList, reports);

    const Rig rig(stored);
    QCOMPARE(rig.holder->state(), expected);
    QCOMPARE(rig.reports(), reports);
    // Loading never writes: what was stored is still all there is.
    QCOMPARE(rig.onDisk(), stored);
}

// An operation is a setter's name and its value, parted by a space. The published column is the
// whole record after it, while the written column holds just the keys that may be in the file
// afterwards.
void TestGridSettings::changes_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<WorkspaceGridSettings>("published");
    QTest::addColumn<Stored>("written");

    const QString columns = kKeys[0], height = kKeys[1], colGap = kKeys[2], rowGap = kKeys[3];
    QTest::addRow("Auto stores 0") << "columns 0" << WorkspaceGridSettings{0, 400, 10, 10} << Stored{{columns, "0"}};
    // The default count is 2 already, so the record does not change. It must still be published
    // and stored, which an early return on equal values would prevent.
    QTest::addRow("the count already chosen is written again")
        << "columns 2" << WorkspaceGridSettings{} << Stored{{columns, "2"}};
    QTest::addRow("card height: only its key")
        << "cardHeight 250" << WorkspaceGridSettings{2, 250, 10, 10} << Stored{{height, "250"}};
    QTest::addRow("column spacing") << "columnSpacing 17" << WorkspaceGridSettings{2, 400, 17, 10}
                                    << Stored{{colGap, "17"}};
    QTest::addRow("row spacing keeps a fraction")
        << "rowSpacing 10.5" << WorkspaceGridSettings{2, 400, 10, 10.5} << Stored{{rowGap, "10.5"}};
    QTest::addRow("reset writes all four even when nothing changed")
        << "reset" << WorkspaceGridSettings{}
        << Stored{{columns, "2"}, {height, "400"}, {colGap, "10"}, {rowGap, "10"}};
}

void TestGridSettings::changes()
{
    QFETCH(QString, operation);
    QFETCH(WorkspaceGridSettings, published);
    QFETCH(Stored, written);

    Rig rig;
    QCOMPARE(rig.onDisk(), Stored{}); // nothing written until the user changes something
    QList<WorkspaceGridSettings> seen;
    // The watcher is expected to hear of changes only. If it were also called with the present
    // state on registering, the list checked below would hold two records.
    rig.holder->watch(rig.holder.get(), [&](const WorkspaceGridSettings& s) { seen << s; });

    // "cardHeight 250" splits into the name and 250. "reset" has no second part, so its value
    // becomes 0 and is not used.
    const QString name = operation.section(u' ', 0, 0);
    const double value = operation.section(u' ', 1, 1).toDouble();
    if (name == QLatin1String("columns"))
        rig.holder->setColumns(int(value));
    else if (name == QLatin1String("cardHeight"))
        rig.holder->setCardHeight(value);
    else if (name == QLatin1String("columnSpacing"))
        rig.holder->setColumnSpacing(value);
    else if (name == QLatin1String("rowSpacing"))
        rig.holder->setRowSpacing(value);
    else
        rig.holder->reset();

    QCOMPARE(seen, QList<WorkspaceGridSettings>{published}); // one publication, the whole record
    // The setters write before they return, so the file can be read at once without running the
    // event loop. For "cardHeight 250" it holds the height and none of the other three keys.
    QCOMPARE(rig.onDisk(), written);
    QCOMPARE(rig.reports(), QStringList{});

    // What was written is what the next process loads.
    Preferences again(rig.path);
    SentryReporter quiet{SentryOptions{}};
    // The second holder has only the file to go by. After "cardHeight 250" it reads 250 and fills
    // in 2, 10 and 10 from the defaults, which gives the published record again.
    const WorkspaceGridSettingsNotifier next({.preferences = again, .reporter = quiet});
    QCOMPARE(next.state(), published);
}

void TestGridSettings::failedWriteKeepsThePublishedValue()
{
    Rig rig;
    // A preferences file under a regular file: no write can succeed.
    QFile blocker(rig.dir.filePath(QStringLiteral("not-a-folder")));
    // Opening for writing creates the file, and that is all it is needed for. A regular file in
    // place of a folder stops the write for every user, whereas read-only permissions would not
    // stop an administrator.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences unwritable(blocker.fileName() + QStringLiteral("/prefs.ini"));
    // This holder shares the rig's reporter, so its failures land in the same recorded list; the
    // rig's own holder is left alone.
    WorkspaceGridSettingsNotifier holder({.preferences = unwritable, .reporter = *rig.reporter});
    QCOMPARE(rig.reports(), QStringList{}); // nothing stored is no failure

    holder.setColumns(4); // the failure stays inside the setter
    // The new count stays published though it could not be stored, so the user keeps the choice
    // for this session.
    QCOMPARE(holder.state().columns, 4);
    QCOMPARE(rig.reports(), QStringList{"workspaces/workspaceGridSettings.write"});
    // The context names the key that failed and not its value. Taking the last event is fine
    // because the line before has made sure there is one, and a missing context fails the
    // comparison instead of throwing.
    QCOMPARE(QString::fromStdString(rig.sink->events.last().korvaneContext.value_or(Json()).dump()),
             QStringLiteral(R"({"key":"workspaceGridColumns"})"));
}

// The slider values and the labels are listed in the order card height, column spacing, row
// spacing. They are separate columns because a slider can only stand on its own steps, while a
// label tells what is stored.
void TestGridSettings::panelShowsTheStoredValues_data()
{
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<int>("selectedSegment"); // -1: none
    QTest::addColumn<QList<double>>("sliderValues");
    QTest::addColumn<QStringList>("labels");

    const QString columns = kKeys[0], height = kKeys[1], colGap = kKeys[2], rowGap = kKeys[3];
    QTest::addRow("defaults") << Stored{} << 2 << QList<double>{400, 10, 10} << QStringList{"400pt", "10pt", "10pt"};
    // The height slider moves in tens, so 525 has no position of its own and the slider stands at
    // 520.
    QTest::addRow("525 shows 520 and 525pt")
        << Stored{{height, "525"}} << 2 << QList<double>{520, 10, 10} << QStringList{"525pt", "10pt", "10pt"};
    // The row spacing of 2.4 shows both effects: the slider stops at its minimum of 4, and the
    // label rounds the stored number to "2pt".
    QTest::addRow("below the ranges: the sliders at their minimum, the labels as stored")
        << Stored{{columns, "0"}, {height, "100"}, {colGap, "1"}, {rowGap, "2.4"}} << 0 << QList<double>{180, 4, 4}
        << QStringList{"100pt", "1pt", "2pt"};
    QTest::addRow("a count outside 0 to 4 marks no segment")
        << Stored{{columns, "7"}, {rowGap, "28"}} << -1 << QList<double>{400, 10, 28}
        << QStringList{"400pt", "10pt", "28pt"};
}

void TestGridSettings::panelShowsTheStoredValues()
{
    QFETCH(Stored, stored);
    QFETCH(int, selectedSegment);
    QFETCH(QList<double>, sliderValues);
    QFETCH(QStringList, labels);

    Rig rig(stored);
    PanelWindow window(*rig.holder, true);
    GridSettingsPopover& panel = *window.panel;
    // All five segments are checked, so a second one left selected fails too. With -1 no value
    // matches and every segment must be unselected.
    for (int value = 0; value < 5; ++value)
        QCOMPARE(panel.segment(value)->property("selected").toBool(), value == selectedSegment);
    for (int i = 0; i < 3; ++i) {
        const auto which = Slider(i);
        // A slider holds an integer position, which sliderValue turns into the setting's own unit
        // before it is compared.
        QCOMPARE(GridSettingsPopover::sliderValue(which, panel.slider(which)->value()), sliderValues[i]);
        QCOMPARE(panel.valueLabel(which)->text(), labels[i]);
    }
    // Showing a value, clamped or not, is not a change.
    QCoreApplication::processEvents();
    // Pending events have run by now, so a delayed write would show. A slider that wrote back its
    // clamped position would leave 180 here in place of the stored 100.
    QCOMPARE(rig.onDisk(), stored);
}

// Every row starts from the defaults, so the expected numbers show the steps: one key press takes
// the height from 400 to 410 and the column spacing from 10 to 9, and End takes the row spacing to
// its maximum of 28.
void TestGridSettings::panelChanges_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<WorkspaceGridSettings>("published");
    QTest::addColumn<Stored>("written");

    const QString columns = kKeys[0], height = kKeys[1], colGap = kKeys[2], rowGap = kKeys[3];
    QTest::addRow("Auto: 0 stored") << "segment 0" << WorkspaceGridSettings{0, 400, 10, 10} << Stored{{columns, "0"}};
    QTest::addRow("the selected segment again: written again")
        << "segment 2" << WorkspaceGridSettings{} << Stored{{columns, "2"}};
    QTest::addRow("card height one step right: 410")
        << "cardHeight right" << WorkspaceGridSettings{2, 410, 10, 10} << Stored{{height, "410"}};
    QTest::addRow("column spacing one step left: 9")
        << "columnSpacing left" << WorkspaceGridSettings{2, 400, 9, 10} << Stored{{colGap, "9"}};
    QTest::addRow("row spacing to its end: 28")
        << "rowSpacing end" << WorkspaceGridSettings{2, 400, 10, 28} << Stored{{rowGap, "28"}};
    QTest::addRow("Reset: all four written") << "reset" << WorkspaceGridSettings{}
                                             << Stored{{columns, "2"}, {height, "400"}, {colGap, "10"}, {rowGap, "10"}};
}

void TestGridSettings::panelChanges()
{
    QFETCH(QString, action);
    QFETCH(WorkspaceGridSettings, published);
    QFETCH(Stored, written);

    Rig rig;
    PanelWindow window(*rig.holder, false);
    GridSettingsPopover& panel = *window.panel;
    const QString what = action.section(u' ', 0, 0);
    const QString how = action.section(u' ', 1, 1);
    if (what == QLatin1String("segment")) {
        // Real clicks and key presses are used so that the connections from the controls to the
        // holder are tested, not just the setters.
        QTest::mouseClick(panel.segment(how.toInt()), Qt::LeftButton);
    } else if (what == QLatin1String("reset")) {
        QTest::mouseClick(panel.resetButton(), Qt::LeftButton);
    } else {
        // The last branch catches what is left, so a new slider in the data needs a branch here
        // and a new key needs one below.
        const Slider which = what == QLatin1String("cardHeight") ? Slider::cardHeight
            : what == QLatin1String("columnSpacing")             ? Slider::columnSpacing
                                                                 : Slider::rowSpacing;
        QSlider* slider = panel.slider(which);
        slider->setFocus();
        QTest::keyClick(slider,
                        how == QLatin1String("right")      ? Qt::Key_Right
                            : how == QLatin1String("left") ? Qt::Key_Left
                                                           : Qt::Key_End);
    }
    // The holder and the file are checked without waiting, as both must be up to date once the
    // input event has been handled.
    QCOMPARE(rig.holder->state(), published);
    QCOMPARE(rig.onDisk(), written);
    // The panel follows what was published.
    QTRY_VERIFY(panel.segment(published.columns)->property("selected").toBool());
    // The panel may catch up a little later than the holder, hence the waiting checks. In the row
    // that goes one step right this waits for "410pt".
    QTRY_COMPARE(panel.valueLabel(Slider::cardHeight)->text(), QString::number(published.cardHeight) + "pt");
}

// Follows the pop-up through its life: opened by a click, placed, used and closed with Escape.
void TestGridSettings::buttonOpensThePanelUnderItself()
{
    Rig rig;
    QWidget window;
    setUpWindow(window, true);
    window.resize(400, 300);
    auto* button = new GridSettingsButton(*rig.holder, &window);
    button->move(40, 20);
    window.show();
    // The place of the pop-up is compared in screen coordinates, which are only settled once the
    // window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->toolTip(), QStringLiteral("Grid Settings"));
    QCOMPARE(button->size(), QSize(30, 30));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->popup());
    QVERIFY(button->popup()->isVisible());
    // The point is the button's lower left corner: (0, 30) in the button's own coordinates, mapped
    // to the screen.
    QCOMPARE(button->popup()->geometry().topLeft(), button->mapToGlobal(QPoint(0, button->height())));
    QCOMPARE(button->popover()->width(), GridSettingsPopover::panelWidth);

    // Working a control inside keeps the pop-up open.
    QTest::mouseClick(button->popover()->segment(3), Qt::LeftButton);
    QCOMPARE(rig.holder->state().columns, 3);
    // popup() gives null once the pop-up is gone, so the pointer is tested before its visibility
    // is asked for.
    QVERIFY(button->popup() && button->popup()->isVisible());

    QTest::keyClick(button->popup(), Qt::Key_Escape);
    // Closing has to end with popup() being null and not just with a hidden pop-up; that may take
    // a turn of the event loop, so the check waits.
    QTRY_VERIFY(!button->popup());
}

void TestGridSettings::renders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("dark") << true;
    QTest::addRow("light") << false;
}

void TestGridSettings::renders()
{
    QFETCH(bool, dark);
    // The height of 525 is chosen over a round one so that the picture shows a label and a slider
    // that differ.
    Rig rig({{kKeys[0], "3"}, {kKeys[1], "525"}});
    QWidget window;
    setUpWindow(window, dark);
    window.resize(420, 420);
    auto* button = new GridSettingsButton(*rig.holder, &window);
    button->move(20, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Opened by a direct call, since the click is covered by the test above and only the look
    // matters here.
    button->openPopover();
    QVERIFY(button->popup());
    QCoreApplication::processEvents();
    // A failed save marks the test as failed, but the check inside savePng returns from that
    // helper only, so the line below still runs.
    savePng(*button->popup(), QStringLiteral("grid-settings-popover-") + (dark ? "dark" : "light"));
    // Opening and drawing the panel must leave the file as it was. The outer parentheses keep the
    // macro from splitting its argument at the commas inside the braces.
    QCOMPARE(rig.onDisk(), (Stored{{kKeys[0], "3"}, {kKeys[1], "525"}}));
}

// Supplies main with the application object that the widgets need. The moc output is included
// after it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestGridSettings)
#include "tst_gridsettings.moc"
