// What a hostile or broken host can send, and what a careless caller can pass, through the C interface:
// extreme counts and coordinates, malformed and endless sequences, exhausted tables, records that are too
// short and output buffers with no room. Each case must leave a terminal in a consistent state with the
// screen a well-behaved terminal would show.
#include "VtTestUtil.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace vttest;

namespace {

struct Pos {
  uint16_t y, x;
  bool operator==(const Pos&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pos& p) { return os << "(" << p.y << "," << p.x << ")"; }

Pos cursorOf(Term& t) {
  Snapshot s;
  s.update(t.t);
  return {s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X)};
}

// The invariants every state must keep, whatever was written.
void expectConsistent(Term& t) {
  GhosttyTerminalScrollbar sb = t.scrollbar();
  size_t scrollback = t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS);
  EXPECT_EQ(scrollback, sb.total - sb.len);
  EXPECT_LE(sb.offset, sb.total - sb.len);
  EXPECT_EQ(sb.len, t.rows());
  Snapshot s;
  s.update(t.t);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_COLS), t.cols());
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_ROWS), t.rows());
  EXPECT_EQ(s.text().size(), t.rows());
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- hostile byte streams ------------------------------------------------------------------------
struct HostileCase {
  const char* name;
  uint16_t cols, rows;
  std::string input;
  std::string screen;
  Pos cursor;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class VtHostileStreams : public ::testing::TestWithParam<HostileCase> {};

TEST_P(VtHostileStreams, KeepTheTerminalConsistent) {
  const HostileCase& c = GetParam();
  Term t(c.cols, c.rows, 100);
  t.write(c.input);
  EXPECT_EQ(t.screen(), c.screen);
  EXPECT_EQ(cursorOf(t), c.cursor);
  expectConsistent(t);
  // the parser is back in the ground state: a reset and plain text work
  t.write("\x1b" "cZ");
  EXPECT_EQ(t.rowText(0), "Z");
}

const HostileCase kHostile[] = {
    // parameters
    {"param_overflow_u32", 10, 3, "\x1b[4294967297CX", "         X", {0, 9}},
    {"param_digits_endless", 10, 3, "\x1b[" + std::string(100000, '9') + "DX", "X", {0, 1}},
    {"params_beyond_the_limit_cup", 10, 3, "\x1b[" + repeat("2;", 40) + "HX", "\n X", {1, 2}},
    {"colon_subparams_beyond_the_limit", 10, 3, "\x1b[38:2" + repeat(":255", 60) + "mX\x1b[mY", "XY", {0, 2}},
    {"sgr_rgb_truncated", 10, 3, "\x1b[38;2;1mX\x1b[48;5mY", "XY", {0, 2}},
    {"sgr_colon_rgb_truncated", 10, 3, "\x1b[38:2:1:2mX", "X", {0, 1}},
    {"sgr_many_resets", 10, 3, "\x1b[" + repeat("0;", 5000) + "1mX", "X", {0, 1}},
    // counts at the edge of the grid
    {"ich_huge_at_last_column", 5, 2, "abcde\x1b[65535@", "abcd", {0, 4}},
    {"dch_huge_mid_row", 6, 2, "abcdef\x1b[1;3H\x1b[65535P", "ab", {0, 2}},
    {"ech_huge_mid_row", 6, 2, "abcdef\x1b[1;3H\x1b[65535X", "ab", {0, 2}},
    {"il_huge_in_region", 4, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1b[65535L", "a\n\n\nd", {1, 0}},
    {"dl_huge_in_region", 4, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1b[65535M", "a\n\n\nd", {1, 0}},
    {"su_sd_huge", 4, 3, "a\r\nb\r\nc\x1b[65535S\x1b[65535TX", "\n\n X", {2, 2}},
    {"rep_huge_on_one_cell", 1, 1, "a\x1b[65535b", "a", {0, 0}},
    {"rep_of_wide_on_one_column", 1, 2, "\xe6\xbc\xa2\x1b[65535b", "\xe6\xbc\xa2\n\xe6\xbc\xa2", {1, 0}},
    {"cht_cbt_huge", 10, 2, "\x1b[65535IX\x1b[65535ZY", "Y        X", {0, 1}},
    // cursor moves to the extremes
    {"cup_max", 10, 3, "\x1b[65535;65535HX", "\n\n         X", {2, 9}},
    {"cuu_cud_cuf_cub_max", 10, 3, "\x1b[65535B\x1b[65535C\x1b[65535A\x1b[65535DX", "X", {0, 1}},
    {"cha_vpa_max", 10, 3, "\x1b[65535G\x1b[65535dX", "\n\n         X", {2, 9}},
    {"origin_mode_cup_max", 10, 4, "\x1b[2;3r\x1b[?6h\x1b[65535;65535HX", "\n\n         X", {2, 9}},
    // scroll regions out of range
    {"decstbm_top_past_bottom", 4, 3, "\x1b[3;2ra\r\nb\r\nc\r\nd", "b\nc\nd", {2, 1}},
    {"decstbm_both_huge", 4, 3, "\x1b[65535;65535ra\r\nb\r\nc\r\nd", "b\nc\nd", {2, 1}},
    {"decstbm_bottom_huge", 4, 3, "\x1b[2;65535r\x1b[1;1Ha\r\nb\r\nc\r\nd", "a\nc\nd", {2, 1}},
    {"decstbm_single_row_ignored", 4, 3, "\x1b[2;2rX\r\nY", "X\nY", {1, 1}},
    // strings without a terminator
    {"osc_without_terminator", 10, 2, "\x1b]0;" + std::string(2 << 20, 'x') + "\x07ok", "ok", {0, 2}},
    {"dcs_without_terminator", 10, 2, "\x1bP1$r" + std::string(2 << 20, 'x') + "\x1b\\ok", "ok", {0, 2}},
    {"apc_without_terminator_then_can", 10, 2, "\x1b_Ga=T;" + std::string(100000, 'A') + "\x18ok", "ok", {0, 2}},
    {"sos_without_terminator", 10, 2, "\x1bX" + std::string(100000, 'x') + "\x1b\\ok", "ok", {0, 2}},
    // text
    {"cluster_of_10000_combiners", 4, 2, "e" + repeat("\xcc\x81", 10000) + "x", "e" + repeat("\xcc\x81", 255) + "x", {0, 2}},
    {"wide_on_one_column_takes_one_cell", 1, 3, "\xe6\xbc\xa2x", "\xe6\xbc\xa2\nx", {1, 0}},
    {"utf8_lead_bytes_only", 4, 2, std::string(20, '\xe6') + "a", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\na", {1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Table, VtHostileStreams, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// ---- the style table ------------------------------------------------------------------------------
// A host can fill the screen and scrollback with more distinct live styles than there are style ids.
// Printing goes on (in the default style while the table is full), and once the cells are gone the
// ids come back.
TEST(VtHostile, FullStyleTableRecoversAfterTheCellsAreCleared) {
  Term t(200, 50, 5000);
  std::string fill;
  for (int i = 0; i < 70000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%dmx", i & 255, (i >> 8) & 255, (i >> 16) & 255);
    fill += buf;
  }
  t.write(fill);
  expectConsistent(t);
  // every new colour now finds the table full of live styles
  std::string more;
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1b[48;2;%d;%d;%dm", i & 255, (i >> 8) & 255, 9);
    more += buf;
  }
  t.write(more);
  t.write("\x1b[m\x1b[H\x1b[2J\x1b[3J");
  t.write(std::string(2000, ' ') + "\x1b[H\x1b[2J");
  t.write("\x1b[38;2;1;2;3mA");
  GhosttyStyle s = t.style(0, 0);
  EXPECT_EQ(s.fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_RGB));
  EXPECT_EQ(s.fg.value[0], 1);
  EXPECT_EQ(s.fg.value[1], 2);
  EXPECT_EQ(s.fg.value[2], 3);
}

}  // namespace
