// The frame every record tile shares (hosts, rules, devices, snippets, known hosts): the names and properties it
// sets for its form, and which gestures ask for the record's menu or activate it.
#include "widgets/common/RecordTile.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace korvane;

namespace {

// A tile that lays out nothing of its own: the frame alone, as a section's tile starts.
class FrameOnly final : public RecordTile {
public:
    FrameOnly(const RecordTileFrame& frame, Form form, QWidget* parent)
        : RecordTile(frame, form, parent)
    {}
};

// Builds the frame that the tests share. Without a menu `menuName` keeps its default, which is
// what the "no menu" rows of gestures() rely on; `menuSize` is set in both cases.
RecordTileFrame hostFrame(bool withMenu, bool activatable)
{
    RecordTileFrame frame;
    frame.kind = QStringLiteral("host");
    frame.accessibleName = QStringLiteral("web");
    frame.accessibleDescription = QStringLiteral("root@10.0.0.1");
    // Names the property that carries the id: with these values the tile answers 7 for "hostId".
    frame.idProperty = "hostId";
    frame.id = 7;
    if (withMenu)
        frame.menuName = QStringLiteral("Host actions: web");
    frame.menuSize = QSize(28, 28);
    frame.activatable = activatable;
    return frame;
}

enum class Gesture { MenuKey, ShiftF10, F10, Enter, Space, DoubleClick, RightDoubleClick, SecondaryClick };

} // namespace

// Lets QTest store a Gesture in a data column. The macro has to stand at global scope, after the
// enum and before the first addColumn<Gesture>().
Q_DECLARE_METATYPE(Gesture)

class TestRecordTile : public QObject {
    Q_OBJECT
private slots:
    void frameForEachForm_data();
    void frameForEachForm();
    void gestures_data();
    void gestures();
    void menuButtonAsksBelowItself();
};

void TestRecordTile::frameForEachForm_data()
{
    QTest::addColumn<RecordTile::Form>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("formName");
    QTest::addColumn<bool>("card");
    // The object name joins the frame's kind to the shape, "host" and "-row". Both row forms share
    // it, so the "form" property is what tells wide from compact.
    QTest::addRow("wide row") << RecordTile::Form::WideRow << "host-row"
                              << "wide" << false;
    QTest::addRow("compact row") << RecordTile::Form::CompactRow << "host-row"
                                 << "compact" << false;
    QTest::addRow("card") << RecordTile::Form::Card << "host-card"
                          << "card" << true;
    // Reports the same name, form and role as the plain card: these properties do not tell the two
    // apart.
    QTest::addRow("centred card") << RecordTile::Form::CentredCard << "host-card"
                                  << "card" << true;
}

void TestRecordTile::frameForEachForm()
{
    QFETCH(RecordTile::Form, form);
    QFETCH(QString, name);
    QFETCH(QString, formName);
    QFETCH(bool, card);
    QWidget window;
    // Declared after the window, so it is destroyed first and leaves its parent before the window
    // deletes its children.
    FrameOnly tile(hostFrame(true, false), form, &window);
    QCOMPARE(tile.objectName(), name);
    QCOMPARE(tile.property("form").toString(), formName);
    // Compares two booleans: a card must have the role "card", while for a row any other value, or
    // none, passes.
    QCOMPARE(tile.property("role").toString() == QLatin1String("card"), card);
    QCOMPARE(tile.property("hostId").toInt(), 7);
    // An invalid QVariant means that no such property exists: the id goes under the name the frame
    // gives, not under a general one as well.
    QVERIFY(!tile.property("recordId").isValid());
    QCOMPARE(tile.accessibleName(), QStringLiteral("web"));
    QCOMPARE(tile.accessibleDescription(), QStringLiteral("root@10.0.0.1"));
    QCOMPARE(tile.focusPolicy(), Qt::StrongFocus);
    QToolButton* menu = tile.menuButton();
    // Stops here on null, since the checks below dereference the button.
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("host-menu"));
    QCOMPARE(menu->accessibleName(), QStringLiteral("Host actions: web"));
    QCOMPARE(menu->toolTip(), QStringLiteral("More"));
    QCOMPARE(menu->size(), QSize(28, 28));
    QCOMPARE(menu->focusPolicy(), Qt::StrongFocus);
}

