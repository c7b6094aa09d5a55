// The byte parser (the DEC VT500 state machine with UTF-8 text) and the dispatch of controls,
// escape sequences, CSI, OSC and DCS strings, SGR and the replies to the host.
#include "engine.h"
#include "kitty.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {

namespace {
// The decimal digits at the start of the eight bytes at p: their count, and when there are at most
// five, their value (clamped as parameters are). Eight bytes at once, without a branch per digit.
size_t digitRun(const uint8_t* p, uint32_t& value) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  const uint64_t x = w ^ 0x3030303030303030ull;  // a digit's byte becomes its value
  // the top bit of each byte that is not a digit: above 0x7F, or above 9 in its low seven bits
  const uint64_t other = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  if (other == 0) return 8;
  const size_t len = size_t(__builtin_ctzll(other)) >> 3;
  if (len == 0 || len > 5) {
    value = 0;
    return len;
  }
  if (len <= 2) {  // most parameters: a select instead of the multiplications below
    const uint32_t d0 = uint32_t(p[0] - '0'), d1 = uint32_t(p[1] - '0');
    value = len == 1 ? d0 : d0 * 10 + d1;
    return len;
  }
  if constexpr (std::endian::native != std::endian::little) {
    uint32_t v = 0;
    for (size_t i = 0; i < len; ++i) v = v * 10 + (p[i] - '0');
    value = std::min<uint32_t>(v, kMaxParamValue);
    return len;
  }
  uint64_t v = x << (8 * (8 - len));  // the digits in the top bytes, the most significant first
  v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  value = std::min<uint32_t>(uint32_t(v), kMaxParamValue);
  return len;
}
}  // namespace

// ---- input --------------------------------------------------------------------------------------
size_t Terminal::plainCsi(const uint8_t* q, size_t m) {
  // q: ESC [ params final. Only digits and ';' before the final byte; 0 when the sequence is anything
  // else or not complete in this write (the state machine then takes it from the start).
  //
  // A colour of its own for the text or the background first, 38;2;r;g;b or 38;5;n: what programs that
  // paint in true colour send for nearly every cell, told from its first bytes without a call.
  if (m >= 10 && uint8_t(q[2] - '3') < 2 && q[3] == '8' && q[4] == ';') return extendedColorSgr(q, m);
  return plainCsiOther(q, m);
}

void Terminal::write(const uint8_t* p, size_t n) {
  if (_inWrite || !p) return;  // a callback may not write into the terminal that called it
  Scope writing(_inWrite);     // cleared however the write ends, also by an exception
  size_t i = 0;
  while (i < n) {
    switch (_state) {
      case State::Ground:
        if (_utfNeed == 0) {
          // The common ground: runs of printable ASCII, well-formed UTF-8 and complete CSI sequences of
          // digits and semicolons, handled without a trip through the state machine for each byte.
          // Everything else (controls, partial sequences, other escapes) takes the byte-at-a-time path.
          size_t j = i;
          for (;;) {
            const size_t start = j;
            if (j < n && uint8_t(p[j] - 0x20) < 0x5F) {  // printable ASCII
              // (one letter between two sequences is told without looking for the end of a run)
              const size_t k =
                  j + 1 < n && uint8_t(p[j + 1] - 0x20) >= 0x5F ? j + 1 : j + _ascii->printableRun(p + j, n - j);
              printAscii(p + j, k - j);
              j = k;
            }
            if (j < n && p[j] >= 0xC2 && p[j] <= 0xF4) j += printUtf8(p + j, n - j);
            if (j + 2 < n && p[j] == 0x1B && p[j + 1] == '[') j += plainCsi(p + j, n - j);
            // a control that ends a line (carriage return, line feed) and the other C0 controls but the
            // three that start or cancel a sequence: what the state machine does with them in the ground
            if (j < n && p[j] < 0x20 && p[j] != 0x1B && p[j] != 0x18 && p[j] != 0x1A) execute(p[j++]);
            if (j == start || _state != State::Ground) break;
          }
          if (j > i) {
            i = j;
            continue;
          }
          if (p[i] == 0x1B && i + 1 < n && p[i + 1] == '[') {  // ESC [ : straight to the parameters
            _str.clear();
            clearSeq();
            _state = State::CsiEntry;
            i += 2;
            continue;
          }
        }
        break;
      case State::CsiEntry:
      case State::CsiParam: {
        // parameters: digits and ';' in a tight loop
        // (kept in locals: stores through `this` would be reloaded after every byte read)
        size_t j = i;
        uint32_t cur = _curParam;
        bool digits = _paramDigits;
        while (j < n) {
          uint8_t b = p[j];
          if (b >= '0' && b <= '9') {
            cur = std::min<uint32_t>(cur * 10 + (b - '0'), kMaxParamValue);
            digits = true;
          } else if (b == ';') {
            _curParam = cur;
            finishParam();
            cur = 0;
            digits = false;
          } else {
            break;
          }
          ++j;
        }
        _curParam = cur;
        _paramDigits = digits;
        if (j < n && p[j] >= 0x40 && p[j] <= 0x7E) {  // the final byte: dispatch here
          if (_paramDigits || _nparams > 0) finishParam();
          _state = State::Ground;
          i = j + 1;
          csiDispatch(p[j]);
          continue;
        }
        if (j > i) {
          _state = State::CsiParam;
          i = j;
          continue;
        }
        break;
      }
      case State::Osc:
      case State::Apc:
      case State::DcsPass:
      case State::SosPm: {
        // string payloads: take every byte up to the next control at once
        size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] != 0x7F) ++j;
        if (j > i) {
          if (_state != State::SosPm && !_strOverflow) {
            size_t limit = _state == State::Apc ? _apcMax : kMaxStringBytes;
            if (_str.size() + (j - i) > limit) {
              _strOverflow = true;
              std::string().swap(_str);
            } else {
              _str.append(reinterpret_cast<const char*>(p + i), j - i);
            }
          }
          i = j;
          continue;
        }
        break;
      }
      default: break;
    }
    step(p[i++]);
  }
}

