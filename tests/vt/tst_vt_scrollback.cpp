// Rows that scroll into the scrollback are stored packed and come back unpacked. Everything that can
// be read of a row (cells, clusters, styles, wrap flag) must be the same on both sides of that
// boundary, through every reader: grid references, render states, reflow, and the scrollback limit.
#include "VtTestUtil.h"

using vttest::Snapshot;
using vttest::Term;
using vttest::utf8;

namespace {

// Everything readable of one row: wrap flag, and per cell the raw value, the code points and the style.
// Without `styleIds` the raw values leave out the style id (another terminal numbers its styles apart).
std::string rowPrint(const Term& t, uint32_t y, uint32_t tag, bool styleIds = true) {
  std::string out = t.wrapped(y, tag) ? "W|" : "-|";
  for (uint32_t x = 0; x < t.cols(); ++x) {
    GhosttyGridRef r = t.ref(x, y, tag);
    uint64_t raw = 0;
    EXPECT_EQ(ghostty_grid_ref_cell(&r, &raw), GHOSTTY_SUCCESS);
    GhosttyStyle s{};
    s.size = sizeof s;
    EXPECT_EQ(ghostty_grid_ref_style(&r, &s), GHOSTTY_SUCCESS);
    if (!styleIds) raw &= ~(uint64_t(0xFFFF) << 32);
    out += std::to_string(raw) + "[";
    for (uint32_t cp : t.graphemes(x, y, tag)) out += std::to_string(cp) + ",";
    out += std::string(reinterpret_cast<const char*>(&s), sizeof s) + "]";
  }
  return out;
}

size_t scrollbackRows(const Term& t) { return t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS); }

// Screen rows (scrollback and active) of the whole terminal, printed; trailing empty rows dropped.
std::vector<std::string> allRows(const Term& t) {
  std::vector<std::string> out;
  const size_t total = t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS);
  size_t used = total;
  while (used > 0 && t.rowText(uint32_t(used - 1), GHOSTTY_POINT_SCREEN).empty()) --used;
  for (uint32_t y = 0; y < used; ++y) out.push_back(rowPrint(t, y, GHOSTTY_POINT_SCREEN));
  return out;
}

const std::string kFlag = utf8(0x1F1E9) + utf8(0x1F1EA);                  // a flag: two regional indicators
const std::string kCoder = utf8(0x1F469) + utf8(0x200D) + utf8(0x1F4BB);  // a ZWJ sequence
const std::string kHeart = utf8(0x2764) + utf8(0xFE0F);                   // widened by a variation selector
const std::string kHan = utf8(0x6F22);

// 300 styles used once each in the same cell: the styles after them get ids past one byte.
std::string manyStyles() {
  std::string s;
  for (int i = 0; i < 300; ++i) s += "\x1b[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";9mx\r";
  return s;
}

