// Modes, SGR, screens, replies, colours and the terminal's options and callbacks.
#include "VtTestUtil.h"

#include <cstring>

using vttest::Snapshot;
using vttest::Term;

namespace {

// ANSI and DEC private modes share numbers, and this bit keeps them apart: ANSI | 4 is what
// "\x1b[4h" sets, while a plain 4 would be "\x1b[?4h".
constexpr uint32_t ANSI = GHOSTTY_MODE_ANSI_BIT;

// What the callbacks saw, and what they answer.
struct Calls {
  int bells = 0;
  int titles = 0;
  int sizeCalls = 0;
  GhosttySizeReportSize size{};
  // The three Ok flags are the callbacks' return values; false tells the engine that there is no
  // answer.
  bool sizeOk = true;
  uint32_t scheme = GHOSTTY_COLOR_SCHEME_DARK;
  bool schemeOk = true;
  GhosttyDeviceAttributes da{};
  bool daOk = true;
  // onEnquiry hands out a pointer into this string, so it must not change while the engine is
  // still using the answer.
  std::string answerback;
  uint16_t rsColsInCallback = 0;
  // When set, onSize updates this state from inside the callback. It is borrowed from a Snapshot
  // in the test, which frees it.
  GhosttyRenderStateImpl* rs = nullptr;
};
// The callbacks are plain functions that make no use of their user pointer, so they share this one
// record with the tests.
Calls g;

void onBell(GhosttyTerminalImpl*, void*) { ++g.bells; }
void onTitle(GhosttyTerminalImpl*, void*) { ++g.titles; }
// The size is stored even when the answer is false. A test can therefore tell that the engine goes
// by the return value and not by what it finds in out.
bool onSize(GhosttyTerminalImpl* t, void*, GhosttySizeReportSize* out) {
  ++g.sizeCalls;
  if (g.rs) {  // the controller answers from its own render state, inside the callback
    EXPECT_EQ(ghostty_render_state_update(g.rs, t), GHOSTTY_SUCCESS);
    ghostty_render_state_get(g.rs, GHOSTTY_RENDER_STATE_DATA_COLS, &g.rsColsInCallback);
  }
  *out = g.size;
  return g.sizeOk;
}
bool onScheme(GhosttyTerminalImpl*, void*, uint32_t* out) {
  *out = g.scheme;
  return g.schemeOk;
}
bool onDa(GhosttyTerminalImpl*, void*, GhosttyDeviceAttributes* out) {
  *out = g.da;
  return g.daOk;
}
GhosttyString onEnquiry(GhosttyTerminalImpl*, void*) {
  // This is a view of the string's bytes, not a copy. It stays valid after the return because the
  // record is global.
  return {reinterpret_cast<const uint8_t*>(g.answerback.data()), g.answerback.size()};
}

template <class F>
const void* fn(F f) {
  // The cast drops the signature, so the compiler cannot tell whether a callback fits the option
  // it is registered for. The two have to be matched by hand.
  return reinterpret_cast<const void*>(f);
}

class VtControl : public ::testing::Test {
 protected:
  // The record outlives each test, so counters, answers and above all the borrowed render state
  // would otherwise leak into the next one, where that state is already freed.
  void SetUp() override { g = Calls{}; }
};

}  // namespace

// ---- modes --------------------------------------------------------------------------------------
TEST_F(VtControl, ConfigModesSetAndGet) {
  Term t;
  // the modes the controller sets at creation and after every return to the primary screen
  const uint32_t modes[] = {ANSI | 12, 7, 12, 25, 1007, 1035, 1036, 2027};
  for (uint32_t m : modes) {
    // Off comes first and on second, so both directions are checked whatever the default is. The
    // list holds 12 both with and without the ANSI bit: setting one must work without being taken
    // for the other.
    ASSERT_EQ(ghostty_terminal_mode_set(t.t, m, false), GHOSTTY_SUCCESS) << m;
    EXPECT_FALSE(t.mode(m)) << m;
    ASSERT_EQ(ghostty_terminal_mode_set(t.t, m, true), GHOSTTY_SUCCESS) << m;
    EXPECT_TRUE(t.mode(m)) << m;
  }
  bool v;
  // Unknown numbers are refused in both number spaces, and so is a null output pointer for a mode
  // that does exist.
  EXPECT_EQ(ghostty_terminal_mode_get(t.t, 9999, &v), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_mode_set(t.t, ANSI | 9999, true), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_mode_get(t.t, 25, nullptr), GHOSTTY_INVALID_VALUE);
}

TEST_F(VtControl, InitialModes) {
  Term t;
  // A new terminal wraps at the right edge (7) and shows its cursor (25). Application cursor keys
  // (1), bracketed paste (2004) and insert (ANSI 4) start off.
  EXPECT_TRUE(t.mode(7));
  EXPECT_TRUE(t.mode(25));
  EXPECT_FALSE(t.mode(1));
  EXPECT_FALSE(t.mode(2004));
  EXPECT_FALSE(t.mode(ANSI | 4));
  EXPECT_EQ(t.activeScreen(), GHOSTTY_SCREEN_PRIMARY);
}

// One request for a mode's state and the two replies to it. In the reply 1 means set, 2 reset and
// 0 not recognised. setSeq moves the mode away from its default, so for a mode that starts on it
// is a reset.
struct ModeReport {
  const char* name;
  std::string query;
  std::string setSeq;
  std::string before, after;
};

