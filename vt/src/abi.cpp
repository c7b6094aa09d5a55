// The exported C entry points. Each one guards the engine: no exception crosses the boundary and no
// result outside {0, -1, -2, -3, -4} is ever returned.
#include "encoders.h"
#include "engine.h"
#include "render_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace vt;

namespace {
// The C handle types only stand in for engine classes. These casts reinterpret the pointer and
// check nothing, so an entry point has to test its handle for null before it dereferences the
// result.
Terminal* T(GhosttyTerminalImpl* t) { return reinterpret_cast<Terminal*>(t); }
RenderState* RS(GhosttyRenderStateImpl* p) { return reinterpret_cast<RenderState*>(p); }
RowIterator* RI(GhosttyRenderStateRowIteratorImpl* p) { return reinterpret_cast<RowIterator*>(p); }
RowCells* RC(GhosttyRenderStateRowCellsImpl* p) { return reinterpret_cast<RowCells*>(p); }

// Obj is named by the caller and Handle is deduced from out. The nothrow form of new turns a
// failed allocation into a null pointer, so this path reports it as a result code, and *out is
// written only on success.
template <class Obj, class Handle>
GhosttyResult newObject(Handle** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  Obj* o = new (std::nothrow) Obj();
  if (!o) return GHOSTTY_OUT_OF_MEMORY;
  *out = reinterpret_cast<Handle*>(o);
  return GHOSTTY_SUCCESS;
}

// A cell read through a grid reference. The table's style ids are wider than the 16 bits a raw value
// carries: an id beyond them reads as 0xFFFF (a cell with a style of its own; the style itself is read
// with ghostty_grid_ref_style).
Cell exportCell(const Screen& s, Cell c) {
  const Terminal& t = s.term();
  const StyleId sid = cellStyle(c);
  // Only the upper half is replaced: a cell with style id 0x12345 keeps its low 32 bits and comes
  // out with 0xFFFF above them. sid keeps the true id for the lookup further down.
  if (sid > 0xFFFF) c = (c & 0xFFFFFFFFull) | (Cell(0xFFFF) << 32);
  // In a grapheme cell the code point field holds a cluster index, which means nothing outside the
  // engine. It is swapped for the cluster's first code point: a cluster of 0x65, 0x301 exports as
  // 0x65, still marked as a grapheme. An index that is no longer valid, or an empty cluster,
  // exports as code point 0.
  if (cellIsGrapheme(c)) {
    uint32_t idx = cellCp(c);
    if (t.clusterValid(idx) && !t.cluster(idx).empty()) return cellWithCp(c, t.cluster(idx)[0], kKindGrapheme);
    return cellWithCp(c, 0, kKindCodepoint);
  }
  // An empty narrow cell whose style has a background is exported as background-only. The lookup
  // uses sid and not the id in c, because c may by now carry the 0xFFFF marker.
  if (cellCp(c) == 0 && cellWide(c) == kNarrow && sid != 0 && colorTag(t.styles().get(sid).bg) != 0)
    return cellWithCp(c, 0, kKindBgOnly);
  return c;
}

// The caller fills in size before the call. A struct smaller than this build's is refused, so that
// exportStyle does not write past its end.
bool styleOutOk(const GhosttyStyle* out) { return out && out->size >= sizeof(GhosttyStyle); }

// Tag 1 is a palette index in the low byte, looked up in the render state's own palette. Any other
// tag is read as packed red, green, blue: low bytes 0x112233 give 0x11, 0x22, 0x33. Tag 0 means no
// color and has to be ruled out by the caller.
Rgb resolve(const RenderState& rs, StyleColor c) {
  if (colorTag(c) == 1) {
    const auto& p = rs.colors.palette[c & 0xFF];
    return {p.r, p.g, p.b};
  }
  return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

GhosttyDecodePngFn g_decodePng = nullptr;  // the one process-wide slot

// Ends an entry point that may call back: a free that one of its callbacks asked for happens now,
// once the outermost call on the terminal is over.
void settle(GhosttyTerminalImpl* t) {
  // In a nested call, made from a callback, busy() still holds and the delete is left to the outer
  // call. After this returns the terminal may be gone, so callers must not touch t again.
  if (T(t)->freePending() && !T(t)->busy()) delete T(t);
}
}  // namespace

namespace vt {
// Unpacks the 16 opaque bytes of a grid reference: screen pointer at 0, physical row at 8, column
// at 12, layout generation at 14. memcpy is used because the byte array need not be aligned for
// these types. The fixed width of 8 requires 64-bit pointers.
bool decodeRef(const GhosttyGridRef* ref, DecodedRef& d) {
  if (!ref || ref->size < sizeof(GhosttyGridRef)) return false;
  uint16_t gen;
  std::memcpy(&d.screen, ref->opaque, 8);
  std::memcpy(&d.phys, ref->opaque + 8, 4);
  std::memcpy(&d.col, ref->opaque + 12, 2);
  std::memcpy(&gen, ref->opaque + 14, 2);
  // A reference stops working once the screen's layoutGen differs from the stored one, since its
  // row and column may then mean another cell. The test reads through the stored pointer, so the
  // screen must still exist.
  if (!d.screen || gen != d.screen->layoutGen) return false;
  if (d.phys >= d.screen->meta.size() || d.col >= d.screen->cols) return false;
  return true;
}
}  // namespace vt

// ---- terminal -------------------------------------------------------------------------------------
GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminalImpl** out, GhosttyTerminalOptions o) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  if (o.cols == 0 || o.rows == 0) return GHOSTTY_INVALID_VALUE;
  // The product is taken in size_t so it cannot wrap in a narrower type before the comparison. An
  // oversized grid is turned down before anything is allocated.
  if (size_t(o.cols) * o.rows > kMaxGridCells) return GHOSTTY_OUT_OF_MEMORY;
  return guarded([&] {
    // The limit is compared in the option's own type and narrowed afterwards, so a huge request
    // becomes the maximum and not a truncated small number.
    size_t sb = o.max_scrollback > kMaxScrollbackRows ? kMaxScrollbackRows : size_t(o.max_scrollback);
    // A plain new may throw; guarded turns that into a result code, and *out is then left as it
    // was.
    auto* t = new Terminal(o.cols, o.rows, sb);
    *out = t->handle();
    return GHOSTTY_SUCCESS;
  });
}

