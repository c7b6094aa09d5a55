#include "ascii_kernels.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#define VT_X86 1
#include <immintrin.h>
#endif

namespace vt::ascii {

namespace {

// ---- portable: the reference every other version is checked against ---------------------------------
size_t printableRunPortable(const uint8_t* p, size_t n) {
  size_t k = 0;
  while (k < n && uint8_t(p[k] - 0x20) < 0x5F) ++k;
  return k;
}

void widenPortable(const uint8_t* p, size_t n, uint64_t* dst, uint64_t high) {
#pragma clang loop vectorize(disable)
  for (size_t k = 0; k < n; ++k) dst[k] = p[k] | high;
}

uint64_t narrowPortable(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base) {
  uint64_t diff = 0;
#pragma clang loop vectorize(disable)
  for (size_t k = 0; k < n; ++k) {
    diff |= cells[k] ^ base;
    out[k] = uint8_t(cells[k]);
  }
  return diff;
}

size_t usedLengthPortable(const uint64_t* cells, size_t n) {
  while (n > 0 && cells[n - 1] == 0) --n;
  return n;
}

uint64_t wordsPortable(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base, size_t& beyond) {
  uint64_t diff = 0;
  size_t count = 0;
#pragma clang loop vectorize(disable)
  for (size_t k = 0; k < n; ++k) {
    diff |= cells[k] ^ base;
    count += (cells[k] & 0x1FFFF80) != 0;
    const uint32_t w = uint32_t(cells[k]);
    std::memcpy(out + 4 * k, &w, 4);
  }
  beyond = count;
  return diff;
}

uint64_t clusterBitsPortable(const uint8_t* words, size_t n) {
  uint64_t bits = 0;
  for (size_t k = 0; k < n; ++k) {
    uint32_t w;
    std::memcpy(&w, words + 4 * k, 4);
    bits |= uint64_t((w >> 23 & 3) == 1) << k;
  }
  return bits;
}

#if defined(VT_X86)

// ---- SSE2: sixteen bytes or cells a block --------------------------------------------------------------
// The blocks of a run are whole blocks from the start and always one more block ending at n: it overlaps
// the one before it and does the same work again on the cells they share (the same bytes written, the
// same bits gathered), so nothing past n is read or written, no cell is left to a scalar loop, and how
// many cells are left over decides no branch.

// Bit k set where byte k of the sixteen is printable ASCII (shifted by 0x80, that is the signed range
// [-96, -2]).
inline unsigned printableMask(__m128i v) {
  const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(char(0x80)));
  const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(flipped, _mm_set1_epi8(char((0x20 ^ 0x80) - 1))),
                                   _mm_cmplt_epi8(flipped, _mm_set1_epi8(char((0x7E ^ 0x80) + 1))));
  return unsigned(_mm_movemask_epi8(ok));
}

size_t printableRunSse2(const uint8_t* p, size_t n) {
  if (n < 16) return printableRunPortable(p, n);
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const unsigned mask = printableMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    if (mask != 0xFFFF) return k + unsigned(__builtin_ctz(~mask));
  }
  if (k == n) return n;
  // the last block: its bytes before k are known to be printable
  const unsigned mask = printableMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
  return mask == 0xFFFF ? n : n - 16 + unsigned(__builtin_ctz(~mask));
}

inline void widenBlockSse2(const uint8_t* p, uint64_t* dst, __m128i high) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i half[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
  auto* out = reinterpret_cast<__m128i*>(dst);
  for (int h = 0; h < 2; ++h) {
    const __m128i quarter[2] = {_mm_unpacklo_epi16(half[h], zero), _mm_unpackhi_epi16(half[h], zero)};
    for (int q = 0; q < 2; ++q) {
      _mm_storeu_si128(out++, _mm_or_si128(_mm_unpacklo_epi32(quarter[q], zero), high));
      _mm_storeu_si128(out++, _mm_or_si128(_mm_unpackhi_epi32(quarter[q], zero), high));
    }
  }
}

inline void widenEightSse2(const uint8_t* p, uint64_t* dst, __m128i high) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  const __m128i quarter[2] = {_mm_unpacklo_epi16(half, zero), _mm_unpackhi_epi16(half, zero)};
  auto* out = reinterpret_cast<__m128i*>(dst);
  for (int q = 0; q < 2; ++q) {
    _mm_storeu_si128(out++, _mm_or_si128(_mm_unpacklo_epi32(quarter[q], zero), high));
    _mm_storeu_si128(out++, _mm_or_si128(_mm_unpackhi_epi32(quarter[q], zero), high));
  }
}

