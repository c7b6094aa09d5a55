/*
 * Collects the drawing items of a grid row by row and packs them into contiguous arrays for
 * painting. After configure, each changed row goes through beginRow, add and endRow, and seal then
 * packs. RowSlots does the counting for the atlas and rectangle lists: it hands out slots, keeps
 * the total and remembers the lowest row begun since the last seal, where packing resumes. Shaped
 * runs stay in one vector per row and need no packing.
 */
#include "SpriteBuffer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vardel {

namespace {

// Keeps storage that is large enough and not more than four times too large; otherwise a fresh,
// zero-filled allocation of exactly `need`.
template <class T>
bool fitStorage(std::vector<T>& v, size_t need)
{
    // The result tells the caller whether the old contents are gone. With need 100, sizes 100 to
    // 400 are kept; with need 0, only an empty vector is.
    if (v.size() >= need && v.size() <= 4 * need)
        return false;
    std::vector<T>(need).swap(v);
    return true;
}

template <class T>
void reallocateExactly(std::vector<T>& v, size_t n)
{
    std::vector<T>(n).swap(v);
}

void checkGrid(int rows, int capacity)
{
    if (rows < 0 || capacity < 0)
        throw std::out_of_range("sprite list: negative grid size");
}

} // namespace

// ---- RowSlots --------------------------------------------------------------------------------------

void RowSlots::configure(int rows, int capacity)
{
    checkGrid(rows, capacity);
    _rows = rows;
    _capacity = capacity;
    // Storage that was kept still holds the former grid's counts, so it is cleared here; a fresh
    // allocation is already zero.
    if (!fitStorage(_rowCounts, size_t(rows)))
        std::fill_n(_rowCounts.begin(), rows, 0);
    _count = 0;
    _currentRow = -1;
    _currentCount = 0;
    _firstDirtyRow = 0;
}

void RowSlots::beginRow(int row, const char* what)
{
    if (row < 0 || row >= _rows)
        throw std::out_of_range(std::string(what) + ": row outside the grid");
    _currentRow = row;
    _currentCount = 0;
    // The lowest changed row is enough: a new length in row 3 shifts the packed position of every
    // later row.
    _firstDirtyRow = std::min(_firstDirtyRow, row);
}

size_t RowSlots::nextSlot(const char* what)
{
    if (_currentRow < 0 || _currentCount >= _capacity)
        throw std::out_of_range(std::string(what) + ": row full or not begun");
    // Slots are fixed by row, so refilling one never moves another's items. With capacity 81, the
    // third item of row 2 gets 2 × 81 + 2 = 164.
    return rowSlot(_currentRow) + size_t(_currentCount++);
}

void RowSlots::endRow()
{
    if (_currentRow < 0)
        return;
    // The total moves by the difference: a row going from 5 items to 3 changes it by -2. Until
    // here the former count stays in force, so seal must wait for endRow.
    _count += _currentCount - _rowCounts[size_t(_currentRow)];
    _rowCounts[size_t(_currentRow)] = _currentCount;
    _currentRow = -1;
}

// ---- AtlasSprites ----------------------------------------------------------------------------------

void AtlasSprites::configure(int rows, int capacity)
{
    _slots.configure(rows, capacity);
    const size_t slotCount = _slots.slotCount();
    // The transform array decides for all three, since they are resized together. Kept storage
    // needs no clearing: the row counts are zero, so stale slots are not read.
    if (fitStorage(_rowTransforms, slotCount * 4)) {
        reallocateExactly(_rowRects, slotCount * 4);
        reallocateExactly(_rowColors, slotCount);
    }
}

void AtlasSprites::beginRow(int row)
{
    _slots.beginRow(row, "sprite list");
}

void AtlasSprites::add(double x, double y, const AtlasEntry& entry, double scale, std::uint32_t colour)
{
    const size_t slot = _slots.nextSlot("sprite list");
    float* t = &_rowTransforms[slot * 4];
    t[0] = float(scale);
    t[1] = 0;
    t[2] = float(x);
    t[3] = float(y);
    float* r = &_rowRects[slot * 4];
    r[0] = float(entry.left);
    r[1] = float(entry.top);
    r[2] = float(entry.right);
    r[3] = float(entry.bottom);
    _rowColors[slot] = colour;
}

void AtlasSprites::endRow()
{
    _slots.endRow();
}

