// What a hostile or broken host can send, and what a careless caller can pass, through the C interface:
// extreme counts and coordinates, malformed and endless sequences, exhausted tables, records that are too
// short and output buffers with no room. Each case must leave a terminal in a consistent state with the
// screen a well-behaved terminal would show.
#include "VtTestUtil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <tuple>

using namespace vttest;

// Allocation failure on demand: with g_allocationsLeft at n >= 0, the allocation after the next n fails.
// Everything the engine allocates with plain new goes through here (a program's own operator new replaces
// the library's for every module of the process); the style table's blocks of 2 MiB and more are taken in
// whole pages elsewhere and do not.
long g_allocationsLeft = -1;

void* operator new(size_t n) {
  if (g_allocationsLeft >= 0 && g_allocationsLeft-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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

// A pressed left button and a mouse encoder that took its options from `t`, on a 100x60 px screen of
// 10x20 px cells. Frees both when it goes.
struct MouseRig {
  GhosttyMouseEventImpl* me = nullptr;
  GhosttyMouseEncoderImpl* menc = nullptr;

  explicit MouseRig(Term& t) {
    if (ghostty_mouse_event_new(nullptr, &me) != GHOSTTY_SUCCESS ||
        ghostty_mouse_encoder_new(nullptr, &menc) != GHOSTTY_SUCCESS)
      return;
    ghostty_mouse_encoder_setopt_from_terminal(menc, t.t);
    GhosttyMouseEncoderSize sz{};
    sz.size = sizeof sz;
    sz.screen_width = 100;
    sz.screen_height = 60;
    sz.cell_width = 10;
    sz.cell_height = 20;
    ghostty_mouse_encoder_setopt(menc, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &sz);
    ghostty_mouse_event_set_action(me, GHOSTTY_MOUSE_ACTION_PRESS);
    ghostty_mouse_event_set_button(me, 1);
  }
  ~MouseRig() {
    ghostty_mouse_encoder_free(menc);
    ghostty_mouse_event_free(me);
  }
  MouseRig(const MouseRig&) = delete;
  MouseRig& operator=(const MouseRig&) = delete;
};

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
  t.write(
      "\x1b"
      "cZ");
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
    {"cluster_of_10000_combiners",
     4,
     2,
     "e" + repeat("\xcc\x81", 10000) + "x",
     "e" + repeat("\xcc\x81", 255) + "x",
     {0, 2}},
    {"wide_on_one_column_takes_one_cell", 1, 3, "\xe6\xbc\xa2x", "\xe6\xbc\xa2\nx", {1, 0}},
    {"utf8_lead_bytes_only",
     4,
     2,
     std::string(20, '\xe6') + "a",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\na",
     {1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Table, VtHostileStreams, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// ---- the style table ------------------------------------------------------------------------------
// A host can fill the screen and scrollback with more distinct live styles than the style table first
// has room for. Printing goes on (the table grows), and once the cells are gone the ids come back.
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

// A write that runs out of memory while the style table grows or collects (its blocks below 2 MiB come
// from the heap) ends early; the table keeps every style it had, so the same colours written again read
// back cell by cell, whichever allocation failed.
struct OomColoursCase {
  const char* name;
  uint32_t colours;  // one character in each, 100 to a row, on a screen that holds them all
};
void PrintTo(const OomColoursCase& c, std::ostream* os) { *os << c.name; }

class VtWriteOutOfMemory : public ::testing::TestWithParam<OomColoursCase> {};

TEST_P(VtWriteOutOfMemory, ColoursWrittenAgainReadBack) {
  const uint32_t n = GetParam().colours, cols = 100, rows = n / cols + 2;
  std::string text = "\x1b[H";
  for (uint32_t i = 0; i < n; ++i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%umx", i & 255, (i >> 8) & 255, 7);
    text += buf;
  }
  for (long k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    ASSERT_LT(k, 1000);
    Term t(cols, rows, 0);
    g_allocationsLeft = k;
    t.write(text);
    const bool failed = g_allocationsLeft < 0;  // the hook ran down to the failure
    g_allocationsLeft = -1;
    t.write(text);
    for (uint32_t i = 0; i < n; ++i) {
      const GhosttyStyle s = t.style(i % cols, i / cols);
      ASSERT_EQ(s.fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_RGB)) << "cell " << i;
      ASSERT_EQ(s.fg.value[0] | s.fg.value[1] << 8 | s.fg.value[2] << 16, int(i & 0xFFFF) | 7 << 16) << "cell " << i;
    }
    if (!failed) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VtWriteOutOfMemory,
                         ::testing::Values(OomColoursCase{"first_growth", 400},
                                           OomColoursCase{"growths_and_collections", 9000}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- records that are too short, buffers with no room ----------------------------------------------
// A size-prefixed record shorter than its layout is refused with -2, and nothing past `size` is written.
struct ShortRecordCase {
  const char* name;
  size_t recordSize;
  // Calls the entry point with `rec` (recordSize bytes of canary with the size field set to `size`).
  GhosttyResult (*call)(Term& t, void* rec);
};

void PrintTo(const ShortRecordCase& c, std::ostream* os) { *os << c.name; }

class VtShortRecords : public ::testing::TestWithParam<std::tuple<ShortRecordCase, uint64_t>> {};

TEST_P(VtShortRecords, AreRefusedAndLeftAlone) {
  const auto& [c, shortBy] = GetParam();
  Term t(10, 3);
  t.write("\x1b[31mab");
  std::vector<uint8_t> rec(c.recordSize + 16, 0xAB);
  const uint64_t size = c.recordSize - shortBy;
  std::memcpy(rec.data(), &size, sizeof size);
  EXPECT_EQ(c.call(t, rec.data()), GHOSTTY_INVALID_VALUE);
  for (size_t i = sizeof size; i < rec.size(); ++i) ASSERT_EQ(rec[i], 0xAB) << "byte " << i << " written";
}

GhosttyGridRef validRef(Term& t) {
  GhosttyGridRef r{};
  r.size = sizeof r;
  GhosttyPoint p{};
  p.tag = GHOSTTY_POINT_ACTIVE;
  EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &r), GHOSTTY_SUCCESS);
  return r;
}

const ShortRecordCase kShortRecords[] = {
    {"grid_ref_out", sizeof(GhosttyGridRef),
     [](Term& t, void* rec) {
       GhosttyPoint p{};
       p.tag = GHOSTTY_POINT_ACTIVE;
       return ghostty_terminal_grid_ref(t.t, p, static_cast<GhosttyGridRef*>(rec));
     }},
    {"grid_ref_in", sizeof(GhosttyGridRef),
     [](Term& t, void* rec) {
       GhosttyGridRef r = validRef(t);
       std::memcpy(static_cast<uint8_t*>(rec) + 8, reinterpret_cast<uint8_t*>(&r) + 8, sizeof r - 8);
       uint64_t v = 0;
       GhosttyResult rc = ghostty_grid_ref_cell(static_cast<GhosttyGridRef*>(rec), &v);
       std::memset(static_cast<uint8_t*>(rec) + 8, 0xAB, sizeof r - 8);  // only the answer is checked here
       return rc;
     }},
    {"grid_ref_style_out", sizeof(GhosttyStyle),
     [](Term& t, void* rec) {
       GhosttyGridRef r = validRef(t);
       return ghostty_grid_ref_style(&r, static_cast<GhosttyStyle*>(rec));
     }},
    {"render_state_colors_out", sizeof(GhosttyRenderStateColors),
     [](Term& t, void* rec) {
       Snapshot s;
       s.update(t.t);
       return ghostty_render_state_colors_get(s.rs, static_cast<GhosttyRenderStateColors*>(rec));
     }},
    {"row_cells_style_out", sizeof(GhosttyStyle),
     [](Term& t, void* rec) {
       Snapshot s;
       s.update(t.t);
       EXPECT_EQ(ghostty_render_state_get(s.rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &s.rows), GHOSTTY_SUCCESS);
       EXPECT_TRUE(ghostty_render_state_row_iterator_next(s.rows));
       EXPECT_EQ(ghostty_render_state_row_get(s.rows, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &s.cells), GHOSTTY_SUCCESS);
       EXPECT_TRUE(ghostty_render_state_row_cells_next(s.cells));
       return ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, rec);
     }},
    {"formatter_options", sizeof(GhosttyFormatterOptions),
     [](Term& t, void* rec) {
       GhosttySelection sel{};
       sel.size = sizeof sel;
       sel.start = sel.end = validRef(t);
       GhosttyFormatterOptions o{};
       std::memcpy(&o, rec, sizeof o);
       o.format = GHOSTTY_FORMATTER_FORMAT_PLAIN;
       o.selection = &sel;
       GhosttyFormatterImpl* f = nullptr;
       GhosttyResult rc = ghostty_formatter_terminal_new(nullptr, &f, t.t, o);
       ghostty_formatter_free(f);
       return rc;
     }},
    {"selection", sizeof(GhosttySelection),
     [](Term& t, void* rec) {
       auto* sel = static_cast<GhosttySelection*>(rec);
       GhosttySelection valid{};
       valid.start = valid.end = validRef(t);
       std::memcpy(&sel->start, &valid.start, sizeof valid.start);
       std::memcpy(&sel->end, &valid.end, sizeof valid.end);
       GhosttyFormatterOptions o{};
       o.size = sizeof o;
       o.format = GHOSTTY_FORMATTER_FORMAT_PLAIN;
       o.selection = sel;
       GhosttyFormatterImpl* f = nullptr;
       GhosttyResult rc = ghostty_formatter_terminal_new(nullptr, &f, t.t, o);
       ghostty_formatter_free(f);
       std::memset(static_cast<uint8_t*>(rec) + 8, 0xAB, sizeof valid - 8);  // only the answer is checked here
       return rc;
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, VtShortRecords,
                         ::testing::Combine(::testing::ValuesIn(kShortRecords), ::testing::Values(1u, 8u)),
                         [](const ::testing::TestParamInfo<std::tuple<ShortRecordCase, uint64_t>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_short_by_" +
                                  std::to_string(std::get<1>(i.param));
                         });

// Every encoder asked with no room answers -3 with the size it needs, and then fits exactly.
TEST(VtHostile, EncodersWithNoRoomReportTheSizeTheyNeed) {
  Term t(10, 3);
  struct Enc {
    const char* name;
    std::function<GhosttyResult(char*, size_t, size_t*)> call;
  };
  char paste[] = "a\x1b[201~b";
  GhosttyKeyEventImpl* ke = nullptr;
  GhosttyKeyEncoderImpl* kenc = nullptr;
  ASSERT_EQ(ghostty_key_event_new(nullptr, &ke), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_key_encoder_new(nullptr, &kenc), GHOSTTY_SUCCESS);
  ghostty_key_event_set_action(ke, GHOSTTY_KEY_ACTION_PRESS);
  ghostty_key_event_set_key(ke, 121);  // F1
  ghostty_key_encoder_setopt_from_terminal(kenc, t.t);
  t.write("\x1b[?1000h\x1b[?1006h");
  MouseRig mouse(t);
  ASSERT_TRUE(mouse.me && mouse.menc);
  ghostty_mouse_event_set_position(mouse.me, GhosttyMousePosition{15.f, 25.f});
  GhosttySizeReportSize report{24, 80, 8, 16};
  const Enc encs[] = {
      {"key", [&](char* b, size_t c, size_t* n) { return ghostty_key_encoder_encode(kenc, ke, b, c, n); }},
      {"mouse",
       [&](char* b, size_t c, size_t* n) { return ghostty_mouse_encoder_encode(mouse.menc, mouse.me, b, c, n); }},
      {"focus", [&](char* b, size_t c, size_t* n) { return ghostty_focus_encode(GHOSTTY_FOCUS_GAINED, b, c, n); }},
      {"paste",
       [&](char* b, size_t c, size_t* n) { return ghostty_paste_encode(paste, sizeof paste - 1, true, b, c, n); }},
      {"size_report",
       [&](char* b, size_t c, size_t* n) {
         return ghostty_size_report_encode(GHOSTTY_SIZE_REPORT_MODE_2048, report, b, c, n);
       }},
  };
  for (const Enc& e : encs) {
    SCOPED_TRACE(e.name);
    size_t need = 0;
    EXPECT_EQ(e.call(nullptr, 0, &need), GHOSTTY_OUT_OF_SPACE);
    ASSERT_GT(need, 0u);
    std::vector<char> buf(need + 8, '#');
    size_t n = 0;
    EXPECT_EQ(e.call(buf.data(), need - 1, &n), GHOSTTY_OUT_OF_SPACE);
    EXPECT_EQ(n, need);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), '#'), ptrdiff_t(buf.size())) << "written into a buffer too small";
    EXPECT_EQ(e.call(buf.data(), need, &n), GHOSTTY_SUCCESS);
    EXPECT_EQ(n, need);
    EXPECT_EQ(buf[need], '#');
    EXPECT_EQ(e.call(buf.data(), need, nullptr), GHOSTTY_INVALID_VALUE);
  }
  EXPECT_EQ(std::string(paste), "a\x1b[201~b") << "the program's paste text is not changed";
  ghostty_key_encoder_free(kenc);
  ghostty_key_event_free(ke);
}

// Null handles and null out-pointers give -2 (or nothing, for entry points that report nothing).
TEST(VtHostile, NullHandlesAreRefused) {
  GhosttyTerminalOptions o{};
  o.cols = 10;
  o.rows = 3;
  EXPECT_EQ(ghostty_terminal_new(nullptr, nullptr, o), GHOSTTY_INVALID_VALUE);
  ghostty_terminal_vt_write(nullptr, reinterpret_cast<const uint8_t*>("a"), 1);
  EXPECT_EQ(ghostty_terminal_resize(nullptr, 10, 3, 0, 0), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_set(nullptr, GHOSTTY_TERMINAL_OPT_BELL, nullptr), GHOSTTY_INVALID_VALUE);
  size_t v = 0;
  EXPECT_EQ(ghostty_terminal_get(nullptr, GHOSTTY_TERMINAL_DATA_TOTAL_ROWS, &v), GHOSTTY_INVALID_VALUE);
  bool b = false;
  EXPECT_EQ(ghostty_terminal_mode_get(nullptr, 7, &b), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_mode_set(nullptr, 7, true), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_render_state_update(nullptr, nullptr), GHOSTTY_INVALID_VALUE);
  EXPECT_FALSE(ghostty_render_state_row_iterator_next(nullptr));
  EXPECT_FALSE(ghostty_render_state_row_cells_next(nullptr));
  EXPECT_EQ(ghostty_grid_ref_cell(nullptr, nullptr), GHOSTTY_INVALID_VALUE);
  ghostty_terminal_free(nullptr);
  ghostty_render_state_free(nullptr);
  ghostty_formatter_free(nullptr);

  Term t(10, 3);
  EXPECT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TOTAL_ROWS, nullptr), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_mode_get(t.t, 7, nullptr), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_set(t.t, 9999, nullptr), GHOSTTY_INVALID_VALUE);
}

