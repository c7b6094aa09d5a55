// Render states, dirty tracking, the viewport and scrollbar, and resizing.
#include "VtTestUtil.h"

using vttest::Snapshot;
using vttest::Term;

namespace {

// Each line ends in CR LF, so the cursor finishes on a fresh blank row: lines(1, 10) takes eleven
// rows, not ten. The row counts and offsets in the tests below include that blank row. A range
// with from > to gives an empty string.
std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line" + std::to_string(i) + "\r\n";
  return s;
}

// A negative delta moves towards older rows, a positive one towards the newest. The struct starts
// zeroed, so nothing but the tag and the amount carries meaning.
void scrollBy(Term& t, int64_t delta) {
  GhosttyTerminalScrollViewport s{};
  s.tag = GHOSTTY_SCROLL_VIEWPORT_DELTA;
  s.delta = delta;
  ghostty_terminal_scroll_viewport(t.t, s);
}

// For the tags that need no amount, top and bottom; the delta stays zero.
void scrollTo(Term& t, uint32_t tag) {
  GhosttyTerminalScrollViewport s{};
  s.tag = tag;
  ghostty_terminal_scroll_viewport(t.t, s);
}

// Ties the scrollbar to the row counts. With 11 rows in all and 3 visible, the scrollback holds 8,
// and the offset, counted from the oldest row, runs from 0 (top) to 8 (bottom). It holds whether
// or not the viewport is scrolled, so tests call it after each kind of change.
void checkInvariant(Term& t) {
  GhosttyTerminalScrollbar sb = t.scrollbar();
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), sb.total - sb.len);
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_TOTAL_ROWS), sb.total);
  EXPECT_LE(sb.offset, sb.total - sb.len);
}

}  // namespace

// A new render state has nothing to compare with, so its first update marks all rows. consume()
// returns the indexes of the dirty rows and clears their marks, which is why the second update
// reports nothing.
TEST(VtRender, FirstUpdateIsFullThenCleanThenPartialForOneCell) {
  Term t(10, 4);
  Snapshot s;
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FULL);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_COLS), 10);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_ROWS), 4);
  EXPECT_EQ(s.consume(), (std::vector<int>{0, 1, 2, 3}));
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FALSE);
  EXPECT_TRUE(s.consume().empty());
  // Escape sequences count from 1 and the row list from 0: row 3 is index 2.
  t.write("\x1b[3;5Hx");
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_PARTIAL);
  EXPECT_EQ(s.consume(), std::vector<int>{2});
  t.write("\x1b[1;1H");  // cursor movement alone dirties no row
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FALSE);
}

// An update adds to the marks that are already there and clears none of them. If the second update
// wiped them, a renderer that skips a frame would never redraw row 1.
TEST(VtRender, UnconsumedRowsStayDirty) {
  Term t(10, 4);
  Snapshot s;
  s.update(t.t);
  s.consume();
  t.write("\x1b[2;1Hx");
  s.update(t.t);
  s.update(t.t);  // the frame was not built in between
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_PARTIAL);
  EXPECT_EQ(s.consume(), std::vector<int>{1});
}

// Dirty marks belong to the reader, not to the terminal. If a's consume() cleared a flag shared by
// both, b would miss the x in row 0 and report row 3 alone.
TEST(VtRender, TwoRenderStatesTrackChangesIndependently) {
  Term t(10, 4);
  Snapshot a, b;
  a.update(t.t);
  a.consume();
  b.update(t.t);
  b.consume();
  t.write("\x1b[1;1Hx");
  a.update(t.t);
  a.consume();
  t.write("\x1b[4;1Hy");
  b.update(t.t);
  EXPECT_EQ(b.consume(), (std::vector<int>{0, 3}));  // b saw neither change before
  a.update(t.t);
  EXPECT_EQ(a.consume(), std::vector<int>{3});
  EXPECT_EQ(a.text(), b.text());
}