// gtest finds this overload by the type's namespace and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const ModeReport& c, std::ostream* os) { *os << c.name; }

class VtDecrqm : public VtControl, public ::testing::WithParamInterface<ModeReport> {};

TEST_P(VtDecrqm, ReportsSetAndReset) {
  const ModeReport& c = GetParam();
  Term t;
  t.write(c.query);
  EXPECT_EQ(t.takeReplies(), c.before);
  // The change and the query travel in one write, so the reply also shows that the change takes
  // effect before the next sequence is handled.
  t.write(c.setSeq + c.query);
  EXPECT_EQ(t.takeReplies(), c.after);
}

// Autowrap starts on, so its states go from 1 to 2. Enabling 2048 sends a size report at once,
// ahead of the mode reply; its pixel sizes are 0 because this terminal was never given a cell
// size. The unknown mode answers 0 both times, so trying to set it leaves no trace.
INSTANTIATE_TEST_SUITE_P(
    Table, VtDecrqm,
    ::testing::Values(ModeReport{"bracketed_paste", "\x1b[?2004$p", "\x1b[?2004h", "\x1b[?2004;2$y", "\x1b[?2004;1$y"},
                      ModeReport{"sync_output", "\x1b[?2026$p", "\x1b[?2026h", "\x1b[?2026;2$y", "\x1b[?2026;1$y"},
                      ModeReport{"grapheme_clusters", "\x1b[?2027$p", "\x1b[?2027h", "\x1b[?2027;2$y",
                                 "\x1b[?2027;1$y"},
                      ModeReport{"in_band_resize", "\x1b[?2048$p", "\x1b[?2048h", "\x1b[?2048;2$y",
                                 "\x1b[48;24;80;0;0t\x1b[?2048;1$y"},
                      ModeReport{"autowrap_reset", "\x1b[?7$p", "\x1b[?7l", "\x1b[?7;1$y", "\x1b[?7;2$y"},
                      ModeReport{"ansi_insert", "\x1b[4$p", "\x1b[4h", "\x1b[4;2$y", "\x1b[4;1$y"},
                      ModeReport{"unknown_dec", "\x1b[?4242$p", "\x1b[?4242h", "\x1b[?4242;0$y", "\x1b[?4242;0$y"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(VtControl, MouseModesExcludeEachOther) {
  Term t;
  // Enabling a tracking mode switches off the one before it, so at most one of 9, 1000, 1002 and
  // 1003 decides which events are reported.
  t.write("\x1b[?1000h\x1b[?1003h");
  EXPECT_FALSE(t.mode(1000));
  EXPECT_TRUE(t.mode(1003));
  t.write("\x1b[?9h");
  EXPECT_TRUE(t.mode(9));
  EXPECT_FALSE(t.mode(1003));
  t.write("\x1b[?1006h\x1b[?1002h");
  EXPECT_TRUE(t.mode(1006));  // formats are independent of the tracking mode
  EXPECT_TRUE(t.mode(1002));
}

TEST_F(VtControl, CursorStyleFollowsDecscusrAndBlinkMode) {
  Term t;
  // Even numbers from 2 up are steady and odd ones blink. 0 gives the default, a blinking block.
  // The table leaves that for last, after a steady bar, so both properties have to change.
  struct Row {
    const char* seq;
    int32_t style;
    bool blink;
  } rows[] = {{"\x1b[2 q", GHOSTTY_CURSOR_BLOCK, false},     {"\x1b[3 q", GHOSTTY_CURSOR_UNDERLINE, true},
              {"\x1b[4 q", GHOSTTY_CURSOR_UNDERLINE, false}, {"\x1b[5 q", GHOSTTY_CURSOR_BAR, true},
              {"\x1b[6 q", GHOSTTY_CURSOR_BAR, false},       {"\x1b[0 q", GHOSTTY_CURSOR_BLOCK, true}};
  for (const auto& r : rows) {
    t.write(r.seq);
    Snapshot s;
    s.update(t.t);
    int32_t style = -1;
    ASSERT_EQ(ghostty_render_state_get(s.rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE, &style), GHOSTTY_SUCCESS);
    EXPECT_EQ(style, r.style) << r.seq;
    EXPECT_EQ(s.getBool(GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING), r.blink) << r.seq;
    // The sequence also sets mode 12, so a program that asks for the mode and a renderer that
    // reads the state get the same answer.
    EXPECT_EQ(t.mode(12), r.blink) << r.seq;
  }
  // Hiding the cursor is a mode of its own and shows up in the render state apart from shape and
  // blinking.
  t.write("\x1b[?25l");
  Snapshot s;
  s.update(t.t);
  EXPECT_FALSE(s.getBool(GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE));
  EXPECT_FALSE(s.getBool(GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD_INPUT));
}

// ---- screens ------------------------------------------------------------------------------------
TEST_F(VtControl, Mode1049SavesCursorClearsAndRestores) {
  Term t(10, 3);
  // The cursor is parked at row 2, column 4, away from the end of the text, so that restoring it
  // can be seen later.
  t.write("primary\x1b[2;4H");
  t.write("\x1b[?1049h");
  EXPECT_EQ(t.activeScreen(), GHOSTTY_SCREEN_ALTERNATE);
  EXPECT_EQ(t.screen(), "");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS), 3u);
  // Four line feeds on three rows force at least two scrolls, which on the primary screen would
  // have produced scrollback.
  t.write("alt\r\n\r\n\r\n\r\nmore");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);  // the alternate screen keeps none
  t.write("\x1b[?1049l");
  EXPECT_EQ(t.activeScreen(), GHOSTTY_SCREEN_PRIMARY);
  EXPECT_EQ(t.screen(), "primary");
  t.write("X");
  // Row 1 counts from 0. The X lands after three blanks, in column 4 of the second line, exactly
  // where the cursor was when the alternate screen was entered.
  EXPECT_EQ(t.rowText(1), "   X");
  // entering again starts from a clear screen
  t.write("\x1b[?1049h");
  EXPECT_EQ(t.screen(), "");
  // Changing the mode through the C interface has to switch screens just as the escape sequence
  // does, not merely flip a flag.
  ASSERT_EQ(ghostty_terminal_mode_set(t.t, 1049, false), GHOSTTY_SUCCESS);
  EXPECT_EQ(t.activeScreen(), GHOSTTY_SCREEN_PRIMARY);
}