// Blocks of sixteen (eight for a run shorter than that).
void widenSse2(const uint8_t* p, size_t n, uint64_t* dst, uint64_t high) {
  if (n < 8) return widenPortable(p, n, dst, high);
  const __m128i h = _mm_set1_epi64x(int64_t(high));
  if (n < 16) {
    widenEightSse2(p, dst, h);
    widenEightSse2(p + n - 8, dst + n - 8, h);
    return;
  }
  for (size_t k = 0; k + 16 < n; k += 16) widenBlockSse2(p + k, dst + k, h);
  widenBlockSse2(p + n - 16, dst + n - 16, h);
}

// Sixteen cells: their bits that differ from base into diff, their low bytes to out.
inline void narrowBlockSse2(const uint64_t* cells, uint8_t* out, __m128i base, __m128i& diff) {
  const __m128i lowByte = _mm_set1_epi64x(0xFF);
  __m128i values[4];  // the low bytes of cells 4i..4i+3 as four 32-bit numbers
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 4 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 4 * i + 2));
    diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(a, base), _mm_xor_si128(b, base)));
    // the low 32 bits of each cell to the lower half, then both halves side by side
    const __m128i la = _mm_shuffle_epi32(_mm_and_si128(a, lowByte), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i lb = _mm_shuffle_epi32(_mm_and_si128(b, lowByte), _MM_SHUFFLE(3, 1, 2, 0));
    values[i] = _mm_unpacklo_epi64(la, lb);
  }
  const __m128i words = _mm_packs_epi32(values[0], values[1]);  // every number is at most 255: exact
  const __m128i words2 = _mm_packs_epi32(values[2], values[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words2));
}

inline uint64_t orOfLanes(__m128i v) {
  return uint64_t(_mm_cvtsi128_si64(v)) | uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

uint64_t narrowSse2(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base) {
  if (n < 16) return narrowPortable(cells, n, out, base);
  const __m128i b = _mm_set1_epi64x(int64_t(base));
  __m128i diff = _mm_setzero_si128();
  for (size_t k = 0; k + 16 < n; k += 16) narrowBlockSse2(cells + k, out + k, b, diff);
  narrowBlockSse2(cells + n - 16, out + n - 16, b, diff);
  return orOfLanes(diff);
}

size_t usedLengthSse2(const uint64_t* cells, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  for (; n >= 16; n -= 16) {
    __m128i any = zero;
    for (int i = 0; i < 8; ++i)
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + n - 16 + 2 * i)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
  }
  return usedLengthPortable(cells, n);
}

// The bits block(k) gives for the kBlock cells from k (bit i for cell k + i), counted over the whole
// blocks from the start and one more block ending at n (n >= kBlock): it overlaps the one before, and
// its bits for the cells they share are left out.
template <size_t kBlock, class Block>
[[gnu::always_inline]] inline size_t countInBlocks(size_t n, Block block) {
  size_t count = 0, k = 0;
  for (; k + kBlock < n; k += kBlock) count += size_t(std::popcount(block(k)));
  return count + size_t(std::popcount(block(n - kBlock) >> (k - (n - kBlock))));
}

// Four cells: their low halves to out, their bits that differ from base into diff; bit k of the result
// set where cell k's bits 0-24 hold 0x80 or more.
inline unsigned wordsBlockSse2(const uint64_t* cells, uint8_t* out, __m128i base, __m128i& diff) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 2));
  diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(a, base), _mm_xor_si128(b, base)));
  const __m128i low = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0x88));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  const __m128i small = _mm_cmpeq_epi32(_mm_and_si128(low, _mm_set1_epi32(0x1FFFF80)), _mm_setzero_si128());
  return ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(small))) & 0xF;
}

uint64_t wordsSse2(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base, size_t& beyond) {
  if (n < 4) return wordsPortable(cells, n, out, base, beyond);
  const __m128i b = _mm_set1_epi64x(int64_t(base));
  __m128i diff = _mm_setzero_si128();
  beyond = countInBlocks<4>(n, [&](size_t k) { return wordsBlockSse2(cells + k, out + 4 * k, b, diff); });
  return orOfLanes(diff);
}

inline unsigned clusterBlockSse2(const uint8_t* words) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i kind = _mm_and_si128(w, _mm_set1_epi32(3 << 23));
  return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(kind, _mm_set1_epi32(1 << 23)))));
}

