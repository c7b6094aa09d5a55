// The terminal: printing, cursor and screen operations, modes, options and queries.
#include "engine.h"
#include "kitty.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

namespace vt {

namespace {
// Whether the grapheme rules of the Unicode library leave a boundary before every character of the
// class Other unless a prepended mark comes before it. True of the rules before Unicode 15.1; later
// rules join Indic consonants across a virama, and then those boundaries are always asked for.
bool otherBreaksSimply() {
  static const bool simple = [] {
    int32_t state = 0;
    utf8proc_grapheme_break_stateful(0x915, 0x94D, &state);               // KA, VIRAMA
    return bool(utf8proc_grapheme_break_stateful(0x94D, 0x915, &state));  // VIRAMA, KA
  }();
  return simple;
}

uint64_t nextSerial() {
  static uint64_t serial = 0;  // only ever touched from the one thread that drives the engine
  return ++serial;
}

constexpr uint16_t kDecGraphics[32] = {0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
                                       0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
                                       0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
                                       0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
}  // namespace

Terminal::Terminal(uint32_t cols, uint32_t rows, size_t maxScrollback)
    : _primary(*this, cols, rows, maxScrollback),
      _altScreen(*this, cols, rows, 0),
      _serial(nextSerial()),
      _otherBreaksSimply(otherBreaksSimply()) {
  for (int i = 0; i < 256; ++i) _palConf[i] = defaultPalette(uint8_t(i));
  _kitty = std::make_unique<KittyStore>(*this);
  _primary.reset(0);
  _altScreen.reset(0);
  fullReset();
}

Terminal::~Terminal() = default;

// ---- clusters ----------------------------------------------------------------------------------------
std::optional<uint32_t> ClusterStore::add(uint32_t first, uint32_t second) {
  uint32_t idx;
  if (!_free.empty()) {
    idx = _free.back();
  } else if (_entries.size() < kMaxGraphemeEntries) {
    // room on the free list first: a release then never allocates
    if (_free.capacity() < _entries.size() + 1) _free.reserve(std::max<size_t>(2 * _free.capacity(), 64));
    _entries.emplace_back();
    idx = uint32_t(_entries.size() - 1);
    _free.push_back(idx);
  } else {
    return std::nullopt;
  }
  _free.pop_back();
  Entry& e = _entries[idx];
  e.len = 2;
  e.cps[0] = first;
  e.cps[1] = second;
  return idx;
}

void ClusterStore::append(uint32_t index, uint32_t cp) {
  Entry& e = _entries[index];
  if (e.len >= kMaxGraphemeCodepoints) return;
  if (e.len < kInline) {
    e.cps[e.len++] = cp;
    return;
  }
  std::vector<uint32_t>& v = _long[index];
  if (e.len == kInline) v.assign(e.cps, e.cps + kInline);
  v.push_back(cp);
  ++e.len;
}

void ClusterStore::release(uint32_t index) {
  if (index >= _entries.size()) return;
  // the entry is written, not read: an old row's clusters are mostly out of the cache by now
  if (!_long.empty()) _long.erase(index);
  _entries[index].len = 0;
  _free.push_back(index);
}

Rgb Terminal::effectiveFg() const { return _fgDyn ? *_fgDyn : (_fgConf ? *_fgConf : kDefaultFg); }
Rgb Terminal::effectiveBg() const { return _bgDyn ? *_bgDyn : (_bgConf ? *_bgConf : kDefaultBg); }
std::optional<Rgb> Terminal::effectiveCursor() const { return _curDyn ? _curDyn : _curConf; }

// ---- styles ----------------------------------------------------------------------------------------
StyleId Terminal::internStyle(const Style s) {
  if (auto id = _styles.intern(s)) return *id;
  if (!_styles.full()) {
    _styles.ensureRoom();
    return _styles.intern(s).value_or(0);  // cannot fail: a free id or room for a new one
  }
  // Full at its capacity: collect when the visit is cheap for the table's size, and grow when that
  // frees less than half (or when the screens are too big for a visit to pay off yet).
  uint64_t cells = 0;
  for (const Screen* sc : {&_primary, &_altScreen}) cells += uint64_t(sc->count) * sc->cols;
  const size_t capacity = _styles.capacity();
  if (cells <= kVisitPerStyle * capacity || capacity >= kMaxStyles) collectStyles();
  if (_styles.live() * 2 > capacity) _styles.grow();
  _styles.ensureRoom();
  // Cannot fail: live styles are bounded by the cells of both screens, far below kMaxStyles.
  return _styles.intern(s).value_or(0);
}

void Terminal::collectStyles() {
  std::vector<uint64_t>& marked = _marked;
  marked.assign((_styles.size() + 63) / 64, 0);
  auto mark = [&](StyleId id) {
    if (id / 64 < marked.size()) marked[id / 64] |= uint64_t(1) << (id % 64);
  };
  for (const Cursor* c : {&_cur, &_primary.saved, &_altScreen.saved}) {
    mark(c->penId);
    if (c->bceValid) mark(c->bceId);
  }
  for (Screen* s : {&_primary, &_altScreen}) {
    for (size_t i = 0; i < s->count; ++i) {
      const uint32_t phys = s->physAt(i);
      if (s->isPacked(phys)) {
        markPackedStyles(s->packed[phys].get(), marked);
        continue;
      }
      const Cell* row = s->rowCells(phys);
      for (uint32_t x = 0; x < s->cols; ++x) mark(cellStyle(row[x]));
    }
  }
  _styles.sweep(marked);
  _lastPens = {};
}

size_t Terminal::updateNewPen(const Style pen, const size_t taken) {
  // nothing kept across a call: the common case needs no registers saved
  const std::optional<StyleId> found = _styles.internOther(pen);
  if (!found) return updatePenMakingRoom(pen, taken);
  rememberPen(pen, *found);
  return taken;
}

size_t Terminal::updatePenMakingRoom(const Style pen, const size_t taken) {
  rememberPen(pen, internStyle(pen));
  return taken;
}

StyleId Terminal::bce() {
  if (!_cur.bceValid) {
    Style s;
    s.bg = _cur.pen.bg;
    _cur.bceValid = true;  // before interning: a collection run by it marks this id
    _cur.bceId = 0;
    _cur.bceId = internStyle(s);
    _cur.bceBg = _styles.get(_cur.bceId).bg;  // the style the id names
  }
  return _cur.bceId;
}

// ---- printing ----------------------------------------------------------------------------------------
uint32_t Terminal::translate(uint32_t cp) {
  if (cp >= 0x80) return cp;
  uint8_t set = _cur.cs.single >= 0 ? _cur.cs.g[_cur.cs.single] : _cur.cs.g[_cur.cs.gl];
  _cur.cs.single = -1;
  if (set == '0' && cp >= 0x5F && cp <= 0x7E) return kDecGraphics[cp - 0x5F];
  if (set == 'A' && cp == '#') return 0x00A3;
  return cp;
}

void Terminal::fixWideAt(Cell* row, uint32_t x) {
  Screen& s = active();
  if (x >= s.cols) return;
  Cell c = row[x];
  uint32_t w = cellWide(c);
  if (w == kWide && x + 1 < s.cols) {
    row[x + 1] = makeCell(0, cellStyle(row[x + 1]));
  } else if (w == kSpacerTail && x > 0) {
    Cell& head = row[x - 1];
    if (cellIsGrapheme(head)) releaseCluster(cellCp(head));
    head = makeCell(0, cellStyle(head));
  }
}

void Terminal::wrapLine() {
  Screen& s = active();
  uint32_t phys = s.activePhys(_cur.y);
  s.meta[phys].wrap = true;
  s.meta[phys].gen = _epoch;
  index();
  _cur.x = 0;
  _cur.pendingWrap = false;
}

void Terminal::printAsciiRun(const uint8_t* p, size_t n) {
  Screen& s = active();
  const bool plain = _cur.cs.single < 0 && _cur.cs.g[_cur.cs.gl] == 'B' && !_modes[M_IRM] && _modes[M_DECAWM];
  if (!plain) {
    for (size_t i = 0; i < n; ++i) printCp(p[i]);
    return;
  }
  const StyleId pen = _cur.penId;
  while (n > 0) {
    if (_cur.pendingWrap) wrapLine();
    uint32_t phys = s.activePhys(_cur.y);
    Cell* row = s.rowCells(phys);
    uint32_t room = s.cols - _cur.x;
    size_t take = std::min<size_t>(n, room);
    uint32_t x0 = _cur.x;
    uint32_t x1 = x0 + uint32_t(take);  // exclusive
    if (cellWide(row[x0]) != kNarrow) fixWideAt(row, x0);
    if (cellWide(row[x1 - 1]) != kNarrow) fixWideAt(row, x1 - 1);
    if (s.meta[phys].hasGrapheme) s.releaseGraphemes(phys, x0, x1);
    Cell* dst = row + x0;
    if (take < 8) {
      // a few letters (a redraw's label or field): a plain loop, without the set-up of the wide one
#pragma clang loop vectorize(disable) unroll(disable)
      for (size_t k = 0; k < take; ++k) dst[k] = makeCell(p[k], pen);
    } else {
      _ascii->widen(p, take, dst, makeCell(0, pen));
    }
    s.meta[phys].gen = _epoch;
    p += take;
    n -= take;
    _lastCp = p[-1];
    _prevCp = p[-1];
    if (x1 >= s.cols) {
      _cur.x = s.cols - 1;
      _cur.pendingWrap = true;
    } else {
      _cur.x = x1;
    }
  }
  _breakState = 0;
}

bool Terminal::appendToPrevious(uint32_t cp) {
  Screen& s = active();
  return joinCluster(cp, s.meta[s.activePhys(_cur.y)], _cur.x, _cur.pendingWrap);
}

bool Terminal::joinCluster(uint32_t cp, RowMeta& m, uint32_t& curX, bool& pendingWrap) {
  Screen& s = active();
  uint32_t x;
  if (pendingWrap) {
    x = curX;
  } else if (curX == 0) {
    return false;
  } else {
    x = curX - 1;
  }
  Cell* row = m.cells;
  if (cellWide(row[x]) == kSpacerTail && x > 0) --x;
  Cell c = row[x];
  if (cellCp(c) == 0 && !cellIsGrapheme(c)) return false;
  if (cellWide(c) == kSpacerHead) return false;
  uint32_t first = cellCp(c), length = 2;
  if (cellIsGrapheme(c)) {
    _pool.append(cellCp(c), cp);
    length = _pool.length(cellCp(c));
    first = _pool.get(cellCp(c))[0];
  } else {
    auto idx = _pool.add(cellCp(c), cp);
    if (!idx) return true;  // pool exhausted: the mark is dropped
    row[x] = cellWithCp(c, *idx, kKindGrapheme);
    m.hasGrapheme = true;
  }
  m.gen = _epoch;
  // With grapheme clustering, emoji presentation and flags take two cells.
  if (_modes[M_GRAPHEME] && cellWide(row[x]) == kNarrow) {
    bool widen =
        cp == 0xFE0F || (length == 2 && first >= 0x1F1E6 && first <= 0x1F1FF && cp >= 0x1F1E6 && cp <= 0x1F1FF);
    if (widen && x + 1 < s.cols && (pendingWrap ? false : curX == x + 1)) {
      // (the cell taken over is mostly a blank or a narrow character: nothing to repair then)
      if (cellWide(row[x + 1]) != kNarrow) fixWideAt(row, x + 1);
      if (cellIsGrapheme(row[x + 1])) s.releaseGraphemes(uint32_t(&m - s.meta.data()), x + 1, x + 2);
      row[x] = cellWithWide(row[x], kWide);
      row[x + 1] = makeCell(0, cellStyle(row[x]), kSpacerTail);
      if (x + 2 >= s.cols) {
        curX = s.cols - 1;
        pendingWrap = _modes[M_DECAWM];
      } else {
        curX = x + 2;
      }
    }
  }
  return true;
}

void Terminal::printCell(uint32_t cp, int width) {
  Screen& s = active();
  const bool autowrap = _modes[M_DECAWM];
  if (_cur.pendingWrap) {
    if (autowrap) wrapLine();
    else _cur.pendingWrap = false;
  }
  if (width == 2 && s.cols < 2) width = 1;
  if (width == 2 && _cur.x == s.cols - 1) {
    if (!autowrap) return;  // no room and no wrapping: the character is dropped
    uint32_t phys = s.activePhys(_cur.y);
    Cell* row = s.rowCells(phys);
    fixWideAt(row, _cur.x);
    s.releaseGraphemes(phys, _cur.x, _cur.x + 1);
    row[_cur.x] = makeCell(0, _cur.penId, kSpacerHead);
    s.meta[phys].gen = _epoch;
    wrapLine();
  }
  uint32_t phys = s.activePhys(_cur.y);
  Cell* row = s.rowCells(phys);
  if (_modes[M_IRM]) insertChars(uint32_t(width));
  // most cells written over are narrow and hold no cluster: nothing to repair then
  const Cell* dst = row + _cur.x;
  if (cellWide(dst[0]) != kNarrow) fixWideAt(row, _cur.x);
  if (width == 2 && cellWide(dst[1]) != kNarrow) fixWideAt(row, _cur.x + 1);
  if (s.meta[phys].hasGrapheme && (cellIsGrapheme(dst[0]) || (width == 2 && cellIsGrapheme(dst[1]))))
    s.releaseGraphemes(phys, _cur.x, _cur.x + uint32_t(width));
  row[_cur.x] = makeCell(cp, _cur.penId, width == 2 ? kWide : kNarrow);
  if (width == 2) row[_cur.x + 1] = makeCell(0, _cur.penId, kSpacerTail);
  s.meta[phys].gen = _epoch;
  uint32_t nx = _cur.x + uint32_t(width);
  if (nx >= s.cols) {
    _cur.x = s.cols - 1;
    _cur.pendingWrap = autowrap;
  } else {
    _cur.x = nx;
  }
}

size_t Terminal::printUtf8(const uint8_t* p, size_t n) {
  // Most text other than ASCII: code points of width one or two, each a cluster of its own or joining
  // the cell before it, with a space now and then. They are written here, with the cursor and the
  // grapheme state kept in locals and the row found once until the cursor leaves it, taking the same
  // steps as printCp, printCell and printOne in the same order. Whatever else can happen (a wrap, a
  // code point of another width, insert mode) goes through those functions, with the state handed
  // over before and taken back after.
  //
  // Runs of such characters (ASCII among them), written where no wide character or cluster has to be
  // repaired and before the last column, go through a loop of their own: each character found by its
  // bytes in _seqInfo, the boundary before it by the grapheme classes in _classBreak, and joined to the
  // cluster before it where there is none. The rest take the steps of one character below.
  Screen& s = active();
  const bool grapheme = _modes[M_GRAPHEME];
  const bool autowrap = _modes[M_DECAWM];
  const bool simpleBreaks = !grapheme || _otherBreaksSimply;
  // ASCII between them as printOne writes it: no character set to translate it, no insert mode
  const bool plainAscii = autowrap && _cur.cs.single < 0 && _cur.cs.g[_cur.cs.gl] == 'B';
  const bool fast = !_modes[M_IRM] && s.cols >= 2;
  // (with the rules of Unicode 15.1 and later, boundaries depend on more than the classes: ASCII only)
  const uint8_t runKinds =
      !fast ? 0
            : uint8_t((plainAscii ? kSeqAscii : 0) | (grapheme && !_otherBreaksSimply ? 0 : kSeqPlain) |
                      (grapheme && _otherBreaksSimply ? kSeqMark : 0));
  const uint32_t cols = s.cols;
  const Cell penBits = Cell(_cur.penId) << 32;
  const Cell tail = makeCell(0, _cur.penId, kSpacerTail);
  constexpr Cell kRepair = (Cell(3) << 21) | (Cell(kKindGrapheme) << 23);  // wide, spacer or cluster

  uint32_t x = _cur.x;
  bool pending = _cur.pendingWrap;
  uint32_t prev = _prevCp, last = _lastCp;
  int32_t state = _breakState;
  RowMeta* m = nullptr;  // the cursor's row, found when first written
  // hands the state to the functions that take it from the terminal, and takes it back
  auto handOver = [&] {
    _cur.x = x;
    _cur.pendingWrap = pending;
    _prevCp = prev;
    _lastCp = last;
    _breakState = state;
  };
  auto takeBack = [&] {
    x = _cur.x;
    pending = _cur.pendingWrap;
    prev = _prevCp;
    last = _lastCp;
    state = _breakState;
    m = nullptr;
  };
  auto row = [&]() -> RowMeta& {
    if (!m) {
      if (_cur.y != _printY) {
        _printRow = &s.meta[s.activePhys(_cur.y)];
        _printCols = s.cols;
        _printY = _cur.y;
      }
      m = _printRow;
    }
    return *m;
  };
  // the bytes of the sequence at q that starts with `lead` (four can be read), and its length
  auto seqKey = [](const uint8_t* q, size_t& len) {
    static constexpr uint8_t kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    len = kLength[q[0] >> 4];
    uint32_t word;
    std::memcpy(&word, q, 4);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word & (0xFFFFFFFFu >> (32 - 8 * len));
  };

  size_t j = 0;
  for (;;) {
    // a run (after a character: the start of a line, with nothing before it, takes the general steps)
    if (runKinds != 0 && !pending && prev != 0 && n - j >= 4) {
      RowMeta& r = row();
      Cell* const cells = r.cells;
      uint32_t cx = x, cp = prev;
      // the grapheme class of the character before (ASCII's is Other)
      uint32_t prevClass = grapheme ? (cp < 0x80 ? UTF8PROC_BOUNDCLASS_OTHER : cpInfo(cp).boundclass) : 0;
      int32_t st = state;
      uint32_t base = last;  // the last character written to a cell of its own
      bool wrapsNext = false;
      size_t k = j;
      while (n - k >= 4) {
        size_t len;
        const uint32_t key = seqKey(p + k, len);
        const SeqInfo* e = findSeq(key);
        if (!e || (e->kind & runKinds) == 0) break;
        const SeqInfo& info = *e;
        // the boundary before it and the grapheme state after it, as printOne and printCp have them
        // (ASCII always starts a cluster, with the start state after it, whatever the state before)
        int32_t next = st;
        if (info.kind & kSeqAscii) {
          next = 0;
        } else if (grapheme) {
          const uint32_t before = st != UTF8PROC_BOUNDCLASS_START ? uint32_t(st) : prevClass;
          if (before >= 32) break;
          uint16_t b = _classBreak[before << 5 | info.boundclass];
          if (b == 0 && (b = learnBreak(before, info.boundclass, cp, info.cp, st)) == 0) break;
          next = b & 0xFF;
          if (!(b & kBreakHere)) {
            // it joins the cluster of the cell before the cursor, as the general steps join it (a flag's
            // second half, a skin tone, a variation selector); where there is none, they take it
            uint32_t jx = cx;
            if (!joinCluster(info.cp, r, jx, wrapsNext)) break;
            cx = jx;
            k += len;
            st = next;
            cp = info.cp;
            prevClass = info.boundclass;
            if (wrapsNext) break;  // widened into the last column
            continue;
          }
        }
        const uint32_t w = info.width;
        if (w == 0) break;          // a mark that starts a cluster: the general steps
        if (cx + w >= cols) break;  // the last column: the cursor waits there to wrap
        Cell* dst = cells + cx;
        if (((dst[0] | dst[w - 1]) & kRepair) != 0) break;
        dst[0] = Cell(info.first) | penBits;
        dst[w - 1] = Cell(info.second) | penBits;
        cx += w;
        k += len;
        st = next;
        cp = base = info.cp;
        prevClass = info.boundclass;
      }
      if (k != j) {
        r.gen = _epoch;
        x = cx;
        pending = wrapsNext;
        j = k;
        prev = cp;
        last = base;
        state = st;
      }
    }
    if (j >= n) break;

    const uint8_t lead = p[j];
    if (lead < 0x80) {
      if (!plainAscii || !fast || uint8_t(lead - 0x20) >= 0x5F) break;
      // a printable ASCII character, as printOne writes it
      if (pending) {
        handOver();
        wrapLine();
        takeBack();
      }
      RowMeta& r = row();
      Cell* dst = r.cells + x;
      if ((*dst & kRepair) != 0) [[unlikely]] {
        if (cellWide(*dst) != kNarrow) fixWideAt(r.cells, x);
        if (r.hasGrapheme) s.releaseGraphemes(uint32_t(&r - s.meta.data()), x, x + 1);
      }
      *dst = Cell(lead) | penBits;
      r.gen = _epoch;
      prev = last = lead;
      state = 0;
      if (x + 1 >= cols) pending = true;
      else ++x;
      ++j;
      if (!findSeq(lead)) rememberSeq(lead, lead, 1);
      continue;
    }
    if (lead < 0xC2 || lead > 0xF4) break;
    uint32_t cp;
    size_t len;
    int w;
    uint8_t boundclass;
    const SeqInfo* known = nullptr;
    uint32_t key = 0;
    if (n - j >= 4) {
      key = seqKey(p + j, len);
      known = findSeq(key);
    }
    if (known) {
      cp = known->cp;
      w = known->cpWidth;
      boundclass = known->boundclass;
    } else {
      if (lead < 0xE0) {
        if (n - j < 2 || (p[j + 1] & 0xC0) != 0x80) break;
        cp = uint32_t(lead & 0x1F) << 6 | (p[j + 1] & 0x3F);
        len = 2;
      } else if (lead < 0xF0) {
        if (n - j < 3 || (((p[j + 1] & 0xC0) ^ 0x80) | ((p[j + 2] & 0xC0) ^ 0x80)) != 0) break;
        cp = uint32_t(lead & 0x0F) << 12 | uint32_t(p[j + 1] & 0x3F) << 6 | (p[j + 2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
        len = 3;
      } else {
        if (n - j < 4 || (((p[j + 1] & 0xC0) ^ 0x80) | ((p[j + 2] & 0xC0) ^ 0x80) | ((p[j + 3] & 0xC0) ^ 0x80)) != 0)
          break;
        cp = uint32_t(lead & 0x07) << 18 | uint32_t(p[j + 1] & 0x3F) << 12 | uint32_t(p[j + 2] & 0x3F) << 6 |
             (p[j + 3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) break;
        len = 4;
      }
      if (key != 0) rememberSeq(key, cp, len);
      const CpInfo& info = cpInfo(cp);
      w = info.width;
      boundclass = info.boundclass;
    }
    j += len;

    if (!fast || cp <= 0x9F || w > 2) [[unlikely]] {
      handOver();
      printCp(cp);
      takeBack();
      continue;
    }
    if (grapheme) {
      bool brk = true;
      int32_t next = 0;
      if (prev != 0) {
        if (simpleBreaks && boundclass == UTF8PROC_BOUNDCLASS_OTHER) {
          int32_t before = state;
          if (before == UTF8PROC_BOUNDCLASS_START)
            before = prev < 0x80 ? UTF8PROC_BOUNDCLASS_OTHER : cpInfo(prev).boundclass;
          brk = before != UTF8PROC_BOUNDCLASS_PREPEND;
          next = UTF8PROC_BOUNDCLASS_OTHER;
        } else {
          const BreakMemo& b = graphemeBreak(prev, cp, state);
          brk = b.brk;
          next = b.stateOut;
        }
      }
      state = next;
      if (!brk) {
        // it joins the cluster of the cell before the cursor
        handOver();  // (what printCp leaves should a cluster find no room)
        if (joinCluster(cp, row(), x, pending)) {
          prev = cp;
          continue;
        }
      }
    }
    if (w <= 0) {
      handOver();
      joinCluster(cp, row(), x, pending);  // a zero-width mark joins the cell before it, or is dropped
      continue;
    }
    // a cell of its own, as printCell writes it
    if (pending) {
      handOver();
      wrapLine();
      takeBack();
    }
    if (w == 2 && x == cols - 1) [[unlikely]] {
      handOver();
      printCell(cp, w);
      _prevCp = cp;
      _lastCp = cp;
      takeBack();
      continue;
    }
    RowMeta& r = row();
    Cell* dst = r.cells + x;
    if (((dst[0] | dst[w - 1]) & kRepair) != 0) [[unlikely]] {
      if (cellWide(dst[0]) != kNarrow) fixWideAt(r.cells, x);
      if (w == 2 && cellWide(dst[1]) != kNarrow) fixWideAt(r.cells, x + 1);
      if (r.hasGrapheme && (cellIsGrapheme(dst[0]) || (w == 2 && cellIsGrapheme(dst[1]))))
        s.releaseGraphemes(uint32_t(&r - s.meta.data()), x, x + uint32_t(w));
    }
    const Cell c = Cell(cp) | penBits | (Cell(w - 1) << 21);  // kWide for two cells
    dst[0] = c;
    dst[w - 1] = w == 2 ? tail : c;
    r.gen = _epoch;
    const uint32_t nx = x + uint32_t(w);
    if (nx >= cols) {
      x = cols - 1;
      pending = autowrap;
    } else {
      x = nx;
    }
    prev = last = cp;
  }
  handOver();
  return j;
}

uint16_t Terminal::learnBreak(uint32_t before, uint32_t cls, uint32_t prev, uint32_t cp, int32_t state) {
  // the same steps as printCp's, on the first pair of characters seen
  bool brk;
  int32_t after;
  if (cls == UTF8PROC_BOUNDCLASS_OTHER) {
    brk = before != UTF8PROC_BOUNDCLASS_PREPEND;
    after = UTF8PROC_BOUNDCLASS_OTHER;
  } else {
    const BreakMemo& b = graphemeBreak(prev, cp, state);
    brk = b.brk;
    after = b.stateOut;
  }
  if (uint32_t(after) > 0xFF) return 0;  // a state the table cannot hold: the general steps
  const uint16_t e = kBreakKnown | (brk ? kBreakHere : 0) | uint16_t(after);
  _classBreak[before << 5 | cls] = e;
  return e;
}

void Terminal::rememberSeq(uint32_t key, uint32_t cp, size_t len) {
  // (called for a sequence neither entry of its set holds: the older of the two gives way)
  SeqInfo& e = _seqInfo[seqSet(key)];
  (&e)[1] = e;
  e.key = key;
  e.cp = cp;
  e.len = uint8_t(len);
  if (cp < 0x80) {  // printable ASCII
    e.first = e.second = cp;
    e.width = 1;
    e.kind = kSeqAscii;
    e.cpWidth = 1;
    e.boundclass = UTF8PROC_BOUNDCLASS_OTHER;
    return;
  }
  const CpInfo& info = cpInfo(cp);
  const bool cells = (info.width == 1 || info.width == 2) && cp > 0x9F;
  e.width = cells ? uint8_t(info.width) : 0;
  e.first = uint32_t(makeCell(cp, 0, info.width == 2 ? kWide : kNarrow));
  e.second = info.width == 2 ? uint32_t(makeCell(0, 0, kSpacerTail)) : e.first;
  e.kind = cells ? kSeqPlain : (info.width == 0 && cp > 0x9F ? kSeqMark : 0);
  e.cpWidth = info.width;
  e.boundclass = info.boundclass;
}

const Terminal::CpInfo& Terminal::cpInfo(uint32_t cp) {
  CpInfo& e = _cpInfo[(cp ^ (cp >> 9)) & (_cpInfo.size() - 1)];
  if (e.cp != cp) {
    e.cp = cp;
    e.width = int8_t(utf8proc_charwidth(int32_t(cp)));
    e.boundclass = uint8_t(utf8proc_get_property(int32_t(cp))->boundclass);
  }
  return e;
}

const Terminal::BreakMemo& Terminal::graphemeBreak(uint32_t prev, uint32_t next, int32_t state) {
  const uint32_t h = (prev * 0x9E3779B1u) ^ (next * 0x85EBCA77u) ^ (uint32_t(state) * 0xC2B2AE3Du);
  BreakMemo& m = _breakMemo[(h ^ (h >> 16)) & (_breakMemo.size() - 1)];
  if (m.prev != prev || m.next != next || m.stateIn != state) {
    int32_t after = state;
    m.brk = utf8proc_grapheme_break_stateful(int32_t(prev), int32_t(next), &after);
    m.prev = prev;
    m.next = next;
    m.stateIn = state;
    m.stateOut = after;
  }
  return m;
}

void Terminal::printCp(uint32_t cp) {
  // A C1 control that arrived UTF-8 encoded (U+0080..U+009F) is no control: controls are taken from the
  // bytes as they come, never from decoded text (xterm ctlseqs). Nor is it a character: it is dropped, and
  // like any control it ends a grapheme cluster.
  if (cp >= 0x80 && cp <= 0x9F) {
    _prevCp = 0;
    return;
  }
  cp = translate(cp);
  const bool ascii = cp < 0x80;  // printable here: controls never reach the printer
  const CpInfo* info = ascii ? nullptr : &cpInfo(cp);
  int w = ascii ? 1 : info->width;
  if (_modes[M_GRAPHEME]) {
    bool brk = true;
    if (_prevCp != 0) {
      // Before a character of the class Other (letters, ideographs, ASCII, spaces) the rules leave a
      // boundary unless what comes before is a prepended mark, and the state after it is Other.
      if (ascii || (_otherBreaksSimply && info->boundclass == UTF8PROC_BOUNDCLASS_OTHER)) {
        int32_t before = _breakState;
        if (before == UTF8PROC_BOUNDCLASS_START)
          before = _prevCp < 0x80 ? UTF8PROC_BOUNDCLASS_OTHER : cpInfo(_prevCp).boundclass;
        brk = before != UTF8PROC_BOUNDCLASS_PREPEND;
        _breakState = UTF8PROC_BOUNDCLASS_OTHER;
      } else {
        const BreakMemo& b = graphemeBreak(_prevCp, cp, _breakState);
        brk = b.brk;
        _breakState = b.stateOut;
      }
    } else {
      _breakState = 0;
    }
    if (!brk && appendToPrevious(cp)) {
      _prevCp = cp;
      return;
    }
  }
  if (w <= 0) {
    appendToPrevious(cp);  // zero-width marks join the previous cell; with nothing before them they are dropped
    return;
  }
  printCell(cp, w >= 2 ? 2 : 1);
  _prevCp = cp;
  _lastCp = cp;
}

// ---- cursor and screen operations ---------------------------------------------------------------
void Terminal::index() {
  Screen& s = active();
  if (_cur.y == _bottom) {
    scrollUp(_top, _bottom, 1, true);
  } else if (_cur.y + 1 < s.rows) {
    ++_cur.y;
  }
}

void Terminal::reverseIndex() {
  if (_cur.y == _top) scrollDown(_top, _bottom, 1);
  else if (_cur.y > 0) --_cur.y;
}

void Terminal::newline() {
  index();
  if (_modes[M_LNM]) _cur.x = 0;
  _cur.pendingWrap = false;
}

void Terminal::scrollUp(uint32_t top, uint32_t bottom, uint32_t n, bool toScrollback) {
  Screen& s = active();
  if (top > bottom || bottom >= s.rows) return;
  uint32_t height = bottom - top + 1;
  n = std::min(n, height);
  if (n == 0) return;
  const Cell blank = makeCell(0, bce());
  if (toScrollback && !_alt && top == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      s.appendRow(blank);
      if (bottom + 1 < s.rows) {
        // keep the rows below the region in place: the new row moves up to the region's bottom
        size_t base = s.count - s.rows;
        uint32_t fresh = s.physAt(base + s.rows - 1);
        for (uint32_t y = s.rows - 1; y > bottom; --y) s.setPhysAt(base + y, s.physAt(base + y - 1));
        s.setPhysAt(base + bottom, fresh);
        for (uint32_t y = bottom; y < s.rows; ++y) s.meta[s.activePhys(y)].gen = _epoch;
      }
    }
    return;
  }
  size_t base = s.count - s.rows;
  _tmpPhys.resize(height);
  for (uint32_t i = 0; i < height; ++i) _tmpPhys[i] = s.physAt(base + top + i);
  std::rotate(_tmpPhys.begin(), _tmpPhys.begin() + n, _tmpPhys.end());
  for (uint32_t i = 0; i < height; ++i) {
    s.setPhysAt(base + top + i, _tmpPhys[i]);
    if (i >= height - n) s.clearRow(_tmpPhys[i], blank);
  }
}

void Terminal::scrollDown(uint32_t top, uint32_t bottom, uint32_t n) {
  Screen& s = active();
  if (top > bottom || bottom >= s.rows) return;
  uint32_t height = bottom - top + 1;
  n = std::min(n, height);
  if (n == 0) return;
  const Cell blank = makeCell(0, bce());
  size_t base = s.count - s.rows;
  _tmpPhys.resize(height);
  for (uint32_t i = 0; i < height; ++i) _tmpPhys[i] = s.physAt(base + top + i);
  std::rotate(_tmpPhys.begin(), _tmpPhys.end() - n, _tmpPhys.end());
  for (uint32_t i = 0; i < height; ++i) {
    s.setPhysAt(base + top + i, _tmpPhys[i]);
    if (i < n) s.clearRow(_tmpPhys[i], blank);
  }
}

void Terminal::eraseCells(uint32_t y, uint32_t from, uint32_t to) {
  Screen& s = active();
  to = std::min(to, s.cols);
  if (from >= to) return;
  uint32_t phys = s.activePhys(y);
  Cell* row = s.rowCells(phys);
  fixWideAt(row, from);
  fixWideAt(row, to - 1);
  s.releaseGraphemes(phys, from, to);
  std::fill(row + from, row + to, makeCell(0, bce()));
  if (to == s.cols) s.meta[phys].wrap = false;
  s.meta[phys].gen = _epoch;
}

void Terminal::eraseRows(uint32_t from, uint32_t to) {
  for (uint32_t y = from; y < to && y < active().rows; ++y) eraseCells(y, 0, active().cols);
}

void Terminal::eraseDisplay(int mode) {
  Screen& s = active();
  switch (mode) {
    case 0:
      eraseCells(_cur.y, _cur.x, s.cols);
      eraseRows(_cur.y + 1, s.rows);
      break;
    case 1:
      eraseRows(0, _cur.y);
      eraseCells(_cur.y, 0, _cur.x + 1);
      break;
    case 2:
      eraseRows(0, s.rows);
      _kitty->clearActiveArea();
      break;
    case 3:
      if (!_alt && s.scrollback() > 0) {
        s.clearScrollback();
      }
      if (!_alt) {
        s.viewportAtBottom = true;
        ++_fullGen;
      }
      return;
    default: return;
  }
  _cur.pendingWrap = false;
}

void Terminal::eraseLine(int mode) {
  Screen& s = active();
  switch (mode) {
    case 0: eraseCells(_cur.y, _cur.x, s.cols); break;
    case 1: eraseCells(_cur.y, 0, _cur.x + 1); break;
    case 2: eraseCells(_cur.y, 0, s.cols); break;
    default: return;
  }
  _cur.pendingWrap = false;
}

void Terminal::insertChars(uint32_t n) {
  Screen& s = active();
  uint32_t x = _cur.x;
  _cur.pendingWrap = false;
  if (x >= s.cols) return;
  n = std::min(n, s.cols - x);
  uint32_t phys = s.activePhys(_cur.y);
  Cell* row = s.rowCells(phys);
  fixWideAt(row, x);
  uint32_t keepEnd = s.cols - n;  // [x, keepEnd) shifts right by n
  s.releaseGraphemes(phys, keepEnd, s.cols);
  if (keepEnd > x) std::memmove(row + x + n, row + x, size_t(keepEnd - x) * sizeof(Cell));
  if (cellWide(row[s.cols - 1]) == kWide) {  // a wide character pushed past the edge loses its tail
    if (cellIsGrapheme(row[s.cols - 1])) releaseCluster(cellCp(row[s.cols - 1]));
    row[s.cols - 1] = makeCell(0, cellStyle(row[s.cols - 1]));
  }
  std::fill(row + x, row + x + n, makeCell(0, bce()));
  s.meta[phys].gen = _epoch;
}

void Terminal::deleteChars(uint32_t n) {
  Screen& s = active();
  uint32_t x = _cur.x;
  _cur.pendingWrap = false;
  if (x >= s.cols) return;
  n = std::min(n, s.cols - x);
  uint32_t phys = s.activePhys(_cur.y);
  Cell* row = s.rowCells(phys);
  fixWideAt(row, x);
  fixWideAt(row, x + n - 1);
  s.releaseGraphemes(phys, x, x + n);
  std::memmove(row + x, row + x + n, size_t(s.cols - x - n) * sizeof(Cell));
  std::fill(row + s.cols - n, row + s.cols, makeCell(0, bce()));
  s.meta[phys].gen = _epoch;
}

void Terminal::insertLines(uint32_t n) {
  if (_cur.y < _top || _cur.y > _bottom) return;
  scrollDown(_cur.y, _bottom, n);
  _cur.x = 0;
  _cur.pendingWrap = false;
}

void Terminal::deleteLines(uint32_t n) {
  if (_cur.y < _top || _cur.y > _bottom) return;
  scrollUp(_cur.y, _bottom, n, false);
  _cur.x = 0;
  _cur.pendingWrap = false;
}

void Terminal::setCursor(int64_t x, int64_t y) {
  Screen& s = active();
  int64_t minY = 0, maxY = s.rows - 1;
  if (_cur.originMode) {
    y += _top;
    minY = _top;
    maxY = _bottom;
  }
  _cur.y = uint32_t(std::clamp<int64_t>(y, minY, maxY));
  _cur.x = uint32_t(std::clamp<int64_t>(x, 0, int64_t(s.cols) - 1));
  _cur.pendingWrap = false;
}

void Terminal::moveCursorRel(int64_t dx, int64_t dy) {
  Screen& s = active();
  int64_t y = _cur.y;
  if (dy < 0) {
    int64_t lim = y >= _top ? _top : 0;
    y = std::max<int64_t>(y + dy, lim);
  } else if (dy > 0) {
    int64_t lim = y <= _bottom ? _bottom : s.rows - 1;
    y = std::min<int64_t>(y + dy, lim);
  }
  _cur.y = uint32_t(y);
  _cur.x = uint32_t(std::clamp<int64_t>(int64_t(_cur.x) + dx, 0, int64_t(s.cols) - 1));
  _cur.pendingWrap = false;
}

void Terminal::tab(int n) {
  Screen& s = active();
  // HT never wraps (VT510): in the last column with a wrap pending the cursor stays and so does the wrap,
  // as in xterm, so the next character still goes to the next line.
  if (n > 0 && _cur.pendingWrap) return;
  _cur.pendingWrap = false;
  if (n > 0) {
    while (n-- > 0 && _cur.x + 1 < s.cols) {
      uint32_t x = _cur.x + 1;
      while (x + 1 < s.cols && !_tabs[x]) ++x;
      _cur.x = x;
    }
  } else {
    while (n++ < 0 && _cur.x > 0) {
      uint32_t x = _cur.x - 1;
      while (x > 0 && !_tabs[x]) --x;
      _cur.x = x;
    }
  }
}

void Terminal::saveCursor() {
  Screen& s = active();
  s.saved = _cur;
  s.hasSaved = true;
}

void Terminal::restoreCursor() {
  Screen& s = active();
  if (s.hasSaved) {
    _cur = s.saved;
  } else {
    _cur = Cursor{};
  }
  _cur.x = std::min(_cur.x, s.cols - 1);
  _cur.y = std::min(_cur.y, s.rows - 1);
  updatePen(_cur.pen);
}

void Terminal::decaln() {
  Screen& s = active();
  _top = 0;
  _bottom = s.rows - 1;
  for (uint32_t y = 0; y < s.rows; ++y) {
    uint32_t phys = s.activePhys(y);
    s.releaseGraphemes(phys, 0, s.cols);
    Cell* row = s.rowCells(phys);
    std::fill(row, row + s.cols, makeCell('E', 0));
    s.meta[phys].wrap = false;
    s.meta[phys].gen = _epoch;
  }
  _cur.x = 0;
  _cur.y = 0;
  _cur.pendingWrap = false;
}

void Terminal::softReset() {
  _modes[M_IRM] = false;
  _modes[M_DECOM] = false;
  _modes[M_DECAWM] = true;
  _modes[M_DECTCEM] = true;
  _modes[M_DECCKM] = false;
  _modes[M_DECNKM] = false;
  _cur.originMode = false;
  _cur.cs = Charsets{};
  _cur.pen = Style{};
  _cur.pendingWrap = false;
  _top = 0;
  _bottom = active().rows - 1;
  updatePen(_cur.pen);
  active().saved = Cursor{};
  active().hasSaved = false;
}

void Terminal::fullReset() {
  forgetPrintRow();
  _alt = false;
  _cur = Cursor{};
  _modes.fill(false);
  _modes[M_DECAWM] = true;
  _modes[M_DECTCEM] = true;
  _modes[M_SRM] = true;
  _cursorShape = GHOSTTY_CURSOR_BLOCK;
  _styles.reset();
  _lastPens = {};
  _primary.reset(0);
  _altScreen.reset(0);
  _top = 0;
  _bottom = _primary.rows - 1;
  _tabs.assign(_primary.cols, 0);
  for (uint32_t x = 8; x < _primary.cols; x += 8) _tabs[x] = 1;
  _palDynSet.fill(false);
  _fgDyn.reset();
  _bgDyn.reset();
  _curDyn.reset();
  _title.clear();
  _titleStack.clear();
  _lastCp = 0;
  _prevCp = 0;
  _breakState = 0;
  if (_kitty) _kitty->reset();
  ++_fullGen;
}

void Terminal::switchScreen(bool alt, bool clear) {
  if (alt == _alt) {
    if (alt && clear) eraseRows(0, _altScreen.rows);
    return;
  }
  _alt = alt;
  forgetPrintRow();
  if (alt) {
    _primary.viewportAtBottom = true;
    if (clear) {
      eraseRows(0, _altScreen.rows);
      _kitty->clearActiveArea();
    }
  }
  _cur.x = std::min(_cur.x, active().cols - 1);
  _cur.y = std::min(_cur.y, active().rows - 1);
  ++_fullGen;
}

void Terminal::setMode(int idx, bool on, bool fromHost) {
  bool was = _modes[idx];
  switch (idx) {
    case M_ALT1049:
      if (on) {
        if (!_alt) saveCursor();
        switchScreen(true, true);
      } else {
        switchScreen(false, false);
        restoreCursor();
      }
      break;
    case M_ALT1047:
      if (!on && _alt) eraseRows(0, _altScreen.rows);
      switchScreen(on, false);
      break;
    case M_ALT47: switchScreen(on, false); break;
    case M_SAVE1048:
      if (on) saveCursor();
      else restoreCursor();
      break;
    case M_DECOM:
      _cur.originMode = on;
      _modes[idx] = on;
      setCursor(0, 0);
      return;
    case M_X10MOUSE:
    case M_MOUSE1000:
    case M_MOUSE1002:
    case M_MOUSE1003:
      if (on) {
        _modes[M_X10MOUSE] = _modes[M_MOUSE1000] = _modes[M_MOUSE1002] = _modes[M_MOUSE1003] = false;
      }
      break;
    case M_DECSCNM:
      if (was != on) ++_fullGen;
      break;
    default: break;
  }
  if (idx == M_ALT1049 || idx == M_ALT1047 || idx == M_ALT47) {
    // the three alternate-screen modes report the screen they control
    _modes[M_ALT1049] = _modes[M_ALT1047] = _modes[M_ALT47] = false;
    _modes[idx] = on;
    return;
  }
  _modes[idx] = on;
  if (idx == M_SYNC && on && !was) _syncStart = std::chrono::steady_clock::now();
  if (idx == M_INBANDRESIZE && on && fromHost) sendSizeReport();
}

// ---- public operations ----------------------------------------------------------------------------
GhosttyResult Terminal::resize(uint32_t cols, uint32_t rows, uint32_t cwPx, uint32_t chPx) {
  if (cols == 0 || rows == 0 || cols > 65535 || rows > 65535) return GHOSTTY_INVALID_VALUE;
  if (size_t(cols) * rows > kMaxGridCells) return GHOSTTY_OUT_OF_MEMORY;
  if (busy()) return GHOSTTY_INVALID_VALUE;  // not from inside a callback
  _cwPx = cwPx;
  _chPx = chPx;
  if (cols == _primary.cols && rows == _primary.rows && cols == _altScreen.cols && rows == _altScreen.rows)
    return GHOSTTY_SUCCESS;
  uint32_t oldCols = _primary.cols;
  // The cursor belongs to the active screen; the other screen's saved cursor moves with its text.
  // Everything both screens need is allocated before either changes: running out of memory leaves the
  // terminal as it was, and the same resize can be run again.
  uint32_t cx = _cur.x, cy = _cur.y;
  Screen& other = _alt ? _primary : _altScreen;
  uint32_t sx = other.saved.x, sy = std::min(other.saved.y, other.rows - 1);
  _tabs.reserve(cols);
  auto planActive = active().prepareResize(cols, rows, cx, cy, !_alt);
  auto planOther = other.prepareResize(cols, rows, sx, sy, _alt);
  active().commitResize(*planActive, cx, cy);
  other.commitResize(*planOther, sx, sy);
  other.saved.x = sx;
  other.saved.y = sy;
  _cur.y = std::min(cy, rows - 1);
  _cur.x = std::min(cx, cols - 1);
  _cur.pendingWrap = false;
  for (Screen* s : {&_primary, &_altScreen}) {
    s->saved.x = std::min(s->saved.x, cols - 1);
    s->saved.y = std::min(s->saved.y, rows - 1);
  }
  _top = 0;
  _bottom = rows - 1;
  _tabs.resize(cols, 0);
  for (uint32_t x = (oldCols + 7) / 8 * 8; x < cols; x += 8) _tabs[x] = 1;
  ++_fullGen;
  return GHOSTTY_SUCCESS;
}

GhosttyResult Terminal::modeGet(uint32_t packed, bool* out) const {
  int idx = modeIndex(packed);
  if (idx < 0 || !out) return GHOSTTY_INVALID_VALUE;
  *out = _modes[idx];
  return GHOSTTY_SUCCESS;
}

GhosttyResult Terminal::modeSet(uint32_t packed, bool on) {
  int idx = modeIndex(packed);
  if (idx < 0 || busy()) return GHOSTTY_INVALID_VALUE;  // a mode switched under the parser's feet: refused
  setMode(idx, on, false);
  return GHOSTTY_SUCCESS;
}

void Terminal::scrollViewport(const GhosttyTerminalScrollViewport& sv) {
  if (_alt) return;
  Screen& s = _primary;
  size_t maxOff = s.count - s.rows;
  size_t off = s.viewportTop();
  switch (sv.tag) {
    case GHOSTTY_SCROLL_VIEWPORT_TOP: off = 0; break;
    case GHOSTTY_SCROLL_VIEWPORT_BOTTOM: off = maxOff; break;
    case GHOSTTY_SCROLL_VIEWPORT_DELTA: {
      int64_t d = sv.delta;
      if (d < 0) {
        const uint64_t up = 0 - uint64_t(d);  // no overflow for INT64_MIN
        off = up >= off ? 0 : off - size_t(up);
      } else {
        off = off >= maxOff || uint64_t(d) >= maxOff - off ? maxOff : off + size_t(d);
      }
      break;
    }
    default: return;
  }
  const size_t before = s.viewportTop();
  const bool wasAtBottom = s.viewportAtBottom;
  s.viewportAtBottom = off >= maxOff;
  s.viewportOffset = s.viewportAtBottom ? 0 : off;
  if (s.viewportTop() != before || s.viewportAtBottom != wasAtBottom) ++_fullGen;  // only a move redraws all
}

void Terminal::abandonSequence() {
  _state = State::Ground;
  clearSeq();
  std::string().swap(_str);
  _strOverflow = false;
  _utfNeed = 0;
  _utfCp = 0;
  _prevCp = 0;
}

void Terminal::deferFree() {
  _freePending = true;
  _writePty = nullptr;
  _bell = nullptr;
  _enquiry = nullptr;
  _titleChanged = nullptr;
  _sizeCb = nullptr;
  _colorScheme = nullptr;
  _da = nullptr;
}

GhosttyResult Terminal::get(uint32_t what, void* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  const Screen& s = active();
  switch (what) {
    case GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN:
      *static_cast<int32_t*>(out) = _alt ? GHOSTTY_SCREEN_ALTERNATE : GHOSTTY_SCREEN_PRIMARY;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_SCROLLBAR: {
      auto* sb = static_cast<GhosttyTerminalScrollbar*>(out);
      sb->total = s.count;
      sb->offset = s.viewportTop();
      sb->len = s.rows;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_DATA_TOTAL_ROWS: *static_cast<size_t*>(out) = s.count; return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS: *static_cast<size_t*>(out) = s.scrollback(); return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_COLOR_CURSOR: {
      auto c = effectiveCursor();
      if (!c) return GHOSTTY_NO_VALUE;
      auto* rgb = static_cast<GhosttyColorRgb*>(out);
      rgb->r = c->r;
      rgb->g = c->g;
      rgb->b = c->b;
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult Terminal::setOption(uint32_t opt, const void* v) {
  auto rgb = [](const void* p) -> std::optional<Rgb> {
    if (!p) return std::nullopt;
    auto* c = static_cast<const GhosttyColorRgb*>(p);
    return Rgb{c->r, c->g, c->b};
  };
  switch (opt) {
    case GHOSTTY_TERMINAL_OPT_WRITE_PTY: _writePty = reinterpret_cast<GhosttyWritePtyFn>(const_cast<void*>(v)); break;
    case GHOSTTY_TERMINAL_OPT_BELL: _bell = reinterpret_cast<GhosttyBellFn>(const_cast<void*>(v)); break;
    case GHOSTTY_TERMINAL_OPT_ENQUIRY: _enquiry = reinterpret_cast<GhosttyEnquiryFn>(const_cast<void*>(v)); break;
    case GHOSTTY_TERMINAL_OPT_TITLE_CHANGED:
      _titleChanged = reinterpret_cast<GhosttyTitleChangedFn>(const_cast<void*>(v));
      break;
    case GHOSTTY_TERMINAL_OPT_SIZE: _sizeCb = reinterpret_cast<GhosttySizeFn>(const_cast<void*>(v)); break;
    case GHOSTTY_TERMINAL_OPT_COLOR_SCHEME:
      _colorScheme = reinterpret_cast<GhosttyColorSchemeFn>(const_cast<void*>(v));
      break;
    case GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES:
      _da = reinterpret_cast<GhosttyDeviceAttributesFn>(const_cast<void*>(v));
      break;
    case GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND: _fgConf = rgb(v); break;
    case GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND: _bgConf = rgb(v); break;
    case GHOSTTY_TERMINAL_OPT_COLOR_CURSOR: _curConf = rgb(v); break;
    case GHOSTTY_TERMINAL_OPT_COLOR_PALETTE: {
      const auto* p = static_cast<const uint8_t*>(v);
      for (int i = 0; i < 256; ++i)
        _palConf[i] = p ? Rgb{p[3 * i], p[3 * i + 1], p[3 * i + 2]} : defaultPalette(uint8_t(i));
      break;
    }
    case GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT:
      _kittyLimit = v ? *static_cast<const uint64_t*>(v) : (64ull << 20);
      _kitty->applyLimit();
      break;
    case GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES: _apcMax = v ? *static_cast<const size_t*>(v) : kDefaultApcMax; break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult Terminal::gridRef(const GhosttyPoint& p, GhosttyGridRef* out) {
  if (!out || out->size < sizeof(GhosttyGridRef)) return GHOSTTY_INVALID_VALUE;
  Screen& s = active();
  size_t logical;
  if (p.tag == GHOSTTY_POINT_ACTIVE) {
    if (p.y >= s.rows) return GHOSTTY_INVALID_VALUE;
    logical = s.count - s.rows + p.y;
  } else if (p.tag == GHOSTTY_POINT_SCREEN) {
    if (p.y >= s.count) return GHOSTTY_INVALID_VALUE;
    logical = p.y;
  } else {
    return GHOSTTY_INVALID_VALUE;
  }
  if (p.x >= s.cols) return GHOSTTY_INVALID_VALUE;
  Screen* sp = &s;
  uint32_t phys = s.physAt(logical);
  uint16_t x = p.x;
  uint16_t gen = s.layoutGen;
  std::memcpy(out->opaque, &sp, 8);
  std::memcpy(out->opaque + 8, &phys, 4);
  std::memcpy(out->opaque + 12, &x, 2);
  std::memcpy(out->opaque + 14, &gen, 2);
  return GHOSTTY_SUCCESS;
}

}  // namespace vt
