// Key and mouse encoding (legacy xterm sequences).
#include "encoders.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vt {

namespace {

constexpr const char* ESC = "\x1b";

// The US-layout character of a key, for keys that have one.
uint32_t keyChar(uint32_t key) {
  if (key >= GHOSTTY_KEY_A && key <= GHOSTTY_KEY_Z) return 'a' + (key - GHOSTTY_KEY_A);
  if (key >= GHOSTTY_KEY_DIGIT0 && key <= GHOSTTY_KEY_DIGIT9) return '0' + (key - GHOSTTY_KEY_DIGIT0);
  switch (key) {
    case GHOSTTY_KEY_BACKQUOTE: return '`';
    case GHOSTTY_KEY_BACKSLASH: return '\\';
    case GHOSTTY_KEY_BRACKET_LEFT: return '[';
    case GHOSTTY_KEY_BRACKET_RIGHT: return ']';
    case GHOSTTY_KEY_COMMA: return ',';
    case GHOSTTY_KEY_EQUAL: return '=';
    case GHOSTTY_KEY_MINUS: return '-';
    case GHOSTTY_KEY_PERIOD: return '.';
    case GHOSTTY_KEY_QUOTE: return '\'';
    case GHOSTTY_KEY_SEMICOLON: return ';';
    case GHOSTTY_KEY_SLASH: return '/';
    case GHOSTTY_KEY_SPACE: return ' ';
    default: return 0;
  }
}

// Control character for Ctrl + a character, or -1 when the combination has none.
int controlChar(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return int(cp & 0x1F);
  if (cp >= 'A' && cp <= 'Z') return int(cp & 0x1F);
  switch (cp) {
    case ' ':
    case '2':
    case '@': return 0x00;
    case '3':
    case '[': return 0x1B;
    case '4':
    case '\\': return 0x1C;
    case '5':
    case ']': return 0x1D;
    case '6':
    case '^': return 0x1E;
    case '7':
    case '-':
    case '_':
    case '/': return 0x1F;
    case '8':
    case '?': return 0x7F;
    default: return -1;
  }
}

// Modifier and lock keys: they change what other keys send and never send anything themselves.
bool isModifierKey(uint32_t key) {
  switch (key) {
    case GHOSTTY_KEY_ALT_LEFT:
    case GHOSTTY_KEY_ALT_RIGHT:
    case GHOSTTY_KEY_CAPS_LOCK:
    case GHOSTTY_KEY_CONTROL_LEFT:
    case GHOSTTY_KEY_CONTROL_RIGHT:
    case GHOSTTY_KEY_META_LEFT:
    case GHOSTTY_KEY_META_RIGHT:
    case GHOSTTY_KEY_SHIFT_LEFT:
    case GHOSTTY_KEY_SHIFT_RIGHT:
    case GHOSTTY_KEY_NUM_LOCK:
    case GHOSTTY_KEY_SCROLL_LOCK:
    case GHOSTTY_KEY_FN:
    case GHOSTTY_KEY_FN_LOCK: return true;
    default: return false;
  }
}

// xterm's modifier parameter: 1 + shift(1) + alt(2) + ctrl(4) + meta(8).
int modParam(uint32_t mods) {
  int m = 1;
  if (mods & GHOSTTY_MODS_SHIFT) m += 1;
  if (mods & GHOSTTY_MODS_ALT) m += 2;
  if (mods & GHOSTTY_MODS_CTRL) m += 4;
  if (mods & GHOSTTY_MODS_SUPER) m += 8;
  return m;
}

std::string csiKey(char final, int m, bool ss3) {
  if (m > 1) return std::string("\x1b[1;") + std::to_string(m) + final;
  return std::string(ss3 ? "\x1bO" : "\x1b[") + final;
}

std::string tildeKey(int code, int m) {
  if (m > 1) return "\x1b[" + std::to_string(code) + ";" + std::to_string(m) + "~";
  return "\x1b[" + std::to_string(code) + "~";
}

std::string functionKey(uint32_t n, int m) {  // n = 1..25
  static const int tilde[] = {0, 0, 0, 0, 0, 15, 17, 18, 19, 20, 21, 23, 24};
  if (n > 12) {
    // F13..F24 are the shifted F1..F12 of xterm; F25 is Ctrl+F1
    if (n <= 24) {
      n -= 12;
      m = m > 1 ? m + 1 : 2;
    } else {
      n = 1;
      m = m > 1 ? m + 4 : 5;
    }
  }
  if (n <= 4) {
    char f = char('P' + (n - 1));
    if (m > 1) return std::string("\x1b[1;") + std::to_string(m) + f;
    return std::string("\x1bO") + f;
  }
  return tildeKey(tilde[n], m);
}

}  // namespace