size_t Terminal::plainCsiOther(const uint8_t* q, size_t m) {
  // The two sequences of every redraw first: a cursor position of at most two numbers and one attribute
  // switched on or off. They are done from the numbers read here, without storing them as parameters:
  // every other sequence starts from a cleared parameter state (on ESC [ or in the general path below).
  if (m >= 10) {
    uint32_t a, b;
    const size_t la = digitRun(q + 2, a);
    size_t k = 2 + la;
    if (la <= 5) {
      const uint8_t f = q[k];
      if (f == 'm') {
        // the attributes that switch one flag, from a table (a redraw alternates them: no branch on which)
        struct FlagChange {
          uint16_t set = 0, clear = 0;
        };
        static constexpr auto kChanges = [] {
          std::array<FlagChange, 32> t{};
          t[1] = {kBold, 0};
          t[7] = {kInverse, 0};
          t[22] = {0, kBold | kFaint};
          t[27] = {0, kInverse};
          return t;
        }();
        constexpr uint32_t kOneFlag = 1u << 1 | 1u << 7 | 1u << 22 | 1u << 27;
        Style st = _cur.pen;
        if (a < 32 && (kOneFlag >> a & 1)) {
          st.flags = uint16_t((st.flags & ~kChanges[a].clear) | kChanges[a].set);
        } else if (a == 0) {  // an empty parameter is 0 as well
          st = Style{};
        } else if (a - 30 < 10 && a != 38) {  // a palette colour or the default one, as text
          st.fg = a == 39 ? colorNone : paletteColor(uint8_t(a - 30));
        } else if (a - 40 < 10 && a != 48) {  // and as background
          st.bg = a == 49 ? colorNone : paletteColor(uint8_t(a - 40));
        } else {
          return plainCsiList(q, m);
        }
        _prevCp = 0;
        updatePen(st);
        return k + 1;
      } else if (f == ';' && k + 9 <= m) {
        const size_t lb = digitRun(q + k + 1, b);
        k += 1 + lb;
        if (lb <= 5 && (q[k] == 'H' || q[k] == 'f')) {
          _prevCp = 0;
          setCursor(int64_t(b ? b : 1) - 1, int64_t(a ? a : 1) - 1);
          return k + 1;
        }
      } else if (f == 'H' || f == 'f') {
        _prevCp = 0;
        setCursor(0, int64_t(a ? a : 1) - 1);
        return k + 1;
      }
    }
  }
  return plainCsiList(q, m);
}

namespace {
// Bit i set: byte i of the sixteen at p is not a decimal digit.
inline uint32_t nonDigits16(const uint8_t* p) {
#if defined(__SSE2__)
  // shifted by 0x80, a digit is the signed range [0x30 - 0x80, 0x39 - 0x80]
  const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(char(0x80)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char((0x30 ^ 0x80) - 1))),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8(char((0x39 ^ 0x80) + 1))));
  return ~unsigned(_mm_movemask_epi8(digit)) & 0xFFFFu;
#else
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint32_t(p[i] < '0' || p[i] > '9') << i;
  return mask;
#endif
}

// The number of `len` (1 to 3) digits that ends just before p[0], the three bytes before it readable.
// On a little-endian machine its digits are read at once: the four bytes up to p[0] as one word, the
// ones before the number masked off, leave the digits' values in the low three bytes, the hundreds
// first (zero for a shorter number).
inline uint32_t digitBytesBefore(const uint8_t* p, uint32_t len) {
  uint32_t w;
  std::memcpy(&w, p - 3, 4);
  static constexpr uint32_t kKeep[4] = {0, 0xFF0000u, 0xFFFF00u, 0xFFFFFFu};  // the bytes of the number
  return (w ^ 0x30303030u) & kKeep[len & 3];
}

// One multiplication adds up the digit bytes d (hundreds in the low byte): the sum 100 h + 10 t + o
// lands in bits 16 and up, with nothing carried into them from below (the lower partial sums stay
// under 2^16). Bits from 24 on also take larger partial products, so the byte at 16 is the number only
// when it is at most 255, which over255() tells from the digits themselves.
constexpr uint32_t kDigitWeights = 1u | 10u << 8 | 100u << 16;
inline uint32_t over255(uint32_t d) {
  const uint32_t digits = __builtin_bswap32(d) >> 8;  // hundreds, tens, ones from the top: compare as a string
  return (0x020505u - digits) >> 31;
}

inline uint32_t digitsBefore(const uint8_t* p, uint32_t len) {
  if constexpr (std::endian::native != std::endian::little) {
    const uint32_t d0 = len >= 3 ? uint32_t(p[-3] - '0') : 0, d1 = len >= 2 ? uint32_t(p[-2] - '0') : 0;
    return d0 * 100 + d1 * 10 + uint32_t(p[-1] - '0');
  }
  const uint32_t d = digitBytesBefore(p, len);
  return (d & 0xFF) * 100 + ((d >> 8) & 0xFF) * 10 + (d >> 16);
}
}  // namespace

