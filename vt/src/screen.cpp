// Styles, screens (row ring, scrollback, resize without reflow) and the colour tables.
#include "engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vt {

// ---- styles -----------------------------------------------------------------------------------------
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
#if defined(__linux__) && UINTPTR_MAX > 0xFFFFFFFFu
// The address space reserved for a big table: room for the most ids a table can have, and a page more
// to align its start to a 2 MiB page.
constexpr size_t kReserveBytes = size_t(kMaxStyles) * sizeof(Style) + kHugePage;
#endif

void adviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)madvise(p, bytes, MADV_HUGEPAGE);  // only a hint: small pages when the system says no
#endif
}
}  // namespace

StyleTable::StyleTable() { reset(); }

StyleTable::~StyleTable() { releaseBlock(); }

void StyleTable::releaseBlock() noexcept {
  if (!_styles) return;
#if defined(__linux__) && UINTPTR_MAX > 0xFFFFFFFFu
  if (_map) {
    munmap(_map, kReserveBytes);
  } else
#endif
      if (_bigBlock) {
    std::free(_styles);
  } else {
    ::operator delete(_styles);
  }
  _styles = nullptr;
  _map = nullptr;
  _bigBlock = false;
  _room = 0;
}

void StyleTable::makeRoom() {
  const size_t room = std::min<size_t>(std::max(_room * 2, kInitialCapacity), kMaxStyles);
  if (room <= _room) throw std::bad_alloc();
  const size_t bytes = room * sizeof(Style);
#if defined(__linux__) && UINTPTR_MAX > 0xFFFFFFFFu
  if (_map) {  // in place: the next pages of the reservation made usable
    char* from = reinterpret_cast<char*>(_styles) + _room * sizeof(Style);
    const size_t more = bytes - _room * sizeof(Style);
    if (mprotect(from, more, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    adviseHugePages(from, more);
    _room = room;
    return;
  }
  if (bytes >= kBigBytes) {
    void* map = mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map != MAP_FAILED) {
      const uintptr_t start = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
      auto* block = reinterpret_cast<Style*>(start);
      if (mprotect(block, bytes, PROT_READ | PROT_WRITE) != 0) {
        munmap(map, kReserveBytes);
        throw std::bad_alloc();
      }
      adviseHugePages(block, bytes);
      std::memcpy(static_cast<void*>(block), _styles, _size * sizeof(Style));
      releaseBlock();
      _styles = block;
      _map = map;
      _room = room;
      return;
    }
  }
#endif
  // a block of its own, the entries moved into it
  Style* block;
  bool big = false;
#if defined(__linux__)
  if (bytes >= kBigBytes) {
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    block = static_cast<Style*>(std::aligned_alloc(kHugePage, rounded));
    if (!block) throw std::bad_alloc();
    adviseHugePages(block, rounded);
    big = true;
  } else
#endif
  {
    block = static_cast<Style*>(::operator new(bytes));
  }
  if (_size) std::memcpy(static_cast<void*>(block), _styles, _size * sizeof(Style));
  releaseBlock();
  _styles = block;
  _bigBlock = big;
  _room = room;
}

void StyleTable::reset() {
  if (_room == 0) makeRoom();
  _styles[0] = Style{};
  _size = 1;
  _free.clear();
  _freeWord = 0;
  _freeCount = 0;
  _capacity = kInitialCapacity;
  _recent.assign(kRecentSets, RecentSet{});
}

void StyleTable::sweep(const std::vector<uint64_t>& marked) {
  // Every id not marked is free, the ones free before included (no cell refers to them); id 0 never is.
  const size_t n = _size, words = (n + 63) / 64;
  _free.resize(words);
  _freeCount = 0;
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = ~(w < marked.size() ? marked[w] : 0);
    if (w == 0) bits &= ~uint64_t(1);
    if (w == words - 1 && n % 64 != 0) bits &= (uint64_t(1) << (n % 64)) - 1;
    _free[w] = bits;
    _freeCount += size_t(std::popcount(bits));
  }
  _freeWord = 0;
  // ids the cache names may be free now
  _recent.assign(kRecentSets, RecentSet{});
}

static void exportColor(StyleColor c, GhosttyStyleColor& out) {
  std::memset(&out, 0, sizeof out);
  switch (colorTag(c)) {
    case 1:
      out.tag = GHOSTTY_STYLE_COLOR_PALETTE;
      out.value[0] = uint8_t(c & 0xFF);
      break;
    case 2:
      out.tag = GHOSTTY_STYLE_COLOR_RGB;
      out.value[0] = uint8_t(c >> 16);
      out.value[1] = uint8_t(c >> 8);
      out.value[2] = uint8_t(c);
      break;
    default: out.tag = GHOSTTY_STYLE_COLOR_NONE;
  }
}

void exportStyle(const Style& s, GhosttyStyle* out) {
  std::memset(out, 0, sizeof *out);
  out->size = sizeof(GhosttyStyle);
  exportColor(s.fg, out->fg);
  exportColor(s.bg, out->bg);
  exportColor(s.ul, out->underline_color);
  out->bold = s.flags & kBold;
  out->italic = s.flags & kItalic;
  out->faint = s.flags & kFaint;
  out->blink = s.flags & kBlink;
  out->inverse = s.flags & kInverse;
  out->invisible = s.flags & kInvisible;
  out->strikethrough = s.flags & kStrike;
  out->overline = s.flags & kOverline;
  out->underline = s.underline;
}