std::string encodeKey(const KeyEncoder& enc, const KeyEvent& ev) {
  if (ev.composing || ev.action == GHOSTTY_KEY_ACTION_RELEASE) return {};
  const uint32_t key = ev.key;
  if (isModifierKey(key)) return {};
  const uint32_t mods = ev.mods;
  const bool ctrl = mods & GHOSTTY_MODS_CTRL, alt = mods & GHOSTTY_MODS_ALT, shift = mods & GHOSTTY_MODS_SHIFT;
  const int m = modParam(mods);
  const bool altPrefix = alt && (enc.metaSendsEsc || enc.altSendsEsc);
  auto withAlt = [&](std::string s) { return altPrefix && !s.empty() ? ESC + s : s; };

  // cursor and editing keys
  switch (key) {
    case GHOSTTY_KEY_ARROW_UP:
    case GHOSTTY_KEY_NUMPAD_UP: return csiKey('A', m, enc.cursorKeys);
    case GHOSTTY_KEY_ARROW_DOWN:
    case GHOSTTY_KEY_NUMPAD_DOWN: return csiKey('B', m, enc.cursorKeys);
    case GHOSTTY_KEY_ARROW_RIGHT:
    case GHOSTTY_KEY_NUMPAD_RIGHT: return csiKey('C', m, enc.cursorKeys);
    case GHOSTTY_KEY_ARROW_LEFT:
    case GHOSTTY_KEY_NUMPAD_LEFT: return csiKey('D', m, enc.cursorKeys);
    case GHOSTTY_KEY_HOME:
    case GHOSTTY_KEY_NUMPAD_HOME: return csiKey('H', m, enc.cursorKeys);
    case GHOSTTY_KEY_END:
    case GHOSTTY_KEY_NUMPAD_END: return csiKey('F', m, enc.cursorKeys);
    case GHOSTTY_KEY_NUMPAD_BEGIN: return csiKey('E', m, enc.cursorKeys);
    case GHOSTTY_KEY_INSERT:
    case GHOSTTY_KEY_NUMPAD_INSERT: return tildeKey(2, m);
    case GHOSTTY_KEY_DELETE:
    case GHOSTTY_KEY_NUMPAD_DELETE: return tildeKey(3, m);
    case GHOSTTY_KEY_PAGE_UP:
    case GHOSTTY_KEY_NUMPAD_PAGE_UP: return tildeKey(5, m);
    case GHOSTTY_KEY_PAGE_DOWN:
    case GHOSTTY_KEY_NUMPAD_PAGE_DOWN: return tildeKey(6, m);
    default: break;
  }
  if (key >= GHOSTTY_KEY_F1 && key <= GHOSTTY_KEY_F25) return functionKey(key - GHOSTTY_KEY_F1 + 1, m);

  // keypad in application mode
  if (enc.keypad && !ctrl && !alt) {
    if (key >= GHOSTTY_KEY_NUMPAD0 && key <= GHOSTTY_KEY_NUMPAD9)
      return std::string("\x1bO") + char('p' + (key - GHOSTTY_KEY_NUMPAD0));
    switch (key) {
      case GHOSTTY_KEY_NUMPAD_ENTER: return "\x1bOM";
      case GHOSTTY_KEY_NUMPAD_ADD: return "\x1bOk";
      case GHOSTTY_KEY_NUMPAD_SUBTRACT: return "\x1bOm";
      case GHOSTTY_KEY_NUMPAD_MULTIPLY: return "\x1bOj";
      case GHOSTTY_KEY_NUMPAD_DIVIDE: return "\x1bOo";
      case GHOSTTY_KEY_NUMPAD_DECIMAL: return "\x1bOn";
      case GHOSTTY_KEY_NUMPAD_EQUAL: return "\x1bOX";
      case GHOSTTY_KEY_NUMPAD_COMMA:
      case GHOSTTY_KEY_NUMPAD_SEPARATOR: return "\x1bOl";
      default: break;
    }
  }

  switch (key) {
    case GHOSTTY_KEY_ENTER:
    case GHOSTTY_KEY_NUMPAD_ENTER: return withAlt(enc.lineFeed ? "\r\n" : "\r");
    case GHOSTTY_KEY_TAB:
      if (shift) return withAlt("\x1b[Z");
      return withAlt("\t");
    case GHOSTTY_KEY_BACKSPACE:
    case GHOSTTY_KEY_NUMPAD_BACKSPACE: {
      // DEL, or BS under DECBKM; Ctrl swaps the two
      bool bs = enc.backarrowSendsBs != ctrl;
      return withAlt(bs ? "\x08" : "\x7f");
    }
    case GHOSTTY_KEY_ESCAPE: return withAlt(ESC);
    default: break;
  }

  // character keys
  const std::string text = ev.text ? std::string(ev.text, ev.textLen) : std::string();
  uint32_t base = ev.unshifted ? ev.unshifted : keyChar(key);
  if (ctrl) {
    // the text is stripped for Ctrl combinations: the control character comes from the key itself
    uint32_t c = base;
    if (shift && c >= 'a' && c <= 'z') c -= 32;
    int cc = controlChar(c);
    if (cc < 0 && shift) cc = controlChar(base);
    if (cc < 0 && !text.empty() && text.size() == 1) cc = controlChar(uint8_t(text[0]));
    if (cc >= 0) return withAlt(std::string(1, char(cc)));
    // A character with no control form (Ctrl+=, Ctrl+1, Ctrl+,) cannot carry its Ctrl here: sending the bare
    // character would type it, so nothing is sent and the key is left to the application's own shortcuts.
    return {};
  }
  if (!text.empty()) return withAlt(text);
  if (alt && base) {
    std::string s;
    appendUtf8(s, shift && base >= 'a' && base <= 'z' ? base - 32 : base);
    return withAlt(s);
  }
  if (key == GHOSTTY_KEY_SPACE) return withAlt(" ");
  return {};
}

