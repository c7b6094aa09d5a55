/*
 * Draws rectangles, glyph coverage and premultiplied images straight into the 32-bit pixels of a
 * QImage. The constructor checks the image's format, keeps a pointer to its pixels and picks a
 * block blender that the processor can run; the drawing methods do nothing without that pointer.
 * Each of them cuts its work to the clip, which always lies inside the image. Colours come in
 * unpremultiplied and are premultiplied once per call. Tinted images are turned into coverage and
 * take the same path as glyphs, while plain images are blended pixel by pixel. The image has to
 * outlive the raster and keep its pixel memory in place.
 */
#include "FrameRaster.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
// Says that the compiler targets x86. The SSE2 blender also needs __SSE2__, while the AVX2 one is
// compiled for its own target and chosen at run time.
#define VARDEL_X86 1
#include <immintrin.h>
#endif

namespace vardel {

namespace {

// x (premultiplied ARGB) times a / 255 per channel, rounded.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
{
    // Two channels are multiplied at once, each in a 16-bit lane. The largest value, 255 × 255 +
    // 128 = 65153, still fits, so nothing carries into the neighbour.
    std::uint32_t t = (x & 0x00FF00FFu) * a + 0x00800080u;
    // Adding a lane's high byte to it before the shift turns a division by 256 into a rounded one
    // by 255: 200 × 128 + 128 = 25728, plus 100 is 25828, and its high byte is 100.
    t = ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    x = ((x >> 8) & 0x00FF00FFu) * a + 0x00800080u;
    // The alpha and green results already stand in the high bytes where they belong, so they are
    // masked instead of shifted down.
    x = (x + ((x >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return x | t;
}

inline std::uint32_t over(std::uint32_t src, std::uint32_t dst)
{
    const std::uint32_t a = src >> 24;
    if (a == 0xFF)
        return src;
    if (a == 0)
        return dst;
    // The sum cannot carry between channels: in a premultiplied pixel no channel exceeds a, and
    // the scaled destination is at most 255 − a.
    return src + byteMul(dst, 255 - a);
}

// Every blender (FrameRaster::BlockBlender) blends `rows` rows of `blocks` blocks of eight pixels of d (rows dStride pixels apart)
// with the coverage c (rows cStride bytes apart) in a premultiplied colour: d = colour × c / 255 +
// d × (255 − alpha) / 255 per channel, alpha being the first term's, each division rounded as byteMul does.
// A pixel of zero coverage is left exactly as it is.
using BlockBlender = void (*)(std::uint32_t* d, qsizetype dStride, const std::uint8_t* c, qsizetype cStride, int blocks,
                              int rows, std::uint32_t colour);

void blendBlocksPortable(std::uint32_t* d, qsizetype dStride, const std::uint8_t* c, qsizetype cStride, int blocks,
                         int rows, std::uint32_t colour)
{
    const bool opaque = (colour >> 24) == 0xFF;
    for (int y = 0; y < rows; ++y, d += dStride, c += cStride) {
        for (int i = 0; i < blocks * FrameRaster::kCoverageBlock; ++i) {
            const std::uint32_t coverage = c[i];
            if (coverage == 0)
                continue;
            // Full coverage of an opaque colour hides the destination, so no blending is needed. A
            // translucent colour still goes through over().
            if (coverage == 0xFF && opaque) {
                d[i] = colour;
                continue;
            }
            d[i] = over(byteMul(colour, coverage), d[i]);
        }
    }
}

#if defined(VARDEL_X86) && defined(__SSE2__)

// Two pixels (16 bits per channel) of coverage cov16 blended over dst16, as described above.
inline __m128i blendTwoSse2(__m128i colour16, __m128i cov16, __m128i dst16)
{
    // The products reach 65025, beyond a signed 16-bit number. The low half of the multiplication
    // is the same either way, but the high half has to be the unsigned one, _mm_mulhi_epu16.
    const __m128i half = _mm_set1_epi16(128);
    const __m128i m257 = _mm_set1_epi16(257);
    // x / 255 per 16-bit lane, rounded, for x up to 255 × 255: ((x + 128) × 257) >> 16.
    const __m128i src = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(colour16, cov16), half), m257);
    // Alpha is the top lane of each pixel. It is copied to the pixel's four lanes so that each
    // channel of the destination is scaled by the same 255 − alpha.
    __m128i alpha = _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i rest = _mm_mullo_epi16(dst16, _mm_sub_epi16(_mm_set1_epi16(255), alpha));
    return _mm_add_epi16(src, _mm_mulhi_epu16(_mm_add_epi16(rest, half), m257));
}

void blendBlocksSse2(std::uint32_t* row, qsizetype dStride, const std::uint8_t* coverageRow, qsizetype cStride,
                     int blocks, int rows, std::uint32_t colour)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour)), zero);
    const __m128i solid = _mm_set1_epi32(int(colour));
    const bool opaque = (colour >> 24) == 0xFF;
    for (int y = 0; y < rows; ++y, row += dStride, coverageRow += cStride) {
        std::uint32_t* d = row;
        const std::uint8_t* c = coverageRow;
        for (int b = 0; b < blocks; ++b, d += 8, c += 8) {
            std::uint64_t bits;
            // Copied with memcpy because coverage rows need not be aligned for a 64-bit read.
            // Eight pixels are then tested at once, and most blocks at a glyph's rim or inside it
            // can be settled by that.
            std::memcpy(&bits, c, 8);
            if (bits == 0)
                continue;
            if (bits == ~std::uint64_t(0) && opaque) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), solid);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), solid);
                continue;
            }
            // A register holds four pixels, so a mixed block is done in halves, and an empty half
            // is skipped again.
            for (int h = 0; h < 2; ++h) {
                std::uint32_t four;
                std::memcpy(&four, c + 4 * h, 4);
                if (four == 0)
                    continue;
                // Each coverage byte spread over its pixel's four channels.
                __m128i spread = _mm_cvtsi32_si128(int(four));
                // Doubling the bytes and then the pairs turns c0 c1 c2 c3 into four copies of c0,
                // four of c1 and so on.
                spread = _mm_unpacklo_epi8(spread, spread);
                spread = _mm_unpacklo_epi16(spread, spread);
                auto* at = reinterpret_cast<__m128i*>(d + 4 * h);
                const __m128i dst = _mm_loadu_si128(at);
                const __m128i low =
                    blendTwoSse2(colour16, _mm_unpacklo_epi8(spread, zero), _mm_unpacklo_epi8(dst, zero));
                const __m128i high =
                    blendTwoSse2(colour16, _mm_unpackhi_epi8(spread, zero), _mm_unpackhi_epi8(dst, zero));
                // A pixel of zero coverage inside a mixed half is written back unchanged: its
                // source and alpha are 0, and d × 255 / 255 rounds to d.
                _mm_storeu_si128(at, _mm_packus_epi16(low, high));
            }
        }
    }
}