struct RowCase {
  const char* name;
  std::string content;  // written at the top-left of a cleared 12-column screen, cursor then moved away
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

const RowCase kRows[] = {
    {"empty", ""},
    {"short_ascii", "ls -la"},
    {"full_width_ascii", "abcdefghijkl"},
    {"style_per_cell", "\x1b[31ma\x1b[1;32mb\x1b[4:3;38;2;1;2;3mc\x1b[7md\x1b[0me"},
    {"short_run_before_a_long_one", "\x1b[31mabc\x1b[32mdefghijkl"},
    {"long_run_before_a_short_one", "\x1b[31mabcdefghi\x1b[32mjk\x1b[0ml"},
    {"background_only_blanks", "\x1b[44m    \x1b[0m  x"},
    {"trailing_styled_blanks", "x\x1b[41m\x1b[K"},
    {"wide_characters", kHan + "a" + kHan + kHan},
    {"wide_at_the_last_column", "abcdefghijk" + kHan},  // spacer head, then the character on the next row
    {"clusters", "e\xcc\x81 " + kCoder + " " + kFlag + " " + kHeart},
    {"styled_clusters", "\x1b[35m" + kFlag + "\x1b[0m" + kHan + "\x1b[1m" + kCoder},
    {"high_style_ids_and_code_points",
     manyStyles() + "\x1b[38;2;200;100;50m" + utf8(0x10FFFD) + utf8(0x1D11E) + "\x1b[48;5;231m."},
    {"erased_middle", "0123456789AB\x1b[1;4H\x1b[3X"},
    {"only_wide_characters", kHan + kHan + kHan + kHan + kHan + kHan},
    {"clusters_at_the_first_and_last_columns", kFlag + kHan + kHan + kHan + kHan + kHeart},
    {"style_change_among_wide_characters", "\x1b[31m" + kHan + kHan + kHan + "\x1b[32m" + kHan + kHan + kHan},
    {"blank_before_wide_characters", " " + kHan + kHan + kFlag + kHan + kHan + " "},
    {"ascii_ending_in_a_wide_character", "abcdefghij" + kHan},
    {"wide_character_before_ascii", kHan + "abcdefghij"},
};

class VtPackedRows : public ::testing::TestWithParam<RowCase> {};

// The rows of a case on a 12x4 screen, then as many newlines as it takes to push them all into the
// scrollback. Every reader sees the same rows before and after, and again when a resize brings them back.
TEST_P(VtPackedRows, ReadTheSameOnBothSidesOfTheScrollback) {
  Term t(12, 4, 100);
  ghostty_terminal_mode_set(t.t, 2027, true);
  t.write(GetParam().content + "\x1b[0m\x1b[4;1H");
  std::vector<std::string> before;
  for (uint32_t y = 0; y < 3; ++y) before.push_back(rowPrint(t, y, GHOSTTY_POINT_ACTIVE));
  Snapshot live;
  live.update(t.t);
  const std::vector<std::string> shownBefore = live.text();

  t.write("\r\n\r\n\r\n\r\n");  // the three rows and the cursor's row leave the active area
  ASSERT_EQ(scrollbackRows(t), 4u);
  for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(rowPrint(t, y, GHOSTTY_POINT_SCREEN), before[y]) << "row " << y;

  // the viewport scrolled up onto them: the render state shows them as it did
  GhosttyTerminalScrollViewport top{};
  top.tag = GHOSTTY_SCROLL_VIEWPORT_TOP;
  ghostty_terminal_scroll_viewport(t.t, top);
  Snapshot scrolled;
  scrolled.update(t.t);
  EXPECT_EQ(scrolled.text(), shownBefore);

  // more rows on the screen: the rows come back from the scrollback into the active area, writable
  t.resize(12, 8);
  ASSERT_EQ(scrollbackRows(t), 0u);
  for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(rowPrint(t, y, GHOSTTY_POINT_ACTIVE), before[y]) << "row " << y;
  t.write("\x1b[1;12HZ\x1b[2;1HY");
  EXPECT_EQ(t.rowText(1).substr(0, 1), "Y");
  EXPECT_EQ(t.graphemes(11, 0), std::vector<uint32_t>{'Z'});
}

INSTANTIATE_TEST_SUITE_P(Table, VtPackedRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

// Rows of each packed form, their cells in colours of their own, pushed through a scrollback that
// drops them again and again: the styles nobody uses are collected, and the ids of the rows still held
// must all be seen as in use (an id wrongly freed is soon handed to a new colour). The whole screen is
// read back every few lines, while the rows held at a collection are still there.
struct PackedStyleCase {
  const char* name;
  std::vector<uint32_t> letters;  // cycled along a line
  uint32_t run;                   // letters in a row in the same colour
  uint16_t cols;
};

void PrintTo(const PackedStyleCase& c, std::ostream* os) { *os << c.name; }

class VtPackedStyles : public ::testing::TestWithParam<PackedStyleCase> {};

TEST_P(VtPackedStyles, SurviveCollectionsOfUnusedStyles) {
  constexpr uint32_t kLines = 1500, kScrollback = 60;
  const PackedStyleCase& c = GetParam();
  const bool wide = c.letters[0] == 0x6F22;
  const uint32_t perLine = wide ? c.cols / 2u : c.cols;
  auto colour = [&](uint32_t line, uint32_t i) { return line * perLine + i / c.run + 1; };
  auto letter = [&](uint32_t i) { return c.letters[i % c.letters.size()]; };
  Term t(c.cols, 4, kScrollback);
  for (uint32_t k = 0; k < kLines; ++k) {
    std::string s;
    for (uint32_t i = 0; i < perLine; ++i) {
      const uint32_t v = colour(k, i);
      s += "\x1b[38;2;" + std::to_string(v & 255) + ";" + std::to_string((v >> 8) & 255) + ";" +
           std::to_string(v >> 16) + "m" + utf8(letter(i));
    }
    t.write(s + "\r\n");
    if (k < 3 || k % 10 != 0) continue;
    // line k is in the row above the cursor's, the bottom one
    const uint32_t total = uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS));
    for (uint32_t y = 0; y + 1 < total; ++y) {
      const int64_t line = int64_t(k) - int64_t(total - 2 - y);
      if (line < 0) continue;
      for (uint32_t i = 0; i < perLine; ++i) {
        const uint32_t x = wide ? 2 * i : i;
        GhosttyGridRef r = t.ref(x, y, GHOSTTY_POINT_SCREEN);
        GhosttyStyle st{};
        st.size = sizeof st;
        ASSERT_EQ(ghostty_grid_ref_style(&r, &st), GHOSTTY_SUCCESS);
        ASSERT_EQ(uint32_t(st.fg.value[0]) | uint32_t(st.fg.value[1]) << 8 | uint32_t(st.fg.value[2]) << 16,
                  colour(uint32_t(line), i))
            << "line " << line << " cell " << i << " after line " << k;
        ASSERT_EQ(t.graphemes(x, y, GHOSTTY_POINT_SCREEN), std::vector<uint32_t>{letter(i)})
            << "line " << line << " cell " << i << " after line " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VtPackedStyles,
                         ::testing::Values(PackedStyleCase{"ascii", {'x'}, 1, 20},
                                           PackedStyleCase{"ascii_runs_of_nine", {'x'}, 9, 40},
                                           PackedStyleCase{"ascii_line_of_one_colour", {'x'}, 150, 150},
                                           PackedStyleCase{"ascii_and_two_byte_values", {'x', 0xE9}, 1, 20},
                                           PackedStyleCase{"ascii_and_two_byte_values_in_runs", {'x', 0xE9}, 11, 40},
                                           PackedStyleCase{"mostly_beyond_ascii", {0x3B1, 0x3B2, 0x3B3, 'x'}, 1, 20},
                                           PackedStyleCase{"wide", {0x6F22}, 1, 20}),
                         [](const ::testing::TestParamInfo<PackedStyleCase>& i) { return std::string(i.param.name); });

// Text with wrapped lines, styles, wide characters and clusters, written to a terminal tall enough to
// keep it all in the active area and to one where most of it is in the scrollback. A reflow to a
// narrower and a wider width must give both the same rows.
TEST(VtPackedRows, ReflowOfPackedRowsMatchesReflowOfActiveRows) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\x1b[0m " + kHan + kHan + " e\xcc\x81 ";
    if (i % 3 == 0) text += kCoder + " " + kFlag + " and some more words to wrap past the edge";
    text += "\r\n";
  }
  text += "$ ";
  Term tall(20, 60, 1000), shortT(20, 5, 1000);
  for (Term* t : {&tall, &shortT}) {
    ghostty_terminal_mode_set(t->t, 2027, true);
    t->write(text);
  }
  ASSERT_GT(scrollbackRows(shortT), 10u);
  EXPECT_EQ(allRows(shortT), allRows(tall));
  for (uint16_t cols : {13, 7, 31, 2, 20}) {
    tall.resize(cols, 60);
    shortT.resize(cols, 5);
    EXPECT_EQ(allRows(shortT), allRows(tall)) << "at " << cols << " columns";
  }
}

// A reference into a row stays a reference into that row while it moves into the scrollback (the
// layout does not change), and one made into the scrollback reads the packed row.
TEST(VtPackedRows, GridRefsReadRowsInTheScrollback) {
  Term t(10, 3, 100);
  ghostty_terminal_mode_set(t.t, 2027, true);
  t.write("\x1b[1;33m" + kFlag + "\x1b[0mx" + kHan + "\x1b[2;1H");
  const GhosttyGridRef flag = t.ref(0, 0), han = t.ref(3, 0), tail = t.ref(4, 0);
  t.write("\r\n\r\n\r\n");
  ASSERT_EQ(scrollbackRows(t), 2u);
  std::vector<uint32_t> cps(4);
  size_t n = 0;
  ASSERT_EQ(ghostty_grid_ref_graphemes(&flag, cps.data(), cps.size(), &n), GHOSTTY_SUCCESS);
  cps.resize(n);
  EXPECT_EQ(cps, (std::vector<uint32_t>{0x1F1E9, 0x1F1EA}));
  GhosttyStyle s{};
  s.size = sizeof s;
  ASSERT_EQ(ghostty_grid_ref_style(&flag, &s), GHOSTTY_SUCCESS);
  EXPECT_TRUE(s.bold);
  EXPECT_EQ(s.fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_PALETTE));
  EXPECT_EQ(s.fg.value[0], 3);
  uint64_t raw = 0;
  int32_t w = -1;
  ASSERT_EQ(ghostty_grid_ref_cell(&han, &raw), GHOSTTY_SUCCESS);
  ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &w);
  EXPECT_EQ(w, GHOSTTY_CELL_WIDE_WIDE);
  ASSERT_EQ(ghostty_grid_ref_cell(&tail, &raw), GHOSTTY_SUCCESS);
  ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &w);
  EXPECT_EQ(w, GHOSTTY_CELL_WIDE_SPACER_TAIL);
  // the same row through a reference made now, in screen coordinates
  EXPECT_EQ(t.graphemes(3, 0, GHOSTTY_POINT_SCREEN), std::vector<uint32_t>{0x6F22});
  EXPECT_EQ(t.rowText(0, GHOSTTY_POINT_SCREEN), kFlag + "x" + kHan);
}

