#pragma once

// Direct drawing into a retained frame image (32-bit premultiplied ARGB) for the cell layers: solid
// rectangles, atlas glyphs tinted from their white coverage, and coloured atlas glyphs, each blended over
// what is there, clipped to a rectangle. It does what a QPainter with no transform but a translation to
// whole device pixels would do, without a painter call, a tinted copy and a hash lookup per glyph.
// Coordinates are device pixels. UI thread only.

#include <QImage>
#include <QRect>

#include <cstdint>

namespace vardel {

class FrameRaster {
public:
    // target must be Format_ARGB32_Premultiplied; clip is intersected with the image's rectangle.
    FrameRaster(QImage& target, const QRect& clip);

    bool isValid() const { return _bits != nullptr; }
    const QRect& clip() const { return _clip; }

    // A rectangle in a non-premultiplied ARGB colour, source over.
    void fill(const QRect& rect, std::uint32_t argb);
    // The same rectangle replaced by an opaque colour (what is there is not blended).
    void fillOpaque(const QRect& rect, std::uint32_t argb);
    // The part source of lane (white coverage in its alpha) at `at`, in a non-premultiplied ARGB colour.
    void blendTinted(const QImage& lane, const QRect& source, QPoint at, std::uint32_t argb);
    // The part source of lane (premultiplied colours) at `at`, source over.
    void blend(const QImage& lane, const QRect& source, QPoint at);

    // Premultiplies a non-premultiplied ARGB colour.
    static std::uint32_t premultiply(std::uint32_t argb);

private:
    // The rectangle at `at` of source's size, clipped; false when nothing is left. Moves source with it.
    bool _place(const QImage& lane, QRect& source, QPoint& at) const;

    std::uint32_t* _bits = nullptr;
    qsizetype _stride = 0; // in pixels
    QRect _clip;
};

} // namespace vardel