namespace {
// The write callback is a plain function, so the test hands it the render state through this
// global. It borrows the state of a local Snapshot and is meaningful just while that test runs.
GhosttyRenderStateImpl* g_inner = nullptr;
// Starts at 0 and is filled in by the callback, so finding 4 here also proves that the callback
// ran.
uint16_t g_innerRows = 0;
std::vector<std::string> g_innerText;
// Runs in the middle of Term::write(), when the terminal sends a reply. It updates a render state
// from there, so the terminal must already be consistent at that point. ASSERT_EQ needs a void
// function and leaves just this callback on failure, not the test.
void updateInsideWrite(GhosttyTerminalImpl* t, void*, const uint8_t*, size_t) {
  ASSERT_EQ(ghostty_render_state_update(g_inner, t), GHOSTTY_SUCCESS);
  ghostty_render_state_get(g_inner, GHOSTTY_RENDER_STATE_DATA_ROWS, &g_innerRows);
}
}  // namespace

TEST(VtRender, UpdateInsideAWriteCallbackSeesTheAppliedSequence) {
  Term t(10, 4);
  Snapshot inner, frame;
  frame.update(t.t);
  frame.consume();
  // Must be set before the write below, since the callback uses it without a check.
  g_inner = inner.rs;
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&updateInsideWrite));
  // CSI 6 n asks for the cursor position, and the reply triggers the callback between "ab" and
  // "cd". The inner state therefore holds "ab", while the frame state, updated after the write,
  // holds "abcd".
  t.write("ab\x1b[6ncd");
  EXPECT_EQ(g_innerRows, 4);
  EXPECT_EQ(inner.text()[0], "ab");
  // the frame builder's own state still sees the whole change
  frame.update(t.t);
  EXPECT_EQ(frame.consume(), std::vector<int>{0});
  EXPECT_EQ(frame.text()[0], "abcd");
}

// Iterators are made once and bound again for each frame. Binding takes the address of the handle,
// and the test pins that the handle itself stays the same object, so a caller may keep its pointer
// across frames.
TEST(VtRender, IteratorsAreReboundInPlace) {
  Term t(5, 2);
  t.write("ab\xe6\xbc\xa2");
  Snapshot s;
  EXPECT_FALSE(ghostty_render_state_row_iterator_next(s.rows));  // unbound
  bool d;
  EXPECT_EQ(ghostty_render_state_row_get(s.rows, GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY, &d), GHOSTTY_INVALID_VALUE);
  s.update(t.t);
  GhosttyRenderStateRowIteratorImpl* before = s.rows;
  ASSERT_EQ(ghostty_render_state_get(s.rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &s.rows), GHOSTTY_SUCCESS);
  EXPECT_EQ(s.rows, before);
  // A freshly bound iterator stands before the first row, so reading needs a call to next() first,
  // just as when it was unbound.
  EXPECT_EQ(ghostty_render_state_row_get(s.rows, GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY, &d), GHOSTTY_INVALID_VALUE);
  int rows = 0;
  while (ghostty_render_state_row_iterator_next(s.rows)) {
    ASSERT_EQ(ghostty_render_state_row_get(s.rows, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &s.cells), GHOSTTY_SUCCESS);
    int cells = 0;
    std::vector<int32_t> widths;
    while (ghostty_render_state_row_cells_next(s.cells)) {
      uint64_t raw = 0;
      ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw);
      int32_t w = 0;
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &w);
      widths.push_back(w);
      GhosttyStyle st{};
      // The caller states the size of its struct before the call.
      st.size = sizeof st;
      EXPECT_EQ(ghostty_render_state_row_cells_get(s.cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &st),
                GHOSTTY_SUCCESS);
      ++cells;
    }
    EXPECT_EQ(cells, 5);
    // "a" and "b" are narrow (0), the ideograph is a wide cell (1) followed by its spacer tail
    // (2), and the untouched fifth column is narrow again.
    if (rows == 0) {
      EXPECT_EQ(widths, (std::vector<int32_t>{0, 0, 1, 2, 0}));
    }
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  EXPECT_FALSE(ghostty_render_state_row_iterator_next(s.rows));
}