// The last two columns are the expected numbers of menuRequested and activated signals, so every
// row also checks that a gesture does not set off the other action.
void TestRecordTile::gestures_data()
{
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<bool>("withMenu");
    QTest::addColumn<bool>("activatable");
    QTest::addColumn<int>("menus");
    QTest::addColumn<int>("activations");
    QTest::addRow("menu key asks for the menu") << Gesture::MenuKey << true << false << 1 << 0;
    QTest::addRow("Shift+F10 asks for the menu") << Gesture::ShiftF10 << true << false << 1 << 0;
    // Both the menu and activation are on, so the zeros come from the key itself and not from a
    // feature switched off. The Space and secondary double-click rows do the same.
    QTest::addRow("F10 alone asks for nothing") << Gesture::F10 << true << true << 0 << 0;
    QTest::addRow("secondary click asks for the menu") << Gesture::SecondaryClick << true << false << 1 << 0;
    QTest::addRow("no menu: the menu key asks for nothing") << Gesture::MenuKey << false << false << 0 << 0;
    QTest::addRow("no menu: a secondary click asks for nothing") << Gesture::SecondaryClick << false << false << 0 << 0;
    QTest::addRow("Enter activates") << Gesture::Enter << true << true << 0 << 1;
    QTest::addRow("Space does not activate") << Gesture::Space << true << true << 0 << 0;
    QTest::addRow("double-click activates") << Gesture::DoubleClick << true << true << 0 << 1;
    QTest::addRow("secondary double-click does not activate") << Gesture::RightDoubleClick << true << true << 0 << 0;
    QTest::addRow("not activatable: Enter does nothing") << Gesture::Enter << true << false << 0 << 0;
    QTest::addRow("not activatable: double-click does nothing") << Gesture::DoubleClick << true << false << 0 << 0;
}

void TestRecordTile::gestures()
{
    QFETCH(Gesture, gesture);
    QFETCH(bool, withMenu);
    QFETCH(bool, activatable);
    QFETCH(int, menus);
    QFETCH(int, activations);
    QWidget window;
    window.resize(300, 100);
    auto* tile = new FrameOnly(hostFrame(withMenu, activatable), RecordTile::Form::WideRow, &window);
    tile->setGeometry(10, 10, 200, 32);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tile->setFocus();
    // The spies start after the window is shown and the focus set, so that they count what the
    // gesture causes and nothing from the set-up.
    QSignalSpy asked(tile, &RecordTile::menuRequested);
    QSignalSpy activated(tile, &RecordTile::activated);
    const QPoint centre = tile->mapToGlobal(QPoint(tile->width() / 2, tile->height() / 2));
    // Off the centre on purpose: the tile is 200x32 with its centre at 100,16, so a menu asked for
    // at the wrong one of the two points fails the position check.
    const QPoint pointer(20, 12);
    switch (gesture) {
    case Gesture::MenuKey:
        QTest::keyClick(tile, Qt::Key_Menu);
        break;
    case Gesture::ShiftF10:
        QTest::keyClick(tile, Qt::Key_F10, Qt::ShiftModifier);
        break;
    case Gesture::F10:
        QTest::keyClick(tile, Qt::Key_F10);
        break;
    case Gesture::Enter:
        QTest::keyClick(tile, Qt::Key_Return);
        break;
    case Gesture::Space:
        QTest::keyClick(tile, Qt::Key_Space);
        break;
    case Gesture::DoubleClick:
        QTest::mouseDClick(tile, Qt::LeftButton, {}, pointer);
        break;
    case Gesture::RightDoubleClick:
        QTest::mouseDClick(tile, Qt::RightButton, {}, pointer);
        break;
    // The event is built and sent directly, with its position in both tile and screen coordinates.
    // sendEvent() returns after delivery, so an event on the stack is enough.
    case Gesture::SecondaryClick: {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pointer, tile->mapToGlobal(pointer));
        QApplication::sendEvent(tile, &event);
        break;
    }
    }
    // Compared without waiting: the tile has to emit its signals while it handles the event.
    QCOMPARE(asked.size(), menus);
    QCOMPARE(activated.size(), activations);
    // Without a request the spy is empty and first() would have nothing to return.
    if (menus == 1) {
        // The keyboard asks at the tile's centre, the pointer where it is.
        const QPoint expected = gesture == Gesture::SecondaryClick ? tile->mapToGlobal(pointer) : centre;
        QCOMPARE(asked.first().first().toPoint(), expected);
    }
}

void TestRecordTile::menuButtonAsksBelowItself()
{
    QWidget window;
    window.resize(300, 100);
    auto* tile = new FrameOnly(hostFrame(true, true), RecordTile::Form::WideRow, &window);
    tile->setGeometry(10, 10, 200, 32);
    // FrameOnly lays out nothing, so the test places the button itself. At 160,2 and 28x28 it ends
    // within the 200x32 tile and can be clicked.
    tile->menuButton()->move(160, 2);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy asked(tile, &RecordTile::menuRequested);
    QSignalSpy activated(tile, &RecordTile::activated);
    QTest::mouseClick(tile->menuButton(), Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    // The button's rows run from 0 to 27, so 0,28 is the point just under its left edge. The
    // number follows `menuSize` in hostFrame() and must change with it.
    QCOMPARE(asked.first().first().toPoint(), tile->menuButton()->mapToGlobal(QPoint(0, 28)));
    // The tile is activatable here, so this shows that a click on the button does not also
    // activate the record.
    QCOMPARE(activated.size(), 0);
}

QTEST_MAIN(TestRecordTile)
#include "tst_recordtile.moc"
