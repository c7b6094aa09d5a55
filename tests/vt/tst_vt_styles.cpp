// Styles in quantity: every cell keeps the colour it was printed with, however many distinct colours
// the screen and scrollback hold, and a render state's style ids name one style each.
#include "VtTestUtil.h"

#include <map>

using vttest::Snapshot;
using vttest::Term;

namespace {

// Colour number i as a true colour: red is the low byte.
std::string colourCell(uint32_t i, char letter = 'x') {
  char buf[48];
  std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%um%c", i & 255, (i >> 8) & 255, (i >> 16) & 255, letter);
  return buf;
}

// `lines` lines of `width` cells, cell x of line k in colour k * width + x; no line break after the last.
std::string colourLines(uint32_t lines, uint32_t width) {
  std::string s;
  for (uint32_t k = 0; k < lines; ++k) {
    for (uint32_t x = 0; x < width; ++x) s += colourCell(k * width + x);
    if (k + 1 < lines) s += "\r\n";
  }
  return s;
}

// The colour number of a style, -1 for anything but a true-colour foreground.
int64_t colourOf(const GhosttyStyle& s) {
  if (s.fg.tag != GHOSTTY_STYLE_COLOR_RGB) return -1;
  return int64_t(s.fg.value[0]) | int64_t(s.fg.value[1]) << 8 | int64_t(s.fg.value[2]) << 16;
}

GhosttyStyle refStyle(const Term& t, uint32_t x, uint32_t y, uint32_t tag) {
  GhosttyGridRef r = t.ref(x, y, tag);
  GhosttyStyle s{};
  s.size = sizeof s;
  EXPECT_EQ(ghostty_grid_ref_style(&r, &s), GHOSTTY_SUCCESS);
  return s;
}

// Colour numbers of the written cells of screen row y, read through grid references.
std::vector<int64_t> rowColours(const Term& t, uint32_t y) {
  std::vector<int64_t> out;
  for (uint32_t x = 0; x < t.cols(); ++x) {
    if (t.graphemes(x, y, GHOSTTY_POINT_SCREEN).empty()) break;
    out.push_back(colourOf(refStyle(t, x, y, GHOSTTY_POINT_SCREEN)));
  }
  return out;
}

// Checks that the screen rows [from, total) hold whole lines (soft-wrapped rows joined) of `width`
// cells each, line k in colours k * width .. k * width + width - 1, ending with line `last`. The
// first line may be the end of one whose first rows are gone.
void expectLinesInOrder(const Term& t, uint32_t from, uint32_t width, uint32_t last) {
  const uint32_t total = uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS));
  std::vector<std::vector<int64_t>> lines(1);
  // a line cut by the start of the range is left out
  while (from > 0 && from < total && t.wrapped(from - 1, GHOSTTY_POINT_SCREEN)) ++from;
  for (uint32_t y = from; y < total; ++y) {
    std::vector<int64_t> row = rowColours(t, y);
    lines.back().insert(lines.back().end(), row.begin(), row.end());
    if (!t.wrapped(y, GHOSTTY_POINT_SCREEN)) lines.emplace_back();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_FALSE(lines.empty());
  for (size_t j = 0; j < lines.size(); ++j) {
    const int64_t k = int64_t(last) - int64_t(lines.size() - 1 - j);
    // the first line may have lost its first rows to the scrollback limit: then it is the line's end
    const size_t skipped = j == 0 && lines[j].size() < width ? width - lines[j].size() : 0;
    ASSERT_EQ(lines[j].size() + skipped, width) << "line " << k;
    for (size_t x = 0; x < lines[j].size(); ++x)
      ASSERT_EQ(lines[j][x], k * width + int64_t(skipped + x)) << "line " << k << " cell " << x;
  }
}