// ---- sizes at the limits ------------------------------------------------------------------------------
struct ResizeCase {
  const char* name;
  uint32_t cols, rows;
  GhosttyResult expected;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class VtResizeLimits : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(VtResizeLimits, AcceptOrRefuseAndStayUsable) {
  const ResizeCase& c = GetParam();
  Term t(20, 5, 50);
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  t.write("\x1b[?1049h" + text + "\x1b[?1049l" + text + "\x1b[3;4r\x1b[5;5H");
  EXPECT_EQ(ghostty_terminal_resize(t.t, c.cols, c.rows, 8, 16), c.expected);
  if (c.expected == GHOSTTY_SUCCESS) t.setSize(c.cols, c.rows);
  t.write("\x1b[65535;65535HZ\x1b[65535b\x1b[65535@\x1b[65535L\x1b[?1049hY\x1b[65535S\x1b[?1049l");
  expectConsistent(t);
  ASSERT_EQ(ghostty_terminal_resize(t.t, 20, 5, 8, 16), GHOSTTY_SUCCESS);
  t.setSize(20, 5);
  t.write(
      "\x1b"
      "cok");
  EXPECT_EQ(t.rowText(0), "ok");
  expectConsistent(t);
}

const ResizeCase kResizes[] = {
    {"zero_cols", 0, 5, GHOSTTY_INVALID_VALUE},
    {"zero_rows", 20, 0, GHOSTTY_INVALID_VALUE},
    {"cols_past_u16", 65536, 1, GHOSTTY_INVALID_VALUE},
    {"rows_past_u16", 1, 65536, GHOSTTY_INVALID_VALUE},
    {"huge_both", 4000000000u, 4000000000u, GHOSTTY_INVALID_VALUE},
    {"grid_too_large", 65535, 65535, GHOSTTY_OUT_OF_MEMORY},
    {"one_by_one", 1, 1, GHOSTTY_SUCCESS},
    {"one_column", 1, 40, GHOSTTY_SUCCESS},
    {"one_row", 200, 1, GHOSTTY_SUCCESS},
    {"widest", 65535, 2, GHOSTTY_SUCCESS},
    {"tallest", 2, 65535, GHOSTTY_SUCCESS},
};

INSTANTIATE_TEST_SUITE_P(Table, VtResizeLimits, ::testing::ValuesIn(kResizes),
                         [](const ::testing::TestParamInfo<ResizeCase>& i) { return std::string(i.param.name); });

// Scrollback limits at the extremes: none at all, and an absurd one that is clamped.
TEST(VtHostile, ScrollbackLimitsZeroAndHuge) {
  Term none(10, 3, 0);
  for (int i = 0; i < 20; ++i) none.write("x\r\n");
  EXPECT_EQ(none.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
  expectConsistent(none);

  Term huge(10, 3, UINT64_MAX);
  for (int i = 0; i < 2000; ++i) huge.write("y\r\n");
  EXPECT_EQ(huge.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 1998u);
  expectConsistent(huge);
}

// ---- calls back into the terminal from its own callbacks ----------------------------------------------
struct Reentry {
  GhosttyTerminalImpl* t = nullptr;
  GhosttyResult resizeResult = GHOSTTY_SUCCESS;
  GhosttyResult modeResult = GHOSTTY_SUCCESS;
  int calls = 0;
  std::string seen;
};
Reentry g_reentry;

void reenteringWrite(GhosttyTerminalImpl* t, void*, const uint8_t* d, size_t n) {
  ++g_reentry.calls;
  g_reentry.seen.append(reinterpret_cast<const char*>(d), n);
  // what a careless program might do from inside the callback: none of it may take effect or crash
  const char more[] = "XX\x1b[6n";
  ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(more), sizeof more - 1);
  g_reentry.resizeResult = ghostty_terminal_resize(t, 3, 2, 8, 16);
  g_reentry.modeResult = ghostty_terminal_mode_set(t, 1049, true);
}

TEST(VtHostile, CallbacksCannotWriteResizeOrSwitchModesOfTheirTerminal) {
  Term term(10, 3);
  g_reentry = Reentry{term.t};
  ASSERT_EQ(
      ghostty_terminal_set(term.t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&reenteringWrite)),
      GHOSTTY_SUCCESS);
  const char in[] = "ab\x1b[6ncd";
  ghostty_terminal_vt_write(term.t, reinterpret_cast<const uint8_t*>(in), sizeof in - 1);
  EXPECT_EQ(g_reentry.calls, 1);
  EXPECT_EQ(g_reentry.seen, "\x1b[1;3R");
  EXPECT_EQ(g_reentry.resizeResult, GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(g_reentry.modeResult, GHOSTTY_INVALID_VALUE);
  Snapshot s;
  s.update(term.t);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_COLS), 10);
  EXPECT_EQ(s.text().at(0).substr(0, 4), "abcd");
  int32_t screen = -1;
  ASSERT_EQ(ghostty_terminal_get(term.t, GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN, &screen), GHOSTTY_SUCCESS);
  EXPECT_EQ(screen, GHOSTTY_SCREEN_PRIMARY);
  ghostty_terminal_set(term.t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, nullptr);
  // outside a callback the same calls work again
  EXPECT_EQ(ghostty_terminal_resize(term.t, 3, 2, 8, 16), GHOSTTY_SUCCESS);
  EXPECT_EQ(ghostty_terminal_mode_set(term.t, 1049, true), GHOSTTY_SUCCESS);
}

