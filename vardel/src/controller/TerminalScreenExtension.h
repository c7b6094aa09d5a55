#pragma once

// Grid operations behind the selection gestures: line bounds that follow soft wraps, word bounds, and
// snapping of selection columns to whole wide characters. Rows are viewport rows; each operation takes a
// fresh snapshot for the grid's size and releases it before returning, also on failure. Meant for single
// gestures, not for every frame.

#include "impl/RenderState.h"

namespace vardel {

struct LineBounds {
    int startRow = 0;
    int endRow = 0;
    int endCol = 0;
    friend bool operator==(const LineBounds&, const LineBounds&) = default;
};

class TerminalScreenExtension {
public:
    explicit TerminalScreenExtension(libghostty::Terminal& terminal)
        : _terminal(terminal)
    {}

    LineBounds lineBoundaryAt(int row);
    std::pair<int, int> wordBoundaryAt(int row, int col); // end exclusive
    int snapColToWideBoundary(int row, int col, bool isStart);
    std::pair<int, int> snapSelectionCols(int startRow, int startCol, int endRow, int endCol);

private:
    struct Grid {
        int cols = 0;
        int rows = 0;
        int offset = 0; // viewport top in screen rows
    };
    Grid _grid();
    libghostty::GridRef _ref(const Grid& grid, int col, int row);
    bool _isWordCell(const Grid& grid, int col, int row);

    libghostty::Terminal& _terminal;
};

} // namespace vardel