// Reads the snapshot's cells: the colour of each (by row, then column) and, for the snapshot as a
// whole, checks that its style ids and styles go one to one.
std::vector<std::vector<int64_t>> snapshotColours(Snapshot& s) {
  std::vector<std::vector<int64_t>> out;
  std::map<uint16_t, int64_t> colourOfId;
  std::map<int64_t, uint16_t> idOfColour;
  EXPECT_EQ(ghostty_render_state_get(s.rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &s.rows), GHOSTTY_SUCCESS);
  while (ghostty_render_state_row_iterator_next(s.rows)) {
    EXPECT_EQ(ghostty_render_state_row_get(s.rows, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &s.cells), GHOSTTY_SUCCESS);
    out.emplace_back();
    while (ghostty_render_state_row_cells_next(s.cells)) {
      uint64_t raw = 0;
      EXPECT_EQ(ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw),
                GHOSTTY_SUCCESS);
      GhosttyStyle st{};
      st.size = sizeof st;
      EXPECT_EQ(ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &st),
                GHOSTTY_SUCCESS);
      uint16_t id = 0;
      EXPECT_EQ(ghostty_cell_get(raw, GHOSTTY_CELL_DATA_STYLE_ID, &id), GHOSTTY_SUCCESS);
      const int64_t colour = colourOf(st);
      out.back().push_back(colour);
      if (id == 0) {
        EXPECT_EQ(colour, -1) << "id 0 is the default style";
        continue;
      }
      auto [byId, newId] = colourOfId.emplace(id, colour);
      EXPECT_EQ(byId->second, colour) << "snapshot id " << id << " names two styles";
      auto [byColour, newColour] = idOfColour.emplace(colour, id);
      EXPECT_EQ(byColour->second, id) << "colour " << colour << " has two snapshot ids";
    }
  }
  return out;
}

void scrollTo(Term& t, uint32_t tag, int64_t delta = 0) {
  GhosttyTerminalScrollViewport s{};
  s.tag = tag;
  s.delta = delta;
  ghostty_terminal_scroll_viewport(t.t, s);
}

// Every viewport of the screen, top to bottom, through one render state: each cell shows the colour
// its grid reference reads.
void expectViewportsMatchGridRefs(Term& t) {
  Snapshot s;
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_TOP);
  for (;;) {
    s.update(t.t);
    const GhosttyTerminalScrollbar sb = t.scrollbar();
    const std::vector<std::vector<int64_t>> shown = snapshotColours(s);
    ASSERT_EQ(shown.size(), t.rows());
    for (uint32_t y = 0; y < t.rows(); ++y) {
      std::vector<int64_t> row = rowColours(t, uint32_t(sb.offset) + y);
      row.resize(t.cols(), -1);
      ASSERT_EQ(shown[y], row) << "viewport at " << sb.offset << ", row " << y;
    }
    if (sb.offset + sb.len >= sb.total) break;
    scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_DELTA, int64_t(t.rows()));
  }
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_BOTTOM);
}

struct KeepCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> resizes;  // applied in turn after printing
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class VtStylesKept : public ::testing::TestWithParam<KeepCase> {};

// 1500 lines of 100 colours each (150,000 colours, more than 16-bit ids can tell apart) into a
// scrollback of 1000 rows: the oldest rows go, their styles are collected and their ids handed out
// again while the rows that stay keep theirs.
TEST_P(VtStylesKept, EveryCellKeepsItsTrueColour) {
  constexpr uint32_t kWidth = 100, kLines = 1500;
  Term t(kWidth, 10, 1000);
  t.write(colourLines(kLines, kWidth));
  for (auto [cols, rows] : GetParam().resizes) t.resize(cols, rows);
  expectLinesInOrder(t, 0, kWidth, kLines - 1);
  expectViewportsMatchGridRefs(t);
}

