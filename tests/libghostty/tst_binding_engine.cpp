// The binding against the real engine (libkorvane-vt.so, found through this test's run path).
#include "impl/Encoders.h"
#include "impl/Formatter.h"
#include "impl/RenderState.h"

#include <QtTest>

using namespace libghostty;

namespace {

// A terminal whose replies to the remote side are collected in `sent`.
struct Fixture {
    Terminal terminal{80, 24, 1000};
    // Nothing clears this buffer, so a test that writes several times compares the accumulated
    // replies, as enquiry() does.
    QByteArray sent;
    Fixture(int cols = 80, int rows = 24)
        : terminal(cols, rows, 1000)
    {
        // The callback holds this fixture's address, so a Fixture must stay where it was built; a
        // copy or move would leave the callback appending to the old object's buffer.
        terminal.onWritePty([this](QByteArray bytes) { sent += bytes; });
    }
};

} // namespace

// Qt Test runs a slot once per row of the _data() slot with the same name. The test bodies build
// their own Fixture, so modes, screen contents and collected replies do not carry over from one
// row to the next.
class TestBindingEngine : public QObject {
    Q_OBJECT

private slots:
    // Device-attribute queries are answered from the registered reply, through onWritePty.
    void deviceAttributesReply_data()
    {
        // QFETCH looks a column up by this name and type, so both must match the variable fetched
        // in the test body.
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("reply");
        QTest::addRow("DA1") << QByteArray("\x1b[c") << QByteArray("\x1b[?62c");
        QTest::addRow("DA2") << QByteArray("\x1b[>c") << QByteArray("\x1b[>1;0;0c");
    }
    void deviceAttributesReply()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, reply);
        Fixture f;
        // A default-constructed response is the source of both expected replies, so a change to
        // its default fields shows up here.
        f.terminal.onDeviceAttributes([] { return DeviceAttributesResponse{}; });
        f.terminal.write(query);
        // No event loop runs between the write and this check: the reply has to arrive while
        // write() is still executing.
        QCOMPARE(f.sent, reply);
    }

    // ENQ: the handler's answer is sent; a handler that throws sends nothing, and the next answer works.
    void enquiry()
    {
        Fixture f;
        int calls = 0;
        f.terminal.onEnquiry([&]() -> std::optional<QByteArray> {
            // The counter is raised before the throw, so the failed second call still uses up a
            // number and the third answers "answer3", not "answer2". The exception must also stay
            // inside write(), or the test would end here.
            if (++calls == 2)
                throw std::runtime_error("no answer");
            return QByteArray("answer") + QByteArray::number(calls);
        });
        f.terminal.write("\x05");
        f.terminal.write("\x05");
        f.terminal.write("\x05");
        QCOMPARE(f.sent, QByteArray("answer1answer3"));
        // Passing null withdraws the handler. The buffer still holds the two earlier answers, so
        // an unchanged value means the fourth ENQ sent nothing.
        f.terminal.onEnquiry(nullptr);
        f.terminal.write("\x05");
        QCOMPARE(f.sent, QByteArray("answer1answer3"));
        f.terminal.dispose();
    }

    // Listeners are told per call to write(), not per byte: an empty write adds one notification,
    // and so do the three bytes of "abc".
    void emptyWriteNotifiesOnce()
    {
        Fixture f;
        int notified = 0;
        f.terminal.addListener([&] { ++notified; });
        f.terminal.write(QByteArray());
        QCOMPARE(notified, 1);
        f.terminal.write("abc");
        QCOMPARE(notified, 2);
    }

    // The first set mode decides: 1003, 1002, 1000, 9.
    void mouseTrackingPrecedence_data()
    {
        QTest::addColumn<QByteArray>("modes");
        QTest::addColumn<int>("expected");
        QTest::addRow("none") << QByteArray() << int(MouseTrackingMode::none);
        // Both modes stay set after these two sequences, and 1003 comes first in the order of
        // checking, so the result is any although 1000 would give normal.
        QTest::addRow("1000 and 1003: any") << QByteArray("\x1b[?1000h\x1b[?1003h") << int(MouseTrackingMode::any);
        QTest::addRow("1002: button") << QByteArray("\x1b[?1002h") << int(MouseTrackingMode::button);
        QTest::addRow("1000: normal") << QByteArray("\x1b[?1000h") << int(MouseTrackingMode::normal);
        QTest::addRow("only 9: x10") << QByteArray("\x1b[?9h") << int(MouseTrackingMode::x10);
    }
    void mouseTrackingPrecedence()
    {
        QFETCH(QByteArray, modes);
        QFETCH(int, expected);
        Fixture f;
        f.terminal.write(modes);
        QCOMPARE(int(f.terminal.mouseTracking()), expected);
    }

    // Dirty levels: a fresh snapshot is dirty, clearing makes it clean, one changed row is partial and
    // only that row is dirty.
    void dirtyLevels()
    {
        Fixture f;
        RenderState state;
        RowIterator rows;
        // A first snapshot may report partial or full; the test asks no more than that it is not
        // clean.
        QVERIFY(state.update(f.terminal) != DirtyState::clean);
        QCOMPARE(state.cols(), 80);
        QCOMPARE(state.rows(), 24);
        rows.reset(state);
        // Row flags and the level of the whole snapshot are cleared separately. The list of dirty
        // rows further down relies on the rows having been cleared here.
        while (rows.next())
            rows.clearDirty();
        state.setDirty(DirtyState::clean);
        QCOMPARE(state.update(f.terminal), DirtyState::clean);
        // The sequence counts rows from 1 and the iterator from 0, so writing on row 3 marks row
        // 2.
        f.terminal.write("\x1b[3;1Hx");
        QCOMPARE(state.update(f.terminal), DirtyState::partial);
        QList<int> dirtyRows;
        // The earlier loop left the iterator at its end; reset() puts it back before the first row
        // of the updated snapshot.
        rows.reset(state);
        while (rows.next()) {
            if (rows.dirty())
                dirtyRows << rows.row();
        }
        QCOMPARE(dirtyRows, QList<int>{2});
        // A new size affects the whole frame, hence full. The column count is compared after
        // update() because it belongs to the snapshot, not to the live terminal.
        f.terminal.resize(100, 30, 8, 16);
        QCOMPARE(state.update(f.terminal), DirtyState::full);
        QCOMPARE(state.cols(), 100);
    }

    // Walking a frame: text, styles, the cursor.
    void renderStateWalk()
    {
        Fixture f;
        // In the last sequence 38;2 takes the next three numbers as red, green and blue, so the 4
        // that is left over is a separate attribute, underline.
        f.terminal.write("\x1b[1;31mA\x1b[0m\xe4\xb8\xad\r\n\x1b[38;2;1;2;3;4mb");
        RenderState state;
        RowIterator rows;
        CellIterator cells;
        state.update(f.terminal);
        rows.reset(state);
        QVERIFY(rows.next());
        cells.reset(rows);
        QVERIFY(cells.next());
        QCOMPARE(cells.content(), QStringLiteral("A"));
        QVERIFY(cells.style().bold);
        // SGR 31 is the second of the colours that start at 30, so it arrives as palette index 1,
        // not as an RGB value.
        QVERIFY(cells.style().fg == CellColor(PaletteColor{1}));
        QVERIFY(cells.next());
        QCOMPARE(cells.content(), QStringLiteral("中"));
        QCOMPARE(cells.wide(), CellWide::wide);
        QVERIFY(!cells.style().bold);
        // The first row's cells were not walked to their end; moving to the next row does not need
        // that, but the cell iterator has to be reset onto it.
        QVERIFY(rows.next());
        cells.reset(rows);
        QVERIFY(cells.next());
        QCOMPARE(cells.content(), QStringLiteral("b"));
        QVERIFY(cells.style().fg == CellColor(RgbColor{1, 2, 3}));
        QCOMPARE(cells.style().underline, SgrUnderline::single);
        // Positions count from 0: the b went into column 0 of the second row, which leaves the
        // cursor at row 1, column 1.
        const Cursor cursor = state.cursor();
        QCOMPARE(cursor.row, 1);
        QCOMPARE(cursor.col, 1);
    }

    // Every cell the cell iterator reports (which decodes a raw value it has seen before from memory)
    // against the same cell read through a grid reference (which asks the engine for all of it), after
    // each step of a table of screens. One iterator serves all steps, as in the frame builder.
    void cellsMatchGridReferences_data()
    {
        QTest::addColumn<QList<QByteArray>>("steps");
        // Cells 0 to 3 hold a plain a and cell 4 a red one; the second step puts an underlined a
        // over cell 0. A style remembered together with the letter would be wrong here.
        QTest::addRow("a letter in another colour after the same letter plain")
            << QList<QByteArray>{"aaaa\x1b[31ma\x1b[ma", "\x1b[1;1H\x1b[4ma"};
        // Mode 1049 shows the alternate screen, where a green X stands in the same cell as the red
        // X of the main screen. The last step switches back, so the red one must be read again.
        QTest::addRow("same raw value, another style after a screen switch")
            << QList<QByteArray>{"\x1b[31mX\x1b[m", "\x1b[?1049h\x1b[H\x1b[32mX\x1b[m", "\x1b[?1049l"};
        // The second step places the cursor just after the first e and sends the combining mark
        // U+0301. The third writes an e followed by two marks, which makes a cluster of three code
        // points.
        QTest::addRow("a letter becomes a cluster")
            << QList<QByteArray>{"eee", "\x1b[1;2H\xcc\x81", "\x1b[1;3He\xcc\x82\xcc\x83"};
        // Erasing uses the current background: row 1 turns blue, then its cells from column 2 on
        // go back to the default, so both kinds of empty cell share a row. Row 2 becomes magenta
        // throughout.
        QTest::addRow("empty cells, erased with a colour and not")
            << QList<QByteArray>{"\x1b[2;1H\x1b[44m\x1b[K\x1b[m", "\x1b[2;3H\x1b[K\x1b[3;1H\x1b[45m\x1b[2K"};
        // The y lands on the second half of the first wide character. The last character needs two
        // columns but starts at column 80, where one is left.
        QTest::addRow("wide, emoji, spacers")
            << QList<QByteArray>{"\xe4\xb8\xad\xf0\x9f\x98\x80 x", "\x1b[1;2Hy\x1b[1;80H\xe4\xb8\xad"};
    }
    void cellsMatchGridReferences()
    {
        QFETCH(QList<QByteArray>, steps);
        Fixture f;
        RenderState state;
        RowIterator rows;
        CellIterator cells;
        for (const QByteArray& step : steps) {
            f.terminal.write(step);
            state.update(f.terminal);
            rows.reset(state);
            while (rows.next()) {
                cells.reset(rows);
                while (cells.next()) {
                    const int x = cells.col(), y = rows.row();
                    const QString where =
                        QStringLiteral("after %1, cell %2,%3").arg(QString::fromUtf8(step)).arg(x).arg(y);
                    // The reference is made afresh for this cell and released at the end of the
                    // pass, so no reference outlives the write of the next step.
                    GridRef ref = GridRef::at(f.terminal, x, y);
                    const QString content = ref.content();
                    const Style style = ref.style();
                    QVERIFY2(cells.content() == content, qPrintable(where));
                    // QString counts UTF-16 units, and the emoji takes two of them, so the text is
                    // converted to code points before its length is compared.
                    QVERIFY2(cells.graphemeLength() == content.toUcs4().size(), qPrintable(where));
                    QVERIFY2(cells.wide() == ref.wide(), qPrintable(where));
                    const Style& read = cells.style();
                    QVERIFY2(read.fg == style.fg && read.bg == style.bg && read.underline == style.underline &&
                                 read.bold == style.bold,
                             qPrintable(where));
                    // backgroundArgb() answers for cells without text whose background is not the
                    // default, such as those erased in blue. For a letter on a coloured background
                    // it is empty, and the colour has to come from style().
                    QVERIFY2(cells.backgroundArgb().has_value() ==
                                 (content.isEmpty() && !std::holds_alternative<DefaultColor>(style.bg)),
                             qPrintable(where));
                    ref.dispose();
                }
            }
        }
    }

    // Of 81 characters 80 fill the first row and the last one moves to the second, which marks row
    // 0 as wrapped. A newline also starts a new row but leaves the mark off.
    void softWrap_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wrapped");
        QTest::addRow("81 characters on 80 columns") << QByteArray(81, 'w') << true;
        QTest::addRow("ended by a newline") << QByteArray("a\r\nb") << false;
    }
    void softWrap()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wrapped);
        Fixture f;
        f.terminal.write(bytes);
        GridRef ref = GridRef::at(f.terminal, 0, 0);
        QCOMPARE(ref.isWrapped(), wrapped);
        QCOMPARE(ref.content(), QString(QChar(bytes[0])));
        ref.dispose();
    }

    // Stream selections run from one end to the other across lines (unwrapping soft wraps); block
    // selections take the same columns of every row.
    void selectionText_data()
    {
        QTest::addColumn<bool>("rectangle");
        QTest::addColumn<QString>("expected");
        // The selection runs from column 2 of row 0 to column 3 of row 2, both ends included: the
        // rest of the first line, the whole second line, then columns 0 to 3 of the third. As a
        // block it is columns 2 and 3 of the three rows.
        QTest::addRow("stream") << false << "cdef\nghijkl\nmnop";
        QTest::addRow("block") << true << "cd\nij\nop";
    }
    void selectionText()
    {
        QFETCH(bool, rectangle);
        QFETCH(QString, expected);
        Fixture f;
        f.terminal.write("abcdef\r\nghijkl\r\nmnopqr");
        // The last argument asks for soft wraps to be joined, which is wanted for streams and not
        // for blocks, hence the negation.
        Formatter formatter(Selection{2, 0, 3, 2, rectangle, PointTag::screen}, f.terminal, !rectangle);
        QCOMPARE(formatter.format(), expected);
        formatter.dispose();
    }

    // The size callback answers size queries.
    void sizeQuery()
    {
        Fixture f;
        f.terminal.onSize([] { return TerminalSizeInfo{24, 80, 9, 18}; });
        // This query asks for the size of a cell. The reply puts height before width, so the
        // callback's 9 and 18 come back as 18;9.
        f.terminal.write("\x1b[16t");
        QCOMPARE(f.sent, QByteArray("\x1b[6;18;9t"));
    }

    void encoders()
    {
        Fixture f;
        KeyEvent event;
        KeyEncoder encoder;
        event.setAction(KeyAction::press);
        event.setKey(GHOSTTY_KEY_ARROW_UP);
        event.setMods(0);
        encoder.sync(f.terminal);
        QCOMPARE(encoder.encode(event), QByteArray("\x1b[A"));
        f.terminal.write("\x1b[?1h");
        // encode() is given the event but not the terminal, so the changed cursor-key mode has to
        // be brought over by another sync(). The arrow then turns from ESC [ A into ESC O A.
        encoder.sync(f.terminal);
        QCOMPARE(encoder.encode(event), QByteArray("\x1bOA"));
        // A bracketed paste keeps its newline between the two markers; without brackets the
        // newline is sent as a carriage return, as the Enter key would.
        QCOMPARE(pasteEncode(QStringLiteral("a\nb"), true), QByteArray("\x1b[200~a\nb\x1b[201~"));
        QCOMPARE(pasteEncode(QStringLiteral("a\nb"), false), QByteArray("a\rb"));
        QCOMPARE(encodeFocus(FocusEvent::gained), QByteArray("\x1b[I"));
        // The last two numbers are pixels, height first: 24 rows of 18 make 432, and 80 columns of
        // 9 make 720.
        QCOMPARE(encodeSizeReport(SizeReportStyle::mode2048, 24, 80, 9, 18), QByteArray("\x1b[48;24;80;432;720t"));
    }
};

// The tests need no window system, so a main without a GUI application is enough. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBindingEngine)
#include "tst_binding_engine.moc"
