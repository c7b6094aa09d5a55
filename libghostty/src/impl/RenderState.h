#pragma once

// Snapshots of a terminal and the reusable iterators over them, plus references to single cells.
//
// Each wrapper owns one engine object: dispose() frees it once; the destructor is the backstop for a
// wrapper dropped without dispose(). UI thread only.

#include "impl/Terminal.h"

#include <QString>

namespace libghostty {

class RenderState {
public:
    RenderState();
    ~RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;
    void dispose();
    RenderStateHandle handle() const { return _handle; }

    // Takes a snapshot of the terminal and returns its dirty level (also stored, with cols and rows).
    DirtyState update(Terminal& terminal);
    DirtyState dirty() const { return _dirty; }
    void setDirty(DirtyState level);
    int cols() const { return _cols; }
    int rows() const { return _rows; }
    Cursor cursor();
    TerminalColors colors();

private:
    RenderStateHandle _handle = nullptr;
    DirtyState _dirty = DirtyState::clean;
    int _cols = 0;
    int _rows = 0;
};

class RowIterator {
public:
    RowIterator();
    ~RowIterator();
    RowIterator(const RowIterator&) = delete;
    RowIterator& operator=(const RowIterator&) = delete;
    void dispose();
    RowIteratorHandle handle() const { return _handle; }

    // Binds the iterator, in place, to the render state's current snapshot; row becomes -1.
    void reset(RenderState& state);
    bool next();
    bool dirty();
    void clearDirty();
    int row() const { return _row; }

private:
    RowIteratorHandle _handle = nullptr;
    int _row = -1;
};

class CellIterator {
public:
    CellIterator();
    ~CellIterator();
    CellIterator(const CellIterator&) = delete;
    CellIterator& operator=(const CellIterator&) = delete;
    void dispose();

    // Binds the iterator, in place, to the row iterator's current row; col becomes -1 and the style
    // cache is forgotten.
    void reset(RowIterator& rows);
    // False at the end of the row, leaving every field as it was. A raw value decoded before (a cell of
    // at most one code point) is not decoded again: the engine's raw value fixes the code point, width,
    // style id, whether the cell holds zero, one or more code points and whether an empty cell has a
    // background colour of its own, so such a cell costs two engine calls (next, raw).
    bool next();

    int col() const { return _col; }
    uint64_t raw() const { return _raw; }
    int graphemeLength() const { return _graphemeLength; }
    uint32_t codepoint() const { return _codepoint; }
    int styleId() const { return _styleId; }
    CellWide wide() const { return _wide; }

    QString content();
    // Read from the engine only when the style id differs from the last one read in this row.
    const Style& style();
    // Opaque ARGB of a cell's own background, none when the engine has none (no error is raised).
    std::optional<uint32_t> backgroundArgb();

private:
    // What a raw value decodes to, for cells of at most one code point; direct-mapped by the raw value.
    struct Decoded {
        uint64_t raw = 0;
        uint32_t codepoint = 0;
        int styleId = -1; // -1: the slot is empty
        int graphemeLength = 0;
        CellWide wide = CellWide::narrow;
        bool noBackground = false; // an empty cell whose background read answered none
    };
    static constexpr size_t kDecodedSlots = 256;
    static size_t _slotOf(uint64_t raw) { return size_t(((raw ^ (raw >> 29)) * 0x9E3779B97F4A7C15ull) >> 56); }

    RowCellsHandle _handle = nullptr;
    std::vector<Decoded> _decoded = std::vector<Decoded>(kDecodedSlots);
    int _col = -1;
    uint64_t _raw = 0;
    int _graphemeLength = 0;
    uint32_t _codepoint = 0;
    int _styleId = -1;
    CellWide _wide = CellWide::narrow;
    int _cachedStyleId = -1;
    Style _cachedStyle;
};

// A reference to one cell; made, read and disposed within one operation.
class GridRef {
public:
    GridRef(Terminal& terminal, int x, PointTag tag, int y);
    static GridRef at(Terminal& terminal, int x, int y) { return GridRef(terminal, x, PointTag::active, y); }
    ~GridRef();
    GridRef(GridRef&& other) noexcept;
    GridRef(const GridRef&) = delete;
    GridRef& operator=(const GridRef&) = delete;
    void dispose();
    const GhosttyGridRef& record() const { return *_ref; }

    uint64_t cell();
    uint64_t row();
    CellWide wide();
    bool isWide() { return wide() == CellWide::wide; }
    bool isWrapped();
    Style style();
    QString content();

private:
    GhosttyGridRef* _ref = nullptr;
};

QString textOf(const std::vector<char32_t>& codepoints);

} // namespace libghostty