// The cursor as a renderer asks for it: at a pending wrap, on the second half of a wide character,
// and out of view. Ten characters in ten columns leave it on column 9, not on a column 10 that
// does not exist.
TEST(VtRender, CursorFacts) {
  Term t(10, 3);
  t.write("0123456789");  // pending wrap
  Snapshot s;
  s.update(t.t);
  EXPECT_TRUE(s.getBool(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_HAS_VALUE));
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), 9);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), 0);
  // The ideograph takes columns 0 and 1 of the second row and leaves the cursor on 2; one step
  // left puts it on column 1, the tail.
  t.write("\r\n\xe6\xbc\xa2\x1b[D");
  s.update(t.t);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), 1);
  EXPECT_TRUE(s.getBool(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_WIDE_TAIL));
  t.write(lines(1, 10));
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_TOP);
  s.update(t.t);
  EXPECT_FALSE(s.getBool(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_HAS_VALUE));
  // With the cursor out of view, its position has no value at all, so callers must look at
  // HAS_VALUE before they use X or Y.
  uint16_t x;
  EXPECT_EQ(ghostty_render_state_get(s.rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X, &x), GHOSTTY_NO_VALUE);
}

TEST(VtRender, ViewportMovesAreFullAndPinned) {
  Term t(10, 3, 100);
  t.write(lines(1, 10));  // 10 lines + cursor row: 8 in scrollback
  checkInvariant(t);
  Snapshot s;
  s.update(t.t);
  s.consume();
  GhosttyTerminalScrollbar sb = t.scrollbar();
  EXPECT_EQ(sb.total, 11u);
  EXPECT_EQ(sb.len, 3u);
  EXPECT_EQ(sb.offset, 8u);

  // From offset 8 to 5. Screen row 0 is line1, so rows 5 to 7 are line6 to line8.
  scrollBy(t, -3);
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FULL);
  s.consume();
  EXPECT_EQ(t.scrollbar().offset, 5u);
  EXPECT_EQ(s.text(), (std::vector<std::string>{"line6", "line7", "line8"}));

  // output while scrolled up keeps the viewed rows
  t.write(lines(11, 12));
  checkInvariant(t);
  EXPECT_EQ(t.scrollbar().offset, 5u);
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FALSE);
  EXPECT_EQ(s.text(), (std::vector<std::string>{"line6", "line7", "line8"}));

  // Two more lines made 13 rows, so the bottom is now offset 10, while the viewport stood at 5.
  // The jump changes all visible rows and must be a full redraw.
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_BOTTOM);
  EXPECT_EQ(t.scrollbar().offset, t.scrollbar().total - 3);
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FULL);
  s.consume();
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_BOTTOM);  // already there (every keystroke asks): nothing to redraw
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FALSE);
  // at the bottom, output keeps following
  t.write(lines(13, 13));
  checkInvariant(t);
  EXPECT_EQ(t.scrollbar().offset, t.scrollbar().total - 3);
  s.update(t.t);
  // 14 rows in all and an offset of 11: line12, line13 and the blank cursor row.
  EXPECT_EQ(s.text(), (std::vector<std::string>{"line12", "line13", ""}));

  scrollBy(t, -1000);  // clamped
  EXPECT_EQ(t.scrollbar().offset, 0u);
  scrollBy(t, 1000);
  EXPECT_EQ(t.scrollbar().offset, t.scrollbar().total - 3);
}

// The offset counts from the oldest row, so it must shrink as old rows go. 21 rows are written and
// 13 kept, so the oldest is line9 and offset 5 shows line14. After three more lines the oldest is
// line12, and line14 stays in view just if the offset drops to 2.
TEST(VtRender, PruningWhileScrolledUpKeepsTheViewedRows) {
  Term t(10, 3, 10);
  t.write(lines(1, 20));
  scrollBy(t, -5);
  Snapshot s;
  s.update(t.t);
  auto before = s.text();
  t.write(lines(21, 23));  // three old rows leave the scrollback
  checkInvariant(t);
  s.update(t.t);
  EXPECT_EQ(s.text(), before);
}