void ghostty_terminal_free(GhosttyTerminalImpl* t) {
  if (!t) return;
  if (T(t)->busy()) T(t)->deferFree();  // from a callback: the outer call frees it
  else delete T(t);
}

void ghostty_terminal_vt_write(GhosttyTerminalImpl* t, const uint8_t* data, size_t len) {
  if (!t || !data || len == 0) return;
  // The function returns void, so the caller never sees this result. It only decides whether the
  // parser has to be reset below.
  const GhosttyResult r = guarded([&] {
    T(t)->write(data, len);
    return GHOSTTY_SUCCESS;
  });
  // This has to come before settle, which may delete the terminal.
  if (r != GHOSTTY_SUCCESS) T(t)->abandonSequence();  // the rest of this write is dropped
  settle(t);
}

GhosttyResult ghostty_terminal_resize(GhosttyTerminalImpl* t, uint32_t cols, uint32_t rows, uint32_t cw, uint32_t ch) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  // The result is held in a local because settle may delete the terminal before the return.
  GhosttyResult r = guarded([&] { return T(t)->resize(cols, rows, cw, ch); });
  settle(t);
  return r;
}

GhosttyResult ghostty_terminal_set(GhosttyTerminalImpl* t, uint32_t opt, const void* v) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  GhosttyResult r = guarded([&] { return T(t)->setOption(opt, v); });
  settle(t);
  return r;
}