#endif

#if defined(VARDEL_X86)

// Two pixels per 128-bit half (16 bits per channel), as blendTwoSse2.
__attribute__((target("avx2"))) inline __m256i blendTwoAvx2(__m256i colour16, __m256i cov16, __m256i dst16)
{
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i m257 = _mm256_set1_epi16(257);
    const __m256i src = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(colour16, cov16), half), m257);
    // These shuffles work within each 128-bit half, so the SSE2 pattern serves both halves.
    __m256i alpha = _mm256_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm256_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256i rest = _mm256_mullo_epi16(dst16, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha));
    return _mm256_add_epi16(src, _mm256_mulhi_epu16(_mm256_add_epi16(rest, half), m257));
}

// The target attribute lets this compile in a build without AVX2 enabled, so it must run only
// where cpuHasAvx2() holds. Eight pixels fill one register, and a block therefore needs no inner
// loop.
__attribute__((target("avx2"))) void blendBlocksAvx2(std::uint32_t* row, qsizetype dStride,
                                                     const std::uint8_t* coverageRow, qsizetype cStride, int blocks,
                                                     int rows, std::uint32_t colour)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i solid = _mm256_set1_epi32(int(colour));
    const __m256i colour16 = _mm256_unpacklo_epi8(solid, zero);
    // The eight coverage bytes, repeated in both 128-bit halves, spread to 16 bits per channel in the order
    // the halves of the destination unpack to: pixels 0, 1 | 4, 5 and pixels 2, 3 | 6, 7.
    const __m256i spreadLow = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1, //
                                               4, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1);
    // An index of −1 writes a zero byte, which widens each coverage byte to a 16-bit number in the
    // same step.
    const __m256i spreadHigh = _mm256_setr_epi8(2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1, //
                                                6, -1, 6, -1, 6, -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const bool opaque = (colour >> 24) == 0xFF;
    for (int y = 0; y < rows; ++y, row += dStride, coverageRow += cStride) {
        std::uint32_t* d = row;
        const std::uint8_t* c = coverageRow;
        for (int b = 0; b < blocks; ++b, d += 8, c += 8) {
            std::uint64_t bits;
            std::memcpy(&bits, c, 8);
            if (bits == 0)
                continue;
            auto* at = reinterpret_cast<__m256i*>(d);
            if (bits == ~std::uint64_t(0) && opaque) {
                _mm256_storeu_si256(at, solid);
                continue;
            }
            // The byte shuffle cannot reach across the 128-bit halves, so both get the eight
            // bytes.
            const __m256i coverage = _mm256_set1_epi64x(std::int64_t(bits));
            const __m256i dst = _mm256_loadu_si256(at);
            const __m256i low =
                blendTwoAvx2(colour16, _mm256_shuffle_epi8(coverage, spreadLow), _mm256_unpacklo_epi8(dst, zero));
            const __m256i high =
                blendTwoAvx2(colour16, _mm256_shuffle_epi8(coverage, spreadHigh), _mm256_unpackhi_epi8(dst, zero));
            // Packing works per half as the unpacking did, which puts the pixels back in the order
            // 0 to 7 without a permutation.
            _mm256_storeu_si256(at, _mm256_packus_epi16(low, high));
        }
    }
}

