// vardel::TerminalSurface on the real engine, driven with Qt input: scrolling and wheel rows, shortcuts, tap
// counting, drag selection with auto-scroll, mouse reports while the program tracks the mouse, the device
// pixel ratio, focus nodes, idleness, and when frames come (the pacing rules, and a flood of output).

#include "atlas/font/TerminalFonts.h"
#include "support/SfntBuilder.h"
#include "support/ViewFixtures.h"
#include "view/FramePacing.h"
#include "view/TerminalSurface.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

using namespace vardel;
using namespace vardel::testing;

// Puts a real view, controller and terminal engine together, feeds them Qt events and program
// output, and checks what comes out: the bytes sent to the program, the controller's selection and
// scroll state, and the pixels. A test writes as the program through the controller fixture,
// drives the view, then takes the bytes sent back; taking empties the store, so it is done once
// before the input under test to keep setup out of the result. Tests that compare pixels or count
// paints first wait for the view to catch up. The pacing rules are also checked alone, as plain
// values in data rows, which is why their type is registered here.
Q_DECLARE_METATYPE(vardel::FramePacing)

namespace {

// Pins the font, because cell positions and metrics depend on it. The family must be installed:
// one test looks its file up on the system, and another names its crafted font file after it.
TerminalTheme testTheme()
{
    TerminalTheme t;
    t.fontFamily = QStringLiteral("DejaVu Sans Mono");
    t.fontSize = 13;
    return t;
}

// One view with all it depends on. The view holds a plain pointer to the focus node and a clock
// that captures this fixture, so the fixture must stay where it was built; the unique_ptr and the
// declared destructor already rule out copies and moves.
struct ViewFixture {
    ControllerFixture term;
    ManualFocus focus;
    std::unique_ptr<TerminalSurface> view;
    // Milliseconds, and moved only by a test. Two clicks are exactly as far apart as the test adds
    // here, however slow the machine is.
    qint64 now = 1000000;

    explicit ViewFixture(bool focused = true, QSize size = QSize(640, 400))
    {
        focus.focused = focused;
        TerminalSurface::Options options;
        options.theme = testTheme();
        options.focusNode = &focus;
        // The literal 4 in cell(), and in the grid rectangle of the repaint test, is this padding;
        // change them together or the clicks land in other cells.
        options.padding = QMarginsF(4, 4, 4, 4);
        view = std::make_unique<TerminalSurface>(*term.controller, options);
        // Replaces the view's time source, so the tap intervals of the tests need no real waiting.
        view->clock = [this] { return now; };
        view->resize(size);
    }
    // The view goes first, while the controller, the focus node and the clock value it refers to
    // are all still alive.
    ~ViewFixture() { view.reset(); }

    double cellH() const { return view->metrics().cellHeight; }
    double cellW() const { return view->metrics().cellWidth; }
    // The centre of a cell in view coordinates.
    QPointF cell(int row, int col) const { return QPointF(4 + (col + 0.5) * cellW(), 4 + (row + 0.5) * cellH()); }
    // Sends the event synchronously, so its direct effects can be checked on the next line. As in
    // Qt's own events, held names the buttons down after the event: a press includes its button, a
    // release leaves it out, and a move passes NoButton as the button.
    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, pos, view->mapToGlobal(pos), button, held, mods);
        QApplication::sendEvent(view.get(), &e);
    }
    // Press and release share one position and one clock value, so a click has no length and
    // cannot count as a drag. Time between clicks has to be added to now by the caller.
    void click(QPointF pos)
    {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    }
    // Fills in the pixel delta and leaves the angle delta zero, as a touchpad does. The delta is
    // cut to a whole pixel: with a cell 16 pixels high, 2.5 cells are 40 and half a cell is 8,
    // which add up to exactly three cells. Negative values turn towards newer output.
    void wheelPixels(double dy, QPointF pos = QPointF(10, 10))
    {
        QWheelEvent e(pos, view->mapToGlobal(pos), QPoint(0, int(dy)), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &e);
    }
    // Line n lands in row n counted from the top of the scrollback, and the last line break leaves
    // the cursor on an empty row below. The count must exceed the rows on screen, or nothing is
    // there to scroll.
    void fillScrollback(int lines = 100)
    {
        QByteArray b;
        for (int i = 0; i < lines; ++i)
            b += "line " + QByteArray::number(i) + "\r\n";
        term.write(b);
    }
};