// Writes `lines` lines through a terminal of `rows` rows and a scrollback of `kept` rows with clustering
// on; the rows the scrollback keeps must read as each of their lines written alone on a fresh screen.
template <class LineFor>
void expectKeptRowsAsWritten(uint32_t cols, uint32_t rows, uint32_t kept, int lines, LineFor lineFor, Term& t) {
  ghostty_terminal_mode_set(t.t, 2027, true);
  for (int i = 0; i < lines; ++i) t.write(lineFor(i) + "\r\n");
  ASSERT_EQ(scrollbackRows(t), kept);
  // the cursor's empty row and the rows above it in the active area come after the scrollback
  const int first = lines - int(rows - 1) - int(kept);
  for (uint32_t y = 0; y < kept; ++y) {
    Term ref(cols, rows, 0);
    ghostty_terminal_mode_set(ref.t, 2027, true);
    ref.write(lineFor(first + int(y)));
    EXPECT_EQ(rowPrint(t, y, GHOSTTY_POINT_SCREEN, false), rowPrint(ref, 0, GHOSTTY_POINT_ACTIVE, false))
        << "row " << y;
  }
}

// The oldest rows leave at the limit and release their clusters; the rows kept must still show
// their own clusters (an index released too early would be reused by a newer row's cluster).
TEST(VtPackedRows, ScrollbackLimitEvictsPackedRowsAndKeepsTheirClusters) {
  auto lineFor = [](int i) {
    // each line its own cluster: a letter with i combining marks from a set of four
    std::string cluster = std::string(1, char('a' + i % 26));
    for (int k = 0; k <= i % 4; ++k) cluster += utf8(0x300 + uint32_t((i / 4 + k) % 16));
    return "\x1b[3" + std::to_string(i % 8) + "m" + std::to_string(i) + " " + cluster + "\x1b[0m";
  };
  // 200 lines and the cursor's empty row: the scrollback holds lines 178..197, the active area 198, 199
  Term t(16, 3, 20);
  expectKeptRowsAsWritten(16, 3, 20, 200, lineFor, t);
}