std::string encodeMouse(MouseEncoder& enc, const MouseEvent& ev) {
  enum {
    kNone,
    kX10,
    kNormal,
    kButton,
    kAny
  } mode = enc.any      ? kAny
           : enc.button ? kButton
           : enc.normal ? kNormal
           : enc.x10    ? kX10
                        : kNone;

  const uint32_t button = ev.button;
  const bool wheel = button >= 4 && button <= 7;
  // the held-button state follows every press and release, reported or not
  const uint32_t heldBefore = enc.held;
  if (button >= 1 && button <= 3) {
    if (ev.action == GHOSTTY_MOUSE_ACTION_PRESS) enc.held |= 1u << button;
    else if (ev.action == GHOSTTY_MOUSE_ACTION_RELEASE) enc.held &= ~(1u << button);
  }
  if (mode == kNone) return {};

  // grid cell under the pointer
  const GhosttyMouseEncoderSize& sz = enc.size;
  const double px = std::max(0.0, double(ev.pos.x) - sz.padding_left);
  const double py = std::max(0.0, double(ev.pos.y) - sz.padding_top);
  int64_t cols = 1, rows = 1, cx = 0, cy = 0;
  if (sz.cell_width > 0 && sz.cell_height > 0) {
    uint32_t w =
        sz.screen_width > sz.padding_left + sz.padding_right ? sz.screen_width - sz.padding_left - sz.padding_right : 0;
    uint32_t h = sz.screen_height > sz.padding_top + sz.padding_bottom
                     ? sz.screen_height - sz.padding_top - sz.padding_bottom
                     : 0;
    cols = std::max<int64_t>(1, w / sz.cell_width);
    rows = std::max<int64_t>(1, h / sz.cell_height);
    // clamped while still floating point: a position far outside (or infinite) must not overflow the cast
    cx = int64_t(std::min(std::floor(px / sz.cell_width), double(cols - 1)));
    cy = int64_t(std::min(std::floor(py / sz.cell_height), double(rows - 1)));
  }
  // the pixel under the pointer (SGR-Pixels), inside the grid's pixel box as the cell is inside the grid
  const bool gridKnown = sz.cell_width > 0 && sz.cell_height > 0;
  const int64_t pxi = int64_t(std::min(px, gridKnown ? double(cols * sz.cell_width - 1) : double(INT32_MAX)));
  const int64_t pyi = int64_t(std::min(py, gridKnown ? double(rows * sz.cell_height - 1) : double(INT32_MAX)));

  // button code
  auto heldCode = [](uint32_t held) -> int {
    if (held & (1u << 1)) return 0;
    if (held & (1u << 3)) return 1;
    if (held & (1u << 2)) return 2;
    return 3;
  };
  auto pressCode = [](uint32_t b) -> int {
    switch (b) {
      case GHOSTTY_MOUSE_BUTTON_LEFT: return 0;
      case GHOSTTY_MOUSE_BUTTON_MIDDLE: return 1;
      case GHOSTTY_MOUSE_BUTTON_RIGHT: return 2;
      case 4: return 64;
      case 5: return 65;
      case 6: return 66;
      case 7: return 67;
      case 8: return 128;
      case 9: return 129;
      case 10: return 130;
      case 11: return 131;
      default: return -1;
    }
  };
  int code;
  bool release = false;
  switch (ev.action) {
    case GHOSTTY_MOUSE_ACTION_PRESS:
      code = pressCode(button);
      if (code < 0) return {};
      if (mode == kX10 && (wheel || code >= 128)) return {};
      enc.lastValid = false;
      break;
    case GHOSTTY_MOUSE_ACTION_RELEASE:
      if (mode == kX10 || wheel) return {};  // wheels have no release
      code = pressCode(button);
      if (code < 0) return {};
      release = true;
      enc.lastValid = false;
      break;
    case GHOSTTY_MOUSE_ACTION_MOTION: {
      if (mode == kX10 || mode == kNormal) return {};
      if (mode == kButton && (heldBefore & 0xE) == 0) return {};
      code = 32 + heldCode(heldBefore);
      // motion within the same cell (or pixel, for pixel reports) is not reported again
      int64_t lx = enc.sgrPixels ? pxi : cx, ly = enc.sgrPixels ? pyi : cy;
      if (enc.lastValid && lx == enc.lastX && ly == enc.lastY) return {};
      enc.lastValid = true;
      enc.lastX = lx;
      enc.lastY = ly;
      break;
    }
    default: return {};
  }
  if (mode != kX10) {
    if (ev.mods & GHOSTTY_MODS_SHIFT) code += 4;
    if (ev.mods & (GHOSTTY_MODS_ALT | GHOSTTY_MODS_SUPER)) code += 8;
    if (ev.mods & GHOSTTY_MODS_CTRL) code += 16;
  }

  char buf[64];
  if (enc.sgr || enc.sgrPixels) {
    // SGR reports are 1-based, in cells and (mode 1016) in pixels alike: the grid's first pixel is 1;1
    long long x = (enc.sgrPixels ? pxi : cx) + 1;
    long long y = (enc.sgrPixels ? pyi : cy) + 1;
    std::snprintf(buf, sizeof buf, "\x1b[<%d;%lld;%lld%c", code, x, y, release ? 'm' : 'M');
    return buf;
  }
  const int legacy = release ? 3 + (code & ~3 & ~64 & ~128) : code;  // release: button bits become 3
  if (enc.urxvt) {
    std::snprintf(buf, sizeof buf, "\x1b[%d;%lld;%lldM", 32 + legacy, (long long)cx + 1, (long long)cy + 1);
    return buf;
  }
  std::string out = "\x1b[M";
  out += char(32 + legacy);
  if (enc.utf8) {
    if (cx + 1 > 2015 || cy + 1 > 2015) return {};
    appendUtf8(out, uint32_t(32 + cx + 1));
    appendUtf8(out, uint32_t(32 + cy + 1));
    return out;
  }
  if (cx + 1 > 223 || cy + 1 > 223) return {};  // beyond what one byte can carry
  out += char(32 + cx + 1);
  out += char(32 + cy + 1);
  return out;
}

}  // namespace vt
