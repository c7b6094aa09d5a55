// libFuzzer target for the terminal engine, driven through its C interface.
//
// The input is a program: each step takes one control byte that picks an action and, for writes, the
// length of the next chunk. Bytes are written in chunks of those lengths, interleaved with resizes,
// viewport scrolls, render-state walks, grid references and mode changes. Callbacks are installed and
// one of them updates a second render state from inside the write, as the controller does. The reply
// callback can be told to call back into its terminal (write, resize, switch modes, throw, free it);
// a terminal freed that way is replaced by a fresh one once the write has returned.
#include "vt_abi.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

GhosttyRenderStateImpl* g_callbackState = nullptr;
size_t g_replyBytes = 0;

uint8_t g_reentry = 0;  // what the reply callback does to its own terminal
bool g_freed = false;

void onWrite(GhosttyTerminalImpl* t, void*, const uint8_t* d, size_t n) {
  // touch every byte so that a bad pointer or length shows up under the sanitizers
  for (size_t i = 0; i < n; ++i) g_replyBytes += d[i];
  static const uint8_t more[] = "x\x1b[6n\x1b[c";
  switch (g_reentry % 8) {
    case 1: ghostty_terminal_vt_write(t, more, sizeof more - 1); break;                       // dropped
    case 2: ghostty_terminal_resize(t, 1 + g_reentry % 50, 1 + g_reentry % 7, 8, 16); break;  // refused
    case 3: ghostty_terminal_mode_set(t, 1049, g_reentry & 8); break;                         // refused
    case 4: ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_BELL, nullptr); break;
    case 5:  // as an allocation failure inside the write would
      g_reentry = 0;
      throw std::bad_alloc();
    case 6:  // deferred to the end of the write; nothing may call back afterwards
      g_reentry = 0;
      g_freed = true;
      ghostty_terminal_free(t);
      break;
    default: break;
  }
}

bool onSize(GhosttyTerminalImpl* t, void*, GhosttySizeReportSize* out) {
  ghostty_render_state_update(g_callbackState, t);
  uint16_t cols = 0, rows = 0;
  ghostty_render_state_get(g_callbackState, GHOSTTY_RENDER_STATE_DATA_COLS, &cols);
  ghostty_render_state_get(g_callbackState, GHOSTTY_RENDER_STATE_DATA_ROWS, &rows);
  out->cols = cols;
  out->rows = rows;
  out->cell_width_px = 8;
  out->cell_height_px = 16;
  return true;
}

bool onDa(GhosttyTerminalImpl*, void*, GhosttyDeviceAttributes* out) {
  out->primary_level = 62;
  out->primary_feature_count = 1000;  // more than the array holds: the engine must bound it
  return true;
}

bool onScheme(GhosttyTerminalImpl*, void*, uint32_t* out) {
  *out = 1;
  return true;
}

GhosttyString onEnquiry(GhosttyTerminalImpl*, void*) {
  static const uint8_t answer[] = "answer";
  return {answer, sizeof answer - 1};
}

void bell(GhosttyTerminalImpl*, void*) {}

// A stand-in PNG decoder: the first two bytes give the size; sometimes it lies about the length.
bool decodePng(void*, const GhosttyAllocator* alloc, const uint8_t* png, size_t len, GhosttySysImage* out) {
  if (len < 3) return false;
  out->width = png[0] % 9;
  out->height = png[1] % 9;
  out->len = size_t(out->width) * out->height * 4 + (png[2] == 'x' ? 1 : 0);
  out->pixels = static_cast<uint8_t*>(ghostty_alloc(alloc, out->len ? out->len : 1));
  if (out->pixels && out->len) std::memset(out->pixels, png[2], out->len);
  return png[2] != 'n';
}

// What a reader keeps of a consumed row: each cell's raw value, code points, style and whether it has a
// background of its own. A row the render state reports clean must read exactly as it was consumed.
struct CellPicture {
  uint64_t raw = 0;
  std::vector<uint32_t> cps;
  GhosttyStyle style{};
  bool hasBackground = false;
  bool operator==(const CellPicture& o) const {
    return raw == o.raw && cps == o.cps && hasBackground == o.hasBackground &&
           std::memcmp(&style, &o.style, sizeof style) == 0;
  }
};
std::vector<std::vector<CellPicture>> g_consumed;  // of the render state `frame`, by viewport row
GhosttyRenderStateImpl* g_consumedState = nullptr;