size_t Terminal::extendedColorSgr(const uint8_t* q, size_t m) {
  // After "38;" or "48;" the form's number and ';', then the numbers found from one look at the
  // sixteen bytes after them (the longest form is 14 bytes): where the digits end, each number is read
  // from the bytes before its end. Empty numbers, more than three digits, values above 255 and
  // anything else are left to the general path.
  constexpr size_t at = 5;
  if (at + 18 > m || q[at + 1] != ';') return plainCsiList(q, m);
  const uint8_t form = q[at];
  if (form != '2' && form != '5') return plainCsiList(q, m);
  const uint8_t* n = q + at + 2;
  uint32_t ends = nonDigits16(n);
  const uint32_t e0 = uint32_t(__builtin_ctz(ends | 0x10000u));
  StyleColor color;
  size_t end;
  if (form == '5') {
    if (e0 - 1 > 2 || n[e0] != 'm') return plainCsiList(q, m);
    const uint32_t i = digitsBefore(n + e0, e0);
    if (i > 255) return plainCsiList(q, m);
    color = paletteColor(uint8_t(i));
    end = e0 + 1;
  } else {
    ends &= ends - 1;
    const uint32_t e1 = uint32_t(__builtin_ctz(ends | 0x10000u));
    ends &= ends - 1;
    const uint32_t e2 = uint32_t(__builtin_ctz(ends | 0x10000u));
    const uint32_t l1 = e1 - e0 - 1, l2 = e2 - e1 - 1;
    if (e0 - 1 > 2 || l1 - 1 > 2 || l2 - 1 > 2 || n[e0] != ';' || n[e1] != ';' || n[e2] != 'm')
      return plainCsiList(q, m);
    if constexpr (std::endian::native == std::endian::little) {
      const uint32_t r = digitBytesBefore(n + e0, e0), g = digitBytesBefore(n + e1, l1),
                     b = digitBytesBefore(n + e2, l2);
      if (over255(r) | over255(g) | over255(b)) return plainCsiList(q, m);
      color = (2u << 24) | ((r * kDigitWeights) & 0xFF0000u) | ((g * kDigitWeights >> 8) & 0xFF00u) |
              ((b * kDigitWeights >> 16) & 0xFFu);
    } else {
      const uint32_t r = digitsBefore(n + e0, e0), g = digitsBefore(n + e1, l1), b = digitsBefore(n + e2, l2);
      if ((r | g | b) > 255) return plainCsiList(q, m);
      color = rgbColor(uint8_t(r), uint8_t(g), uint8_t(b));
    }
    end = e2 + 1;
  }
  Style st = _cur.pen;  // built in registers: no narrow store to read back
  if (q[2] == '3') st.fg = color;
  else st.bg = color;
  _prevCp = 0;
  const size_t taken = at + 2 + end;
  if (updateRememberedPen(st)) return taken;
  return updateNewPen(st, taken);
}

size_t Terminal::plainCsiList(const uint8_t* q, size_t m) {
  size_t k = 2;
  size_t np = 0;
  uint32_t cur = 0;
  bool digits = false, overflow = false;
  // the first parameters (short numbers, as in cursor positions and attributes) eight bytes at a time
  while (np < 4 && k + 8 <= m) {
    uint32_t v;
    const size_t len = digitRun(q + k, v);
    if (len > 5) break;  // left to the byte loop
    cur = v;
    digits = len > 0;
    k += len;
    if (q[k] != ';') break;
    _params[np++] = cur;
    cur = 0;
    digits = false;
    ++k;
  }
  for (; k < m; ++k) {
    const uint8_t b = q[k];
    if (b >= '0' && b <= '9') {
      cur = std::min<uint32_t>(cur * 10 + (b - '0'), kMaxParamValue);
      digits = true;
    } else if (b == ';') {
      if (np < kMaxParams) _params[np++] = cur;
      else overflow = true;
      cur = 0;
      digits = false;
    } else {
      break;
    }
  }
  if (k >= m || q[k] < 0x40 || q[k] > 0x7E) return 0;
  if (digits || np > 0) {
    if (np < kMaxParams) _params[np++] = cur;
    else overflow = true;
  }
  _str.clear();
  clearSeq();
  _nparams = np;
  _paramOverflow = overflow;
  switch (q[k]) {  // the two of every redraw, as csiDispatch does them
    case 'm':
      _prevCp = 0;
      sgr();
      break;
    case 'H':
    case 'f':
      _prevCp = 0;
      setCursor(int64_t(param(1, 1)) - 1, int64_t(param(0, 1)) - 1);
      break;
    default: csiDispatch(q[k]);
  }
  return k + 1;
}

void Terminal::clearSeq() {
  _nparams = 0;
  _subMask = 0;
  _curParam = 0;
  _paramDigits = false;
  _paramOverflow = false;
  _priv = 0;
  _ninter = 0;
  _interOverflow = false;
}

void Terminal::finishParam() {
  if (_nparams < kMaxParams) _params[_nparams++] = _curParam;
  else _paramOverflow = true;
  _curParam = 0;
  _paramDigits = false;
}

void Terminal::paramByte(uint8_t b) {
  if (b >= '0' && b <= '9') {
    _curParam = std::min<uint32_t>(_curParam * 10 + (b - '0'), kMaxParamValue);
    _paramDigits = true;
    return;
  }
  // ';' or ':'
  finishParam();
  if (b == ':' && _nparams < kMaxParams) _subMask |= 1u << _nparams;
}