TEST_F(VtControl, Modes47And1047) {
  Term t(10, 3);
  // Mode 47 leaves the cursor where it is: "main" ends in column 4, so "one" starts after four
  // blanks on the other screen.
  t.write("main\x1b[?47hone");
  EXPECT_EQ(t.screen(), "    one");
  t.write("\x1b[?47l");
  EXPECT_EQ(t.screen(), "main");
  t.write("\x1b[?47h");
  EXPECT_EQ(t.screen(), "    one");  // 47 neither clears on entry nor on exit
  // The alternate text survives this switch because 1047 does not clear on entry. It goes only
  // when 1047 is left, which the next write shows by leaving and entering again.
  t.write("\x1b[?47l\x1b[?1047h");
  EXPECT_EQ(t.screen(), "    one");
  t.write("\x1b[?1047l\x1b[?1047h");
  EXPECT_EQ(t.screen(), "");  // 1047 clears the alternate screen when leaving it
}

// ---- SGR ----------------------------------------------------------------------------------------
struct SgrCase {
  const char* name;
  std::string seq;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*check)(const GhosttyStyle&);
};

void PrintTo(const SgrCase& c, std::ostream* os) { *os << c.name; }

class VtSgr : public VtControl, public ::testing::WithParamInterface<SgrCase> {};

TEST_P(VtSgr, SetsTheStyle) {
  Term t;
  // The pen's style is seen through a cell, so a character is printed after the sequence and its
  // cell is read back.
  t.write(GetParam().seq + "x");
  GhosttyStyle s = t.style(0, 0);
  EXPECT_EQ(s.size, sizeof(GhosttyStyle));
  GetParam().check(s);
}

// For a palette colour the tag says how to read value, and only its first byte counts.
static void isPalette(const GhosttyStyleColor& c, uint8_t i) {
  EXPECT_EQ(c.tag, uint32_t(GHOSTTY_STYLE_COLOR_PALETTE));
  EXPECT_EQ(c.value[0], i);
}
// All three bytes of value count here. The parameter gg is green; a plain g would hide the shared
// record.
static void isRgb(const GhosttyStyleColor& c, uint8_t r, uint8_t gg, uint8_t b) {
  EXPECT_EQ(c.tag, uint32_t(GHOSTTY_STYLE_COLOR_RGB));
  EXPECT_EQ(c.value[0], r);
  EXPECT_EQ(c.value[1], gg);
  EXPECT_EQ(c.value[2], b);
}