// The raw value fixes a cell's number of code points when that is 0 or 1, and whether an empty cell has a
// background of its own (vt_abi.h): one snapshot where equal raw values disagree breaks the readers that
// decode a raw value once.
struct RawFacts {
  uint32_t len;
  bool hasBackground;
};

void walk(GhosttyRenderStateImpl* rs, GhosttyRenderStateRowIteratorImpl* rows, GhosttyRenderStateRowCellsImpl* cells,
          bool consume) {
  int32_t dirty = 0;
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_DIRTY, &dirty);
  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  ghostty_render_state_colors_get(rs, &colors);
  for (uint32_t what = 10; what <= 17; ++what) {
    uint64_t v = 0;
    ghostty_render_state_get(rs, what, &v);
  }
  if (ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &rows) != GHOSTTY_SUCCESS) return;
  std::vector<uint32_t> cps;
  const bool tracked = rs == g_consumedState;          // the one state whose consumed rows are kept
  std::vector<std::pair<uint64_t, RawFacts>> decoded;  // small grids: a linear search is enough
  std::vector<CellPicture> row;
  size_t y = 0;
  while (ghostty_render_state_row_iterator_next(rows)) {
    bool d = false;
    ghostty_render_state_row_get(rows, GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY, &d);
    row.clear();
    if (ghostty_render_state_row_get(rows, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &cells) != GHOSTTY_SUCCESS) continue;
    while (ghostty_render_state_row_cells_next(cells)) {
      uint64_t raw = 0;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw);
      uint32_t cp = 0;
      int32_t wide = 0;
      uint16_t style = 0;
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_CODEPOINT, &cp);
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &wide);
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_STYLE_ID, &style);
      GhosttyStyle st{};
      st.size = sizeof st;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &st);
      uint32_t len = 0;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &len);
      if (len > 0) {
        cps.assign(len, 0);
        ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF, cps.data());
      }
      GhosttyColorRgb bg{};
      const bool hasBackground = ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR,
                                                                    &bg) == GHOSTTY_SUCCESS;
      const RawFacts facts{len > 1 ? 2u : len, hasBackground};
      bool seen = false;
      for (const auto& [r, f] : decoded)
        if (r == raw) {
          seen = true;
          if ((f.len <= 1 || facts.len <= 1) && (f.len != facts.len || f.hasBackground != facts.hasBackground))
            __builtin_trap();  // equal raw values, different kinds of content
        }
      if (!seen && decoded.size() < 4096) decoded.push_back({raw, facts});
      if (tracked) {
        CellPicture cell;
        cell.raw = raw;
        if (len > 0) cell.cps = cps;
        cell.style = st;
        cell.hasBackground = hasBackground;
        row.push_back(std::move(cell));
      }
    }
    if (tracked) {
      if (!d && dirty != GHOSTTY_RENDER_STATE_DIRTY_FULL && y < g_consumed.size() && !g_consumed[y].empty() &&
          g_consumed[y] != row)
        __builtin_trap();  // a row reported clean reads differently from when it was consumed
      if (consume) {
        if (g_consumed.size() <= y) g_consumed.resize(y + 1);
        g_consumed[y] = row;
      }
    }
    if (consume) {
      bool f = false;
      ghostty_render_state_row_set(rows, GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY, &f);
    }
    ++y;
  }
  if (consume) {
    int32_t clean = 0;
    ghostty_render_state_set(rs, GHOSTTY_RENDER_STATE_OPT_DIRTY, &clean);
  }
}