// ---- palette ----------------------------------------------------------------------------------------
Rgb defaultPalette(uint8_t i) {
  static constexpr Rgb base[16] = {{0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00}, {0xCD, 0xCD, 0x00},
                                   {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD}, {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
                                   {0x7F, 0x7F, 0x7F}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
                                   {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
  if (i < 16) return base[i];
  if (i < 232) {
    int v = i - 16;
    auto level = [](int c) { return uint8_t(c == 0 ? 0 : 55 + c * 40); };
    return {level(v / 36), level((v / 6) % 6), level(v % 6)};
  }
  uint8_t g = uint8_t(8 + (i - 232) * 10);
  return {g, g, g};
}

// ---- packed rows ------------------------------------------------------------------------------------
namespace {
// Bits of a cell other than its code point, width and kind, and its style: never set by the engine.
constexpr Cell kValueMask = 0x1FFFFFFull;
constexpr Cell kStyleMask = 0xFFFFFFFFull << 32;
enum : uint8_t { kPackedRuns = 0, kPackedCells = 1, kPackedWords = 2 };

inline void putVarint(uint8_t*& out, uint32_t v) {
  while (v >= 0x80) {
    *out++ = uint8_t(v | 0x80);
    v >>= 7;
  }
  *out++ = uint8_t(v);
}

// A cell value (code point, width and kind: 25 bits) in one to four bytes, by its first byte:
//   0xxxxxxx                  a narrow code point below 0x80
//   10xxxxxx +1               a value below 2^14
//   110xxxxx +2               a value below 2^21 (any narrow code point)
//   1110xxxx +3               any value
//   0xFE +2                   a wide code point below 0x10000 (ideographs, kana, hangul)
//   0xFF                      the spacer tail behind a wide character
constexpr uint32_t kTailValue = uint32_t(kSpacerTail) << 21;
constexpr uint32_t kWideBit = uint32_t(kWide) << 21;

inline void putValue(uint8_t*& out, uint32_t v) {
  if (v < 0x80) {
    *out++ = uint8_t(v);
  } else if (v == kTailValue) {
    *out++ = 0xFF;
  } else if ((v & ~0xFFFFu) == kWideBit) {
    out[0] = 0xFE;
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v);
    out += 3;
  } else if (v < (1u << 14)) {
    out[0] = uint8_t(0x80 | (v >> 8));
    out[1] = uint8_t(v);
    out += 2;
  } else if (v < (1u << 21)) {
    out[0] = uint8_t(0xC0 | (v >> 16));
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v);
    out += 3;
  } else {
    out[0] = uint8_t(0xE0 | (v >> 24));
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
    out += 4;
  }
}

inline size_t valueLength(uint8_t b) {
  if (b < 0x80 || b == 0xFF) return 1;
  if (b == 0xFE) return 3;
  return b < 0xC0 ? 2 : b < 0xE0 ? 3 : 4;
}

inline uint32_t getValue(const uint8_t*& in) {
  const uint8_t b = in[0];
  uint32_t v;
  if (b < 0x80) {
    v = b;
  } else if (b == 0xFF) {
    v = kTailValue;
  } else if (b == 0xFE) {
    v = kWideBit | uint32_t(in[1]) << 8 | in[2];
  } else if (b < 0xC0) {
    v = uint32_t(b & 0x3F) << 8 | in[1];
  } else if (b < 0xE0) {
    v = uint32_t(b & 0x1F) << 16 | uint32_t(in[1]) << 8 | in[2];
  } else {
    v = uint32_t(b & 0x0F) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
  }
  in += valueLength(b);
  return v;
}

inline uint32_t getVarint(const uint8_t*& in) {
  uint32_t v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    uint8_t b = *in++;
    v |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}
}  // namespace

// ---- the chunks of packed rows ---------------------------------------------------------------------
RowArena::Chunk* RowArena::newChunk(size_t bytes) {
  bytes = (bytes + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
  void* mem;
  if (bytes == kChunkBytes && _spare) {
    mem = _spare;
    _spare = nullptr;
  } else {
    mem = std::aligned_alloc(kChunkBytes, bytes);
    if (!mem) throw std::bad_alloc();
  }
  Chunk* c = new (mem) Chunk{};
  c->ownRow = bytes != kChunkBytes;
  c->owner = this;
  return c;
}

void RowArena::retire(Chunk* c) {
  c->filling = false;
  if (c->live == 0) release(c);
}

void RowArena::release(Chunk* c) {
  if (!c->ownRow && !_spare) _spare = c;
  else std::free(c);
}

RowArena::~RowArena() {
  if (_tail) retire(_tail);
  std::free(_spare);
}

uint8_t* RowArena::reserve(size_t max) {
  if (!_tail || _used + max > kChunkBytes) {
    Chunk* c = newChunk(kChunkBytes);
    c->filling = true;
    if (_tail) retire(_tail);
    _tail = c;
    _used = sizeof(Chunk);
  }
  return reinterpret_cast<uint8_t*>(_tail) + _used;
}

PackedRow RowArena::commit(uint8_t* p, size_t used) {
  ++_tail->live;
  _used += used;
  return PackedRow(p);
}

PackedRow RowArena::copy(const uint8_t* bytes, size_t used) {
  if (used <= kMaxInChunk) {
    uint8_t* p = reserve(used);
    std::memcpy(p, bytes, used);
    return commit(p, used);
  }
  Chunk* c = newChunk(sizeof(Chunk) + used);  // a chunk of its own, freed with the row
  c->live = 1;
  uint8_t* p = reinterpret_cast<uint8_t*>(c) + sizeof(Chunk);
  std::memcpy(p, bytes, used);
  return PackedRow(p);
}

void PackedRow::reset() {
  if (!_p) return;
  auto* c = reinterpret_cast<RowArena::Chunk*>(reinterpret_cast<uintptr_t>(_p) & ~uintptr_t(RowArena::kChunkBytes - 1));
  _p = nullptr;
  if (--c->live == 0 && !c->filling) c->owner->release(c);
}

namespace {
constexpr uint32_t kAsciiRunsMax = 1024;

// A run's style id (in three bytes, four for an id of 2^21 or more) and length (three bytes), as
// putVarint would write them, and the run's first value in the byte after them. Stores eight bytes from
// out (a fourth style byte: nine); moves out past the style and the length.
inline void putRunHead(uint8_t*& out, uint32_t style, uint32_t len, uint8_t first) {
  if (style >= (1u << 21)) [[unlikely]] {
    *out++ = uint8_t(style | 0x80);  // a fourth byte (ids stay below 2^28)
    style >>= 7;
  }
  // the style's three bytes and the length's three in one store
  const uint64_t seven = 0x7F, head = (style & seven) | ((style << 1) & (seven << 8)) | ((style << 2) & (seven << 16)) |
                                      (len & seven) << 24 | ((len << 1) & (seven << 8)) << 24 |
                                      ((len << 2) & (seven << 16)) << 24 | 0x8080008080ull | uint64_t(first) << 48;
  std::memcpy(out, &head, 8);
  out += 6;
}

// The runs of a row of ASCII only (its values all below 0x80), in the form the loops of packRow
// write them, with the style id in three bytes as the length is (four for an id of 2^21 or more). The runs are found first and
// the values gathered into bytes, without a branch per cell; each run is then copied sixteen bytes at
// a time, without a branch per run on its length (short runs of colours are what such rows hold).
// Writes may run up to sixteen bytes past the end (the room reserved covers them). False when a cell
// has bits the engine never sets.
bool packAsciiRuns(const Cell* row, uint32_t n, uint8_t*& out) {
  uint32_t ends[kAsciiRunsMax];
  uint8_t values[kAsciiRunsMax + 16];
  uint32_t m = 0;
  Cell odd = row[0] & ~(kValueMask | kStyleMask);
  values[0] = uint8_t(row[0]);
  for (uint32_t x = 1; x < n; ++x) {
    ends[m] = x;
    m += ((row[x] ^ row[x - 1]) & kStyleMask) != 0;
    odd |= row[x] & ~(kValueMask | kStyleMask);
    values[x] = uint8_t(row[x]);
  }
  ends[m++] = n;
  std::memset(values + n, 0, 16);  // what the last copy reads past the row
  if (odd != 0) return false;
  uint32_t x = 0;
  for (uint32_t r = 0; r < m; ++r) {
    const uint32_t end = ends[r], len = end - x;
    // with the first value: a run of one cell (a cell in a colour of its own) is done with it
    putRunHead(out, cellStyle(row[x]), len, values[x]);
    if (len == 1) {
      ++out;
      x = end;
      continue;
    }
    std::memcpy(out, values + x, 16);
    if (len > 16) std::memcpy(out + 16, values + x + 16, len - 16);
    out += len;
    x = end;
  }
  return true;
}
}  // namespace

PackedRow packRow(const Cell* row, uint32_t cols, RowArena& arena, std::vector<uint8_t>& scratch) {
  const ascii::Kernels& kernels = ascii::fastest();
  const uint32_t n = uint32_t(kernels.usedLength(row, cols));
  if (n == 0) return PackedRow();
  const Cell style = row[0] & kStyleMask;
  // Plain text: ASCII in one style, one run. Its values are gathered into bytes while they are checked,
  // in one pass; a row that turns out to hold anything else is packed by the paths below. (A row that
  // ends in anything but ASCII of the first cell's style is not tried.)
  bool oneStyle = true;
  if ((row[0] & ~(kStyleMask | 0x7F)) == 0 && (row[n - 1] ^ style) < 0x80) {
    const size_t room = 16 + size_t(n);  // the count, the form, the run's style and length: at most 11
    const bool inPlace = room <= RowArena::kMaxInChunk;
    if (!inPlace && scratch.size() < room) scratch.resize(room);
    uint8_t* const begin = inPlace ? arena.reserve(room) : scratch.data();
    uint8_t* out = begin;
    putVarint(out, n);
    *out++ = kPackedRuns;
    putRunHead(out, cellStyle(style), n, 0);
    const Cell diff = kernels.narrow(row, n, out, style);
    if (diff < 0x80) {
      const size_t size = size_t(out - begin) + n;
      return inPlace ? arena.commit(begin, size) : arena.copy(begin, size);
    }
    oneStyle = (diff & ~kValueMask) == 0;  // what the pass below would find
  }
  // Text beyond ASCII in one style (most rows of other scripts): written as the one run of four-byte
  // values the general path below would write for it, while the row is checked and its values beyond
  // ASCII counted, in one pass.
  if (oneStyle) {
    const size_t rawSize = 6 + size_t(n) * sizeof(Cell);
    const size_t worst = 6 + size_t(n) * ((style >> 53) ? 11 : 10) + 16;  // as the general path reserves
    const bool inPlace = worst <= RowArena::kMaxInChunk;
    if (!inPlace && scratch.size() < worst) scratch.resize(worst);
    uint8_t* const begin = inPlace ? arena.reserve(worst) : scratch.data();
    uint8_t* out = begin;
    putVarint(out, n);
    *out++ = kPackedWords;
    putVarint(out, cellStyle(style));
    out[0] = uint8_t(n | 0x80);
    out[1] = uint8_t((n >> 7) | 0x80);
    out[2] = uint8_t(n >> 14);
    out += 3;
    size_t beyond = 0;
    const Cell other = kernels.words(row, n, out, style, beyond) & ~kValueMask;
    out += size_t(n) * 4;
    const size_t size = size_t(out - begin);
    if (other == 0 && beyond * 2 > n && size < rawSize)
      return inPlace ? arena.commit(begin, size) : arena.copy(begin, size);
  }
  // Any value bits above ASCII (plain text has none: no counting then), and any style id of 2^21 or
  // more (its varint takes a fourth byte).
  Cell any = 0;
  for (uint32_t x = 0; x < n; ++x) any |= row[x];
  const Cell high = any & (kValueMask & ~Cell(0x7F)), bigStyle = any >> 53;
  // header (count, form) + per cell at most 4 bytes of value + per run 3 bytes of style (4 for a big
  // one) and 3 of length
  const size_t rawSize = 6 + size_t(n) * sizeof(Cell);
  const size_t worst = 6 + size_t(n) * (bigStyle ? 11 : 10) + 16;  // and what the ASCII runs may write past their end
  const bool inPlace = worst <= RowArena::kMaxInChunk;
  if (!inPlace && scratch.size() < worst) scratch.resize(worst);
  uint8_t* const begin = inPlace ? arena.reserve(worst) : scratch.data();
  uint8_t* out = begin;
  // A row mostly of characters beyond ASCII keeps each value in four bytes: within a factor of two of
  // the variable-length form for such text, and far quicker to pack and unpack.
  uint32_t beyondAscii = 0;
  if (high != 0)
    for (uint32_t x = 0; x < n; ++x) beyondAscii += (row[x] & kValueMask) >= 0x80;
  const bool words = beyondAscii * 2 > n;
  putVarint(out, n);
  *out++ = words ? kPackedWords : kPackedRuns;
  bool runs = true;
  const bool ascii = high == 0 && n <= kAsciiRunsMax;
  if (ascii) runs = packAsciiRuns(row, n, out) && size_t(out - begin) < rawSize;
  for (uint32_t x = 0; words && x < n;) {
    const Cell style = row[x] & kStyleMask;
    putVarint(out, cellStyle(row[x]));
    uint8_t* lenAt = out;
    out += 3;
    const uint32_t start = x;
    for (; x < n; ++x) {
      const Cell v = row[x] ^ style;
      if (v > kValueMask) break;  // another style, or bits the engine never sets
      const uint32_t w = uint32_t(v);
      std::memcpy(out, &w, 4);
      out += 4;
    }
    const uint32_t len = x - start;
    lenAt[0] = uint8_t(len | 0x80);
    lenAt[1] = uint8_t((len >> 7) | 0x80);
    lenAt[2] = uint8_t(len >> 14);
    if ((x < n && (row[x] & kStyleMask) == style) || size_t(out - begin) >= rawSize) {
      runs = false;
      break;
    }
  }
  for (uint32_t x = 0; !words && !ascii && x < n;) {
    const Cell style = row[x] & kStyleMask;
    putVarint(out, cellStyle(row[x]));
    uint8_t* lenAt = out;  // the run length is written once known, in a fixed 3 bytes
    out += 3;
    const uint32_t start = x;
    for (; x < n; ++x) {
      // eight ASCII characters of the run's style at once
      // (copied to locals first: byte stores could otherwise alias the cells and force reloads)
      while (x + 8 <= n && (row[x] ^ style) < 0x80) {
        Cell c8[8];
        std::memcpy(c8, row + x, sizeof c8);
        Cell any = 0;
        for (int k = 0; k < 8; ++k) any |= c8[k] ^ style;
        if (any >= 0x80) break;
        uint64_t bytes = 0;
        for (int k = 0; k < 8; ++k) bytes |= uint64_t(uint8_t(c8[k])) << (8 * k);
        std::memcpy(out, &bytes, 8);
        out += 8;
        x += 8;
      }
      if (x >= n) break;
      const Cell c = row[x];
      const Cell v = c ^ style;
      if (v < 0x80) {
        *out++ = uint8_t(v);
      } else if ((c & kStyleMask) != style) {
        break;  // the next run
      } else if (v <= kValueMask) {
        putValue(out, uint32_t(v));
      } else {
        runs = false;  // bits the engine never sets: keep the cells as they are
        break;
      }
    }
    const uint32_t len = x - start;
    lenAt[0] = uint8_t(len | 0x80);
    lenAt[1] = uint8_t((len >> 7) | 0x80);
    lenAt[2] = uint8_t(len >> 14);
    if (!runs || size_t(out - begin) >= rawSize) {
      runs = false;
      break;
    }
  }
  size_t size = size_t(out - begin);
  if (!runs) {
    out = begin;
    putVarint(out, n);
    *out++ = kPackedCells;
    std::memcpy(out, row, size_t(n) * sizeof(Cell));
    size = size_t(out - begin) + size_t(n) * sizeof(Cell);
  }
  return inPlace ? arena.commit(begin, size) : arena.copy(begin, size);
}

namespace {
// A run's style id, as putVarint wrote it. Rows of ASCII keep it in three bytes (the common case,
// read in one go); a run's style is always followed by the three bytes of its length, so the four
// bytes read are the row's.
inline uint32_t getRunStyle(const uint8_t*& in) {
  uint32_t w;
  std::memcpy(&w, in, 4);
  if ((w & 0x808080u) == 0x8080u) {
    in += 3;
    return (w & 0x7Fu) | ((w >> 1) & 0x3F80u) | ((w >> 2) & 0x1FC000u);
  }
  return getVarint(in);
}

// A run's length: always the three bytes packRow keeps room for before it knows the length.
inline uint32_t getRunLength(const uint8_t*& in) {
  const uint32_t len = uint32_t(in[0] & 0x7F) | uint32_t(in[1] & 0x7F) << 7 | uint32_t(in[2]) << 14;
  in += 3;
  return len;
}
}  // namespace

void markPackedStyles(const uint8_t* in, std::vector<uint64_t>& marked) {
  if (!in) return;
  uint64_t* const words = marked.data();
  const size_t nwords = marked.size();
  auto mark = [&](uint32_t id) {
    if (id / 64 < nwords) words[id / 64] |= uint64_t(1) << (id % 64);
  };
  const uint32_t n = getVarint(in);
  const uint8_t form = *in++;
  if (form == kPackedCells) {
    for (uint32_t x = 0; x < n; ++x) {
      Cell c;
      std::memcpy(&c, in + size_t(x) * sizeof(Cell), sizeof c);
      mark(cellStyle(c));
    }
  } else if (form == kPackedWords) {
    for (uint32_t x = 0; x < n;) {
      mark(getRunStyle(in));
      const uint32_t len = getRunLength(in);
      in += size_t(len) * 4;
      x += len;
    }
  } else {
    for (uint32_t x = 0; x < n;) {
      mark(getRunStyle(in));
      const uint32_t len = getRunLength(in);
      // the run's values: ASCII (one byte each) eight at a time while there are eight more values,
      // so eight bytes more of the row
      uint32_t k = 0;
      for (; k + 8 <= len; k += 8) {
        uint64_t b8;
        std::memcpy(&b8, in, 8);
        if (b8 & 0x8080808080808080ull) break;
        in += 8;
      }
      for (; k < len; ++k) in += valueLength(*in);
      x += len;
    }
  }
  if (n > 0) mark(0);
}

namespace {
// Calls fn(index) for every cluster of a packed row, without unpacking it.
template <class Fn>
void forEachPackedCluster(const uint8_t* in, Fn fn) {
  if (!in) return;
  const uint32_t n = getVarint(in);
  const uint8_t form = *in++;
  auto visit = [&](Cell v) {
    if (cellIsGrapheme(v)) fn(cellCp(v));
  };
  const auto clusterBits = ascii::fastest().clusterBits;
  if (form == kPackedCells) {
    for (uint32_t x = 0; x < n; ++x) {
      Cell c;
      std::memcpy(&c, in + size_t(x) * sizeof(Cell), sizeof c);
      visit(c);
    }
    return;
  }
  for (uint32_t x = 0; x < n;) {
    getVarint(in);  // the run's style
    const uint32_t len = getVarint(in);
    if (form == kPackedWords) {
      // up to 64 values at a time: where the clusters are, as bits, then only those (most values hold
      // none, and which do follows no pattern)
      for (uint32_t k = 0; k < len; k += 64) {
        const uint32_t m = std::min<uint32_t>(64, len - k);
        uint64_t clusters = clusterBits(in, m);
        for (; clusters != 0; clusters &= clusters - 1) {
          uint32_t w;
          std::memcpy(&w, in + size_t(std::countr_zero(clusters)) * 4, 4);
          fn(cellCp(w));
        }
        in += size_t(m) * 4;
      }
    } else {
      for (uint32_t k = 0; k < len; ++k) {
        if (*in < 0x80) ++in;  // ASCII: never a cluster
        else visit(getValue(in));
      }
    }
    x += len;
  }
}
}  // namespace

void unpackRow(const uint8_t* in, Cell* out, uint32_t cols) {
  if (!in) {
    std::fill(out, out + cols, Cell(0));
    return;
  }
  const uint32_t n = std::min(getVarint(in), cols);
  const uint8_t form = *in++;
  if (form == kPackedCells) {
    std::memcpy(out, in, size_t(n) * sizeof(Cell));
  } else {
    for (uint32_t x = 0; x < n;) {
      const Cell style = Cell(getVarint(in)) << 32;
      const uint32_t end = std::min(n, x + getVarint(in));
      if (form == kPackedWords) {
        for (; x < end; ++x, in += 4) {
          uint32_t w;
          std::memcpy(&w, in, 4);
          out[x] = Cell(w) | style;
        }
        continue;
      }
      for (; x < end; ++x) {
        uint32_t v = *in;
        if (v < 0x80) ++in;
        else v = getValue(in);
        out[x] = Cell(v) | style;
      }
    }
  }
  std::fill(out + n, out + cols, Cell(0));
}

// ---- screen -----------------------------------------------------------------------------------------
static size_t scrollbackBudget(size_t wanted, uint32_t cols) {
  size_t byCells = kMaxScrollbackCells / std::max<uint32_t>(cols, 1);
  return std::min({wanted, kMaxScrollbackRows, byCells});
}

namespace {
// A row of `cols` cells cut or padded to `newCols`: a wide character whose tail is cut off goes, and a
// spacer head that no longer ends the row goes.
void fitRow(const Cell* row, uint32_t cols, Cell* out, uint32_t newCols) {
  std::fill(out, out + newCols, Cell(0));
  std::copy(row, row + std::min(cols, newCols), out);
  if (newCols < cols && cellWide(out[newCols - 1]) == kWide)
    out[newCols - 1] = makeCell(0, cellStyle(out[newCols - 1]));
  if (newCols > cols && cellWide(out[cols - 1]) == kSpacerHead) out[cols - 1] = makeCell(0, cellStyle(out[cols - 1]));
  if (newCols < cols && cellWide(out[newCols - 1]) == kSpacerHead) out[newCols - 1] = makeCell(0, 0);
}
}  // namespace

Screen::Screen(Terminal& t, uint32_t c, uint32_t r, size_t maxSb) : cols(c), rows(r), _t(t) {
  configuredScrollback = maxSb;
  maxScrollback = scrollbackBudget(maxSb, c);
  ring.resize(rows);
  for (uint32_t i = 0; i < rows; ++i) ring[i] = i;
  meta.assign(rows, RowMeta{});
  packed.resize(rows);
  count = rows;
  for (uint32_t i = 0; i < rows; ++i) takeSlot(i);
}

const Cell* Screen::readRow(uint32_t phys) const {
  const RowMeta& m = meta[phys];
  if (m.slot != kNoSlot) return _slots[m.slot].get();
  if (_readPhys != phys || _readStamp != _stamp || _readBuf.size() != cols) {
    _readBuf.resize(cols);
    unpackRow(packed[phys].get(), _readBuf.data(), cols);
    _readPhys = phys;
    _readStamp = _stamp;
  }
  return _readBuf.data();
}

void Screen::takeSlot(uint32_t phys) {
  RowMeta& m = meta[phys];
  if (m.slot != kNoSlot) return;
  uint32_t slot;
  if (!_freeSlots.empty()) {
    slot = _freeSlots.back();
    if (!_slots[slot]) _slots[slot].reset(new Cell[cols]());
    _freeSlots.pop_back();
  } else {
    slot = uint32_t(_slots.size());
    _slots.emplace_back(new Cell[cols]());
  }
  m.slot = slot;
  m.cells = _slots[slot].get();
  if (packed[phys]) {
    packed[phys].reset();
    ++_stamp;
  }
}

void Screen::pack(uint32_t phys) {
  RowMeta& m = meta[phys];
  if (m.slot == kNoSlot) return;
  PackedRow p = packRow(_slots[m.slot].get(), cols, arena, _packScratch);
  _freeSlots.push_back(m.slot);
  m.slot = kNoSlot;
  m.cells = nullptr;
  packed[phys] = std::move(p);
  ++_stamp;
}

void Screen::dropStorage(uint32_t phys) {
  RowMeta& m = meta[phys];
  if (m.hasGrapheme && m.slot == kNoSlot) {
    // the row goes: its clusters are released, it is not packed again
    forEachPackedCluster(packed[phys].get(), [this](uint32_t index) { _t.releaseCluster(index); });
    m.hasGrapheme = false;
  }
  if (m.hasGrapheme) releaseGraphemes(phys, 0, cols);  // (most rows have none: no call)
  if (m.slot != kNoSlot) {
    _freeSlots.push_back(m.slot);
    m.slot = kNoSlot;
    m.cells = nullptr;
  }
  if (packed[phys]) {
    packed[phys].reset();
    ++_stamp;
  }
}

void Screen::trimSlots() noexcept {
  // the active rows never need more buffers than there are rows: the free ones are let go, and the
  // free slots at the end of the table with them
  std::sort(_freeSlots.begin(), _freeSlots.end());
  for (uint32_t slot : _freeSlots) _slots[slot].reset();
  size_t n = _slots.size();
  while (!_freeSlots.empty() && _freeSlots.back() + 1 == n) {
    _freeSlots.pop_back();
    --n;
  }
  _slots.resize(n);  // smaller: nothing allocated
}

void Screen::reset(Cell blank) {
  rowsMoved();
  for (size_t i = 0; i < ring.size(); ++i) dropStorage(uint32_t(i));
  head = 0;
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = uint32_t(i);
  count = rows;
  for (uint32_t y = 0; y < rows; ++y) {
    takeSlot(activePhys(y));
    clearRow(activePhys(y), blank);
  }
  trimSlots();
  viewportAtBottom = true;
  viewportOffset = 0;
  hasSaved = false;
  saved = Cursor{};
}

void Screen::releaseGraphemes(uint32_t phys, uint32_t from, uint32_t to) {
  RowMeta& m = meta[phys];
  if (!m.hasGrapheme) return;
  const bool whole = from == 0 && to >= cols;
  if (m.slot == kNoSlot) {
    // a packed row: unpacked, cleared and packed again (only whole rows are released in the scrollback)
    if (!packed[phys]) {
      m.hasGrapheme = false;
      return;
    }
    std::vector<Cell> cells(cols);
    unpackRow(packed[phys].get(), cells.data(), cols);
    for (uint32_t x = from; x < to && x < cols; ++x) {
      if (cellIsGrapheme(cells[x])) {
        _t.releaseCluster(cellCp(cells[x]));
        cells[x] = cellWithCp(cells[x], 0, kKindCodepoint);
      }
    }
    packed[phys] = packRow(cells.data(), cols, arena, _packScratch);
    ++_stamp;
  } else {
    Cell* row = rowCells(phys);
    for (uint32_t x = from; x < to && x < cols; ++x) {
      if (cellIsGrapheme(row[x])) {
        _t.releaseCluster(cellCp(row[x]));
        row[x] = cellWithCp(row[x], 0, kKindCodepoint);
      }
    }
  }
  if (whole) m.hasGrapheme = false;
}

void Screen::clearRow(uint32_t phys, Cell blank) {
  if (meta[phys].hasGrapheme) releaseGraphemes(phys, 0, cols);
  Cell* row = rowCells(phys);
  if (blank == Cell(0)) std::memset(row, 0, size_t(cols) * sizeof(Cell));  // the default background
  else std::fill(row, row + cols, blank);
  RowMeta& m = meta[phys];
  m.id = _t.newRowId();
  m.gen = _t.epoch();
  m.wrap = false;
  m.hasGrapheme = false;
}

void Screen::growRing() {
  rowsMoved();
  size_t limit = size_t(rows) + maxScrollback;
  size_t oldSize = ring.size();
  size_t newSize = std::min(std::max(oldSize * 2, oldSize + 16), limit);
  if (newSize <= oldSize) newSize = oldSize + 1;  // a shrunk row count can leave the ring at its limit
  std::vector<uint32_t> nr(newSize);
  for (size_t i = 0; i < oldSize; ++i) nr[i] = physAt(i);
  for (size_t i = oldSize; i < newSize; ++i) nr[i] = uint32_t(i);
  ring.swap(nr);
  head = 0;
  meta.resize(newSize);
  packed.resize(newSize);
}

uint32_t Screen::appendRow(Cell blank) {
  rowsMoved();
  if (count >= size_t(rows) + maxScrollback) {
    // The oldest row leaves; the view of a scrolled-up viewport stays on the same rows.
    dropStorage(physAt(0));
    head = head + 1 == ring.size() ? 0 : head + 1;
    --count;
    if (!viewportAtBottom && viewportOffset > 0) --viewportOffset;
  }
  if (count >= rows) pack(physAt(count - rows));  // the top row of the active area joins the scrollback
  if (count == ring.size()) growRing();
  ++count;
  uint32_t phys = physAt(count - 1);
  takeSlot(phys);
  clearRow(phys, blank);
  return phys;
}

void Screen::clearScrollback() {
  rowsMoved();
  size_t sb = scrollback();
  for (size_t i = 0; i < sb; ++i) dropStorage(physAt(i));
  head = (head + sb) % ring.size();
  count = rows;
  viewportAtBottom = true;
  viewportOffset = 0;
}

void Screen::prepareReflow(ResizePlan& plan, uint32_t cursorX, uint32_t cursorY) {
  const uint32_t newCols = plan.cols, newRows = plan.rows;
  // 1. The logical lines: runs of rows joined by their wrap flags. A line's last row loses its
  //    trailing empty cells; a wrapped row loses the spacer head that pushed a wide character on.
  struct Line {
    std::vector<Cell> cells;
    std::vector<std::pair<size_t, uint64_t>> rowStarts;  // cell offset -> identity of the old row
  };
  std::vector<Line> lines;
  const size_t cursorLogical = count - rows + std::min(cursorY, rows - 1);
  size_t cursorLine = 0, cursorOffset = 0;
  bool continuing = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t phys = physAt(i);
    const Cell* row = readRow(phys);
    const RowMeta& m = meta[phys];
    if (!continuing) lines.emplace_back();
    Line& line = lines.back();
    line.rowStarts.emplace_back(line.cells.size(), m.id);
    if (i == cursorLogical) {
      cursorLine = lines.size() - 1;
      cursorOffset = line.cells.size() + std::min(cursorX, cols - 1);
    }
    uint32_t n = cols;
    if (m.wrap) {
      if (cellWide(row[cols - 1]) == kSpacerHead) --n;
    } else {
      while (n > 0 && row[n - 1] == Cell(0)) --n;
    }
    line.cells.insert(line.cells.end(), row, row + n);
    continuing = m.wrap && i + 1 < count;
  }
  // blank lines below the cursor's line would only push text into the scrollback
  while (lines.size() > cursorLine + 1 && lines.back().cells.empty()) lines.pop_back();

  // 2. Re-wrap every line at the new width; each new row is packed as it is made.
  std::vector<Cell> dstRow(newCols);
  std::vector<PackedRow> outPacked;
  std::vector<RowMeta> outMeta;
  size_t cursorRow = 0;
  uint32_t newCursorX = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    Line& line = lines[li];
    size_t pos = 0;
    bool first = true;
    while (first || pos < line.cells.size()) {
      first = false;
      const size_t rowStart = pos;
      std::fill(dstRow.begin(), dstRow.end(), Cell(0));
      Cell* dst = dstRow.data();
      uint32_t x = 0;
      while (pos < line.cells.size() && x < newCols) {
        Cell c = line.cells[pos];
        uint32_t w = cellWide(c);
        if (w == kSpacerTail || w == kSpacerHead) {  // tails travel with their heads
          ++pos;
          continue;
        }
        if (w == kWide) {
          if (newCols < 2) {
            dst[x++] = cellWithWide(c, kNarrow);
            pos += 2;
            continue;
          }
          if (x == newCols - 1) {
            dst[x++] = makeCell(0, cellStyle(c), kSpacerHead);
            break;
          }
          dst[x++] = c;
          dst[x++] = makeCell(0, cellStyle(c), kSpacerTail);
          pos += (pos + 1 < line.cells.size() && cellWide(line.cells[pos + 1]) == kSpacerTail) ? 2 : 1;
          continue;
        }
        dst[x++] = c;
        ++pos;
      }
      RowMeta m;
      m.wrap = pos < line.cells.size();
      m.gen = _t.epoch();
      m.id = 0;
      for (const auto& [offset, id] : line.rowStarts)
        if (offset == rowStart) m.id = id;  // rows that start where an old row started keep its identity
      if (m.id == 0) m.id = _t.newRowId();
      for (uint32_t k = 0; k < newCols; ++k)
        if (cellIsGrapheme(dst[k])) m.hasGrapheme = true;
      if (li == cursorLine && cursorOffset >= rowStart && (cursorOffset < pos || !m.wrap)) {
        cursorRow = outMeta.size();
        newCursorX = uint32_t(std::min<size_t>(cursorOffset - rowStart, newCols - 1));
      }
      outMeta.push_back(m);
      outPacked.push_back(packRow(dst, newCols, arena, _packScratch));
    }
    std::vector<Cell>().swap(line.cells);
  }
  while (outMeta.size() < newRows) {
    RowMeta m;
    m.id = _t.newRowId();
    m.gen = _t.epoch();
    outMeta.push_back(m);
    outPacked.emplace_back();
  }

  // 3. The new storage, built aside: the rows of the active area unpacked into cell buffers of the
  //    new width.
  const size_t total = outMeta.size();
  const size_t limit = size_t(newRows) + scrollbackBudget(configuredScrollback, newCols);
  size_t drop = total > limit ? total - limit : 0;  // the oldest rows beyond the scrollback limit
  if (cursorRow < drop) drop = cursorRow;           // never the cursor's row
  const size_t newCount = total - drop;             // at least newRows: the lines were padded to it
  plan.ring.resize(newCount);
  plan.meta.resize(newCount);
  plan.packed.resize(newCount);
  plan.slots.resize(newRows);
  for (auto& slot : plan.slots) slot.reset(new Cell[newCols]);
  for (size_t i = 0; i < newCount; ++i) {
    plan.ring[i] = uint32_t(i);
    plan.meta[i] = outMeta[drop + i];
    plan.meta[i].slot = kNoSlot;
    plan.meta[i].cells = nullptr;
    plan.packed[i] = std::move(outPacked[drop + i]);
  }
  plan.activeTop = newCount - newRows;
  for (uint32_t y = 0; y < newRows; ++y) {
    unpackRow(plan.packed[plan.activeTop + y].get(), plan.slots[y].get(), newCols);
    plan.packed[plan.activeTop + y].reset();
    plan.meta[plan.activeTop + y].slot = y;
    plan.meta[plan.activeTop + y].cells = plan.slots[y].get();
  }
  outMeta.resize(drop);
  outPacked.resize(drop);
  plan.droppedMeta = std::move(outMeta);
  plan.dropped = std::move(outPacked);
  plan.cursorRow = cursorRow - drop;
  plan.cursorX = newCursorX;
}

