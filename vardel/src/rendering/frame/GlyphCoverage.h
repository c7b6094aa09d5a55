#pragma once

// The inked part of atlas entries as coverage bytes (the alpha of the lane's white glyphs), one row per
// stride, padded with zeros to whole blocks as FrameRaster::blendCoverage wants them. Each entry is read
// from its lane once and then found by its rectangle: entries never move or change while their atlas
// lives, so the owner clears this when it binds another atlas or the atlas is reset. A store is used by
// one thread at a time.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

namespace vardel {

class GlyphCoverage {
public:
    struct Ink {
        int dx = 0; // of the inked part from the entry's top-left corner
        int dy = 0;
        int width = 0; // 0 when nothing is inked
        int height = 0;
        int stride = 0;
        std::uint32_t offset = 0; // of its first byte in the pool

        bool isEmpty() const { return width <= 0 || height <= 0; }
    };

    // The ink of the entry at `source` (lane pixels) of lane, a Format_ARGB32_Premultiplied image. Answers
    // stay valid until clear; the bytes one answer points to stay valid until the next find or clear.
    Ink find(const QImage& lane, const QRect& source);
    const std::uint8_t* bytes(const Ink& ink) const { return _pool.data() + ink.offset; }
    void clear();
    int size() const { return int(_inks.size()); }

private:
    Ink _make(const QImage& lane, const QRect& source);
    void _grow();

    // An open-addressed table from an entry's rectangle to its index in _inks (-1: free slot).
    std::vector<std::uint64_t> _keys;
    std::vector<std::int32_t> _slots;
    std::vector<Ink> _inks;
    std::vector<std::uint64_t> _inkKeys; // the rectangle of each ink, for growing the table
    std::vector<std::uint8_t> _pool;
};

} // namespace vardel