void probeGrid(GhosttyTerminalImpl* t, uint8_t a, uint8_t b, uint8_t c) {
  GhosttyPoint p{};
  p.tag = (a & 1) ? GHOSTTY_POINT_SCREEN : GHOSTTY_POINT_ACTIVE;
  p.x = b;
  size_t total = 0;
  ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_TOTAL_ROWS, &total);
  p.y = total ? uint32_t((uint32_t(c) * 257u + a) % (total + 2)) : c;
  GhosttyGridRef ref{};
  ref.size = sizeof ref;
  if (ghostty_terminal_grid_ref(t, p, &ref) != GHOSTTY_SUCCESS) return;
  uint64_t v = 0;
  ghostty_grid_ref_cell(&ref, &v);
  ghostty_grid_ref_row(&ref, &v);
  bool wrap = false;
  ghostty_row_get(v, GHOSTTY_ROW_DATA_WRAP, &wrap);
  GhosttyStyle st{};
  st.size = sizeof st;
  ghostty_grid_ref_style(&ref, &st);
  uint32_t buf[4];
  size_t n = 0;
  if (ghostty_grid_ref_graphemes(&ref, buf, 4, &n) == GHOSTTY_OUT_OF_SPACE) {
    std::vector<uint32_t> big(n);
    ghostty_grid_ref_graphemes(&ref, big.data(), big.size(), &n);
  }
  GhosttyTerminalScrollbar sb{};
  ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_SCROLLBAR, &sb);
  size_t sbRows = 0;
  ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &sbRows);
  if (sbRows != sb.total - sb.len || sb.offset > sb.total - sb.len) __builtin_trap();  // the scrollbar invariant
}

void walkImages(GhosttyTerminalImpl* t) {
  GhosttyKittyGraphicsImpl* kg = nullptr;
  if (ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS, &kg) != GHOSTTY_SUCCESS) return;
  GhosttyKittyPlacementIteratorImpl* it = nullptr;
  ghostty_kitty_graphics_placement_iterator_new(nullptr, &it);
  if (ghostty_kitty_graphics_get(kg, GHOSTTY_KITTY_GRAPHICS_DATA_PLACEMENT_ITERATOR, &it) == GHOSTTY_SUCCESS) {
    while (ghostty_kitty_graphics_placement_next(it)) {
      uint32_t id = 0;
      ghostty_kitty_graphics_placement_get(it, GHOSTTY_KITTY_PLACEMENT_DATA_IMAGE_ID, &id);
      GhosttyKittyImageImpl* img = ghostty_kitty_graphics_image(kg, id);
      if (img) {
        const uint8_t* data = nullptr;
        size_t len = 0;
        ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_DATA_PTR, &data);
        ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_DATA_LEN, &len);
        for (size_t i = 0; i < len; i += 61) g_replyBytes += data[i];
      }
      GhosttyPlacementRenderInfo info{};
      info.size = sizeof info;
      ghostty_kitty_graphics_placement_render_info(it, img, t, &info);
    }
  }
  ghostty_kitty_graphics_placement_iterator_free(it);
}

// Copy a selection between two grid references, as the controller does.
void formatSelection(GhosttyTerminalImpl* t, uint8_t a, uint8_t b, uint8_t c) {
  size_t total = 0;
  ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_TOTAL_ROWS, &total);
  if (total == 0) return;
  GhosttyPoint p{};
  p.tag = GHOSTTY_POINT_SCREEN;
  GhosttySelection sel{};
  sel.size = sizeof sel;
  sel.start.size = sel.end.size = sizeof(GhosttyGridRef);
  p.x = a % 8;
  p.y = uint32_t(b % total);
  if (ghostty_terminal_grid_ref(t, p, &sel.start) != GHOSTTY_SUCCESS) return;
  p.x = c;
  p.y = uint32_t((b + c) % total);
  if (ghostty_terminal_grid_ref(t, p, &sel.end) != GHOSTTY_SUCCESS) return;
  sel.rectangle = a & 16;
  GhosttyFormatterOptions o{};
  o.size = sizeof o;
  o.unwrap = a & 32;
  o.selection = &sel;
  GhosttyFormatterImpl* f = nullptr;
  if (ghostty_formatter_terminal_new(nullptr, &f, t, o) != GHOSTTY_SUCCESS) return;
  uint8_t* out = nullptr;
  size_t len = 0;
  if (ghostty_formatter_format_alloc(f, nullptr, &out, &len) == GHOSTTY_SUCCESS && out) ghostty_free(nullptr, out, len);
  ghostty_formatter_free(f);
}