// Waits until the view shows everything written to it so far: its frame built (frame pacing may hold it for a
// display frame or more) and the paint that frame asked for done. A fixed wait instead ends too early on a loaded
// machine, and a paint that comes after it lands in whatever the test counts next.
bool shownAll(TerminalSurface& view)
{
    // The two minutes only bound a view that never gets done. The wait runs the event loop and
    // ends as soon as the frame is clean, so a passing test does not pay for them.
    if (!QTest::qWaitFor([&] { return !view.renderBox().frameDirty(); }, 120'000))
        return false;
    QCoreApplication::sendPostedEvents(); // the widget's update request: the paint itself
    return true;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// test itself: it fills the table for the slot of the same name, which then runs once per row.
// Tests build their own view, so only process-wide state such as the clipboard carries over, and
// the tests that read it set it first.
class TestTerminalView : public QObject {
    Q_OBJECT

private slots:
    void wheelRows_data();
    void wheelRows();
    void ctrlShortcuts_data();
    void ctrlShortcuts();
    void tapCounting_data();
    void tapCounting();
    void trackedPointer_data();
    void trackedPointer();
    void dragBelowGridAutoScrolls();
    void ratioChangeRemeasures();
    void focusNodeOwnership();
    void idleCostsNothing();
    void fontDataArrivesAfterTheFirstLayout();
    void fontDataByDefault();
    void clearShortcut_data();
    void clearShortcut();
    void keyRepeats_data();
    void keyRepeats();
    void ctrlKeysWithoutControlFormGoToTheWindow();
    void pointerShapeAndAutoHide();
    void touch_data();
    void touch();
    void partialRepaintsMatchAWholeFrame_data();
    void partialRepaintsMatchAWholeFrame();
    void drawsIntoItsWindowAroundAChild();
    void framePacing_data();
    void framePacing();
    void floodShowsItsLastStateWhenItStops();
    void picture();
};

void TestTerminalView::wheelRows_data()
{
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    // 2.5 cells: two rows now; another half cell completes the third. The wheel turns over row 4, column 6.
    QTest::newRow("alternate screen") << true << QByteArray() << QByteArray("\x1b[B\x1b[B") << QByteArray("\x1b[B");
    QTest::newRow("primary screen scrolls the scrollback only")
        << false << QByteArray() << QByteArray() << QByteArray();
    // Mode 1000 turns on button reports and 1006 their decimal form. Button 65 is the wheel
    // turning down, and cells count from 1 with the column first, so the cell at row 3, column 5
    // counted from 0 is reported as 6;4.
    QTest::newRow("tracked mouse: wheel reports at the pointer's cell")
        << true << QByteArray("\x1b[?1000h\x1b[?1006h") << QByteArray("\x1b[<65;6;4M\x1b[<65;6;4M")
        << QByteArray("\x1b[<65;6;4M");
}

void TestTerminalView::wheelRows()
{
    QFETCH(bool, alternate);
    QFETCH(QByteArray, modes);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    ViewFixture f;
    f.fillScrollback();
    if (alternate)
        f.term.write("\x1b[?1049h");
    f.term.write(modes);
    f.term.take();
    // The alternate screen has no scrollback to move in, so only the primary screen is set up this
    // way.
    if (!alternate)
        f.view->scrollPosition().jumpTo(0); // scrolled up: the wheel towards newer output moves the viewport
    const double before = f.view->scrollPosition().pixels();
    // With a cell of 16 pixels this turn is 40: two rows take 32 and 8 must be kept. The next turn
    // adds 8, which completes the third row. A view that dropped the rest, or rounded it up, would
    // fail one of the two comparisons.
    f.wheelPixels(-2.5 * f.cellH(), f.cell(3, 5));
    QCOMPARE(f.term.take(), first);
    f.wheelPixels(-0.5 * f.cellH(), f.cell(3, 5));
    QCOMPARE(f.term.take(), second);
    if (!alternate) {
        // Pixels and rows must agree: three cells from the top in the scroll position is row
        // offset 3 in the engine.
        QCOMPARE(f.view->scrollPosition().pixels(), before + 3 * f.cellH());
        QCOMPARE(f.term.controller->terminal().scrollbar().offset, 3u);
    }
}

void TestTerminalView::ctrlShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<bool>("select");
    // The byte columns need an explicit QByteArray in each row, because Qt Test turns a bare
    // string literal into a QString. The clipboard column below is a QString and can take plain
    // literals.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("selected"); // afterwards
    // The Linux map: plain Ctrl+letter is the program's, Ctrl+Shift+letter the terminal's.
    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    const auto ctrlShift = ctrl | Qt::ShiftModifier;
    QTest::newRow("Ctrl+Shift+C with a selection copies")
        << int(Qt::Key_C) << ctrlShift << true << QByteArray() << "hello" << true;
    QTest::newRow("Ctrl+Shift+C without one sends nothing")
        << int(Qt::Key_C) << ctrlShift << false << QByteArray() << "before" << false;
    // The control byte is the letter's place in the alphabet: C is 3, V is 22 (0x16), A is 1 and K
    // is 11 (0x0b).
    QTest::newRow("Ctrl+C with a selection interrupts (typing ends the selection)")
        << int(Qt::Key_C) << ctrl << true << QByteArray("\x03") << "before" << false;
    QTest::newRow("Ctrl+C without one interrupts")
        << int(Qt::Key_C) << ctrl << false << QByteArray("\x03") << "before" << false;
    QTest::newRow("Ctrl+Shift+V pastes") << int(Qt::Key_V) << ctrlShift << false << QByteArray("before") << "before"
                                         << false;
    QTest::newRow("Ctrl+V goes to the program")
        << int(Qt::Key_V) << ctrl << false << QByteArray("\x16") << "before" << false;
    QTest::newRow("Ctrl+Shift+A selects all, sends nothing")
        << int(Qt::Key_A) << ctrlShift << false << QByteArray() << "before" << true;
    QTest::newRow("Ctrl+A goes to the program")
        << int(Qt::Key_A) << ctrl << false << QByteArray("\x01") << "before" << false;
    QTest::newRow("Ctrl+K goes to the program")
        << int(Qt::Key_K) << ctrl << false << QByteArray("\x0b") << "before" << false;
}

void TestTerminalView::ctrlShortcuts()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(bool, select);
    QFETCH(QByteArray, sent);
    QFETCH(QString, clipboard);
    QFETCH(bool, selected);
    ViewFixture f;
    // A known text makes both outcomes visible: a copy replaces it, and a shortcut that must not
    // copy leaves it as it was.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The selection in the table covers columns 0 up to but not including 5 of this text, which is
    // the word "hello" the copy row expects.
    f.term.write("hello world");
    if (select)
        f.term.controller->updateSelection(0, 0, 0, 5, TerminalSelectionMode::normal);
    f.term.take();
    QTest::keyClick(f.view.get(), Qt::Key(key), mods);
    QByteArray out = f.term.take();
    if (key == Qt::Key_V && mods.testFlag(Qt::ShiftModifier))
        QVERIFY2(out.contains(sent), out.constData()); // inside bracketed-paste marks when the program asks
    else
        QCOMPARE(out, sent);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QCOMPARE(f.term.controller->selection().has_value(), selected);
}

// The rows at 299 and 350 ms close in on the time limit from both sides, and the last one is quick
// enough but 20 cells away, so that distance alone has to break the pair.
void TestTerminalView::tapCounting_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<double>("moveCells");
    QTest::addColumn<bool>("wordSelected");
    QTest::newRow("250 ms apart: a word") << 250 << 0.0 << true;
    QTest::newRow("299 ms apart: a word") << 299 << 0.0 << true;
    QTest::newRow("350 ms apart: two single taps") << 350 << 0.0 << false;
    QTest::newRow("far apart: two single taps") << 100 << 20.0 << false;
}