// The viewport stands on rows that CSI 3 J deletes, so it has to land on the active screen. With
// no scrollback left, top and bottom are both offset 0.
TEST(VtRender, ClearScrollbackReturnsToTheBottom) {
  Term t(10, 3, 100);
  t.write(lines(1, 10));
  scrollTo(t, GHOSTTY_SCROLL_VIEWPORT_TOP);
  Snapshot s;
  s.update(t.t);
  s.consume();
  t.write("\x1b[3J");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
  EXPECT_EQ(t.scrollbar().offset, 0u);
  checkInvariant(t);
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FULL);
  EXPECT_EQ(t.screen(), "line9\nline10");  // the screen itself stays
}

// A switch to the alternate screen replaces all rows and a resize changes the grid itself, so
// neither can be told as a list of changed rows.
TEST(VtRender, ScreenSwitchAndResizeAreFull) {
  Term t(10, 3);
  Snapshot s;
  s.update(t.t);
  s.consume();
  t.write("\x1b[?1049h");
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FULL);
  s.consume();
  scrollBy(t, -1);  // no-op on the alternate screen
  EXPECT_EQ(t.scrollbar().offset, 0u);
  t.resize(12, 4);
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FULL);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_COLS), 12);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_ROWS), 4);
  checkInvariant(t);
}

// While mode 2026 is set, an update leaves the snapshot as it was, neither dirty nor with new
// text, so that no half-drawn frame is shown. Resetting the mode lets the next update take in what
// was written meanwhile.
TEST(VtRender, SynchronizedOutputHoldsTheSnapshot) {
  Term t(10, 3);
  Snapshot s;
  s.update(t.t);
  s.consume();
  t.write("\x1b[?2026hhidden");
  s.update(t.t);
  EXPECT_EQ(s.dirty(), GHOSTTY_RENDER_STATE_DIRTY_FALSE);
  EXPECT_EQ(s.text()[0], "");
  t.write("\x1b[?2026l");
  s.update(t.t);
  EXPECT_EQ(s.text()[0], "hidden");
}

// ---- resize -------------------------------------------------------------------------------------
TEST(VtResize, ShrinkingRowsPushesLinesAboveTheCursorToScrollback) {
  // Going from five rows to two removes three: the blank one below the cursor, then "a" and "b"
  // from the top, which go to the scrollback. The writes after each resize check that the cursor
  // moved along with "d".
  Term t(10, 5);
  t.write("a\r\nb\r\nc\r\nd");  // cursor on row 3
  t.resize(10, 2);
  EXPECT_EQ(t.screen(), "c\nd");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 2u);
  checkInvariant(t);
  t.write("X");
  EXPECT_EQ(t.rowText(1), "dX");
  t.resize(10, 5);  // growing brings them back
  EXPECT_EQ(t.screen(), "a\nb\nc\ndX");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
  t.write("Y");
  EXPECT_EQ(t.rowText(3), "dXY");
}

// The cursor is on row 1 with three blank rows below it. Two of them cover the whole loss, so no
// text has to go to the scrollback.
TEST(VtResize, ShrinkingDropsBlankRowsBelowTheCursorFirst) {
  Term t(10, 5);
  t.write("a\r\nb");
  t.resize(10, 3);
  EXPECT_EQ(t.screen(), "a\nb");
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
}

