#pragma once

#include "foundation/TerminalConfig.h"

#include <QHashFunctions>

namespace vardel {

// A selection in screen rows (row 0 is the oldest scrollback row). The ends are not ordered: the end
// that comes first in reading order includes its cell, the later one excludes it; equal ends select
// nothing.
struct TerminalSelection {
    int startRow = 0;
    int startCol = 0;
    int endRow = 0;
    int endCol = 0;
    TerminalSelectionMode mode = TerminalSelectionMode::normal;

    friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;

    bool contains(int row, int col) const;
    // Keyboard extension of the end, bounded by `cols` (column cols is the end of a line) and `totalRows`.
    TerminalSelection moveEnd(int rowDelta, int colDelta, int cols, int totalRows) const;
    // Viewport rows to screen rows: both rows shifted by `offset`.
    TerminalSelection scroll(int offset) const
    {
        if (offset == 0)
            return *this;
        return TerminalSelection{startRow + offset, startCol, endRow + offset, endCol, mode};
    }
};

inline size_t qHash(const TerminalSelection& s, size_t seed = 0) noexcept
{
    return qHashMulti(seed, s.startRow, s.startCol, s.endRow, s.endCol, int(s.mode));
}

} // namespace vardel