// Rows of wide characters and clusters (the four-byte form), wider than 64 cells, with clusters on
// both sides of the 64th cell and at the ends: every cluster of a dropped row goes back to the pool (far
// more clusters pass through than the pool holds at once) and none of a row still held does.
TEST(VtPackedRows, DroppedRowsOfWideCharactersGiveBackTheirClusters) {
  const std::string acute = "e\xcc\x81", umlaut = "a\xcc\x88";  // narrow clusters
  auto lineFor = [&](int i) {
    // a cluster at the first column in two lines of three; a narrow one after it puts the wide
    // characters on odd columns, so that clusters end each block of 64 cells (63, 127) as well
    std::string line = i % 3 == 0 ? kHan : kFlag;
    if (i % 5 == 0) line = "\x1b[3" + std::to_string(i % 8) + "m" + line;  // and a change of style in one of five
    line += acute;
    for (int x = 3; x < 149; x += 2) {
      if (i % 5 == 0 && x == 61) line += "\x1b[1m";
      line += (x / 2 + i) % 4 == 0 ? kHan : (x % 4 == 1 ? kFlag : kHeart);
    }
    return line + umlaut + "\x1b[0m";  // and one at the last column
  };
  Term t(150, 2, 10);
  expectKeptRowsAsWritten(150, 2, 10, 40000, lineFor, t);
  t.write(kFlag + kCoder);  // the pool still has room for new clusters
  EXPECT_EQ(t.graphemes(0, 1), (std::vector<uint32_t>{0x1F1E9, 0x1F1EA}));
  EXPECT_EQ(t.graphemes(2, 1), (std::vector<uint32_t>{0x1F469, 0x200D, 0x1F4BB}));
}