void TestTerminalView::tapCounting()
{
    QFETCH(int, gapMs);
    QFETCH(double, moveCells);
    QFETCH(bool, wordSelected);
    ViewFixture f;
    f.term.write("hello world");
    // The first tap is rounded to a whole pixel and the second is not, so the two differ by a
    // fraction of a pixel even with no cells between them. Taps need not hit the same point to
    // count as a pair.
    f.click(f.view->mapFromGlobal(f.view->mapToGlobal(f.cell(0, 1).toPoint())));
    f.now += gapMs;
    const QPointF second = f.cell(0, 1) + QPointF(moveCells * f.cellW(), 0);
    f.click(second);
    QCOMPARE(f.term.controller->selection().has_value(), wordSelected);
    if (wordSelected)
        QCOMPARE(f.term.controller->selectedText(), QStringLiteral("hello"));
    // A third quick tap selects the line, a fourth starts again and clears.
    if (wordSelected) {
        // 100 ms is counted from the tap before, not from the first one: after a gap of 299 ms the
        // third tap comes 399 ms after the first and must still extend the series.
        f.now += 100;
        f.click(second);
        QCOMPARE(f.term.controller->selectedText(), QStringLiteral("hello world"));
        f.now += 100;
        f.click(second);
        QVERIFY(!f.term.controller->selection());
    }
}

void TestTerminalView::trackedPointer_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    // Further reports may stand between the listed ones, since the search for each starts where
    // the one before ended. An empty list is stricter: nothing at all may be sent.
    QTest::addColumn<QList<QByteArray>>("reports"); // in order, each must occur
    QTest::addColumn<bool>("selects");
    // Button 0 is the left one, and 32 is added for motion while it is held. A capital M ends a
    // press or motion, a small m a release. The press at column 1, counted from 0, is therefore
    // 0;2;1M, and the motion to column 5 is 32;6;1M.
    QTest::newRow("left drag: press, motion, release")
        << Qt::LeftButton << Qt::KeyboardModifiers()
        << QList<QByteArray>{"\x1b[<0;2;1M", "\x1b[<32;6;1M", "\x1b[<0;6;1m"} << false;
    QTest::newRow("Shift drag selects and reports nothing")
        << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier) << QList<QByteArray>{} << true;
    QTest::newRow("secondary button: no press and nothing after it")
        << Qt::RightButton << Qt::KeyboardModifiers() << QList<QByteArray>{} << false;
}

void TestTerminalView::trackedPointer()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QList<QByteArray>, reports);
    QFETCH(bool, selects);
    ViewFixture f;
    // Mode 1002 reports motion only while a button is down, which is what this drag needs; 1006
    // gives the decimal form the rows are written in.
    f.term.write("hello world\x1b[?1002h\x1b[?1006h");
    f.term.take();
    f.mouse(QEvent::MouseButtonPress, f.cell(0, 1), button, button, mods);
    f.mouse(QEvent::MouseMove, f.cell(0, 3), Qt::NoButton, button, mods);
    f.mouse(QEvent::MouseMove, f.cell(0, 5), Qt::NoButton, button, mods);
    f.mouse(QEvent::MouseButtonRelease, f.cell(0, 5), button, Qt::NoButton, mods);
    const QByteArray out = f.term.take();
    qsizetype at = 0;
    for (const QByteArray& r : reports) {
        const qsizetype found = out.indexOf(r, at);
        QVERIFY2(found >= 0, (out.toPercentEncoding() + " lacks " + r.toPercentEncoding()).constData());
        at = found + r.size();
    }
    if (reports.isEmpty())
        QVERIFY2(out.isEmpty(), out.toPercentEncoding().constData());
    QCOMPARE(f.term.controller->selection().has_value(), selects);
}

void TestTerminalView::dragBelowGridAutoScrolls()
{
    ViewFixture f;
    f.fillScrollback();
    // Starting at the very top leaves the whole scrollback below, so a drag past the lower edge
    // has room to scroll.
    f.view->scrollPosition().jumpTo(0);
    QCOMPARE(f.term.controller->terminal().scrollbar().offset, 0u);
    const int rows = f.view->rows();
    QVERIFY(rows > 5);
    f.mouse(QEvent::MouseButtonPress, f.cell(2, 1), Qt::LeftButton, Qt::LeftButton);
    // Three rows below the last one is outside the grid while the button is still held. From here
    // no more events are sent: the view has to go on scrolling by itself while the event loop
    // runs.
    f.mouse(QEvent::MouseMove, f.cell(rows + 3, 4), Qt::NoButton, Qt::LeftButton);
    QVERIFY(f.view->autoScrolling());
    QTRY_VERIFY(f.term.controller->terminal().scrollbar().offset >= 3u);
    QVERIFY(f.term.controller->selection().has_value());
    // The selection follows the text: its start stays on line 2, its end reaches the last visible row.
    const auto sel = *f.term.controller->selection();
    // Selection rows count from the top of the scrollback, not of the window. Nothing was scrolled
    // at the press, so row 2 there is row 2 here, and it must not move with the viewport.
    QCOMPARE(std::min(sel.startRow, sel.endRow), 2);
    // The last visible row is rows - 1 plus the scroll offset, which is at least 3 by now. With 20
    // rows on screen the selection has to reach row 22 or further.
    QVERIFY(std::max(sel.startRow, sel.endRow) >= rows - 1 + 3);
    // Back inside the grid: the scrolling stops at once.
    f.mouse(QEvent::MouseMove, f.cell(rows / 2, 4), Qt::NoButton, Qt::LeftButton);
    QVERIFY(!f.view->autoScrolling());
    f.mouse(QEvent::MouseButtonRelease, f.cell(rows / 2, 4), Qt::LeftButton, Qt::NoButton);
    QVERIFY(f.term.controller->selection().has_value());
}