void Screen::commitReflow(ResizePlan& plan, uint32_t& cursorX, uint32_t& cursorY) noexcept {
  // The rows dropped give back their clusters, and the new storage takes the place of the old.
  for (size_t r = 0; r < plan.dropped.size(); ++r) {
    if (!plan.droppedMeta[r].hasGrapheme) continue;
    forEachPackedCluster(plan.dropped[r].get(), [this](uint32_t index) { _t.releaseCluster(index); });
  }
  plan.dropped.clear();
  cols = plan.cols;
  rows = plan.rows;
  maxScrollback = scrollbackBudget(configuredScrollback, cols);
  count = plan.ring.size();
  head = 0;
  ring.swap(plan.ring);
  meta.swap(plan.meta);
  packed.swap(plan.packed);
  _slots.swap(plan.slots);
  _freeSlots.clear();
  ++_stamp;
  cursorY = plan.cursorRow >= plan.activeTop ? uint32_t(plan.cursorRow - plan.activeTop) : 0;
  cursorX = plan.cursorX;
}

void Screen::ensureRing(size_t size, size_t limit) {
  rowsMoved();
  const size_t oldSize = ring.size();
  if (size <= oldSize) return;
  const size_t newSize = std::max(size, std::min(std::max(oldSize * 2, oldSize + 16), limit));
  meta.reserve(newSize);
  packed.reserve(newSize);
  std::vector<uint32_t> nr(newSize);
  // nothing below allocates
  for (size_t i = 0; i < oldSize; ++i) nr[i] = physAt(i);
  for (size_t i = oldSize; i < newSize; ++i) nr[i] = uint32_t(i);
  ring.swap(nr);
  head = 0;
  meta.resize(newSize);
  packed.resize(newSize);
}