// Each colour can be written with semicolons or colons. In the colon form an empty field may stand
// for the colour space, so 48:2::10:20:30 and 38:2:7:8:9 both have to find the right three
// numbers. An index above 255 is dropped, leaving the colour unset.
INSTANTIATE_TEST_SUITE_P(
    Table, VtSgr,
    ::testing::Values(
        SgrCase{"flags", "\x1b[1;2;3;5;7;8;9;53m",
                [](const GhosttyStyle& s) {
                  EXPECT_TRUE(s.bold && s.faint && s.italic && s.blink && s.inverse && s.invisible && s.strikethrough &&
                              s.overline);
                }},
        SgrCase{"flags_reset", "\x1b[1;2;3;5;7;8;9;53;4m\x1b[22;23;25;27;28;29;55;24m",
                [](const GhosttyStyle& s) {
                  // One attribute left on fails the check. Eight codes undo nine attributes,
                  // because 22 clears both bold and faint.
                  EXPECT_FALSE(s.bold || s.faint || s.italic || s.blink || s.inverse || s.invisible ||
                               s.strikethrough || s.overline);
                  EXPECT_EQ(s.underline, GHOSTTY_SGR_UNDERLINE_NONE);
                }},
        SgrCase{"underline_kinds", "\x1b[4:3m",
                [](const GhosttyStyle& s) { EXPECT_EQ(s.underline, GHOSTTY_SGR_UNDERLINE_CURLY); }},
        SgrCase{"underline_dashed", "\x1b[4:5m",
                [](const GhosttyStyle& s) { EXPECT_EQ(s.underline, GHOSTTY_SGR_UNDERLINE_DASHED); }},
        SgrCase{"underline_off_by_sub", "\x1b[4m\x1b[4:0m",
                [](const GhosttyStyle& s) { EXPECT_EQ(s.underline, GHOSTTY_SGR_UNDERLINE_NONE); }},
        SgrCase{"double_underline_21", "\x1b[21m",
                [](const GhosttyStyle& s) { EXPECT_EQ(s.underline, GHOSTTY_SGR_UNDERLINE_DOUBLE); }},
        SgrCase{"basic_colours", "\x1b[31;42m",
                [](const GhosttyStyle& s) {
                  // 30 to 37 and 40 to 47 map to palette entries 0 to 7, so 31 is entry 1 and 42
                  // is entry 2.
                  isPalette(s.fg, 1);
                  isPalette(s.bg, 2);
                }},
        SgrCase{"bright_colours", "\x1b[97;100m",
                [](const GhosttyStyle& s) {
                  // The bright ranges start at 90 and 100 and map to entries 8 to 15: 97 - 90 + 8
                  // = 15 and 100 - 100 + 8 = 8.
                  isPalette(s.fg, 15);
                  isPalette(s.bg, 8);
                }},
        SgrCase{"indexed_semicolon", "\x1b[38;5;200;48;5;17m",
                [](const GhosttyStyle& s) {
                  // The form 38;5 takes exactly one number, so the 48 that follows starts a new
                  // attribute and is not lost.
                  isPalette(s.fg, 200);
                  isPalette(s.bg, 17);
                }},
        SgrCase{"indexed_colon", "\x1b[38:5:201m", [](const GhosttyStyle& s) { isPalette(s.fg, 201); }},
        SgrCase{"rgb_semicolon", "\x1b[38;2;1;2;3;1m",
                [](const GhosttyStyle& s) {
                  // Exactly three numbers belong to the colour. The final 1 must be read as bold,
                  // not swallowed.
                  isRgb(s.fg, 1, 2, 3);
                  EXPECT_TRUE(s.bold);
                }},
        SgrCase{"rgb_colon_with_space", "\x1b[48:2::10:20:30m", [](const GhosttyStyle& s) { isRgb(s.bg, 10, 20, 30); }},
        SgrCase{"rgb_colon_without_space", "\x1b[38:2:7:8:9m", [](const GhosttyStyle& s) { isRgb(s.fg, 7, 8, 9); }},
        SgrCase{"underline_colour", "\x1b[58;2;4;5;6m",
                [](const GhosttyStyle& s) { isRgb(s.underline_color, 4, 5, 6); }},
        SgrCase{"underline_colour_indexed_then_reset", "\x1b[58:5:9m\x1b[59m",
                [](const GhosttyStyle& s) { EXPECT_EQ(s.underline_color.tag, uint32_t(GHOSTTY_STYLE_COLOR_NONE)); }},
        SgrCase{"default_colours", "\x1b[31;41m\x1b[39;49m",
                [](const GhosttyStyle& s) {
                  EXPECT_EQ(s.fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_NONE));
                  EXPECT_EQ(s.bg.tag, uint32_t(GHOSTTY_STYLE_COLOR_NONE));
                }},
        SgrCase{"reset_by_empty", "\x1b[1;31m\x1b[m",
                [](const GhosttyStyle& s) {
                  // A sequence without parameters counts as 0 and resets both the flags and the
                  // colours.
                  EXPECT_FALSE(s.bold);
                  EXPECT_EQ(s.fg.tag, 0u);
                }},
        SgrCase{"out_of_range_index_ignored", "\x1b[38;5;300m",
                [](const GhosttyStyle& s) { EXPECT_EQ(s.fg.tag, 0u); }}),
    [](const auto& i) { return std::string(i.param.name); });

// A colour sequence means the same whether it comes in one long write (where true and indexed colours
// are read from one look at the bytes ahead) or a byte at a time (through the general parser): the
// character after it has the same style either way.
struct ColourSeqCase {
  const char* name;
  const char* seq;
};
void PrintTo(const ColourSeqCase& c, std::ostream* os) { *os << c.name; }

class VtColourSequence : public VtControl, public ::testing::WithParamInterface<ColourSeqCase> {};

TEST_P(VtColourSequence, SameStyleInOneWriteAndByteByByte) {
  // enough bytes after the sequence for the look ahead, none of them printed at the checked cell
  const std::string input = std::string("\x1b[48;5;3m") + GetParam().seq + "x\x1b[1m\x1b[22m\x1b[1m\x1b[22m";
  // Two terminals are alive at once; write() makes the one it is called on current, so they do not
  // disturb each other.
  Term whole, bytes;
  whole.write(input);
  // With one byte per call the parser has to keep its state between calls and never has bytes to
  // look ahead at.
  for (char c : input) bytes.write(std::string(1, c));
  // Palette entry 3 was set as the background beforehand. A sequence that one path applies and the
  // other ignores therefore shows up as a difference, for the background too.
  const GhosttyStyle a = whole.style(0, 0), b = bytes.style(0, 0);
  for (auto [x, y] : {std::pair{a.fg, b.fg}, std::pair{a.bg, b.bg}, std::pair{a.underline_color, b.underline_color}}) {
    EXPECT_EQ(x.tag, y.tag);
    EXPECT_EQ(std::vector<uint8_t>(x.value, x.value + 3), std::vector<uint8_t>(y.value, y.value + 3));
  }
  // Catches a path that reads a number left over from a colour as an attribute, or misses the bold
  // that follows one.
  EXPECT_EQ(a.bold, b.bold);
}