bool cpuHasAvx2()
{
    // The processor is asked once, and the answer is kept for later calls.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

// The blenders share one signature, which lets auto deduce a single return type. A kind that was
// not compiled in falls through to the portable blender.
auto blockBlender(FrameRaster::Blender blender)
{
    switch (blender) {
    case FrameRaster::Blender::avx2:
#if defined(VARDEL_X86)
        return &blendBlocksAvx2;
#else
        break;
#endif
    case FrameRaster::Blender::sse2:
#if defined(VARDEL_X86) && defined(__SSE2__)
        return &blendBlocksSse2;
#else
        break;
#endif
    case FrameRaster::Blender::portable:
        break;
    }
    return &blendBlocksPortable;
}

} // namespace

FrameRaster::Blender FrameRaster::bestBlender()
{
    if (supports(Blender::avx2))
        return Blender::avx2;
    if (supports(Blender::sse2))
        return Blender::sse2;
    return Blender::portable;
}

// SSE2 is settled when compiling, AVX2 partly at run time, since the build may run on processors
// without it.
bool FrameRaster::supports(Blender blender)
{
    switch (blender) {
    case Blender::portable:
        return true;
    case Blender::sse2:
#if defined(VARDEL_X86) && defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case Blender::avx2:
#if defined(VARDEL_X86)
        return cpuHasAvx2();
#else
        return false;
#endif
    }
    return false;
}

std::uint32_t FrameRaster::premultiply(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    if (a == 0xFF)
        return argb;
    // The alpha byte is replaced by the original a after the multiplication, which would otherwise
    // apply to it as well: 0x80FF0000 becomes 0x80800000.
    return (byteMul(argb | 0xFF000000u, a) & 0x00FFFFFFu) | (a << 24);
}

