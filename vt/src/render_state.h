// Render states: snapshots of a terminal's viewport with per-state dirty tracking, and their iterators.
#pragma once

#include "engine.h"

#include <vector>

namespace vt {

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
  std::vector<Style> styles;  // by id, for the ids the snapshot's cells use

  int32_t cursorShape = GHOSTTY_CURSOR_BLOCK;
  bool cursorVisible = true, cursorBlinking = false, cursorInViewport = false, cursorWideTail = false;
  uint16_t cursorX = 0, cursorY = 0;
  GhosttyRenderStateColors colors{};

  GhosttyResult update(Terminal& t);
  const Style& style(uint16_t id) const {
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