// The cases sit where a quick reader of digits could go astray: 255 against 256, 260 and 999,
// leading zeros, a fourth digit, an empty or missing number. The test asks only that both paths
// agree, not which colour results.
INSTANTIATE_TEST_SUITE_P(
    Table, VtColourSequence,
    ::testing::Values(
        ColourSeqCase{"rgb_zeros", "\x1b[38;2;0;0;0m"}, ColourSeqCase{"rgb_largest", "\x1b[38;2;255;255;255m"},
        ColourSeqCase{"rgb_background_mixed_lengths", "\x1b[48;2;9;99;199m"},
        ColourSeqCase{"rgb_leading_zeros", "\x1b[38;2;01;002;3m"}, ColourSeqCase{"rgb_256_first", "\x1b[38;2;256;1;1m"},
        ColourSeqCase{"rgb_260_second", "\x1b[38;2;1;260;1m"}, ColourSeqCase{"rgb_999_last", "\x1b[38;2;1;1;999m"},
        ColourSeqCase{"rgb_four_digits", "\x1b[38;2;1;1;1000m"}, ColourSeqCase{"rgb_empty_number", "\x1b[38;2;;1;1m"},
        ColourSeqCase{"rgb_then_more_attributes", "\x1b[38;2;1;2;3;1m"},
        ColourSeqCase{"rgb_two_numbers", "\x1b[38;2;1;2m"}, ColourSeqCase{"indexed_largest", "\x1b[38;5;255m"},
        ColourSeqCase{"indexed_256", "\x1b[38;5;256m"}, ColourSeqCase{"indexed_background", "\x1b[48;5;7m"},
        ColourSeqCase{"unknown_form", "\x1b[38;3;1;2;3m"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(VtControl, EraseUsesTheBackgroundColour) {
  Term t(10, 2);
  // Erasing does not move the cursor, so the x, printed after the pen is reset, replaces the first
  // cell while the rest of the row stays erased.
  t.write("\x1b[44m\x1b[2J\x1b[0mx");
  Snapshot s;
  s.update(t.t);
  ASSERT_EQ(ghostty_render_state_get(s.rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &s.rows), GHOSTTY_SUCCESS);
  ASSERT_TRUE(ghostty_render_state_row_iterator_next(s.rows));
  ASSERT_EQ(ghostty_render_state_row_get(s.rows, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &s.cells), GHOSTTY_SUCCESS);
  ASSERT_TRUE(ghostty_render_state_row_cells_next(s.cells));  // "x": has text, so no own background
  GhosttyColorRgb c{};
  EXPECT_EQ(ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR, &c),
            GHOSTTY_NO_VALUE);
  ASSERT_TRUE(ghostty_render_state_row_cells_next(s.cells));  // erased with blue
  ASSERT_EQ(ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR, &c),
            GHOSTTY_SUCCESS);
  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  ASSERT_EQ(ghostty_render_state_colors_get(s.rs, &colors), GHOSTTY_SUCCESS);
  // The cell read returns a resolved RGB value, so it is compared with palette entry 4, the one
  // that 44 selects, and no colour has to be fixed in the test.
  EXPECT_EQ(c.r, colors.palette[4].r);
  EXPECT_EQ(c.g, colors.palette[4].g);
  EXPECT_EQ(c.b, colors.palette[4].b);
  uint64_t raw = 0;
  ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw);
  // Starts at 1 so that the 0 checked below must have come from the call. The length further down
  // starts at 1 for the same reason.
  uint32_t cp = 1;
  ghostty_cell_get(raw, GHOSTTY_CELL_DATA_CODEPOINT, &cp);
  EXPECT_EQ(cp, 0u);
  uint32_t len = 1;
  ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &len);
  EXPECT_EQ(len, 0u);
}

// The erase colour follows the pen's background through every change of pen after an erase: an
// attribute that leaves the background alone, a new background, the default one, a restored cursor.
struct EraseColourCase {
  const char* name;
  std::string seq;  // ends with an erase of the first row
  int palette;      // the erased cell's background: a palette index, -1 for none
};

void PrintTo(const EraseColourCase& c, std::ostream* os) { *os << c.name; }

class VtEraseColour : public VtControl, public ::testing::WithParamInterface<EraseColourCase> {};

TEST_P(VtEraseColour, FollowsThePen) {
  Term t(10, 2);
  t.write(GetParam().seq);
  // Column 3 gets no text in the whole sequence, so its style comes from the erase alone.
  const GhosttyStyle s = t.style(3, 0);
  if (GetParam().palette < 0) EXPECT_EQ(s.bg.tag, uint32_t(GHOSTTY_STYLE_COLOR_NONE));
  else isPalette(s.bg, uint8_t(GetParam().palette));
  EXPECT_FALSE(s.inverse);  // only the background is taken
  EXPECT_EQ(s.fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_NONE));
}