// The function in _blocks is picked from _blender, so _blender has to be declared first in the
// class. A blender the processor lacks is replaced by the portable one.
FrameRaster::FrameRaster(QImage& target, const QRect& clip, Blender blender)
    : _blender(supports(blender) ? blender : Blender::portable)
    , _blocks(blockBlender(_blender))
{
    if (target.isNull() ||
        (target.format() != QImage::Format_ARGB32_Premultiplied && target.format() != QImage::Format_RGB32))
        return;
    _image = QRect(QPoint(0, 0), target.size());
    // With a clip outside the image the pixel pointer is not taken, and a later setClip() does not
    // take it either.
    if ((clip & _image).isEmpty())
        return;
    // bits() detaches the image from other copies that share its pixels, so the drawing does not
    // show in them.
    _bits = reinterpret_cast<std::uint32_t*>(target.bits());
    // Counted in pixels, since rows are stepped through as 32-bit values.
    _stride = target.bytesPerLine() / 4;
    setClip(clip);
}

void FrameRaster::setClip(const QRect& clip)
{
    // Cutting to the image is what keeps later writes inside its memory; the drawing methods test
    // against the clip alone.
    _clip = clip & _image;
    _left = _clip.left();
    _top = _clip.top();
    // QRect::right() is the last column inside, so 1 is added to get an exclusive edge for the
    // arithmetic in blendCoverage(): a clip of 10 columns from 0 gives 0 and 10.
    _right = _clip.right() + 1;
    _bottom = _clip.bottom() + 1;
}

void FrameRaster::fill(const QRect& rect, std::uint32_t argb)
{
    if (!_bits || (argb >> 24) == 0)
        return;
    // An opaque colour needs no reading of the destination and goes the quicker way.
    if ((argb >> 24) == 0xFF) {
        fillOpaque(rect, argb);
        return;
    }
    const QRect r = rect & _clip;
    if (r.isEmpty())
        return;
    const std::uint32_t src = premultiply(argb);
    // The same for the whole rectangle, so it is worked out once. On an opaque target the alpha
    // stays 255, because a + (255 − a) = 255.
    const std::uint32_t inverse = 255 - (src >> 24);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::uint32_t* line = _pixel(r.left(), y);
        for (int x = 0; x < r.width(); ++x)
            line[x] = src + byteMul(line[x], inverse);
    }
}

void FrameRaster::fillOpaque(const QRect& rect, std::uint32_t argb)
{
    const QRect r = rect & _clip;
    if (!_bits || r.isEmpty())
        return;
    // The alpha is forced to 255, so a colour passed with another alpha is drawn opaque too.
    const std::uint32_t value = argb | 0xFF000000u;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::fill_n(_pixel(r.left(), y), r.width(), value);
}

// Cuts a source rectangle to its image and then the place it lands on to the clip. Both parameters
// are changed, so callers pass copies, and false means that nothing is left to draw.
bool FrameRaster::_place(QSize bounds, QRect& source, QPoint& at) const
{
    source &= QRect(QPoint(0, 0), bounds);
    if (source.isEmpty())
        return false;
    const QRect target = QRect(at, source.size()) & _clip;
    if (target.isEmpty())
        return false;
    // The source moves by as much as the clip cut off at the left and top. Ten columns from 5 on,
    // placed at x = −3 with a clip from 0, become seven columns from 8 on, placed at 0.
    source = QRect(source.topLeft() + (target.topLeft() - at), target.size());
    at = target.topLeft();
    return true;
}