void Terminal::utf8Byte(uint8_t b) {
  if (_utfNeed > 0) {
    if (b >= 0x80 && b < 0xC0) {
      _utfCp = (_utfCp << 6) | (b & 0x3F);
      if (--_utfNeed == 0) {
        uint32_t cp = _utfCp;
        if (cp < _utfMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        printCp(cp);
      }
      return;
    }
    _utfNeed = 0;
    printCp(0xFFFD);
    step(b);
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    _utfCp = b & 0x1F;
    _utfNeed = 1;
    _utfMin = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    _utfCp = b & 0x0F;
    _utfNeed = 2;
    _utfMin = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    _utfCp = b & 0x07;
    _utfNeed = 3;
    _utfMin = 0x10000;
  } else {
    printCp(0xFFFD);
  }
}

void Terminal::step(uint8_t b) {
  // transitions from anywhere
  if (b == 0x18 || b == 0x1A || b == 0x1B) {
    if (_state == State::Ground && _utfNeed > 0) {
      _utfNeed = 0;
      printCp(0xFFFD);
    }
    if (b == 0x1B) {
      // ESC ends a string (ESC \ is the string terminator; the backslash is then a no-op)
      if (_state == State::Osc) {
        _oscBel = false;
        oscDispatch();
      } else if (_state == State::DcsPass) {
        dcsDispatch();
      } else if (_state == State::Apc) {
        apcDispatch();
      }
      _str.clear();
      clearSeq();
      _state = State::Escape;
    } else {
      _str.clear();
      _state = State::Ground;
    }
    return;
  }
  switch (_state) {
    case State::Ground:
      if (_utfNeed > 0 || b >= 0x80) {
        utf8Byte(b);
      } else if (b < 0x20) {
        execute(b);
      } else if (b < 0x7F) {
        printAscii(&b, 1);
      }
      return;
    case State::Escape:
      if (b < 0x20) {
        execute(b);
        return;
      }
      if (b == 0x7F) return;
      if (b <= 0x2F) {
        _inter[0] = b;
        _ninter = 1;
        _state = State::EscInter;
        return;
      }
      if (b >= 0x80) {
        _state = State::Ground;
        step(b);
        return;
      }
      switch (b) {
        case '[':
          clearSeq();
          _state = State::CsiEntry;
          return;
        case ']':
          _str.clear();
          _strOverflow = false;
          _state = State::Osc;
          return;
        case 'P':
          clearSeq();
          _state = State::DcsEntry;
          return;
        case 'X':
        case '^': _state = State::SosPm; return;
        case '_':
          _str.clear();
          _strOverflow = false;
          _state = State::Apc;
          return;
        default:
          _state = State::Ground;
          escDispatch(b);
          return;
      }
    case State::EscInter:
      if (b < 0x20) {
        execute(b);
        return;
      }
      if (b == 0x7F) return;
      if (b <= 0x2F) {
        if (_ninter < 2) _inter[_ninter++] = b;
        else _interOverflow = true;
        return;
      }
      _state = State::Ground;
      if (b >= 0x80) {
        step(b);
        return;
      }
      escDispatch(b);
      return;
    case State::CsiEntry:
    case State::CsiParam:
      if (b < 0x20) {
        execute(b);
        return;
      }
      if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
        paramByte(b);
        _state = State::CsiParam;
        return;
      }
      if (b >= 0x3C && b <= 0x3F) {
        if (_state == State::CsiEntry) {
          _priv = b;
          _state = State::CsiParam;
        } else _state = State::CsiIgnore;
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        if (_paramDigits || _nparams > 0) finishParam();
        _inter[0] = b;
        _ninter = 1;
        _state = State::CsiInter;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (_paramDigits || _nparams > 0) finishParam();
        _state = State::Ground;
        csiDispatch(b);
        return;
      }
      if (b == 0x7F) return;
      _state = State::Ground;
      step(b);
      return;
    case State::CsiInter:
      if (b < 0x20) {
        execute(b);
        return;
      }
      if (b <= 0x2F) {
        if (_ninter < 2) _inter[_ninter++] = b;
        else _interOverflow = true;
        return;
      }
      if (b <= 0x3F) {
        _state = State::CsiIgnore;
        return;
      }
      if (b <= 0x7E) {
        _state = State::Ground;
        csiDispatch(b);
        return;
      }
      if (b == 0x7F) return;
      _state = State::Ground;
      step(b);
      return;
    case State::CsiIgnore:
      if (b < 0x20) {
        execute(b);
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        _state = State::Ground;
        return;
      }
      if (b >= 0x80) {
        _state = State::Ground;
        step(b);
      }
      return;
    case State::DcsEntry:
    case State::DcsParam:
      if (b < 0x20 || b == 0x7F) return;
      if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
        paramByte(b);
        _state = State::DcsParam;
        return;
      }
      if (b >= 0x3C && b <= 0x3F) {
        if (_state == State::DcsEntry) {
          _priv = b;
          _state = State::DcsParam;
        } else _state = State::DcsIgnore;
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        if (_paramDigits || _nparams > 0) finishParam();
        _inter[0] = b;
        _ninter = 1;
        _state = State::DcsInter;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (_paramDigits || _nparams > 0) finishParam();
        _dcsFinal = b;
        _str.clear();
        _strOverflow = false;
        _state = State::DcsPass;
        return;
      }
      _state = State::DcsIgnore;
      return;
    case State::DcsInter:
      if (b < 0x20 || b == 0x7F) return;
      if (b <= 0x2F) {
        if (_ninter < 2) _inter[_ninter++] = b;
        else _interOverflow = true;
        return;
      }
      if (b <= 0x3F) {
        _state = State::DcsIgnore;
        return;
      }
      if (b <= 0x7E) {
        _dcsFinal = b;
        _str.clear();
        _strOverflow = false;
        _state = State::DcsPass;
        return;
      }
      _state = State::DcsIgnore;
      return;
    case State::DcsPass:
      if (!_strOverflow) {
        if (_str.size() >= kMaxStringBytes) {
          _strOverflow = true;
          std::string().swap(_str);
        } else {
          _str += char(b);
        }
      }
      return;
    case State::DcsIgnore:
    case State::SosPm: return;
    case State::Osc:
      if (b == 0x07) {
        _oscBel = true;
        oscDispatch();
        _str.clear();
        _state = State::Ground;
        return;
      }
      if (b < 0x20) return;
      if (!_strOverflow) {
        if (_str.size() >= kMaxStringBytes) {
          _strOverflow = true;
          std::string().swap(_str);
        } else {
          _str += char(b);
        }
      }
      return;
    case State::Apc:
      if (b < 0x20) return;
      if (!_strOverflow) {
        if (_str.size() >= _apcMax) {
          _strOverflow = true;
          std::string().swap(_str);
        } else {
          _str += char(b);
        }
      }
      return;
  }
}

