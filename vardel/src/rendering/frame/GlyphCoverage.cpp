/*
 * Turns atlas rectangles into trimmed coverage rows and remembers them. find probes an
 * open-addressed table by the rectangle's key; on a miss it has _make copy the alpha into one
 * shared pool, then files the result under the next index. _inks and _inkKeys grow together, so an
 * index means the same entry in both, and _grow relies on this to rebuild the table.
 */
#include "GlyphCoverage.h"

#include "frame/FrameRaster.h"

#include <algorithm>

namespace vardel {

namespace {

// More than this many coverage bytes (a lane full of huge glyphs) and the store starts again.
constexpr size_t kPoolLimit = size_t(32) << 20;

std::uint64_t keyOf(const QRect& r)
{
    // Each field keeps 16 bits, so keys are distinct only for values that fit: (3, 2) sized 10×20
    // gives 3 | 2<<16 | 10<<32 | 20<<48.
    return std::uint64_t(std::uint16_t(r.left())) | (std::uint64_t(std::uint16_t(r.top())) << 16) |
        (std::uint64_t(std::uint16_t(r.width())) << 32) | (std::uint64_t(std::uint16_t(r.height())) << 48);
}

size_t slotOf(std::uint64_t key, size_t mask)
{
    // The mask works only for table sizes that are powers of two.
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

} // namespace

void GlyphCoverage::clear()
{
    _keys.clear();
    _slots.clear();
    _inks.clear();
    _inkKeys.clear();
    _pool.clear();
}

void GlyphCoverage::_grow()
{
    const size_t size = _slots.empty() ? 1024 : _slots.size() * 2;
    _keys.assign(size, 0);
    _slots.assign(size, -1);
    const size_t mask = size - 1;
    for (size_t i = 0; i < _inkKeys.size(); ++i) {
        size_t s = slotOf(_inkKeys[i], mask);
        while (_slots[s] >= 0)
            s = (s + 1) & mask;
        _keys[s] = _inkKeys[i];
        _slots[s] = std::int32_t(i);
    }
}

GlyphCoverage::Ink GlyphCoverage::find(const QImage& lane, const QRect& sourceRect)
{
    const QRect source = sourceRect & lane.rect();
    if (source.isEmpty())
        return {};
    const std::uint64_t key = keyOf(sourceRect);
    if (!_slots.empty()) {
        const size_t mask = _slots.size() - 1;
        for (size_t s = slotOf(key, mask); _slots[s] >= 0; s = (s + 1) & mask) {
            if (_keys[s] == key)
                return _inks[size_t(_slots[s])];
        }
    }
    // Clearing here voids the offsets of answers given earlier.
    if (_pool.size() > kPoolLimit)
        clear();
    // At most half the slots are taken, so a probe always meets a free one: 1024 slots hold 512
    // inks and the 513th doubles them.
    if ((_inks.size() + 1) * 2 > _slots.size())
        _grow();
    Ink ink = _make(lane, source);
    // The key and offsets refer to the unclipped rectangle: if it starts at -2, dx gains 2.
    ink.dx += source.left() - sourceRect.left();
    ink.dy += source.top() - sourceRect.top();
    const size_t mask = _slots.size() - 1;
    size_t s = slotOf(key, mask);
    while (_slots[s] >= 0)
        s = (s + 1) & mask;
    _keys[s] = key;
    _slots[s] = std::int32_t(_inks.size());
    // An entry without ink is stored too, so it is not scanned again.
    _inks.push_back(ink);
    _inkKeys.push_back(key);
    return ink;
}

GlyphCoverage::Ink GlyphCoverage::_make(const QImage& lane, const QRect& source)
{
    int left = source.right() + 1, right = source.left() - 1, top = source.bottom() + 1, bottom = source.top() - 1;
    for (int y = source.top(); y <= source.bottom(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(lane.constScanLine(y));
        for (int x = source.left(); x <= source.right(); ++x) {
            if ((line[x] >> 24) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (left > right)
        return {};
    constexpr int block = FrameRaster::kCoverageBlock;
    Ink ink;
    ink.dx = left - source.left();
    ink.dy = top - source.top();
    ink.width = right - left + 1;
    ink.height = bottom - top + 1;
    // Rounded up to whole blocks: width 10 gives 16.
    ink.stride = (ink.width + block - 1) / block * block;
    ink.offset = std::uint32_t(_pool.size());
    _pool.resize(_pool.size() + size_t(ink.stride) * size_t(ink.height), 0);
    // Taken after the resize, which may move the pool.
    std::uint8_t* out = _pool.data() + ink.offset;
    for (int y = 0; y < ink.height; ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(lane.constScanLine(top + y));
        for (int x = 0; x < ink.width; ++x)
            out[size_t(y) * size_t(ink.stride) + size_t(x)] = std::uint8_t(line[left + x] >> 24);
    }
    return ink;
}

} // namespace vardel