// A callback that frees its own terminal: the free waits for the write to end, no callback runs after
// it, and the terminal is freed once (the sanitizer build checks that nothing leaks or is used after).
struct FreeFromCallback {
  int replies = 0;
  int bells = 0;
};
FreeFromCallback g_freeing;

void freeingReply(GhosttyTerminalImpl* t, void*, const uint8_t*, size_t) {
  ++g_freeing.replies;
  ghostty_terminal_free(t);
  ghostty_terminal_free(t);  // twice: still one free
}
void countingBell(GhosttyTerminalImpl*, void*) { ++g_freeing.bells; }

TEST(VtHostile, FreeFromACallbackIsDeferredToTheEndOfTheWrite) {
  GhosttyTerminalOptions o{};
  o.cols = 10;
  o.rows = 3;
  o.max_scrollback = 100;
  GhosttyTerminalImpl* t = nullptr;
  ASSERT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_SUCCESS);
  g_freeing = FreeFromCallback{};
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&freeingReply));
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_BELL, reinterpret_cast<const void*>(&countingBell));
  // after the first reply: more text, a bell, another query and scrolling, all parsed without effect
  std::string in = "\a\x1b[6n\a\x1b[6n";
  for (int i = 0; i < 50; ++i) in += "line\r\n";
  ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(in.data()), in.size());
  EXPECT_EQ(g_freeing.replies, 1);
  EXPECT_EQ(g_freeing.bells, 1);  // the bell before the free only
  // t is gone here; touching it would be a use after free
}

