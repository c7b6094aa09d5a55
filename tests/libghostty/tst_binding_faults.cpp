// The binding's error paths and ownership, against the fault-injection engine (fault_engine/), which this
// test finds beside itself as libkorvane-vt.so.
#include "ffi/EngineLibrary.h"
#include "impl/Encoders.h"
#include "impl/Formatter.h"
#include "impl/RenderState.h"

#include <QtTest>

#include <dlfcn.h>

using namespace libghostty;

namespace {

// Controls and counters exported by the fault engine, as plain function pointers. dlsym() checks
// names but not types, so these signatures must be kept equal to the engine's definitions by hand.
struct Script {
    void (*reset)();
    // Makes the named entry point return this code; 0 stands for success, and a later call for the
    // same entry replaces the code.
    void (*setResult)(const char*, int32_t);
    // The key is either the full name of an entry point or a finer name for one kind of query,
    // such as cell_get_wide.
    int (*calls)(const char*);
    // Records selected calls in order, with a semicolon after each record. Creating a terminal
    // leaves no record, which is why tests can compare the whole text.
    const char* (*log)();
    int (*liveHandles)();
    int (*doubleFrees)();
    // Takes the number of code points per cell and the first of them; the following ones count up
    // from it.
    void (*setGraphemes)(int, uint32_t);
    void (*setStyle)(const GhosttyStyle*);
    // The amount by which the style id changes from cell to cell: 0 gives them one shared id, 1 a
    // new id per cell.
    void (*setStyleIdStep)(int);
    void (*setDirty)(int32_t);
    void (*setCursorInViewport)(bool);
    void (*setKeyOutput)(size_t);
    void (*setPasteOutput)(size_t);
    void (*setBackground)(bool);
};

// Filled once by initTestCase() and used by the tests after that. The engine's settings behind it
// are shared by them too, which is why init() resets them.
Script g;

// The pointer type is deduced from the field being filled, so call sites name just the field and
// the symbol.
template <typename Fn>
void bind(void* lib, Fn& fn, const char* name)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    // On failure this returns from bind() alone, and initTestCase() goes on to the next name. The
    // recorded failure still keeps Qt Test from running the test functions.
    QVERIFY2(fn, name);
}

// "<kind>: <message>" of what `op` throws, or "none".
template <typename Op>
QString thrown(Op op)
{
    // The first matching handler wins, so std::exception must stay last; placed earlier it would
    // catch the types derived from it and the kind would be lost. A new exception type needs its
    // own handler above it, or it is reported as "other".
    try {
        op();
    } catch (const OutOfMemoryException& e) {
        return QStringLiteral("OutOfMemoryException: ") + e.message();
    } catch (const InvalidValueException& e) {
        return QStringLiteral("InvalidValueException: ") + e.message();
    } catch (const OutOfSpaceException& e) {
        return QStringLiteral("OutOfSpaceException: ") + e.message();
    } catch (const NoValueException& e) {
        return QStringLiteral("NoValueException: ") + e.message();
    } catch (const UnknownValueError& e) {
        return QStringLiteral("argument error: ") + e.what();
    } catch (const ffi::EngineLoadError& e) {
        return QStringLiteral("load error: ") + e.what();
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + e.what();
    }
    return QStringLiteral("none");
}

GhosttyStyle plainStyle()
{
    GhosttyStyle s{};
    // The struct carries its own size, which the zero initialisation above would leave at 0.
    s.size = sizeof s;
    return s;
}

} // namespace