uint64_t clusterBitsSse2(const uint8_t* words, size_t n) {
  if (n < 4) return clusterBitsPortable(words, n);
  uint64_t bits = 0;
  for (size_t k = 0; k + 4 < n; k += 4) bits |= uint64_t(clusterBlockSse2(words + 4 * k)) << k;
  return bits | uint64_t(clusterBlockSse2(words + 4 * (n - 4))) << (n - 4);
}

// ---- AVX2: 32 bytes of input or four cells a register ----------------------------------------------------
__attribute__((target("avx2"))) size_t printableRunAvx2(const uint8_t* p, size_t n) {
  if (n < 32) return printableRunSse2(p, n);
  const __m256i flip = _mm256_set1_epi8(char(0x80));
  const __m256i low = _mm256_set1_epi8(char((0x20 ^ 0x80) - 1));
  const __m256i high = _mm256_set1_epi8(char((0x7E ^ 0x80) + 1));
  auto mask = [&](const uint8_t* at) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), flip);
    return uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpgt_epi8(v, low), _mm256_cmpgt_epi8(high, v))));
  };
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const uint32_t m = mask(p + k);
    if (m != 0xFFFFFFFFu) return k + unsigned(__builtin_ctz(~m));
  }
  if (k == n) return n;
  const uint32_t m = mask(p + n - 32);
  return m == 0xFFFFFFFFu ? n : n - 32 + unsigned(__builtin_ctz(~m));
}

__attribute__((target("avx2"))) inline void widenBlockAvx2(const uint8_t* p, uint64_t* dst, __m256i high) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_or_si256(_mm256_cvtepu8_epi64(v), high));
  _mm256_storeu_si256(out + 1, _mm256_or_si256(_mm256_cvtepu8_epi64(_mm_srli_si128(v, 4)), high));
  _mm256_storeu_si256(out + 2, _mm256_or_si256(_mm256_cvtepu8_epi64(_mm_srli_si128(v, 8)), high));
  _mm256_storeu_si256(out + 3, _mm256_or_si256(_mm256_cvtepu8_epi64(_mm_srli_si128(v, 12)), high));
}

__attribute__((target("avx2"))) inline void widenEightAvx2(const uint8_t* p, uint64_t* dst, __m256i high) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  auto* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_or_si256(_mm256_cvtepu8_epi64(v), high));
  _mm256_storeu_si256(out + 1, _mm256_or_si256(_mm256_cvtepu8_epi64(_mm_srli_si128(v, 4)), high));
}

__attribute__((target("avx2"))) void widenAvx2(const uint8_t* p, size_t n, uint64_t* dst, uint64_t high) {
  if (n < 8) return widenPortable(p, n, dst, high);
  const __m256i h = _mm256_set1_epi64x(int64_t(high));
  if (n < 16) {
    widenEightAvx2(p, dst, h);
    widenEightAvx2(p + n - 8, dst + n - 8, h);
    return;
  }
  for (size_t k = 0; k + 16 < n; k += 16) widenBlockAvx2(p + k, dst + k, h);
  widenBlockAvx2(p + n - 16, dst + n - 16, h);
}

__attribute__((target("avx2"))) inline void narrowBlockAvx2(const uint64_t* cells, uint8_t* out, __m256i base,
                                                            __m256i& diff) {
  const __m256i lowByte = _mm256_set1_epi64x(0xFF);
  const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m128i values[4];  // the low bytes of cells 4i..4i+3 as four 32-bit numbers
  for (int i = 0; i < 4; ++i) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + 4 * i));
    diff = _mm256_or_si256(diff, _mm256_xor_si256(c, base));
    values[i] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_and_si256(c, lowByte), lowHalves));
  }
  const __m128i words = _mm_packs_epi32(values[0], values[1]);  // every number is at most 255: exact
  const __m128i words2 = _mm_packs_epi32(values[2], values[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words2));
}

__attribute__((target("avx2"))) uint64_t narrowAvx2(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base) {
  if (n < 16) return narrowPortable(cells, n, out, base);
  const __m256i b = _mm256_set1_epi64x(int64_t(base));
  __m256i diff = _mm256_setzero_si256();
  for (size_t k = 0; k + 16 < n; k += 16) narrowBlockAvx2(cells + k, out + k, b, diff);
  narrowBlockAvx2(cells + n - 16, out + n - 16, b, diff);
  const __m128i both = _mm_or_si128(_mm256_castsi256_si128(diff), _mm256_extracti128_si256(diff, 1));
  return uint64_t(_mm_cvtsi128_si64(both)) | uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
}