// An exception that escapes a write (here thrown by a reply callback, as an allocation failure deep
// in the write would be) must not leave the terminal marked as busy: later writes, resizes and mode
// changes work, and the next callback runs.
int g_throwsLeft = 0;
std::string g_afterThrow;

void throwingReply(GhosttyTerminalImpl*, void*, const uint8_t* d, size_t n) {
  if (g_throwsLeft > 0) {
    --g_throwsLeft;
    throw std::bad_alloc();
  }
  g_afterThrow.append(reinterpret_cast<const char*>(d), n);
}

struct ThrowCase {
  const char* name;
  std::string input;  // the reply that throws comes from here
};
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class VtThrowingCallback : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(VtThrowingCallback, LeavesTheTerminalUsable) {
  Term term(10, 3);
  g_throwsLeft = 1;
  g_afterThrow.clear();
  ASSERT_EQ(ghostty_terminal_set(term.t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&throwingReply)),
            GHOSTTY_SUCCESS);
  term.write(GetParam().input);
  EXPECT_EQ(g_throwsLeft, 0);
  term.write("\x1b[H\x1b[2Kok\x1b[6n");
  EXPECT_EQ(g_afterThrow, "\x1b[1;3R");
  EXPECT_EQ(ghostty_terminal_resize(term.t, 12, 4, 8, 16), GHOSTTY_SUCCESS);
  EXPECT_EQ(ghostty_terminal_mode_set(term.t, 2004, true), GHOSTTY_SUCCESS);
  Snapshot s;
  s.update(term.t);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_COLS), 12);
  EXPECT_EQ(s.text().at(0).substr(0, 2), "ok");
  ghostty_terminal_set(term.t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, VtThrowingCallback,
                         ::testing::Values(ThrowCase{"cursor_report", "ab\x1b[6ncd"},
                                           ThrowCase{"device_attributes", "\x1b[c"},
                                           ThrowCase{"mode_report", "\x1b[?2004$p"},
                                           ThrowCase{"inline_image_answer", "\x1b_Ga=t,t=f,i=5;eA==\x1b\\"}),
                         [](const auto& i) { return std::string(i.param.name); });

