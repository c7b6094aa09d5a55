// Internal model of the terminal engine: cells, styles, screens, the terminal and its parser state.
#pragma once

#include "ascii_kernels.h"
#include "vt_abi.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt {

// ---- safety bounds --------------------------------------------------------------------------------
inline constexpr size_t kMaxParams = 32;             // CSI/DCS parameters kept; further ones are dropped
inline constexpr uint32_t kMaxParamValue = 65535;    // each parameter is clamped to this
inline constexpr size_t kMaxStringBytes = 1u << 20;  // OSC and DCS payloads
inline constexpr size_t kDefaultApcMax = 68157440;   // APC payload unless the program sets another limit
inline constexpr size_t kMaxGraphemeCodepoints = 256;
inline constexpr size_t kMaxScrollbackRows = 1000000;            // absurd scrollback settings are clamped to this
inline constexpr size_t kMaxScrollbackCells = size_t(1) << 27;   // and the scrollback to this many cells
inline constexpr size_t kMaxGridCells = size_t(1) << 24;         // cols x rows of one screen
inline constexpr uint32_t kMaxGraphemeEntries = (1u << 21) - 1;  // cluster pool (index fits the code-point bits)
inline constexpr size_t kTitleMax = 4096;
inline constexpr size_t kTitleStackMax = 10;

// ---- cells ----------------------------------------------------------------------------------------
// A cell is one u64. Bits 0-20: code point (or, for a multi-code-point cluster, its index in the
// terminal's cluster pool); bits 21-22: width class; bits 23-24: content kind; bits 32-63: style id.
// The exported raw value has the same layout, with the first code point of a cluster in bits 0-20 and
// a 16-bit style id in bits 32-47 (a render state's own id for the style, see RenderState).
using Cell = uint64_t;
using StyleId = uint32_t;
// Style ids stay below this: more live styles than cells the screens can hold is impossible.
inline constexpr StyleId kMaxStyles = StyleId(1) << 28;
enum Wide : uint32_t { kNarrow = 0, kWide = 1, kSpacerTail = 2, kSpacerHead = 3 };
enum Kind : uint32_t { kKindCodepoint = 0, kKindGrapheme = 1, kKindBgOnly = 2 };

constexpr Cell makeCell(uint32_t cp, StyleId style, uint32_t wide = kNarrow, uint32_t kind = kKindCodepoint) {
  return Cell(cp & 0x1FFFFF) | (Cell(wide & 3) << 21) | (Cell(kind & 3) << 23) | (Cell(style) << 32);
}
constexpr uint32_t cellCp(Cell c) { return uint32_t(c & 0x1FFFFF); }
constexpr uint32_t cellWide(Cell c) { return uint32_t(c >> 21) & 3; }
constexpr uint32_t cellKind(Cell c) { return uint32_t(c >> 23) & 3; }
constexpr StyleId cellStyle(Cell c) { return StyleId(c >> 32); }
constexpr bool cellIsGrapheme(Cell c) { return cellKind(c) == kKindGrapheme; }
constexpr Cell cellWithWide(Cell c, uint32_t wide) { return (c & ~(Cell(3) << 21)) | (Cell(wide & 3) << 21); }
constexpr Cell cellWithCp(Cell c, uint32_t cp, uint32_t kind) {
  return (c & ~(Cell(0x1FFFFF) | (Cell(3) << 23))) | Cell(cp & 0x1FFFFF) | (Cell(kind & 3) << 23);
}