void encodeInput(GhosttyTerminalImpl* t, uint8_t a, uint8_t b, uint8_t c) {
  static GhosttyKeyEventImpl* ke = nullptr;
  static GhosttyKeyEncoderImpl* kenc = nullptr;
  static GhosttyMouseEventImpl* me = nullptr;
  static GhosttyMouseEncoderImpl* menc = nullptr;
  if (!ke) {
    ghostty_key_event_new(nullptr, &ke);
    ghostty_key_encoder_new(nullptr, &kenc);
    ghostty_mouse_event_new(nullptr, &me);
    ghostty_mouse_encoder_new(nullptr, &menc);
  }
  char buf[128];
  size_t n = 0;
  static const char text[] = "a\xc3\xa9";
  ghostty_key_event_set_action(ke, a % 3);
  ghostty_key_event_set_key(ke, b % 180);
  ghostty_key_event_set_mods(ke, c & 15);
  ghostty_key_event_set_unshifted_codepoint(ke, (c & 16) ? b : 0);
  ghostty_key_event_set_utf8(ke, (c & 32) ? text : nullptr, (c & 32) ? 1 + (a & 1) * 2 : 0);
  ghostty_key_event_set_composing(ke, c & 64);
  ghostty_key_encoder_setopt_from_terminal(kenc, t);
  ghostty_key_encoder_encode(kenc, ke, buf, (a & 8) ? 2 : sizeof buf, &n);

  GhosttyMouseEncoderSize sz{};
  sz.size = sizeof sz;
  sz.screen_width = 800;
  sz.screen_height = 400;
  sz.cell_width = (a & 4) ? 0 : 10;
  sz.cell_height = 20;
  sz.padding_left = c & 3;
  ghostty_mouse_encoder_setopt(menc, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &sz);
  ghostty_mouse_encoder_setopt_from_terminal(menc, t);
  ghostty_mouse_event_set_action(me, a % 3);
  ghostty_mouse_event_set_button(me, b % 12);
  ghostty_mouse_event_set_mods(me, c & 15);
  const float far = (c & 128) ? INFINITY : 3.4e38f;
  ghostty_mouse_event_set_position(me, (a & 64) ? GhosttyMousePosition{(b & 1) ? far : -far, (b & 2) ? NAN : far}
                                                : GhosttyMousePosition{float(int8_t(b)) * 13.7f, float(c) * 7.3f});
  ghostty_mouse_encoder_encode(menc, me, buf, sizeof buf, &n);
}

// Options the program changes while output flows: configured colours and palette, limits, and a
// callback unset and set again.
void setOption(GhosttyTerminalImpl* t, uint8_t a, uint8_t b, uint8_t c) {
  GhosttyColorRgb rgb{a, b, c};
  switch (c % 7) {
    case 0: ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND, (a & 1) ? &rgb : nullptr); break;
    case 1: ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, (a & 1) ? &rgb : nullptr); break;
    case 2: ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_COLOR_CURSOR, (a & 1) ? &rgb : nullptr); break;
    case 3: {
      uint8_t palette[768];
      for (size_t i = 0; i < sizeof palette; ++i) palette[i] = uint8_t(i * a + b);
      ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_COLOR_PALETTE, (a & 1) ? palette : nullptr);
      break;
    }
    case 4: {
      size_t apc = size_t(b) * 64;
      ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES, &apc);
      break;
    }
    case 5: {
      uint64_t limit = uint64_t(b) * 256;
      ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT, &limit);
      break;
    }
    default:
      ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SIZE, (a & 1) ? reinterpret_cast<const void*>(&onSize) : nullptr);
      break;
  }
}