// Viewport scrolls by the most extreme deltas land at the top and at the bottom.
TEST(VtHostile, ViewportDeltasAtTheLimitsOfInt64) {
  Term t(10, 3, 100);
  for (int i = 0; i < 20; ++i) t.write("x\r\n");
  GhosttyTerminalScrollViewport s{};
  s.tag = GHOSTTY_SCROLL_VIEWPORT_DELTA;
  s.delta = INT64_MIN;
  ghostty_terminal_scroll_viewport(t.t, s);
  EXPECT_EQ(t.scrollbar().offset, 0u);
  s.delta = INT64_MAX;
  ghostty_terminal_scroll_viewport(t.t, s);
  GhosttyTerminalScrollbar sb = t.scrollbar();
  EXPECT_EQ(sb.offset, sb.total - sb.len);
  expectConsistent(t);
}

// Pointer positions far outside the grid (or not numbers at all) report the nearest cell.
TEST(VtHostile, MousePositionsOutsideAnyGrid) {
  Term t(10, 3);
  t.write("\x1b[?1003h\x1b[?1006h");
  MouseRig mouse(t);
  ASSERT_TRUE(mouse.me && mouse.menc);
  struct {
    float x, y;
    const char* expected;
  } cases[] = {
      {1e30f, 1e30f, "\x1b[<0;10;3M"},
      {INFINITY, -INFINITY, "\x1b[<0;10;1M"},
      {NAN, NAN, "\x1b[<0;1;1M"},
      {-1e30f, 3.4e38f, "\x1b[<0;1;3M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected + 2);
    ghostty_mouse_event_set_position(mouse.me, GhosttyMousePosition{c.x, c.y});
    char buf[64];
    size_t n = 0;
    ASSERT_EQ(ghostty_mouse_encoder_encode(mouse.menc, mouse.me, buf, sizeof buf, &n), GHOSTTY_SUCCESS);
    EXPECT_EQ(std::string(buf, n), c.expected);
  }
}

// A resize that runs out of memory part-way leaves the terminal as it was: both screens, their scrollback
// and the cursor; the terminal stays usable, and the same resize done again gives what it gives without
// the failure. Every allocation of the resize is made to fail in turn, until one resize gets through.
// Rows are re-wrapped (the primary screen), cut or padded (the alternate screen), brought back from the
// scrollback, added, or pushed into the scrollback.
struct OomResizeCase {
  const char* name;
  uint32_t cols, rows;
  bool alternate;  // the alternate screen is shown while resizing
};
void PrintTo(const OomResizeCase& c, std::ostream* os) { *os << c.name; }

class VtResizeOutOfMemory : public ::testing::TestWithParam<OomResizeCase> {};

// Every row of the active screen's scrollback and grid: its text and whether it wraps; then the cursor.
std::string everyRow(Term& t) {
  Snapshot s;
  s.update(t.t);
  const uint32_t cols = s.get16(GHOSTTY_RENDER_STATE_DATA_COLS);
  const size_t total = t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS) + s.get16(GHOSTTY_RENDER_STATE_DATA_ROWS);
  std::string out;
  for (uint32_t y = 0; y < total; ++y) {
    out += t.wrapped(y, GHOSTTY_POINT_SCREEN) ? "W|" : "-|";
    for (uint32_t x = 0; x < cols; ++x) {
      auto g = t.graphemes(x, y, GHOSTTY_POINT_SCREEN);
      for (uint32_t cp : g) out += utf8(cp);
      if (g.empty()) out += '.';
    }
    out += '\n';
  }
  out += "cursor " + std::to_string(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y)) + "," +
         std::to_string(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X));
  return out;
}