void AtlasSprites::seal()
{
    const int rows = _slots.rows();
    int a = _slots.firstDirtyRow();
    if (a >= rows)
        return;
    // n * 4 floats are needed and up to n * 16 are tolerated. Fresh storage has lost the packed
    // rows before a, so packing restarts at row 0.
    const size_t n = size_t(_slots.count());
    if (n > 0 && (_sealedTransforms.size() < n * 4 || _sealedTransforms.size() > n * 16)) {
        reallocateExactly(_sealedTransforms, n * 4);
        reallocateExactly(_sealedRects, n * 4);
        reallocateExactly(_sealedColors, n);
        a = 0;
    }
    // Row i runs from entry i to entry i + 1, hence one extra. An array kept from a larger grid
    // has stale entries past index rows.
    if (_rowStarts.size() < size_t(rows) + 1) {
        reallocateExactly(_rowStarts, size_t(rows) + 1);
        a = 0;
    }
    // Rows before a are unchanged, so the start of row a still holds. With counts 3, 2, 4 and row
    // 1 refilled with 5 items, packing resumes at 3 and the starts become 0, 3, 8, 12.
    size_t start = size_t(_rowStarts[size_t(a)]);
    for (int i = a; i < rows; ++i) {
        _rowStarts[size_t(i)] = std::int32_t(start);
        const size_t items = size_t(_slots.rowCount(i));
        const size_t from = _slots.rowSlot(i);
        if (items == 0)
            continue; // (nothing to copy; the storage may be empty)
        std::copy_n(_rowTransforms.data() + from * 4, items * 4, _sealedTransforms.data() + start * 4);
        std::copy_n(_rowRects.data() + from * 4, items * 4, _sealedRects.data() + start * 4);
        std::copy_n(_rowColors.data() + from, items, _sealedColors.data() + start);
        start += items;
    }
    _rowStarts[size_t(rows)] = std::int32_t(start);
    _slots.sealed();
}

void AtlasSprites::dispose()
{
    *this = AtlasSprites();
}

// ---- RectSprites -----------------------------------------------------------------------------------

void RectSprites::configure(int rows, int capacity)
{
    _slots.configure(rows, capacity);
    const size_t slotCount = _slots.slotCount();
    if (fitStorage(_rowRects, slotCount * 4))
        reallocateExactly(_rowColors, slotCount);
    // With zero rows buildVertices returns early with the current mesh, so an old one has to be
    // dropped here.
    _mesh.reset();
}

void RectSprites::beginRow(int row)
{
    _slots.beginRow(row, "rectangle list");
}

void RectSprites::add(double left, double top, double right, double bottom, std::uint32_t colour)
{
    const size_t slot = _slots.nextSlot("rectangle list");
    float* r = &_rowRects[slot * 4];
    r[0] = float(left);
    r[1] = float(top);
    r[2] = float(right);
    r[3] = float(bottom);
    _rowColors[slot] = colour;
}

void RectSprites::endRow()
{
    _slots.endRow();
}

const TriangleMesh* RectSprites::buildVertices(const std::vector<std::uint16_t>& quadIndices)
{
    const int rows = _slots.rows();
    const int count = _slots.count();
    int a = _slots.firstDirtyRow();
    if (a >= rows)
        return mesh();
    const size_t n = size_t(count);
    if (count > 0 && (_positions.size() < n * 8 || _positions.size() > n * 32)) {
        reallocateExactly(_positions, n * 8);
        reallocateExactly(_colors, n * 4);
        a = 0;
    }
    if (_rowStarts.size() < size_t(rows) + 1) {
        reallocateExactly(_rowStarts, size_t(rows) + 1);
        a = 0;
    }
    size_t q = size_t(_rowStarts[size_t(a)]);
    for (int row = a; row < rows; ++row) {
        _rowStarts[size_t(row)] = std::int32_t(q);
        const size_t from = _slots.rowSlot(row);
        for (int k = 0; k < _slots.rowCount(row); ++k, ++q) {
            const float* r = &_rowRects[(from + size_t(k)) * 4];
            const float l = r[0], t = r[1], rt = r[2], b = r[3];
            float* p = &_positions[q * 8];
            // Corners run top left, top right, bottom right, bottom left, the order that the index
            // pattern 0, 1, 2, 0, 2, 3 of _ensureIndices expects.
            p[0] = l, p[1] = t, p[2] = rt, p[3] = t, p[4] = rt, p[5] = b, p[6] = l, p[7] = b;
            std::fill_n(&_colors[q * 4], 4, _rowColors[from + size_t(k)]);
        }
    }
    _rowStarts[size_t(rows)] = std::int32_t(q);
    _slots.sealed();

    // The old mesh goes even if the count is the same, since its spans may point into storage
    // replaced above.
    _mesh.reset();
    if (count > 0) {
        if (quadIndices.size() < size_t(std::min(count, TriangleMesh::kMaxQuadsPerBatch)) * 6)
            throw std::out_of_range("rectangle list: quad indices do not cover a batch");
        TriangleMesh m;
        m.positions = {_positions.data(), n * 8};
        m.colors = {_colors.data(), n * 4};
        m.indices = &quadIndices;
        m.quadCount = count;
        // A count of 40,000 gives batches (0, 16384), (16384, 16384) and (32768, 7232).
        for (int first = 0; first < count; first += TriangleMesh::kMaxQuadsPerBatch)
            m.batches.push_back({first, std::min(TriangleMesh::kMaxQuadsPerBatch, count - first)});
        _mesh = std::move(m);
    }
    return mesh();
}

