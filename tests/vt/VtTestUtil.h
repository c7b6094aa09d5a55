// Test helpers that drive the engine only through its C interface, as the binding does.
#pragma once

#include "vt_abi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vttest {

// Picks one to four bytes by the size of the code point and spreads its bits over them, six per
// continuation byte. 0x20AC falls in the third range and gives 0xE2 0x82 0xAC; 0 gives a single
// NUL byte, not an empty string.
inline std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

// One terminal with its reply log.
class Term {
 public:
  // The results are checked with EXPECT because gtest's fatal assertions return from the function,
  // which a constructor does not allow.
  explicit Term(uint16_t cols = 80, uint16_t rows = 24, uint64_t scrollback = 5000) {
    GhosttyTerminalOptions o{};
    o.cols = cols;
    o.rows = rows;
    o.max_scrollback = scrollback;
    _cols = cols;
    _rows = rows;
    EXPECT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_SUCCESS);
    // No user pointer is registered with the callback, so onWrite finds its terminal through
    // current(). Setting it first means a reply has a receiver from the moment the callback is in
    // place.
    current() = this;
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&Term::onWrite));
  }
  ~Term() {
    // The callback is removed before the free, so nothing the engine does while shutting down can
    // append to a log that is about to go.
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, nullptr);
    ghostty_terminal_free(t);
    // Another Term may have become current since. It stays current, and only a pointer to this
    // dying object is cleared.
    if (current() == this) current() = nullptr;
  }
  // The object owns the handle, so a copy would free the same terminal twice.
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  // Replies arrive through onWrite while the engine handles the bytes, so this terminal has to be
  // current before the call. That keeps the logs apart when a test holds two terminals and writes
  // to them in turn. Calls made directly on t do not switch the receiver.
  void write(const std::string& s) {
    current() = this;
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // The swap leaves the log empty, so each call returns just the replies that came since the
  // previous one.
  std::string takeReplies() {
    std::string r;
    r.swap(replies);
    return r;
  }

  // The tag chooses the area that x and y count in. The struct's size is filled in before the
  // call, and the cell and row readers below take a new ref for each read instead of keeping one
  // across writes.
  GhosttyGridRef ref(uint32_t x, uint32_t y, uint32_t tag = GHOSTTY_POINT_ACTIVE) const {
    GhosttyPoint p{};
    p.tag = tag;
    p.x = uint16_t(x);
    p.y = y;
    GhosttyGridRef r{};
    r.size = sizeof r;
    EXPECT_EQ(ghostty_terminal_grid_ref(t, p, &r), GHOSTTY_SUCCESS) << "ref " << x << "," << y;
    return r;
  }
  uint64_t raw(uint32_t x, uint32_t y, uint32_t tag = GHOSTTY_POINT_ACTIVE) const {
    GhosttyGridRef r = ref(x, y, tag);
    uint64_t v = 0;
    EXPECT_EQ(ghostty_grid_ref_cell(&r, &v), GHOSTTY_SUCCESS);
    return v;
  }
  std::vector<uint32_t> graphemes(uint32_t x, uint32_t y, uint32_t tag = GHOSTTY_POINT_ACTIVE) const {
    GhosttyGridRef r = ref(x, y, tag);
    std::vector<uint32_t> buf(32);
    // With too little room the call returns GHOSTTY_OUT_OF_SPACE and leaves the needed count in n.
    // A cell with 40 code points fails at 32, the buffer grows to 40 and the second call fills it.
    // The last resize cuts the unused tail, so an empty cell gives an empty vector.
    size_t n = 0;
    GhosttyResult rc = ghostty_grid_ref_graphemes(&r, buf.data(), buf.size(), &n);
    if (rc == GHOSTTY_OUT_OF_SPACE) {
      buf.resize(n);
      rc = ghostty_grid_ref_graphemes(&r, buf.data(), buf.size(), &n);
    }
    EXPECT_EQ(rc, GHOSTTY_SUCCESS);
    buf.resize(n);
    return buf;
  }
  int32_t wide(uint32_t x, uint32_t y) const {
    // Starting from -1 makes a read that stores nothing stand out from a stored 0.
    int32_t w = -1;
    EXPECT_EQ(ghostty_cell_get(raw(x, y), GHOSTTY_CELL_DATA_WIDE, &w), GHOSTTY_SUCCESS);
    return w;
  }
  uint16_t styleId(uint32_t x, uint32_t y) const {
    uint16_t id = 0xFFFF;
    EXPECT_EQ(ghostty_cell_get(raw(x, y), GHOSTTY_CELL_DATA_STYLE_ID, &id), GHOSTTY_SUCCESS);
    return id;
  }
  GhosttyStyle style(uint32_t x, uint32_t y) const {
    GhosttyGridRef r = ref(x, y);
    GhosttyStyle s{};
    s.size = sizeof s;
    EXPECT_EQ(ghostty_grid_ref_style(&r, &s), GHOSTTY_SUCCESS);
    return s;
  }
  bool wrapped(uint32_t y, uint32_t tag = GHOSTTY_POINT_ACTIVE) const {
    // The wrap flag belongs to the row, but a ref addresses a cell, so column 0 stands for the
    // whole row.
    GhosttyGridRef r = ref(0, y, tag);
    uint64_t row = 0;
    EXPECT_EQ(ghostty_grid_ref_row(&r, &row), GHOSTTY_SUCCESS);
    bool w = false;
    EXPECT_EQ(ghostty_row_get(row, GHOSTTY_ROW_DATA_WRAP, &w), GHOSTTY_SUCCESS);
    return w;
  }
  // A plain number names a DEC private mode; an ANSI mode has GHOSTTY_MODE_ANSI_BIT added to its
  // number.
  bool mode(uint32_t packed) const {
    bool v = false;
    EXPECT_EQ(ghostty_terminal_mode_get(t, packed, &v), GHOSTTY_SUCCESS) << "mode " << packed;
    return v;
  }
  // The engine writes through an untyped pointer, so this fits only fields that it stores as
  // size_t.
  size_t getSize(uint32_t what) const {
    size_t v = 0;
    EXPECT_EQ(ghostty_terminal_get(t, what, &v), GHOSTTY_SUCCESS);
    return v;
  }
  GhosttyTerminalScrollbar scrollbar() const {
    GhosttyTerminalScrollbar sb{};
    EXPECT_EQ(ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_SCROLLBAR, &sb), GHOSTTY_SUCCESS);
    return sb;
  }
  int32_t activeScreen() const {
    int32_t v = -1;
    EXPECT_EQ(ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN, &v), GHOSTTY_SUCCESS);
    return v;
  }

  // Text of one row (tag active or screen): cells' graphemes, spacer cells skipped, empty cells as
  // spaces, trailing spaces trimmed.
  std::string rowText(uint32_t y, uint32_t tag = GHOSTTY_POINT_ACTIVE) const {
    // A typed space and an empty cell look alike in the result, and the trimming removes both at
    // the end of a row. Tests that care about the difference have to read the cells.
    std::string out;
    for (uint32_t x = 0; x < cols(); ++x) {
      int32_t w = 0;
      uint64_t v = raw(x, y, tag);
      ghostty_cell_get(v, GHOSTTY_CELL_DATA_WIDE, &w);
      // A wide character's text sits in its first cell. Without this skip its tail, which has no
      // text, would add a space after it.
      if (w == GHOSTTY_CELL_WIDE_SPACER_TAIL || w == GHOSTTY_CELL_WIDE_SPACER_HEAD) continue;
      auto g = graphemes(x, y, tag);
      if (g.empty()) out += ' ';
      for (uint32_t cp : g) out += utf8(cp);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // The active area, rows joined with '\n', trailing empty rows dropped.
  std::string screen() const {
    // Only rows at the bottom are dropped: rows "a", "", "b", "" give "a\n\nb".
    std::vector<std::string> lines;
    for (uint32_t y = 0; y < rows(); ++y) lines.push_back(rowText(y));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  }
  uint32_t cols() const { return _cols; }
  uint32_t rows() const { return _rows; }
  void resize(uint32_t c, uint32_t r) {
    // On failure the assertion returns here, so the cached size still matches the grid the engine
    // kept. The cell size is fixed at 8 by 16 pixels.
    ASSERT_EQ(ghostty_terminal_resize(t, c, r, 8, 16), GHOSTTY_SUCCESS);
    _cols = c;
    _rows = r;
  }
  // Changes only the cached size. After a direct ghostty_terminal_resize to another grid, rowText
  // and screen would otherwise still loop over the old one.
  void setSize(uint32_t c, uint32_t r) {
    _cols = c;
    _rows = r;
  }

  GhosttyTerminalImpl* t = nullptr;
  std::string replies;

  // One slot for the whole process, null until the first Term exists. It is returned by reference
  // so that callers can assign to it.
  static Term*& current() {
    static Term* cur = nullptr;
    return cur;
  }

 private:
  // The bytes come with a length and no promise of a closing NUL, so both are passed to append.
  static void onWrite(GhosttyTerminalImpl*, void*, const uint8_t* d, size_t n) {
    if (current()) current()->replies.append(reinterpret_cast<const char*>(d), n);
  }
  uint32_t _cols = 80, _rows = 24;
};

// A render state with its iterators, read the way the frame builder reads it.
class Snapshot {
 public:
  Snapshot() {
    EXPECT_EQ(ghostty_render_state_new(nullptr, &rs), GHOSTTY_SUCCESS);
    EXPECT_EQ(ghostty_render_state_row_iterator_new(nullptr, &rows), GHOSTTY_SUCCESS);
    EXPECT_EQ(ghostty_render_state_row_cells_new(nullptr, &cells), GHOSTTY_SUCCESS);
  }
  ~Snapshot() {
    // The handles are released in the reverse order of their creation, the state last.
    ghostty_render_state_row_cells_free(cells);
    ghostty_render_state_row_iterator_free(rows);
    ghostty_render_state_free(rs);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // The readers below see the terminal as it was at the latest update, so a test has to call this
  // again after writing.
  void update(GhosttyTerminalImpl* t) { ASSERT_EQ(ghostty_render_state_update(rs, t), GHOSTTY_SUCCESS); }
  int32_t dirty() const {
    int32_t d = -1;
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_DIRTY, &d), GHOSTTY_SUCCESS);
    return d;
  }
  uint16_t get16(uint32_t what) const {
    uint16_t v = 0;
    EXPECT_EQ(ghostty_render_state_get(rs, what, &v), GHOSTTY_SUCCESS);
    return v;
  }
  bool getBool(uint32_t what) const {
    bool v = false;
    EXPECT_EQ(ghostty_render_state_get(rs, what, &v), GHOSTTY_SUCCESS);
    return v;
  }
  // Consumes the frame: every row flag and the level are cleared, as the frame builder does.
  // Returns the indices of the rows that were dirty.
  std::vector<int> consume() {
    std::vector<int> dirtyRows;
    // Binds the existing iterator to the state and puts it before the first row, so the first next
    // lands on row 0 and y matches it.
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &rows), GHOSTTY_SUCCESS);
    int y = 0;
    while (ghostty_render_state_row_iterator_next(rows)) {
      bool d = false;
      EXPECT_EQ(ghostty_render_state_row_get(rows, GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY, &d), GHOSTTY_SUCCESS);
      if (d) dirtyRows.push_back(y);
      // The flag is cleared only after it was read above; the setter takes a pointer to the new
      // value.
      bool f = false;
      EXPECT_EQ(ghostty_render_state_row_set(rows, GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY, &f), GHOSTTY_SUCCESS);
      ++y;
    }
    // The overall level is kept apart from the row flags and needs its own reset. A test that
    // wants the level has to call dirty() before consume().
    int32_t clean = 0;
    EXPECT_EQ(ghostty_render_state_set(rs, GHOSTTY_RENDER_STATE_OPT_DIRTY, &clean), GHOSTTY_SUCCESS);
    return dirtyRows;
  }
  // The text of every viewport row, read through the row and cell iterators.
  std::vector<std::string> text() {
    std::vector<std::string> out;
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &rows), GHOSTTY_SUCCESS);
    while (ghostty_render_state_row_iterator_next(rows)) {
      // The one cell iterator is bound anew to each row, so its position from the row before does
      // not matter.
      EXPECT_EQ(ghostty_render_state_row_get(rows, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &cells), GHOSTTY_SUCCESS);
      std::string line;
      while (ghostty_render_state_row_cells_next(cells)) {
        uint64_t raw = 0;
        EXPECT_EQ(ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw),
                  GHOSTTY_SUCCESS);
        int32_t w = 0;
        ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &w);
        if (w == GHOSTTY_CELL_WIDE_SPACER_TAIL || w == GHOSTTY_CELL_WIDE_SPACER_HEAD) continue;
        // The buffer read below takes no capacity, so the length has to be asked first and the
        // vector sized to it.
        uint32_t len = 0;
        EXPECT_EQ(ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &len),
                  GHOSTTY_SUCCESS);
        if (len == 0) {
          line += ' ';
          continue;
        }
        std::vector<uint32_t> cps(len);
        EXPECT_EQ(
            ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF, cps.data()),
            GHOSTTY_SUCCESS);
        for (uint32_t cp : cps) line += utf8(cp);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }

  GhosttyRenderStateImpl* rs = nullptr;
  GhosttyRenderStateRowIteratorImpl* rows = nullptr;
  GhosttyRenderStateRowCellsImpl* cells = nullptr;
};

}  // namespace vttest