void FrameRaster::blendCoverage(const std::uint8_t* coverage, int stride, QSize size, QPoint at, std::uint32_t argb)
{
    constexpr int block = kCoverageBlock;
    // The stride must be a multiple of the block and no less than the width, because the blenders
    // read whole blocks and rely on padding at a row's end.
    if (!_bits || !coverage || (argb >> 24) == 0 || size.width() <= 0 || size.height() <= 0 || stride < size.width() ||
        stride % block != 0)
        return;
    // Clipped by hand: this runs once per glyph.
    int x = at.x(), y = at.y(), sx = 0, sy = 0, width = size.width(), height = size.height();
    // sx and sy are the columns and rows of coverage skipped: a glyph 10 wide at x = −3 with a
    // clip from 0 gets sx = 3 and starts at x = 0.
    if (x < _left) {
        sx = _left - x;
        x = _left;
    }
    if (y < _top) {
        sy = _top - y;
        y = _top;
    }
    // What remains of the glyph or what the clip has room for, whichever is less. It turns zero or
    // negative when they do not meet.
    width = std::min(width - sx, _right - x);
    height = std::min(height - sy, _bottom - y);
    if (width <= 0 || height <= 0)
        return;
    const std::uint32_t colour = premultiply(argb);
    int whole = width / block;
    int tail = width % block;
    // The last partial block is blended whole when the bytes it reads past the coverage's width are the
    // row's zero padding and the pixels it writes past the clip lie in the same image row: those pixels are
    // left exactly as they are.
    if (tail > 0 && sx + width == size.width() && sx + (whole + 1) * block <= stride &&
        x + (whole + 1) * block <= _stride) {
        // For the glyph above, with a stride of 16, the 7 columns left become one block, as 3 + 8
        // ≤ 16. The SIMD blenders may read and rewrite the pixels beyond, so two rasters whose
        // clips lie side by side in the same rows must not draw at once.
        ++whole;
        tail = 0;
    }
    const std::uint8_t* c = coverage + qsizetype(sy) * stride + sx;
    std::uint32_t* d = _pixel(x, y);
    if (whole > 0)
        _blocks(d, _stride, c, stride, whole, height, colour);
    if (tail > 0) {
        // Through a block of its own: the pixels past the clip are neither read nor written.
        const int from = whole * block;
        for (int dy = 0; dy < height; ++dy, d += _stride, c += stride) {
            // Zeroed for each row: the unused end has no coverage, so it stays as it is and is not
            // copied back.
            std::uint32_t pixels[block] = {};
            std::uint8_t cover[block] = {};
            std::memcpy(pixels, d + from, size_t(tail) * 4);
            std::memcpy(cover, c + from, size_t(tail));
            _blocks(pixels, block, cover, block, 1, 1, colour);
            std::memcpy(d + from, pixels, size_t(tail) * 4);
        }
    }
}

// Uses the alpha of the image as coverage for a single colour; the image's own red, green and blue
// are ignored.
void FrameRaster::blendTinted(const QImage& lane, const QRect& sourceRect, QPoint at, std::uint32_t argb)
{
    QRect source = sourceRect;
    if (!_bits || (argb >> 24) == 0 || lane.format() != QImage::Format_ARGB32_Premultiplied ||
        !_place(lane.size(), source, at))
        return;
    // Rounded up to whole blocks, as blendCoverage() demands: a width of 10 gives 16. The zeros in
    // between are the padding that lets it blend the last block whole.
    const int stride = (source.width() + kCoverageBlock - 1) / kCoverageBlock * kCoverageBlock;
    std::vector<std::uint8_t> coverage(size_t(stride) * size_t(source.height()), 0);
    for (int y = 0; y < source.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(lane.constScanLine(source.top() + y));
        for (int x = 0; x < source.width(); ++x)
            coverage[size_t(y) * size_t(stride) + size_t(x)] = std::uint8_t(line[source.left() + x] >> 24);
    }
    // The source is already cut to the clip, so nothing more is cut off there.
    blendCoverage(coverage.data(), stride, source.size(), at, argb);
}

void FrameRaster::blend(const QImage& lane, const QRect& sourceRect, QPoint at)
{
    QRect source = sourceRect;
    // A null image has no such format and is turned away by the same test.
    if (!_bits || lane.format() != QImage::Format_ARGB32_Premultiplied || !_place(lane.size(), source, at))
        return;
    const qsizetype laneStride = lane.bytesPerLine() / 4;
    const auto* laneBits = reinterpret_cast<const std::uint32_t*>(lane.constBits());
    for (int dy = 0; dy < source.height(); ++dy) {
        const std::uint32_t* s = laneBits + (source.top() + dy) * laneStride + source.left();
        std::uint32_t* d = _pixel(at.x(), at.y() + dy);
        // Both sides are premultiplied, so over() takes the pixels as they are, with its shortcuts
        // for opaque and empty ones.
        for (int dx = 0; dx < source.width(); ++dx)
            d[dx] = over(s[dx], d[dx]);
    }
}

} // namespace vardel