TEST(VtResize, ColumnsReflowSoftWrappedLines) {
  Term t(10, 3);
  // The first line has 13 characters and wraps after ten. CSI 8 G goes to column index 7, so the
  // ideograph takes columns 7 and 8, which an eight-column grid cannot hold.
  t.write("0123456789abc\r\n\x1b[8G\xe6\xbc\xa2");
  t.resize(8, 3);
  // the first line re-wraps (its head goes to the scrollback); the wide character no longer fits
  // after seven blanks and moves to a row of its own behind a spacer head
  EXPECT_EQ(t.screen(), "89abc\n\n\xe6\xbc\xa2");
  EXPECT_EQ(t.rowText(0, GHOSTTY_POINT_SCREEN), "01234567");
  EXPECT_TRUE(t.wrapped(0, GHOSTTY_POINT_SCREEN));
  EXPECT_TRUE(t.wrapped(1));
  EXPECT_EQ(t.wide(7, 1), GHOSTTY_CELL_WIDE_SPACER_HEAD);
  // At twelve columns the 13 characters split as 12 + 1 and the ideograph fits behind its seven
  // blanks again, so the spacer head must vanish without leaving an extra blank.
  t.resize(12, 3);
  EXPECT_EQ(t.screen(), "0123456789ab\nc\n       \xe6\xbc\xa2");
  checkInvariant(t);
}

// At 40 columns the 150 x's take four rows (40 + 40 + 40 + 30), the short line one and the 79 y's
// two, so the prompt is on row 7. That makes eight rows out of ten: nothing scrolls off, and the
// way back can be compared exactly.
TEST(VtResize, ShrinkingAndGrowingBackRestoresLinesAndCursor) {
  Term t(80, 10, 100);
  std::string long1(150, 'x'), long2 = "short line";
  t.write(long1 + "\r\n" + long2 + "\r\n" + std::string(79, 'y') + "\r\nprompt$ ");
  const std::string before = t.screen();
  Snapshot s;
  s.update(t.t);
  const uint16_t cx = s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X),
                 cy = s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y);
  t.resize(40, 10);
  EXPECT_EQ(t.rowText(0), std::string(40, 'x'));
  EXPECT_EQ(t.rowText(3), std::string(30, 'x'));
  EXPECT_EQ(t.rowText(4), long2);
  t.write("!");  // the cursor stays behind the prompt while narrow
  EXPECT_EQ(t.rowText(7), "prompt$ !");
  // Takes the "!" away and puts the cursor back behind the prompt; otherwise neither the text nor
  // the position could match what was saved.
  t.write("\b \b");
  t.resize(80, 10);
  EXPECT_EQ(t.screen(), before);
  s.update(t.t);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), cx);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), cy);
  checkInvariant(t);
}

TEST(VtResize, ReflowKeepsClustersAndStyles) {
  Term t(6, 3);
  // The literals are split because a hex escape in C++ swallows all hex digits that follow:
  // without the split, "\x81d" would be one escape. At six columns the eight cells take two rows;
  // at three columns the styled cluster ends row 0.
  t.write(
      "ab\x1b[31mc\xcc\x81"
      "d\x1b[0mefgh");
  t.resize(3, 3);
  EXPECT_EQ(t.rowText(0), "abc\xcc\x81");
  EXPECT_EQ(t.graphemes(2, 0), (std::vector<uint32_t>{'c', 0x301}));
  EXPECT_EQ(t.style(2, 0).fg.tag, uint32_t(GHOSTTY_STYLE_COLOR_PALETTE));
  t.resize(10, 3);
  EXPECT_EQ(t.rowText(0),
            "abc\xcc\x81"
            "defgh");
}

// The alternate screen has no scrollback, so rows removed by a resize are gone. The primary screen
// is resized along with it while hidden, and its two short lines must survive going to five
// columns and back.
TEST(VtResize, AlternateScreenResizesWithoutScrollback) {
  Term t(10, 4);
  t.write("p1\r\np2\x1b[?1049ha\r\nb\r\nc\r\nd123456789");
  t.resize(10, 2);
  EXPECT_EQ(t.screen(), "c\nd123456789");
  t.resize(5, 2);  // no reflow on the alternate screen: rows are cut
  EXPECT_EQ(t.screen(), "c\nd1234");
  t.resize(10, 2);
  EXPECT_EQ(t.getSize(GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
  t.write("\x1b[?1049l");
  EXPECT_EQ(t.activeScreen(), GHOSTTY_SCREEN_PRIMARY);
  checkInvariant(t);
  t.resize(10, 4);
  EXPECT_EQ(t.screen(), "p1\np2");
}
