// The screen model and the parser: cells, widths, clusters, wrapping, scrollback, and byte streams
// against the screens they must produce, however they are split.
#include "VtTestUtil.h"

#include <optional>
#include <random>

using vttest::Snapshot;
using vttest::Term;

namespace {

// Row first, then column, both from 0, so Cursor{0, 3} is column 3 of the top row. This is the
// reverse of the (x, y) order that the cell helpers of Term take.
struct Cursor {
  int y, x;
  bool operator==(const Cursor&) const = default;
};

// Uses a render state of its own, so it takes no dirty marks from a Snapshot that a test is
// holding. The position is relative to the viewport, which equals the active area as long as
// nothing has scrolled up.
Cursor cursorOf(Term& t) {
  Snapshot s;
  s.update(t.t);
  return {s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X)};
}

// Everything observable of the active area: cells (raw value, code points, style), wrap flags, the
// cursor and the replies sent so far.
std::string fingerprint(Term& t) {
  // Two terminals are compared by this one string. The commas and brackets keep neighbouring
  // numbers apart, so code points 1 and 23 cannot read the same as 12 and 3.
  std::string out;
  for (uint32_t y = 0; y < t.rows(); ++y) {
    out += t.wrapped(y) ? "W" : "-";
    for (uint32_t x = 0; x < t.cols(); ++x) {
      // The raw cell value goes in as it is, so the comparison is stricter than one of text and
      // style: two runs must also arrive at identical cell encodings.
      out += std::to_string(t.raw(x, y)) + "[";
      for (uint32_t cp : t.graphemes(x, y)) out += std::to_string(cp) + ",";
      GhosttyStyle s = t.style(x, y);
      out += std::string(reinterpret_cast<const char*>(&s), sizeof s) + "]";
    }
    out += "\n";
  }
  Cursor c = cursorOf(t);
  // Replies are part of the result, so a query that is answered twice, or lost when it is cut in
  // two, changes the string even if the screen looks right.
  out += "cursor " + std::to_string(c.y) + "," + std::to_string(c.x) + " sb " +
         std::to_string(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS)) + " replies " + t.replies;
  return out;
}

}  // namespace

// ---- cells --------------------------------------------------------------------------------------
TEST(VtScreen, NarrowAndWideCells) {
  // The wide character takes columns 1 and 2. Its code point is stored in the first, and the
  // second is a tail without code points, so readers must skip tails rather than treat them as
  // blanks. The cursor ends on column 3.
  Term t;
  t.write("A\xe6\xbc\xa2");  // A, U+6F22
  uint32_t cp = 0;
  ASSERT_EQ(ghostty_cell_get(t.raw(0, 0), GHOSTTY_CELL_DATA_CODEPOINT, &cp), GHOSTTY_SUCCESS);
  EXPECT_EQ(cp, uint32_t('A'));
  EXPECT_EQ(t.wide(0, 0), GHOSTTY_CELL_WIDE_NARROW);
  ASSERT_EQ(ghostty_cell_get(t.raw(1, 0), GHOSTTY_CELL_DATA_CODEPOINT, &cp), GHOSTTY_SUCCESS);
  EXPECT_EQ(cp, 0x6F22u);
  EXPECT_EQ(t.wide(1, 0), GHOSTTY_CELL_WIDE_WIDE);
  EXPECT_EQ(t.wide(2, 0), GHOSTTY_CELL_WIDE_SPACER_TAIL);
  EXPECT_TRUE(t.graphemes(2, 0).empty());
  EXPECT_EQ(cursorOf(t), (Cursor{0, 3}));
  uint32_t bad = 0;
  // Key 2 must be refused with an error instead of leaving the caller to trust an output that was
  // never filled in.
  EXPECT_EQ(ghostty_cell_get(t.raw(0, 0), 2, &bad), GHOSTTY_INVALID_VALUE);
}

// Nine digits leave one free column and the character needs two. Column 9 becomes a spacer head,
// the row is flagged as wrapped and the character starts row 1. The spacer does not appear as a
// blank in the text.
TEST(VtScreen, WideCharacterAtTheLastColumnWraps) {
  Term t(10, 4);
  t.write("123456789\xe6\xbc\xa2");
  EXPECT_EQ(t.wide(9, 0), GHOSTTY_CELL_WIDE_SPACER_HEAD);
  EXPECT_TRUE(t.wrapped(0));
  EXPECT_EQ(t.wide(0, 1), GHOSTTY_CELL_WIDE_WIDE);
  EXPECT_EQ(t.wide(1, 1), GHOSTTY_CELL_WIDE_SPACER_TAIL);
  EXPECT_EQ(t.screen(), "123456789\n漢");
}

// The characters cover columns 0-1 and 2-3. The x lands on column 1, the tail of the first, so its
// head in column 0 must turn blank; the y lands on column 2, the head of the second, so the tail
// in column 3 must go. Half a character left behind would give a cell without its partner.
TEST(VtScreen, OverwritingHalfAWideCharacterClearsTheOtherHalf) {
  Term t(10, 2);
  t.write("\xe6\xbc\xa2\xe6\xbc\xa2\x1b[1;2Hx\x1b[1;3Hy");
  EXPECT_EQ(t.wide(0, 0), GHOSTTY_CELL_WIDE_NARROW);
  EXPECT_EQ(t.wide(3, 0), GHOSTTY_CELL_WIDE_NARROW);
  EXPECT_EQ(t.screen(), " xy");
}

// One base letter and 39 marks make 40 code points in a single cell. The x right after it in
// column 1 shows that the marks took no columns, and the snapshot comparison shows that render
// states and grid references return the same cluster.
TEST(VtScreen, LongClusterIsReadBackWhole) {
  Term t;
  std::string s = "e";
  std::vector<uint32_t> want = {'e'};
  for (int i = 0; i < 39; ++i) {
    s += "\xcc\x81";  // U+0301 combining acute
    want.push_back(0x301);
  }
  t.write(s + "x");
  EXPECT_EQ(t.graphemes(0, 0), want);  // 40 code points, through the out-of-space retry
  EXPECT_EQ(t.graphemes(1, 0), std::vector<uint32_t>{'x'});
  Snapshot snap;
  snap.update(t.t);
  EXPECT_EQ(snap.text()[0], t.rowText(0));
}

// 5001 code points are sent to one cell and 256 remain, base letter included, so endless combining
// marks cannot make a cell grow without limit.
TEST(VtScreen, ClusterLengthIsBounded) {
  Term t;
  std::string s = "e";
  for (int i = 0; i < 5000; ++i) s += "\xcc\x81";
  t.write(s);
  EXPECT_EQ(t.graphemes(0, 0).size(), 256u);
}

// With mode 2027 set, the width belongs to the cluster and not to each code point. Each sample is
// followed by a letter whose column shows the width the cluster was given: 2 in all three rows.
TEST(VtScreen, GraphemeClusteringModeJoinsEmojiSequences) {
  Term t;
  ASSERT_EQ(ghostty_terminal_mode_set(t.t, 2027, true), GHOSTTY_SUCCESS);
  // woman, ZWJ, laptop: one cluster, two cells
  t.write("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbbx");
  EXPECT_EQ(t.graphemes(0, 0), (std::vector<uint32_t>{0x1F469, 0x200D, 0x1F4BB}));
  EXPECT_EQ(t.wide(0, 0), GHOSTTY_CELL_WIDE_WIDE);
  EXPECT_EQ(t.graphemes(2, 0), std::vector<uint32_t>{'x'});
  // a flag: two regional indicators share a wide cell
  t.write("\r\n\xf0\x9f\x87\xa9\xf0\x9f\x87\xaay");
  EXPECT_EQ(t.graphemes(0, 1), (std::vector<uint32_t>{0x1F1E9, 0x1F1EA}));
  EXPECT_EQ(t.wide(0, 1), GHOSTTY_CELL_WIDE_WIDE);
  EXPECT_EQ(t.graphemes(2, 1), std::vector<uint32_t>{'y'});
  // VS16 widens a text-default character
  t.write("\r\n\xe2\x9d\xa4\xef\xb8\x8fz");
  EXPECT_EQ(t.wide(0, 2), GHOSTTY_CELL_WIDE_WIDE);
  EXPECT_EQ(t.graphemes(2, 2), std::vector<uint32_t>{'z'});
}

