// Render states: snapshots of a terminal's viewport with per-state dirty tracking, and their iterators.
#pragma once

#include "engine.h"

#include <vector>

namespace vt {

// Table id -> snapshot id: open addressing with linear probing, at most half full.
class SnapshotIds {
 public:
  static constexpr uint32_t kMax = 0xFFFF;  // snapshot ids 1..kMax; 0 is the default style
  // The snapshot id of `id` (nonzero), or 0 when it has none yet.
  uint16_t find(StyleId id) const {
    if (_slots.empty()) return 0;
    for (size_t i = slotOf(id);; i = (i + 1) & (_slots.size() - 1)) {
      const Slot& s = _slots[i];
      if (s.key == id) return s.value;
      if (s.key == 0) return 0;
    }
  }
  void add(StyleId id, uint16_t value);
  size_t size() const { return _count; }
  void clear();

 private:
  struct Slot {
    StyleId key = 0;  // 0: empty
    uint16_t value = 0;
  };
  size_t slotOf(StyleId id) const { return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 40) & (_slots.size() - 1); }
  std::vector<Slot> _slots;
  size_t _count = 0;
};

struct RenderState {
  struct GraphemeRef {
    uint32_t col, offset, len;
  };
  struct RowSnap {
    uint64_t id = 0, gen = 0;
    bool dirty = false;
    bool wrap = false;
    std::vector<GraphemeRef> graphemes;
    std::vector<uint32_t> codepoints;
  };

  uint64_t termSerial = 0;
  uint64_t seenFullGen = 0;
  uint16_t cols = 0, rows = 0;
  int32_t dirty = GHOSTTY_RENDER_STATE_DIRTY_FALSE;
  std::vector<Cell> cells;  // exported raw values, rows x cols
  std::vector<RowSnap> rowSnaps;
  // The snapshot's own style ids: small, dense and 16 bits wide, whatever ids the terminal's table
  // uses. `styles` holds the style of each; `ids` maps the table's id to the snapshot's. Both carry
  // over from one update to the next (rows not copied again keep their ids) and start over with a
  // full update, also when the snapshot's ids run out.
  std::vector<Style> styles;
  SnapshotIds ids;

  int32_t cursorShape = GHOSTTY_CURSOR_BLOCK;
  bool cursorVisible = true, cursorBlinking = false, cursorInViewport = false, cursorWideTail = false;
  uint16_t cursorX = 0, cursorY = 0;
  GhosttyRenderStateColors colors{};

  GhosttyResult update(Terminal& t);
  // Copies the rows that changed (all when `full`); false when the snapshot's ids ran out before the
  // end of a partial update.
  bool copyRows(const Terminal& t, size_t top, bool full, bool& anyDirty);
  uint16_t snapshotId(const StyleTable& table, StyleId id);
  const Style& style(uint16_t id) const {  // by snapshot id
    static const Style none;
    return id < styles.size() ? styles[id] : none;
  }
  const GraphemeRef* grapheme(uint32_t row, uint32_t col) const;
};

struct RowIterator {
  RenderState* rs = nullptr;
  int64_t row = -1;
};

struct RowCells {
  RenderState* rs = nullptr;
  uint32_t row = 0;
  int64_t col = -1;
};

}  // namespace vt
