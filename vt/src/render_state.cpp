/*
 * Brings a viewport snapshot up to date by copying the rows whose identity or generation differs
 * from what it last saw. The update keeps the old picture, copies the changed rows or copies
 * everything. While copying, it swaps the terminal's style ids for the snapshot's own, so the
 * style list and its lookup table must be reset together. Cursor and colours follow, because the
 * wide-tail test reads the cells just copied.
 */
#include "render_state.h"

#include <algorithm>
#include <cstring>

namespace vt {

static void putRgb(GhosttyColorRgb& out, Rgb c) {
  out.r = c.r;
  out.g = c.g;
  out.b = c.b;
}

const RenderState::GraphemeRef* RenderState::grapheme(uint32_t row, uint32_t col) const {
  if (row >= rowSnaps.size()) return nullptr;
  const auto& g = rowSnaps[row].graphemes;
  // Binary search works because copyRows appends a row's clusters in rising column order.
  auto it = std::lower_bound(g.begin(), g.end(), col, [](const GraphemeRef& r, uint32_t c) { return r.col < c; });
  return it != g.end() && it->col == col ? &*it : nullptr;
}

// The snapshot id of a style, given one when it has none; 0 when the snapshot's ids have run out.
uint16_t RenderState::snapshotId(const Style& style) {
  uint16_t local = ids.find(style);
  if (local == 0) {
    // Entry 0 is the default style, so the size is the next id; at 65536 entries it would wrap to
    // 0 in 16 bits.
    if (styles.size() > SnapshotIds::kMax) return 0;
    local = uint16_t(styles.size());
    styles.push_back(style);
    ids.add(style, local);
  }
  return local;
}

bool RenderState::copyRows(const Terminal& t, size_t top, bool full, bool& anyDirty) {
  const Screen& s = t.active();
  const StyleTable& table = t.styles();
  if (full) {
    styles.assign(1, Style{});
    ids.clear();
  }
  anyDirty = false;
  StyleId lastId = 0;
  Cell lastStyle = 0;  // the snapshot id of lastId, in place
  for (uint32_t y = 0; y < rows; ++y) {
    uint32_t phys = s.physAt(top + y);
    const RowMeta& m = s.meta[phys];
    RowSnap& r = rowSnaps[y];
    bool changed = full || r.id != m.id || r.gen != m.gen;
    // Dirt from earlier updates sticks: nothing here clears it, even for a row that is not copied
    // again.
    r.dirty = r.dirty || changed || full;
    anyDirty = anyDirty || r.dirty;
    r.wrap = m.wrap;
    if (!changed) continue;
    r.id = m.id;
    r.gen = m.gen;
    r.graphemes.clear();
    r.codepoints.clear();
    // For a packed row this may be the screen's one shared read buffer, so it is used up before
    // the next row is read.
    const Cell* src = s.readRow(phys);
    Cell* dst = &cells[size_t(y) * cols];
    for (uint32_t x = 0; x < cols; ++x) {
      Cell c = src[x];
      const StyleId sid = cellStyle(c);
      if (cellIsGrapheme(c)) {
        uint32_t idx = cellCp(c);
        if (t.clusterValid(idx) && !t.cluster(idx).empty()) {
          const auto& g = t.cluster(idx);
          // Clusters of 2 and 3 code points in columns 4 and 9 become {4, 0, 2} and {9, 2, 3}.
          r.graphemes.push_back({x, uint32_t(r.codepoints.size()), uint32_t(g.size())});
          r.codepoints.insert(r.codepoints.end(), g.begin(), g.end());
          c = cellWithCp(c, g[0], kKindGrapheme);
        } else {
          c = cellWithCp(c, 0, kKindCodepoint);
        }
      } else if (cellCp(c) == 0 && cellWide(c) == kNarrow && sid != 0 && colorTag(table.get(sid).bg) != 0) {
        c = cellWithCp(c, 0, kKindBgOnly);
      }
      if (sid != 0) {
        if (sid != lastId) {
          const uint16_t local = snapshotId(table.get(sid));
          // A full pass carries on with id 0, the default look, so the retry in update ends after
          // one more pass.
          if (local == 0 && !full) return false;
          lastId = sid;
          lastStyle = Cell(local) << 32;
        }
        c = (c & 0xFFFFFFFFull) | lastStyle;
      }
      dst[x] = c;
    }
  }
  return true;
}

void SnapshotIds::clear() {
  _slots.clear();
  _count = 0;
}

void SnapshotIds::add(const Style& s, uint16_t value) {
  // Grows before passing half full, so probing meets an empty slot and stops: the 33rd entry takes
  // 64 slots to 128. Sizes stay powers of two for the index mask.
  if ((_count + 1) * 2 > _slots.size()) {
    std::vector<Slot> old = std::move(_slots);
    _slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    for (const Slot& o : old)
      if (o.value != 0) {
        size_t i = slotOf(o.key);
        while (_slots[i].value != 0) i = (i + 1) & (_slots.size() - 1);
        _slots[i] = o;
      }
  }
  size_t i = slotOf(s);
  while (_slots[i].value != 0) i = (i + 1) & (_slots.size() - 1);
  _slots[i] = {s, value};
  ++_count;
}

GhosttyResult RenderState::update(Terminal& t) {
  const Screen& s = t.active();
  const bool sameTerminal = termSerial == t.serial();
  bool full = !sameTerminal || seenFullGen != t.fullGen() || cols != s.cols || rows != s.rows ||
              dirty == GHOSTTY_RENDER_STATE_DIRTY_FULL;
  if (!full && t.holdingOutput()) return GHOSTTY_SUCCESS;  // synchronized output: keep the old picture

  cols = uint16_t(s.cols);
  rows = uint16_t(s.rows);
  // A changed width has already forced a full copy, which overwrites cells left at old positions.
  cells.resize(size_t(cols) * rows);
  rowSnaps.resize(rows);
  const size_t top = s.viewportTop();
  bool anyDirty = false;
  // A partial update copies the changed rows; when the snapshot's ids run out on the way, it starts
  // over as a full one.
  try {
    while (!copyRows(t, top, full, anyDirty)) full = true;
  } catch (...) {
    termSerial = 0;  // rows were left half copied: the next update copies everything
    throw;
  }

  // cursor
  const Cursor& cur = t.cursor();
  cursorShape = t.cursorStyle();
  cursorVisible = t.mode(M_DECTCEM);
  cursorBlinking = t.mode(M_BLINK);
  size_t cursorLogical = s.count - s.rows + cur.y;
  cursorInViewport = cursorLogical >= top && cursorLogical < top + rows;
  cursorX = uint16_t(std::min<uint32_t>(cur.x, cols - 1u));
  cursorY = cursorInViewport ? uint16_t(cursorLogical - top) : 0;
  cursorWideTail = cursorInViewport && cellWide(cells[size_t(cursorY) * cols + cursorX]) == kSpacerTail;

  // colours
  std::memset(&colors, 0, sizeof colors);
  colors.size = sizeof colors;
  Rgb fg = t.effectiveFg(), bg = t.effectiveBg();
  if (t.mode(M_DECSCNM)) std::swap(fg, bg);
  putRgb(colors.background, bg);
  putRgb(colors.foreground, fg);
  if (auto c = t.effectiveCursor()) {
    putRgb(colors.cursor, *c);
    colors.cursor_has_value = true;
  }
  for (int i = 0; i < 256; ++i) putRgb(colors.palette[i], t.paletteEntry(uint8_t(i)));

  dirty = full       ? GHOSTTY_RENDER_STATE_DIRTY_FULL
          : anyDirty ? GHOSTTY_RENDER_STATE_DIRTY_PARTIAL
                     : GHOSTTY_RENDER_STATE_DIRTY_FALSE;
  termSerial = t.serial();
  seenFullGen = t.fullGen();
  // Rows take the current epoch as their generation, so later changes must get a new one to be
  // noticed.
  t.nextEpoch();
  return GHOSTTY_SUCCESS;
}

}  // namespace vt