// Boundaries that depend on what came before the pair, not on the pair alone: the same two code
// points join in one place and break in another.
struct BreakCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires. The same goes for the other case
  // tables here.
  const char* name;
  std::vector<uint32_t> text;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> cells;  // column -> its code points
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures; without it
// the parameter would be dumped as raw bytes.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class VtClusterBreaks : public ::testing::TestWithParam<BreakCase> {};

// The mode is set before the text because clusters are formed while characters are printed. Cells
// are looked up on row 0, so a case has to fit in the 80 columns of the default terminal.
TEST_P(VtClusterBreaks, FollowTheStateOfTheLine) {
  Term t;
  ASSERT_EQ(ghostty_terminal_mode_set(t.t, 2027, true), GHOSTTY_SUCCESS);
  std::string bytes;
  for (uint32_t cp : GetParam().text) bytes += vttest::utf8(cp);
  t.write(bytes);
  for (const auto& [x, cps] : GetParam().cells) EXPECT_EQ(t.graphemes(x, 0), cps) << "column " << x;
}

// Regional indicators pair up from the start of a run: in D D D the first two form a flag in
// columns 0 and 1 and the third stands alone in column 2. The pair of code points is the same both
// times, so looking at the last two is not enough; the terminal must know how many came before.
constexpr uint32_t kRiD = 0x1F1E9, kRiE = 0x1F1EA;
INSTANTIATE_TEST_SUITE_P(
    Table, VtClusterBreaks,
    ::testing::Values(
        BreakCase{
            "three_regional_indicators_a_flag_and_one_alone", {kRiD, kRiD, kRiD}, {{0, {kRiD, kRiD}}, {2, {kRiD}}}},
        BreakCase{"six_regional_indicators_three_flags",
                  {kRiD, kRiD, kRiD, kRiD, kRiD, kRiD},
                  {{0, {kRiD, kRiD}}, {2, {kRiD, kRiD}}, {4, {kRiD, kRiD}}}},
        BreakCase{"two_flags_of_different_letters", {kRiD, kRiE, kRiD, kRiE}, {{0, {kRiD, kRiE}}, {2, {kRiD, kRiE}}}},
        BreakCase{"hangul_syllables_each_their_own_cell",
                  {0xD55C, 0xAE00, 0xD55C},
                  {{0, {0xD55C}}, {2, {0xAE00}}, {4, {0xD55C}}}},
        BreakCase{"hangul_jamo_make_one_syllable",
                  {0x1112, 0x1161, 0x11AB, 0xD55C},
                  {{0, {0x1112, 0x1161, 0x11AB}}, {2, {0xD55C}}}},
        BreakCase{"skin_tone_joins_its_emoji_the_next_stands_alone",
                  {0x1F44D, 0x1F3FD, 0x1F44D, 0x1F44D, 0x1F3FD},
                  {{0, {0x1F44D, 0x1F3FD}}, {2, {0x1F44D}}, {4, {0x1F44D, 0x1F3FD}}}}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

// The joiner has no width and stays with the woman in column 0, but without the mode it does not
// pull in the laptop, which starts its own wide cell in column 2.
TEST(VtScreen, WithoutClusteringModeEachCodePointTakesItsOwnWidth) {
  Term t;
  t.write("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb");
  EXPECT_EQ(t.graphemes(0, 0), (std::vector<uint32_t>{0x1F469, 0x200D}));
  EXPECT_EQ(t.graphemes(2, 0), std::vector<uint32_t>{0x1F4BB});
}

// Filling the last column just leaves a wrap pending. The flag means that the next row continues
// this one, which becomes true when the 81st character is printed, and it is false again once the
// row is erased.
TEST(VtScreen, AutowrapAtColumn80SetsTheWrapFlag) {
  Term t;
  t.write(std::string(80, 'a'));
  EXPECT_FALSE(t.wrapped(0));  // still pending
  t.write("b");
  EXPECT_TRUE(t.wrapped(0));
  EXPECT_FALSE(t.wrapped(1));
  EXPECT_EQ(t.rowText(1), "b");
  t.write("\x1b[1;1H\x1b[2K");
  EXPECT_FALSE(t.wrapped(0));  // erasing the row ends the continuation
}

// Styles are shared by content: bold and red give the same id in either order and with a reset in
// between. The unstyled b has id 0, and the fourth letter's RGB colour needs an id of its own.
TEST(VtScreen, SameStyleGetsTheSameId) {
  Term t;
  t.write("\x1b[1;31ma\x1b[0mb\x1b[31;1mc\x1b[38;2;1;2;3md");
  EXPECT_NE(t.styleId(0, 0), 0);
  EXPECT_EQ(t.styleId(1, 0), 0);
  EXPECT_EQ(t.styleId(0, 0), t.styleId(2, 0));
  EXPECT_NE(t.styleId(3, 0), t.styleId(0, 0));
}

TEST(VtScreen, StyleIdsAreReclaimedWhenNoCellUsesThem) {
  Term t(10, 2, 0);
  // 70000 distinct colours, each printed and then overwritten: the table never runs out
  for (int i = 0; i < 70000; ++i) {
    // The loop counter is spread over red, green and blue, so no two rounds share a colour. The CR
    // sends the next x to the same cell, and with a scrollback of 0 no older row keeps a style in
    // use, so one colour is needed at a time.
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%dmx\r", i & 255, (i >> 8) & 255, (i >> 16) & 255);
    t.write(buf);
  }
  GhosttyStyle s = t.style(0, 0);
  EXPECT_EQ(s.fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_RGB));
  // The last round is 69999 = 1 * 65536 + 17 * 256 + 111, so the cell must hold red 111, green 17
  // and blue 1. A wrongly reused id would show another round's colour.
  EXPECT_EQ(s.fg.value[0], 69999 & 255);
  EXPECT_EQ(s.fg.value[1], (69999 >> 8) & 255);
  EXPECT_EQ(s.fg.value[2], 69999 >> 16);
}

// ---- scrollback ---------------------------------------------------------------------------------
TEST(VtScreen, ScrollbackLimitPrunesTheOldestRow) {
  Term t(20, 5, 5000);
  std::string s;
  for (int i = 1; i <= 5000 + 5; ++i) s += "line " + std::to_string(i) + "\r\n";
  t.write(s);
  // 5005 lines plus the empty cursor row: 5006 rows written, 5 active, 5001 left the screen
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 5000u);
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS), 5005u);
  EXPECT_EQ(t.rowText(0, GHOSTTY_POINT_SCREEN), "line 2");
  EXPECT_EQ(t.rowText(4999, GHOSTTY_POINT_SCREEN), "line 5001");
  EXPECT_EQ(t.rowText(0), "line 5002");
}

// The region covers rows 1 to 3 counted from 0. Lines pushed out of it do not leave through the
// top of the screen, so they are discarded; keeping them would fill the scrollback with pieces
// from the middle of a full-screen program.
TEST(VtScreen, ScrollRegionBelowTheTopAddsNoScrollback) {
  Term t(10, 5);
  t.write("\x1b[2;4r\x1b[2;1H");
  for (int i = 0; i < 20; ++i) t.write("x\r\n");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
}

// A region that starts at the top does feed the scrollback. r1 to r4 fill its four rows, and the
// line feeds after r4, r5 and r6 each push one line out, so three are kept. The status row below
// the region must not move.
TEST(VtScreen, ScrollRegionAtTheTopKeepsRowsBelowIt) {
  Term t(10, 5);
  t.write("\x1b[5;1Hstatus\x1b[1;4r\x1b[1;1H");
  for (int i = 1; i <= 6; ++i) t.write("r" + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.screen(), "r4\nr5\nr6\n\nstatus");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 3u);
  EXPECT_EQ(t.rowText(0, GHOSTTY_POINT_SCREEN), "r1");
}