void Screen::giveSlot(uint32_t phys, std::unique_ptr<Cell[]> buffer) noexcept {
  RowMeta& m = meta[phys];
  uint32_t slot;
  if (!_freeSlots.empty()) {
    slot = _freeSlots.back();
    _freeSlots.pop_back();
    _slots[slot] = std::move(buffer);
  } else {
    slot = uint32_t(_slots.size());
    _slots.push_back(std::move(buffer));  // room reserved by the plan
  }
  m.slot = slot;
  m.cells = _slots[slot].get();
  if (packed[phys]) {
    packed[phys].reset();
    ++_stamp;
  }
}

void Screen::prepareCutOrPad(ResizePlan& plan) {
  const uint32_t newCols = plan.cols;
  plan.scratch.assign(std::max(cols, newCols), Cell(0));
  plan.fresh.resize(_slots.size());
  plan.repacked.resize(count);
  std::vector<Cell> out(newCols);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = physAt(i);
    if (const uint32_t slot = meta[p].slot; slot != kNoSlot) {
      plan.fresh[slot].reset(new Cell[newCols]());
    } else {
      unpackRow(packed[p].get(), plan.scratch.data(), cols);
      fitRow(plan.scratch.data(), cols, out.data(), newCols);
      plan.repacked[i] = packRow(out.data(), newCols, arena, _packScratch);
    }
  }
}

