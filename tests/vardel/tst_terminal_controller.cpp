// The terminal controller and its text-input client against the real engine.
#include "controller/TerminalController.h"
#include "impl/Formatter.h"
#include "rendering/DefaultPngDecoder.h"

#include <QBuffer>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QtTest>

using namespace vardel;
using libghostty::MouseAction;
using libghostty::MouseButton;

namespace {

// A timer that no clock drives: start() ignores the delay and keeps the callback until fire() runs
// it. Tests can thus end a time window at an exact point without waiting. A second start()
// replaces the pending callback, and cancel() drops it.
class ManualTimer final : public OneShotTimer {
public:
    void start(int, std::function<void()> onTimeout) override { _pending = std::move(onTimeout); }
    void cancel() override { _pending = nullptr; }
    void fire()
    {
        // The callback is taken out before it runs, so one that calls start() again keeps its new
        // callback pending. With nothing pending, fire() does nothing.
        if (auto f = std::exchange(_pending, nullptr))
            f();
    }

private:
    std::function<void()> _pending;
};

// Accepts and drops whatever the client tells the platform. The tests look at the client's own
// state instead, such as value() and hasConnection().
class FakeConnection final : public TextInputConnection {
public:
    void setEditingState(const TextEditingValue&) override {}
    void updateConfig(const TextInputConfiguration&) override {}
    void show() override {}
    void setGeometry(const QRectF&, const QRectF&, const QSizeF&, const QTransform&) override {}
    void close() override {}
};

class FakePlatform final : public TextInputPlatform {
public:
    // Succeeds for any configuration and gives the caller a new connection to own, so detaching
    // and attaching again starts afresh.
    std::unique_ptr<TextInputConnection> attach(const TextInputConfiguration&) override
    {
        return std::make_unique<FakeConnection>();
    }
};

class FakeFocusNode final : public TerminalFocusNode {
public:
    // Writing this field directly changes the focus silently; setFocus() also tells the listener.
    bool focused = true;
    std::function<void()> listener;
    bool hasFocus() const override { return focused; }
    void requestFocus() override { setFocus(true); }
    void unfocus() override { setFocus(false); }
    // There is room for one listener: a further call replaces the former, and the id is the same 1
    // for both.
    int addFocusListener(std::function<void()> l) override
    {
        listener = std::move(l);
        return 1;
    }
    void removeFocusListener(int) override { listener = nullptr; }
    // The state is stored before the listener runs, so a listener that asks hasFocus() sees the
    // new value. The listener is called even when the value did not change.
    void setFocus(bool f)
    {
        focused = f;
        if (listener)
            listener();
    }
};

// A scroll position made of two plain numbers that a test sets itself. jumpTo() does not clamp to
// max.
class FakeScroll final : public TerminalScrollController {
public:
    double at = 0;
    double max = 0;
    bool hasPosition() const override { return true; }
    double pixels() const override { return at; }
    double maxScrollExtent() const override { return max; }
    void jumpTo(double pixels) override { at = pixels; }
    void setActiveScreen(libghostty::TerminalScreen) override {}
};

// A controller with its output collected, attached to a focused node, laid out at 80 x 24 cells of
// 10 x 20 logical pixels.
struct Fixture {
    // Not owned here: the timer belongs to the controller, and this pointer is kept so that a test
    // can fire it.
    ManualTimer* timer = nullptr;
    std::unique_ptr<TerminalControllerImpl> controller;
    FakeFocusNode focus;
    QByteArray sent;
    QList<TerminalControllerImpl::OutputSource> sources; // one per emission
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;

