#pragma once

// The engine's enumerations as the program uses them. Every value is the engine header's; mapping a
// number back to a member accepts exactly the listed members and throws UnknownValueError otherwise.

#include "bindings/Result.h"

#include <cstdint>
#include <vt_abi.h>

namespace libghostty {

enum class TerminalOption : uint32_t {
    writePty = GHOSTTY_TERMINAL_OPT_WRITE_PTY,
    bell = GHOSTTY_TERMINAL_OPT_BELL,
    enquiry = GHOSTTY_TERMINAL_OPT_ENQUIRY,
    titleChanged = GHOSTTY_TERMINAL_OPT_TITLE_CHANGED,
    size = GHOSTTY_TERMINAL_OPT_SIZE,
    colorScheme = GHOSTTY_TERMINAL_OPT_COLOR_SCHEME,
    deviceAttributes = GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES,
    colorForeground = GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND,
    colorBackground = GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND,
    colorCursor = GHOSTTY_TERMINAL_OPT_COLOR_CURSOR,
    colorPalette = GHOSTTY_TERMINAL_OPT_COLOR_PALETTE,
    kittyImageStorageLimit = GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT,
    apcMaxBytes = GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES,
};

enum class TerminalScreen : int32_t {
    primary = GHOSTTY_SCREEN_PRIMARY,
    alternate = GHOSTTY_SCREEN_ALTERNATE,
};

enum class TerminalScrollViewportTag : uint32_t {
    top = GHOSTTY_SCROLL_VIEWPORT_TOP,
    bottom = GHOSTTY_SCROLL_VIEWPORT_BOTTOM,
    delta = GHOSTTY_SCROLL_VIEWPORT_DELTA,
};

enum class RenderStateDirty : int32_t {
    false_ = GHOSTTY_RENDER_STATE_DIRTY_FALSE,
    partial = GHOSTTY_RENDER_STATE_DIRTY_PARTIAL,
    full = GHOSTTY_RENDER_STATE_DIRTY_FULL,
};

// The binding's own dirty level; maps one to one onto RenderStateDirty and never crosses the boundary.
enum class DirtyState { clean, partial, full };

enum class RenderStateCursorVisualStyle : int32_t {
    bar = GHOSTTY_CURSOR_BAR,
    block = GHOSTTY_CURSOR_BLOCK,
    underline = GHOSTTY_CURSOR_UNDERLINE,
    blockHollow = GHOSTTY_CURSOR_BLOCK_HOLLOW,
};

enum class CellWide : int32_t {
    narrow = GHOSTTY_CELL_WIDE_NARROW,
    wide = GHOSTTY_CELL_WIDE_WIDE,
    spacerTail = GHOSTTY_CELL_WIDE_SPACER_TAIL,
    spacerHead = GHOSTTY_CELL_WIDE_SPACER_HEAD,
};

enum class PointTag : uint32_t {
    active = GHOSTTY_POINT_ACTIVE,
    screen = GHOSTTY_POINT_SCREEN,
};

enum class StyleColorTag : uint32_t {
    none = GHOSTTY_STYLE_COLOR_NONE,
    palette = GHOSTTY_STYLE_COLOR_PALETTE,
    rgb = GHOSTTY_STYLE_COLOR_RGB,
};

enum class SgrUnderline : int32_t {
    none = GHOSTTY_SGR_UNDERLINE_NONE,
    single = GHOSTTY_SGR_UNDERLINE_SINGLE,
    double_ = GHOSTTY_SGR_UNDERLINE_DOUBLE,
    curly = GHOSTTY_SGR_UNDERLINE_CURLY,
    dotted = GHOSTTY_SGR_UNDERLINE_DOTTED,
    dashed = GHOSTTY_SGR_UNDERLINE_DASHED,
};

enum class ColorScheme : uint32_t {
    light = GHOSTTY_COLOR_SCHEME_LIGHT,
    dark = GHOSTTY_COLOR_SCHEME_DARK,
};

enum class KeyAction : uint32_t {
    release = GHOSTTY_KEY_ACTION_RELEASE,
    press = GHOSTTY_KEY_ACTION_PRESS,
    repeat = GHOSTTY_KEY_ACTION_REPEAT,
};

enum class MouseAction : uint32_t {
    press = GHOSTTY_MOUSE_ACTION_PRESS,
    release = GHOSTTY_MOUSE_ACTION_RELEASE,
    motion = GHOSTTY_MOUSE_ACTION_MOTION,
};

enum class MouseButton : uint32_t {
    none = GHOSTTY_MOUSE_BUTTON_NONE,
    left = GHOSTTY_MOUSE_BUTTON_LEFT,
    right = GHOSTTY_MOUSE_BUTTON_RIGHT,
    middle = GHOSTTY_MOUSE_BUTTON_MIDDLE,
    four = GHOSTTY_MOUSE_BUTTON_FOUR,
    five = GHOSTTY_MOUSE_BUTTON_FIVE,
};

enum class FocusEvent : uint32_t {
    gained = GHOSTTY_FOCUS_GAINED,
    lost = GHOSTTY_FOCUS_LOST,
};

enum class SizeReportStyle : uint32_t { mode2048 = GHOSTTY_SIZE_REPORT_MODE_2048 };

enum class FormatterFormat : uint32_t { plain = GHOSTTY_FORMATTER_FORMAT_PLAIN };

enum class KittyImageFormat : uint32_t {
    rgb = GHOSTTY_KITTY_IMAGE_FORMAT_RGB,
    rgba = GHOSTTY_KITTY_IMAGE_FORMAT_RGBA,
    png = GHOSTTY_KITTY_IMAGE_FORMAT_PNG,
    grayAlpha = GHOSTTY_KITTY_IMAGE_FORMAT_GRAY_ALPHA,
    gray = GHOSTTY_KITTY_IMAGE_FORMAT_GRAY,
};

enum class KittyImageCompression : uint32_t {
    none = GHOSTTY_KITTY_IMAGE_COMPRESSION_NONE,
    zlibDeflate = GHOSTTY_KITTY_IMAGE_COMPRESSION_ZLIB,
};

// The mouse tracking the remote program asked for, as the binding reads it from the terminal's modes.
enum class MouseTrackingMode { none, x10, normal, button, any };

// The engine's physical keys (176 members, 0 to 175), taken as they are from the engine header.
using Key = ::GhosttyKey;

// Modifier bits of key and mouse events.
enum Mods : uint32_t {
    modShift = GHOSTTY_MODS_SHIFT,
    modCtrl = GHOSTTY_MODS_CTRL,
    modAlt = GHOSTTY_MODS_ALT,
    modMeta = GHOSTTY_MODS_SUPER,
};

// Number -> member, exactly the members above; anything else throws "Unknown value for <Name>: n".
TerminalScreen terminalScreenFrom(int64_t value);
RenderStateDirty renderStateDirtyFrom(int64_t value);
RenderStateCursorVisualStyle cursorVisualStyleFrom(int64_t value);
CellWide cellWideFrom(int64_t value);
StyleColorTag styleColorTagFrom(int64_t value);
SgrUnderline sgrUnderlineFrom(int64_t value);
KittyImageFormat kittyImageFormatFrom(int64_t value);
KittyImageCompression kittyImageCompressionFrom(int64_t value);

DirtyState dirtyStateFrom(RenderStateDirty dirty);
RenderStateDirty renderStateDirtyOf(DirtyState state);

// Text forms: the enumeration's name, a point and the member's name ("PointTag.screen").
const char* toString(RenderStateCursorVisualStyle value);
const char* toString(PointTag value);
const char* toString(MouseTrackingMode value);

} // namespace libghostty
