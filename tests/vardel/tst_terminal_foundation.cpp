// Terminal configuration and theme, cell geometry, selection, the platform key map and the shortcut table
// of both platforms: pure values.
#include "foundation/CellMetrics.h"
#include "foundation/KeyMap.h"
#include "foundation/TerminalConfig.h"
#include "foundation/TerminalSelection.h"
#include "foundation/TerminalShortcuts.h"
#include "foundation/TerminalTheme.h"

#include <QtTest>

using namespace vardel;

using Cells = QList<QPair<int, int>>;
// Checks the terminal's plain value types and key tables by feeding fixed inputs and comparing the
// results, with no window or running terminal. Qt Test runs each function whose name ends in _data
// first, then calls its partner once per row, where QFETCH reads the columns by name and type, so
// both sides must agree on them. The rows share no state and can run in any order.
// TerminalSelection is declared as a metatype because whole selections travel through a table
// column as QVariant values.
Q_DECLARE_METATYPE(TerminalSelection)

class TestTerminalFoundation : public QObject {
    Q_OBJECT

private slots:
    // Indexes 16 to 231 form a 6x6x6 cube at 16 + 36r + 6g + b with each part from 0 to 5, so full
    // green is 16 + 30 = 46 and full red is 16 + 180 = 196. From 232 on, greys rise by 10 from 8:
    // index 244 gives 8 + 12 * 10 = 128, which is #808080, and 255 gives 238, which is #eeeeee.
    // Index 1 comes from the sixteen given colours instead.
    void paletteEntries_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("colour");
        QTest::addRow("first given") << 1 << "#ff5f6d";
        QTest::addRow("cube start") << 16 << "#000000";
        QTest::addRow("cube blue") << 21 << "#0000ff";
        QTest::addRow("cube green") << 46 << "#00ff00";
        QTest::addRow("cube red") << 196 << "#ff0000";
        QTest::addRow("cube end") << 231 << "#ffffff";
        QTest::addRow("first grey") << 232 << "#080808";
        QTest::addRow("middle grey") << 244 << "#808080";
        QTest::addRow("last grey") << 255 << "#eeeeee";
    }
    void paletteEntries()
    {
        QFETCH(int, index);
        QFETCH(QString, colour);
        const ColorPalette palette = ColorPalette::dark();
        QCOMPARE(palette.colors().size(), 256);
        // QColor::name() returns lower case #rrggbb without alpha, so the expected strings must be
        // written that way.
        QCOMPARE(palette[index].name(), colour);
    }

    void paletteNeedsSixteenColours_data()
    {
        QTest::addColumn<int>("count");
        // The counts sit one below and one above sixteen, so a check that only caught lists that
        // are too short or too long would fail one row.
        QTest::addRow("15") << 15;
        QTest::addRow("17") << 17;
    }
    void paletteNeedsSixteenColours()
    {
        QFETCH(int, count);
        try {
            ColorPalette(QList<QColor>(count, Qt::red), Qt::black, Qt::white);
            // Reached only if the constructor accepted the wrong count; without it, a missing
            // exception would let the row pass unnoticed.
            QFAIL("no error");
        } catch (const InvalidPaletteError& e) {
            // The error has to carry the parameter name and the rejected count as well as its
            // message, so renaming that parameter means changing this string too.
            QCOMPARE(QByteArray(e.argumentName), QByteArray("ansiColors"));
            QCOMPARE(e.value, count);
            QVERIFY(QByteArray(e.what()).contains("must contain exactly 16 colors"));
        }
    }

    void scrollbackSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("expected");
        QTest::addRow("absent") << QString() << false << 5000;
        QTest::addRow("not an integer") << "lots" << true << 5000;
        QTest::addRow("200") << "200" << true << 200;
        // "-5" parses as an integer but is still refused, so the default of 5000 applies just as
        // it does for text that is no number.
        QTest::addRow("negative") << "-5" << true << 5000;
    }
    void scrollbackSetting()
    {
        QFETCH(QString, setting);
        QFETCH(bool, present);
        QFETCH(int, expected);
        // A null pointer stands for a setting that is absent. The pointer refers to the fetched
        // local string, which outlives the call.
        const TerminalConfig config = applicationTerminalConfig(present ? &setting : nullptr);
        QCOMPARE(config.scrollbackLimit, expected);
    }

    void configurationAndThemeValues()
    {
        const QString scrollback = QStringLiteral("1000");
        // The two configurations are built by separate calls, so equality has to come from their
        // contents. Equal values must also hash equally, or lookups in a QHash or QSet would miss
        // them.
        const TerminalConfig a = applicationTerminalConfig(&scrollback);
        const TerminalConfig b = applicationTerminalConfig(&scrollback);
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // The text form reports how many modes there are, so adding or removing a default mode
        // changes this ending.
        QVERIFY(a.toString().endsWith(", modes: 8 entries)"));
        QCOMPARE(a.modes.front().first, 32780u);
        QCOMPARE(a.deviceAttributes.primary.conformanceLevel, 62);

        TerminalTheme ssh;
        TerminalTheme local;
        // Just this one nested field differs from the default theme, so the inequality below shows
        // that comparing themes reaches into selectionTheme.
        local.selectionTheme.background =
            DynamicColor::fixed(QColor::fromRgbF(0x63 / 255., 0x66 / 255., 0xF1 / 255., 0.28));
        QVERIFY(ssh != local);
        QCOMPARE(faintAlpha(ssh.faintOpacity), 128);
        // In the light palette, slots 15 and 0 hold the same colour.
        QCOMPARE(ColorPalette::light()[15], ColorPalette::light()[0]);
    }

    void cellAt_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        // With cells 10 wide and 20 high, x = 25 gives column 2 and y = 41 gives row 2, as 2.5 and
        // 2.05 round down.
        QTest::addRow("inside") << 10.0 << QPointF(25, 41) << 2 << 2;
        // Zero width must not lead to a division; the column becomes 0 while the row is still
        // worked out from the height.
        QTest::addRow("zero width gives column 0") << 0.0 << QPointF(500, 41) << 2 << 0;
        // Rounding goes towards minus infinity: -1 / 20 is -0.05 and gives row -1. Plain
        // truncation would give 0 and confuse a point above the grid with the first row.
        QTest::addRow("negative offsets give negative cells") << 10.0 << QPointF(-1, -1) << -1 << -1;
    }
    void cellAt()
    {
        QFETCH(double, width);
        QFETCH(QPointF, offset);
        QFETCH(int, row);
        QFETCH(int, col);
        CellMetrics m;
        m.cellWidth = width;
        m.cellHeight = 20;
        // The offset is x then y, but the result is row then column.
        QCOMPARE(m.cellAt(offset), std::make_pair(row, col));
    }

    void contains_data()
    {
        QTest::addColumn<TerminalSelection>("selection");
        QTest::addColumn<Cells>("inside");
        QTest::addColumn<Cells>("outside");
        const auto normal = TerminalSelectionMode::normal;
        // The four numbers are start row, start column, end row and end column. The end column is
        // exclusive, so 3 to 4 covers just column 3, and equal ends cover nothing.
        QTest::addRow("equal ends: nothing")
            << TerminalSelection{5, 3, 5, 3, normal} << Cells{} << Cells{{5, 3}, {5, 2}, {5, 4}};
        QTest::addRow("one cell") << TerminalSelection{5, 3, 5, 4, normal} << Cells{{5, 3}} << Cells{{5, 4}, {5, 2}};
        QTest::addRow("one cell, ends swapped")
            << TerminalSelection{5, 4, 5, 3, normal} << Cells{{5, 3}} << Cells{{5, 4}};
        // A stream takes row 2 from column 10, the whole of row 3, and row 4 up to but not
        // including column 5.
        QTest::addRow("stream over rows")
            << TerminalSelection{2, 10, 4, 5, normal} << Cells{{2, 10}, {2, 79}, {3, 0}, {3, 79}, {4, 4}}
            << Cells{{2, 9}, {4, 5}, {1, 50}, {5, 0}};
        QTest::addRow("stream backwards")
            << TerminalSelection{4, 5, 2, 10, normal} << Cells{{2, 10}, {4, 4}} << Cells{{2, 9}, {4, 5}};
        // A block sorts its columns on their own, giving 5 to 9 in each of rows 2 to 4. The last
        // row is included although the end column is not, and (3, 0), which a stream would cover,
        // stays outside.
        QTest::addRow("block") << TerminalSelection{2, 10, 4, 5, TerminalSelectionMode::block}
                               << Cells{{2, 5}, {3, 9}, {4, 7}} << Cells{{2, 10}, {3, 4}, {3, 0}, {5, 6}};
    }
    void contains()
    {
        QFETCH(TerminalSelection, selection);
        // The alias is needed here: the comma in QPair<int, int> would otherwise split the macro's
        // arguments.
        QFETCH(Cells, inside);
        QFETCH(Cells, outside);
        // One row checks several cells, so the message names the cell that failed.
        for (const auto& [row, col] : inside)
            QVERIFY2(selection.contains(row, col), qPrintable(QStringLiteral("(%1, %2)").arg(row).arg(col)));
        for (const auto& [row, col] : outside)
            QVERIFY2(!selection.contains(row, col), qPrintable(QStringLiteral("(%1, %2)").arg(row).arg(col)));
    }

    void moveEnd_data()
    {
        QTest::addColumn<int>("endRow");
        QTest::addColumn<int>("endCol");
        QTest::addColumn<int>("colDelta");
        QTest::addColumn<int>("rowDelta");
        QTest::addColumn<int>("newRow");
        QTest::addColumn<int>("newCol");
        // On a grid 80 wide, the end column runs from 0 to 80, where 80 means just past the last
        // cell. Moving right from (7, 79) therefore stops at (7, 80) before the next step wraps to
        // (8, 0).
        QTest::addRow("Right reaches the line end") << 7 << 79 << 1 << 0 << 7 << 80;
        QTest::addRow("Right from the line end wraps") << 7 << 80 << 1 << 0 << 8 << 0;
        QTest::addRow("Left from column 0 wraps back") << 8 << 0 << -1 << 0 << 7 << 80;
        // At both corners of the grid there is no row to wrap into, so the end stays where it is.
        QTest::addRow("Left from the very start stays") << 0 << 0 << -1 << 0 << 0 << 0;
        QTest::addRow("Right from the very end stays") << 99 << 80 << 1 << 0 << 99 << 80;
        QTest::addRow("Down past the last row is held") << 99 << 3 << 0 << 1 << 99 << 3;
    }
    void moveEnd()
    {
        QFETCH(int, endRow);
        QFETCH(int, endCol);
        QFETCH(int, colDelta);
        QFETCH(int, rowDelta);
        QFETCH(int, newRow);
        QFETCH(int, newCol);
        const TerminalSelection s{1, 1, endRow, endCol, TerminalSelectionMode::normal};
        // The call takes the row delta before the column delta, the reverse of the table's
        // columns; both are int, so the compiler would not notice a swap.
        const TerminalSelection moved = s.moveEnd(rowDelta, colDelta, 80, 100);
        QCOMPARE(std::make_pair(moved.endRow, moved.endCol), std::make_pair(newRow, newCol));
        // Only the end moves; the start is the fixed anchor of the selection.
        QCOMPARE(std::make_pair(moved.startRow, moved.startCol), std::make_pair(1, 1));
    }

    // Scan codes are X keycodes (kernel key code + 8); 0 falls back to the Qt key.
    void keyMap_data()
    {
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("key");
        QTest::addColumn<uint>("unshifted");
        // Kernel code 30 plus 8 gives 38 for the A key, and 97 is the code point of 'a'.
        QTest::addRow("KeyA") << 38u << int(Qt::Key_A) << int(GHOSTTY_KEY_A) << 97u;
        QTest::addRow("Digit5") << 14u << int(Qt::Key_5) << int(GHOSTTY_KEY_DIGIT5) << 53u;
        QTest::addRow("Slash") << 61u << int(Qt::Key_Slash) << int(GHOSTTY_KEY_SLASH) << 47u;
        QTest::addRow("Space gives no code point") << 65u << int(Qt::Key_Space) << int(GHOSTTY_KEY_SPACE) << 0u;
        QTest::addRow("Enter") << 36u << int(Qt::Key_Return) << int(GHOSTTY_KEY_ENTER) << 0u;
        QTest::addRow("IntlBackslash is a key without code point")
            << 94u << int(Qt::Key_Less) << int(GHOSTTY_KEY_INTL_BACKSLASH) << 0u;
        QTest::addRow("Numpad Enter") << 104u << int(Qt::Key_Enter) << int(GHOSTTY_KEY_NUMPAD_ENTER) << 0u;
        QTest::addRow("F24") << 202u << int(Qt::Key_F24) << int(GHOSTTY_KEY_F24) << 0u;
        QTest::addRow("left Shift") << 50u << int(Qt::Key_Shift) << int(GHOSTTY_KEY_SHIFT_LEFT) << 0u;
        // Both Shift keys arrive as Qt::Key_Shift, so only the scan code can tell left from right.
        QTest::addRow("right Shift stays distinct") << 62u << int(Qt::Key_Shift) << int(GHOSTTY_KEY_SHIFT_RIGHT) << 0u;
        QTest::addRow("browser back is unidentified")
            << 166u << int(Qt::Key_Back) << int(GHOSTTY_KEY_UNIDENTIFIED) << 0u;
        QTest::addRow("scan code 0: the Qt key") << 0u << int(Qt::Key_A) << int(GHOSTTY_KEY_A) << 97u;
        QTest::addRow("scan code 0: Up arrow") << 0u << int(Qt::Key_Up) << int(GHOSTTY_KEY_ARROW_UP) << 0u;
        // An exclamation mark names a shifted character rather than a key position, so without a
        // scan code it stays unidentified.
        QTest::addRow("scan code 0: unknown Qt key")
            << 0u << int(Qt::Key_Exclam) << int(GHOSTTY_KEY_UNIDENTIFIED) << 0u;
    }
    void keyMap()
    {
        QFETCH(uint, scanCode);
        QFETCH(int, qtKey);
        QFETCH(int, key);
        QFETCH(uint, unshifted);
        const Key mapped = keyFromPhysical(scanCode, qtKey, false);
        QCOMPARE(int(mapped), key);
        // The mapped key itself is passed on, so each row tests the two lookups as a chain.
        QCOMPARE(unshiftedCodepointForKey(mapped), unshifted);
    }

    // The character for Ctrl and Alt combinations comes from the active layout, not the US position.
    void unshiftedFromLayout_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("physical");
        QTest::addColumn<uint>("expected");
        // The Qt key follows the layout and the physical key the position; here they disagree, and
        // the layout's 'a' wins over the position's 'q'.
        QTest::addRow("AZERTY a at the US q position") << int(Qt::Key_A) << false << int(GHOSTTY_KEY_Q) << uint('a');
        QTest::addRow("Shift+A is still a") << int(Qt::Key_A) << true << int(GHOSTTY_KEY_A) << uint('a');
        QTest::addRow("AZERTY ampersand on the 1 key")
            << int(Qt::Key_Ampersand) << false << int(GHOSTTY_KEY_DIGIT1) << uint('&');
        // With Shift held, Qt reports '!', which does not reveal the unshifted character, so the
        // physical key supplies '1'. Letters avoid this because Qt::Key_A is the same with or
        // without Shift.
        QTest::addRow("Shift+1 falls back to the position")
            << int(Qt::Key_Exclam) << true << int(GHOSTTY_KEY_DIGIT1) << uint('1');
        QTest::addRow("Enter has none") << int(Qt::Key_Return) << false << int(GHOSTTY_KEY_ENTER) << 0u;
    }
    void unshiftedFromLayout()
    {
        QFETCH(int, qtKey);
        QFETCH(bool, shift);
        QFETCH(int, physical);
        QFETCH(uint, expected);
        QCOMPARE(unshiftedCodepointFor(qtKey, shift, Key(physical)), expected);
    }

    void shortcutsPerPlatform_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<int>("action"); // -1: none, the key goes on to the program
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        const auto ctrlShift = ctrl | Qt::ShiftModifier;
        const int none = -1;
        QTest::addRow("Windows: Ctrl+C copies") << true << int(Qt::Key_C) << ctrl << int(TerminalShortcut::copy);
        QTest::addRow("Windows: Ctrl+K clears") << true << int(Qt::Key_K) << ctrl << int(TerminalShortcut::clear);
        // Modifiers must match exactly, so an extra Shift here, or an extra Alt on Linux, means no
        // shortcut.
        QTest::addRow("Windows: Ctrl+Shift+C is nothing") << true << int(Qt::Key_C) << ctrlShift << none;
        QTest::addRow("Linux: Ctrl+C is the program's") << false << int(Qt::Key_C) << ctrl << none;
        QTest::addRow("Linux: Ctrl+A is the program's") << false << int(Qt::Key_A) << ctrl << none;
        QTest::addRow("Linux: Ctrl+Shift+C copies")
            << false << int(Qt::Key_C) << ctrlShift << int(TerminalShortcut::copy);
        QTest::addRow("Linux: Ctrl+Shift+V pastes")
            << false << int(Qt::Key_V) << ctrlShift << int(TerminalShortcut::paste);
        QTest::addRow("Linux: Ctrl+Shift+A selects all")
            << false << int(Qt::Key_A) << ctrlShift << int(TerminalShortcut::selectAll);
        QTest::addRow("Linux: Ctrl+Shift+K clears")
            << false << int(Qt::Key_K) << ctrlShift << int(TerminalShortcut::clear);
        // The keypad flag tells where a key sits and is no held modifier, so it is left out of the
        // match.
        QTest::addRow("Linux: the keypad flag plays no part")
            << false << int(Qt::Key_K) << (ctrlShift | Qt::KeypadModifier) << int(TerminalShortcut::clear);
        QTest::addRow("Linux: Ctrl+Alt+Shift+C is nothing")
            << false << int(Qt::Key_C) << (ctrlShift | Qt::AltModifier) << none;
    }
    void shortcutsPerPlatform()
    {
        QFETCH(bool, windows);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(int, action);
        // The platform is passed as an argument, which lets both tables be tested on whichever
        // system runs the test.
        const ShortcutPlatform platform = windows ? ShortcutPlatform::windows : ShortcutPlatform::linuxDesktop;
        const std::optional<TerminalShortcut> found = terminalShortcutFor(key, mods, platform);
        QCOMPARE(found ? int(*found) : -1, action);
        // On Windows a shortcut with nothing to do types its key (Ctrl+C interrupts); on Linux never.
        QCOMPARE(idleShortcutTypesItsKey(platform), windows);
    }
};

// Guiless means a QCoreApplication is created, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestTerminalFoundation)
#include "tst_terminal_foundation.moc"