// The new ratio must reach the view, the glyph atlas and the paint state alike; if one of them
// kept the old value, glyphs would be drawn at another scale than the cells they go into.
void TestTerminalView::ratioChangeRemeasures()
{
    ViewFixture f;
    const double width = f.cellW();
    f.view->handleDevicePixelRatio(2.0);
    QCOMPARE(f.view->pixelRatio(), 2.0);
    QCOMPARE(f.view->renderBox().atlas()->config().devicePixelRatio, 2.0);
    QCOMPARE(f.view->renderBox().paintState().devicePixelRatio, 2.0);
    // Cells fall on whole device pixels at the new ratio.
    QCOMPARE(std::fmod(f.cellW() * 2.0, 1.0), 0.0);
    // Snapping to the device grid may shift the width a little: 7.5 is a legal width at ratio 2,
    // because it makes 15 device pixels, while 7.8 is not. A change of a whole unit would mean
    // that the ratio had been multiplied into the logical size.
    QVERIFY(std::abs(f.cellW() - width) < 1.0);
    const QImage image = f.view->grabImage();
    QCOMPARE(image.devicePixelRatio(), 2.0);
}

void TestTerminalView::focusNodeOwnership()
{
    ControllerFixture term;
    TerminalSurface::Options options;
    options.theme = testTheme();
    // No focus node is given in the options, so the view has to make one and own it.
    TerminalSurface view(*term.controller, options);
    QVERIFY(view.ownsFocusNode());
    ManualFocus given;
    view.setFocusNode(&given);
    QVERIFY(!view.ownsFocusNode());
    QCOMPARE(view.focusNode(), &given);
    // Setting focus on the given node has to arrive at the controller, which shows that the view
    // listens to the new node and not just stores it.
    given.set(true);
    QVERIFY(term.controller->hasFocus());
    // The given node is declared after the view and so is destroyed before it. Passing null takes
    // the view off that node while it still exists and brings back a node of the view's own.
    view.setFocusNode(nullptr);
    QVERIFY(view.ownsFocusNode());
}

