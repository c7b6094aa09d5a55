#pragma once

// Direct drawing into a retained frame image (32-bit premultiplied ARGB) for the cell layers: solid
// rectangles, glyph coverage in a colour, and coloured atlas glyphs, each blended over what is there,
// clipped to a rectangle. It does what a QPainter with no transform but a translation to whole device
// pixels would do, without a painter call, a tinted copy and a hash lookup per glyph.
// Coordinates are device pixels. A raster is used by one thread; rasters of one image on several threads
// may draw apart rectangles of it at once (made on one thread, so the image is detached only once).
//
// Coverage is blended eight pixels at a time where the processor allows it (SSE2 on every x86-64, AVX2
// when the processor reports it); every blender gives the same pixels as the portable one.

#include <QImage>
#include <QRect>

#include <cstdint>

namespace vardel {

class FrameRaster {
public:
    enum class Blender { portable, sse2, avx2 };
    // The fastest blender this build and processor run.
    static Blender bestBlender();
    static bool supports(Blender blender);

    // Coverage rows handed to blendCoverage are padded: `stride` is a multiple of this, and the bytes of
    // a row from the coverage's width up to its stride are zero.
    static constexpr int kCoverageBlock = 8;

    // target must be Format_ARGB32_Premultiplied, or Format_RGB32 when every pixel drawn over is opaque
    // (the same bytes; everything blended over an opaque pixel leaves it opaque); clip is intersected with
    // the image's rectangle. A blender this processor does not support is replaced by the portable one.
    FrameRaster(QImage& target, const QRect& clip, Blender blender = bestBlender());

    bool isValid() const { return _bits != nullptr; }
    const QRect& clip() const { return _clip; }
    // Draws inside another rectangle (intersected with the image's) from now on.
    void setClip(const QRect& clip);
    Blender blender() const { return _blender; }

    // A rectangle in a non-premultiplied ARGB colour, source over.
    void fill(const QRect& rect, std::uint32_t argb);
    // The same rectangle replaced by an opaque colour (what is there is not blended).
    void fillOpaque(const QRect& rect, std::uint32_t argb);
    // size.width() × size.height() coverage bytes (rows `stride` bytes apart, padded as said above) at
    // `at`, in a non-premultiplied ARGB colour.
    void blendCoverage(const std::uint8_t* coverage, int stride, QSize size, QPoint at, std::uint32_t argb);
    // The part source of lane (white coverage in its alpha) at `at`, in a non-premultiplied ARGB colour.
    void blendTinted(const QImage& lane, const QRect& source, QPoint at, std::uint32_t argb);
    // The part source of lane (premultiplied colours) at `at`, source over.
    void blend(const QImage& lane, const QRect& source, QPoint at);

    // Premultiplies a non-premultiplied ARGB colour.
    static std::uint32_t premultiply(std::uint32_t argb);

private:
    // The rectangle at `at` of source's size, clipped; false when nothing is left. Moves source with it.
    bool _place(QSize bounds, QRect& source, QPoint& at) const;

    using BlockBlender = void (*)(std::uint32_t* d, qsizetype dStride, const std::uint8_t* c, qsizetype cStride,
                                  int blocks, int rows, std::uint32_t colour);

    std::uint32_t* _pixel(int x, int y) const { return _bits + qsizetype(y) * _stride + x; }

    std::uint32_t* _bits = nullptr;
    qsizetype _stride = 0; // in pixels
    QRect _image;
    QRect _clip;
    // The clip's edges, right and bottom exclusive.
    int _left = 0, _top = 0, _right = 0, _bottom = 0;
    Blender _blender = Blender::portable;
    BlockBlender _blocks = nullptr;
};

} // namespace vardel