// ---- C0 and ESC ---------------------------------------------------------------------------------
void Terminal::execute(uint8_t b) {
  _prevCp = 0;
  switch (b) {
    case 0x05:
      if (_enquiry) {
        GhosttyString s = callback(_enquiry);
        if (s.ptr && s.len > 0) reply(std::string(reinterpret_cast<const char*>(s.ptr), std::min<size_t>(s.len, 1024)));
      }
      break;
    case 0x07:
      if (_bell) {
        callback(_bell);
      }
      break;
    case 0x08:
      if (_cur.pendingWrap) {
        _cur.pendingWrap = false;
      }
      if (_cur.x > 0) {
        --_cur.x;
      } else if (_modes[M_REVWRAP] && _modes[M_DECAWM] && _cur.y > 0) {
        --_cur.y;
        _cur.x = active().cols - 1;
      }
      break;
    case 0x09: tab(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: newline(); break;
    case 0x0D:
      _cur.x = 0;
      _cur.pendingWrap = false;
      break;
    case 0x0E: _cur.cs.gl = 1; break;
    case 0x0F: _cur.cs.gl = 0; break;
    default: break;
  }
}

void Terminal::escDispatch(uint8_t f) {
  _prevCp = 0;
  if (_interOverflow) return;
  if (_ninter == 0) {
    switch (f) {
      case '7': saveCursor(); break;
      case '8': restoreCursor(); break;
      case 'D':
        index();
        _cur.pendingWrap = false;
        break;
      case 'E':
        index();
        _cur.x = 0;
        _cur.pendingWrap = false;
        break;
      case 'H':
        if (_cur.x < _tabs.size()) _tabs[_cur.x] = 1;
        break;
      case 'M':
        reverseIndex();
        _cur.pendingWrap = false;
        break;
      case 'c': fullReset(); break;
      case '=': _modes[M_DECNKM] = true; break;
      case '>': _modes[M_DECNKM] = false; break;
      case 'N': _cur.cs.single = 2; break;
      case 'O': _cur.cs.single = 3; break;
      case 'n': _cur.cs.gl = 2; break;
      case 'o': _cur.cs.gl = 3; break;
      case 'Z': replyDA(1); break;
      default: break;
    }
    return;
  }
  if (_ninter == 1) {
    uint8_t in = _inter[0];
    int g = in == '(' ? 0 : in == ')' ? 1 : in == '*' ? 2 : in == '+' ? 3 : -1;
    if (g >= 0) {
      _cur.cs.g[g] = (f == '0' || f == 'A') ? f : 'B';
      return;
    }
    if (in == '#' && f == '8') decaln();
  }
}

// ---- CSI ----------------------------------------------------------------------------------------
void Terminal::csiDispatch(uint8_t f) {
  _prevCp = 0;
  if (_interOverflow || _ninter > 1) return;
  Screen& s = active();
  const uint8_t in = _ninter ? _inter[0] : 0;
  const uint32_t p0 = param(0, 1);
  if (_priv == 0 && in == 0) {
    switch (f) {
      case '@': insertChars(p0); break;
      case 'A': moveCursorRel(0, -int64_t(p0)); break;
      case 'B': moveCursorRel(0, p0); break;
      case 'C':
      case 'a': moveCursorRel(p0, 0); break;
      case 'D': moveCursorRel(-int64_t(p0), 0); break;
      case 'E':
        moveCursorRel(0, p0);
        _cur.x = 0;
        break;
      case 'F':
        moveCursorRel(0, -int64_t(p0));
        _cur.x = 0;
        break;
      case 'G':
      case '`':
        _cur.x = std::min(p0, s.cols) - 1;
        _cur.pendingWrap = false;
        break;
      case 'H':
      case 'f': setCursor(int64_t(param(1, 1)) - 1, int64_t(p0) - 1); break;
      case 'I': tab(int(std::min<uint32_t>(p0, s.cols))); break;
      case 'J': eraseDisplay(int(paramRaw(0))); break;
      case 'K': eraseLine(int(paramRaw(0))); break;
      case 'L': insertLines(p0); break;
      case 'M': deleteLines(p0); break;
      case 'P': deleteChars(p0); break;
      case 'S': scrollUp(_top, _bottom, p0, false); break;
      case 'T':
        if (_nparams <= 1) scrollDown(_top, _bottom, p0);
        break;
      case 'X':
        eraseCells(_cur.y, _cur.x, uint32_t(std::min<uint64_t>(uint64_t(_cur.x) + p0, s.cols)));
        _cur.pendingWrap = false;
        break;
      case 'Z': tab(-int(std::min<uint32_t>(p0, s.cols))); break;
      case 'b':
        if (_lastCp != 0) {
          int w = _lastCp < 0x80 ? 1 : std::clamp(utf8proc_charwidth(int32_t(_lastCp)), 1, 2);
          uint32_t n = std::min<uint32_t>(p0, s.cols * s.rows);
          for (uint32_t i = 0; i < n; ++i) printCell(_lastCp, w);
        }
        break;
      case 'c':
        if (paramRaw(0) == 0) replyDA(1);
        break;
      case 'd': {
        int64_t y = int64_t(p0) - 1;
        uint32_t x = _cur.x;
        setCursor(x, y);
        break;
      }
      case 'e': moveCursorRel(0, p0); break;
      case 'g':
        if (paramRaw(0) == 0 && _cur.x < _tabs.size()) _tabs[_cur.x] = 0;
        else if (paramRaw(0) == 3) std::fill(_tabs.begin(), _tabs.end(), 0);
        break;
      case 'h':
      case 'l':
        for (size_t i = 0; i < _nparams; ++i) {
          int idx = modeIndex(GHOSTTY_MODE_ANSI_BIT | _params[i]);
          if (idx >= 0) setMode(idx, f == 'h', true);
        }
        break;
      case 'm': sgr(); break;
      case 'n': deviceStatus(); break;
      case 'r': {
        uint32_t top = param(0, 1) - 1;
        uint32_t bottom = std::min(param(1, s.rows), s.rows) - 1;
        if (top < bottom) {
          _top = top;
          _bottom = bottom;
          setCursor(0, 0);
        }
        break;
      }
      case 's': saveCursor(); break;
      case 'u': restoreCursor(); break;
      case 't': windowOps(); break;
      default: break;
    }
    return;
  }
  if (_priv == '?' && in == 0) {
    switch (f) {
      case 'h':
      case 'l':
        for (size_t i = 0; i < _nparams; ++i) {
          int idx = modeIndex(_params[i]);
          if (idx >= 0) setMode(idx, f == 'h', true);
        }
        break;
      case 'J': eraseDisplay(int(paramRaw(0))); break;
      case 'K': eraseLine(int(paramRaw(0))); break;
      case 'n': deviceStatus(); break;
      default: break;
    }
    return;
  }
  if (_priv == '>' && in == 0) {
    if (f == 'c' && paramRaw(0) == 0) replyDA(2);
    else if (f == 'q' && paramRaw(0) == 0) reply("\x1bP>|korvane-vt 0.1.0\x1b\\");
    return;
  }
  if (_priv == '=' && in == 0) {
    if (f == 'c' && paramRaw(0) == 0) replyDA(3);
    return;
  }
  if (_priv == 0 && in == ' ' && f == 'q') {
    switch (paramRaw(0)) {
      case 0:
      case 1:
        _cursorShape = GHOSTTY_CURSOR_BLOCK;
        _modes[M_BLINK] = true;
        break;
      case 2:
        _cursorShape = GHOSTTY_CURSOR_BLOCK;
        _modes[M_BLINK] = false;
        break;
      case 3:
        _cursorShape = GHOSTTY_CURSOR_UNDERLINE;
        _modes[M_BLINK] = true;
        break;
      case 4:
        _cursorShape = GHOSTTY_CURSOR_UNDERLINE;
        _modes[M_BLINK] = false;
        break;
      case 5:
        _cursorShape = GHOSTTY_CURSOR_BAR;
        _modes[M_BLINK] = true;
        break;
      case 6:
        _cursorShape = GHOSTTY_CURSOR_BAR;
        _modes[M_BLINK] = false;
        break;
      default: break;
    }
    return;
  }
  if (_priv == 0 && in == '!' && f == 'p') {
    softReset();
    return;
  }
  if (in == '$' && f == 'p' && (_priv == 0 || _priv == '?')) {
    reportMode(paramRaw(0), _priv == 0);
    return;
  }
}

// ---- SGR ----------------------------------------------------------------------------------------
void Terminal::sgr() {
  Style st = _cur.pen;
  if (_nparams == 0) {
    updatePen(Style{});
    return;
  }
  if (_nparams == 1) {  // one attribute switched on or off: the most common form by far
    bool done = true;
    switch (_params[0]) {
      case 1: st.flags |= kBold; break;
      case 7: st.flags |= kInverse; break;
      case 22: st.flags &= uint16_t(~(kBold | kFaint)); break;
      case 27: st.flags &= uint16_t(~kInverse); break;
      default: done = false;
    }
    if (done) {
      updatePen(st);
      return;
    }
  }
  sgrList(st);
}

void Terminal::sgrList(Style st) {
  size_t i = 0;
  auto clamp8 = [](uint32_t v) { return uint8_t(std::min<uint32_t>(v, 255)); };
  while (i < _nparams) {
    uint32_t p = _params[i];
    size_t j = i + 1;
    while (j < _nparams && (_subMask >> j & 1)) ++j;
    const size_t nsub = j - i - 1;
    size_t next = j;
    auto extended = [&](StyleColor& target) {
      if (nsub > 0) {
        const uint32_t* sub = &_params[i + 1];
        if (sub[0] == 5 && nsub >= 2) {
          if (sub[1] <= 255) target = paletteColor(uint8_t(sub[1]));
        } else if (sub[0] == 2 && nsub >= 4) {
          // 38:2:cs:r:g:b (colour space id, possibly empty) or 38:2:r:g:b
          const uint32_t* c = nsub >= 5 ? &sub[2] : &sub[1];
          target = rgbColor(clamp8(c[0]), clamp8(c[1]), clamp8(c[2]));
        }
        return;
      }
      if (i + 1 >= _nparams) return;
      uint32_t kind = _params[i + 1];
      if (kind == 5) {
        if (i + 2 < _nparams && _params[i + 2] <= 255) target = paletteColor(uint8_t(_params[i + 2]));
        next = std::min(i + 3, _nparams);
      } else if (kind == 2) {
        if (i + 4 < _nparams) target = rgbColor(clamp8(_params[i + 2]), clamp8(_params[i + 3]), clamp8(_params[i + 4]));
        next = std::min(i + 5, _nparams);
      } else {
        next = _nparams;  // unknown colour form: the rest cannot be parsed reliably
      }
    };
    switch (p) {
      case 0: st = Style{}; break;
      case 1: st.flags |= kBold; break;
      case 2: st.flags |= kFaint; break;
      case 3: st.flags |= kItalic; break;
      case 4:
        if (nsub > 0) st.underline = uint8_t(_params[i + 1] <= 5 ? _params[i + 1] : st.underline);
        else st.underline = GHOSTTY_SGR_UNDERLINE_SINGLE;
        break;
      case 5:
      case 6: st.flags |= kBlink; break;
      case 7: st.flags |= kInverse; break;
      case 8: st.flags |= kInvisible; break;
      case 9: st.flags |= kStrike; break;
      case 21: st.underline = GHOSTTY_SGR_UNDERLINE_DOUBLE; break;
      case 22: st.flags &= uint16_t(~(kBold | kFaint)); break;
      case 23: st.flags &= uint16_t(~kItalic); break;
      case 24: st.underline = 0; break;
      case 25: st.flags &= uint16_t(~kBlink); break;
      case 27: st.flags &= uint16_t(~kInverse); break;
      case 28: st.flags &= uint16_t(~kInvisible); break;
      case 29: st.flags &= uint16_t(~kStrike); break;
      case 38: extended(st.fg); break;
      case 39: st.fg = colorNone; break;
      case 48: extended(st.bg); break;
      case 49: st.bg = colorNone; break;
      case 53: st.flags |= kOverline; break;
      case 55: st.flags &= uint16_t(~kOverline); break;
      case 58: extended(st.ul); break;
      case 59: st.ul = colorNone; break;
      default:
        if (p >= 30 && p <= 37) st.fg = paletteColor(uint8_t(p - 30));
        else if (p >= 40 && p <= 47) st.bg = paletteColor(uint8_t(p - 40));
        else if (p >= 90 && p <= 97) st.fg = paletteColor(uint8_t(p - 90 + 8));
        else if (p >= 100 && p <= 107) st.bg = paletteColor(uint8_t(p - 100 + 8));
        break;
    }
    i = std::max(next, i + 1);
  }
  updatePen(st);
}

static void appendColorSgr(std::string& out, int base, StyleColor c) {
  char buf[40];
  if (colorTag(c) == 1) {
    std::snprintf(buf, sizeof buf, ";%d:5:%u", base, c & 0xFF);
    out += buf;
  } else if (colorTag(c) == 2) {
    std::snprintf(buf, sizeof buf, ";%d:2::%u:%u:%u", base, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    out += buf;
  }
}

static std::string sgrString(const Style& s) {
  std::string out = "0";
  if (s.flags & kBold) out += ";1";
  if (s.flags & kFaint) out += ";2";
  if (s.flags & kItalic) out += ";3";
  if (s.underline == 1) out += ";4";
  else if (s.underline > 1) out += ";4:" + std::to_string(s.underline);
  if (s.flags & kBlink) out += ";5";
  if (s.flags & kInverse) out += ";7";
  if (s.flags & kInvisible) out += ";8";
  if (s.flags & kStrike) out += ";9";
  if (s.flags & kOverline) out += ";53";
  appendColorSgr(out, 38, s.fg);
  appendColorSgr(out, 48, s.bg);
  appendColorSgr(out, 58, s.ul);
  return out;
}

// ---- replies ------------------------------------------------------------------------------------
void Terminal::reply(const std::string& s) {
  if (!_writePty || s.empty()) return;
  callback(_writePty, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void Terminal::replyDA(int which) {
  GhosttyDeviceAttributes da;
  std::memset(&da, 0, sizeof da);
  da.primary_level = 62;
  da.secondary_type = 1;
  bool ok = false;
  if (_da) {
    GhosttyDeviceAttributes filled = da;
    ok = callback(_da, &filled);
    if (ok) da = filled;
  }
  std::string out;
  char buf[64];
  if (which == 1) {
    std::snprintf(buf, sizeof buf, "\x1b[?%u", unsigned(da.primary_level));
    out = buf;
    size_t n = std::min<size_t>(da.primary_feature_count, GHOSTTY_DA_MAX_FEATURES);
    for (size_t i = 0; i < n; ++i) out += ";" + std::to_string(da.primary_features[i]);
    out += "c";
  } else if (which == 2) {
    std::snprintf(buf, sizeof buf, "\x1b[>%u;%u;%uc", unsigned(da.secondary_type), unsigned(da.secondary_firmware),
                  unsigned(da.secondary_rom));
    out = buf;
  } else {
    std::snprintf(buf, sizeof buf, "\x1bP!|%08X\x1b\\", unsigned(da.tertiary_unit_id));
    out = buf;
  }
  reply(out);
}

void Terminal::reportMode(uint32_t number, bool ansi) {
  int idx = modeIndex(ansi ? (GHOSTTY_MODE_ANSI_BIT | number) : number);
  int state = idx < 0 ? 0 : (_modes[idx] ? 1 : 2);
  char buf[48];
  std::snprintf(buf, sizeof buf, ansi ? "\x1b[%u;%d$y" : "\x1b[?%u;%d$y", unsigned(number), state);
  reply(buf);
}

void Terminal::deviceStatus() {
  char buf[64];
  uint32_t p = paramRaw(0);
  if (_priv == 0 && p == 5) {
    reply("\x1b[0n");
  } else if (p == 6) {
    uint32_t row = _cur.y + 1 - (_cur.originMode ? _top : 0);
    if (_priv == '?') std::snprintf(buf, sizeof buf, "\x1b[?%u;%u;1R", row, _cur.x + 1);
    else std::snprintf(buf, sizeof buf, "\x1b[%u;%uR", row, _cur.x + 1);
    reply(buf);
  } else if (_priv == '?' && p == 996) {
    if (!_colorScheme) return;
    uint32_t scheme = 0;
    bool ok = callback(_colorScheme, &scheme);
    if (!ok) return;
    reply(scheme == GHOSTTY_COLOR_SCHEME_DARK ? "\x1b[?997;1n" : "\x1b[?997;2n");
  }
}

bool Terminal::querySize(GhosttySizeReportSize& out) {
  out.rows = uint16_t(active().rows);
  out.cols = uint16_t(active().cols);
  out.cell_width_px = _cwPx;
  out.cell_height_px = _chPx;
  if (_sizeCb) {
    GhosttySizeReportSize cb = out;
    bool ok = callback(_sizeCb, &cb);
    if (ok) out = cb;
  }
  return true;
}

void Terminal::sendSizeReport() {
  GhosttySizeReportSize sz;
  querySize(sz);
  char buf[96];
  std::snprintf(buf, sizeof buf, "\x1b[48;%u;%u;%llu;%llut", unsigned(sz.rows), unsigned(sz.cols),
                (unsigned long long)sz.rows * sz.cell_height_px, (unsigned long long)sz.cols * sz.cell_width_px);
  reply(buf);
}

void Terminal::windowOps() {
  char buf[96];
  GhosttySizeReportSize sz;
  switch (paramRaw(0)) {
    case 14:
      querySize(sz);
      std::snprintf(buf, sizeof buf, "\x1b[4;%llu;%llut", (unsigned long long)sz.rows * sz.cell_height_px,
                    (unsigned long long)sz.cols * sz.cell_width_px);
      reply(buf);
      break;
    case 16:
      querySize(sz);
      std::snprintf(buf, sizeof buf, "\x1b[6;%u;%ut", sz.cell_height_px, sz.cell_width_px);
      reply(buf);
      break;
    case 18:
    case 19:
      querySize(sz);
      std::snprintf(buf, sizeof buf, "\x1b[%d;%u;%ut", paramRaw(0) == 18 ? 8 : 9, unsigned(sz.rows), unsigned(sz.cols));
      reply(buf);
      break;
    case 22:
      if (_titleStack.size() >= kTitleStackMax) _titleStack.erase(_titleStack.begin());
      _titleStack.push_back(_title);
      break;
    case 23:
      if (!_titleStack.empty()) {
        std::string t = std::move(_titleStack.back());
        _titleStack.pop_back();
        setTitle(t);
      }
      break;
    default: break;  // title reports (20, 21) and window manipulation are refused
  }
}

// ---- OSC ----------------------------------------------------------------------------------------
void Terminal::setTitle(const std::string& t) {
  _title = t.substr(0, kTitleMax);
  if (_titleChanged) {
    callback(_titleChanged);
  }
}

static int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static std::optional<Rgb> parseColor(const std::string& s) {
  auto scale = [](uint32_t v, size_t digits) -> uint8_t {
    uint32_t max = (1u << (4 * digits)) - 1;
    return uint8_t((v * 255 + max / 2) / max);
  };
  if (s.rfind("rgb:", 0) == 0) {
    uint32_t comp[3];
    size_t pos = 4;
    for (int c = 0; c < 3; ++c) {
      size_t digits = 0;
      uint32_t v = 0;
      while (pos < s.size() && s[pos] != '/') {
        int h = hexVal(s[pos]);
        if (h < 0 || ++digits > 4) return std::nullopt;
        v = v * 16 + uint32_t(h);
        ++pos;
      }
      if (digits == 0) return std::nullopt;
      comp[c] = scale(v, digits);
      if (c < 2) {
        if (pos >= s.size()) return std::nullopt;
        ++pos;
      }
    }
    if (pos != s.size()) return std::nullopt;
    return Rgb{uint8_t(comp[0]), uint8_t(comp[1]), uint8_t(comp[2])};
  }
  if (!s.empty() && s[0] == '#') {
    size_t n = s.size() - 1;
    if (n == 0 || n % 3 != 0 || n > 12) return std::nullopt;
    size_t d = n / 3;
    uint32_t comp[3];
    for (int c = 0; c < 3; ++c) {
      uint32_t v = 0;
      for (size_t k = 0; k < d; ++k) {
        int h = hexVal(s[1 + c * d + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + uint32_t(h);
      }
      // #rgb means the high nibble; longer forms keep their top eight bits
      comp[c] = d == 1 ? v << 4 : d == 2 ? v : v >> (4 * (d - 2));
    }
    return Rgb{uint8_t(comp[0]), uint8_t(comp[1]), uint8_t(comp[2])};
  }
  return std::nullopt;
}

std::string Terminal::colorReply(const std::string& prefix, Rgb c, bool bel) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgb:%04x/%04x/%04x", c.r * 257u, c.g * 257u, c.b * 257u);
  return "\x1b]" + prefix + buf + (bel ? "\x07" : "\x1b\\");
}

void Terminal::oscColor(int which, const std::string& rest, bool bel) {
  size_t pos = 0;
  while (which <= 12) {
    size_t semi = rest.find(';', pos);
    std::string spec = rest.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    if (spec == "?") {
      Rgb c = which == 10 ? effectiveFg() : which == 11 ? effectiveBg() : effectiveCursor().value_or(effectiveFg());
      reply(colorReply(std::to_string(which) + ";", c, bel));
    } else if (auto c = parseColor(spec)) {
      if (which == 10) _fgDyn = c;
      else if (which == 11) _bgDyn = c;
      else _curDyn = c;
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
    ++which;
  }
}

void Terminal::oscPalette(const std::string& rest, bool bel) {
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t semi = rest.find(';', pos);
    if (semi == std::string::npos) break;
    std::string idxText = rest.substr(pos, semi - pos);
    size_t semi2 = rest.find(';', semi + 1);
    std::string spec = rest.substr(semi + 1, semi2 == std::string::npos ? std::string::npos : semi2 - semi - 1);
    pos = semi2 == std::string::npos ? rest.size() : semi2 + 1;
    if (idxText.empty() || idxText.size() > 3 || idxText.find_first_not_of("0123456789") != std::string::npos) continue;
    int idx = std::stoi(idxText);
    if (idx > 255) continue;
    if (spec == "?") {
      reply(colorReply("4;" + std::to_string(idx) + ";", paletteEntry(uint8_t(idx)), bel));
    } else if (auto c = parseColor(spec)) {
      _palDyn[idx] = *c;
      _palDynSet[idx] = true;
    }
  }
}

void Terminal::oscDispatch() {
  _prevCp = 0;
  if (_strOverflow) return;
  const std::string& s = _str;
  size_t semi = s.find(';');
  std::string num = s.substr(0, semi);
  std::string rest = semi == std::string::npos ? std::string() : s.substr(semi + 1);
  if (num.empty() || num.size() > 5 || num.find_first_not_of("0123456789") != std::string::npos) return;
  int n = std::stoi(num);
  switch (n) {
    case 0:
    case 2: setTitle(rest); break;
    case 4: oscPalette(rest, _oscBel); break;
    case 10:
    case 11:
    case 12: oscColor(n, rest, _oscBel); break;
    case 104:
      if (rest.empty()) {
        _palDynSet.fill(false);
      } else {
        size_t pos = 0;
        while (pos <= rest.size()) {
          size_t e = rest.find(';', pos);
          std::string t = rest.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
          if (!t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string::npos) {
            int idx = std::stoi(t);
            if (idx <= 255) _palDynSet[idx] = false;
          }
          if (e == std::string::npos) break;
          pos = e + 1;
        }
      }
      break;
    case 110: _fgDyn.reset(); break;
    case 111: _bgDyn.reset(); break;
    case 112: _curDyn.reset(); break;
    default: break;  // hyperlinks, notifications, clipboard (refused) and the rest are ignored
  }
}

// ---- DCS and APC --------------------------------------------------------------------------------
void Terminal::dcsDispatch() {
  _prevCp = 0;
  if (_strOverflow) return;
  // DECRQSS: DCS $ q <setting> ST. Only a few settings are answered, never arbitrary text.
  if (_dcsFinal == 'q' && _ninter == 1 && _inter[0] == '$' && _priv == 0) {
    std::string answer;
    if (_str == "m") {
      answer = sgrString(_cur.pen) + "m";
    } else if (_str == "r") {
      answer = std::to_string(_top + 1) + ";" + std::to_string(_bottom + 1) + "r";
    } else if (_str == " q") {
      int n = _cursorShape == GHOSTTY_CURSOR_BAR ? 5 : _cursorShape == GHOSTTY_CURSOR_UNDERLINE ? 3 : 1;
      if (!_modes[M_BLINK]) ++n;
      answer = std::to_string(n) + " q";
    }
    if (answer.empty()) reply("\x1bP0$r\x1b\\");
    else reply("\x1bP1$r" + answer + "\x1b\\");
  }
}

void Terminal::apcDispatch() {
  // Inline images (kitty graphics) go to the image store; other APC strings are ignored. An APC
  // string over the limit is discarded whole.
  if (!_strOverflow && !_str.empty() && _str[0] == 'G') _kitty->command(_str.substr(1));
  _str.clear();
}

}  // namespace vt