void Screen::commitCutOrPad(ResizePlan& plan) noexcept {
  // Cells cut off go, and a wide character whose tail is cut off goes with it: their clusters are released.
  const uint32_t newCols = plan.cols;
  auto release = [&](Cell* row) {
    if (newCols >= cols) return;
    for (uint32_t x = newCols - 1; x < cols; ++x)
      if (cellIsGrapheme(row[x]) && (x >= newCols || cellWide(row[x]) == kWide)) _t.releaseCluster(cellCp(row[x]));
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = physAt(i);
    RowMeta& m = meta[p];
    if (m.slot != kNoSlot) {
      Cell* oldRow = _slots[m.slot].get();
      if (m.hasGrapheme) release(oldRow);
      std::unique_ptr<Cell[]> nr = std::move(plan.fresh[m.slot]);
      fitRow(oldRow, cols, nr.get(), newCols);
      _slots[m.slot] = std::move(nr);
      m.cells = _slots[m.slot].get();
    } else {
      if (m.hasGrapheme) {
        unpackRow(packed[p].get(), plan.scratch.data(), cols);
        release(plan.scratch.data());
      }
      packed[p] = std::move(plan.repacked[i]);
    }
    m.gen = _t.epoch();
  }
  for (uint32_t slot : _freeSlots) _slots[slot].reset();  // reallocated at the new width when taken
  ++_stamp;
  cols = newCols;
}