// ---- colours and styles ---------------------------------------------------------------------------
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A style colour: 0 none; (1 << 24) | index for a palette entry; (2 << 24) | rgb.
using StyleColor = uint32_t;
constexpr StyleColor colorNone = 0;
constexpr StyleColor paletteColor(uint8_t i) { return (1u << 24) | i; }
constexpr StyleColor rgbColor(uint8_t r, uint8_t g, uint8_t b) {
  return (2u << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr uint32_t colorTag(StyleColor c) { return c >> 24; }

enum StyleFlag : uint16_t {
  kBold = 1,
  kItalic = 2,
  kFaint = 4,
  kBlink = 8,
  kInverse = 16,
  kInvisible = 32,
  kStrike = 64,
  kOverline = 128,
};

struct Style {
  StyleColor fg = 0, bg = 0, ul = 0;
  uint16_t flags = 0;
  uint8_t underline = 0;  // GhosttySgrUnderline
  uint8_t pad = 0;        // always 0: styles compare as their two words
  std::array<uint64_t, 2> words() const { return std::bit_cast<std::array<uint64_t, 2>>(*this); }
  bool operator==(const Style& o) const {
    const auto a = words(), b = o.words();
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }
  bool isDefault() const {
    const auto w = words();
    return (w[0] | w[1]) == 0;
  }
};
static_assert(sizeof(Style) == 16);

struct StyleHash {
  size_t operator()(const Style& s) const noexcept {
    uint64_t h =
        (uint64_t(s.fg) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(s.bg) << 7) ^ (uint64_t(s.ul) * 0xC2B2AE3D27D4EB4Full);
    h ^= (uint64_t(s.flags) << 40) ^ (uint64_t(s.underline) << 56);
    return size_t(h ^ (h >> 29));
  }
};

void exportStyle(const Style& s, GhosttyStyle* out);

// Interned styles: id 0 is the default style. Ids of styles no cell refers to any more are reclaimed
// by a mark-and-sweep pass when the table runs full at its capacity; a pass that frees little makes
// room by doubling the capacity, so passes stay rare however many styles are live.
//
// A style interned again finds its id through a small cache of the styles interned recently, not an
// index of the whole table: a host that prints every character in a colour of its own would otherwise
// pay a visit to a table-sized index for each. A style that has dropped out of the cache gets a second
// id; both name the same style, and cells are never compared by id for their looks.
//
// The styles are kept by id in one block. A small table lives on the ordinary heap and moves when it
// grows; one that reaches kBigBytes moves once into address space reserved for the most ids a table
// can have, and from then on grows in place (pages made usable as it needs them, asked for in 2 MiB
// pages where the system has them): a table beside a long colourful scrollback never copies its
// megabytes, and each new page is touched once. Where address space cannot be reserved, big blocks
// are taken whole and the table moves as a small one does. A failed allocation is std::bad_alloc.
class StyleTable {
 public:
  StyleTable();
  ~StyleTable();
  StyleTable(const StyleTable&) = delete;
  StyleTable& operator=(const StyleTable&) = delete;
  // Returns the id, or std::nullopt when the table has no id free in the room it has (the caller
  // collects or grows when full(), makes room and retries). The style comes by value: its two words
  // stay in registers.
  [[gnu::always_inline]] std::optional<StyleId> intern(Style s);
  [[gnu::always_inline]] std::optional<StyleId> internOther(Style s);  // s is not the default style
  const Style& get(StyleId id) const { return id < _size ? _styles[id] : _styles[0]; }
  // Keeps the styles whose ids are marked (bit id % 64 of word id / 64), frees the rest.
  void sweep(const std::vector<uint64_t>& marked);
  size_t size() const { return _size; }
  size_t live() const { return _size - _freeCount; }  // the default style included
  size_t capacity() const { return _capacity; }
  void grow() { _capacity = std::min<size_t>(_capacity * 2, kMaxStyles); }
  bool full() const { return _freeCount == 0 && _size >= _capacity; }
  // Room for the next new id below the capacity (std::bad_alloc when there is none to be had).
  void ensureRoom() {
    if (_freeCount == 0 && _size == _room && _size < _capacity) makeRoom();
  }
  void reset();
  // Small: a table that fills while the screens are small collects, and one beside a big scrollback
  // grows until a collection pays off.
  static constexpr size_t kInitialCapacity = 256;
  static constexpr size_t kBigBytes = size_t(2) << 20;

 private:
  // by id; the entry of a free id is left as it was
  Style* _styles = nullptr;
  size_t _size = 0;
  size_t _room = 0;                   // entries the block can hold now
  void* _map = nullptr;               // the reserved address space the block lies in (null: a block of its own)
  bool _bigBlock = false;             // a big block of its own (taken in whole pages)
  [[gnu::noinline]] void makeRoom();  // room for one more entry (or std::bad_alloc)
  void releaseBlock() noexcept;
  // Free ids below _size as bits (bit id % 64 of word id / 64), handed out lowest first: the words
  // before _freeWord have none left.
  std::vector<uint64_t> _free;
  size_t _freeWord = 0;
  size_t _freeCount = 0;
  size_t _capacity = kInitialCapacity;
  // The recent-style cache: sets of two slots picked by the style's hash, the one used last first. A
  // slot holds an id in its low half (0: empty) and the upper half of the style's hash in its high
  // half, so a style not in the cache is told without reading the styles it might be.
  static constexpr size_t kRecentSets = 1024;
  struct RecentSet {
    uint64_t slot[2] = {0, 0};
  };
  std::vector<RecentSet> _recent;
};

// One multiplication: the top bits of the product depend on every bit of the style's two words
// (the second one turned first, so that its colour does not cancel the first word's). The cache's set
// comes from the top bits, the slot's tag from the ones below them.
[[gnu::always_inline]] inline std::optional<StyleId> StyleTable::intern(const Style s) {
  if (s.isDefault()) return StyleId(0);
  return internOther(s);
}

[[gnu::always_inline]] inline std::optional<StyleId> StyleTable::internOther(const Style s) {
  const std::array<uint64_t, 2> w = s.words();
  constexpr int kSetBits = std::countr_zero(kRecentSets);
  constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;
  const uint64_t h = (w[0] ^ std::rotl(w[1], 23)) * 0x9E3779B97F4A7C15ull;
  const uint64_t tag = (h << kSetBits) & kTagMask;
  RecentSet& set = _recent[size_t(h >> (64 - kSetBits))];
  for (int k = 0; k < 2; ++k) {
    const uint64_t slot = set.slot[k];
    const StyleId id = StyleId(slot);
    if (slot != 0 && (slot & kTagMask) == tag && _styles[id] == s) {
      if (k == 1) std::swap(set.slot[0], set.slot[1]);
      return id;
    }
  }
  StyleId id;
  if (_freeCount > 0) {
    while (_free[_freeWord] == 0) ++_freeWord;
    uint64_t& bits = _free[_freeWord];
    id = StyleId(_freeWord * 64 + size_t(std::countr_zero(bits)));
    bits &= bits - 1;
    --_freeCount;
  } else if (_size < _capacity && _size < _room) {
    id = StyleId(_size++);
  } else {
    return std::nullopt;
  }
  _styles[id] = s;
  set.slot[1] = set.slot[0];
  set.slot[0] = tag | id;
  return id;
}

// ---- screens --------------------------------------------------------------------------------------
inline constexpr uint32_t kNoSlot = UINT32_MAX;

struct RowMeta {
  uint64_t id = 0;    // identity: a fresh id whenever the row starts over as a new row
  uint64_t gen = 0;   // the terminal's epoch of the last change
  bool wrap = false;  // the row continues on the next one
  bool hasGrapheme = false;
  uint32_t slot = kNoSlot;  // the full-width cell buffer of a row in the active area; kNoSlot: packed
  Cell* cells = nullptr;    // that buffer (null while packed): every print reaches it without the slot table
};

// A row packed for the scrollback: it costs about what it holds. Trailing empty cells are left out and
// the rest is stored as style runs of variable-length cell values (one byte for an ASCII character),
// or, for a row mostly of other characters, of four-byte values; a row that would not pack smaller
// than its cells is stored as the cells themselves. An empty row packs to nothing.
//
// Packed rows live in chunks of 64 KiB, filled one after the other: rows join the scrollback in order
// and mostly leave it in order, so a chunk is freed when its last row goes, without a heap block and
// its bookkeeping for every row. A row too big for a chunk gets a chunk of its own. The arena must
// outlive its rows (a screen declares it before them).
class PackedRow {
 public:
  PackedRow() = default;
  PackedRow(PackedRow&& o) noexcept : _p(o._p) { o._p = nullptr; }
  PackedRow& operator=(PackedRow&& o) noexcept {
    if (this != &o) {
      reset();
      _p = o._p;
      o._p = nullptr;
    }
    return *this;
  }
  PackedRow(const PackedRow&) = delete;
  PackedRow& operator=(const PackedRow&) = delete;
  ~PackedRow() { reset(); }
  const uint8_t* get() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }
  void reset();  // gives the row's bytes back to its chunk

 private:
  friend class RowArena;
  explicit PackedRow(const uint8_t* p) : _p(p) {}
  const uint8_t* _p = nullptr;
};

class RowArena {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;
  RowArena() = default;
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;
  ~RowArena();
  // Room for up to `max` bytes (max <= kMaxInChunk) at the end of the current chunk.
  uint8_t* reserve(size_t max);
  // Keeps the first `used` bytes of the room last reserved as a row.
  PackedRow commit(uint8_t* p, size_t used);
  // A row packed elsewhere: copied into the current chunk, or into a chunk of its own when big.
  PackedRow copy(const uint8_t* bytes, size_t used);
  static constexpr size_t kMaxInChunk = kChunkBytes / 8;

 private:
  struct alignas(16) Chunk {
    uint32_t live = 0;     // rows in the chunk
    bool filling = false;  // the arena still adds rows to it
    bool ownRow = false;   // bigger than a chunk, for one big row: never kept as the spare
    RowArena* owner = nullptr;
  };
  friend class PackedRow;
  Chunk* newChunk(size_t bytes);
  void retire(Chunk* c);   // the arena is done adding to it
  void release(Chunk* c);  // its last row went
  Chunk* _tail = nullptr;
  Chunk* _spare = nullptr;  // one emptied chunk kept for the next: no allocation per chunk of rows
  size_t _used = 0;
};

PackedRow packRow(const Cell* row, uint32_t cols, RowArena& arena, std::vector<uint8_t>& scratch);
void unpackRow(const uint8_t* packed, Cell* out, uint32_t cols);
// Marks (bit id % 64 of marked[id / 64], ids past the end ignored) the styles of a packed row's stored
// cells; the empty cells left out are style 0.
void markPackedStyles(const uint8_t* packed, std::vector<uint64_t>& marked);

class Terminal;

// Clusters of more than one code point, by index. An entry holds up to three code points itself; a
// longer cluster keeps the rest in a buffer of its own. Releasing an entry touches only its length,
// so dropping old rows does not have to visit the buffers of their clusters.
class ClusterStore {
 public:
  std::span<const uint32_t> get(uint32_t index) const {
    const Entry& e = _entries[index];
    if (e.len <= kInline) return {e.cps, e.len};
    const std::vector<uint32_t>& v = _long.at(index);
    return {v.data(), v.size()};
  }
  bool valid(uint32_t index) const { return index < _entries.size(); }
  // A new cluster of two code points; std::nullopt when the store is full.
  std::optional<uint32_t> add(uint32_t first, uint32_t second);
  // One more code point at the end (clusters are bounded by kMaxGraphemeCodepoints).
  void append(uint32_t index, uint32_t cp);
  uint32_t length(uint32_t index) const { return _entries[index].len; }
  void release(uint32_t index);

 private:
  static constexpr uint32_t kInline = 3;
  struct Entry {
    uint32_t len = 0;
    uint32_t cps[kInline] = {};
  };
  std::vector<Entry> _entries;
  std::vector<uint32_t> _free;
  std::unordered_map<uint32_t, std::vector<uint32_t>> _long;  // entries longer than kInline
};

class KittyStore;  // the inline-image store of a terminal (handed out as the kitty graphics handle)

struct Charsets {
  uint8_t g[4] = {'B', 'B', 'B', 'B'};
  uint8_t gl = 0;      // which of G0..G3 is shifted into GL
  int8_t single = -1;  // single shift pending (SS2/SS3)
};

struct Cursor {
  uint32_t x = 0, y = 0;
  bool pendingWrap = false;
  Style pen;
  StyleId penId = 0;
  StyleId bceId = 0;  // style of erased cells: the pen's background only (computed when first needed)
  bool bceValid = true;
  bool originMode = false;
  StyleColor bceBg = colorNone;  // the background of the style bceId names (what a pen is checked against)
  Charsets cs;
};

// One screen: a ring of rows whose last `rows` rows are the active area; the rows before them are
// the scrollback (the alternate screen has none).
class Screen {
 public:
  Screen(Terminal& t, uint32_t cols, uint32_t rows, size_t maxScrollback);

  uint32_t cols = 0, rows = 0;
  size_t maxScrollback = 0;  // in effect: the configured limit, bounded by a cell budget
  size_t configuredScrollback = 0;
  // Per physical row: its state, and its packed cells while it is in the scrollback. Rows of the
  // active area keep full-width cells in a slot of their own; a row is packed when it scrolls into the
  // scrollback and unpacked when it comes back into the active area (a resize that adds rows).
  RowArena arena;  // before the rows: it outlives them
  std::vector<RowMeta> meta;
  std::vector<PackedRow> packed;
  std::vector<uint32_t> ring;  // logical slot -> physical row
  size_t head = 0;             // slot of the oldest row
  size_t count = 0;            // rows held (scrollback + active)
  uint16_t layoutGen = 1;      // changes on resize: grid references of an older layout are refused

  // Viewport (primary only): either following the bottom or fixed at a screen row.
  bool viewportAtBottom = true;
  size_t viewportOffset = 0;

  Cursor saved;  // DECSC
  bool hasSaved = false;

  size_t scrollback() const { return count - rows; }
  uint32_t physAt(size_t logical) const {
    size_t i = head + logical;
    if (i >= ring.size()) i -= ring.size();
    return ring[i];
  }
  void setPhysAt(size_t logical, uint32_t phys) {
    rowsMoved();
    size_t i = head + logical;
    if (i >= ring.size()) i -= ring.size();
    ring[i] = phys;
  }
  uint32_t activePhys(uint32_t y) const { return physAt(count - rows + y); }
  // The cells of a row of the active area, to change them.
  Cell* rowCells(uint32_t phys) { return meta[phys].cells; }
  // The cells of any row, to read them: a packed row is unpacked into a buffer of the screen, valid
  // until the next readRow of another packed row or the next change to the screen.
  const Cell* readRow(uint32_t phys) const;
  bool isPacked(uint32_t phys) const { return meta[phys].slot == kNoSlot; }
  size_t viewportTop() const { return viewportAtBottom ? count - rows : viewportOffset; }

  // Appends a fresh row at the bottom (the top active row joins the scrollback, or the oldest row is
  // dropped when the limit is reached). Returns the physical row.
  uint32_t appendRow(Cell blank);
  void clearRow(uint32_t phys, Cell blank);  // whole row, fresh identity
  void releaseGraphemes(uint32_t phys, uint32_t from, uint32_t to);
  void clearScrollback();
  // A resize in two steps. prepareResize allocates everything the new layout needs and changes nothing
  // that can be seen (running out of memory there leaves the screen as it was); commitResize puts it in
  // place and allocates nothing. With reflow (the primary screen), a change of width re-wraps
  // soft-wrapped lines; otherwise rows are cut or padded. The cursor is moved along with its text.
  struct ResizePlan;
  std::unique_ptr<ResizePlan> prepareResize(uint32_t newCols, uint32_t newRows, uint32_t cursorX, uint32_t cursorY,
                                            bool keepScrollback);
  void commitResize(ResizePlan& plan, uint32_t& cursorX, uint32_t& cursorY) noexcept;
  void reset(Cell blank);
  Terminal& term() const { return _t; }

 private:
  Terminal& _t;
  void rowsMoved();  // the ring or the table of row states changes: the terminal forgets its print row
  // Full-width cell buffers of the active rows, reused as rows come and go.
  std::vector<std::unique_ptr<Cell[]>> _slots;
  std::vector<uint32_t> _freeSlots;
  // Unpacked copy of the packed row last read.
  mutable std::vector<Cell> _readBuf;
  mutable uint32_t _readPhys = kNoSlot;
  mutable uint64_t _readStamp = 0;
  uint64_t _stamp = 1;  // moves on whenever a packed row changes
  std::vector<uint8_t> _packScratch;

  void growRing();
  void takeSlot(uint32_t phys);                // gives a row without storage a cell buffer (contents undefined)
  void pack(uint32_t phys);                    // the row joins the scrollback
  void dropStorage(uint32_t phys);             // the row leaves the screen: clusters released, storage freed
  void trimSlots() noexcept;                   // frees cell buffers no row of the active area needs
  void ensureRing(size_t size, size_t limit);  // room for `size` rows in the ring (strong guarantee)
  void prepareReflow(ResizePlan& plan, uint32_t cursorX, uint32_t cursorY);
  void commitReflow(ResizePlan& plan, uint32_t& cursorX, uint32_t& cursorY) noexcept;
  void prepareCutOrPad(ResizePlan& plan);
  void commitCutOrPad(ResizePlan& plan) noexcept;
  void giveSlot(uint32_t phys, std::unique_ptr<Cell[]> buffer) noexcept;  // capacity reserved beforehand
};

// What a resize of one screen needs, allocated before anything of the screen changes.
struct Screen::ResizePlan {
  uint32_t cols = 0, rows = 0;
  bool keepScrollback = false;
  // reflow: the new storage as a whole
  bool reflow = false;
  std::vector<uint32_t> ring;
  std::vector<RowMeta> meta;
  std::vector<PackedRow> packed;
  std::vector<std::unique_ptr<Cell[]>> slots;
  std::vector<RowMeta> droppedMeta;  // rows beyond the scrollback limit: their clusters go
  std::vector<PackedRow> dropped;
  size_t cursorRow = 0, activeTop = 0;
  uint32_t cursorX = 0;
  // cut or pad: the active rows' new buffers by slot, and the scrollback's rows packed again (by
  // logical row), with a buffer to read the old rows into
  std::vector<std::unique_ptr<Cell[]>> fresh;
  std::vector<PackedRow> repacked;
  std::vector<Cell> scratch;
  // rows: the top rows of the active area packed for the scrollback, and the buffers of the rows that
  // come into the active area
  uint32_t dropBelow = 0, up = 0, pull = 0;
  std::vector<PackedRow> packedUp;
  std::vector<std::unique_ptr<Cell[]>> spare;
};

// ---- modes ----------------------------------------------------------------------------------------
enum ModeId : uint8_t {
  M_DECCKM,
  M_DECSCNM,
  M_DECOM,
  M_DECAWM,
  M_X10MOUSE,
  M_BLINK,
  M_DECTCEM,
  M_REVWRAP,
  M_ALT47,
  M_DECNKM,
  M_DECBKM,
  M_MOUSE1000,
  M_MOUSE1002,
  M_MOUSE1003,
  M_FOCUS,
  M_UTF8MOUSE,
  M_SGRMOUSE,
  M_ALTSCROLL,
  M_URXVTMOUSE,
  M_SGRPIXELS,
  M_META1035,
  M_ALTESC1036,
  M_ALTESC1039,
  M_ALT1047,
  M_SAVE1048,
  M_ALT1049,
  M_BRACKETED,
  M_SYNC,
  M_GRAPHEME,
  M_INBANDRESIZE,
  M_IRM,
  M_SRM,
  M_LNM,
  M_COUNT
};
int modeIndex(uint32_t packed);  // -1 when unknown
uint32_t modePacked(int index);

// ---- the terminal ---------------------------------------------------------------------------------
class Terminal {
 public:
  Terminal(uint32_t cols, uint32_t rows, size_t maxScrollback);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  GhosttyTerminalImpl* handle() { return reinterpret_cast<GhosttyTerminalImpl*>(this); }

  void write(const uint8_t* data, size_t len);
  GhosttyResult resize(uint32_t cols, uint32_t rows, uint32_t cwPx, uint32_t chPx);
  GhosttyResult setOption(uint32_t opt, const void* v);
  GhosttyResult get(uint32_t what, void* out);
  GhosttyResult modeGet(uint32_t packed, bool* out) const;
  GhosttyResult modeSet(uint32_t packed, bool on);
  void scrollViewport(const GhosttyTerminalScrollViewport& s);
  GhosttyResult gridRef(const GhosttyPoint& p, GhosttyGridRef* out);

  bool mode(ModeId m) const { return _modes[m]; }
  Screen& active() { return _alt ? _altScreen : _primary; }
  const Screen& active() const { return _alt ? _altScreen : _primary; }
  bool onAlternate() const { return _alt; }
  const Cursor& cursor() const { return _cur; }
  const StyleTable& styles() const { return _styles; }
  int cursorStyle() const { return _cursorShape; }

  // Clusters of more than one code point, shared by both screens.
  std::span<const uint32_t> cluster(uint32_t index) const { return _pool.get(index); }
  bool clusterValid(uint32_t index) const { return _pool.valid(index); }
  void releaseCluster(uint32_t index) { _pool.release(index); }

  // Dirty tracking: rows carry the epoch of their last change; the full generation moves on events
  // that make every row of a snapshot stale.
  uint64_t epoch() const { return _epoch; }
  void nextEpoch() { ++_epoch; }
  uint64_t fullGen() const { return _fullGen; }
  uint64_t serial() const { return _serial; }
  uint64_t newRowId() { return ++_rowIds; }
  void touchRow(uint32_t phys) { active().meta[phys].gen = _epoch; }

  // Effective colours.
  Rgb effectiveFg() const;
  Rgb effectiveBg() const;
  std::optional<Rgb> effectiveCursor() const;
  Rgb paletteEntry(uint8_t i) const { return _palDynSet[i] ? _palDyn[i] : _palConf[i]; }

  // Synchronized output (mode 2026): snapshots keep the old picture while it is set, for at most a second.
  bool holdingOutput() const {
    return _modes[M_SYNC] && std::chrono::steady_clock::now() - _syncStart < std::chrono::seconds(1);
  }
  // Inside a write or one of its callbacks: the calls that change the terminal from outside wait.
  bool busy() const { return _callbackDepth > 0 || _inWrite; }
  // A free asked for from inside a callback: no callback runs any more, and the outermost call frees
  // the terminal when it ends.
  void deferFree();
  // After a write ended by an exception: the sequence it was in the middle of is dropped, so the next
  // write starts from the ground state.
  void abandonSequence();
  bool freePending() const { return _freePending; }
  KittyStore& kitty() { return *_kitty; }
  uint32_t cellWidthPx() const { return _cwPx; }
  uint32_t cellHeightPx() const { return _chPx; }

 private:
  friend class Screen;
  friend class KittyStore;
  // parser
  enum class State : uint8_t {
    Ground,
    Escape,
    EscInter,
    CsiEntry,
    CsiParam,
    CsiInter,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsInter,
    DcsPass,
    DcsIgnore,
    Osc,
    SosPm,
    Apc
  };
  void step(uint8_t b);
  void clearSeq();
  [[gnu::always_inline]] inline size_t plainCsi(const uint8_t* q, size_t m);
  [[gnu::noinline]] size_t plainCsiOther(const uint8_t* q, size_t m);  // not a colour of its own
  [[gnu::noinline]] size_t plainCsiList(const uint8_t* q, size_t m);   // any other plain CSI sequence
  // A plain CSI sequence that starts "38;" or "48;": done here when it is SGR with a true or palette
  // colour in full, by the general path otherwise. Returns the bytes taken.
  size_t extendedColorSgr(const uint8_t* q, size_t m);
  void paramByte(uint8_t b);
  void finishParam();
  void execute(uint8_t b);
  void escDispatch(uint8_t final);
  void csiDispatch(uint8_t final);
  void oscDispatch();
  void dcsDispatch();
  void apcDispatch();
  void utf8Byte(uint8_t b);

  // printing and screen operations
  // Printable ASCII. One letter between two sequences (text painted cell by cell) is written here,
  // without the set-up of a run.
  [[gnu::always_inline]] void printAscii(const uint8_t* s, size_t n) {
    if (n == 1 && !_cur.pendingWrap && _cur.cs.single < 0 && _cur.cs.g[_cur.cs.gl] == 'B' && !_modes[M_IRM] &&
        _modes[M_DECAWM]) {
      printOne(s[0]);
      return;
    }
    printAsciiRun(s, n);
  }
  [[gnu::always_inline]] void printOne(uint8_t c) {
    const uint32_t x = _cur.x;
    if (_cur.y != _printY) [[unlikely]] {
      Screen& s = active();
      _printRow = &s.meta[s.activePhys(_cur.y)];
      _printCols = s.cols;
      _printY = _cur.y;
    }
    RowMeta& m = *_printRow;
    if (cellWide(m.cells[x]) != kNarrow) fixWideAt(m.cells, x);
    if (m.hasGrapheme) [[unlikely]] {
      Screen& s = active();
      s.releaseGraphemes(uint32_t(&m - s.meta.data()), x, x + 1);
    }
    m.cells[x] = makeCell(c, _cur.penId);
    m.gen = _epoch;
    _lastCp = _prevCp = c;
    if (x + 1 >= _printCols) _cur.pendingWrap = true;
    else _cur.x = x + 1;
    _breakState = 0;
  }
  [[gnu::noinline]] void printAsciiRun(const uint8_t* s, size_t n);
  const ascii::Kernels* _ascii = &ascii::fastest();  // finding and writing runs of ASCII
  // The row printOne writes to: the state of active row _printY of the active screen, remembered
  // between prints so that a letter does not walk from the cursor to its row each time. Forgotten by
  // everything that can change which row that is, where the rows' states are kept or the screen's
  // width (the screen's ring of rows and its table of states, a resize, a switch of screens); a move
  // of the cursor to another row is told by _printY.
  RowMeta* _printRow = nullptr;
  uint32_t _printY = UINT32_MAX;
  uint32_t _printCols = 0;  // the width of that screen
  void forgetPrintRow() { _printY = UINT32_MAX; }
  void printCp(uint32_t cp);
  // Well-formed UTF-8 at the start of p printed; returns the bytes taken (the rest, from the first
  // incomplete or malformed sequence on, is left to the byte-at-a-time decoder).
  size_t printUtf8(const uint8_t* p, size_t n);
  // Width and grapheme-break class of recently printed code points (both fixed per code point).
  struct CpInfo {
    uint32_t cp = UINT32_MAX;
    int8_t width = 0;
    uint8_t boundclass = 0;
  };
  std::array<CpInfo, 512> _cpInfo{};
  const CpInfo& cpInfo(uint32_t cp);
  // What the UTF-8 sequences (and printable ASCII bytes) printed lately print as, by their bytes: a run
  // of text finds each with one look-up, without decoding it or asking for its width and class again.
  // An entry is made only for a well-formed sequence, so a match also says the bytes are one.
  struct SeqInfo {
    uint32_t key = 0;  // the bytes, the first in the low byte (0: an empty slot)
    uint32_t cp = 0;
    uint32_t first = 0;   // the value of its cell (code point and width class), the style left out
    uint32_t second = 0;  // the value of the next cell: a wide one's spacer tail, a narrow one's own again
    uint8_t len = 0;      // bytes
    uint8_t width = 0;    // cells (1 or 2 where a run may write it)
    uint8_t kind = 0;     // kSeq* bits: where a run may write it (0: never)
    int8_t cpWidth = 0;   // the code point's width and grapheme-break class, as CpInfo has them
    uint8_t boundclass = 0;
  };
  // The boundary before a character and the grapheme state after it, by the class of the character and
  // the state before it, for runs of text. With the rules before Unicode 15.1 (see otherBreaksSimply() in
  // terminal.cpp), all stated on classes, the answer depends on nothing else: the state is the class of
  // the character before where it is the start state, and the class of that character counts for nothing
  // otherwise. Each answer is the one printCp gives for the first pair of characters it is learnt from.
  // Indexed by state << 5 | class; an entry is kBreakKnown | kBreakHere where there is a boundary | the
  // state after, 0 where not yet learnt (learnBreak gives 0 for a state after that does not fit).
  static constexpr uint16_t kBreakKnown = 0x8000, kBreakHere = 0x100;
  std::array<uint16_t, 32 * 32> _classBreak{};
  uint16_t learnBreak(uint32_t before, uint32_t cls, uint32_t prev, uint32_t cp, int32_t state);
  enum : uint8_t {
    kSeqAscii = 1,  // a printable ASCII character
    kSeqMark = 2,   // no cells wide (a combining mark, a variation selector, a joiner): with grapheme
                    // clustering, a run joins it to the cluster before it where the rules join it
    kSeqPlain = 4,  // one or two cells wide, of any class (a cluster of its own without grapheme clustering)
  };
  // 256 sets of two entries, the one remembered last first: two sequences of one text that fall in the
  // same set are both kept.
  std::array<SeqInfo, 512> _seqInfo{};
  static size_t seqSet(uint32_t key) { return (key * 0x9E3779B1u) >> 24 << 1; }
  const SeqInfo* findSeq(uint32_t key) const {
    const SeqInfo* e = &_seqInfo[seqSet(key)];
    return e[0].key == key ? e : e[1].key == key ? e + 1 : nullptr;
  }
  void rememberSeq(uint32_t key, uint32_t cp, size_t len);
  // Grapheme-break answers of the Unicode library for recent (previous, next, state) triples: the
  // answer and the state after it depend on nothing else, and text repeats a few pairs over and over.
  struct BreakMemo {
    uint32_t prev = UINT32_MAX, next = 0;
    int32_t stateIn = 0, stateOut = 0;
    bool brk = false;
  };
  std::array<BreakMemo, 512> _breakMemo{};
  const BreakMemo& graphemeBreak(uint32_t prev, uint32_t next, int32_t state);
  void printCell(uint32_t cp, int width);
  bool appendToPrevious(uint32_t cp);
  // appendToPrevious on a given cursor position: `m` is the state of the cursor's row.
  bool joinCluster(uint32_t cp, RowMeta& m, uint32_t& curX, bool& pendingWrap);
  uint32_t translate(uint32_t cp);
  void wrapLine();
  void index();
  void reverseIndex();
  void newline();
  void scrollUp(uint32_t top, uint32_t bottom, uint32_t n, bool toScrollback);
  void scrollDown(uint32_t top, uint32_t bottom, uint32_t n);
  void eraseCells(uint32_t y, uint32_t from, uint32_t to);  // [from, to) with the erase style
  void eraseRows(uint32_t from, uint32_t to);               // active rows [from, to)
  void eraseDisplay(int mode);
  void eraseLine(int mode);
  void insertChars(uint32_t n);
  void deleteChars(uint32_t n);
  void insertLines(uint32_t n);
  void deleteLines(uint32_t n);
  void fixWideAt(Cell* row, uint32_t x);  // clears the other half of a wide char that x breaks
  void setCursor(int64_t x, int64_t y);   // absolute, clamped, honours origin mode
  void moveCursorRel(int64_t dx, int64_t dy);
  void tab(int n);
  void saveCursor();
  void restoreCursor();
  void softReset();
  void fullReset();
  void switchScreen(bool alt, bool clear);
  void setMode(int idx, bool on, bool fromHost);
  void sgr();
  [[gnu::always_inline]] inline void updatePen(Style pen);  // the pen's id and erase style
  // The pen when it is the default one or a remembered one (false, nothing changed, otherwise).
  [[gnu::always_inline]] inline bool updateRememberedPen(Style pen);
  // Any other pen, interned (by value: in registers). Returns `taken`, so that a sequence ends in a
  // jump here with nothing of its own kept across the call.
  [[gnu::noinline]] size_t updateNewPen(Style pen, size_t taken);
  [[gnu::noinline]] size_t updatePenMakingRoom(Style pen, size_t taken);  // the table had no free id
  void rememberPen(Style pen, StyleId id) {
    _lastPens[1] = _lastPens[0];
    _lastPens[0] = {pen, id};
    setPen(pen, id);
  }
  void setPen(Style pen, StyleId id) {
    _cur.pen = pen;
    _cur.penId = id;
    // the erase style depends on the pen's background only
    if (!_cur.bceValid || _cur.bceBg != pen.bg) _cur.bceValid = false;
  }
  [[gnu::noinline]] void sgrList(Style st);  // SGR beyond one attribute switched on or off
  // Forgotten whenever the style table frees ids (a collection or a reset): the ids may name other
  // styles after that.
  struct RememberedPen {
    Style style;
    StyleId id = 0;
  };
  std::array<RememberedPen, 2> _lastPens{};
  std::vector<uint64_t> _marked;  // a collection's marks, kept for the next one
  StyleId bce();
  StyleId internStyle(Style s);
  void collectStyles();
  // A collection visits every cell of both screens. It runs when the table is full and the visit costs
  // at most this many cells per id of the table's capacity; otherwise the capacity doubles. After a
  // collection at least half the capacity is free (or it doubles), so a collection is paid for by the
  // new styles interned before the next one.
  static constexpr uint64_t kVisitPerStyle = 16;
  void decaln();

  // Sets a flag for the lifetime of a scope, however the scope ends.
  struct Scope {
    explicit Scope(bool& flag) : _flag(flag) { _flag = true; }
    ~Scope() { _flag = false; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool& _flag;
  };
  // Runs a host callback with the terminal marked as inside one, however the callback ends.
  template <class Fn, class... Args>
  auto callback(Fn fn, Args... args) {
    struct Depth {
      int& d;
      explicit Depth(int& depth) : d(depth) { ++d; }
      ~Depth() { --d; }
    } in(_callbackDepth);
    return fn(handle(), nullptr, args...);
  }

  // replies and callbacks
  void reply(const std::string& s);
  void replyDA(int which);
  void reportMode(uint32_t packed, bool ansi);
  void windowOps();
  void deviceStatus();
  void sendSizeReport();
  bool querySize(GhosttySizeReportSize& out);
  void setTitle(const std::string& t);
  void oscColor(int which, const std::string& spec, bool bel);
  void oscPalette(const std::string& rest, bool bel);
  std::string colorReply(const std::string& prefix, Rgb c, bool bel);

  uint32_t param(size_t i, uint32_t def) const { return (i < _nparams && _params[i] != 0) ? _params[i] : def; }
  uint32_t paramRaw(size_t i) const { return i < _nparams ? _params[i] : 0; }

  Screen _primary;
  Screen _altScreen;
  bool _alt = false;
  Cursor _cur;
  uint32_t _top = 0, _bottom = 0;  // scroll region, inclusive
  std::vector<uint8_t> _tabs;
  std::array<bool, M_COUNT> _modes{};
  int _cursorShape = 1;  // GhosttyCursorVisualStyle
  StyleTable _styles;
  ClusterStore _pool;
  std::vector<uint32_t> _tmpPhys;
  uint32_t _lastCp = 0;     // last printed code point (REP)
  uint32_t _prevCp = 0;     // previous code point of the current cluster (0: none)
  int32_t _breakState = 0;  // grapheme-break state for mode 2027
  uint32_t _cwPx = 0, _chPx = 0;
  std::chrono::steady_clock::time_point _syncStart{};

  uint64_t _epoch = 1;
  uint64_t _fullGen = 1;
  uint64_t _rowIds = 0;
  uint64_t _serial;
  bool _otherBreaksSimply;  // see otherBreaksSimply() in terminal.cpp

  // colours
  std::array<Rgb, 256> _palConf{};
  std::array<Rgb, 256> _palDyn{};
  std::array<bool, 256> _palDynSet{};
  std::optional<Rgb> _fgConf, _bgConf, _curConf, _fgDyn, _bgDyn, _curDyn;

  // options and callbacks
  GhosttyWritePtyFn _writePty = nullptr;
  GhosttyBellFn _bell = nullptr;
  GhosttyEnquiryFn _enquiry = nullptr;
  GhosttyTitleChangedFn _titleChanged = nullptr;
  GhosttySizeFn _sizeCb = nullptr;
  GhosttyColorSchemeFn _colorScheme = nullptr;
  GhosttyDeviceAttributesFn _da = nullptr;
  uint64_t _kittyLimit = 64ull << 20;
  size_t _apcMax = kDefaultApcMax;
  int _callbackDepth = 0;
  bool _inWrite = false;
  bool _freePending = false;

  std::unique_ptr<KittyStore> _kitty;
  std::string _title;
  std::vector<std::string> _titleStack;

  // parser state
  State _state = State::Ground;
  uint32_t _params[kMaxParams]{};
  uint32_t _subMask = 0;  // bit i: parameter i was introduced by ':'
  size_t _nparams = 0;
  uint32_t _curParam = 0;
  bool _paramDigits = false;
  bool _paramOverflow = false;
  uint8_t _priv = 0;
  uint8_t _inter[2]{};
  uint8_t _ninter = 0;
  bool _interOverflow = false;
  std::string _str;
  bool _strOverflow = false;
  bool _oscBel = false;
  uint8_t _dcsFinal = 0;
  uint32_t _utfCp = 0;
  uint8_t _utfNeed = 0;
  uint32_t _utfMin = 0;
};

// Programs switch between a few pens (reverse video on and off, a colour and back). The last two pens
// other than the default one are remembered with their ids (until the table next frees ids); others
// used lately are found in the style table's cache of recent styles. The pen comes in by value: the
// attribute changes have just built it, and reading it back from memory would wait for their narrow
// stores.
inline bool Terminal::updateRememberedPen(const Style pen) {
  StyleId id = 0;
  if (!pen.isDefault()) {
    if (_lastPens[0].style == pen) id = _lastPens[0].id;
    else if (_lastPens[1].style == pen) id = _lastPens[1].id;
    else return false;
  }
  setPen(pen, id);
  return true;
}

inline void Terminal::updatePen(const Style pen) {
  if (!updateRememberedPen(pen)) updateNewPen(pen, 0);
}

inline void Screen::rowsMoved() { _t.forgetPrintRow(); }

Rgb defaultPalette(uint8_t i);
inline constexpr Rgb kDefaultFg{0xE6, 0xE6, 0xE6};
inline constexpr Rgb kDefaultBg{0x12, 0x12, 0x12};

}  // namespace vt