__attribute__((target("avx2"))) size_t usedLengthAvx2(const uint64_t* cells, size_t n) {
  // sixteen cells at a time from the end: bit k of `empty` set where cell k of the sixteen is zero, and
  // the first block with a cell that is not gives the length without a branch per cell
  const __m256i zero = _mm256_setzero_si256();
  for (; n >= 16; n -= 16) {
    const auto* at = reinterpret_cast<const __m256i*>(cells + n - 16);
    uint32_t empty = 0;
    for (int i = 0; i < 4; ++i)
      empty |= uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_loadu_si256(at + i), zero))))
               << (4 * i);
    if (empty != 0xFFFF) return n - size_t(std::countl_one(uint16_t(empty)));
  }
  return usedLengthPortable(cells, n);
}

// Eight cells, as wordsBlockSse2 does four.
__attribute__((target("avx2"))) inline unsigned wordsBlockAvx2(const uint64_t* cells, uint8_t* out, __m256i base,
                                                               __m256i& diff) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + 4));
  diff = _mm256_or_si256(diff, _mm256_or_si256(_mm256_xor_si256(a, base), _mm256_xor_si256(b, base)));
  // the low halves of cells 0 1 4 5 | 2 3 6 7, then in order
  const __m256i mixed = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
  const __m256i low = _mm256_permute4x64_epi64(mixed, 0xD8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
  const __m256i small = _mm256_cmpeq_epi32(_mm256_and_si256(low, _mm256_set1_epi32(0x1FFFF80)), _mm256_setzero_si256());
  return ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(small))) & 0xFF;
}

__attribute__((target("avx2"))) uint64_t wordsAvx2(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base,
                                                   size_t& beyond) {
  if (n < 8) return wordsSse2(cells, n, out, base, beyond);
  const __m256i b = _mm256_set1_epi64x(int64_t(base));
  __m256i diff = _mm256_setzero_si256();
  beyond = countInBlocks<8>(
      n, [&](size_t k) __attribute__((target("avx2"))) { return wordsBlockAvx2(cells + k, out + 4 * k, b, diff); });
  const __m128i both = _mm_or_si128(_mm256_castsi256_si128(diff), _mm256_extracti128_si256(diff, 1));
  return orOfLanes(both);
}

__attribute__((target("avx2"))) inline unsigned clusterBlockAvx2(const uint8_t* words) {
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  const __m256i kind = _mm256_and_si256(w, _mm256_set1_epi32(3 << 23));
  return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(kind, _mm256_set1_epi32(1 << 23)))));
}

__attribute__((target("avx2"))) uint64_t clusterBitsAvx2(const uint8_t* words, size_t n) {
  if (n < 8) return clusterBitsSse2(words, n);
  uint64_t bits = 0;
  for (size_t k = 0; k + 8 < n; k += 8) bits |= uint64_t(clusterBlockAvx2(words + 4 * k)) << k;
  return bits | uint64_t(clusterBlockAvx2(words + 4 * (n - 8))) << (n - 8);
}

bool cpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

#endif

constexpr Kernels kPortable{printableRunPortable, widenPortable, narrowPortable,
                            usedLengthPortable,   wordsPortable, clusterBitsPortable};
#if defined(VT_X86)
constexpr Kernels kSse2{printableRunSse2, widenSse2, narrowSse2, usedLengthSse2, wordsSse2, clusterBitsSse2};
constexpr Kernels kAvx2{printableRunAvx2, widenAvx2, narrowAvx2, usedLengthAvx2, wordsAvx2, clusterBitsAvx2};
#endif

}  // namespace

bool supports(Kernel kernel) {
  switch (kernel) {
    case Kernel::portable: return true;
    case Kernel::sse2:
#if defined(VT_X86)
      return true;
#else
      return false;
#endif
    case Kernel::avx2:
#if defined(VT_X86)
      return cpuHasAvx2();
#else
      return false;
#endif
  }
  return false;
}

Kernel best() {
  if (supports(Kernel::avx2)) return Kernel::avx2;
  if (supports(Kernel::sse2)) return Kernel::sse2;
  return Kernel::portable;
}

const Kernels& kernels(Kernel kernel) {
  if (!supports(kernel)) return kPortable;
  switch (kernel) {
#if defined(VT_X86)
    case Kernel::avx2: return kAvx2;
    case Kernel::sse2: return kSse2;
#endif
    default: return kPortable;
  }
}

}  // namespace vt::ascii