std::unique_ptr<Screen::ResizePlan> Screen::prepareResize(uint32_t newCols, uint32_t newRows, uint32_t cursorX,
                                                          uint32_t cursorY, bool keepScrollback) {
  rowsMoved();  // the table of row states may grow here already
  auto plan = std::make_unique<ResizePlan>();
  plan->cols = newCols;
  plan->rows = newRows;
  plan->keepScrollback = keepScrollback;
  if (keepScrollback && newCols != cols) {
    plan->reflow = true;
    prepareReflow(*plan, cursorX, cursorY);
    return plan;
  }
  if (newCols != cols) prepareCutOrPad(*plan);
  if (newRows < rows) {
    const uint32_t d = rows - newRows;
    plan->dropBelow = std::min(d, rows - 1 - std::min(cursorY, rows - 1));
    plan->up = d - plan->dropBelow;
    if (keepScrollback) {  // the top rows of the active area join the scrollback (the width is unchanged)
      const size_t oldTop = count - rows;
      plan->packedUp.resize(plan->up);
      for (uint32_t i = 0; i < plan->up; ++i)
        plan->packedUp[i] = packRow(rowCells(physAt(oldTop + i)), cols, arena, _packScratch);
    }
  } else if (newRows > rows) {
    const uint32_t d = newRows - rows;
    plan->pull = keepScrollback ? uint32_t(std::min<size_t>(scrollback(), d)) : 0;
    plan->spare.resize(d);
    for (auto& b : plan->spare) b.reset(new Cell[newCols]());
    // the ring's room for the new rows (rearranging the ring changes nothing that can be seen)
    const size_t sb = keepScrollback ? scrollbackBudget(configuredScrollback, newCols) : 0;
    ensureRing(count + (d - plan->pull), size_t(newRows) + sb);
  }
  // room for every slot in the tables of slots: handing buffers to rows and taking them back allocates nothing
  _slots.reserve(_slots.size() + plan->spare.size());
  _freeSlots.reserve(_slots.size() + plan->spare.size());
  return plan;
}

