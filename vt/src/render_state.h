// Render states: snapshots of a terminal's viewport with per-state dirty tracking, and their iterators.
#pragma once

#include "engine.h"

#include <vector>

namespace vt {

// Style -> snapshot id: open addressing with linear probing, at most half full. Keyed by the style
// itself, so a style has one snapshot id however many table ids it has had.
class SnapshotIds {
 public:
  static constexpr uint32_t kMax = 0xFFFF;  // snapshot ids 1..kMax; 0 is the default style
  // The snapshot id of `s`, or 0 when it has none yet.
  uint16_t find(const Style& s) const {
    if (_slots.empty()) return 0;
    for (size_t i = slotOf(s);; i = (i + 1) & (_slots.size() - 1)) {
      const Slot& slot = _slots[i];
      if (slot.value == 0) return 0;
      if (slot.key == s) return slot.value;
    }
  }
  void add(const Style& s, uint16_t value);  // s has no id yet; value is not 0
  void clear();

 private:
  struct Slot {
    Style key;
    uint16_t value = 0;  // 0: empty
  };
  size_t slotOf(const Style& s) const { return StyleHash()(s) & (_slots.size() - 1); }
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
  // The snapshot's own style ids: small, dense, 16 bits wide and one per style, whatever ids the
  // terminal's table uses. `styles` holds the style of each id; `ids` finds the id of a style. Both
  // carry over from one update to the next (rows not copied again keep their ids; an id never names
  // another style) and start over with a full update, also when the snapshot's ids run out.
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
  uint16_t snapshotId(const Style& style);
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