GhosttyTerminalImpl* makeTerminal() {
  GhosttyTerminalOptions o{};
  o.cols = 20;
  o.rows = 6;
  o.max_scrollback = 50;
  GhosttyTerminalImpl* t = nullptr;
  if (ghostty_terminal_new(nullptr, &t, o) != GHOSTTY_SUCCESS) return nullptr;
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&onWrite));
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SIZE, reinterpret_cast<const void*>(&onSize));
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES, reinterpret_cast<const void*>(&onDa));
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_COLOR_SCHEME, reinterpret_cast<const void*>(&onScheme));
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_ENQUIRY, reinterpret_cast<const void*>(&onEnquiry));
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_BELL, reinterpret_cast<const void*>(&bell));
  size_t apc = 4096;
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES, &apc);
  uint64_t imageLimit = 4096;
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT, &imageLimit);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_reentry = 0;
  g_freed = false;
  GhosttyTerminalImpl* t = makeTerminal();
  if (!t) return 0;
  GhosttyRenderStateImpl* frame = nullptr;
  GhosttyRenderStateRowIteratorImpl* rows = nullptr;
  GhosttyRenderStateRowCellsImpl* cells = nullptr;
  ghostty_render_state_new(nullptr, &frame);
  g_consumedState = frame;
  g_consumed.clear();
  ghostty_render_state_new(nullptr, &g_callbackState);
  ghostty_render_state_row_iterator_new(nullptr, &rows);
  ghostty_render_state_row_cells_new(nullptr, &cells);
  ghostty_sys_set(GHOSTTY_SYS_OPT_DECODE_PNG, reinterpret_cast<const void*>(&decodePng));

  size_t i = 0;
  while (i < size) {
    uint8_t op = data[i++];
    auto arg = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    switch (op >> 5) {
      case 0:
      case 1:
      case 2:
      case 3: {  // write the next chunk (1..128 bytes)
        size_t len = size_t(op & 0x7F) + 1;
        len = len > size - i ? size - i : len;
        ghostty_terminal_vt_write(t, data + i, len);
        i += len;
        if (g_freed) {  // a callback freed the terminal: the write has freed it by now
          g_freed = false;
          t = makeTerminal();
          if (!t) i = size;
        }
        break;
      }
      case 4: {  // resize
        uint32_t c = 1 + arg() % 120, r = 1 + arg() % 40;
        ghostty_terminal_resize(t, c, r, op & 1 ? 0 : 9, op & 2 ? 0 : 18);
        break;
      }
      case 5: {  // scroll the viewport
        GhosttyTerminalScrollViewport s{};
        s.tag = op % 3;
        uint8_t d = arg();
        // the two extreme bytes stand for the extremes of the type
        s.delta = d == 0x80 ? INT64_MIN : d == 0x7F ? INT64_MAX : int64_t(int8_t(d));
        ghostty_terminal_scroll_viewport(t, s);
        break;
      }
      case 6:  // render and walk, images included
        ghostty_render_state_update(frame, t);
        walk(frame, rows, cells, op & 1);
        walkImages(t);
        break;
      case 7: {  // grid references and modes
        uint8_t a = arg(), b = arg(), c = arg();
        probeGrid(t, a, b, c);
        if (op & 1) formatSelection(t, a, b, c);
        if (op & 2) encodeInput(t, a, b, c);
        if (op & 4) setOption(t, a, b, c);
        if (op & 8) g_reentry = c;
        static const uint32_t modes[] = {1, 6, 7, 25, 47, 1000, 1047, 1049, 2004, 2026, 2027, 2048, 0x8004, 0x8014};
        uint32_t m = modes[a % (sizeof modes / sizeof modes[0])];
        ghostty_terminal_mode_set(t, m, b & 1);
        bool v = false;
        ghostty_terminal_mode_get(t, m, &v);
        break;
      }
    }
  }
  if (!t) t = makeTerminal();
  if (!t) __builtin_trap();
  g_reentry = 0;
  ghostty_render_state_update(frame, t);
  walk(frame, rows, cells, true);

  // Whatever came before, the terminal still takes input: abort any sequence, reset, print.
  static const uint8_t tail[] =
      "\x18\x1b\\\x1b"
      "cZ";
  ghostty_terminal_vt_write(t, tail, sizeof tail - 1);
  GhosttyGridRef home{};
  home.size = sizeof home;
  uint64_t raw = 0;
  uint32_t cp = 0;
  if (ghostty_terminal_grid_ref(t, GhosttyPoint{}, &home) != GHOSTTY_SUCCESS ||
      ghostty_grid_ref_cell(&home, &raw) != GHOSTTY_SUCCESS ||
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_CODEPOINT, &cp) != GHOSTTY_SUCCESS || cp != 'Z')
    __builtin_trap();

  ghostty_render_state_row_cells_free(cells);
  ghostty_render_state_row_iterator_free(rows);
  ghostty_render_state_free(g_callbackState);
  g_callbackState = nullptr;
  ghostty_render_state_free(frame);
  ghostty_terminal_free(t);
  return 0;
}