// A 10 x 3 grid has columns 0 to 9 and rows 0 to 2, so x = 10 and y = 3 are each the first value
// past the end. One thing is made wrong at a time and put right again before the next, so that
// each refusal has a single cause.
TEST(VtScreen, GridRefsRefuseOutOfRangePoints) {
  Term t(10, 3);
  GhosttyPoint p{};
  GhosttyGridRef r{};
  r.size = sizeof r;
  p.x = 10;
  EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &r), GHOSTTY_INVALID_VALUE);
  p.x = 0;
  p.y = 3;
  EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &r), GHOSTTY_INVALID_VALUE);
  p.y = 0;
  p.tag = 1;
  EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &r), GHOSTTY_INVALID_VALUE);
  p.tag = GHOSTTY_POINT_ACTIVE;
  // The size tells which struct the caller has; one that does not match is refused before anything
  // is written to it.
  r.size = 8;
  EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &r), GHOSTTY_INVALID_VALUE);
  // a reference made before a resize is refused afterwards, never read out of bounds
  GhosttyGridRef old = t.ref(9, 2);
  t.resize(5, 2);
  uint64_t v = 0;
  EXPECT_EQ(ghostty_grid_ref_cell(&old, &v), GHOSTTY_INVALID_VALUE);
  uint32_t buf[4];
  size_t n = 0;
  // A reference taken after the resize works again. An empty cell is a success with zero code
  // points, not an error.
  GhosttyGridRef cur = t.ref(0, 0);
  EXPECT_EQ(ghostty_grid_ref_graphemes(&cur, buf, 4, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(n, 0u);
}

// ---- byte streams against expected screens ------------------------------------------------------
struct StreamCase {
  // Cases give, in order: the name, the grid size, the bytes sent, the expected text and the
  // expected cursor.
  const char* name;
  uint16_t cols, rows;
  std::string input;
  // Rows joined by newlines, without trailing blanks and without empty rows at the end; a blank
  // screen is the empty string. Blank rows above text do count, as in "\n  X".
  std::string screen;
  // Checked apart from the text, because many sequences move the cursor without leaving a visible
  // trace, and a wrong position would spoil the output that follows.
  Cursor cursor;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class VtStreams : public ::testing::TestWithParam<StreamCase> {};

// Sends the input in one write. VtSplits and VtBulkText below compare a whole write with split
// ones; here the whole write is checked against fixed results.
TEST_P(VtStreams, ProducesTheExpectedScreen) {
  const StreamCase& c = GetParam();
  Term t(c.cols, c.rows);
  t.write(c.input);
  EXPECT_EQ(t.screen(), c.screen);
  EXPECT_EQ(cursorOf(t), c.cursor);
}

// Sequences count rows and columns from 1, the expected cursors from 0. In "ich", CSI 1;2 H goes
// to column index 1, CSI 2 @ inserts two blanks there and pushes "bcdef" right, giving "a  bcdef"
// with the cursor still at {0, 1}. Where ESC or another hex escape is followed by a character that
// is also a hex digit, the literal is split, since C++ would otherwise read that character as part
// of the escape.
const StreamCase kStreams[] = {
    {"plain_text", 10, 4, "hello", "hello", {0, 5}},
    {"crlf", 10, 4, "ab\r\ncd", "ab\ncd", {1, 2}},
    {"lf_keeps_column", 10, 4, "ab\ncd", "ab\n  cd", {1, 4}},
    {"autowrap", 10, 4, "0123456789AB", "0123456789\nAB", {1, 2}},
    {"pending_wrap_then_cr", 10, 4, "0123456789\rX", "X123456789", {0, 1}},
    {"pending_wrap_cursor_stays_in_last_column", 10, 4, "0123456789", "0123456789", {0, 9}},
    {"backspace", 10, 4, "abc\bX", "abX", {0, 3}},
    {"tab", 20, 4, "a\tb", "a       b", {0, 9}},
    {"tab_stops_cleared", 10, 4, "\x1b[3g\tX", "         X", {0, 9}},
    {"tab_set_and_back_tab", 20, 4, "\x1b[3g\x1b[4G\x1bH\r\tX\x1b[Z\x1b[ZY", "Y  X", {0, 1}},
    {"cup", 10, 4, "\x1b[2;3HX", "\n  X", {1, 3}},
    {"cup_clamped", 10, 4, "\x1b[99;99HX", "\n\n\n         X", {3, 9}},
    {"cursor_home", 10, 4, "abc\x1b[HX", "Xbc", {0, 1}},
    {"cha_and_hpa", 10, 4, "\x1b[5GX\x1b[2`Y", " Y  X", {0, 2}},
    {"vpa", 10, 4, "ab\x1b[3dX", "ab\n\n  X", {2, 3}},
    {"cnl_cpl", 10, 4, "\x1b[2EX\x1b[1FY", "\nY\nX", {1, 1}},
    {"cub_stops_at_margin", 10, 4, "abc\x1b[10DX", "Xbc", {0, 1}},
    {"cuf_hpr_vpr", 10, 4, "\x1b[2CX\x1b[2aY\x1b[eZ", "  X  Y\n      Z", {1, 7}},
    {"ed_below", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", "aaa\nb", {1, 1}},
    {"ed_above", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J", "\n  b\nccc", {1, 1}},
    {"ed_all", 10, 3, "aaa\r\nbbb\x1b[2J", "", {1, 3}},
    {"el_right", 10, 3, "abcdef\x1b[1;3H\x1b[K", "ab", {0, 2}},
    {"el_left", 10, 3, "abcdef\x1b[1;3H\x1b[1K", "   def", {0, 2}},
    {"el_all", 10, 3, "abcdef\x1b[1;3H\x1b[2K", "", {0, 2}},
    {"ich", 10, 3, "abcdef\x1b[1;2H\x1b[2@", "a  bcdef", {0, 1}},
    {"ich_pushes_off_the_edge", 6, 3, "abcdef\x1b[1;1H\x1b[2@", "  abcd", {0, 0}},
    {"dch", 10, 3, "abcdef\x1b[1;2H\x1b[2P", "adef", {0, 1}},
    {"ech", 10, 3, "abcdef\x1b[1;2H\x1b[2X", "a  def", {0, 1}},
    {"il", 10, 4, "a\r\nb\r\nc\x1b[1;1H\x1b[L", "\na\nb\nc", {0, 0}},
    {"dl", 10, 4, "a\r\nb\r\nc\x1b[1;1H\x1b[M", "b\nc", {0, 0}},
    {"il_outside_region_ignored", 10, 4, "\x1b[2;3ra\x1b[4;1H\x1b[Lz", "a\n\n\nz", {3, 1}},
    {"scroll_region_lf", 10, 4, "\x1b[2;3r\x1b[1;1Ha\r\nb\r\nc\r\nd", "a\nc\nd", {2, 1}},
    {"su", 10, 3, "a\r\nb\r\nc\x1b[S", "b\nc", {2, 1}},
    {"sd", 10, 3, "a\r\nb\r\nc\x1b[T", "\na\nb", {2, 1}},
    {"reverse_index_at_top", 10, 3, "a\x1b[H\x1bMb", "b\na", {0, 1}},
    {"ind_and_nel",
     10,
     3,
     "a\x1b"
     "Db\x1b"
     "Ec",
     "a\n b\nc",
     {2, 1}},
    {"rep", 10, 3, "a\x1b[3b", "aaaa", {0, 4}},
    {"rep_is_bounded_by_the_grid", 4, 2, "a\x1b[65535b", "aaaa\na", {1, 1}},
    {"dec_graphics", 10, 3, "\x1b(0lqk\x1b(B", "┌─┐", {0, 3}},
    {"shift_out_to_g1", 10, 3, "\x1b)0\x0eq\x0fq", "─q", {0, 2}},
    {"uk_charset", 10, 3, "\x1b(A#\x1b(B#", "£#", {0, 2}},
    {"decaln", 4, 2, "\x1b#8", "EEEE\nEEEE", {0, 0}},
    {"wide_char", 10, 3, "\xe6\xbc\xa2x", "漢x", {0, 3}},
    {"wide_at_last_column", 5, 3, "abcd\xe6\xbc\xa2", "abcd\n漢", {1, 2}},
    // HT never wraps and leaves a pending wrap pending (xterm; VT510 HT): the next character wraps.
    {"tab_keeps_a_pending_wrap", 10, 4, "0123456789\tX", "0123456789\nX", {1, 1}},
    // DECSC saves the pending wrap and DECRC brings it back (xterm; DEC's last column flag): the engine did so
    // already, this row keeps it.
    {"decrc_brings_back_a_saved_pending_wrap",
     10,
     4,
     "0123456789\x1b"
     "7\x1b[HB\x1b"
     "8X",
     "B123456789\nX",
     {1, 1}},
    // A C1 control encoded in UTF-8 is no control (xterm takes controls from the bytes only) and no
    // character: it is dropped, neither printed nor kept in a cell.
    {"utf8_encoded_csi_is_dropped",
     10,
     4,
     "a\xc2\x9b"
     "1mb",
     "a1mb",
     {0, 4}},
    {"utf8_encoded_c1_after_a_wide_character", 10, 4, "\xe6\xbc\xa2\xc2\x85x", "漢x", {0, 3}},
    {"combining_mark", 10, 3, "e\xcc\x81x", "e\xcc\x81x", {0, 2}},
    {"invalid_utf8",
     10,
     3,
     "a\xff"
     "b",
     "a\xef\xbf\xbd"
     "b",
     {0, 3}},
    {"truncated_utf8",
     10,
     3,
     "a\xe6\xbc"
     "b",
     "a\xef\xbf\xbd"
     "b",
     {0, 3}},
    {"overlong_utf8", 10, 3, "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", {0, 2}},
    {"surrogate_utf8", 10, 3, "\xed\xa0\x80x", "\xef\xbf\xbdx", {0, 2}},
    {"can_aborts_csi", 10, 3, "\x1b[1\x18X", "X", {0, 1}},
    {"sub_aborts_csi", 10, 3, "\x1b[1\x1aX", "X", {0, 1}},
    {"c0_inside_csi_executes", 10, 3, "ab\x1b[\rCZ", "aZ", {0, 2}},
    {"esc_restarts_sequence", 10, 3, "\x1b[12\x1b[2CX", "  X", {0, 3}},
    {"osc_title_bel", 10, 3, "\x1b]0;title\x07ok", "ok", {0, 2}},
    {"osc_title_st", 10, 3, "\x1b]2;t\x1b\\ok", "ok", {0, 2}},
    {"osc_unknown", 10, 3, "\x1b]52;c;aGk=\x07ok", "ok", {0, 2}},
    {"dcs_swallowed", 10, 3, "\x1bPq#0;2;0;0;0#0~~\x1b\\ok", "ok", {0, 2}},
    {"apc_swallowed", 10, 3, "\x1b_Ga=T;AAAA\x1b\\ok", "ok", {0, 2}},
    {"sos_pm_swallowed", 10, 3, "\x1bXsos\x1b\\\x1b^pm\x1b\\ok", "ok", {0, 2}},
    {"origin_mode", 10, 4, "\x1b[2;3r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", "\nX\nY", {2, 1}},
    {"save_restore_cursor",
     10,
     4,
     "ab\x1b"
     "7\x1b[3;3Hx\x1b"
     "8c",
     "abc\n\n  x",
     {0, 3}},
    {"scosc_scorc", 10, 4, "ab\x1b[s\x1b[3;3Hx\x1b[uc", "abc\n\n  x", {0, 3}},
    {"insert_mode", 10, 3, "abc\x1b[1;1H\x1b[4hX\x1b[4lY", "XYbc", {0, 2}},
    {"linefeed_newline_mode", 10, 3, "\x1b[20hab\ncd", "ab\ncd", {1, 2}},
    {"autowrap_off", 5, 3, "\x1b[?7l0123456789", "01239", {0, 4}},
    {"ris",
     10,
     3,
     "abc\x1b[31m\x1b"
     "cx",
     "x",
     {0, 1}},
    {"decstr_keeps_screen", 10, 3, "abc\x1b[2;3r\x1b[!px", "xbc", {0, 1}},
    {"csi_too_many_intermediates_ignored", 10, 3, "\x1b[1 !\"pX", "X", {0, 1}},
    {"private_sequence_with_bad_byte_ignored", 10, 3, "\x1b[1?5hX", "X", {0, 1}},
    {"huge_parameter_clamped", 10, 3, "\x1b[99999999999999999999CX", "         X", {0, 9}},
    {"many_parameters",
     10,
     3,
     "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mX",
     "X",
     {0, 1}},
};

// Each row of the table becomes a test of its own, named after the case, so it can be run alone
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, VtStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- a letter printed after anything that moves rows lands in the cursor's row -----------------
// Printing keeps its hold on the cursor's row from one letter to the next: everything between two
// letters that changes which row that is must be seen, in the same write and across writes.
struct BetweenCase {
  const char* name;
  // Sets up the screen and puts the cursor where "A" is to be printed.
  std::string before;   // before "A"
  std::string between;  // between "A" and "B"
  std::string screen;
  // Zero columns means no resize. Rows that leave out both values get these defaults.
  uint16_t resizeCols = 0, resizeRows = 0;  // a resize between the two letters as well
};

void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class VtBetweenLetters : public ::testing::TestWithParam<BetweenCase> {};

// Runs a case twice, once as a single write and once with a write for each part, because a row
// remembered for printing could go stale within a write or from one write to the next.
TEST_P(VtBetweenLetters, TheSecondLetterLandsWhereTheCursorIs) {
  const BetweenCase& c = GetParam();
  for (bool oneWrite : {true, false}) {
    // A resize can happen just between two writes, so these cases have no single-write form.
    if (oneWrite && c.resizeCols) continue;
    // Small on purpose: three rows make a single line feed at the bottom scroll, and a scrollback
    // of ten fills up after a few more.
    Term t(6, 3, 10);
    if (oneWrite) {
      t.write(c.before + "A" + c.between + "B");
    } else {
      t.write(c.before);
      t.write("A");
      // Comes after "A" and before the between bytes, so "B" is the first letter printed on the
      // new grid.
      if (c.resizeCols) t.resize(c.resizeCols, c.resizeRows);
      t.write(c.between);
      t.write("B");
    }
    EXPECT_EQ(t.screen(), c.screen) << (oneWrite ? "one write" : "a write for each part");
  }
}

// In "line_feed_at_the_bottom", A is printed on row 2, the line feed scrolls it up to row 1, and B
// belongs on row 2, column 1: "\nA\n B". A stale row would put B beside A. The second case first
// sends 14 line feeds, more than the ten rows kept, so the next one also drops the oldest row.
// Inserting or deleting a line returns the cursor to column 0. Leaving the alternate screen by
// 1049 restores the cursor saved on entry, while 1047 leaves it where it is, hence "B" and "\n B".
const BetweenCase kBetween[] = {
    {"line_feed_at_the_bottom", "\x1b[3H", "\n", "\nA\n B"},
    {"line_feed_with_a_full_scrollback", "\x1b[3H" + std::string(14, '\n'), "\n", "\nA\n B"},
    {"index_at_the_bottom", "\x1b[3H",
     "\x1b"
     "D",
     "\nA\n B"},
    {"next_line_at_the_bottom", "\x1b[3H",
     "\x1b"
     "E",
     "\nA\nB"},
    {"reverse_index_at_the_top", "", "\x1bM", " B\nA"},
    {"scroll_up", "\x1b[2H", "\x1b[S", "A\n B"},
    {"scroll_down", "\x1b[2H", "\x1b[T", "\n B\nA"},
    {"insert_line", "\x1b[2H", "\x1b[L", "\nB\nA"},
    {"delete_line", "\x1b[3HCD\x1b[2H", "\x1b[M", "\nBD"},
    {"line_feed_at_the_bottom_of_a_top_region", "\x1b[1;2r\x1b[2H", "\n", "A\n B"},
    {"line_feed_at_the_bottom_of_a_middle_region", "\x1b[2;3r\x1b[3H", "\n", "\nA\n B"},
    {"erase_display", "", "\x1b[2J", " B"},
    {"erase_scrollback", "\x1b[3H\n\n", "\x1b[3J", "\n\nAB"},
    {"full_reset", "\x1b[2H",
     "\x1b"
     "c",
     "B"},
    {"soft_reset", "\x1b[2H", "\x1b[!p", "\nAB"},
    {"alternate_screen", "\x1b[2H", "\x1b[?1049h", "\n B"},
    {"alternate_screen_and_back", "\x1b[?1049h\x1b[2H", "\x1b[?1049l", "B"},
    {"alternate_screen_47", "\x1b[2H", "\x1b[?47h", "\n B"},
    {"alternate_screen_1047_and_back", "\x1b[?1047h\x1b[2H", "\x1b[?1047l", "\n B"},
    {"cursor_to_another_row_and_back", "\x1b[2H", "\x1b[3HC\x1b[2;2H", "\nAB\nC"},
    {"saved_cursor_restored", "\x1b[2H",
     "\x1b"
     "7\x1b[3HC\x1b"
     "8",
     "\nAB\nC"},
    {"screen_alignment", "\x1b[2H", "\x1b#8", "BEEEEE\nEEEEEE\nEEEEEE"},
    {"resize_narrower", "\x1b[3H", "", "\n\nAB", 4, 3},
    {"resize_wider", "\x1b[3H", "", "\n\nAB", 8, 3},
    {"resize_fewer_rows", "\x1b[3H", "", "\nAB", 6, 2},
    {"resize_more_rows", "1\r\n2\r\n3\r\n4\r\n5", "", "1\n2\n3\n4\n5AB", 6, 5},
};

INSTANTIATE_TEST_SUITE_P(Table, VtBetweenLetters, ::testing::ValuesIn(kBetween),
                         [](const ::testing::TestParamInfo<BetweenCase>& i) { return std::string(i.param.name); });

// ---- any split of a stream gives the same screen as one write ------------------------------------
struct SplitCase {
  const char* name;
  // Cut at many places, so it should stay short: the number of runs grows with its length, and
  // each run builds a new terminal.
  std::string input;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class VtSplits : public ::testing::TestWithParam<SplitCase> {};

// Writes the input in pieces that end at `cuts` and returns the fingerprint. The cuts must be in
// ascending order and inside the input: {2, 5} on nine bytes gives bytes 0-1, 2-4 and 5-8. With no
// cuts the loop is skipped and the input goes in as one write.
static std::string feedChunks(const std::string& input, const std::vector<size_t>& cuts, bool grapheme) {
  Term t(12, 5, 100);
  // Set before the first byte, since it decides how the characters that follow are joined; both
  // sides of a comparison must use the same value.
  if (grapheme) ghostty_terminal_mode_set(t.t, 2027, true);
  size_t prev = 0;
  for (size_t c : cuts) {
    t.write(input.substr(prev, c - prev));
    prev = c;
  }
  t.write(input.substr(prev));
  return fingerprint(t);
}

// A pseudo-terminal may hand over output cut at any byte, so the parser has to carry unfinished
// characters and sequences from one write to the next. The single write is the reference; each
// other way of cutting must give the same fingerprint, with clustering off and on.
TEST_P(VtSplits, EverySplitMatchesOneWrite) {
  const std::string& in = GetParam().input;
  for (bool grapheme : {false, true}) {
    const std::string whole = feedChunks(in, {}, grapheme);
    // From 1 to size - 1, so that neither piece is empty: ten bytes give nine splits. The first
    // mismatch ends the test and names the cut.
    for (size_t cut = 1; cut < in.size(); ++cut)
      ASSERT_EQ(feedChunks(in, {cut}, grapheme), whole) << "split at " << cut;
    std::vector<size_t> bytes;
    // A cut before each byte but the first makes each piece one byte long.
    for (size_t i = 1; i < in.size(); ++i) bytes.push_back(i);
    ASSERT_EQ(feedChunks(in, bytes, grapheme), whole) << "byte by byte";
    // A fixed seed, with the generator's numbers used directly: the C++ standard fixes the
    // sequence of mt19937, so a failing round has the same cuts on the next run and on other
    // platforms. It starts afresh for each mode, so both see the same cuts.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      for (size_t i = 1; i < in.size(); ++i)
        if (rng() % 4 == 0) cuts.push_back(i);
      ASSERT_EQ(feedChunks(in, cuts, grapheme), whole) << "random chunking " << round;
    }
  }
}

// Each stream puts cuts in a different kind of unfinished state: inside UTF-8 characters, CSI
// parameters, strings and their terminators, between the parts of a cluster, and inside malformed
// input. In "h\xc3\xa9llo" a cut at 2 ends the first write with the lead byte 0xC3, which must be
// held back until 0xA9 arrives and not be shown as a replacement character.
const SplitCase kSplits[] = {
    {"utf8_text",
     "h\xc3\xa9llo \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80 e\xcc\x81 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},
    {"csi_and_sgr", "\x1b[1;31mred\x1b[0m \x1b[38:2::10:20:30mrgb\x1b[4:3mcurly\x1b[2;5H\x1b[K\x1b[3@x"},
    {"queries_and_replies", "\x1b[6n\x1b]11;?\x07\x1b[?2004$p\x1b[c\x1b]4;1;?\x1b\\ok"},
    {"strings", "\x1b]0;title\x07\x1bP$qm\x1b\\\x1b_Gi=1;AAAA\x1b\\\x1bXx\x1b\\done"},
    {"scrolling", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\x1b[2;4r\x1b[4H\n\n\x1bM\x1b[r\x1b[?1049hA\x1b[?1049lB"},
    {"wrapping",
     "abcdefghijklmnopqrstuvwxyz\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2"},
    {"plain_csi_edges",
     "\x1b[;5Hx\x1b[99999;99999Hy\x1b[" + std::string(40, ';') + "1mz\x1b[7mr\x1b[27m\x1b[?25l\x1b[1:2mw\x1b[2 qv"},
    {"redraw_positions_and_attributes",
     "\x1b[2;4r\x1b[?6h\x1b[1;2Ho\x1b[?6l\x1b[2Ha\x1b[;3Hb\x1b[0003;00002fc\x1b[4;Hd\x1b[H"
     "\x1b[7me\x1b[1mf\x1b[2mg\x1b[22mh\x1b[27mi\x1b[7m\x1b[mj\x1b[31;7mk\x1b[27ml\x1b[0mm"
     "\x1b[100000;3Hn\x1b[5;100000Ho\x1b[9mp\x1b[29mq\x1b[32m1\x1b[45m2\x1b[39m3\x1b[38m4"
     "\x1b[49m5\x1b[37;40m6\x1b[48m7\x1b[30m8\x1b[47m9\x1b[0mrstuvwxyz"},
    {"mixed_width_runs",
     "\xce\xb1\xce\xb2 \xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2 "
     "\xe2\x9d\xa4\xef\xb8\x8f\xd8\x80\xce\xb1x\xe6\xbc\xa2\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xce\xa9"},
    {"malformed", "\x1b[\x1b]\xff\xfe\xc3\x1b[?\x18\xe2\x82x\x1bP\x1a\x1b(0qx\x1b(B\x9b\x90"},
};

INSTANTIATE_TEST_SUITE_P(Table, VtSplits, ::testing::ValuesIn(kSplits),
                         [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

// ---- runs of text written in bulk ---------------------------------------------------------------
// Runs of printable ASCII are found, written into their row and packed for the scrollback many cells
// at a time; a write split into small pieces, or a byte at a time, takes the paths that handle one
// letter. Every stream here must give the same cells, scrollback included, however it is split, and a
// row must read back from the scrollback as it was on the screen.
struct BulkCase {
  const char* name;
  // Chosen to suit the runs of each case, often so that they wrap or end exactly at the margin.
  // The height is the same for all cases.
  uint16_t cols;
  std::string input;
  std::optional<std::string> screen;  // the active area as Term::screen() reads it, where it is checked
};

void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.name; }

class VtBulkText : public ::testing::TestWithParam<BulkCase> {};

namespace {

// The expected screens are written for this height, and one input addresses the bottom row as row
// 6, so a change here means going through the table as well.
constexpr uint16_t kBulkRows = 6;

// The first n letters of a run that cycles through letters and digits (a = 0).
std::string letters(size_t n, size_t from = 0) {
  // The -1 leaves out the terminating NUL, so the cycle has 36 letters: letters(3, 35) is "9ab".
  // Neighbouring cells always differ, so a run written one column off or copied from a wrong
  // offset shows up.
  static const char kCycle[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kCycle[(from + i) % (sizeof kCycle - 1)];
  return s;
}

// Code points as UTF-8.
std::string text(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps) s += vttest::utf8(cp);
  return s;
}

// Needed for units of several bytes or characters, since the fill constructor of std::string
// repeats a single char. n = 0 gives an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The cells of rows [from, to) of the tagged area: code points, width and style (by what it holds, not
// its id), and each row's wrap flag.
std::string cellsOf(Term& t, uint32_t from, uint32_t to, uint32_t tag) {
  std::string out;
  for (uint32_t y = from; y < to; ++y) {
    out += t.wrapped(y, tag) ? "W" : "-";
    for (uint32_t x = 0; x < t.cols(); ++x) {
      // Rows are counted within the tagged area, so the same function reads the active area and
      // the scrollback, and the two strings can be compared directly.
      const GhosttyGridRef r = t.ref(x, y, tag);
      GhosttyStyle s{};
      s.size = sizeof s;
      EXPECT_EQ(ghostty_grid_ref_style(&r, &s), GHOSTTY_SUCCESS);
      // Fetched just to ask for the width. Unlike fingerprint(), the raw value is not added to the
      // result, because cells that look the same may be encoded differently.
      uint64_t raw = 0;
      EXPECT_EQ(ghostty_grid_ref_cell(&r, &raw), GHOSTTY_SUCCESS);
      // -1 is no valid width, so a failed call cannot pass for a narrow cell, which is 0.
      int32_t wide = -1;
      EXPECT_EQ(ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &wide), GHOSTTY_SUCCESS);
      out += std::to_string(wide) + "[";
      for (uint32_t cp : t.graphemes(x, y, tag)) out += std::to_string(cp) + ",";
      out += std::string(reinterpret_cast<const char*>(&s), sizeof s) + "]";
    }
    out += "\n";
  }
  return out;
}

// Every row the terminal holds, the cursor and the replies, after the input written in pieces ending
// at `cuts`.
std::string bulkFingerprint(const BulkCase& c, const std::vector<size_t>& cuts, bool grapheme) {
  // Rows that are pruned drop out of the comparison, so the scrollback is much longer than the
  // screen.
  Term t(c.cols, kBulkRows, 1000);
  if (grapheme) ghostty_terminal_mode_set(t.t, 2027, true);
  size_t prev = 0;
  for (size_t cut : cuts) {
    t.write(c.input.substr(prev, cut - prev));
    prev = cut;
  }
  t.write(c.input.substr(prev));
  const Cursor cur = cursorOf(t);
  // Rows 0 up to the total, counted from the oldest, cover the scrollback and the active area in
  // one pass. Bulk writes can go wrong in rows that have long left the screen, which fingerprint()
  // would not see.
  return cellsOf(t, 0, uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS)), GHOSTTY_POINT_SCREEN) + "cursor " +
         std::to_string(cur.y) + "," + std::to_string(cur.x) + " replies " + t.replies;
}

}  // namespace

// The single write takes the bulk paths, the byte-by-byte one the paths for one letter, and the
// random pieces a mixture of both. All must leave the same rows, cursor and replies.
TEST_P(VtBulkText, AnySplitGivesTheSameCells) {
  const BulkCase& c = GetParam();
  const size_t n = c.input.size();
  for (bool grapheme : {false, true}) {
    // Adds the mode to the messages of all checks in this round, including those made inside
    // cellsOf().
    SCOPED_TRACE(grapheme ? "grapheme clustering" : "no clustering");
    const std::string whole = bulkFingerprint(c, {}, grapheme);
    std::vector<size_t> bytes;
    for (size_t i = 1; i < n; ++i) bytes.push_back(i);
    ASSERT_EQ(bulkFingerprint(c, bytes, grapheme), whole) << "byte by byte";
    std::mt19937 rng(4321);
    // A cut falls before a byte with a chance of one in `every`, so that is also the average
    // length of a piece. Short pieces break up nearly all runs; long ones leave runs that start or
    // stop in the middle of a row. Three rounds for each of four lengths make twelve cuttings per
    // mode.
    for (unsigned every : {2u, 5u, 17u, 60u}) {  // pieces of about this many bytes
      for (int round = 0; round < 3; ++round) {
        std::vector<size_t> cuts;
        for (size_t i = 1; i < n; ++i)
          if (rng() % every == 0) cuts.push_back(i);
        ASSERT_EQ(bulkFingerprint(c, cuts, grapheme), whole) << "pieces of about " << every << ", round " << round;
      }
    }
  }
}

// AnySplitGivesTheSameCells compares the engine with itself, so a mistake shared by both paths
// would pass there. These fixed screens catch it.
TEST_P(VtBulkText, ShowsTheExpectedScreen) {
  const BulkCase& c = GetParam();
  if (!c.screen) return;  // a stream checked only against its own splits
  for (bool grapheme : {false, true}) {
    Term t(c.cols, kBulkRows, 1000);
    if (grapheme) ghostty_terminal_mode_set(t.t, 2027, true);
    t.write(c.input);
    EXPECT_EQ(t.screen(), *c.screen) << (grapheme ? "grapheme clustering" : "no clustering");
  }
}

TEST_P(VtBulkText, RowsReadBackFromTheScrollbackAsTheyWere) {
  const BulkCase& c = GetParam();
  for (bool grapheme : {false, true}) {
    Term t(c.cols, kBulkRows, 1000);
    if (grapheme) ghostty_terminal_mode_set(t.t, 2027, true);
    t.write(c.input);
    // The rows are about to be pushed into the scrollback, which the alternate screen does not
    // have.
    ASSERT_EQ(t.activeScreen(), GHOSTTY_SCREEN_PRIMARY) << "a stream here ends on the primary screen";
    // Must be read before the line feeds below, as they move these rows off the screen.
    const std::string shown = cellsOf(t, 0, kBulkRows, GHOSTTY_POINT_ACTIVE);
    // the whole active area scrolled into the scrollback: no region, no origin mode, from the bottom row
    t.write("\x1b[r\x1b[?6l\x1b[" + std::to_string(kBulkRows) + "H" + std::string(kBulkRows, '\n'));
    // Six line feeds from the bottom row push out exactly the six active rows, so they are now the
    // newest in the scrollback: with sb = 40 they are rows 34 to 39.
    const uint32_t sb = uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS));
    // Also protects the subtraction below: sb is unsigned, and a smaller value would wrap around
    // to a huge row number.
    ASSERT_GE(sb, kBulkRows);
    EXPECT_EQ(cellsOf(t, sb - kBulkRows, sb, GHOSTTY_POINT_SCREEN), shown)
        << (grapheme ? "grapheme clustering" : "no clustering");
  }
}

// Expected screens are built from the same helpers. In "autowrap_off_overwrites_the_last_column",
// 60 letters on 24 columns fill 23 and then overwrite the last one until letter 59 remains:
// letters(23) + letters(1, 59). In the insert case, 20 letters go in at column 4 of a full
// 40-column row, so 40 - 4 - 20 = 16 old digits stay and the rest fall off the edge. In the
// wide-character case, a run from column 1 to 16 cuts a character at each end, leaving a blank on
// both sides.
const BulkCase kBulk[] = {
    {"runs_of_every_length_scrolled_and_wrapped", 33,
     [] {
       std::string s;
       // On 33 columns, runs of up to 32 fit, 33 ends exactly at the margin with a wrap pending
       // when the CR comes, and 34 to 40 wrap. Each run starts at another letter, so no two rows
       // can be mistaken for each other.
       for (size_t len = 1; len <= 40; ++len) s += letters(len, len) + "\r\n";
       return s;
     }()},
    {"full_rows_and_pending_wrap", 32,
     letters(32) + "\rX\r\n" + letters(32) + letters(20, 3) + "\r\n" + letters(32) + "\x1b[5D" + letters(20, 7) +
         "\r\n" + letters(32) + "\x1b[A" + letters(17, 9) + "\r\n" + letters(64, 1) + letters(31, 2)},
    {"autowrap_off_overwrites_the_last_column", 24,
     "\x1b[?7l" + letters(60) + "\r\n" + letters(24, 1) + letters(10, 5) + "\x1b[?7h\r\n" + letters(30, 2),
     letters(23) + letters(1, 59) + "\n" + letters(23, 1) + letters(1, 14) + "\n" + letters(24, 2) + "\n" +
         letters(6, 26)},
    {"insert_mode_pushes_the_rest_right", 40,
     repeat("0123456789", 4) + "\x1b[1;5H\x1b[4h" + letters(20) + "\x1b[4l\r\n\x1b[4h" + letters(50, 3) + "\x1b[4l",
     "0123" + letters(20) + "4567890123456789\n" + letters(40, 3) + "\n" + letters(10, 43)},
    {"dec_special_graphics_maps_letters", 40,
     "\x1b(0l" + std::string(30, 'q') + "k\x1b(B\r\n\x1b(0" + letters(26) + "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x1b(B" +
         letters(10),
     "\xe2\x94\x8c" + repeat("\xe2\x94\x80", 30) + "\xe2\x94\x90\n" +
         "\xe2\x96\x92\xe2\x90\x89\xe2\x90\x8c\xe2\x90\x8d\xe2\x90\x8a\xc2\xb0\xc2\xb1\xe2\x90\xa4\xe2\x90\x8b"
         "\xe2\x94\x98\xe2\x94\x90\xe2\x94\x8c\xe2\x94\x94\xe2\x94\xbc\xe2\x8e\xba\xe2\x8e\xbb\xe2\x94\x80\xe2\x8e"
         "\xbc\xe2\x8e\xbd\xe2\x94\x9c\xe2\x94\xa4\xe2\x94\xb4\xe2\x94\xac\xe2\x94\x82\xe2\x89\xa4\xe2\x89\xa5"
         "ABCDEFGHIJKLMN\nOPQRSTUVWXYZ" +
         letters(10)},
    {"shift_out_to_graphics_and_back", 40, "\x1b)0\x0e" + std::string(20, 'q') + "\x0f" + std::string(20, 'q'),
     repeat("\xe2\x94\x80", 20) + std::string(20, 'q')},
    {"single_shift_maps_one_letter", 40, "\x1b*0\x1bN" + std::string(20, 'q') + "\x1bO" + std::string(19, 'q'),
     "\xe2\x94\x80" + std::string(38, 'q')},
    {"uk_set_maps_the_hash", 40, "\x1b(A" + std::string(20, '#') + "\x1b(B" + std::string(20, '#'),
     repeat("\xc2\xa3", 20) + std::string(20, '#')},
    {"runs_over_both_halves_of_wide_characters", 20,
     repeat("\xe6\xbc\xa2\xe5\xad\x97", 5) + "\r\x1b[2G" + letters(16) + "\r\n" + repeat("\xe6\xbc\xa2", 10) + "\r" +
         letters(9),
     " " + letters(16) + " \xe5\xad\x97\n" + letters(9) + " " + repeat("\xe6\xbc\xa2", 5)},
    {"runs_over_clusters", 30,
     repeat("e\xcc\x81", 30) + "\r" + letters(20) + "\r\n" + letters(10) + repeat("e\xcc\x81", 10),
     letters(20) + repeat("e\xcc\x81", 10) + "\n" + letters(10) + repeat("e\xcc\x81", 10)},
    {"scroll_regions", 30,
     "\x1b[2;4r\x1b[2H" + repeat(letters(25) + "\r\n", 8) + "\x1b[1;3r\x1b[H" + repeat(letters(28, 4) + "\r\n", 6) +
         "\x1b[r\x1b[6H" + letters(70)},
    {"left_and_right_margins", 30,
     "\x1b[?69h\x1b[5;20s" + letters(40) + "\r\n" + letters(35, 2) + "\x1b[?69l\x1b[s" + letters(12)},
    {"styles_within_and_between_runs", 40,
     letters(10) + "\x1b[1;31m" + letters(20) + "\x1b[0;44m" + letters(15) + "\x1b[K\x1b[0m\r\n\x1b[38;2;1;2;3m" +
         letters(40) + "\x1b[m" + letters(10) + "\r\n\x1b[7m" + letters(40) + "\x1b[27;4:3m" + letters(33) +
         "\x1b[m\r\n\x1b[41m\x1b[2K" + letters(17) + "\x1b[m\r\n"},
    {"hyperlinks", 40, "\x1b]8;;https://example.com/\x1b\\" + letters(30) + "\x1b]8;;\x1b\\" + letters(25)},
    {"protected_cells", 40,
     "\x1b[1\"q" + letters(20) + "\x1b[0\"q" + letters(25) + "\x1b[1;5H\x1b[?K\x1b[2;1H\x1b[?1J" + letters(18)},
    {"controls_between_runs", 40,
     letters(12) + "\t" + letters(10) + "\b\b" + letters(9) + "\x7f" + letters(17) + "\x05\x07" + letters(20) + "\r\n" +
         letters(20) + "\x1b[5b\x0b" + letters(16) + "\x0c" + letters(8) + "\x1b[20h\n" + letters(18) + "\x1b[20l\n" +
         letters(18)},
    {"text_beyond_ascii_between_runs", 40,
     letters(20) + "\xc3\xa9" + letters(20) + "\xe6\xbc\xa2" + letters(20) + "\xf0\x9f\x98\x80" + letters(9) +
         "\xe2\x82" + letters(17)},
    {"alternate_screen_and_back", 40,
     letters(30) + "\x1b[?1049h" + repeat(letters(45) + "\r\n", 8) + "\x1b[?1049l" + letters(23)},
    {"long_lines_at_80_columns", 80, repeat(letters(200) + "\r\n", 3) + letters(79) + "\x1b[41m" + letters(81)},
    // Text beyond ASCII: runs of characters one and two cells wide (ideographs, Greek, hangul, emoji,
    // spaces between them) are written many at a time, each found by its bytes; whatever joins a
    // cluster, reaches the last column or has to repair a cell takes the steps of one character.
    {"mixed_width_runs_across_the_right_margin", 11,
     repeat(text({0x6F22, 0x3B1, 0x5B57, ' ', 0x3B2, 0x3B3, 0x1F600, 0xD55C, 0xAE00, ' ', 0x3A9, 0x65E5}), 9) +
         "\r\n" + repeat(text({0x3BB, 0x6F22}), 17)},
    {"clusters_joining_cells_written_by_runs", 12,
     repeat(text({0x6F22, 0x301, 0x3B1, 0x2764, 0xFE0F, 0x3B2, 0x1F44D, 0x1F3FD, 0x1F1E9, 0x1F1EA, 0x1F1E9, ' ',
                  0x1F469, 0x200D, 0x1F4BB, 'e', 0x301, 0x302, 0x303, 0x304, 0x5B57}),
            6)},
    {"variation_selectors_at_the_last_column", 7,
     repeat(text({0x3B1, 0x3B2, 0x3B3, 0x3B4, 0x3B5, 0x3B6, 0x2764, 0xFE0F, 0x6F22}), 4) + "\r\n" +
         repeat(text({0x3B1, 0x3B2, 0x3B3, 0x3B4, 0x3B5, 0x1F1E9, 0x1F1EA, 0x6F22}), 4)},
    {"prepended_marks_and_zero_width_characters_in_runs", 16,
     repeat(text({0x3B1, 0x600, 0x3B2, 0x6F22, 0x600, 0x6F22, 0x200B, 0x3B3, 0x85, 0x3B4, 0xAD, 0x5B57, 0x200D,
                  0x3B5, 'x', 0x600, 'y', 0xE9}),
            5)},
    {"runs_over_wide_characters_and_clusters_left_before", 10,
     repeat(text({0x6F22, 0x3B1, 0x301, 0x1F600}), 5) + "\r" + repeat(text({0x3B2, 0x5B57}), 5) + "\r\x1b[2G" +
         repeat(text({0x3B3}), 9) + "\r\n" + repeat(text({0x3B1, 0x301}), 12) + "\r" + repeat(text({0x6F22}), 5) +
         "\r\n" + repeat(text({0x6F22}), 5) + "\r\x1b[2G" + repeat(text({0x3B4, 0x1F680, ' '}), 3)},
    {"styles_and_modes_between_mixed_runs", 12,
     text({0x6F22, 0x3B1}) + "\x1b[1;31m" + text({0x5B57, 0x3B2, 0x1F600}) + "\x1b[0;44m" +
         repeat(text({0x3B3, 0x65E5}), 5) + "\x1b[m\x1b[?7l" + repeat(text({0x3B4, 0x6F22}), 6) + "\x1b[?7h\r\n" +
         text({0x3B5, 0x3B6}) + "\r\x1b[4h" + repeat(text({0x6F22, 0x3B7}), 3) + "\x1b[4l" +
         text({0x3B8, 0x2764, 0xFE0F}) + "\x1b(0" + text({0x3B9, 0x6F22}) + "qq\x1b(B" + text({0x3BA, 0x3BB})},
    {"every_grapheme_class_after_every_other", 13,
     [] {
       // ASCII, Other (narrow, wide), Extend, ZWJ, SpacingMark, Prepend, the hangul jamo and syllables,
       // regional indicators, pictographs (wide, narrow), an emoji modifier and the emoji selector
       const uint32_t sample[] = {'a',    0x3B1,  0x6F22, 0x301,   0x200D,  0x903,  0x600,  0x1100, 0x1161,
                                  0x11A8, 0xAC00, 0xAC01, 0x1F1E9, 0x1F600, 0x2764, 0x1F3FD, 0xFE0F};
       // The 17 samples give 289 ordered pairs. For a and b, the eight code points place a before
       // b, b before a, and each before itself, with a Greek letter once in between to start anew.
       // As the pairs take up different widths, they also fall on varying columns of the 13.
       std::string s;
       for (uint32_t a : sample)
         for (uint32_t b : sample) s += text({a, b, 0x3B2, b, a, a, b, b});
       return s;
     }()},
    {"mixed_width_rows_of_80_columns", 80,
     repeat(text({0x3B1, 0x6F22, 0x3B2, 0x3B3, 0x1F600, 0x5B57, 0x2764, 0xFE0F, ' '}), 40) + "\r\n" +
         repeat(text({0x3A9, 0x3BC}), 79) + "\r\n" + repeat(text({0x65E5, 0x672C}), 30)},
    {"mixed_width_lines_through_the_scrollback", 9,
     [] {
       std::string s;
       // One round is 1 + 2 + 2 + 2 + 2 = 9 columns and fills a row exactly. When i is a multiple
       // of 3 a space follows instead of CR LF, so the pending wrap is carried out and the next
       // round starts one column further on. The code points change with i, so a row read back
       // from the wrong place is noticed.
       for (uint32_t i = 0; i < 40; ++i)
         s += text({0x3B1 + i % 20, 0x6F22 + i, 0x1F600 + i % 30, 0xD55C}) + text({0x6F22 + i, 0x301}) +
              (i % 3 ? "\r\n" : " ");
       return s;
     }()},
    // rows with ASCII at both ends tried as ASCII first: wide characters in one style between blanks, in
    // two styles, ASCII in two styles, and wide characters before ASCII
    {"ascii_ended_rows_of_wide_characters_and_styles", 16,
     " " + repeat(text({0x6F22}), 7) + " \r\n\x1b[31m " + repeat(text({0x5B57}), 7) + "\x1b[32m \x1b[0m\r\n" +
         "a\x1b[1mbcdefgh\x1b[0mijklmna\r\n " + repeat(text({0xD55C}), 3) + "abcdefghi\r\n" +
         repeat(" " + text({0x1F600, 0x1F1E9, 0x1F1EA}), 3) + " "},
};

// Each case runs through all three tests above: splits, expected screen and scrollback.
INSTANTIATE_TEST_SUITE_P(Table, VtBulkText, ::testing::ValuesIn(kBulk),
                         [](const ::testing::TestParamInfo<BulkCase>& i) { return std::string(i.param.name); });

// Rows that leave the scrollback give their clusters back, and new rows take them again: the rows kept
// read their own clusters, wherever in a row of text beyond ASCII (packed as four-byte values) the
// cluster of a dropped row was.
TEST(VtScreen, ClustersOfDroppedRowsGoBackWithoutTouchingTheRowsKept) {
  // The scrollback of ten is tiny beside the 200 lines written, so most clusters are released
  // again and their storage is taken by later lines while the kept rows still use theirs.
  Term t(20, 3, 10);
  ASSERT_EQ(ghostty_terminal_mode_set(t.t, 2027, true), GHOSTTY_SUCCESS);
  // The base letter repeats after 20 lines and the mark after 40, so the dozen lines still held at
  // the end all have different clusters. If a kept row read a cluster that was released and
  // reused, the value would not match.
  auto clusterOf = [](uint32_t line) { return std::vector<uint32_t>{0x3B1 + line % 20, 0x300 + line % 40}; };
  constexpr uint32_t kLines = 200;
  for (uint32_t i = 0; i < kLines; ++i) {
    std::string line;
    // 19 cells on 20 columns: the line never reaches the margin, so each one takes a single row
    // and the row arithmetic below holds.
    for (uint32_t x = 0; x < 19; ++x) {
      // The cluster moves one column to the right with each line and starts over after 19, so it
      // is dropped from each position in the row. It takes one column like the letters around it,
      // so its index is also its column.
      if (x == i % 19) {
        for (uint32_t cp : clusterOf(i)) line += vttest::utf8(cp);
      } else {
        line += vttest::utf8(0x3B1 + x);
      }
    }
    t.write(line + "\r\n");
  }
  const uint32_t total = uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS));
  ASSERT_EQ(total, 13u);  // 10 kept in the scrollback, 3 on the screen (the last one empty)
  for (uint32_t row = 0; row + 1 < total; ++row) {
    const uint32_t line = kLines - (total - 1) + row;
    EXPECT_EQ(t.graphemes(line % 19, row, GHOSTTY_POINT_SCREEN), clusterOf(line)) << "line " << line;
  }
}
