#include "FrameRaster.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vardel {

namespace {

// x (premultiplied ARGB) times a / 255 per channel, rounded.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
{
    std::uint32_t t = (x & 0x00FF00FFu) * a + 0x00800080u;
    t = ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    x = ((x >> 8) & 0x00FF00FFu) * a + 0x00800080u;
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
    return src + byteMul(dst, 255 - a);
}

} // namespace

std::uint32_t FrameRaster::premultiply(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    if (a == 0xFF)
        return argb;
    return (byteMul(argb | 0xFF000000u, a) & 0x00FFFFFFu) | (a << 24);
}

FrameRaster::FrameRaster(QImage& target, const QRect& clip)
{
    if (target.isNull() || target.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    _clip = clip & QRect(QPoint(0, 0), target.size());
    if (_clip.isEmpty())
        return;
    _bits = reinterpret_cast<std::uint32_t*>(target.bits());
    _stride = target.bytesPerLine() / 4;
}

void FrameRaster::fill(const QRect& rect, std::uint32_t argb)
{
    if (!_bits || (argb >> 24) == 0)
        return;
    if ((argb >> 24) == 0xFF) {
        fillOpaque(rect, argb);
        return;
    }
    const QRect r = rect & _clip;
    if (r.isEmpty())
        return;
    const std::uint32_t src = premultiply(argb);
    const std::uint32_t inverse = 255 - (src >> 24);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::uint32_t* line = _bits + y * _stride;
        for (int x = r.left(); x <= r.right(); ++x)
            line[x] = src + byteMul(line[x], inverse);
    }
}

void FrameRaster::fillOpaque(const QRect& rect, std::uint32_t argb)
{
    const QRect r = rect & _clip;
    if (!_bits || r.isEmpty())
        return;
    const std::uint32_t value = argb | 0xFF000000u;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::fill_n(_bits + y * _stride + r.left(), r.width(), value);
}

bool FrameRaster::_place(const QImage& lane, QRect& source, QPoint& at) const
{
    source &= QRect(QPoint(0, 0), lane.size());
    if (source.isEmpty())
        return false;
    const QRect target = QRect(at, source.size()) & _clip;
    if (target.isEmpty())
        return false;
    source = QRect(source.topLeft() + (target.topLeft() - at), target.size());
    at = target.topLeft();
    return true;
}

void FrameRaster::blendTinted(const QImage& lane, const QRect& sourceRect, QPoint at, std::uint32_t argb)
{
    QRect source = sourceRect;
    if (!_bits || (argb >> 24) == 0 || lane.format() != QImage::Format_ARGB32_Premultiplied ||
        !_place(lane, source, at))
        return;
    const std::uint32_t colour = premultiply(argb);
    const bool opaque = (colour >> 24) == 0xFF;
    const qsizetype laneStride = lane.bytesPerLine() / 4;
    const auto* laneBits = reinterpret_cast<const std::uint32_t*>(lane.constBits());
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour)), zero);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i m257 = _mm_set1_epi16(257);
    // x / 255 per 16-bit lane, rounded, for x up to 255 × 255: ((x + 128) × 257) >> 16.
    auto div255 = [half, m257](__m128i x) { return _mm_mulhi_epu16(_mm_add_epi16(x, half), m257); };
    // Two pixels (16 bits per channel) of coverage c: colour × c over dst.
    auto blendTwo = [&](__m128i coverage16, __m128i dst16) {
        const __m128i src = div255(_mm_mullo_epi16(colour16, coverage16));
        __m128i alpha = _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
        alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
        return _mm_add_epi16(src, div255(_mm_mullo_epi16(dst16, _mm_sub_epi16(full, alpha))));
    };
#endif
    for (int dy = 0; dy < source.height(); ++dy) {
        const std::uint32_t* s = laneBits + (source.top() + dy) * laneStride + source.left();
        std::uint32_t* d = _bits + (at.y() + dy) * _stride + at.x();
        int dx = 0;
#if defined(__SSE2__)
        for (; dx + 4 <= source.width(); dx += 4) {
            const __m128i coverage = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + dx)), 24);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(coverage, zero)) == 0xFFFF)
                continue;
            __m128i spread = _mm_or_si128(coverage, _mm_slli_epi32(coverage, 8));
            spread = _mm_or_si128(spread, _mm_slli_epi32(spread, 16));
            const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + dx));
            const __m128i low = blendTwo(_mm_unpacklo_epi8(spread, zero), _mm_unpacklo_epi8(dst, zero));
            const __m128i high = blendTwo(_mm_unpackhi_epi8(spread, zero), _mm_unpackhi_epi8(dst, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + dx), _mm_packus_epi16(low, high));
        }
#endif
        for (; dx < source.width(); ++dx) {
            const std::uint32_t coverage = s[dx] >> 24;
            if (coverage == 0)
                continue;
            if (coverage == 0xFF && opaque) {
                d[dx] = colour;
                continue;
            }
            d[dx] = over(byteMul(colour, coverage), d[dx]);
        }
    }
}

void FrameRaster::blend(const QImage& lane, const QRect& sourceRect, QPoint at)
{
    QRect source = sourceRect;
    if (!_bits || lane.format() != QImage::Format_ARGB32_Premultiplied || !_place(lane, source, at))
        return;
    const qsizetype laneStride = lane.bytesPerLine() / 4;
    const auto* laneBits = reinterpret_cast<const std::uint32_t*>(lane.constBits());
    for (int dy = 0; dy < source.height(); ++dy) {
        const std::uint32_t* s = laneBits + (source.top() + dy) * laneStride + source.left();
        std::uint32_t* d = _bits + (at.y() + dy) * _stride + at.x();
        for (int dx = 0; dx < source.width(); ++dx)
            d[dx] = over(s[dx], d[dx]);
    }
}

} // namespace vardel