void Screen::commitResize(ResizePlan& plan, uint32_t& cursorX, uint32_t& cursorY) noexcept {
  rowsMoved();
  ++layoutGen;
  if (plan.reflow) {
    commitReflow(plan, cursorX, cursorY);
    viewportAtBottom = true;
    viewportOffset = 0;
    return;
  }
  const bool keepScrollback = plan.keepScrollback;
  if (plan.cols != cols) commitCutOrPad(plan);
  const uint32_t newRows = plan.rows;
  if (newRows < rows) {
    const size_t oldTop = count - rows;
    for (uint32_t i = 0; i < plan.dropBelow; ++i) {
      dropStorage(physAt(count - 1));
      --count;
    }
    // the top rows of the active area join the scrollback (without one they go with it below)
    for (uint32_t i = 0; i < plan.up; ++i) {
      const uint32_t p = physAt(oldTop + i);
      if (keepScrollback) {
        RowMeta& m = meta[p];
        _freeSlots.push_back(m.slot);
        m.slot = kNoSlot;
        m.cells = nullptr;
        packed[p] = std::move(plan.packedUp[i]);
      } else {
        dropStorage(p);
      }
    }
    ++_stamp;
    rows = newRows;
    cursorY = cursorY >= plan.up ? cursorY - plan.up : 0;
  } else if (newRows > rows) {
    const uint32_t d = newRows - rows;
    const size_t oldTop = count - rows;
    for (uint32_t i = 0; i < plan.pull; ++i) {  // back from the scrollback
      const uint32_t p = physAt(oldTop - plan.pull + i);
      PackedRow row = std::move(packed[p]);
      giveSlot(p, std::move(plan.spare[i]));
      unpackRow(row.get(), meta[p].cells, cols);
    }
    ++_stamp;
    rows = newRows;
    cursorY += plan.pull;
    for (uint32_t i = plan.pull; i < d; ++i) {
      ++count;
      const uint32_t p = physAt(count - 1);
      giveSlot(p, std::move(plan.spare[i]));
      meta[p].hasGrapheme = false;
      clearRow(p, Cell(0));
    }
  }
  if (keepScrollback) maxScrollback = scrollbackBudget(configuredScrollback, cols);
  while (count > size_t(rows) + (keepScrollback ? maxScrollback : 0)) {
    dropStorage(physAt(0));
    head = (head + 1) % ring.size();
    --count;
  }
  trimSlots();
  viewportAtBottom = true;
  viewportOffset = 0;
  for (uint32_t y = 0; y < rows; ++y) meta[activePhys(y)].gen = _t.epoch();
}