// Fewer rows with the cursor above the bottom: the rows below it go, the rest of the shrink moves the
// top rows into the scrollback; more rows bring them back.
TEST(VtPackedRows, ResizingRowsMovesRowsAcrossTheBoundary) {
  Term t(10, 6, 100);
  t.write("r0\r\nr1\r\n\x1b[31mr2\x1b[0m\r\nr3" + kHan + "\r\nr4\x1b[4;1H");
  t.resize(10, 2);  // the two rows below the cursor go, then r0 and r1 move up into the scrollback
  EXPECT_EQ(t.screen(), "r2\nr3" + kHan);
  EXPECT_EQ(scrollbackRows(t), 2u);
  EXPECT_EQ(t.rowText(0, GHOSTTY_POINT_SCREEN), "r0");
  EXPECT_EQ(t.rowText(1, GHOSTTY_POINT_SCREEN), "r1");
  t.write("!");
  t.resize(10, 6);  // back: the scrollback rows return to the top of the active area
  EXPECT_EQ(scrollbackRows(t), 0u);
  EXPECT_EQ(t.screen(), "r0\nr1\nr2\n!3" + kHan);
  EXPECT_EQ(t.style(1, 2).fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_PALETTE));
  t.write("\x1b[1;1Hx\x1b[2;1Hy");
  EXPECT_EQ(t.screen(), "x0\ny1\nr2\n!3" + kHan);
}

}  // namespace

// Rows too big for a shared chunk (a very wide terminal) get storage of their own; they are read,
// evicted and brought back like any other.
TEST(VtPackedRowsWide, VeryWideRowsKeepTheirCells) {
  Term t(20000, 2, 3);
  std::string line;
  for (int i = 0; i < 10000; ++i) line += (i % 2 ? kHan : utf8(0x5B57));
  for (int round = 0; round < 5; ++round) t.write("\x1b[3" + std::to_string(round) + "m" + line + "\r\n");
  ASSERT_EQ(scrollbackRows(t), 3u);  // the limit evicted the first rows
  for (uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(t.graphemes(0, y, GHOSTTY_POINT_SCREEN), std::vector<uint32_t>{0x5B57}) << "row " << y;
    EXPECT_EQ(t.graphemes(19998, y, GHOSTTY_POINT_SCREEN), std::vector<uint32_t>{0x6F22}) << "row " << y;
  }
  t.resize(20000, 5);  // all three come back into the active area
  EXPECT_EQ(scrollbackRows(t), 0u);
  EXPECT_EQ(t.style(19999, 0).fg.value[0], 1);  // the oldest row kept: the second line
  EXPECT_EQ(t.wide(19999, 2), GHOSTTY_CELL_WIDE_SPACER_TAIL);
}
