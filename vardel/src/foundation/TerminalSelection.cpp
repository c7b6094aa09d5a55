/*
 * Tests cells against a selection and moves its end for the keyboard. Neither method changes the
 * object: contains sorts the ends on each call, and moveEnd returns a copy with the same start, so
 * the end may cross it.
 */
#include "foundation/TerminalSelection.h"

#include <algorithm>

namespace vardel {

bool TerminalSelection::contains(int row, int col) const
{
    const int top = std::min(startRow, endRow);
    const int bottom = std::max(startRow, endRow);
    if (row < top || row > bottom)
        return false;
    if (mode == TerminalSelectionMode::block)
        return std::min(startCol, endCol) <= col && col < std::max(startCol, endCol);
    if (top == bottom)
        return std::min(startCol, endCol) <= col && col < std::max(startCol, endCol);
    // Each column stays with its row: start (5, 10) and end (3, 2) give firstCol 2 on row 3 and
    // lastCol 10 on row 5.
    const int firstCol = startRow == top ? startCol : endCol;
    const int lastCol = startRow == top ? endCol : startCol;
    if (row == top)
        return col >= firstCol;
    if (row == bottom)
        return col < lastCol;
    return true;
}

TerminalSelection TerminalSelection::moveEnd(int rowDelta, int colDelta, int cols, int totalRows) const
{
    // Keeps the std::clamp range valid when totalRows is 0.
    const int lastRow = std::max(0, totalRows - 1);
    int newCol = endCol + colDelta;
    TerminalSelection moved = *this;
    if (mode == TerminalSelectionMode::block) {
        moved.endRow = std::clamp(endRow + rowDelta, 0, lastRow);
        moved.endCol = std::clamp(newCol, 0, cols);
        return moved;
    }
    if (rowDelta != 0) {
        moved.endRow = std::clamp(endRow + rowDelta, 0, lastRow);
        moved.endCol = newCol;
        return moved;
    }
    int newRow = endRow;
    // Column cols is still a valid end: with cols 80, one step right from 80 wraps to column 0 of
    // the next row.
    if (newCol > cols) {
        newRow += 1;
        newCol = 0;
    } else if (newCol < 0) {
        newRow -= 1;
        newCol = cols;
    }
    if (newRow < 0) {
        newRow = 0;
        newCol = 0;
    } else if (newRow > lastRow) {
        newRow = lastRow;
        newCol = cols;
    }
    moved.endRow = newRow;
    moved.endCol = newCol;
    return moved;
}

} // namespace vardel