// The literals are split after \x1b because a hex escape takes every hex digit that follows, and
// 7, 8 and c are such digits. Joined again, ESC 7 saves the cursor, ESC 8 restores it and ESC c
// resets the terminal. In the first restore case the pen is 44 when saved and 41 at the next
// erase, so after the restore the last erase must use entry 4 again.
INSTANTIATE_TEST_SUITE_P(
    Table, VtEraseColour,
    ::testing::Values(EraseColourCase{"reverse_keeps_the_background", "\x1b[44m\x1b[2J\x1b[7;31m\x1b[2K", 4},
                      EraseColourCase{"new_background", "\x1b[44m\x1b[2J\x1b[41m\x1b[2K", 1},
                      EraseColourCase{"new_background_with_reverse", "\x1b[44m\x1b[2J\x1b[7m\x1b[42m\x1b[2K", 2},
                      EraseColourCase{"default_background", "\x1b[44m\x1b[2J\x1b[49m\x1b[2K", -1},
                      EraseColourCase{"background_after_default", "\x1b[2J\x1b[43m\x1b[2K", 3},
                      EraseColourCase{"restored_cursor_with_its_erase_colour",
                                      "\x1b[44m\x1b[2J\x1b"
                                      "7\x1b[41m\x1b[2J\x1b"
                                      "8\x1b[2K",
                                      4},
                      EraseColourCase{"restored_cursor_before_any_erase",
                                      "\x1b[45m\x1b"
                                      "7\x1b[41m\x1b[2J\x1b"
                                      "8\x1b[2K",
                                      5},
                      EraseColourCase{"after_a_reset",
                                      "\x1b[44m\x1b[2J\x1b"
                                      "c\x1b[2K",
                                      -1}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- replies ------------------------------------------------------------------------------------
TEST_F(VtControl, DeviceAttributesWithAndWithoutCallback) {
  Term t;
  // An omitted parameter and 0 ask the same thing, so the first two queries get equal answers. The
  // > and = forms ask for the secondary and tertiary attributes.
  t.write("\x1b[c\x1b[0c\x1b[>c\x1b[=c");
  EXPECT_EQ(t.takeReplies(), "\x1b[?62c\x1b[?62c\x1b[>1;0;0c\x1bP!|00000000\x1b\\");
  g.da.primary_level = 64;
  g.da.primary_features[0] = 22;
  g.da.primary_features[1] = 52;
  g.da.primary_feature_count = 2;
  // The count decides how many features are listed, here the 22 and 52 after the level.
  g.da.secondary_type = 41;
  g.da.secondary_firmware = 7;
  // The unit id is sent as eight upper-case hex digits, so 0xABCDEF is padded to 00ABCDEF.
  g.da.tertiary_unit_id = 0xABCDEF;
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES, fn(&onDa));
  t.write("\x1b[c\x1b[>c\x1b[=c");
  EXPECT_EQ(t.takeReplies(), "\x1b[?64;22;52c\x1b[>41;7;0c\x1bP!|00ABCDEF\x1b\\");
  g.daOk = false;  // false falls back to the built-in values
  t.write("\x1b[c");
  EXPECT_EQ(t.takeReplies(), "\x1b[?62c");
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES, nullptr);
  // The callback would answer again by now, so the built-in reply that follows proves that passing
  // null has removed it.
  g.daOk = true;
  t.write("\x1b[c");
  EXPECT_EQ(t.takeReplies(), "\x1b[?62c");
}

TEST_F(VtControl, StatusAndPositionReports) {
  Term t;
  // Positions count from 1. The ?6n form gets the same position with a ? in front and a page
  // number, 1, at the end.
  t.write("\x1b[5n\x1b[3;7H\x1b[6n\x1b[?6n");
  EXPECT_EQ(t.takeReplies(), "\x1b[0n\x1b[3;7R\x1b[?3;7;1R");
  // The region starts at row 2, so the cursor is really on row 3, but the report must give back
  // the 2;2 that the program itself used.
  t.write("\x1b[2;10r\x1b[?6h\x1b[2;2H\x1b[6n");  // origin mode: relative to the region
  EXPECT_EQ(t.takeReplies(), "\x1b[2;2R");
  // The reply carries the engine's name and version, so this string has to change together with
  // them.
  t.write("\x1b[>q");
  EXPECT_EQ(t.takeReplies(), "\x1bP>|korvane-vt 0.1.0\x1b\\");
}

TEST_F(VtControl, WindowSizeReportsComeFromTheSizeCallback) {
  Term t;
  ghostty_terminal_resize(t.t, 80, 24, 9, 18);
  // 18t asks for the grid, 14t for the text area in pixels and 16t for one cell, each answered
  // height first: 24 * 18 = 432, 80 * 9 = 720, then 18;9.
  t.write("\x1b[18t\x1b[14t\x1b[16t");
  EXPECT_EQ(t.takeReplies(), "\x1b[8;24;80t\x1b[4;432;720t\x1b[6;18;9t");  // no callback: the engine's grid
  Snapshot own;
  g.rs = own.rs;
  // Differs from the engine's grid in every field, so the reply shows its source: 30 * 20 = 600
  // and 100 * 10 = 1000.
  g.size = {30, 100, 10, 20};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SIZE, fn(&onSize));
  t.write("\x1b[18t\x1b[14t\x1b[16t");
  EXPECT_EQ(t.takeReplies(), "\x1b[8;30;100t\x1b[4;600;1000t\x1b[6;20;10t");
  EXPECT_EQ(g.rsColsInCallback, 80);  // a render state updated inside the callback sees the terminal
  // onSize still stores 30 by 100, but with false the engine must go back to its own 24 by 80.
  g.sizeOk = false;
  t.write("\x1b[18t");
  EXPECT_EQ(t.takeReplies(), "\x1b[8;24;80t");
  t.write("\x1b[20t\x1b[21t");  // title reports are refused
  EXPECT_EQ(t.takeReplies(), "");
}

