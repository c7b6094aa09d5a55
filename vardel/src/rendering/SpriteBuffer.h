#pragma once

// Per-row sprite lists that the frame builder fills row by row and the painters read as contiguous
// batches. Every list keeps its items in fixed per-row slots; a rebuilt row is emptied and refilled; seal
// packs the rows into contiguous arrays, copying again only from the first row that changed. Atlas sprites
// are sealed into the transform, source-rectangle and colour arrays of an atlas drawing; rectangles into a
// triangle mesh with per-vertex colours.
//
// Meshes use 16-bit indices, which address at most 16,384 quads (65,536 vertices). A mesh with more
// quads is split into batches of at most 16,384 quads, each drawn with the same index list over its own
// stretch of vertices, so an index never overflows whatever the grid size.
//
// Writing past a row's capacity, or to a row outside the grid, throws std::out_of_range and writes
// nothing. UI thread only.

#include "atlas/AtlasTexture.h"
#include "atlas/font/TextLayoutSupport.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vardel {

// The per-row bookkeeping of a sprite list: rows × capacity fixed slots, the item count of each row, the row
// being written and the first row changed since the last seal.
class RowSlots {
public:
    // Sets the grid and empties every row.
    void configure(int rows, int capacity);
    void beginRow(int row, const char* what);
    // The slot index of the next item of the current row.
    size_t nextSlot(const char* what);
    void endRow();
    // The row seal must start from, and marks every row sealed.
    int firstDirtyRow() const { return _firstDirtyRow; }
    void sealed() { _firstDirtyRow = _rows; }

    int rows() const { return _rows; }
    int capacity() const { return _capacity; }
    int count() const { return _count; }
    int rowCount(int row) const { return _rowCounts[size_t(row)]; }
    // The first slot of `row`.
    size_t rowSlot(int row) const { return size_t(row) * size_t(_capacity); }
    size_t slotCount() const { return size_t(_rows) * size_t(_capacity); }

private:
    int _rows = 0;
    int _capacity = 0;
    int _count = 0;
    int _currentRow = -1;
    int _currentCount = 0;
    int _firstDirtyRow = 0;
    std::vector<std::int32_t> _rowCounts;
};

class AtlasSprites {
public:
    void configure(int rows, int capacity);
    void beginRow(int row);
    // One sprite drawing entry's rectangle with its top-left corner at (x, y), scaled by scale.
    void add(double x, double y, const AtlasEntry& entry, double scale, std::uint32_t colour = 0);
    void endRow();
    void seal();
    void dispose();

    std::span<const float> sealedTransforms() const { return {_sealedTransforms.data(), size_t(count()) * 4}; }
    std::span<const float> sealedRects() const { return {_sealedRects.data(), size_t(count()) * 4}; }
    std::span<const std::uint32_t> sealedColors() const { return {_sealedColors.data(), size_t(count())}; }
    std::span<const std::int32_t> rowStarts() const { return _rowStarts; }
    int count() const { return _slots.count(); }
    int rows() const { return _slots.rows(); }
    int capacity() const { return _slots.capacity(); }
    int firstDirtyRow() const { return _slots.firstDirtyRow(); }
    // Floats the sealed transforms can hold (for the reallocation rules).
    size_t sealedStorage() const { return _sealedTransforms.size(); }

private:
    RowSlots _slots;
    std::vector<float> _rowTransforms;
    std::vector<float> _rowRects;
    std::vector<std::uint32_t> _rowColors;
    std::vector<float> _sealedTransforms;
    std::vector<float> _sealedRects;
    std::vector<std::uint32_t> _sealedColors;
    std::vector<std::int32_t> _rowStarts;
};

// Quads [firstQuad, firstQuad + quadCount) of a mesh, drawn with indices 0 .. 6 × quadCount − 1 of the
// shared index list over vertices from 4 × firstQuad on.
struct MeshBatch {
    int firstQuad = 0;
    int quadCount = 0;
};

// A triangle mesh over the first quadCount quads of a rectangle list: four corner positions (x, y) and
// four colours per quad, and the shared 16-bit quad indices.
struct TriangleMesh {
    static constexpr int kMaxQuadsPerBatch = 16384;

    std::span<const float> positions;      // 8 per quad
    std::span<const std::uint32_t> colors; // 4 per quad
    const std::vector<std::uint16_t>* indices = nullptr;
    int quadCount = 0;
    std::vector<MeshBatch> batches;
};

class RectSprites {
public:
    void configure(int rows, int capacity);
    void beginRow(int row);
    void add(double left, double top, double right, double bottom, std::uint32_t colour);
    void endRow();
    // The mesh, rebuilt from the first changed row when a row changed; none when empty. quadIndices must
    // cover min(count, 16,384) quads and outlive the mesh.
    const TriangleMesh* buildVertices(const std::vector<std::uint16_t>& quadIndices);
    void dispose();

    const TriangleMesh* mesh() const { return _mesh ? &*_mesh : nullptr; }
    std::span<const std::int32_t> rowStarts() const { return _rowStarts; }
    int count() const { return _slots.count(); }
    int rows() const { return _slots.rows(); }
    int capacity() const { return _slots.capacity(); }
    size_t vertexStorage() const { return _positions.size(); }

private:
    RowSlots _slots;
    std::vector<float> _rowRects;
    std::vector<std::uint32_t> _rowColors;
    std::vector<float> _positions;
    std::vector<std::uint32_t> _colors;
    std::vector<std::int32_t> _rowStarts;
    std::optional<TriangleMesh> _mesh;
};

// One laid-out run of text, drawn at offset inside clip in its colour (ARGB). The layout does not change
// once made; the frame builder hands the same one to every run of the same text and style.
struct ShapedRun {
    std::shared_ptr<const LaidOutText> paragraph;
    QPointF offset;
    QRectF clip;
    std::uint32_t colour = 0xFFFFFFFF;
};

class ShapedRunBuffer {
public:
    void configure(int rows);
    void beginRow(int row);
    void add(ShapedRun run);
    void endRow();
    void dispose();

    const std::vector<std::vector<ShapedRun>>& rows() const { return _rows; }
    int count() const { return _count; }

private:
    std::vector<std::vector<ShapedRun>> _rows;
    int _count = 0;
    int _currentRow = -1;
};

class SpriteBuffer {
public:
    AtlasSprites narrowText;
    AtlasSprites wideText;
    AtlasSprites spriteGlyphs;
    AtlasSprites emoji;
    RectSprites backgrounds;
    AtlasSprites underlines;
    RectSprites decorations;
    ShapedRunBuffer shapedRuns;

    // Sizes every list for a grid: cols + 1 slots per row, 2 × cols + 1 for the decoration rectangles.
    void configure(int rows, int cols);
    void beginRow(int row);
    void endRow();
    // Seals the atlas lists (narrow, wide, sprite glyphs, emoji, underlines), makes the quad indices cover
    // the larger rectangle list (up to one batch), then builds the background and decoration meshes.
    void seal();
    void dispose();

    const TriangleMesh* backgroundVertices() const { return backgrounds.mesh(); }
    const TriangleMesh* decorationVertices() const { return decorations.mesh(); }
    const std::vector<std::uint16_t>& quadIndices() const { return _quadIndices; }

private:
    void _ensureIndices(int quads);

    std::vector<std::uint16_t> _quadIndices;
};

} // namespace vardel