namespace {
// Counts the paint events of the widget it is installed on. It returns false so that the event
// goes on to the widget; returning true would swallow the paint and the view would never draw.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

void TestTerminalView::idleCostsNothing()
{
    ViewFixture f(false);
    f.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    f.focus.set(false); // the shown window gave the view the keyboard focus; a view in the background:
    f.term.write("idle\r\n");
    QVERIFY(shownAll(*f.view));
    // Installed only after everything written so far has been shown, so the count starts at zero
    // for a view with nothing left to do.
    PaintCounter counter;
    f.view->installEventFilter(&counter);
    QTest::qWait(200);
    QCOMPARE(counter.paints, 0);
    QVERIFY(!f.view->blinkTimerActive());
    QVERIFY(!f.view->autoScrolling());
    // Output repaints; a focused blinking cursor runs the blink timer.
    f.term.write("more");
    QTRY_VERIFY(counter.paints > 0);
    f.focus.set(true);
    f.term.write("x");
    // Checked without running the event loop: the timer has to be running as soon as the focused
    // view has taken the output.
    QVERIFY(f.view->blinkTimerActive());
}

void TestTerminalView::fontDataArrivesAfterTheFirstLayout()
{
    // A font file of the theme's family among the assets, whose tables put the underline far from where
    // the laid-out text alone would: metrics measured with it are told apart from metrics without it.
    QTemporaryDir assets;
    QVERIFY(assets.isValid());
    QVERIFY(QDir(assets.path()).mkpath(QStringLiteral("fonts")));
    // Holds four tables and no glyph outlines, enough to measure from but not to draw with.
    // Metrics are read from the tables, while the text itself still comes from the installed
    // family.
    const QByteArray crafted = sfnt::build({{"head", sfnt::head(1000)},
                                            {"hhea", sfnt::hhea()},
                                            {"post", sfnt::post(-250, 150)},
                                            {"OS/2", sfnt::os2(2, 120, 200, 500, 700)}});
    QFile file(assets.path() + QStringLiteral("/fonts/DejaVuSansMono.ttf"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(crafted) == crafted.size());
    // Closing writes out what QFile still buffers. Without it the resolver could read a short or
    // empty file.
    file.close();
    // The resolver is declared before the view, which only gets a pointer to it, and therefore
    // outlives it.
    FontDataResolver resolver(assets.path() + QLatin1Char('/'));

    const TerminalTheme theme = testTheme();
    ControllerFixture term;
    ManualFocus focus;
    TerminalSurface::Options options;
    options.theme = theme;
    options.focusNode = &focus;
    options.fontResolver = &resolver;
    TerminalSurface view(*term.controller, options);
    view.resize(640, 400);
    // Both expected values are measured at the view's own ratio, so that they can be compared with
    // its metrics for exact equality on a screen of any scale.
    const double ratio = view.pixelRatio();
    const CellMetrics without = measureCellMetrics(std::nullopt, theme.fontFamily, ratio, theme.fontSize);
    const CellMetrics with = measureCellMetrics(crafted, theme.fontFamily, ratio, theme.fontSize);
    // Guards the test itself: if both ways of measuring gave the same result, the checks below
    // would pass without the file ever being read.
    QVERIFY2(!(with == without), "the crafted font does not change the metrics: the test shows nothing");

    // The first layout measures without the file; the file arrives on a later turn and is measured.
    QVERIFY(view.metrics() == without);
    // This is the first time the event loop runs, which is what lets the file arrive. Running it
    // any earlier, between building the view and the check above, would make that check depend on
    // timing.
    QTRY_VERIFY2(view.metrics() == with, qPrintable(view.metrics().toString()));
    QVERIFY(view.renderBox().paintState().metrics == with);

    // A theme that changes colours only keeps the file; another family drops it, is measured without a file
    // at once and with its own file when that arrives.
    TerminalTheme colours = theme;
    colours.palette = ColorPalette::light();
    // Again no event loop turn before the check: the metrics must be kept through the call, not
    // lost and found again later.
    view.setTheme(colours);
    QVERIFY(view.metrics() == with);
    TerminalTheme other = colours;
    other.fontFamily = QStringLiteral("DejaVu Sans");
    view.setTheme(other);
    QVERIFY(view.metrics() == measureCellMetrics(std::nullopt, other.fontFamily, ratio, other.fontSize));
    // The assets folder has no file for this family, so the expected data comes from the system's
    // fonts.
    const auto otherData = FontDataResolver::trySystemFonts(other.fontFamily);
    QVERIFY2(otherData, "DejaVu Sans not found: run scripts/install-deps.sh");
    QTRY_VERIFY(view.metrics() == measureCellMetrics(otherData, other.fontFamily, ratio, other.fontSize));
}

void TestTerminalView::fontDataByDefault()
{
    // Without a resolver of its own, the view finds the font file through its render cache's resolver.
    const TerminalTheme theme = testTheme();
    const auto data = FontDataResolver::trySystemFonts(theme.fontFamily);
    QVERIFY2(data, "DejaVu Sans Mono not found: run scripts/install-deps.sh");
    auto cache = std::make_shared<TerminalRenderCache>();
    ControllerFixture term;
    TerminalSurface::Options options;
    options.theme = theme;
    // Only the cache is set and no resolver is named. The cache is shared with the test, so its
    // resolver can be asked at the end.
    options.renderCache = cache;
    TerminalSurface view(*term.controller, options);
    const double ratio = view.pixelRatio();
    const CellMetrics with = measureCellMetrics(data, theme.fontFamily, ratio, theme.fontSize);
    QVERIFY2(!(with == measureCellMetrics(std::nullopt, theme.fontFamily, ratio, theme.fontSize)),
             "the font's tables do not change the metrics: the test shows nothing");
    QTRY_VERIFY2(view.metrics() == with, qPrintable(view.metrics().toString()));
    // The cache's resolver must give the same bytes as a direct lookup, which ties the metrics
    // seen above to this resolver.
    QCOMPARE(cache->fontResolver().resolve(theme.fontFamily), data);
}

void TestTerminalView::clearShortcut_data()
{
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<QByteArray>("sent");
    QTest::addRow("primary screen: scrollback dropped, the program redraws (form feed)") << false << QByteArray("\x0c");
    QTest::addRow("alternate screen: nothing changes, nothing sent") << true << QByteArray();
}

void TestTerminalView::clearShortcut()
{
    QFETCH(bool, alternate);
    QFETCH(QByteArray, sent);
    ViewFixture f;
    f.fillScrollback(100);
    libghostty::Terminal& t = f.term.controller->terminal();
    const auto before = t.scrollbar();
    // More rows in total than fit on screen means that there is a scrollback. Without one,
    // clearing it could not be told from doing nothing.
    QVERIFY(before.total > before.len);
    if (alternate)
        f.term.write("\x1b[?1049h\x1b[Hfull screen program");
    f.term.take();
    QTest::keyClick(f.view.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.term.take(), sent);
    if (alternate) {
        // Reads the first row back through a selection, to show that the full-screen program's
        // text was not wiped by the shortcut.
        f.term.controller->selectLine(0);
        const QString screen = f.term.controller->selectedText();
        QVERIFY2(screen.startsWith(QStringLiteral("full screen program")), qPrintable(screen));
        f.term.write("\x1b[?1049l");
        QCOMPARE(t.scrollbar().total, before.total); // the primary screen's scrollback is still there
    } else {
        // Total equal to the visible length means that no row is left outside the screen.
        const auto after = t.scrollbar();
        QCOMPARE(after.total, after.len);
    }
}

void TestTerminalView::keyRepeats_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("each");
    QTest::addRow("a held letter types again") << int(Qt::Key_X) << Qt::KeyboardModifiers() << "x" << QByteArray("x");
    QTest::addRow("a held arrow moves again")
        << int(Qt::Key_Up) << Qt::KeyboardModifiers() << QString() << QByteArray("\x1b[A");
    QTest::addRow("held Ctrl+Shift+V pastes once per repeat")
        << int(Qt::Key_V) << (Qt::ControlModifier | Qt::ShiftModifier) << QString() << QByteArray("clip");
}

void TestTerminalView::keyRepeats()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    QFETCH(QByteArray, each);
    ViewFixture f;
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    f.term.take();
    // One press and two events with the auto-repeat flag, with no release between them, as a held
    // key delivers them. Each must be accepted and send the same bytes, so the expected output is
    // the sequence three times over.
    for (bool repeat : {false, true, true}) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text, repeat);
        QApplication::sendEvent(f.view.get(), &press);
        QVERIFY(press.isAccepted());
    }
    QCOMPARE(f.term.take(), each + each + each);
}