    // The output signal is connected before attach() and the first layout, so bytes sent by either
    // would be collected too. The lambdas capture this, which means a Fixture has to stay at the
    // address where it was constructed.
    explicit Fixture(double dpr = 1.0)
    {
        // The raw pointer has to be read before the move into the controller, which leaves t
        // empty.
        auto t = std::make_unique<ManualTimer>();
        timer = t.get();
        controller = std::make_unique<TerminalControllerImpl>(applicationTerminalConfig(nullptr),
                                                              std::make_shared<FakePlatform>(), std::move(t));
        // Stands in for the real keyboard state, so the answer does not depend on keys held down
        // on the machine that runs the tests.
        controller->currentModifiers = [this] { return modifiers; };
        QObject::connect(controller.get(), &TerminalControllerImpl::output,
                         [this](const QByteArray& b, TerminalControllerImpl::OutputSource source) {
                             sent += b;
                             sources << source;
                         });
        controller->attach(&focus, nullptr);
        CellMetrics metrics;
        metrics.cellWidth = 10;
        metrics.cellHeight = 20;
        // The engine takes the cell size in device pixels, while handleResize() gets logical
        // metrics and the ratio. At a ratio of 2 the engine's cell is 20x40 and the metrics stay
        // 10x20.
        controller->terminal().resize(80, 24, int(10 * dpr), int(20 * dpr));
        controller->handleResize(80, 24, metrics, {}, dpr);
    }
    // Disposes of the controller while focus, sent and sources still exist. Members are destroyed
    // in reverse order afterwards, so focus is gone before the controller itself.
    ~Fixture() { controller->dispose(); }
    // Returns the bytes collected since the last call and empties the buffer, so consecutive
    // checks do not see each other's output. The list of sources is left as it is.
    QByteArray take() { return std::exchange(sent, QByteArray()); }
    // Passes the scan code as the event's native one and leaves the native virtual key and
    // modifiers at 0, so the layout is expressed by qtKey, scanCode and text together.
    KeyEventResult key(int qtKey, Qt::KeyboardModifiers mods, quint32 scanCode, const QString& text,
                       QEvent::Type type = QEvent::KeyPress)
    {
        QKeyEvent event(type, qtKey, mods, scanCode, 0, 0, text);
        return controller->handleKeyEvent(event);
    }
    void imPreedit(const QString& text)
    {
        controller->inputClient().handleInputMethodEvent(QInputMethodEvent(text, {}));
    }
    void imCommit(const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        controller->inputClient().handleInputMethodEvent(event);
    }
    // An empty commit string with a replacement range from -count of length count: this is how an
    // input method asks to delete text before the cursor.
    void imDeleteBefore(int count)
    {
        QInputMethodEvent event;
        event.setCommitString(QString(), -count, count);
        controller->inputClient().handleInputMethodEvent(event);
    }
};

// Width and height differ so that swapping them would be noticed, and opaque red makes the order
// of the channels visible in the first pixel.
QByteArray pngBytes()
{
    QImage image(3, 2, QImage::Format_RGBA8888);
    image.fill(QColor(255, 0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Lets a test table hold this enum in a column, as keys_data() does.
Q_DECLARE_METATYPE(KeyEventResult)

class TestTerminalController : public QObject {
    Q_OBJECT

private slots:
    // Where each kind of output comes from: the owner applies the rules of typed and pasted text only to
    // what the user typed or pasted, never to the engine's replies and reports.
    void outputSources_data()
    {
        using Source = TerminalControllerImpl::OutputSource;
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("source");
        QTest::addRow("a key") << 0 << int(Source::typed);
        QTest::addRow("committed text input") << 1 << int(Source::typed);
        QTest::addRow("the clear command's form feed") << 2 << int(Source::typed);
        QTest::addRow("a paste") << 3 << int(Source::pasted);
        QTest::addRow("the engine's cursor position reply") << 4 << int(Source::report);
        QTest::addRow("a focus report") << 5 << int(Source::report);
        QTest::addRow("a mouse report") << 6 << int(Source::report);
        QTest::addRow("a size report") << 7 << int(Source::report);
    }
    void outputSources()
    {
        QFETCH(int, action);
        Fixture f;
        // The report cases first switch on the mode that makes the engine send the report; without
        // it there would be no output to check.
        switch (action) {
        case 0:
            f.key(Qt::Key_A, Qt::NoModifier, 38u, QStringLiteral("a"));
            break;
        case 1:
            f.imCommit(QStringLiteral("xy"));
            break;
        case 2:
            f.controller->clear();
            break;
        case 3:
            f.controller->paste(QStringLiteral("ls\n"));
            break;
        case 4:
            // Asks for the cursor position. The reply comes from the engine while it handles the
            // written bytes, with no user input involved.
            f.controller->write("\x1b[6n");
            break;
        case 5:
            f.controller->write("\x1b[?1004h");
            // The fixture starts focused, so this is a real loss of focus, and mode 1004 was
            // enabled just before to have it reported.
            f.focus.setFocus(false);
            break;
        case 6:
            f.controller->write("\x1b[?1000h\x1b[?1006h");
            f.controller->handleMouseEvent(MouseAction::press, MouseButton::left, 25, 25);
            break;
        case 7:
            f.controller->write("\x1b[?2048h");
            // The size differs from the fixture's 80 x 24, so the in-band size reports of mode
            // 2048 have a change to announce.
            f.controller->handleResize(90, 30, CellMetrics{.cellWidth = 10, .cellHeight = 20}, {}, 1.0);
            break;
        }
        // Without these two checks an action that sent nothing would pass, because the loop below
        // would have nothing to compare.
        QVERIFY2(!f.sent.isEmpty(), "nothing was sent");
        QVERIFY(!f.sources.isEmpty());
        // One action may emit several times, and each emission has to carry the expected source.
        for (const TerminalControllerImpl::OutputSource s : std::as_const(f.sources))
            QTEST(int(s), "source");
    }

    // Scan codes are X keycodes; AZERTY puts its a where US has q (keycode 24).
    void keys_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("mods");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<KeyEventResult>("result");
        const int ctrl = Qt::ControlModifier;
        QTest::addRow("plain a") << int(Qt::Key_A) << 0 << 38u << "a" << QByteArray("a") << KeyEventResult::handled;
        QTest::addRow("Ctrl+A on US") << int(Qt::Key_A) << ctrl << 38u << "\x01" << QByteArray("\x01")
                                      << KeyEventResult::handled;
        // The scan code alone would mean q and give \x11. The expected \x01 shows that the
        // layout's letter decides; the next row checks the opposite swap.
        QTest::addRow("Ctrl+A on AZERTY (the US q key)")
            << int(Qt::Key_A) << ctrl << 24u << "\x01" << QByteArray("\x01") << KeyEventResult::handled;
        QTest::addRow("Ctrl+Q on AZERTY (the US a key)")
            << int(Qt::Key_Q) << ctrl << 38u << "\x11" << QByteArray("\x11") << KeyEventResult::handled;
        // A scan code of 0 names no physical key, so the control byte has to come from the Qt key
        // or the text.
        QTest::addRow("Ctrl+A without a scan code")
            << int(Qt::Key_A) << ctrl << 0u << "\x01" << QByteArray("\x01") << KeyEventResult::handled;
        QTest::addRow("Ctrl+B reported as a control character")
            << int(Qt::Key_B) << ctrl << 56u << "\x02" << QByteArray("\x02") << KeyEventResult::handled;
        // Alt puts an ESC before the letter. The literal is split because a hex escape takes in as
        // many hex digits as follow, so \x1ba would be read as one character.
        QTest::addRow("Alt+a on AZERTY") << int(Qt::Key_A) << int(Qt::AltModifier) << 24u << "a"
                                         << QByteArray("\x1b"
                                                       "a")
                                         << KeyEventResult::handled;
        // Shift was used up in producing the exclamation mark, so the character goes out without
        // any modifier encoding.
        QTest::addRow("Shift+1 gives !") << int(Qt::Key_Exclam) << int(Qt::ShiftModifier) << 10u << "!"
                                         << QByteArray("!") << KeyEventResult::handled;
        QTest::addRow("Enter") << int(Qt::Key_Return) << 0 << 36u << "\r" << QByteArray("\r")
                               << KeyEventResult::handled;
        QTest::addRow("Up") << int(Qt::Key_Up) << 0 << 111u << "" << QByteArray("\x1b[A") << KeyEventResult::handled;
        // macOS reports function keys with private-use characters as their text. F1 has to be
        // encoded from its key code, as ESC O P, and U+F704 must not reach the program.
        QTest::addRow("a private-use character is not sent as text")
            << int(Qt::Key_F1) << 0 << 67u << QString(QChar(0xF704)) << QByteArray("\x1bOP") << KeyEventResult::handled;
        // Nothing was sent, so the event is reported as ignored and stays available to other
        // handlers.
        QTest::addRow("Shift alone sends nothing")
            << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << 50u << "" << QByteArray() << KeyEventResult::ignored;
    }
    void keys()
    {
        QFETCH(int, qtKey);
        QFETCH(int, mods);
        QFETCH(uint, scanCode);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QFETCH(KeyEventResult, result);
        Fixture f;
        QCOMPARE(f.key(qtKey, Qt::KeyboardModifiers(mods), scanCode, text), result);
        QCOMPARE(f.take(), expected);
        f.key(qtKey, Qt::KeyboardModifiers(mods), scanCode, text, QEvent::KeyRelease);
        QCOMPARE(f.take(), QByteArray()); // releases send nothing in the legacy encoding
    }

    // Typing without a composition goes through the key path once; during a composition keys belong to
    // the input method; a committed CJK character followed by Backspace deletes once.
    void typingAndComposition()
    {
        Fixture f;
        // Attaching to a node that already has the focus opens the text-input connection; the
        // input-method steps below go through that client.
        QVERIFY(f.controller->inputClient().hasConnection());
        QCOMPARE(f.key(Qt::Key_A, {}, 38, "a"), KeyEventResult::handled);
        QCOMPARE(f.take(), QByteArray("a"));

        // Created after the plain key press, so the count below covers the pre-edit change alone.
        QSignalSpy changed(f.controller.get(), &TerminalControllerImpl::changed);
        f.imPreedit(QStringLiteral("ni"));
        QCOMPARE(f.controller->preeditText(), QStringLiteral("ni"));
        QCOMPARE(changed.count(), 1);
        // The result differs from handled on purpose: the key is not sent to the program, yet the
        // input method can still receive it.
        QCOMPARE(f.key(Qt::Key_A, {}, 38, "a"), KeyEventResult::skipRemainingHandlers);
        QCOMPARE(f.take(), QByteArray());

        f.imCommit(QStringLiteral("你"));
        QCOMPARE(f.take(), QStringLiteral("你").toUtf8());
        QCOMPARE(f.controller->preeditText(), QString());

        // The check comes after both events: the key press and the input method's deletion
        // describe one keystroke and together must give a single DEL byte.
        QCOMPARE(f.key(Qt::Key_Backspace, {}, 22, "\b"), KeyEventResult::skipRemainingHandlers);
        f.imDeleteBefore(1); // the input method's own deletion of the same keystroke
        QCOMPARE(f.take(), QByteArray("\x7f"));
        f.imDeleteBefore(1); // a later deletion is sent
        QCOMPARE(f.take(), QByteArray("\x7f"));

        f.imCommit(QStringLiteral("\u00e9")); // above 127: also pending
        QCOMPARE(f.controller->inputClient().committedCompositionEdit(),
                 TerminalInputClient::CommittedCompositionEdit::pending);
        // A plain ASCII commit ends the pending state that the accented character left, so a
        // Backspace after it has no duplicate to expect.
        f.imCommit(QStringLiteral("e"));
        QCOMPARE(f.controller->inputClient().committedCompositionEdit(),
                 TerminalInputClient::CommittedCompositionEdit::none);
        QCOMPARE(f.take(), QStringLiteral("\u00e9e").toUtf8());

        f.imPreedit(QStringLiteral("ka"));
        f.controller->detach(); // closing the connection clears the pre-edit text
        QCOMPARE(f.controller->preeditText(), QString());
        // Unfinished pre-edit text is dropped on detach and not sent to the program.
        QCOMPARE(f.take(), QByteArray());
    }

    // Edits of the one-character buffer, as deltas from the text input.
    void inputDeltas_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        using K = TextEditingDelta::Kind;
        // Offsets count from the start of the buffer, whose one sentinel character occupies 0 to
        // 1. Typed text is therefore inserted at 1.
        QTest::addRow("two letters in one insertion") << int(K::insertion) << 1 << 1 << "ls" << QByteArray("ls");
        QTest::addRow("the sentinel deleted: one Backspace") << int(K::deletion) << 0 << 1 << "" << QByteArray("\x7f");
        // The range is longer than the one-character buffer, and still one DEL is sent for each
        // character of the range.
        QTest::addRow("three characters deleted") << int(K::deletion) << 0 << 3 << "" << QByteArray("\x7f\x7f\x7f");
        // The new text alone is sent. The sentinel it replaces was never on the terminal, so no
        // Backspace goes with it.
        QTest::addRow("a replacement of the sentinel") << int(K::replacement) << 0 << 1 << "x" << QByteArray("x");
    }
    void inputDeltas()
    {
        QFETCH(int, kind);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        Fixture f;
        f.controller->inputClient().updateEditingValueWithDeltas(
            {TextEditingDelta{TextEditingDelta::Kind(kind), start, end, text, -1, -1}});
        QCOMPARE(f.take(), expected);
        // The buffer returns to the sentinel after the edit, which leaves the input method
        // something to delete on the next Backspace.
        QCOMPARE(f.controller->inputClient().value(), TextEditingValue::sentinel());
    }

    // One newline reported both as text and as the newline action within 100 ms is sent once.
    void newlineDedupe_data()
    {
        QTest::addColumn<bool>("textFirst");
        QTest::addColumn<bool>("timerEndsBetween");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("text, then action") << true << false << QByteArray("\r");
        QTest::addRow("action, then text") << false << false << QByteArray("\r");
        QTest::addRow("text, 100 ms, action") << true << true << QByteArray("\r\r");
        QTest::addRow("action, 100 ms, text") << false << true << QByteArray("\r\r");
    }
    void newlineDedupe()
    {
        QFETCH(bool, textFirst);
        QFETCH(bool, timerEndsBetween);
        QFETCH(QByteArray, expected);
        Fixture f;
        auto text = [&] { f.imCommit(QStringLiteral("\n")); };
        auto action = [&] { f.controller->inputClient().performNewlineAction(); };
        // The two events are sent in the order the row asks for, and the line after the timer step
        // sends the other one.
        textFirst ? text() : action();
        // Running the pending callback ends the 100 ms window, so the second event counts as a
        // newline of its own.
        if (timerEndsBetween)
            f.timer->fire();
        textFirst ? action() : text();
        QCOMPARE(f.take(), expected);
        // Line ends inside longer text are not duplicates: \r\n becomes one \r and a lone \n
        // becomes another. This runs in whatever state the events above left behind.
        f.imCommit(QStringLiteral("a\r\nb\nc"));
        QCOMPARE(f.take(), QByteArray("a\rb\rc"));
    }

    void clear_data()
    {
        QTest::addColumn<bool>("alternate");
        QTest::addRow("primary: one form feed, scrollback emptied") << false;
        QTest::addRow("alternate: nothing") << true;
    }
    void clear()
    {
        QFETCH(bool, alternate);
        Fixture f;
        f.controller->write(QByteArray("line\r\n").repeated(40));
        // Read before the switch to the alternate screen, for comparison after returning to the
        // primary one. Forty lines do not fit into 24 rows, so it is above zero.
        const uint64_t scrollback = f.controller->terminal().scrollbackRows();
        QVERIFY(scrollback > 0);
        if (alternate)
            f.controller->write("\x1b[?1049h");
        // Selected after the switch, so that clear() meets a selection on the screen that is
        // active.
        f.controller->updateSelection(0, 0, 0, 3, TerminalSelectionMode::normal);
        f.controller->clear();
        // On the primary screen the program gets a form feed, the same byte as Ctrl+L.
        QCOMPARE(f.take(), alternate ? QByteArray() : QByteArray("\x0c"));
        if (alternate)
            f.controller->write("\x1b[?1049l");
        // The alternate screen has been left by now, so this reads the primary screen's scrollback
        // in both rows: untouched in one and empty in the other.
        QCOMPARE(f.controller->terminal().scrollbackRows(), alternate ? scrollback : 0u);
        // Clearing the primary screen drops the selection. On the alternate screen clear() does
        // nothing, and the selection even outlives the switch back.
        QCOMPARE(f.controller->selection().has_value(), alternate);
    }

    // The wheel on the alternate screen: cursor keys without mouse tracking, wheel reports at the cell
    // under the pointer with it; nothing on the primary screen.
    void wheel_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("primary screen") << QByteArray() << 3 << QByteArray();
        // Positive rows mean down, and one cursor key is sent for each row scrolled.
        QTest::addRow("down, no tracking") << QByteArray("\x1b[?1049h") << 3 << QByteArray("\x1b[B\x1b[B\x1b[B");
        // Mode 1 changes the introducer of the cursor keys from ESC [ to ESC O, and the wheel has
        // to follow it.
        QTest::addRow("up, application cursor keys")
            << QByteArray("\x1b[?1049h\x1b[?1h") << -2 << QByteArray("\x1bOA\x1bOA");
        // SGR button 65 is wheel down and 64 wheel up. Coordinates are one-based, so the pointer
        // at (55, 65) in cells of 10 x 20 is column 5, row 3 and is reported as 6;4.
        QTest::addRow("tracking: reports at the pointer's cell")
            << QByteArray("\x1b[?1049h\x1b[?1000h\x1b[?1006h") << 3 << QByteArray("\x1b[<65;6;4M").repeated(3);
        QTest::addRow("tracking, up") << QByteArray("\x1b[?1049h\x1b[?1000h\x1b[?1006h") << -1
                                      << QByteArray("\x1b[<64;6;4M");
    }
    void wheel()
    {
        QFETCH(QByteArray, setup);
        QFETCH(int, rows);
        QFETCH(QByteArray, expected);
        Fixture f;
        f.controller->write(setup);
        // Discards anything the setup may have caused, so the comparison covers the wheel alone.
        f.take();
        f.controller->handleScroll(rows, QPointF(55, 65)); // column 5, row 3
        QCOMPARE(f.take(), expected);
    }

    void selectAll_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QList<int>>("expected");
        QTest::addRow("empty, no scrollback: unchanged") << QByteArray() << false << QList<int>{};
        // The end column is exclusive: the three letters of "wor" in row 1 end at 3.
        QTest::addRow("text on screen") << QByteArray("hello\r\nwor") << true << QList<int>{0, 0, 1, 3};
        // After 33 line breaks the cursor is on the 34th line, and 34 - 24 = 10 lines have
        // scrolled off. The erase blanks the screen, so the selection ends with the last
        // scrollback row, at full width.
        QTest::addRow("blank screen over 10 scrollback rows")
            << QByteArray("x\r\n").repeated(33) + QByteArray("\x1b[2J") << true << QList<int>{0, 0, 9, 80};
    }
    void selectAll()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, selected);
        QFETCH(QList<int>, expected);
        Fixture f;
        f.controller->write(content);
        f.controller->selectAll();
        QCOMPARE(f.controller->selection().has_value(), selected);
        // The first row of the table leaves no selection, and the optional must not be
        // dereferenced then.
        if (selected) {
            const TerminalSelection& s = *f.controller->selection();
            QCOMPARE((QList<int>{s.startRow, s.startCol, s.endRow, s.endCol}), expected);
        }
    }

    // Gestures speak in viewport rows; the stored selection is in screen rows; its text is taken there.
    void selectionOffsetByViewport()
    {
        Fixture f;
        for (int i = 0; i < 150; ++i)
            f.controller->write(QByteArray("row ") + QByteArray::number(i) + "\r\n");
        // Going to the top first turns the relative scroll of 100 into an absolute offset. The
        // lines are numbered from 0, so screen row n holds "row n".
        f.controller->terminal().scrollToTop();
        f.controller->terminal().scrollViewport(100);
        QCOMPARE(f.controller->scrollbar().offset, 100u);
        f.controller->updateSelection(2, 0, 3, 5, TerminalSelectionMode::normal);
        QCOMPARE(f.controller->selection()->startRow, 102);
        // Viewport rows 2 and 3 are screen rows 102 and 103. The last one is cut before column 5,
        // which leaves "row 1" of "row 103".
        QCOMPARE(f.controller->selectedText(), QStringLiteral("row 102\nrow 1"));
        // The corners are given from the bottom right to the top left. The block is put in order
        // and covers column 1 alone, the "o" of "row", in both rows.
        f.controller->updateSelection(3, 2, 2, 1, TerminalSelectionMode::block);
        QCOMPARE(f.controller->selectedText(), QStringLiteral("o\no"));

        Fixture edge; // a block beyond the right edge gives the last column
        // Puts one letter into column 80 of the first two rows, the last column of the screen.
        edge.controller->write("\x1b[1;80HZ\x1b[2;80HY");
        edge.controller->updateSelection(0, 90, 1, 95, TerminalSelectionMode::block);
        QCOMPARE(edge.controller->selectedText(), QStringLiteral("Z\nY"));
    }

    // Word, line and drag selections snap to words, soft-wrapped lines and whole wide characters.
    void gestureSelections_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("gesture");
        // The meaning of args depends on the gesture: row and column for a word, a row for a line,
        // and start row, start column, end row, end column for a drag.
        QTest::addColumn<QList<int>>("args");
        QTest::addColumn<QList<int>>("expected");
        const QByteArray words("foo_bar baz");
        // The first character takes columns 0 and 1, so a and b are at 2 and 3. The literal is
        // split to keep the letter a out of the preceding hex escape.
        const QByteArray wide("\xe4\xb8\xad"
                              "ab cd");
        QTest::addRow("word from its middle") << words << "word" << QList<int>{0, 2} << QList<int>{0, 0, 0, 7};
        QTest::addRow("word from its last letter") << words << "word" << QList<int>{0, 6} << QList<int>{0, 0, 0, 7};
        QTest::addRow("the blank between words") << words << "word" << QList<int>{0, 7} << QList<int>{0, 7, 0, 8};
        // Column 1 is the right half of the wide character, and the selection grows to the whole
        // character, 0 to 2.
        QTest::addRow("a wide character alone") << wide << "word" << QList<int>{0, 1} << QList<int>{0, 0, 0, 2};
        QTest::addRow("a word right after a wide character")
            << wide << "word" << QList<int>{0, 3} << QList<int>{0, 2, 0, 4};
        // 200 letters on 80 columns fill rows 0 and 1 and 40 columns of row 2. Starting from the
        // middle row, the selection has to grow both up and down.
        QTest::addRow("line soft-wrapped over three rows")
            << QByteArray(200, 'w') << "line" << QList<int>{1} << QList<int>{0, 0, 2, 40};
        // Start and end are equal: a selection exists, but it covers no cells.
        QTest::addRow("blank line") << words << "line" << QList<int>{5} << QList<int>{5, 0, 5, 0};
        QTest::addRow("drag from a wide character's tail to a narrow cell")
            << wide << "drag" << QList<int>{0, 1, 0, 3} << QList<int>{0, 0, 0, 3};
        // The end moves from the tail at column 1 to column 0, which takes in the whole character.
        // The selection keeps its direction, with the end before the start.
        QTest::addRow("drag backwards onto a wide character")
            << wide << "drag" << QList<int>{0, 4, 0, 1} << QList<int>{0, 4, 0, 0};
    }
    void gestureSelections()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, gesture);
        QFETCH(QList<int>, args);
        QFETCH(QList<int>, expected);
        Fixture f;
        f.controller->write(content);
        if (gesture == "word")
            f.controller->selectWord(args[0], args[1]);
        else if (gesture == "line")
            f.controller->selectLine(args[0]);
        else
            f.controller->updateSelection(args[0], args[1], args[2], args[3], TerminalSelectionMode::normal);
        const TerminalSelection& s = *f.controller->selection();
        QCOMPARE((QList<int>{s.startRow, s.startCol, s.endRow, s.endCol}), expected);
    }

    // Shift+arrows move the selection's end and send nothing; without a selection they are sent.
    void shiftArrowsExtendTheSelection()
    {
        Fixture f;
        f.controller->write("abcdef");
        QCOMPARE(f.key(Qt::Key_Right, Qt::ShiftModifier, 114, ""), KeyEventResult::handled);
        // The 2 is the modifier parameter, 1 plus 1 for Shift.
        QCOMPARE(f.take(), QByteArray("\x1b[1;2C"));
        f.controller->updateSelection(0, 1, 0, 3, TerminalSelectionMode::normal);
        // Created after the selection was made, so it counts the change caused by the arrow key
        // and would also count one from setSelection().
        QSignalSpy changed(f.controller.get(), &TerminalControllerImpl::changed);
        QCOMPARE(f.key(Qt::Key_Right, Qt::ShiftModifier, 114, ""), KeyEventResult::handled);
        QCOMPARE(f.take(), QByteArray());
        // Columns 1 to 3 held "bc"; the end moved one cell to the right and took in the d.
        QCOMPARE(f.controller->selectedText(), QStringLiteral("bcd"));
        f.controller->setSelection(f.controller->selection()); // equal: nobody is told
        QCOMPARE(changed.count(), 1);
    }

    // Leaving the alternate screen sets the configured modes again.
    void modesReappliedAfterAlternateScreen()
    {
        Fixture f;
        f.controller->write("\x1b[?1049h\x1b[?25l\x1b[?7l");
        // Confirms that the mode was really switched off, without which the checks after leaving
        // the screen would prove nothing.
        QVERIFY(!f.controller->terminal().modeGet(25));
        f.controller->write("\x1b[?1049l");
        QVERIFY(f.controller->terminal().modeGet(25));
        QVERIFY(f.controller->terminal().modeGet(7));
    }

    // Qt mouse events as mouse input, reported through a tracking program (SGR form).
    void qtMouseEvents_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("held");
        QTest::addColumn<QByteArray>("expected");
        // The position (25, 25) in cells of 10 x 20 is column 2, row 1, written one-based as 3;2.
        // A final M marks a press and a lowercase m a release.
        QTest::addRow("left press") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << int(Qt::LeftButton)
                                    << QByteArray("\x1b[<0;3;2M");
        // The button is no longer among the held ones, since Qt's list describes the state after
        // the event.
        QTest::addRow("right release") << int(QEvent::MouseButtonRelease) << int(Qt::RightButton) << 0
                                       << QByteArray("\x1b[<2;3;2m");
        // 35 is 32 for motion plus 3 for no button.
        QTest::addRow("motion without a button")
            << int(QEvent::MouseMove) << int(Qt::NoButton) << 0 << QByteArray("\x1b[<35;3;2M");
        QTest::addRow("a back button is not input")
            << int(QEvent::MouseButtonPress) << int(Qt::BackButton) << int(Qt::BackButton) << QByteArray();
    }
    void qtMouseEvents()
    {
        QFETCH(int, type);
        QFETCH(int, button);
        QFETCH(int, held);
        QFETCH(QByteArray, expected);
        Fixture f;
        // Mode 1003 also reports motion without a button, which the third row needs.
        f.controller->write("\x1b[?1003h\x1b[?1006h");
        const auto report = mouseReportFrom(QEvent::Type(type), Qt::MouseButton(button), Qt::MouseButtons(held));
        // An event that is not terminal input gives no report, so nothing is passed on and the
        // expected output is empty.
        if (report)
            f.controller->handleMouseEvent(report->action, report->button, 25, 25);
        QCOMPARE(f.take(), expected);
    }

    // A press that is not reported takes its motion and release with it.
    void unreportedPressDropsItsGesture()
    {
        Fixture f;
        // No tracking is on yet, so this press is not reported, and the gesture it begins has to
        // stay silent up to its release.
        f.controller->handleMouseEvent(MouseAction::press, MouseButton::right, 15, 25);
        f.controller->write("\x1b[?1002h\x1b[?1006h"); // tracking starts during the drag
        f.controller->handleMouseEvent(MouseAction::motion, MouseButton::left, 25, 25);
        f.controller->handleMouseEvent(MouseAction::release, MouseButton::left, 25, 25);
        QCOMPARE(f.take(), QByteArray());
        // A new press starts a new gesture, which shows that the earlier one did not leave
        // reporting blocked.
        f.controller->handleMouseEvent(MouseAction::press, MouseButton::left, 25, 25);
        f.controller->handleMouseEvent(MouseAction::release, MouseButton::left, 25, 25);
        QCOMPARE(f.take(), QByteArray("\x1b[<0;3;2M\x1b[<0;3;2m"));
    }

    // The device pixel ratio is the view's window's and follows its changes.
    void devicePixelRatioFollowsTheWindow()
    {
        Fixture f(1.0);
        // The last sequence asks for the cell size. The reply is 6, height, width, hence 20 before
        // 10.
        f.controller->write("\x1b[?1000h\x1b[?1006h\x1b[16t");
        QCOMPARE(f.take(), QByteArray("\x1b[6;20;10t"));
        f.controller->handleDevicePixelRatioChanged(2.0);
        // Mouse positions stay in logical pixels when the ratio changes: 35 / 10 and 45 / 20 still
        // give column 3, row 2. Against a 20 x 40 cell they would give column 1, row 1.
        f.controller->handleMouseEvent(MouseAction::press, MouseButton::left, 35, 45); // column 3, row 2
        QCOMPARE(f.take(), QByteArray("\x1b[<0;4;3M"));
        f.controller->write("\x1b[16t");
        // The reply is in device pixels, so the cell size doubles with the ratio.
        QCOMPARE(f.take(), QByteArray("\x1b[6;40;20t"));
    }

    void sizeQueryBeforeTheFirstLayout()
    {
        TerminalControllerImpl controller(applicationTerminalConfig(nullptr), std::make_shared<FakePlatform>(),
                                          std::make_unique<ManualTimer>());
        QByteArray sent;
        QObject::connect(&controller, &TerminalControllerImpl::output, [&](const QByteArray& b) { sent += b; });
        // No layout has supplied a cell size yet. The query is still answered, with zeros, so the
        // program does not wait for a reply in vain.
        controller.write("\x1b[16t");
        QCOMPARE(sent, QByteArray("\x1b[6;0;0t"));
        // There is no Fixture here to do this.
        controller.dispose();
    }

    // The output load counts the host's work handed in with write() and write()'s own time, for every
    // controller that shares it: a view of one sees the others' floods too. One made without a load counts
    // alone.
    void outputLoadIsSharedByItsControllers()
    {
        // The controllers count into one common total, which this object can read although it is
        // const itself.
        const OutputLoad shared;
        TerminalControllerImpl first(applicationTerminalConfig(nullptr), std::make_shared<FakePlatform>(),
                                     std::make_unique<ManualTimer>(), shared);
        TerminalControllerImpl second(applicationTerminalConfig(nullptr), std::make_shared<FakePlatform>(),
                                      std::make_unique<ManualTimer>(), shared);
        TerminalControllerImpl alone(applicationTerminalConfig(nullptr), std::make_shared<FakePlatform>(),
                                     std::make_unique<ManualTimer>());
        // Handed in as time already spent; the test does not wait for it.
        const std::chrono::milliseconds hostWork(40);
        first.write("output of the first terminal\r\n", hostWork);
        // Strictly greater, because the time spent in write() is added on top of the 40 ms.
        QVERIFY(shared.total() > hostWork); // with the parsing
        const std::chrono::nanoseconds afterFirst = shared.total();
        second.write("output of the second terminal\r\n");
        QVERIFY(shared.total() > afterFirst);
        QCOMPARE(first.outputLoad().total(), shared.total());
        QCOMPARE(second.outputLoad().total(), shared.total());
        // The floods of the other two controllers have not reached this one's load.
        QCOMPARE(alone.outputLoad().total(), std::chrono::nanoseconds(0));
        // Read just before the third controller writes, so the last comparison shows that its work
        // does not enter the shared total.
        const std::chrono::nanoseconds beforeAlone = shared.total();
        alone.write("its own\r\n", hostWork);
        QVERIFY(alone.outputLoad().total() > hostWork);
        QCOMPARE(shared.total(), beforeAlone);
        for (TerminalControllerImpl* c : {&first, &second, &alone})
            c->dispose();
    }

    // The cursor blinks only with mode 12, focus, and the bottom of the primary screen in view.
    void cursorBlinks_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<double>("pixels");
        QTest::addColumn<bool>("expected");
        QTest::addRow("at the bottom") << QByteArray() << true << 400.0 << true;
        // Scroll positions are fractional, and half a pixel short of the 400 maximum still counts
        // as the bottom.
        QTest::addRow("within a pixel of the bottom") << QByteArray() << true << 399.5 << true;
        QTest::addRow("scrolled up") << QByteArray() << true << 100.0 << false;
        // The scroll position does not stop the blinking on the alternate screen.
        QTest::addRow("scrolled up on the alternate screen") << QByteArray("\x1b[?1049h") << true << 100.0 << true;
        QTest::addRow("mode 12 off") << QByteArray("\x1b[?12l") << true << 400.0 << false;
        QTest::addRow("no focus") << QByteArray() << false << 400.0 << false;
    }
    void cursorBlinks()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, focused);
        QFETCH(double, pixels);
        QFETCH(bool, expected);
        Fixture f;
        FakeScroll scroll;
        scroll.at = pixels;
        scroll.max = 400;
        // Set directly, so that the listener from the fixture's first attach is not called and the
        // controller meets this state at the attach below.
        f.focus.focused = focused;
        // Attaches again, this time with a scroll controller; the fixture passed null.
        f.controller->attach(&f.focus, &scroll);
        f.controller->write(setup);
        QCOMPARE(f.controller->cursorBlinks(), expected);
        // scroll is declared after the fixture and is destroyed before it, so the controller has
        // to let go of it here.
        f.controller->detach();
    }

    void pasteAndFocusReports()
    {
        Fixture f;
        // An empty paste sends nothing at all.
        f.controller->paste(QString());
        QCOMPARE(f.take(), QByteArray());
        f.controller->write("\x1b[?2004h\x1b[?1004h");
        f.controller->paste(QStringLiteral("ls"));
        // With mode 2004 on, the pasted text is wrapped in markers that let the program tell it
        // from typing.
        QCOMPARE(f.take(), QByteArray("\x1b[200~ls\x1b[201~"));
        f.controller->showKeyboard();
        QVERIFY(f.controller->keyboardState() == KeyboardState::showing);
        // One loss of focus has three effects, checked below: the focus report goes out, the
        // keyboard state becomes hidden and the text-input connection closes.
        f.focus.setFocus(false);
        QCOMPARE(f.take(), QByteArray("\x1b[O"));
        QVERIFY(f.controller->keyboardState() == KeyboardState::hidden);
        QVERIFY(!f.controller->inputClient().hasConnection());
    }

    // A PNG sent by a remote program (kitty graphics, f=100) is decoded and listed.
    void kittyPngIsDecodedAndListed()
    {
        Fixture f;
        // a=T transmits and displays in one step, f=100 announces PNG data and i=7 is the image id
        // used for the lookup below. The payload is base64, ended by ESC and a backslash.
        f.controller->write(QByteArray("\x1b_Ga=T,f=100,i=7;") + pngBytes().toBase64() + "\x1b\\");
        auto graphics = libghostty::KittyGraphics::of(f.controller->terminal());
        QVERIFY(graphics);
        auto image = graphics->image(7);
        QVERIFY(image);
        QCOMPARE(image->width(), 3u);
        QCOMPARE(image->height(), 2u);
        QCOMPARE(image->format(), libghostty::KittyImageFormat::rgba);
        // The length is given because the bytes contain zeros, at which a plain literal would be
        // cut off. They are one opaque red pixel in RGBA order.
        QCOMPARE(image->pixelData().left(4), QByteArray("\xff\x00\x00\xff", 4));
        const auto placements = graphics->placements();
        // The transmission also displayed the image, so there is one placement without a separate
        // command.
        QCOMPARE(placements.size(), size_t(1));
        QCOMPARE(placements.front().imageId, 7u);
        QVERIFY(placements.front().renderInfo.viewportVisible);
        QVERIFY(!decodePng("not a png"));
    }
};

QTEST_MAIN(TestTerminalController)
#include "tst_terminal_controller.moc"