INSTANTIATE_TEST_SUITE_P(Table, VtStylesKept,
                         ::testing::Values(KeepCase{"as_printed", {}}, KeepCase{"narrowed_with_reflow", {{73, 10}}},
                                           KeepCase{"narrowed_and_widened_back", {{73, 10}, {100, 10}}},
                                           KeepCase{"rows_back_from_the_scrollback", {{100, 30}}}),
                         [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

// A render state kept across many partial updates while new colours keep arriving: the terminal's
// table reclaims ids and hands them out again, and the snapshot's own ids run out and start over.
// After every update each cell shows what its grid reference reads, and ids and styles go one to one.
// With a scroll region below the first row, that row (an 'A' in colour 7) is never copied again: the
// ids reused around it must not change it.
struct UpdateCase {
  const char* name;
  const char* setup;
  uint32_t firstScrolled;  // first row of the scroll region
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class VtStylesUpdated : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(VtStylesUpdated, SnapshotIdsNameOneStyleEachAndKeptRowsStay) {
  constexpr uint32_t kCols = 20, kRows = 5, kLines = 4000;  // 80,000 colours
  const UpdateCase& c = GetParam();
  Term t(kCols, kRows, 0);
  t.write(c.setup);
  Snapshot s;
  bool restarted = false;
  for (uint32_t k = 0; k < kLines; ++k) {
    std::string line = "\r\n";
    for (uint32_t x = 0; x < kCols - 1; ++x) line += colourCell(100 + k * kCols + x);
    t.write(line);
    s.update(t.t);
    restarted = restarted || (k > kRows && s.dirty() == GHOSTTY_RENDER_STATE_DIRTY_FULL);
    const std::vector<std::vector<int64_t>> shown = snapshotColours(s);
    for (uint32_t y = 0; y < kRows; ++y) {
      std::vector<int64_t> row = rowColours(t, y);
      row.resize(kCols, -1);
      ASSERT_EQ(shown[y], row) << "after line " << k << ", row " << y;
    }
    if (c.firstScrolled > 0) ASSERT_EQ(shown[0][0], 7) << "after line " << k;
    s.consume();
  }
  EXPECT_TRUE(restarted) << "the snapshot's ids never ran out";
}

INSTANTIATE_TEST_SUITE_P(Table, VtStylesUpdated,
                         ::testing::Values(UpdateCase{"every_row_scrolls", "", 0},
                                           UpdateCase{"first_row_stays", "\x1b[38;2;7;0;0mA\x1b[m\x1b[2;5r\x1b[5;1H",
                                                      1}),
                         [](const ::testing::TestParamInfo<UpdateCase>& i) { return std::string(i.param.name); });

// More than 2^21 live colours: the newest ids take a fourth byte in a packed scrollback row. The rows
// that hold them read back right, as packed, through a render state, and re-packed by a reflow.
TEST(VtStyles, IdsBeyondTwentyOneBitsSurvivePackingAndReflow) {
  constexpr uint32_t kWidth = 500, kLines = 4310;  // 2,155,000 colours, all on the screen
  Term t(kWidth, 10, 4400);
  t.write(colourLines(kLines, kWidth));
  const uint32_t total = uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS));
  ASSERT_EQ(total, kLines);
  expectLinesInOrder(t, total - 150, kWidth, kLines - 1);
  for (uint32_t y = 0; y < total - 150; y += 211) {
    const std::vector<int64_t> row = rowColours(t, y);
    ASSERT_EQ(row.size(), kWidth);
    EXPECT_EQ(row.front(), int64_t(y) * kWidth);
    EXPECT_EQ(row.back(), int64_t(y + 1) * kWidth - 1);
  }
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_BOTTOM);
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_DELTA, -100);
  Snapshot s;
  s.update(t.t);
  const GhosttyTerminalScrollbar sb = t.scrollbar();
  const std::vector<std::vector<int64_t>> shown = snapshotColours(s);
  for (uint32_t y = 0; y < t.rows(); ++y)
    for (uint32_t x = 0; x < kWidth; ++x) ASSERT_EQ(shown[y][x], int64_t(sb.offset + y) * kWidth + x);
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_BOTTOM);
  t.resize(kWidth - 1, 10);
  const uint32_t after = uint32_t(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS));
  expectLinesInOrder(t, after - 300, kWidth, kLines - 1);
}

// A program switching between two pens gets their ids back without asking the table again, but only
// while the ids still name them. Here the table runs full while the cursor erases a cell with the one
// pen's background: the collection that makes room frees the other pen's id (no cell has it yet), and
// the new styles after it take the id over. The character then printed in that other pen keeps its
// colours. The number of colours before decides which style finds the table full, so every count that
// fills it is tried.
TEST(VtStyles, APenSwitchedBackToAfterACollectionKeepsItsColours) {
  for (uint32_t before = 200; before < 560; ++before) {
    SCOPED_TRACE(std::to_string(before) + " colours before");
    Term t(20, 2, 0);
    std::string s = "\x1b[2;1H";
    for (uint32_t i = 0; i < before; ++i) s += colourCell(i + 1000, 'z') + "\b";
    s += "\x1b[38;2;1;2;3;48;2;4;5;6m\x1b[38;2;7;8;9;48;2;10;11;12m";  // the two pens, the second one last
    s += "\x1b[H\x1b[38;2;1;2;3;48;2;4;5;6m\x1b[X";                    // back to the first, erase a cell
    s += "\x1b[38;2;7;8;9;48;2;10;11;12mq";                            // and the second one again
    for (uint32_t i = 0; i < 300; ++i) s += "\x1b[2;1H" + colourCell(i + 5000, 'z');
    t.write(s);
    const GhosttyStyle q = t.style(0, 0);
    ASSERT_EQ(colourOf(q), 7 | 8 << 8 | 9 << 16);
    ASSERT_EQ(q.bg.tag, uint32_t(GHOSTTY_STYLE_COLOR_RGB));
    ASSERT_EQ(q.bg.value[0] | q.bg.value[1] << 8 | q.bg.value[2] << 16, 10 | 11 << 8 | 12 << 16);
  }
}

}  // namespace