void TestTerminalView::ctrlKeysWithoutControlFormGoToTheWindow()
{
    // Ctrl+= or Ctrl+1 has no control character: the view leaves it to the window's shortcuts (font size,
    // tab switching) instead of typing "=" or "1"; Ctrl+2 is NUL and stays the program's.
    ViewFixture f;
    f.term.take();
    // An event the view does not accept is what lets Qt pass the key on, so the accepted flag is
    // the result to check here, together with nothing having been sent.
    for (auto [key, text] : {std::pair{Qt::Key_Equal, "="}, std::pair{Qt::Key_1, "1"}, std::pair{Qt::Key_0, "0"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, QString::fromLatin1(text));
        QApplication::sendEvent(f.view.get(), &press);
        QVERIFY2(!press.isAccepted(), text);
    }
    QCOMPARE(f.term.take(), QByteArray());
    QKeyEvent nul(QEvent::KeyPress, Qt::Key_2, Qt::ControlModifier, QStringLiteral("2"));
    QApplication::sendEvent(f.view.get(), &nul);
    QVERIFY(nul.isAccepted());
    // Built from a count and a character, because a QByteArray made from the literal "\0" would
    // stop at the terminator and be empty.
    QCOMPARE(f.term.take(), QByteArray(1, '\0'));
}

void TestTerminalView::pointerShapeAndAutoHide()
{
    ViewFixture f;
    QCOMPARE(f.view->cursor().shape(), Qt::IBeamCursor);
    // A program that tracks the mouse gets the arrow.
    f.term.write("\x1b[?1000h");
    QTRY_COMPARE(f.view->cursor().shape(), Qt::ArrowCursor);
    f.term.write("\x1b[?1000l");
    QTRY_COMPARE(f.view->cursor().shape(), Qt::IBeamCursor);
    // A key the controller handles hides the pointer; moving it over the view shows it again.
    QTest::keyClick(f.view.get(), Qt::Key_A);
    QVERIFY(f.view->mouseHidden());
    QCOMPARE(f.view->cursor().shape(), Qt::BlankCursor);
    // A move with no button held, so the pointer comes back by the movement alone and no selection
    // is started.
    f.mouse(QEvent::MouseMove, f.cell(1, 1), Qt::NoButton, Qt::NoButton);
    QVERIFY(!f.view->mouseHidden());
    QCOMPARE(f.view->cursor().shape(), Qt::IBeamCursor);
    // A key that is not handled (a lone modifier) leaves the pointer alone.
    QTest::keyClick(f.view.get(), Qt::Key_Shift);
    QVERIFY(!f.view->mouseHidden());
}

void TestTerminalView::touch_data()
{
    QTest::addColumn<bool>("tracked");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("selects");
    QTest::addColumn<QByteArray>("reported");
    QTest::addRow("long press then move selects") << false << 650 << true << QByteArray();
    // Without mode 1006 the report has the older form, ESC [ M followed by bytes for the button
    // and the cell. Only this fixed start is compared.
    QTest::addRow("a program tracking the mouse: long press still selects, the touch is reported")
        << true << 650 << true << QByteArray("\x1b[M");
    QTest::addRow("a quick drag scrolls and selects nothing") << false << 0 << false << QByteArray();
}

void TestTerminalView::touch()
{
    QFETCH(bool, tracked);
    QFETCH(int, holdMs);
    QFETCH(bool, selects);
    QFETCH(QByteArray, reported);
    ViewFixture f;
    f.fillScrollback();
    f.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    if (tracked)
        f.term.write("\x1b[?1000h");
    f.term.take();
    QPointingDevice* screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    const double bottom = f.view->scrollPosition().pixels();
    // Each touchEvent call is a temporary that sends its event when it is destroyed at the end of
    // the statement, so press, move and release go out as three events in this order.
    QTest::touchEvent(f.view.get(), screen).press(0, f.cell(3, 2).toPoint());
    // Real time in the event loop, not the fixture's clock: now does not change here, yet the
    // press has to become a long one.
    if (holdMs > 0)
        QTest::qWait(holdMs);
    QTest::touchEvent(f.view.get(), screen).move(0, f.cell(5, 9).toPoint());
    QTest::touchEvent(f.view.get(), screen).release(0, f.cell(5, 9).toPoint());
    const auto sel = f.term.controller->selection();
    QCOMPARE(sel.has_value(), selects);
    if (selects) {
        // Selection rows count from the top of the scrollback; taking off the offset gives rows on
        // screen, which must be the touched rows 3 and 5.
        const int top = int(f.term.controller->terminal().scrollbar().offset);
        QCOMPARE(std::min(sel->startRow, sel->endRow) - top, 3);
        QCOMPARE(std::max(sel->startRow, sel->endRow) - top, 5);
    } else {
        // The finger moves down by two rows, which pulls older lines into view, so the position
        // must become smaller than it was at the bottom.
        QVERIFY2(f.view->scrollPosition().pixels() < bottom, "the pan did not scroll the scrollback");
    }
    const QByteArray sent = f.term.take();
    if (reported.isEmpty())
        QCOMPARE(sent, QByteArray());
    else
        QVERIFY2(sent.startsWith(reported), sent.toHex().constData());
}

void TestTerminalView::partialRepaintsMatchAWholeFrame_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<bool>("wholeGrid");
    QTest::addRow("one character in the middle") << QByteArray("\x1b[5;20HX") << false;
    QTest::addRow("the cursor moves, no text") << QByteArray("\x1b[12;3H") << false;
    QTest::addRow("a colour inside a word") << QByteArray("\x1b[2;3H\x1b[41mZ\x1b[0m") << false;
    // A row number past the end is held at the last row, so the line feed from there scrolls the
    // screen. Every row then shows other text, hence the whole grid.
    QTest::addRow("output scrolls the screen") << QByteArray("\x1b[30;1H\r\nnew last line") << true;
    // This word is only a mark for the test, which hides the view and writes a text of its own
    // instead; the word itself is never sent to the terminal.
    QTest::addRow("output while hidden shows when shown") << QByteArray("hidden") << false;
}