TEST_F(VtControl, InBandResizeReportIsSentOnEnableOnly) {
  Term t;
  ghostty_terminal_resize(t.t, 80, 24, 9, 18);
  g.size = {24, 80, 9, 18};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SIZE, fn(&onSize));
  t.write("\x1b[?2048h");
  EXPECT_EQ(t.takeReplies(), "\x1b[48;24;80;432;720t");
  // The grid really changes while 2048 is on, and the engine still stays silent. A report after a
  // resize is left to the caller.
  ASSERT_EQ(ghostty_terminal_resize(t.t, 100, 30, 9, 18), GHOSTTY_SUCCESS);
  EXPECT_EQ(t.takeReplies(), "");
}

TEST_F(VtControl, ColorSchemeQuery) {
  Term t;
  t.write("\x1b[?996n");
  EXPECT_EQ(t.takeReplies(), "");  // no callback: no reply
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_SCHEME, fn(&onScheme));
  t.write("\x1b[?996n");
  // Dark is reported as 1 and light as 2.
  EXPECT_EQ(t.takeReplies(), "\x1b[?997;1n");
  g.scheme = GHOSTTY_COLOR_SCHEME_LIGHT;
  t.write("\x1b[?996n");
  EXPECT_EQ(t.takeReplies(), "\x1b[?997;2n");
  // Here false means silence, unlike the size and device queries, which fall back to values of the
  // engine's own.
  g.schemeOk = false;
  t.write("\x1b[?996n");
  EXPECT_EQ(t.takeReplies(), "");
}

TEST_F(VtControl, BellTitleAndEnquiry) {
  Term t;
  // Without callbacks a bell and an enquiry pass with no effect and no reply.
  t.write("\x07\x05");
  EXPECT_EQ(t.takeReplies(), "");
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_BELL, fn(&onBell));
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_TITLE_CHANGED, fn(&onTitle));
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_ENQUIRY, fn(&onEnquiry));
  // One bare BEL, then three OSC strings. 2 and 0 both set the title, ended once by BEL and once
  // by ESC \, while 1 names only the icon and must not count, so two title calls are expected.
  t.write("\x07\x1b]2;hello\x07\x1b]0;x\x1b\\\x1b]1;icon\x07");
  EXPECT_EQ(g.bells, 1);  // the BEL ending the OSC is no bell
  EXPECT_EQ(g.titles, 2);
  t.write("\x05");
  EXPECT_EQ(t.takeReplies(), "");  // an empty answerback sends nothing
  g.answerback = "korvane";
  t.write("\x05");
  EXPECT_EQ(t.takeReplies(), "korvane");
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_BELL, nullptr);
  // Passing null has removed the bell callback, so the counter stays at 1.
  t.write("\x07");
  EXPECT_EQ(g.bells, 1);
}

TEST_F(VtControl, DecrqssAnswersOnlyKnownSettings) {
  Term t;
  // Asks in turn for the pen, the scroll region, the cursor style and a setting that does not
  // exist. Known ones answer with 1$r and the current value. The pen starts with 0 so that
  // replaying it begins from a reset, and 31 comes back in its indexed form, 38:5:1. The unknown
  // one gets 0$r.
  t.write("\x1b[1;31m\x1bP$qm\x1b\\\x1b[3;20r\x1bP$qr\x1b\\\x1b[4 q\x1bP$q q\x1b\\\x1bP$qhello\x1b\\");
  EXPECT_EQ(t.takeReplies(), "\x1bP1$r0;1;38:5:1m\x1b\\\x1bP1$r3;20r\x1b\\\x1bP1$r4 q\x1b\\\x1bP0$r\x1b\\");
}

// ---- colours ------------------------------------------------------------------------------------
TEST_F(VtControl, OscColourQueriesAnswerTheEffectiveColour) {
  Term t;
  GhosttyColorRgb bg{0x10, 0x20, 0x30};
  ASSERT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, &bg), GHOSTTY_SUCCESS);
  t.write("\x1b]11;?\x07");
  EXPECT_EQ(t.takeReplies(), "\x1b]11;rgb:1010/2020/3030\x07");
  t.write("\x1b]11;#abcdef\x07\x1b]11;?\x1b\\");
  EXPECT_EQ(t.takeReplies(), "\x1b]11;rgb:abab/cdcd/efef\x1b\\");
  // pushing the theme again keeps the remote override
  GhosttyColorRgb bg2{1, 2, 3};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, &bg2);
  t.write("\x1b]11;?\x07");
  EXPECT_EQ(t.takeReplies(), "\x1b]11;rgb:abab/cdcd/efef\x07");
  // OSC 111 drops the override, and the background pushed in the meantime comes to light, not the
  // one set at the start.
  t.write("\x1b]111\x07\x1b]11;?\x07");
  EXPECT_EQ(t.takeReplies(), "\x1b]11;rgb:0101/0202/0303\x07");
  // several colours in one sequence, rgb: forms with fewer digits
  t.write("\x1b]10;rgb:f/80/123;?\x07");
  // Each further field of OSC 10 addresses the next colour, so the ? in second place asks for
  // colour 11, the background.
  EXPECT_EQ(t.takeReplies(), "\x1b]11;rgb:0101/0202/0303\x07");
  t.write("\x1b]10;?\x07");
  // Shorter or longer channels are scaled to eight bits: f of f gives ff, 80 stays, and 123 of fff
  // gives 12. Each byte is then doubled for the reply.
  EXPECT_EQ(t.takeReplies(), "\x1b]10;rgb:ffff/8080/1212\x07");
}

