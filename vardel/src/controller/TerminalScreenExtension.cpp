/*
 * Finds where a line, a word or a wide character begins and ends around a viewport cell. Each
 * public lookup takes the grid's size and scroll offset once through _grid, then reads single
 * cells through _ref, which turns viewport rows into screen rows. Positions outside the viewport
 * are not read: they come back unchanged or as a minimal range.
 */
#include "controller/TerminalScreenExtension.h"

namespace vardel {

using libghostty::CellWide;
using libghostty::GridRef;
using libghostty::PointTag;
using libghostty::RenderState;

namespace {

// The word pattern: a cell belongs to a word when its first character is an ASCII letter, digit or
// underscore.
bool matchesWord(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_');
}

} // namespace

TerminalScreenExtension::Grid TerminalScreenExtension::_grid()
{
    RenderState state;
    state.update(_terminal);
    // The sizes are copied out as plain numbers, so they stay usable after the state is disposed.
    Grid grid{state.cols(), state.rows(), static_cast<int>(_terminal.scrollbar().offset)};
    state.dispose();
    return grid;
}

GridRef TerminalScreenExtension::_ref(const Grid& grid, int col, int row)
{
    // With the viewport top at screen row 100, viewport row 3 is screen row 103.
    return GridRef(_terminal, col, PointTag::screen, row + grid.offset);
}

bool TerminalScreenExtension::_isWordCell(const Grid& grid, int col, int row)
{
    return matchesWord(_ref(grid, col, row).content());
}

// Moves a column that touches a wide character to that character's outer edge. For one in columns
// 4 and 5, either column gives 4 as a start and 6 as an end. Other columns are returned as they
// are.
int TerminalScreenExtension::snapColToWideBoundary(int row, int col, bool isStart)
{
    const Grid grid = _grid();
    if (row < 0 || row >= grid.rows || col < 0 || col >= grid.cols)
        return col;
    switch (_ref(grid, col, row).wide()) {
    case CellWide::wide:
        return isStart ? col : col + 2;
    case CellWide::spacerTail:
        return isStart ? col - 1 : col + 1;
    default:
        return col;
    }
}

std::pair<int, int> TerminalScreenExtension::snapSelectionCols(int startRow, int startCol, int endRow, int endCol)
{
    // In a backward selection the start point is the right-hand edge, so the two snap directions
    // swap. The returned pair keeps the caller's order and is not sorted.
    const bool reversed = (startRow == endRow && endCol < startCol) || startRow > endRow;
    if (!reversed)
        return {snapColToWideBoundary(startRow, startCol, true), snapColToWideBoundary(endRow, endCol, false)};
    return {snapColToWideBoundary(startRow, startCol, false), snapColToWideBoundary(endRow, endCol, true)};
}

LineBounds TerminalScreenExtension::lineBoundaryAt(int row)
{
    const Grid grid = _grid();
    if (row < 0 || row >= grid.rows)
        return {row, row, 0};
    int start = row;
    // A wrapped row continues in the next one, so going up tests the row above, while going down
    // tests the current row. Both walks stop at the viewport's edges.
    while (start > 0 && _ref(grid, 0, start - 1).isWrapped())
        --start;
    int end = row;
    while (end < grid.rows - 1 && _ref(grid, 0, end).isWrapped())
        ++end;
    int endCol = 0;
    for (int col = grid.cols - 1; col >= 0; --col) {
        GridRef ref = _ref(grid, col, end);
        // The second half of a wide character counts as used even if it holds no text, so the end
        // falls after the whole character. A blank row leaves endCol at 0.
        if (!ref.content().isEmpty() || ref.wide() == CellWide::spacerTail) {
            endCol = col + 1;
            break;
        }
    }
    return {start, end, endCol};
}

std::pair<int, int> TerminalScreenExtension::wordBoundaryAt(int row, int col)
{
    const Grid grid = _grid();
    if (row < 0 || row >= grid.rows || col < 0 || col >= grid.cols)
        return {col, col + 1};
    // The second half of a wide character stands for the character itself, so the search starts
    // from its first column.
    if (col > 0 && _ref(grid, col, row).wide() == CellWide::spacerTail)
        --col;
    {
        GridRef ref = _ref(grid, col, row);
        if (!matchesWord(ref.content()))
            return {col, ref.wide() == CellWide::wide ? col + 2 : col + 1};
    }
    // Widens in both directions within this row only. For "ab_1 c" and column 1, start goes to 0
    // and end stops at the space in column 4, giving {0, 4}.
    int start = col;
    while (start > 0) {
        const int left = start - 1;
        if (_ref(grid, left, row).wide() == CellWide::spacerTail) {
            if (left > 0 && _isWordCell(grid, left - 1, row)) {
                start = left - 1;
                continue;
            }
            break;
        }
        if (!_isWordCell(grid, left, row))
            break;
        start = left;
    }
    int end = col + 1;
    while (end < grid.cols) {
        GridRef ref = _ref(grid, end, row);
        if (ref.wide() == CellWide::spacerTail) {
            ++end;
            continue;
        }
        if (!matchesWord(ref.content()))
            break;
        ++end;
    }
    return {start, end};
}

} // namespace vardel