void TestTerminalView::partialRepaintsMatchAWholeFrame()
{
    QFETCH(QByteArray, change);
    QFETCH(bool, wholeGrid);
    ViewFixture f(false);
    f.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    f.focus.set(false);
    f.term.write("\x1b[1mbold\x1b[0m \x1b[32mgreen\x1b[0m \xe4\xb8\xad\xe6\x96\x87 \xe2\x94\x80\xe2\x94\xbc\r\n");
    for (int i = 0; i < 8; ++i)
        f.term.write("row " + QByteArray::number(i) + " text with -> and != operators\r\n");
    QVERIFY(shownAll(*f.view));
    // Only what changed is repainted.
    struct Regions : QObject {
        // The union of all paint regions since the filter was installed, so several small paints
        // are judged together.
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } regions;
    f.view->installEventFilter(&regions);
    const bool whileHidden = change == "hidden";
    if (whileHidden) {
        f.view->hide();
        f.term.write("\x1b[3;5Hwritten while hidden");
        // Gives the event loop time to handle the output while the view cannot be seen, so that a
        // frame wrongly taken as shown then would leave stale pixels later.
        QTest::qWait(50);
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    } else {
        f.term.write(change);
    }
    QVERIFY(shownAll(*f.view));
    QVERIFY(!regions.painted.isEmpty());
    // The cell area without the padding, widened to whole pixels. The bound for small changes has
    // to allow for the cursor too: it stood in row 10, so a change in row 2 damages both rows, and
    // the box around them is 9 rows high.
    const QRect grid = QRectF(QPointF(4, 4), f.view->renderBox().size()).toAlignedRect();
    if (wholeGrid)
        QVERIFY(regions.painted.contains(grid));
    else if (!whileHidden) // showing repaints everything
        QVERIFY2(regions.painted.boundingRect().height() < grid.height() / 2,
                 "a small change repainted most of the grid");
    // One more small repaint on top of the earlier ones: the cursor leaves its old cell, which has
    // to be drawn again without it, before the surface is compared.
    f.term.write("\x1b[2;10H");
    QVERIFY(shownAll(*f.view));
    // The widget's surface, kept by Qt and repainted only where something changed, equals a whole frame.
    const QImage shown = f.view->screen()->grabWindow(f.view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // Both images are brought to one pixel format, so that the comparison depends on the colours
    // and not on how each grab stores them.
    const QImage whole = f.view->grabImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    if (shown != whole) {
        saveArtifact(shown, QStringLiteral("view-partial-shown"));
        saveArtifact(whole, QStringLiteral("view-partial-whole"));
        QFAIL("the repainted surface differs from a whole frame (see view-partial-*.png)");
    }
}

void TestTerminalView::drawsIntoItsWindowAroundAChild()
{
    // The view at an offset inside its window, with a child widget of its own over the grid. Its cells are
    // drawn straight into the window's backing store: at the view's place in it, and only where the view
    // was asked to paint, so the child, which Qt paints only where it was damaged, keeps its pixels.
    ControllerFixture term;
    ManualFocus focus;
    focus.focused = false;
    // Window, view and child are declared in this order so that they are destroyed from the
    // innermost out. A parent destroyed first would delete its children, which live on the stack
    // here.
    QWidget window;
    window.resize(720, 470);
    TerminalSurface::Options options;
    options.theme = testTheme();
    options.focusNode = &focus;
    options.padding = QMarginsF(4, 4, 4, 4);
    TerminalSurface view(*term.controller, options, &window);
    view.setGeometry(37, 23, 640, 400);
    QWidget child(&view);
    child.setAutoFillBackground(true);
    QPalette palette = child.palette();
    // One plain colour makes the expected value under the child a constant.
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    child.setPalette(palette);
    child.setGeometry(100, 60, 120, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The colour codes run from 31 to 36 and start again with the seventh row.
    for (int i = 0; i < 12; ++i)
        term.write("row " + QByteArray::number(i) + " \x1b[3" + QByteArray::number(1 + i % 6) +
                   "mtext\x1b[m with -> and != operators \xe4\xb8\xad\xe6\x96\x87\r\n");
    term.write("\x1b[5;40H"); // the cursor in a row the child covers a part of
    QVERIFY(shownAll(view));
    // A row beside the child changes and the cursor leaves its row; the cells under the child stay as they
    // were.
    term.write("\x1b[8;1H\x1b[1mchanged beside the child\x1b[m\x1b[2;40H");
    QVERIFY(shownAll(view));
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY2(view.renderBox().retainedFrame().isNull(), "the view kept a frame image beside its backing store");
    const QImage whole = view.grabImage().convertToFormat(QImage::Format_RGB32);
    // The child's place in window coordinates: (100, 60) in the view, moved by the view's own (37,
    // 23), is (137, 83).
    const QRect childThere = child.geometry().translated(view.pos());
    // Compares pixel by pixel, taking widget coordinates as image coordinates, which fits a device
    // pixel ratio of 1. The whole frame is the view's own drawing without the child, so under the
    // child its colour is expected instead. The first wrong pixel ends the test.
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) {
            const QPoint at = view.pos() + QPoint(x, y);
            const QRgb expected = childThere.contains(at) ? qRgb(0, 255, 0) : whole.pixel(x, y);
            if (shown.pixel(at) != expected) {
                saveArtifact(shown, QStringLiteral("view-in-window-shown"));
                QFAIL(qPrintable(QStringLiteral("window pixel (%1, %2) is #%3, not #%4")
                                     .arg(at.x())
                                     .arg(at.y())
                                     .arg(shown.pixel(at) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                     .arg(expected & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
            }
        }
    // QWidget::grab and QWidget::render (here at an offset into an image) draw the view and its child
    // again: the same pixels, and nothing around them.
    const QImage grabbed = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(grabbed, shown.copy(view.geometry()));
    // The image is 21 by 11 pixels larger than the view. Drawn at (13, 7), the view leaves a
    // margin on every side: 13 on the left, 7 above, 8 on the right and 4 below.
    QImage rendered(view.size() + QSize(21, 11), QImage::Format_RGB32);
    rendered.fill(Qt::red);
    view.render(&rendered, QPoint(13, 7));
    QCOMPARE(rendered.copy(QRect(QPoint(13, 7), view.size())), shown.copy(view.geometry()));
    // The two points touching the view's corners from outside, (12, 6) and (653, 407), must keep
    // the red fill; a drawing that ignored the offset or the clip would reach one of them.
    QCOMPARE(rendered.pixel(12, 6), qRgb(255, 0, 0));
    QCOMPARE(rendered.pixel(13 + view.width(), 7 + view.height()), qRgb(255, 0, 0));
    saveArtifact(shown, QStringLiteral("view-in-window"));
}

void TestTerminalView::framePacing_data()
{
    QTest::addColumn<FramePacing>("pacing");
    QTest::addColumn<int>("delay");
    // sinceFrameMs, outputMs, lastFrameCostMs, outputSinceTick
    QTest::addRow("typing: the next display frame") << FramePacing{200, 0.1, 0.5, true} << 0;
    // A display frame counts as 16 ms, of which 5 have passed: 16 - 5 = 11.
    QTest::addRow("a change within a display frame of the last waits for the rest")
        << FramePacing{5, 0.1, 0.5, true} << 11;
    // 25 times the cost of 3 would be 75 ms, but output took only 2 of the 17 ms, so this is no
    // flood and that longer wait does not apply.
    QTest::addRow("an animation that leaves the thread idle keeps the display rate")
        << FramePacing{17, 2, 3, true} << 0;
    // 25 times 2 is 50 ms, and after 17 of them 33 are left. The answer is cut to 16 so that the
    // view looks again after each display frame. With 40 ms gone, as in the next row, the
    // remaining 10 are below that limit.
    QTest::addRow("a flood: the next frame waits for 25 times the last one's cost, ticking every display frame")
        << FramePacing{17, 15, 2, true} << 16;
    QTest::addRow("a flood: the rest of 25 times the cost") << FramePacing{40, 38, 2, true} << 10;
    QTest::addRow("a flood: due once 25 times the cost has passed") << FramePacing{50, 45, 2, true} << 0;
    // 25 times 8 would be 200 ms; the limit of 100 applies, and 90 have passed.
    QTest::addRow("a flood of costly frames: 100 ms apart at most") << FramePacing{90, 85, 8, true} << 10;
    QTest::addRow("a flood of costly frames: due at 100 ms") << FramePacing{100, 95, 8, true} << 0;
    // With no output since the last tick, the 100 ms that a cost of 4 would ask for no longer
    // count. Only the display frame of 16 ms does, and 30 have passed.
    QTest::addRow("a flood that stopped: its last state at once") << FramePacing{30, 28, 4, false} << 0;
    QTest::addRow("a flood that stopped within a display frame of the last frame still waits for it")
        << FramePacing{10, 9, 2, false} << 6;
}

void TestTerminalView::framePacing()
{
    QFETCH(FramePacing, pacing);
    QFETCH(int, delay);
    QCOMPARE(pacing.nextFrameDelay(), delay);
}

void TestTerminalView::floodShowsItsLastStateWhenItStops()
{
    // Without the padding of 4 on each side this leaves 800 by 480 pixels for the cells.
    ViewFixture f(false, QSize(808, 488));
    f.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    f.focus.set(false);
    // Built once before the clock starts, so the loop below spends its time on the terminal and
    // not on making text.
    QByteArray chunk;
    for (int i = 0; chunk.size() < 64 * 1024; ++i)
        chunk += "\x1b[3" + QByteArray::number(1 + i % 7) + "mline " + QByteArray::number(i) +
            " \x1b[1mbold\x1b[22m \xe4\xb8\xad\xe6\x96\x87 \xe2\x94\x80\xe2\x94\xbc -> != text\x1b[0m\r\n";
    QTest::qWait(50);
    PaintCounter counter;
    f.view->installEventFilter(&counter);
    // Output as a pseudo-terminal delivers it, the event loop running between reads, for a third of a second.
    QElapsedTimer flood;
    flood.start();
    int writes = 0;
    // Both conditions must be met: at least 300 ms, and at least 8 writes on a machine where a
    // single write takes long.
    while (flood.elapsed() < 300 || writes < 8) {
        f.term.write(chunk);
        ++writes;
        QCoreApplication::processEvents();
    }
    const qint64 floodMs = flood.elapsed();
    // Read before the event loop runs again, so that the paints of the last state are not counted
    // as part of the flood.
    const int floodPaints = counter.paints;
    // The last line and the selection come with no event loop turn between them or after the last
    // chunk, so the view has to pick them up once the output has already stopped.
    f.term.write("\x1b[0m\r\nthe last line, after the flood");
    f.term.controller->updateSelection(2, 5, 4, 10, TerminalSelectionMode::normal);
    // Frames came during the flood, never more than one per display frame.
    QVERIFY2(floodPaints >= 1, "nothing was shown during the flood");
    // For 300 ms this allows 300 / 16 = 18 paints, and one more for a frame that was due right at
    // the start.
    QVERIFY2(floodPaints <= floodMs / 16 + 1,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(floodPaints).arg(floodMs)));
    // Once the output stops, the view shows the engine's last screen, the cursor and the selection made then.
    QVERIFY(shownAll(*f.view));
    const QImage shown = f.view->screen()->grabWindow(f.view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = f.view->grabImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    if (shown != whole) {
        saveArtifact(shown, QStringLiteral("view-flood-shown"));
        saveArtifact(whole, QStringLiteral("view-flood-whole"));
        QFAIL("the view's last frame after the flood differs from the engine's screen (see view-flood-*.png)");
    }
    saveArtifact(shown, QStringLiteral("view-flood-last-frame"));
}

// Draws a sample for a person to look at. Only its size is checked, since the pixels depend on the
// installed fonts.
void TestTerminalView::picture()
{
    ViewFixture f;
    f.term.write("\x1b[1mbold\x1b[0m \x1b[31mred\x1b[0m \x1b[7minverse\x1b[0m \x1b[4munderline\x1b[0m "
                 "\x1b[9mstrike\x1b[0m\r\n");
    f.term.write("\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 \xe4\xb8\xad\xe6\x96\x87 -> != === a->b\r\n");
    // Erasing to the end of the line with a background colour set fills the row with that colour.
    // The text after the reset then overwrites the first cells in the default colours.
    f.term.write("\x1b[44m\x1b[K\x1b[0mBCE row above\r\n$ ");
    f.term.controller->updateSelection(0, 0, 0, 4, TerminalSelectionMode::normal);
    const QImage image = f.view->grabImage();
    saveArtifact(image, QStringLiteral("view-sample"));
    QCOMPARE(image.size(), QSize(640, 400));
}

// Creates the QApplication that widgets need and runs the slots. The test class is declared in a
// source file, so its generated meta-object code has to be included below, after the class;
// without it the program would not link.
QTEST_MAIN(TestTerminalView)
#include "tst_terminal_view.moc"