// A test first scripts the fault engine through g, then drives the ordinary wrappers, and finally
// checks the result together with the engine's call counts, log and handle counts. The script acts
// on the whole process, so the settings must be in place before the wrapper call they are meant
// for.
class TestBindingFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Opening the name the binding uses gives the copy already loaded, or the one it will load
        // later, so what g sets also holds for the wrappers. The handle is not closed, which keeps
        // the pointers in g valid for the whole run.
        void* lib = dlopen(ffi::kEngineLibraryName, RTLD_NOW);
        QVERIFY2(lib, "the fault-injection engine is not beside the test executable");
        bind(lib, g.reset, "fault_reset");
        bind(lib, g.setResult, "fault_set_result");
        bind(lib, g.calls, "fault_calls");
        bind(lib, g.log, "fault_log");
        bind(lib, g.liveHandles, "fault_live_handles");
        bind(lib, g.doubleFrees, "fault_double_frees");
        bind(lib, g.setGraphemes, "fault_set_graphemes");
        bind(lib, g.setBackground, "fault_set_background");
        bind(lib, g.setStyle, "fault_set_style");
        bind(lib, g.setStyleIdStep, "fault_set_style_id_step");
        bind(lib, g.setDirty, "fault_set_dirty");
        bind(lib, g.setCursorInViewport, "fault_set_cursor_in_viewport");
        bind(lib, g.setKeyOutput, "fault_set_key_output");
        bind(lib, g.setPasteOutput, "fault_set_paste_output");
    }
    // Qt Test calls this before every test function and again before every data row, so counts,
    // log and scripted results start afresh and exact numbers can be compared.
    void init() { g.reset(); }

    // Every result code becomes its own exception with its message; a code outside the table is an
    // argument error, not an engine exception.
    void resultCodes_data()
    {
        // One row makes one entry point fail; the body below walks through the entry points in a
        // fixed order and stops at the one that was scripted.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::addRow("-1 on create") << "ghostty_terminal_new" << -1
                                      << "OutOfMemoryException: Memory allocation failed.";
        QTest::addRow("-2 on a mode read")
            << "ghostty_terminal_mode_get" << -2 << "InvalidValueException: Invalid value provided.";
        QTest::addRow("-3 on resize") << "ghostty_terminal_resize" << -3
                                      << "OutOfSpaceException: Output buffer too small.";
        QTest::addRow("-4 on a snapshot")
            << "ghostty_render_state_update" << -4 << "NoValueException: Requested value is not set.";
        // 7 has no entry in the table of results, so it is the conversion of the number that
        // throws, and the text names the type and the value.
        QTest::addRow("7 on a mode write")
            << "ghostty_terminal_mode_set" << 7 << "argument error: Unknown value for Result: 7";
        // onBell() is the step that reaches this entry point. Its result is converted even where
        // success is not asked for, so an unknown number still throws.
        QTest::addRow("7 even where the code is not checked")
            << "ghostty_terminal_set" << 7 << "argument error: Unknown value for Result: 7";
    }
    void resultCodes()
    {
        QFETCH(QString, entry);
        QFETCH(int, code);
        QFETCH(QString, expected);
        // Set before the terminal exists, because creating it is itself one of the calls that may
        // be told to fail.
        g.setResult(entry.toUtf8().constData(), code);
        // The wrappers live inside the lambda, so the exception destroys them on its way out and
        // the handle counts below see the state after that. When creation itself fails, no
        // terminal exists to be freed.
        const QString got = thrown([] {
            Terminal t(80, 24, 100);
            RenderState state;
            t.onBell([] {});
            t.modeSet(25, true);
            t.modeGet(25);
            t.resize(100, 30, 8, 16);
            state.update(t);
        });
        QCOMPARE(got, expected);
        QCOMPARE(g.liveHandles(), 0); // what was made before the failure was freed on the way out
        QCOMPARE(g.doubleFrees(), 0);
    }

    // A failed resize notifies nobody; the cursor colour read turns only noValue into none.
    void failuresLeaveListenersAndColourAlone()
    {
        Terminal t(80, 24, 0);
        int notified = 0;
        t.addListener([&] { ++notified; });
        g.setResult("ghostty_terminal_resize", -2);
        // The exception has to leave resize() before the listeners are told, or they would redraw
        // for a size the engine did not accept.
        QVERIFY(thrown([&] { t.resize(10, 10, 0, 0); }).startsWith("InvalidValueException"));
        QCOMPARE(notified, 0);
        g.setResult("ghostty_terminal_get", -4);
        QCOMPARE(t.cursorColor(), std::nullopt);
        // Replaces the -4 set above for the same entry point. No value is an ordinary answer for a
        // colour and becomes an empty optional, while an invalid value is a real failure and is
        // passed on.
        g.setResult("ghostty_terminal_get", -2);
        QVERIFY(thrown([&] { t.cursorColor(); }).startsWith("InvalidValueException"));
        t.dispose();
    }

    // Graphemes: 32 code points fit the scratch buffer, more take exactly one retry (grid references) or
    // a buffer of their own (row cells).
    void graphemes_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("gridRefCalls");
        QTest::addRow("one") << 1 << 1;
        QTest::addRow("exactly 32") << 32 << 1;
        // One code point more than the buffer holds: the first call fails for lack of space and
        // the second succeeds.
        QTest::addRow("33") << 33 << 2;
        // Eight over the limit still takes two calls, so the retry uses the size the engine asked
        // for and does not grow step by step.
        QTest::addRow("40 after one retry") << 40 << 2;
    }
    void graphemes()
    {
        QFETCH(int, count);
        QFETCH(int, gridRefCalls);
        // These code points lie above U+FFFF, so each takes two UTF-16 units: 40 of them make a
        // QString of 80. A mix-up of the two ways of counting would show.
        g.setGraphemes(count, 0x1F600);
        std::u32string expected;
        for (int i = 0; i < count; ++i)
            expected += char32_t(0x1F600 + i);
        const QString text = QString::fromStdU32String(expected);

        Terminal t(80, 24, 0);
        GridRef ref = GridRef::at(t, 0, 0);
        QCOMPARE(ref.content(), text);
        // Counted after a single content() call, so the number is the calls needed for one read.
        QCOMPARE(g.calls("ghostty_grid_ref_graphemes"), gridRefCalls);
        ref.dispose();

        RenderState state;
        RowIterator rows;
        CellIterator cells;
        state.update(t);
        rows.reset(state);
        QVERIFY(rows.next());
        cells.reset(rows);
        QVERIFY(cells.next());
        // The same cell contents by the other route, the render state. The length is in code
        // points, not in QString units.
        QCOMPARE(cells.graphemeLength(), count);
        QCOMPARE(cells.content(), text);
    }

    // The native style: tags, the underline colour's none, bytes 62 and 63, and unknown numbers.
    void nativeStyle_data()
    {
        // The first three columns are the raw numbers put into the native struct. The last is
        // either the text built from the decoded style or the error.
        QTest::addColumn<int>("fgTag");
        QTest::addColumn<int>("underlineTag");
        QTest::addColumn<int>("underline");
        QTest::addColumn<QString>("expected");
        // Tag 0 means two things: as a foreground it is the default colour, as an underline colour
        // it is the absence of one, printed as "-".
        QTest::addRow("none: default colours, no underline colour")
            << 0 << 0 << 0 << "DefaultColor() - strike overline";
        // A palette colour takes its index from the first value byte alone, so 9, 8, 7 is read as
        // 9. With the rgb tag the same bytes give all three parts.
        QTest::addRow("palette foreground and underline colour")
            << 1 << 1 << 3 << "PaletteColor(9) PaletteColor(9) strike overline";
        QTest::addRow("rgb") << 2 << 2 << 1 << "RgbColor(9, 8, 7) RgbColor(9, 8, 7) strike overline";
        QTest::addRow("foreground tag 3") << 3 << 0 << 0 << "argument error: Unknown value for StyleColorTag: 3";
        QTest::addRow("underline colour tag 3") << 0 << 3 << 0 << "argument error: Unknown value for StyleColorTag: 3";
        QTest::addRow("underline kind 6") << 0 << 0 << 6 << "argument error: Unknown value for SgrUnderline: 6";
    }
    void nativeStyle()
    {
        QFETCH(int, fgTag);
        QFETCH(int, underlineTag);
        QFETCH(int, underline);
        QFETCH(QString, expected);
        GhosttyStyle s = plainStyle();
        s.fg.tag = uint32_t(fgTag);
        s.fg.value[0] = 9, s.fg.value[1] = 8, s.fg.value[2] = 7;
        s.underline_color.tag = uint32_t(underlineTag);
        s.underline_color.value[0] = 9, s.underline_color.value[1] = 8, s.underline_color.value[2] = 7;
        s.underline = underline;
        // These two flags are set in every row and bold in none. A flag read from the wrong byte
        // would drop a word from the text or add "bold" to it.
        s.strikethrough = true; // byte 62
        s.overline = true;      // byte 63
        g.setStyle(&s);
        Terminal t(80, 24, 0);
        QString got;
        // Unknown tags throw while the style is being read, so the read happens inside thrown()
        // and the text goes out through got.
        const QString error = thrown([&] {
            GridRef ref = GridRef::at(t, 0, 0);
            const Style style = ref.style();
            got = toString(style.fg) + " " + (style.underlineColor ? toString(*style.underlineColor) : "-") +
                (style.strikethrough ? " strike" : "") + (style.overline ? " overline" : "") +
                (style.bold ? " bold" : "");
            // The background tag stays 0 in every row. A failing QVERIFY here leaves the lambda,
            // not the test function, but is still recorded.
            QVERIFY(style.bg == CellColor(DefaultColor{}));
        });
        // The text counts if nothing was thrown; otherwise the error takes its place, so one
        // column serves both outcomes.
        QCOMPARE(error == "none" ? got : error, expected);
    }

    // Dirty levels map one to one; an unknown level leaves cols and rows as they were.
    void dirtyLevels_data()
    {
        QTest::addColumn<int>("engineLevel");
        QTest::addColumn<QString>("expected");
        QTest::addRow("0 clean") << 0 << "0 80x24";
        QTest::addRow("1 partial") << 1 << "1 80x24";
        QTest::addRow("2 full") << 2 << "2 80x24";
        // The state has not been updated before, so its size is still 0x0: the level is converted,
        // and throws, before the new size is stored.
        QTest::addRow("3 unknown") << 3 << "argument error: Unknown value for RenderStateDirty: 3 0x0";
    }
    void dirtyLevels()
    {
        QFETCH(int, engineLevel);
        QFETCH(QString, expected);
        g.setDirty(engineLevel);
        Terminal t(80, 24, 0);
        RenderState state;
        QString got;
        const QString error = thrown([&] { got = QString::number(int(state.update(t))); });
        // The state is declared outside the lambda so that its size can be read after a failed
        // update.
        got = (error == "none" ? got : error) + QStringLiteral(" %1x%2").arg(state.cols()).arg(state.rows());
        QCOMPARE(got, expected);
    }

    // Outside the viewport the cursor's position and wide tail are not read at all.
    void cursorOutsideViewport()
    {
        Terminal t(80, 24, 0);
        RenderState state;
        g.setCursorInViewport(false);
        const Cursor outside = state.cursor();
        // Row, column and the fourth field keep 0, 0 and false; inside the viewport the same
        // engine answers 3, 5 and true, as the last check shows.
        QCOMPARE(outside, (Cursor{0, 0, true, false, RenderStateCursorVisualStyle::bar, false, false}));
        // The values alone would not tell a skipped read from an answer of 0, so the log is
        // searched for the read itself.
        QVERIFY(!QByteArray(g.log()).contains("rs_get 17;"));
        g.setCursorInViewport(true);
        QCOMPARE(state.cursor(), (Cursor{3, 5, true, true, RenderStateCursorVisualStyle::bar, false, false}));
    }

    // A single code point below U+1100 is narrow without asking; others ask. Equal style ids in a row
    // share one style read; the next row reads again. A raw value seen before (the fault engine's raw
    // value is the column, so the second row repeats the first) is not decoded again when its cell holds
    // at most one code point: no length, width or code point read, and no second background read for an
    // empty cell whose first answered none.
    void cellRefreshAndStyleCache_data()
    {
        // The last four columns are totals over the whole walk of four cells, in two rows with raw
        // values 0 and 1.
        QTest::addColumn<int>("graphemes");
        QTest::addColumn<uint>("codepoint");
        QTest::addColumn<int>("styleStep");
        QTest::addColumn<bool>("background"); // empty cells answer a background colour
        QTest::addColumn<int>("wideQueries");
        QTest::addColumn<int>("styleReads");
        QTest::addColumn<int>("lengthReads");
        QTest::addColumn<int>("backgroundReads");
        // Lengths are read for the two cells of the first row and remembered for the second, which
        // makes 2. Styles are read once per row, also 2. The letter needs no width query, and a
        // cell with text no background read.
        QTest::addRow("letter A, one style") << 1 << 0x41u << 0 << true << 0 << 2 << 2 << 0;
        QTest::addRow("U+1100 asks for the width once") << 1 << 0x1100u << 0 << true << 2 << 2 << 2 << 0;
        // Cells with more than one code point are not remembered, since the raw value does not
        // tell what the cluster holds. The four cells therefore cost four lengths and four widths.
        QTest::addRow("two code points ask every time") << 2 << 0x41u << 0 << true << 4 << 2 << 4 << 0;
        // A background colour found in an empty cell is read again next time, so the four cells
        // take four reads although their lengths were remembered.
        QTest::addRow("empty cell with a background") << 0 << 0x41u << 0 << true << 2 << 2 << 2 << 4;
        // Here the answer "none" is remembered for the two raw values, so the second row adds no
        // background read.
        QTest::addRow("empty cell without one") << 0 << 0x41u << 0 << false << 2 << 2 << 2 << 2;
        // The id changes with each cell, so the style read before does not fit and the four cells
        // take four reads. The remembered lengths are not affected.
        QTest::addRow("a new style id per cell") << 1 << 0x41u << 1 << true << 0 << 4 << 2 << 0;
    }
    void cellRefreshAndStyleCache()
    {
        QFETCH(int, graphemes);
        QFETCH(uint, codepoint);
        QFETCH(int, styleStep);
        QFETCH(bool, background);
        QFETCH(int, wideQueries);
        QFETCH(int, styleReads);
        QFETCH(int, lengthReads);
        QFETCH(int, backgroundReads);
        g.setGraphemes(graphemes, codepoint);
        g.setStyleIdStep(styleStep);
        g.setBackground(background);
        Terminal t(80, 24, 0);
        RenderState state;
        RowIterator rows;
        CellIterator cells;
        state.update(t);
        rows.reset(state);
        while (rows.next()) { // 2 rows of 2 cells
            cells.reset(rows);
            while (cells.next()) {
                // The result is dropped; the call is there to make the iterator fetch the style so
                // that the reads can be counted.
                cells.style();
                QCOMPARE(cells.graphemeLength(), graphemes);
                // An empty cell has no code point and answers 0, whatever value the engine was
                // scripted with.
                QCOMPARE(cells.codepoint(), graphemes ? codepoint : 0u);
                if (graphemes == 0) {
                    QCOMPARE(cells.content(), QString());
                    // The colour is opaque ARGB: FF for alpha, then 10, 20 and 30 for red, green
                    // and blue.
                    QCOMPARE(cells.backgroundArgb(),
                             background ? std::optional<uint32_t>(0xFF102030u) : std::optional<uint32_t>());
                }
            }
            // next() has just returned false, and the position must not have moved past the end.
            QCOMPARE(cells.col(), 1); // stays on the last cell
        }
        QCOMPARE(rows.row(), 1);
        QCOMPARE(g.calls("cell_get_wide"), wideQueries);
        // Compared after both rows, because the savings show up in the second one.
        QCOMPARE(g.calls("row_cells_style"), styleReads);
        QCOMPARE(g.calls("row_cells_grapheme_len"), lengthReads);
        QCOMPARE(g.calls("row_cells_bg"), backgroundReads);
    }

    // A missing entry point fails every call that needs it, and only those, each time.
    void missingSymbolFailsOnlyItsCallers()
    {
        const QString expected = QStringLiteral("load error: The terminal engine libkorvane-vt.so has no entry point "
                                                "ghostty_focus_encode.");
        // Entry points are looked up when a call needs them, so this one fails at its first use
        // and not when the library is loaded.
        QCOMPARE(thrown([] { encodeFocus(FocusEvent::gained); }), expected);
        Terminal t(80, 24, 0);
        QCOMPARE(thrown([&] { t.modeSet(1004, true); }), QStringLiteral("none"));
        // Asked a second time, after other calls have worked: the failed lookup must give the same
        // error again, not a null pointer that gets called.
        QCOMPARE(thrown([] { encodeFocus(FocusEvent::lost); }), expected);
        QCOMPARE(thrown([] { pasteEncode(QStringLiteral("x"), false); }), QStringLiteral("none"));
    }

    // The constructor runs outside thrown(), so it must not fail by itself; loading is put off
    // until a symbol is asked for. Just the start of the text is compared, since what follows the
    // name is left open.
    void missingLibraryFailsWithItsName()
    {
        ffi::EngineLibrary missing("libkorvane-vt-not-here.so");
        const QString error = thrown([&] { missing.symbol("ghostty_terminal_new"); });
        QVERIFY2(error.startsWith("load error: The terminal engine libkorvane-vt-not-here.so could not be loaded"),
                 qPrintable(error));
    }

    // Each wrapper frees its handle exactly once: dispose then drop, or drop alone.
    void handlesFreedOnce_data()
    {
        QTest::addColumn<bool>("dispose");
        QTest::addRow("dispose, then drop") << true;
        QTest::addRow("drop without dispose") << false;
    }
    void handlesFreedOnce()
    {
        QFETCH(bool, dispose);
        {
            // The wrappers sit in a block of their own so that their destructors have run when the
            // counts after it are checked. The terminal is declared first and thus destroyed last,
            // after the wrappers made from it.
            Terminal t(80, 24, 0);
            RenderState state;
            RowIterator rows;
            CellIterator cells;
            GridRef ref = GridRef::at(t, 0, 0);
            KeyEvent key;
            KeyEncoder keys;
            MouseEvent mouse;
            MouseEncoder mice;
            Formatter formatter(Selection{0, 0, 3, 0, false, PointTag::screen}, t, true);
            key.setUtf8(QStringLiteral("a"));
            // The second text replaces the first, so the copy of "a" has to be given back as well;
            // the count of lent texts at the end covers both.
            key.setUtf8(QStringLiteral("b"));
            t.onWritePty([](QByteArray) {});
            t.onEnquiry([] { return std::optional<QByteArray>("x"); });
            // Ten wrappers are in scope but nine handles are counted, so this number is not simply
            // one per wrapper. Adding a wrapper here means checking what it contributes.
            QCOMPARE(g.liveHandles(), 9);
            if (dispose) {
                formatter.dispose();
                ref.dispose();
                cells.dispose();
                rows.dispose();
                state.dispose();
                key.dispose();
                keys.dispose();
                mouse.dispose();
                mice.dispose();
                // Disposed last, like the order in which the destructors would run. Those
                // destructors still follow at the end of the block and must find nothing left to
                // free.
                t.dispose();
                QCOMPARE(g.liveHandles(), 0);
            }
        }
        QCOMPARE(g.liveHandles(), 0);
        QCOMPARE(g.doubleFrees(), 0);
        QCOMPARE(nativeBindings().lentKeyTexts(), size_t(0));
    }

    // dispose clears every registered option in the engine before it frees the terminal.
    void disposeClearsCallbacksFirst()
    {
        Terminal t(80, 24, 0);
        t.onWritePty([](QByteArray) {});
        t.onSize([] { return TerminalSizeInfo{}; });
        t.onSize([] { return TerminalSizeInfo{1, 1, 1, 1}; }); // replaces the first
        t.onEnquiry([] { return std::optional<QByteArray>(); });
        t.onEnquiry(nullptr);
        QVERIFY(nativeBindings().hasCallbacks(t.handle()));
        // Kept in a variable because the question below is asked about a terminal that has been
        // disposed.
        const TerminalHandle handle = t.handle();
        t.dispose();
        QVERIFY(!nativeBindings().hasCallbacks(handle));
        // The order follows the calls above: option 1, option 6 twice, option 3 set and then
        // cleared. On dispose, 1 and 6 are cleared once each although 6 was set twice, and 3 is
        // not cleared again. The free comes last, so the engine holds no callback when the
        // terminal goes.
        QCOMPARE(QByteArray(g.log()),
                 QByteArray("terminal_set 1 ptr;terminal_set 6 ptr;terminal_set 6 ptr;"
                            "terminal_set 3 ptr;terminal_set 3 null;"
                            "terminal_set 1 null;terminal_set 6 null;terminal_free;"));
    }

    // Colours: none passes a null value, a colour its three bytes.
    void colourSetters()
    {
        Terminal t(80, 24, 0);
        t.setForeground(std::nullopt);
        t.setForeground(RgbColor{1, 2, 3});
        QCOMPARE(QByteArray(g.log()), QByteArray("terminal_set 11 null;terminal_set 11 ptr;rgb 1,2,3;"));
        // The palette is one colour short of 256, and the wrapper refuses it with an ordinary
        // exception. The unchanged count of 2 below shows that the engine was not called.
        QCOMPARE(thrown([&] { t.setPalette(std::vector<RgbColor>(255)); }).left(6), QStringLiteral("other:"));
        QCOMPARE(g.calls("ghostty_terminal_set"), 2);
    }

    // Writes of nothing and scrolls by 0 make no engine call; listeners hear of every write once.
    void writesAndListeners()
    {
        Terminal t(80, 24, 0);
        QList<int> heard;
        t.addListener([&] { heard << 1; });
        const auto second = t.addListener([&] { heard << 2; });
        t.write(QByteArray());
        t.scrollViewport(0);
        QCOMPARE(g.calls("ghostty_terminal_vt_write"), 0);
        QCOMPARE(g.calls("ghostty_terminal_scroll_viewport"), 0);
        // One pair of notifications for two calls: the empty write tells the listeners, the scroll
        // by 0 does not.
        QCOMPARE(heard, (QList<int>{1, 2}));
        // The value returned by addListener() identifies the listener to remove; the first one
        // stays registered and hears the next write.
        t.removeListener(second);
        t.write("x");
        QCOMPARE(g.calls("ghostty_terminal_vt_write"), 1);
        QCOMPARE(heard, (QList<int>{1, 2, 1}));

        // A listener that adds another stops notification after itself.
        heard.clear();
        t.clearListeners();
        t.addListener([&] {
            heard << 1;
            t.addListener([&] { heard << 9; });
        });
        t.addListener([&] { heard << 2; });
        // The change is noticed after the first listener returns. The second one and the newly
        // added one are therefore not called, and the heard list stays at 1.
        QCOMPARE(thrown([&] { t.write("y"); }),
                 QStringLiteral("other: Concurrent modification during notifyListeners."));
        QCOMPARE(heard, (QList<int>{1}));
    }

    // Key results longer than 128 bytes take one more call; pastes ask for their size first.
    void encoderBuffers_data()
    {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<int>("keyCalls");
        QTest::addColumn<int>("pasteBytes");
        QTest::addColumn<int>("pasteCalls");
        // The paste is first asked for its size. The answer 0 ends it after one call, while the
        // sizes 5 and 300 need a second call to fetch the bytes.
        QTest::addRow("short key, nothing to paste") << 3 << 1 << 0 << 1;
        QTest::addRow("128 bytes fit") << 128 << 1 << 5 << 2;
        // 200 bytes exceed the first buffer of 128, so the key is encoded again into a larger one.
        QTest::addRow("200 bytes after a second call") << 200 << 2 << 300 << 2;
    }
    void encoderBuffers()
    {
        QFETCH(int, keyBytes);
        QFETCH(int, keyCalls);
        QFETCH(int, pasteBytes);
        QFETCH(int, pasteCalls);
        g.setKeyOutput(size_t(keyBytes));
        g.setPasteOutput(size_t(pasteBytes));
        KeyEvent event;
        KeyEncoder encoder;
        const QByteArray key = encoder.encode(event);
        QCOMPARE(key.size(), keyBytes);
        // The start of the scripted output is checked as well as its length, so a second call that
        // left the buffer unfilled would be noticed. The rows must ask for at least 3 bytes for
        // this to hold.
        QCOMPARE(key.left(3), QByteArray("012"));
        QCOMPARE(g.calls("ghostty_key_encoder_encode"), keyCalls);
        // The fault engine answers with the letter p repeated to the scripted length, whatever
        // text is passed in.
        QCOMPARE(pasteEncode(QStringLiteral("pasted"), true), QByteArray(pasteBytes, 'p'));
        QCOMPARE(g.calls("ghostty_paste_encode"), pasteCalls);
    }

    // Key text: setting none frees the previous copy and lends the engine a null pointer.
    void keyTextLending()
    {
        KeyEvent event;
        event.setUtf8(QStringLiteral("é"));
        // The engine is given a pointer to a UTF-8 copy that the binding keeps, and this counts
        // the copies outstanding.
        QCOMPARE(nativeBindings().lentKeyTexts(), size_t(1));
        event.setUtf8(std::nullopt);
        QCOMPARE(nativeBindings().lentKeyTexts(), size_t(0));
        // The event is still alive when the log is read, so both null records come from the one
        // clearing call and not from its destruction.
        QCOMPARE(QByteArray(g.log()), QByteArray("utf8 \xc3\xa9;utf8 null;utf8 null;"));
    }

    // Left and right get different values, 4 and 3, so that a swap would show: the log prints
    // right before left, hence 3 4.
    void mouseEncoderSizeRecordOrder()
    {
        MouseEncoder encoder;
        encoder.setSize(MouseEncoderSize{800, 600, 10, 20, 1, 2, /*left*/ 4, /*right*/ 3});
        QCOMPARE(QByteArray(g.log()), QByteArray("mouse_size 3 4;"));
    }

    // The formatter: unwrap for streams, not for blocks; an empty text releases nothing; the grid
    // references are freed also when creation fails.
    void formatter_data()
    {
        QTest::addColumn<bool>("rectangle");
        QTest::addColumn<int>("createCode");
        QTest::addColumn<QString>("expected");
        QTest::addRow("stream") << false << 0 << "formatter unwrap 1 rect 0;";
        QTest::addRow("block") << true << 0 << "formatter unwrap 0 rect 1;";
        // The request is logged even though it fails, so the expected text equals that of the
        // first row; the difference lies in the error and the handle counts.
        QTest::addRow("creation fails") << false << -1 << "formatter unwrap 1 rect 0;";
    }
    void formatter()
    {
        QFETCH(bool, rectangle);
        QFETCH(int, createCode);
        QFETCH(QString, expected);
        Terminal t(80, 24, 0);
        // The code 0 in the first two rows leaves creation successful, so the same statement
        // serves every row.
        g.setResult("ghostty_formatter_terminal_new", createCode);
        const QString error = thrown([&] {
            // When this constructor throws, the Formatter's own destructor does not run, so the
            // grid references have to be released during construction.
            Formatter f(Selection{0, 0, 4, 1, rectangle, PointTag::screen}, t, !rectangle);
            QCOMPARE(f.format(), QString());
            f.dispose();
        });
        QCOMPARE(error, createCode ? QStringLiteral("OutOfMemoryException: Memory allocation failed.") : "none");
        QCOMPARE(QString::fromUtf8(g.log()), expected);
        QCOMPARE(g.calls("ghostty_free"), 0);
        // The terminal is still in scope, so it is disposed by hand; any handle left after that
        // would belong to the formatter or its grid references.
        t.dispose();
        QCOMPARE(g.liveHandles(), 0);
    }

    // Value types: equality by kind and fields, text forms, copyWith.
    void valueTypes()
    {
        // Palette index 5 and the RGB colour 5, 5, 5 hold the same number but are different kinds,
        // so they must not compare equal.
        QVERIFY(CellColor(PaletteColor{5}) != CellColor(RgbColor{5, 5, 5}));
        QVERIFY(CellColor(PaletteColor{5}) == CellColor(PaletteColor{5}));
        QCOMPARE(qHash(CellColor(PaletteColor{5})), qHash(CellColor(PaletteColor{5})));
        QCOMPARE(toString(CellColor(RgbColor{1, 2, 3})), QStringLiteral("RgbColor(1, 2, 3)"));

        Cursor a{2, 4, true, false, RenderStateCursorVisualStyle::bar, false, false};
        Cursor b = a;
        b.blinking = true;
        QVERIFY(a != b);
        // The text leaves out blinking, so two unequal cursors can print alike; compare the
        // values, not their text.
        QCOMPARE(a.toString(), b.toString());
        QCOMPARE(a.toString(),
                 QStringLiteral("Cursor(row: 2, col: 4, visible: true, shape: "
                                "RenderStateCursorVisualStyle.bar)"));
        b.wideTail = true;
        b.passwordInput = true;
        // The first parameter of copyWith() is the column: 4 becomes 9, while row 2 and the three
        // flags set above are carried over.
        const Cursor moved = b.copyWith(9);
        QCOMPARE(moved, (Cursor{2, 9, true, true, RenderStateCursorVisualStyle::bar, true, true}));

        const Selection stream{0, 10, 4, 12, false, PointTag::screen};
        QCOMPARE(stream.toString(), QStringLiteral("Selection(0,10 -> 4,12, PointTag.screen)"));
        const Selection block{0, 10, 4, 12, true, PointTag::screen};
        QCOMPARE(block.toString(), QStringLiteral("Selection(0,10 -> 4,12, rectangle, PointTag.screen)"));
        // The two selections share their corners and differ in the rectangle flag alone, which
        // must be part of the comparison.
        QVERIFY(stream != block);
    }

    // No images: an empty list, and the placement iterator is freed.
    void placementsOfAnEmptyStore()
    {
        Terminal t(80, 24, 0);
        // The fault engine has no store (null handle): the store is none.
        QVERIFY(!KittyGraphics::of(t));
        // Disposed by hand because the terminal would otherwise still be alive, and counted, when
        // the handles are checked.
        t.dispose();
        QCOMPARE(g.liveHandles(), 0);
    }
};

// Generates a main that runs the slots without a GUI application. The include after it supplies
// the meta-object code for the class defined in this source file.
QTEST_GUILESS_MAIN(TestBindingFaults)
#include "tst_binding_faults.moc"
