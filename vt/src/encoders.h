// Input encoders, the selection formatter and the inline-image access of the C interface.
#pragma once

#include "engine.h"
#include "kitty.h"

#include <new>
#include <string>

namespace vt {

struct KeyEvent {
  uint32_t action = GHOSTTY_KEY_ACTION_PRESS;
  uint32_t key = 0;
  uint32_t mods = 0;
  uint32_t consumedMods = 0;
  uint32_t unshifted = 0;
  const char* text = nullptr;
  size_t textLen = 0;
  bool composing = false;
};

// The keyboard modes copied from a terminal before each encode.
struct KeyEncoder {
  bool cursorKeys = false, keypad = false, backarrowSendsBs = false, metaSendsEsc = false, altSendsEsc = false;
  bool lineFeed = false;
};

struct MouseEvent {
  uint32_t action = GHOSTTY_MOUSE_ACTION_PRESS;
  uint32_t button = GHOSTTY_MOUSE_BUTTON_NONE;
  uint32_t mods = 0;
  GhosttyMousePosition pos{0, 0};
};

struct MouseEncoder {
  GhosttyMouseEncoderSize size{};
  bool x10 = false, normal = false, button = false, any = false;
  bool utf8 = false, sgr = false, urxvt = false, sgrPixels = false;
  // kept across events: the buttons held, and the last position a motion was reported at
  uint32_t held = 0;  // bit b for button b (1..3)
  bool lastValid = false;
  int64_t lastX = -1, lastY = -1;
};

// The bytes for one key event (legacy xterm encoding) and for one mouse event (empty when the tracking
// mode does not want it).
std::string encodeKey(const KeyEncoder& enc, const KeyEvent& ev);
std::string encodeMouse(MouseEncoder& enc, const MouseEvent& ev);

// Runs the body of an entry point: no exception leaves the C interface. Out of memory becomes
// GHOSTTY_OUT_OF_MEMORY, anything else (a callback that threw) GHOSTTY_INVALID_VALUE.
template <class F>
GhosttyResult guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return GHOSTTY_OUT_OF_MEMORY;
  } catch (...) {
    return GHOSTTY_INVALID_VALUE;
  }
}

// A grid reference carries the screen, the physical row, the column and the screen's layout
// generation; a reference of an older layout is refused.
struct DecodedRef {
  Screen* screen;
  uint32_t phys;
  uint16_t col;
};
bool decodeRef(const GhosttyGridRef* ref, DecodedRef& d);

GhosttyKittyGraphicsImpl* kittyStore(Terminal& t);
GhosttyDecodePngFn pngDecoder();

}  // namespace vt