GhosttyResult ghostty_terminal_get(GhosttyTerminalImpl* t, uint32_t what, void* out) {
  if (!t || !out) return GHOSTTY_INVALID_VALUE;
  // Answered here, ahead of the general lookup. It stores a pointer, so out must point to a
  // pointer variable.
  if (what == GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS) {
    *static_cast<GhosttyKittyGraphicsImpl**>(out) = kittyStore(*T(t));
    return GHOSTTY_SUCCESS;
  }
  return guarded([&] { return T(t)->get(what, out); });
}

GhosttyResult ghostty_terminal_mode_get(GhosttyTerminalImpl* t, uint32_t mode, bool* out) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  return T(t)->modeGet(mode, out);
}

GhosttyResult ghostty_terminal_mode_set(GhosttyTerminalImpl* t, uint32_t mode, bool value) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  return guarded([&] { return T(t)->modeSet(mode, value); });
}

void ghostty_terminal_scroll_viewport(GhosttyTerminalImpl* t, GhosttyTerminalScrollViewport s) {
  if (t) T(t)->scrollViewport(s);
}

GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminalImpl* t, GhosttyPoint p, GhosttyGridRef* out) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  return T(t)->gridRef(p, out);
}

// ---- cells, rows, grid references -----------------------------------------------------------------
GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef* ref, uint64_t* out) {
  DecodedRef d;
  if (!out || !decodeRef(ref, d)) return GHOSTTY_INVALID_VALUE;
  *out = exportCell(*d.screen, d.screen->readRow(d.phys)[d.col]);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_grid_ref_row(const GhosttyGridRef* ref, uint64_t* out) {
  DecodedRef d;
  // A raw row is a single bit, 1 when the row's wrap flag is set, which ghostty_row_get reads back
  // from bit 0.
  if (!out || !decodeRef(ref, d)) return GHOSTTY_INVALID_VALUE;
  *out = d.screen->meta[d.phys].wrap ? 1u : 0u;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_grid_ref_style(const GhosttyGridRef* ref, GhosttyStyle* out) {
  DecodedRef d;
  if (!styleOutOk(out) || !decodeRef(ref, d)) return GHOSTTY_INVALID_VALUE;
  // The style id is taken from the stored cell, not from an exported raw value, so ids above
  // 0xFFFF still find their own style.
  Cell c = d.screen->readRow(d.phys)[d.col];
  exportStyle(d.screen->term().styles().get(cellStyle(c)), out);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef* ref, uint32_t* buf, size_t cap, size_t* n) {
  DecodedRef d;
  if (!n || !decodeRef(ref, d)) return GHOSTTY_INVALID_VALUE;
  Cell c = d.screen->readRow(d.phys)[d.col];
  const Terminal& t = d.screen->term();
  const uint32_t* cps = nullptr;
  size_t count = 0;
  // For a grapheme cell this is the cluster index; for others it is the code point itself. A stale
  // index leaves the count at 0, as do blank cells and the spacers beside wide characters.
  uint32_t single = cellCp(c);
  if (cellIsGrapheme(c)) {
    if (t.clusterValid(single)) {
      cps = t.cluster(single).data();
      count = t.cluster(single).size();
    }
  } else if (single != 0 && cellWide(c) != kSpacerTail && cellWide(c) != kSpacerHead) {
    cps = &single;
    count = 1;
  }
  *n = count;
  // *n is already set at this point, so a caller can pass capacity 0 to learn the size. A cluster
  // of 3 with cap 2 gives *n = 3 and no copy.
  if (count > cap) return GHOSTTY_OUT_OF_SPACE;
  if (count > 0) {
    // A null buffer is an error only when there is something to copy; an empty cell succeeds with
    // buf null and cap 0.
    if (!buf) return GHOSTTY_INVALID_VALUE;
    std::memcpy(buf, cps, count * sizeof(uint32_t));
  }
  return GHOSTTY_SUCCESS;
}

// Works on the raw value alone, with no terminal needed, so a cell read earlier can be decoded at
// any time.
GhosttyResult ghostty_cell_get(uint64_t cell, uint32_t what, void* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  switch (what) {
    case GHOSTTY_CELL_DATA_CODEPOINT:
      *static_cast<uint32_t*>(out) = cellKind(cell) == kKindBgOnly ? 0 : cellCp(cell);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_CELL_DATA_WIDE: *static_cast<int32_t*>(out) = int32_t(cellWide(cell)); return GHOSTTY_SUCCESS;
    // The id sits in the 16 bits from bit 32 up, which is why exportCell caps larger ids at
    // 0xFFFF.
    case GHOSTTY_CELL_DATA_STYLE_ID: *static_cast<uint16_t*>(out) = uint16_t(cell >> 32); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_row_get(uint64_t row, uint32_t what, void* out) {
  if (!out || what != GHOSTTY_ROW_DATA_WRAP) return GHOSTTY_INVALID_VALUE;
  *static_cast<bool*>(out) = (row & 1) != 0;
  return GHOSTTY_SUCCESS;
}

// ---- render state ---------------------------------------------------------------------------------
GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderStateImpl** out) {
  return newObject<RenderState>(out);
}

void ghostty_render_state_free(GhosttyRenderStateImpl* rs) { delete RS(rs); }

GhosttyResult ghostty_render_state_update(GhosttyRenderStateImpl* rs, GhosttyTerminalImpl* t) {
  if (!rs || !t) return GHOSTTY_INVALID_VALUE;
  return guarded([&] { return RS(rs)->update(*T(t)); });
}

GhosttyResult ghostty_render_state_get(GhosttyRenderStateImpl* p, uint32_t what, void* out) {
  if (!p || !out) return GHOSTTY_INVALID_VALUE;
  RenderState& rs = *RS(p);
  switch (what) {
    case GHOSTTY_RENDER_STATE_DATA_COLS: *static_cast<uint16_t*>(out) = rs.cols; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_ROWS: *static_cast<uint16_t*>(out) = rs.rows; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_DIRTY: *static_cast<int32_t*>(out) = rs.dirty; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR: {
      // out is read as well as written through: it must point to an iterator the caller already
      // created. The iterator is bound to this state, without owning it, and rewound to -1, so
      // next must be called before the first row can be read.
      auto* it = *static_cast<GhosttyRenderStateRowIteratorImpl**>(out);
      if (!it) return GHOSTTY_INVALID_VALUE;
      RI(it)->rs = &rs;
      RI(it)->row = -1;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE:
      *static_cast<int32_t*>(out) = rs.cursorShape;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE: *static_cast<bool*>(out) = rs.cursorVisible; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING:
      *static_cast<bool*>(out) = rs.cursorBlinking;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD_INPUT: *static_cast<bool*>(out) = false; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_HAS_VALUE:
      *static_cast<bool*>(out) = rs.cursorInViewport && rs.rows > 0;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X:
      // Without a visible position the result is NO_VALUE and out is left untouched. The HAS_VALUE
      // query above uses the same condition, so the two agree.
      if (!rs.cursorInViewport || rs.rows == 0) return GHOSTTY_NO_VALUE;
      *static_cast<uint16_t*>(out) = rs.cursorX;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y:
      if (!rs.cursorInViewport || rs.rows == 0) return GHOSTTY_NO_VALUE;
      *static_cast<uint16_t*>(out) = rs.cursorY;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_WIDE_TAIL:
      if (!rs.cursorInViewport || rs.rows == 0) return GHOSTTY_NO_VALUE;
      *static_cast<bool*>(out) = rs.cursorWideTail;
      return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_render_state_set(GhosttyRenderStateImpl* p, uint32_t opt, const void* v) {
  if (!p || !v || opt != GHOSTTY_RENDER_STATE_OPT_DIRTY) return GHOSTTY_INVALID_VALUE;
  int32_t level = *static_cast<const int32_t*>(v);
  // Levels run from 0 to 2. The new level replaces the old one rather than merging with it, so 0
  // clears the state's dirty mark; the per-row flags are separate and stay as they are.
  if (level < 0 || level > 2) return GHOSTTY_INVALID_VALUE;
  RS(p)->dirty = level;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_colors_get(GhosttyRenderStateImpl* p, GhosttyRenderStateColors* out) {
  if (!p || !out || out->size < sizeof(GhosttyRenderStateColors)) return GHOSTTY_INVALID_VALUE;
  std::memcpy(out, &RS(p)->colors, sizeof *out);
  // The copy overwrites the caller's size field too, so it is set again here. A caller that passed
  // a larger struct learns how many bytes were really filled.
  out->size = sizeof *out;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*, GhosttyRenderStateRowIteratorImpl** out) {
  return newObject<RowIterator>(out);
}

void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIteratorImpl* it) { delete RI(it); }

bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIteratorImpl* p) {
  if (!p) return false;
  RowIterator& it = *RI(p);
  // The cast to a signed type matters because row starts at -1. With 24 rows the calls step
  // through 0 to 23 and then return false.
  if (!it.rs || it.row + 1 >= int64_t(it.rs->rows)) {
    // Parks the iterator one past the last row, so row_get and row_set refuse it until it is bound
    // again or the state gains rows.
    if (it.rs) it.row = it.rs->rows;
    return false;
  }
  ++it.row;
  return true;
}

GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIteratorImpl* p, uint32_t what, void* out) {
  if (!p || !out) return GHOSTTY_INVALID_VALUE;
  RowIterator& it = *RI(p);
  // Tested on each call against the state's present row count, because an update can change it
  // after the iterator was positioned.
  if (!it.rs || it.row < 0 || it.row >= int64_t(it.rs->rows)) return GHOSTTY_INVALID_VALUE;
  switch (what) {
    case GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY:
      *static_cast<bool*>(out) = it.rs->rowSnaps[size_t(it.row)].dirty;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_ROW_DATA_CELLS: {
      // Like the row iterator, the cells object must already exist and is only bound here. It
      // copies the row number, so moving the iterator on does not move it.
      auto* c = *static_cast<GhosttyRenderStateRowCellsImpl**>(out);
      if (!c) return GHOSTTY_INVALID_VALUE;
      RC(c)->rs = it.rs;
      RC(c)->row = uint32_t(it.row);
      RC(c)->col = -1;
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_render_state_row_set(GhosttyRenderStateRowIteratorImpl* p, uint32_t opt, const void* v) {
  if (!p || !v || opt != GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY) return GHOSTTY_INVALID_VALUE;
  RowIterator& it = *RI(p);
  if (!it.rs || it.row < 0 || it.row >= int64_t(it.rs->rows)) return GHOSTTY_INVALID_VALUE;
  // Changes this row's flag only; the overall level in the render state is not recomputed.
  it.rs->rowSnaps[size_t(it.row)].dirty = *static_cast<const bool*>(v);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCellsImpl** out) {
  return newObject<RowCells>(out);
}

void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCellsImpl* c) { delete RC(c); }

bool ghostty_render_state_row_cells_next(GhosttyRenderStateRowCellsImpl* p) {
  if (!p) return false;
  RowCells& c = *RC(p);
  // Unlike the row iterator, col stays on the last column at the end, so a get after false still
  // reads the last cell.
  if (!c.rs || c.row >= c.rs->rows || c.col + 1 >= int64_t(c.rs->cols)) return false;
  ++c.col;
  return true;
}

GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCellsImpl* p, uint32_t what, void* out) {
  if (!p || !out) return GHOSTTY_INVALID_VALUE;
  RowCells& c = *RC(p);
  if (!c.rs || c.row >= c.rs->rows || c.col < 0 || c.col >= int64_t(c.rs->cols)) return GHOSTTY_INVALID_VALUE;
  const RenderState& rs = *c.rs;
  const uint32_t col = uint32_t(c.col);
  // Cells are stored row by row: in an 80-column state, row 2, column 5 is index 165.
  const Cell cell = rs.cells[size_t(c.row) * rs.cols + col];
  switch (what) {
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW: *static_cast<uint64_t*>(out) = cell; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE: {
      auto* st = static_cast<GhosttyStyle*>(out);
      if (!styleOutOk(st)) return GHOSTTY_INVALID_VALUE;
      // The id is resolved by the render state, not by the terminal's style table, so no terminal
      // is needed to read a snapshot.
      exportStyle(rs.style(uint16_t(cellStyle(cell))), st);
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN: {
      uint32_t len = 0;
      // The length of a cluster comes from the row snapshot, 0 if no entry is found. A plain
      // character counts 1; blank and background-only cells count 0.
      if (cellKind(cell) == kKindGrapheme) {
        const auto* g = rs.grapheme(c.row, col);
        len = g ? g->len : 0;
      } else if (cellKind(cell) == kKindCodepoint && cellCp(cell) != 0) {
        len = 1;
      }
      *static_cast<uint32_t*>(out) = len;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF: {
      // No capacity is passed, so the caller must size the buffer from GRAPHEMES_LEN first. When
      // that length is 0 nothing is written, yet the call succeeds.
      auto* buf = static_cast<uint32_t*>(out);
      if (cellKind(cell) == kKindGrapheme) {
        const auto* g = rs.grapheme(c.row, col);
        // The clusters of a row share one code point array, and offset marks where this cell's run
        // begins.
        if (g) std::memcpy(buf, &rs.rowSnaps[c.row].codepoints[g->offset], g->len * sizeof(uint32_t));
      } else if (cellKind(cell) == kKindCodepoint && cellCp(cell) != 0) {
        buf[0] = cellCp(cell);
      }
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR: {
      // Only background-only cells answer here. A cell with text gives NO_VALUE even if its style
      // has a background; that color is read through the style query.
      if (cellKind(cell) != kKindBgOnly) return GHOSTTY_NO_VALUE;
      StyleColor bg = rs.style(uint16_t(cellStyle(cell))).bg;
      // Must precede resolve, which would take an unset color for a packed RGB value.
      if (colorTag(bg) == 0) return GHOSTTY_NO_VALUE;
      Rgb rgb = resolve(rs, bg);
      auto* o = static_cast<GhosttyColorRgb*>(out);
      o->r = rgb.r;
      o->g = rgb.g;
      o->b = rgb.b;
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// ---- engine memory --------------------------------------------------------------------------------
void ghostty_free(const GhosttyAllocator* a, void* p, size_t len) {
  if (!p) return;
  // The free hook is tested independently of the alloc hook, so an allocator has to supply both or
  // neither; otherwise memory would go back to a different heap than it came from.
  if (a && a->free) a->free(a->ctx, p, len);
  else std::free(p);
}

void* ghostty_alloc(const GhosttyAllocator* a, size_t len) {
  // A zero length yields null, which ghostty_free accepts and ignores.
  if (len == 0) return nullptr;
  if (a && a->alloc) return a->alloc(a->ctx, len);
  return std::malloc(len);
}

// ---- process-wide -----------------------------------------------------------------------------------
GhosttyResult ghostty_sys_set(uint32_t opt, const void* v) {
  if (opt != GHOSTTY_SYS_OPT_DECODE_PNG) return GHOSTTY_INVALID_VALUE;
  // v is the function pointer itself, not the address of one. Passing null empties the slot, and
  // pngDecoder then returns null.
  g_decodePng = reinterpret_cast<GhosttyDecodePngFn>(const_cast<void*>(v));
  return GHOSTTY_SUCCESS;
}

namespace vt {
GhosttyDecodePngFn pngDecoder() { return g_decodePng; }
}  // namespace vt