// ---- modes ------------------------------------------------------------------------------------------
namespace {
struct ModeDef {
  uint32_t packed;
  ModeId id;
};
constexpr uint32_t A = GHOSTTY_MODE_ANSI_BIT;
constexpr ModeDef kModes[] = {
    {1, M_DECCKM},       {5, M_DECSCNM},       {6, M_DECOM},         {7, M_DECAWM},        {9, M_X10MOUSE},
    {12, M_BLINK},       {25, M_DECTCEM},      {45, M_REVWRAP},      {47, M_ALT47},        {66, M_DECNKM},
    {67, M_DECBKM},      {1000, M_MOUSE1000},  {1002, M_MOUSE1002},  {1003, M_MOUSE1003},  {1004, M_FOCUS},
    {1005, M_UTF8MOUSE}, {1006, M_SGRMOUSE},   {1007, M_ALTSCROLL},  {1015, M_URXVTMOUSE}, {1016, M_SGRPIXELS},
    {1035, M_META1035},  {1036, M_ALTESC1036}, {1039, M_ALTESC1039}, {1047, M_ALT1047},    {1048, M_SAVE1048},
    {1049, M_ALT1049},   {2004, M_BRACKETED},  {2026, M_SYNC},       {2027, M_GRAPHEME},   {2048, M_INBANDRESIZE},
    {A | 4, M_IRM},      {A | 12, M_SRM},      {A | 20, M_LNM},
};
}  // namespace

int modeIndex(uint32_t packed) {
  for (const auto& m : kModes)
    if (m.packed == packed) return m.id;
  return -1;
}

uint32_t modePacked(int index) {
  for (const auto& m : kModes)
    if (m.id == index) return m.packed;
  return 0;
}

}  // namespace vt