// Both screens: the one shown, then the primary one (shown for a moment without saving or clearing).
std::string bothScreens(Term& t, bool alternate) {
  std::string out = everyRow(t);
  if (alternate) {
    t.write("\x1b[?47l");
    out += "\n--- primary\n" + everyRow(t);
    t.write("\x1b[?47h");
  }
  return out;
}

void fill(Term& t, bool alternate) {
  ASSERT_EQ(ghostty_terminal_mode_set(t.t, 2027, true), GHOSTTY_SUCCESS);
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "line " + std::to_string(i) + " wraps " + utf8(0x6F22) + utf8(0x1F1E9) + utf8(0x1F1EA) +
            " e\xcc\x81\xcc\x82\xcc\x83\xcc\x84 and ends\r\n";
  t.write(text + "\x1b[31mtail\x1b[3A");
  if (alternate)
    t.write("\x1b[?1049halt " + utf8(0x5B57) + " screen\r\nsecond row e\xcc\x81\xcc\x82 " + utf8(0x1F1E9) +
            utf8(0x1F1EA) + "\r\n" + utf8(0x6F22) + utf8(0x6F22) + "\x1b[2;5H");
}

TEST_P(VtResizeOutOfMemory, LeavesTheTerminalAsItWasAndUsable) {
  const OomResizeCase& c = GetParam();
  Term reference(20, 5, 50);
  fill(reference, c.alternate);
  const std::string before = bothScreens(reference, c.alternate);
  ASSERT_EQ(ghostty_terminal_resize(reference.t, c.cols, c.rows, 8, 16), GHOSTTY_SUCCESS);
  const std::string after = bothScreens(reference, c.alternate);
  reference.write("more " + utf8(0x5B57) + "\r\n\x1b[?1049l");
  const std::string primaryAfter = everyRow(reference);
  ASSERT_NE(before, after);

  for (long k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    ASSERT_LT(k, 100000);
    Term t(20, 5, 50);
    fill(t, c.alternate);
    g_allocationsLeft = k;
    const GhosttyResult r = ghostty_terminal_resize(t.t, c.cols, c.rows, 8, 16);
    g_allocationsLeft = -1;
    if (r == GHOSTTY_SUCCESS) {
      EXPECT_GT(k, 0);
      EXPECT_EQ(bothScreens(t, c.alternate), after);
      break;
    }
    ASSERT_EQ(r, GHOSTTY_OUT_OF_MEMORY);
    ASSERT_EQ(bothScreens(t, c.alternate), before);
    ASSERT_EQ(ghostty_terminal_resize(t.t, c.cols, c.rows, 8, 16), GHOSTTY_SUCCESS);
    EXPECT_EQ(bothScreens(t, c.alternate), after);
    t.write("more " + utf8(0x5B57) + "\r\n\x1b[?1049l");
    EXPECT_EQ(everyRow(t), primaryAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VtResizeOutOfMemory,
                         ::testing::Values(OomResizeCase{"narrower", 13, 5, false},
                                           OomResizeCase{"wider", 27, 5, false}, OomResizeCase{"taller", 20, 9, false},
                                           OomResizeCase{"shorter", 20, 2, false},
                                           OomResizeCase{"narrower_and_taller", 14, 8, false},
                                           OomResizeCase{"narrower_on_the_alternate_screen", 11, 5, true},
                                           OomResizeCase{"wider_on_the_alternate_screen", 31, 5, true},
                                           OomResizeCase{"taller_on_the_alternate_screen", 20, 8, true},
                                           OomResizeCase{"shorter_on_the_alternate_screen", 20, 2, true},
                                           OomResizeCase{"narrower_and_taller_on_the_alternate_screen", 9, 7, true},
                                           OomResizeCase{"wider_and_shorter_on_the_alternate_screen", 26, 3, true}),
                         [](const ::testing::TestParamInfo<OomResizeCase>& i) { return std::string(i.param.name); });

}  // namespace