TEST_F(VtControl, CursorColourIsNoValueUntilSet) {
  Term t;
  GhosttyColorRgb c{};
  // An unset cursor colour is a state of its own, which lets the caller choose a fallback instead
  // of drawing a made-up black.
  EXPECT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &c), GHOSTTY_NO_VALUE);
  GhosttyColorRgb conf{9, 8, 7};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_CURSOR, &conf);
  ASSERT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &c), GHOSTTY_SUCCESS);
  EXPECT_EQ(c.r, 9);
  t.write("\x1b]12;#010203\x07");
  ASSERT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &c), GHOSTTY_SUCCESS);
  EXPECT_EQ(c.b, 3);
  // There are two layers, the colour set by the program and the configured one. Both have to go
  // before the read gives no value again.
  t.write("\x1b]112\x07");
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_CURSOR, nullptr);
  EXPECT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &c), GHOSTTY_NO_VALUE);
}

TEST_F(VtControl, PalettePushKeepsRemoteOverrides) {
  Term t;
  // One OSC 4 can mix pairs that set and pairs that ask: entry 1 is changed, and only entry 2 is
  // reported.
  t.write("\x1b]4;1;rgb:11/22/33;2;?\x07");
  EXPECT_EQ(t.takeReplies(), "\x1b]4;2;rgb:0000/cdcd/0000\x07");
  // The option takes 256 entries of three bytes each, so entry n starts at byte 3 * n: entry 2 at
  // pal[6] and entry 1 at pal[3].
  uint8_t pal[768];
  for (int i = 0; i < 768; ++i) pal[i] = uint8_t(i % 251);
  ASSERT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_PALETTE, pal), GHOSTTY_SUCCESS);
  Snapshot s;
  s.update(t.t);
  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  ASSERT_EQ(ghostty_render_state_colors_get(s.rs, &colors), GHOSTTY_SUCCESS);
  EXPECT_EQ(colors.palette[1].r, 0x11);  // the override stays on top
  EXPECT_EQ(colors.palette[2].r, pal[6]);
  // Removes the override of entry 1 alone, which uncovers the pushed value. The state is updated
  // again before the colours are read, since it shows the terminal as of its last update.
  t.write("\x1b]104;1\x07");
  s.update(t.t);
  ghostty_render_state_colors_get(s.rs, &colors);
  EXPECT_EQ(colors.palette[1].r, pal[3]);
  GhosttyRenderStateColors small{};
  // A declared size smaller than the struct is refused, so the call cannot write past what the
  // caller says it has.
  small.size = 16;
  EXPECT_EQ(ghostty_render_state_colors_get(s.rs, &small), GHOSTTY_INVALID_VALUE);
}

TEST_F(VtControl, ReverseVideoSwapsDefaultColours) {
  Term t;
  GhosttyColorRgb fg{200, 200, 200}, bg{10, 10, 10};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND, &fg);
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, &bg);
  t.write("\x1b[?5h");
  Snapshot s;
  s.update(t.t);
  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  ghostty_render_state_colors_get(s.rs, &colors);
  // The swap shows in the resolved defaults, so a renderer can use them as they are without
  // looking at mode 5.
  EXPECT_EQ(colors.background.r, 200);
  EXPECT_EQ(colors.foreground.r, 10);
}

TEST_F(VtControl, LimitOptionsAreAccepted) {
  Term t;
  // Each limit is passed by pointer with the type its option expects, a uint64_t here and a size_t
  // below. Only acceptance is checked, not the effect.
  uint64_t limit = 64ull << 20;
  size_t apc = 68157440;
  EXPECT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT, &limit), GHOSTTY_SUCCESS);
  EXPECT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES, &apc), GHOSTTY_SUCCESS);
}

TEST_F(VtControl, OversizedStringsAreDiscarded) {
  Term t;
  // 2 << 20 is 2097152 bytes of title.
  std::string title = "\x1b]2;" + std::string(2 << 20, 'x') + "\x07";
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_TITLE_CHANGED, fn(&onTitle));
  // The string is dropped as a whole: no title call is made for a shortened version. The parser
  // must still read on to the BEL, or the rest of the title or the "ok" would end up in the wrong
  // place.
  t.write(title + "ok");
  EXPECT_EQ(g.titles, 0);
  EXPECT_EQ(t.screen(), "ok");
  // With the limit at 16, the 100 bytes of the APC string exceed it. They must not spill onto the
  // screen, and the "!" after the terminator has to print right behind "ok".
  size_t apc = 16;
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES, &apc);
  t.write("\x1b_G" + std::string(100, 'A') + "\x1b\\!");
  EXPECT_EQ(t.screen(), "ok!");
}