void RectSprites::dispose()
{
    *this = RectSprites();
}

// ---- ShapedRunBuffer -------------------------------------------------------------------------------

void ShapedRunBuffer::configure(int rows)
{
    if (rows < 0)
        throw std::out_of_range("shaped runs: negative row count");
    _rows.clear(); // releases every laid-out paragraph
    _count = 0;
    _currentRow = -1;
    _rows.resize(size_t(rows));
}

void ShapedRunBuffer::beginRow(int row)
{
    if (row < 0 || size_t(row) >= _rows.size())
        throw std::out_of_range("shaped runs: row outside the grid");
    _currentRow = row;
    // The total drops here already, unlike in RowSlots, where the former count holds until endRow.
    _count -= int(_rows[size_t(row)].size());
    _rows[size_t(row)].clear();
}

void ShapedRunBuffer::add(ShapedRun run)
{
    if (_currentRow < 0)
        throw std::out_of_range("shaped runs: no row begun");
    _rows[size_t(_currentRow)].push_back(std::move(run));
    ++_count;
}

void ShapedRunBuffer::endRow()
{
    _currentRow = -1;
}

void ShapedRunBuffer::dispose()
{
    _rows.clear();
    _count = 0;
    _currentRow = -1;
}

// ---- SpriteBuffer ----------------------------------------------------------------------------------

void SpriteBuffer::configure(int rows, int cols)
{
    narrowText.configure(rows, cols + 1);
    wideText.configure(rows, cols + 1);
    spriteGlyphs.configure(rows, cols + 1);
    emoji.configure(rows, cols + 1);
    backgrounds.configure(rows, cols + 1);
    underlines.configure(rows, cols + 1);
    decorations.configure(rows, 2 * cols + 1);
    shapedRuns.configure(rows);
}

void SpriteBuffer::beginRow(int row)
{
    // With all lists sized by configure, a row outside the grid throws in this first call, before
    // any list has changed.
    narrowText.beginRow(row);
    wideText.beginRow(row);
    spriteGlyphs.beginRow(row);
    emoji.beginRow(row);
    backgrounds.beginRow(row);
    underlines.beginRow(row);
    decorations.beginRow(row);
    shapedRuns.beginRow(row);
}

void SpriteBuffer::endRow()
{
    narrowText.endRow();
    wideText.endRow();
    spriteGlyphs.endRow();
    emoji.endRow();
    backgrounds.endRow();
    underlines.endRow();
    decorations.endRow();
    shapedRuns.endRow();
}

void SpriteBuffer::_ensureIndices(int quads)
{
    // One batch's worth at most: every batch reuses the same indices over its own vertices.
    const size_t need = size_t(std::min(quads, TriangleMesh::kMaxQuadsPerBatch)) * 6;
    if (_quadIndices.size() >= need)
        return;
    // Starts at 64 quads and doubles: 100 quads need 600 indices, so 384 becomes 768, enough for
    // 128 quads.
    size_t length = _quadIndices.empty() ? 384 : _quadIndices.size();
    while (length < need)
        length *= 2;
    length = std::min(length, size_t(TriangleMesh::kMaxQuadsPerBatch) * 6);
    std::vector<std::uint16_t> indices(length);
    for (size_t k = 0; k < length / 6; ++k) {
        // The last quad of a full batch has base 4 × 16383 = 65532, so its highest index, 65535,
        // still fits 16 bits.
        const auto base = std::uint16_t(4 * k);
        std::uint16_t* i = &indices[k * 6];
        i[0] = base, i[1] = base + 1, i[2] = base + 2, i[3] = base, i[4] = base + 2, i[5] = base + 3;
    }
    // Meshes point at the list; they are rebuilt right after this in seal, so none keeps the old one.
    _quadIndices.swap(indices);
}

void SpriteBuffer::seal()
{
    narrowText.seal();
    wideText.seal();
    spriteGlyphs.seal();
    emoji.seal();
    underlines.seal();
    // One index list serves both meshes, so it must cover the larger before either is built;
    // buildVertices throws on a short list.
    const int n = std::max(backgrounds.count(), decorations.count());
    if (n > 0)
        _ensureIndices(n);
    backgrounds.buildVertices(_quadIndices);
    decorations.buildVertices(_quadIndices);
}

void SpriteBuffer::dispose()
{
    narrowText.dispose();
    wideText.dispose();
    spriteGlyphs.dispose();
    emoji.dispose();
    backgrounds.dispose();
    underlines.dispose();
    decorations.dispose();
    shapedRuns.dispose();
    _quadIndices.clear();
}

} // namespace vardel
