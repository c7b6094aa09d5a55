// The C interface of the terminal engine (libkorvane-vt.so), shared by the engine and its binding.
// A binding needs nothing but this header: each entry point below states what it reads and writes,
// who owns every pointer in and out and for how long, which callbacks may run inside it, and the
// result codes it returns. The rules common to all entry points, including those for calls made from
// inside a callback, head the list of entry points.
//
// Conventions:
//  - Every entry point that reports an outcome returns a GhosttyResult (0 success, -1 out of memory,
//    -2 invalid value, -3 output buffer too small, -4 value not set) and nothing else.
//  - Enumerations and options cross the boundary as uint32_t; records have fixed little-endian layouts,
//    checked at the end of this header.
//  - Everything runs on one thread. Callbacks run only inside ghostty_terminal_vt_write (see below).
#ifndef KORVANE_VT_ABI_H
#define KORVANE_VT_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VT_EXTERN_C extern "C"
#else
#define VT_EXTERN_C
#include <assert.h>
#endif

#if defined(KORVANE_VT_BUILDING)
#define VT_API VT_EXTERN_C __attribute__((visibility("default")))
#else
#define VT_API VT_EXTERN_C
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- results ------------------------------------------------------------------------------------
typedef int32_t GhosttyResult;
enum {
  GHOSTTY_SUCCESS = 0,
  GHOSTTY_OUT_OF_MEMORY = -1,
  GHOSTTY_INVALID_VALUE = -2,
  GHOSTTY_OUT_OF_SPACE = -3,
  GHOSTTY_NO_VALUE = -4,
};

// ---- enumerations (values cross the boundary as u32 / i32) ------------------------------------
enum GhosttyTerminalOption {
  GHOSTTY_TERMINAL_OPT_WRITE_PTY = 1,
  GHOSTTY_TERMINAL_OPT_BELL = 2,
  GHOSTTY_TERMINAL_OPT_ENQUIRY = 3,
  GHOSTTY_TERMINAL_OPT_TITLE_CHANGED = 5,
  GHOSTTY_TERMINAL_OPT_SIZE = 6,
  GHOSTTY_TERMINAL_OPT_COLOR_SCHEME = 7,
  GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES = 8,
  GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND = 11,
  GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND = 12,
  GHOSTTY_TERMINAL_OPT_COLOR_CURSOR = 13,
  GHOSTTY_TERMINAL_OPT_COLOR_PALETTE = 14,
  GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT = 15,
  GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES = 19,
};

enum GhosttyTerminalData {
  GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN = 6,
  GHOSTTY_TERMINAL_DATA_SCROLLBAR = 9,
  GHOSTTY_TERMINAL_DATA_TOTAL_ROWS = 14,
  GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS = 15,
  GHOSTTY_TERMINAL_DATA_COLOR_CURSOR = 20,
  GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS = 30,
};

enum GhosttyTerminalScreen { GHOSTTY_SCREEN_PRIMARY = 0, GHOSTTY_SCREEN_ALTERNATE = 1 };

enum GhosttyScrollViewportTag {
  GHOSTTY_SCROLL_VIEWPORT_TOP = 0,
  GHOSTTY_SCROLL_VIEWPORT_BOTTOM = 1,
  GHOSTTY_SCROLL_VIEWPORT_DELTA = 2,
};

enum GhosttyRenderStateData {
  GHOSTTY_RENDER_STATE_DATA_COLS = 1,
  GHOSTTY_RENDER_STATE_DATA_ROWS = 2,
  GHOSTTY_RENDER_STATE_DATA_DIRTY = 3,
  GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR = 4,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE = 10,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE = 11,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING = 12,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD_INPUT = 13,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_HAS_VALUE = 14,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X = 15,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y = 16,
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_WIDE_TAIL = 17,
};

enum GhosttyRenderStateDirty {
  GHOSTTY_RENDER_STATE_DIRTY_FALSE = 0,
  GHOSTTY_RENDER_STATE_DIRTY_PARTIAL = 1,
  GHOSTTY_RENDER_STATE_DIRTY_FULL = 2,
};

enum GhosttyRenderStateOption { GHOSTTY_RENDER_STATE_OPT_DIRTY = 0 };
enum GhosttyRenderStateRowData { GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY = 1, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS = 3 };
enum GhosttyRenderStateRowOption { GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY = 0 };

enum GhosttyRenderStateRowCellsData {
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW = 1,
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE = 2,
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN = 3,
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF = 4,
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR = 5,
};

enum GhosttyCursorVisualStyle {
  GHOSTTY_CURSOR_BAR = 0,
  GHOSTTY_CURSOR_BLOCK = 1,
  GHOSTTY_CURSOR_UNDERLINE = 2,
  GHOSTTY_CURSOR_BLOCK_HOLLOW = 3,
};

enum GhosttyCellData { GHOSTTY_CELL_DATA_CODEPOINT = 1, GHOSTTY_CELL_DATA_WIDE = 3, GHOSTTY_CELL_DATA_STYLE_ID = 6 };
enum GhosttyCellWide {
  GHOSTTY_CELL_WIDE_NARROW = 0,
  GHOSTTY_CELL_WIDE_WIDE = 1,
  GHOSTTY_CELL_WIDE_SPACER_TAIL = 2,
  GHOSTTY_CELL_WIDE_SPACER_HEAD = 3,
};
enum GhosttyRowData { GHOSTTY_ROW_DATA_WRAP = 1 };

enum GhosttyPointTag { GHOSTTY_POINT_ACTIVE = 0, GHOSTTY_POINT_SCREEN = 2 };
enum GhosttyStyleColorTag {
  GHOSTTY_STYLE_COLOR_NONE = 0,
  GHOSTTY_STYLE_COLOR_PALETTE = 1,
  GHOSTTY_STYLE_COLOR_RGB = 2
};
enum GhosttySgrUnderline {
  GHOSTTY_SGR_UNDERLINE_NONE = 0,
  GHOSTTY_SGR_UNDERLINE_SINGLE = 1,
  GHOSTTY_SGR_UNDERLINE_DOUBLE = 2,
  GHOSTTY_SGR_UNDERLINE_CURLY = 3,
  GHOSTTY_SGR_UNDERLINE_DOTTED = 4,
  GHOSTTY_SGR_UNDERLINE_DASHED = 5,
};
enum GhosttyColorScheme { GHOSTTY_COLOR_SCHEME_LIGHT = 0, GHOSTTY_COLOR_SCHEME_DARK = 1 };

enum GhosttyKeyAction { GHOSTTY_KEY_ACTION_RELEASE = 0, GHOSTTY_KEY_ACTION_PRESS = 1, GHOSTTY_KEY_ACTION_REPEAT = 2 };
enum GhosttyMods {
  GHOSTTY_MODS_SHIFT = 1,
  GHOSTTY_MODS_CTRL = 2,
  GHOSTTY_MODS_ALT = 4,
  GHOSTTY_MODS_SUPER = 8,
};
enum GhosttyMouseAction {
  GHOSTTY_MOUSE_ACTION_PRESS = 0,
  GHOSTTY_MOUSE_ACTION_RELEASE = 1,
  GHOSTTY_MOUSE_ACTION_MOTION = 2
};
enum GhosttyMouseButton {
  GHOSTTY_MOUSE_BUTTON_NONE = 0,
  GHOSTTY_MOUSE_BUTTON_LEFT = 1,
  GHOSTTY_MOUSE_BUTTON_RIGHT = 2,
  GHOSTTY_MOUSE_BUTTON_MIDDLE = 3,
  GHOSTTY_MOUSE_BUTTON_FOUR = 4,
  GHOSTTY_MOUSE_BUTTON_FIVE = 5,
};
enum GhosttyMouseEncoderOption { GHOSTTY_MOUSE_ENCODER_OPT_SIZE = 2 };
enum GhosttyFocusEvent { GHOSTTY_FOCUS_GAINED = 0, GHOSTTY_FOCUS_LOST = 1 };
enum GhosttySizeReportStyle { GHOSTTY_SIZE_REPORT_MODE_2048 = 0 };
enum GhosttyFormatterFormat { GHOSTTY_FORMATTER_FORMAT_PLAIN = 0 };
enum GhosttyKittyImageFormat {
  GHOSTTY_KITTY_IMAGE_FORMAT_RGB = 0,
  GHOSTTY_KITTY_IMAGE_FORMAT_RGBA = 1,
  GHOSTTY_KITTY_IMAGE_FORMAT_PNG = 2,
  GHOSTTY_KITTY_IMAGE_FORMAT_GRAY_ALPHA = 3,
  GHOSTTY_KITTY_IMAGE_FORMAT_GRAY = 4,
};
enum GhosttyKittyImageCompression {
  GHOSTTY_KITTY_IMAGE_COMPRESSION_NONE = 0,
  GHOSTTY_KITTY_IMAGE_COMPRESSION_ZLIB = 1
};
enum GhosttyKittyGraphicsData { GHOSTTY_KITTY_GRAPHICS_DATA_PLACEMENT_ITERATOR = 1 };
enum GhosttyKittyGraphicsImageData {
  GHOSTTY_KITTY_IMAGE_DATA_ID = 1,
  GHOSTTY_KITTY_IMAGE_DATA_WIDTH = 3,
  GHOSTTY_KITTY_IMAGE_DATA_HEIGHT = 4,
  GHOSTTY_KITTY_IMAGE_DATA_FORMAT = 5,
  GHOSTTY_KITTY_IMAGE_DATA_COMPRESSION = 6,
  GHOSTTY_KITTY_IMAGE_DATA_DATA_PTR = 7,
  GHOSTTY_KITTY_IMAGE_DATA_DATA_LEN = 8,
};
enum GhosttyKittyGraphicsPlacementData {
  GHOSTTY_KITTY_PLACEMENT_DATA_IMAGE_ID = 1,
  GHOSTTY_KITTY_PLACEMENT_DATA_PLACEMENT_ID = 2,
  GHOSTTY_KITTY_PLACEMENT_DATA_IS_VIRTUAL = 3,
  GHOSTTY_KITTY_PLACEMENT_DATA_X_OFFSET = 4,
  GHOSTTY_KITTY_PLACEMENT_DATA_Y_OFFSET = 5,
  GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_X = 6,
  GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_Y = 7,
  GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_WIDTH = 8,
  GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_HEIGHT = 9,
  GHOSTTY_KITTY_PLACEMENT_DATA_COLUMNS = 10,
  GHOSTTY_KITTY_PLACEMENT_DATA_ROWS = 11,
  GHOSTTY_KITTY_PLACEMENT_DATA_Z = 12,
};
enum GhosttySysOption { GHOSTTY_SYS_OPT_DECODE_PNG = 1 };

// Physical keys, for ghostty_key_event_set_key: 176 values, 0 to 175, in this order. What the key
// encoder makes of each (legacy xterm encoding):
//  - modifier and lock keys (Alt, Control, Meta, Shift left and right, CapsLock, NumLock, ScrollLock,
//    Fn, FnLock) never produce bytes;
//  - arrows, Home, End, Insert, Delete, PageUp, PageDown (and their numpad twins), F1 to F25, Enter,
//    Tab, Backspace and Escape produce their sequences, honouring the terminal's modes and the
//    modifiers; in application keypad mode the numpad digits and operators produce SS3 sequences;
//  - every other key produces the event's text (set with ghostty_key_event_set_utf8), or, with Ctrl
//    or Alt held, the control character or the character of its US-layout position. Without text
//    and without Ctrl or Alt, Space gives a space and every other such key gives nothing: an empty
//    result with GHOSTTY_SUCCESS.
//  - values above 175 behave like GHOSTTY_KEY_UNIDENTIFIED.
enum GhosttyKey {
  GHOSTTY_KEY_UNIDENTIFIED = 0,
  GHOSTTY_KEY_BACKQUOTE = 1,
  GHOSTTY_KEY_BACKSLASH = 2,
  GHOSTTY_KEY_BRACKET_LEFT = 3,
  GHOSTTY_KEY_BRACKET_RIGHT = 4,
  GHOSTTY_KEY_COMMA = 5,
  GHOSTTY_KEY_DIGIT0 = 6,
  GHOSTTY_KEY_DIGIT1 = 7,
  GHOSTTY_KEY_DIGIT2 = 8,
  GHOSTTY_KEY_DIGIT3 = 9,
  GHOSTTY_KEY_DIGIT4 = 10,
  GHOSTTY_KEY_DIGIT5 = 11,
  GHOSTTY_KEY_DIGIT6 = 12,
  GHOSTTY_KEY_DIGIT7 = 13,
  GHOSTTY_KEY_DIGIT8 = 14,
  GHOSTTY_KEY_DIGIT9 = 15,
  GHOSTTY_KEY_EQUAL = 16,
  GHOSTTY_KEY_INTL_BACKSLASH = 17,
  GHOSTTY_KEY_INTL_RO = 18,
  GHOSTTY_KEY_INTL_YEN = 19,
  GHOSTTY_KEY_A = 20,
  GHOSTTY_KEY_B = 21,
  GHOSTTY_KEY_C = 22,
  GHOSTTY_KEY_D = 23,
  GHOSTTY_KEY_E = 24,
  GHOSTTY_KEY_F = 25,
  GHOSTTY_KEY_G = 26,
  GHOSTTY_KEY_H = 27,
  GHOSTTY_KEY_I = 28,
  GHOSTTY_KEY_J = 29,
  GHOSTTY_KEY_K = 30,
  GHOSTTY_KEY_L = 31,
  GHOSTTY_KEY_M = 32,
  GHOSTTY_KEY_N = 33,
  GHOSTTY_KEY_O = 34,
  GHOSTTY_KEY_P = 35,
  GHOSTTY_KEY_Q = 36,
  GHOSTTY_KEY_R = 37,
  GHOSTTY_KEY_S = 38,
  GHOSTTY_KEY_T = 39,
  GHOSTTY_KEY_U = 40,
  GHOSTTY_KEY_V = 41,
  GHOSTTY_KEY_W = 42,
  GHOSTTY_KEY_X = 43,
  GHOSTTY_KEY_Y = 44,
  GHOSTTY_KEY_Z = 45,
  GHOSTTY_KEY_MINUS = 46,
  GHOSTTY_KEY_PERIOD = 47,
  GHOSTTY_KEY_QUOTE = 48,
  GHOSTTY_KEY_SEMICOLON = 49,
  GHOSTTY_KEY_SLASH = 50,
  GHOSTTY_KEY_ALT_LEFT = 51,
  GHOSTTY_KEY_ALT_RIGHT = 52,
  GHOSTTY_KEY_BACKSPACE = 53,
  GHOSTTY_KEY_CAPS_LOCK = 54,
  GHOSTTY_KEY_CONTEXT_MENU = 55,
  GHOSTTY_KEY_CONTROL_LEFT = 56,
  GHOSTTY_KEY_CONTROL_RIGHT = 57,
  GHOSTTY_KEY_ENTER = 58,
  GHOSTTY_KEY_META_LEFT = 59,
  GHOSTTY_KEY_META_RIGHT = 60,
  GHOSTTY_KEY_SHIFT_LEFT = 61,
  GHOSTTY_KEY_SHIFT_RIGHT = 62,
  GHOSTTY_KEY_SPACE = 63,
  GHOSTTY_KEY_TAB = 64,
  GHOSTTY_KEY_CONVERT = 65,
  GHOSTTY_KEY_KANA_MODE = 66,
  GHOSTTY_KEY_NON_CONVERT = 67,
  GHOSTTY_KEY_DELETE = 68,
  GHOSTTY_KEY_END = 69,
  GHOSTTY_KEY_HELP = 70,
  GHOSTTY_KEY_HOME = 71,
  GHOSTTY_KEY_INSERT = 72,
  GHOSTTY_KEY_PAGE_DOWN = 73,
  GHOSTTY_KEY_PAGE_UP = 74,
  GHOSTTY_KEY_ARROW_DOWN = 75,
  GHOSTTY_KEY_ARROW_LEFT = 76,
  GHOSTTY_KEY_ARROW_RIGHT = 77,
  GHOSTTY_KEY_ARROW_UP = 78,
  GHOSTTY_KEY_NUM_LOCK = 79,
  GHOSTTY_KEY_NUMPAD0 = 80,
  GHOSTTY_KEY_NUMPAD1 = 81,
  GHOSTTY_KEY_NUMPAD2 = 82,
  GHOSTTY_KEY_NUMPAD3 = 83,
  GHOSTTY_KEY_NUMPAD4 = 84,
  GHOSTTY_KEY_NUMPAD5 = 85,
  GHOSTTY_KEY_NUMPAD6 = 86,
  GHOSTTY_KEY_NUMPAD7 = 87,
  GHOSTTY_KEY_NUMPAD8 = 88,
  GHOSTTY_KEY_NUMPAD9 = 89,
  GHOSTTY_KEY_NUMPAD_ADD = 90,
  GHOSTTY_KEY_NUMPAD_BACKSPACE = 91,
  GHOSTTY_KEY_NUMPAD_CLEAR = 92,
  GHOSTTY_KEY_NUMPAD_CLEAR_ENTRY = 93,
  GHOSTTY_KEY_NUMPAD_COMMA = 94,
  GHOSTTY_KEY_NUMPAD_DECIMAL = 95,
  GHOSTTY_KEY_NUMPAD_DIVIDE = 96,
  GHOSTTY_KEY_NUMPAD_ENTER = 97,
  GHOSTTY_KEY_NUMPAD_EQUAL = 98,
  GHOSTTY_KEY_NUMPAD_MEMORY_ADD = 99,
  GHOSTTY_KEY_NUMPAD_MEMORY_CLEAR = 100,
  GHOSTTY_KEY_NUMPAD_MEMORY_RECALL = 101,
  GHOSTTY_KEY_NUMPAD_MEMORY_STORE = 102,
  GHOSTTY_KEY_NUMPAD_MEMORY_SUBTRACT = 103,
  GHOSTTY_KEY_NUMPAD_MULTIPLY = 104,
  GHOSTTY_KEY_NUMPAD_PAREN_LEFT = 105,
  GHOSTTY_KEY_NUMPAD_PAREN_RIGHT = 106,
  GHOSTTY_KEY_NUMPAD_SUBTRACT = 107,
  GHOSTTY_KEY_NUMPAD_SEPARATOR = 108,
  GHOSTTY_KEY_NUMPAD_UP = 109,
  GHOSTTY_KEY_NUMPAD_DOWN = 110,
  GHOSTTY_KEY_NUMPAD_RIGHT = 111,
  GHOSTTY_KEY_NUMPAD_LEFT = 112,
  GHOSTTY_KEY_NUMPAD_BEGIN = 113,
  GHOSTTY_KEY_NUMPAD_HOME = 114,
  GHOSTTY_KEY_NUMPAD_END = 115,
  GHOSTTY_KEY_NUMPAD_INSERT = 116,
  GHOSTTY_KEY_NUMPAD_DELETE = 117,
  GHOSTTY_KEY_NUMPAD_PAGE_UP = 118,
  GHOSTTY_KEY_NUMPAD_PAGE_DOWN = 119,
  GHOSTTY_KEY_ESCAPE = 120,
  GHOSTTY_KEY_F1 = 121,
  GHOSTTY_KEY_F2 = 122,
  GHOSTTY_KEY_F3 = 123,
  GHOSTTY_KEY_F4 = 124,
  GHOSTTY_KEY_F5 = 125,
  GHOSTTY_KEY_F6 = 126,
  GHOSTTY_KEY_F7 = 127,
  GHOSTTY_KEY_F8 = 128,
  GHOSTTY_KEY_F9 = 129,
  GHOSTTY_KEY_F10 = 130,
  GHOSTTY_KEY_F11 = 131,
  GHOSTTY_KEY_F12 = 132,
  GHOSTTY_KEY_F13 = 133,
  GHOSTTY_KEY_F14 = 134,
  GHOSTTY_KEY_F15 = 135,
  GHOSTTY_KEY_F16 = 136,
  GHOSTTY_KEY_F17 = 137,
  GHOSTTY_KEY_F18 = 138,
  GHOSTTY_KEY_F19 = 139,
  GHOSTTY_KEY_F20 = 140,
  GHOSTTY_KEY_F21 = 141,
  GHOSTTY_KEY_F22 = 142,
  GHOSTTY_KEY_F23 = 143,
  GHOSTTY_KEY_F24 = 144,
  GHOSTTY_KEY_F25 = 145,
  GHOSTTY_KEY_FN = 146,
  GHOSTTY_KEY_FN_LOCK = 147,
  GHOSTTY_KEY_PRINT_SCREEN = 148,
  GHOSTTY_KEY_SCROLL_LOCK = 149,
  GHOSTTY_KEY_PAUSE = 150,
  GHOSTTY_KEY_BROWSER_BACK = 151,
  GHOSTTY_KEY_BROWSER_FAVORITES = 152,
  GHOSTTY_KEY_BROWSER_FORWARD = 153,
  GHOSTTY_KEY_BROWSER_HOME = 154,
  GHOSTTY_KEY_BROWSER_REFRESH = 155,
  GHOSTTY_KEY_BROWSER_SEARCH = 156,
  GHOSTTY_KEY_BROWSER_STOP = 157,
  GHOSTTY_KEY_EJECT = 158,
  GHOSTTY_KEY_LAUNCH_APP1 = 159,
  GHOSTTY_KEY_LAUNCH_APP2 = 160,
  GHOSTTY_KEY_LAUNCH_MAIL = 161,
  GHOSTTY_KEY_MEDIA_PLAY_PAUSE = 162,
  GHOSTTY_KEY_MEDIA_SELECT = 163,
  GHOSTTY_KEY_MEDIA_STOP = 164,
  GHOSTTY_KEY_MEDIA_TRACK_NEXT = 165,
  GHOSTTY_KEY_MEDIA_TRACK_PREVIOUS = 166,
  GHOSTTY_KEY_POWER = 167,
  GHOSTTY_KEY_SLEEP = 168,
  GHOSTTY_KEY_AUDIO_VOLUME_DOWN = 169,
  GHOSTTY_KEY_AUDIO_VOLUME_MUTE = 170,
  GHOSTTY_KEY_AUDIO_VOLUME_UP = 171,
  GHOSTTY_KEY_WAKE_UP = 172,
  GHOSTTY_KEY_COPY = 173,
  GHOSTTY_KEY_CUT = 174,
  GHOSTTY_KEY_PASTE = 175,
};
#define GHOSTTY_KEY_COUNT 176

// A packed mode: the mode number in the low 15 bits, bit 15 set for an ANSI mode.
#define GHOSTTY_MODE_ANSI_BIT 0x8000u

// ---- opaque handles -----------------------------------------------------------------------------
typedef struct GhosttyTerminalImpl GhosttyTerminalImpl;
typedef struct GhosttyRenderStateImpl GhosttyRenderStateImpl;
typedef struct GhosttyRenderStateRowIteratorImpl GhosttyRenderStateRowIteratorImpl;
typedef struct GhosttyRenderStateRowCellsImpl GhosttyRenderStateRowCellsImpl;
typedef struct GhosttyKeyEventImpl GhosttyKeyEventImpl;
typedef struct GhosttyKeyEncoderImpl GhosttyKeyEncoderImpl;
typedef struct GhosttyMouseEventImpl GhosttyMouseEventImpl;
typedef struct GhosttyMouseEncoderImpl GhosttyMouseEncoderImpl;
typedef struct GhosttyFormatterImpl GhosttyFormatterImpl;
typedef struct GhosttyKittyGraphicsImpl GhosttyKittyGraphicsImpl;
typedef struct GhosttyKittyImageImpl GhosttyKittyImageImpl;
typedef struct GhosttyKittyPlacementIteratorImpl GhosttyKittyPlacementIteratorImpl;

// An allocator. Null everywhere means the engine default (malloc/free). The engine hands a non-null one
// only to the PNG decoder callback, which allocates the decoded pixels with ghostty_alloc.
typedef struct GhosttyAllocator {
  void* ctx;
  void* (*alloc)(void* ctx, size_t len);
  void (*free)(void* ctx, void* ptr, size_t len);
} GhosttyAllocator;

// ---- records ------------------------------------------------------------------------------------
typedef struct GhosttyTerminalOptions {
  uint16_t cols;
  uint16_t rows;
  uint32_t _reserved;
  uint64_t max_scrollback;  // rows
} GhosttyTerminalOptions;

typedef struct GhosttyTerminalScrollViewport {
  uint32_t tag;
  uint32_t _pad;
  int64_t delta;  // negative = towards older rows
  uint64_t _reserved;
} GhosttyTerminalScrollViewport;

typedef struct GhosttyPoint {
  uint32_t tag;
  uint32_t _pad0;
  uint16_t x;
  uint16_t _pad1;
  uint32_t y;
  uint64_t _reserved;
} GhosttyPoint;

typedef struct GhosttyGridRef {
  uint64_t size;  // 24
  uint8_t opaque[16];
} GhosttyGridRef;

typedef struct GhosttyStyleColor {
  uint32_t tag;
  uint32_t _pad;
  uint8_t value[8];  // palette index at [0], or r, g, b at [0], [1], [2]
} GhosttyStyleColor;

typedef struct GhosttyStyle {
  uint64_t size;  // 72
  GhosttyStyleColor fg;
  GhosttyStyleColor bg;
  GhosttyStyleColor underline_color;
  bool bold;
  bool italic;
  bool faint;
  bool blink;
  bool inverse;
  bool invisible;
  bool strikethrough;
  bool overline;
  int32_t underline;
  uint32_t _pad;
} GhosttyStyle;

typedef struct GhosttyColorRgb {
  uint8_t r;
  uint8_t g;
  uint8_t b;
} GhosttyColorRgb;

typedef struct GhosttyTerminalScrollbar {
  uint64_t total;
  uint64_t offset;
  uint64_t len;
} GhosttyTerminalScrollbar;

typedef struct GhosttyRenderStateColors {
  uint64_t size;  // 792
  GhosttyColorRgb background;
  GhosttyColorRgb foreground;
  GhosttyColorRgb cursor;
  bool cursor_has_value;
  GhosttyColorRgb palette[256];
  uint8_t _pad[6];
} GhosttyRenderStateColors;

typedef struct GhosttySizeReportSize {
  uint16_t rows;
  uint16_t cols;
  uint32_t cell_width_px;
  uint32_t cell_height_px;
} GhosttySizeReportSize;

#define GHOSTTY_DA_MAX_FEATURES 64
typedef struct GhosttyDeviceAttributes {
  uint16_t primary_level;
  uint16_t primary_features[GHOSTTY_DA_MAX_FEATURES];
  uint8_t _pad0[6];
  size_t primary_feature_count;
  uint16_t secondary_type;
  uint16_t secondary_firmware;
  uint16_t secondary_rom;
  uint16_t _pad1;
  uint32_t tertiary_unit_id;
  uint32_t _pad2;
} GhosttyDeviceAttributes;

typedef struct GhosttyString {
  const uint8_t* ptr;
  size_t len;
} GhosttyString;

typedef struct GhosttyMousePosition {
  float x;
  float y;
} GhosttyMousePosition;

typedef struct GhosttyMouseEncoderSize {
  uint64_t size;  // 40
  uint32_t screen_width;
  uint32_t screen_height;
  uint32_t cell_width;
  uint32_t cell_height;
  uint32_t padding_top;
  uint32_t padding_bottom;
  uint32_t padding_right;
  uint32_t padding_left;
} GhosttyMouseEncoderSize;

typedef struct GhosttyFormatterScreenExtra {
  uint64_t size;  // 16
  bool flags[6];
  uint8_t _pad[2];
} GhosttyFormatterScreenExtra;

typedef struct GhosttyFormatterTerminalExtra {
  uint64_t size;  // 32
  bool flags[6];
  uint8_t _pad[2];
  GhosttyFormatterScreenExtra screen;
} GhosttyFormatterTerminalExtra;

typedef struct GhosttySelection {
  uint64_t size;  // 64
  GhosttyGridRef start;
  GhosttyGridRef end;
  bool rectangle;
  uint8_t _pad[7];
} GhosttySelection;

typedef struct GhosttyFormatterOptions {
  uint64_t size;  // 56
  uint32_t format;
  bool unwrap;
  bool trim;
  uint8_t _pad[2];
  GhosttyFormatterTerminalExtra extra;
  const GhosttySelection* selection;
} GhosttyFormatterOptions;

typedef struct GhosttyPlacementRenderInfo {
  uint64_t size;  // 56
  uint32_t pixel_width;
  uint32_t pixel_height;
  uint32_t grid_cols;
  uint32_t grid_rows;
  int32_t viewport_col;
  int32_t viewport_row;
  bool visible;
  uint8_t _pad0[3];
  uint32_t source_x;
  uint32_t source_y;
  uint32_t source_width;
  uint32_t source_height;
  uint32_t _pad1;
} GhosttyPlacementRenderInfo;

typedef struct GhosttySysImage {
  uint32_t width;
  uint32_t height;
  uint8_t* pixels;
  size_t len;
} GhosttySysImage;

// ---- callbacks ----------------------------------------------------------------------------------
// The engine calls these synchronously, on the calling thread, only inside ghostty_terminal_vt_write
// (the interface also allows ghostty_terminal_resize and ghostty_terminal_set to call back; this
// engine currently does not). The terminal argument is the terminal being written; `ud` is always
// null. Pointers handed to a callback are valid only until it returns. A callback must not throw,
// longjmp or unwind through the engine; one that throws anyway ends the write it interrupted: the
// entry point catches the exception, the rest of that write's bytes are dropped, and the terminal
// stays fully usable. What a callback may call on the terminal it was called for is listed under
// "Re-entrant calls" below; any call on another terminal is allowed.

// Bytes for the remote side (replies to queries). `data` is the engine's memory, valid until return:
// copy it.
typedef void (*GhosttyWritePtyFn)(GhosttyTerminalImpl*, void* ud, const uint8_t* data, size_t len);
// BEL was received.
typedef void (*GhosttyBellFn)(GhosttyTerminalImpl*, void* ud);
// ENQ was received. The returned string's bytes (null or length 0 for no answer) must stay valid
// until the callback has returned; the engine copies at most 1024 bytes at once and keeps no pointer.
typedef GhosttyString (*GhosttyEnquiryFn)(GhosttyTerminalImpl*, void* ud);
// The window title changed (the new title is not passed).
typedef void (*GhosttyTitleChangedFn)(GhosttyTerminalImpl*, void* ud);
// Size queries (CSI 14/16/18 t, in-band size reports). `out` arrives filled with the engine's own
// values (grid size, last cell size given to resize); return true to use what the callback wrote,
// false to keep them.
typedef bool (*GhosttySizeFn)(GhosttyTerminalImpl*, void* ud, GhosttySizeReportSize* out);
// Colour scheme query (CSI ? 996 n). Write GHOSTTY_COLOR_SCHEME_* to `out` and return true; false
// sends no reply.
typedef bool (*GhosttyColorSchemeFn)(GhosttyTerminalImpl*, void* ud, uint32_t* out);
// Device attributes (DA1, DA2, DA3). `out` arrives filled with the engine's defaults (level 62, no
// features, terminal type 1); return true to use what the callback wrote (at most
// GHOSTTY_DA_MAX_FEATURES features are sent), false to keep the defaults.
typedef bool (*GhosttyDeviceAttributesFn)(GhosttyTerminalImpl*, void* ud, GhosttyDeviceAttributes* out);
// Process-wide PNG decoder (ghostty_sys_set), called while a write decodes an inline image. Decode
// `png` (`len` bytes, valid until return) into 8-bit RGBA rows without gaps, allocate the pixels with
// ghostty_alloc(alloc, ...) and fill `out`; the engine takes the pixels over and frees them with
// `alloc`, also on failure. Return false when the data cannot be decoded. `ud` is always null. It
// must not call into any terminal.
typedef bool (*GhosttyDecodePngFn)(void* ud, const GhosttyAllocator* alloc, const uint8_t* png, size_t len,
                                   GhosttySysImage* out);

#ifdef __cplusplus
}
#endif

// ---- the 72 entry points ------------------------------------------------------------------------
// Common rules, unless an entry point says otherwise:
//  - No entry point throws, aborts or returns a code outside GhosttyResult; a null handle or a null
//    out-pointer gives GHOSTTY_INVALID_VALUE (void functions do nothing, bool ones return false,
//    pointer ones return null).
//  - Out-parameters are written only on GHOSTTY_SUCCESS. Exceptions, each stated at its entry point:
//    the required length reported with GHOSTTY_OUT_OF_SPACE (encoders, ghostty_grid_ref_graphemes),
//    the formatter's out-pointers (reset to null and 0 first) and the render-info record (zeroed
//    first).
//  - Records passed by address that begin with a `size` field must have it set by the caller to at
//    least the record's size; a smaller value gives GHOSTTY_INVALID_VALUE.
//  - Pointers passed in are read during the call only and never kept, except the text of
//    ghostty_key_event_set_utf8 and the function pointers of ghostty_terminal_set and ghostty_sys_set.
//    Handles are kept where stated: an iterator refers to what it was bound to, a formatter to its
//    terminal.
//  - The allocator arguments of the _new functions are ignored (null is fine). A _new function
//    returns SUCCESS, INVALID_VALUE (null out) or OUT_OF_MEMORY; the object it makes belongs to the
//    caller and is freed with its _free function, which accepts null. Nothing else frees it.
//  - Everything runs on one thread: the library keeps process-wide state (the PNG decoder), so all
//    calls, on every terminal, come from the same thread.
//
// Re-entrant calls. Inside a callback, on the terminal the callback was called for:
//  - ghostty_terminal_vt_write is ignored: its bytes are dropped;
//  - ghostty_terminal_resize and ghostty_terminal_mode_set return GHOSTTY_INVALID_VALUE and change
//    nothing;
//  - ghostty_terminal_free is deferred: no further callback runs for that terminal, the outer call
//    parses the rest of its bytes without effect on the caller and frees the terminal before it
//    returns. The caller must not use the handle after calling free;
//  - every other entry point works as outside a callback (reads, ghostty_terminal_set, render-state
//    updates, grid references, encoders, formatter, inline images).

typedef GhosttyTerminalImpl* GhosttyTerminal;

// ---- terminal
// Creates a terminal of o.cols x o.rows cells (both 1..65535, at most 2^24 cells) keeping up to
// o.max_scrollback rows of scrollback (clamped to 1,000,000 rows and a cell budget). *out receives the
// handle on success. Returns SUCCESS, INVALID_VALUE (null out, zero size) or OUT_OF_MEMORY (grid too
// large, allocation failed).
VT_API GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminalImpl** out, GhosttyTerminalOptions);
// Frees a terminal and everything it owns. Null is allowed. Afterwards the handle, its kitty graphics
// handle, its image handles and its grid references are invalid; formatters made from it must be
// freed first. Render states hold copies and stay valid. From inside a callback the free is deferred
// (see Re-entrant calls).
VT_API void ghostty_terminal_free(GhosttyTerminalImpl*);
// Feeds `len` bytes received from the remote side. Any split of the stream gives the same result;
// `data` is not kept. May run every terminal callback and the PNG decoder before it returns. Ignored
// for a null terminal, null data, len 0, or when called from a callback of the same terminal.
VT_API void ghostty_terminal_vt_write(GhosttyTerminalImpl*, const uint8_t* data, size_t len);
// Resizes both screens to cols x rows (1..65535, at most 2^24 cells), reflowing the primary screen,
// and records the cell size in pixels (0 when unknown) for size reports and image placement. Returns
// SUCCESS, INVALID_VALUE (null terminal, bad size, called from a callback of this terminal) or
// OUT_OF_MEMORY (grid too large: nothing changes; or memory ran out during the resize).
VT_API GhosttyResult ghostty_terminal_resize(GhosttyTerminalImpl*, uint32_t cols, uint32_t rows, uint32_t cell_width_px,
                                             uint32_t cell_height_px);
// Sets one GhosttyTerminalOption. `value` by option, read during the call (null restores the default
// or unregisters the callback):
//   WRITE_PTY, BELL, ENQUIRY, TITLE_CHANGED, SIZE, COLOR_SCHEME, DEVICE_ATTRIBUTES: the callback's
//     function pointer cast to const void*; the engine keeps the pointer until it is replaced;
//   COLOR_FOREGROUND, COLOR_BACKGROUND, COLOR_CURSOR: const GhosttyColorRgb*;
//   COLOR_PALETTE: const uint8_t[768], entry i at 3i (red, green, blue);
//   KITTY_IMAGE_STORAGE_LIMIT: const uint64_t* bytes (default 64 MiB); lowering it evicts images;
//   APC_MAX_BYTES: const size_t* bytes (default 68157440).
// Returns SUCCESS or INVALID_VALUE (null terminal, unknown option).
VT_API GhosttyResult ghostty_terminal_set(GhosttyTerminalImpl*, uint32_t option, const void* value);
// Reads one GhosttyTerminalData into `out`, whose type depends on the datum:
//   ACTIVE_SCREEN: int32_t (GhosttyTerminalScreen);  SCROLLBAR: GhosttyTerminalScrollbar;
//   TOTAL_ROWS, SCROLLBACK_ROWS: size_t (of the active screen);
//   COLOR_CURSOR: GhosttyColorRgb, NO_VALUE when no cursor colour is set;
//   KITTY_GRAPHICS: GhosttyKittyGraphicsImpl*, a borrowed handle valid until the terminal is freed.
// Returns SUCCESS, INVALID_VALUE (null argument, unknown datum) or NO_VALUE.
VT_API GhosttyResult ghostty_terminal_get(GhosttyTerminalImpl*, uint32_t data, void* out);
// Reads one packed mode (GHOSTTY_MODE_ANSI_BIT | number for ANSI modes, the bare number for DEC
// private modes). Returns SUCCESS or INVALID_VALUE (null argument, mode unknown to the engine).
VT_API GhosttyResult ghostty_terminal_mode_get(GhosttyTerminalImpl*, uint32_t mode, bool* out);
// Sets one packed mode as if the host had set it (without the replies a host would get). Returns
// SUCCESS or INVALID_VALUE (null terminal, unknown mode, called from a callback of this terminal).
VT_API GhosttyResult ghostty_terminal_mode_set(GhosttyTerminalImpl*, uint32_t mode, bool value);
// Moves the primary screen's viewport to the top, to the bottom or by a row delta (negative: towards
// older rows), clamped to the scrollback. Ignored on the alternate screen and for an unknown tag.
VT_API void ghostty_terminal_scroll_viewport(GhosttyTerminalImpl*, GhosttyTerminalScrollViewport);
// Makes a reference to one cell of the active screen: tag ACTIVE counts y from the top of the active
// area, tag SCREEN from the oldest scrollback row. out->size must be set. The reference is plain data
// owned by the caller; it reads INVALID_VALUE after the next resize and must not be used after the
// terminal is freed. Returns SUCCESS or INVALID_VALUE (null argument, unknown tag, point outside).
VT_API GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminalImpl*, GhosttyPoint, GhosttyGridRef* out);

// ---- cells, rows, grid references
// Each reads the referenced cell as it is now. INVALID_VALUE for a null argument, a reference with a
// small size, or a reference made before the last resize.
// The raw cell value, to decode with ghostty_cell_get.
VT_API GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef*, uint64_t* out);
// The raw row value, to decode with ghostty_row_get.
VT_API GhosttyResult ghostty_grid_ref_row(const GhosttyGridRef*, uint64_t* out);
// The cell's style; out->size must be set (at least 72).
VT_API GhosttyResult ghostty_grid_ref_style(const GhosttyGridRef*, GhosttyStyle* out);
// The cell's code points. *out_len always receives the count; OUT_OF_SPACE when it exceeds `cap`
// (nothing copied); `buf` may be null only when the count is 0.
VT_API GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef*, uint32_t* buf, size_t cap, size_t* out_len);
// Decodes a raw cell value: CODEPOINT into uint32_t (0 for an empty cell; the first code point of a
// cluster), WIDE into int32_t (GhosttyCellWide), STYLE_ID into uint16_t. INVALID_VALUE for an unknown
// datum or null out. Style id 0 is the default style. In a render state's raw values an id is the
// render state's own: one per style, naming that style until an update reports DIRTY_FULL. In a grid
// reference's raw value it only tells a styled cell from a default one (read the style itself with
// ghostty_grid_ref_style).
VT_API GhosttyResult ghostty_cell_get(uint64_t cell, uint32_t data, void* out);
// Decodes a raw row value: GHOSTTY_ROW_DATA_WRAP into bool. INVALID_VALUE for anything else.
VT_API GhosttyResult ghostty_row_get(uint64_t row, uint32_t data, void* out);

// ---- render state
// A render state is a snapshot of a terminal's viewport; it copies what it shows and does not refer
// to the terminal afterwards. Row iterators and row-cells iterators refer to the render state they
// were bound to: they must be rebound after each update and must not be used after it is freed.
// A new, empty render state (0 x 0, nothing dirty) until its first update.
VT_API GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderStateImpl** out);
// Frees a render state; iterators bound to it must not be used afterwards.
VT_API void ghostty_render_state_free(GhosttyRenderStateImpl*);
// Takes a snapshot of the terminal (raising the dirty level as rows changed). Allowed inside a
// callback. Returns SUCCESS, INVALID_VALUE (null argument) or OUT_OF_MEMORY (the state must then be
// updated again before it is read).
VT_API GhosttyResult ghostty_render_state_update(GhosttyRenderStateImpl*, GhosttyTerminalImpl*);
// Reads one GhosttyRenderStateData: COLS, ROWS into uint16_t; DIRTY into int32_t
// (GhosttyRenderStateDirty); CURSOR_VISUAL_STYLE into int32_t; CURSOR_VISIBLE, CURSOR_BLINKING,
// CURSOR_PASSWORD_INPUT, CURSOR_VIEWPORT_HAS_VALUE, CURSOR_VIEWPORT_WIDE_TAIL into bool;
// CURSOR_VIEWPORT_X, _Y into uint16_t. The three CURSOR_VIEWPORT_X/_Y/_WIDE_TAIL give NO_VALUE when
// the cursor is outside the viewport. ROW_ITERATOR: `out` is the address of an existing row-iterator
// handle, which is bound to this state before its first row. INVALID_VALUE for a null argument or an
// unknown datum.
VT_API GhosttyResult ghostty_render_state_get(GhosttyRenderStateImpl*, uint32_t data, void* out);
// Option GHOSTTY_RENDER_STATE_OPT_DIRTY with a const int32_t* level (0..2). INVALID_VALUE otherwise.
VT_API GhosttyResult ghostty_render_state_set(GhosttyRenderStateImpl*, uint32_t option, const void* value);
// Default colours and palette of the snapshot; out->size must be set (at least 792).
VT_API GhosttyResult ghostty_render_state_colors_get(GhosttyRenderStateImpl*, GhosttyRenderStateColors* out);
// A new, unbound row iterator (bind it with ghostty_render_state_get, ROW_ITERATOR).
VT_API GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*,
                                                           GhosttyRenderStateRowIteratorImpl** out);
VT_API void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIteratorImpl*);
// Advances to the next row; false at the end, and for an unbound or null iterator.
VT_API bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIteratorImpl*);
// Reads the current row: DIRTY into bool; CELLS: `out` is the address of an existing row-cells
// handle, which is bound to this row before its first cell. INVALID_VALUE when the iterator is not on
// a row, for a null argument or an unknown datum.
VT_API GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIteratorImpl*, uint32_t data, void* out);
// Option GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY with a const bool*. INVALID_VALUE otherwise.
VT_API GhosttyResult ghostty_render_state_row_set(GhosttyRenderStateRowIteratorImpl*, uint32_t option,
                                                  const void* value);
// A new, unbound row-cells iterator (bind it with ghostty_render_state_row_get, CELLS).
VT_API GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCellsImpl** out);
VT_API void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCellsImpl*);
// Advances to the next cell of the row; false at the end of the row and when unbound.
VT_API bool ghostty_render_state_row_cells_next(GhosttyRenderStateRowCellsImpl*);
// Reads the current cell: RAW into uint64_t; STYLE into GhosttyStyle (size set); GRAPHEMES_LEN into
// uint32_t; GRAPHEMES_BUF into a uint32_t buffer of at least GRAPHEMES_LEN entries (the caller sizes
// it; nothing is written for an empty cell); BG_COLOR into GhosttyColorRgb, NO_VALUE unless the cell
// is an empty cell with a background colour. INVALID_VALUE when not on a cell, for a null argument or
// an unknown datum.
// The raw value tells what kind of content a cell holds: two cells with equal raw values hold equally
// many code points when either holds none or one (a cell of several code points carries only the first
// in its raw value), and BG_COLOR answers NO_VALUE for both or for neither. A reader may therefore keep
// what it decoded from a raw value of such a cell and use it again for an equal raw value.
VT_API GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCellsImpl*, uint32_t data, void* out);

// ---- key input
// A key event is a reusable record; its setters ignore a null event and accept any value (unknown
// actions and keys encode to nothing, see GhosttyKey).
// A new key event: a press of GHOSTTY_KEY_UNIDENTIFIED without modifiers or text.
VT_API GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEventImpl** out);
VT_API void ghostty_key_event_free(GhosttyKeyEventImpl*);
// GhosttyKeyAction: press, release or repeat.
VT_API void ghostty_key_event_set_action(GhosttyKeyEventImpl*, uint32_t action);
// GhosttyKey: the physical key.
VT_API void ghostty_key_event_set_key(GhosttyKeyEventImpl*, uint32_t key);
// GhosttyMods bits held.
VT_API void ghostty_key_event_set_mods(GhosttyKeyEventImpl*, uint32_t mods);
// GhosttyMods bits the platform already applied to the text (kept; the legacy encoding ignores them).
VT_API void ghostty_key_event_set_consumed_mods(GhosttyKeyEventImpl*, uint32_t mods);
// The key's character without Shift (0 for none); used for Ctrl and Alt combinations.
VT_API void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEventImpl*, uint32_t codepoint);
// The key's UTF-8 text (null for none). The event keeps the pointer, not a copy: the text must stay
// valid until the next set_utf8 on this event or its free.
VT_API void ghostty_key_event_set_utf8(GhosttyKeyEventImpl*, const char* text, size_t len);
// True while an input method composes: the event then encodes to nothing.
VT_API void ghostty_key_event_set_composing(GhosttyKeyEventImpl*, bool composing);
// A new key encoder with every keyboard mode off until ghostty_key_encoder_setopt_from_terminal.
VT_API GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoderImpl** out);
VT_API void ghostty_key_encoder_free(GhosttyKeyEncoderImpl*);
// Copies the terminal's keyboard modes into the encoder as they are now (keeps no reference).
VT_API void ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoderImpl*, GhosttyTerminalImpl*);
// Encodes one event into `buf`. *out_len receives the length needed; OUT_OF_SPACE (nothing written)
// when it exceeds `cap` (a null buffer is a size query). Release and composing events, modifier keys
// and keys without an encoding give length 0 with SUCCESS. Returns SUCCESS, OUT_OF_SPACE,
// INVALID_VALUE (null encoder, event or out_len) or OUT_OF_MEMORY.
VT_API GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoderImpl*, GhosttyKeyEventImpl*, char* buf, size_t cap,
                                                size_t* out_len);

// ---- mouse input
// A mouse event is a reusable record; its setters ignore a null event. Positions are device pixels
// relative to the view's top left corner (padding included).
// A new mouse event: a press of no button at 0,0 without modifiers.
VT_API GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEventImpl** out);
VT_API void ghostty_mouse_event_free(GhosttyMouseEventImpl*);
// GhosttyMouseAction: press, release or motion.
VT_API void ghostty_mouse_event_set_action(GhosttyMouseEventImpl*, uint32_t action);
// GhosttyMouseButton (1 left, 2 right, 3 middle, 4 and 5 the wheel, up to 11 for further buttons).
VT_API void ghostty_mouse_event_set_button(GhosttyMouseEventImpl*, uint32_t button);
// GhosttyMods bits held.
VT_API void ghostty_mouse_event_set_mods(GhosttyMouseEventImpl*, uint32_t mods);
// Any float, infinities and NaN included; positions outside the grid are held to its edge.
VT_API void ghostty_mouse_event_set_position(GhosttyMouseEventImpl*, GhosttyMousePosition position);
// A new mouse encoder: no tracking mode and no geometry until it is given both.
VT_API GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoderImpl** out);
VT_API void ghostty_mouse_encoder_free(GhosttyMouseEncoderImpl*);
// Option GHOSTTY_MOUSE_ENCODER_OPT_SIZE with a const GhosttyMouseEncoderSize* (size set), copied.
// Anything else is ignored.
VT_API void ghostty_mouse_encoder_setopt(GhosttyMouseEncoderImpl*, uint32_t option, const void* value);
// Copies the terminal's mouse tracking and format modes into the encoder as they are now.
VT_API void ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoderImpl*, GhosttyTerminalImpl*);
// Encodes one event as the tracking mode wants it (length 0 when it wants nothing). The encoder
// remembers the buttons held and the last cell (or pixel) a motion was reported at. Cell coordinates
// are 1-based and held inside the grid. Under SGR-Pixels (mode 1016) the report carries pixels from
// the grid's top left corner (after the padding), also 1-based like every SGR report: the first pixel
// is 1;1; they are held inside the grid's pixel box. Results as for ghostty_key_encoder_encode.
VT_API GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoderImpl*, GhosttyMouseEventImpl*, char* buf,
                                                  size_t cap, size_t* out_len);

// ---- other encoders
// Each writes its bytes into `buf` with the length rules of ghostty_key_encoder_encode.
// Focus-in or focus-out report. INVALID_VALUE for another event (with *out_len 0).
VT_API GhosttyResult ghostty_focus_encode(uint32_t event, char* buf, size_t cap, size_t* out_len);
// Bytes for pasted text: bracketed (controls other than tab, CR and LF removed) or with line ends as
// CR. `text` is read only (null only when len is 0).
VT_API GhosttyResult ghostty_paste_encode(char* text, size_t len, bool bracketed, char* buf, size_t cap,
                                          size_t* out_len);
// In-band size report (mode 2048) for `size`. INVALID_VALUE for another style.
VT_API GhosttyResult ghostty_size_report_encode(uint32_t style, GhosttySizeReportSize size, char* buf, size_t cap,
                                                size_t* out_len);

// ---- formatter and memory
// Creates a formatter over options.selection (read during the call), whose grid references must name
// the terminal's active screen. The formatter refers to the terminal: free it before the terminal.
// Returns SUCCESS, INVALID_VALUE (null or small records, unknown format, stale or foreign references)
// or OUT_OF_MEMORY. *out is null on failure.
VT_API GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatterImpl** out,
                                                    GhosttyTerminalImpl*, GhosttyFormatterOptions options);
// Formats the selection's text as the screen holds it now. *out receives a buffer allocated with
// `alloc` (null: the engine's default) that the caller owns and returns with
// ghostty_free(alloc, *out, *out_len); an empty text gives a null *out and 0. Returns SUCCESS,
// INVALID_VALUE (null argument, the terminal switched screens since creation) or OUT_OF_MEMORY.
VT_API GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatterImpl*, const GhosttyAllocator*, uint8_t** out,
                                                    size_t* out_len);
// Frees a formatter (null is fine); the terminal is not touched.
VT_API void ghostty_formatter_free(GhosttyFormatterImpl*);
// Returns memory obtained from ghostty_alloc or ghostty_formatter_format_alloc with the same allocator
// (null: the default). A null pointer is ignored.
VT_API void ghostty_free(const GhosttyAllocator*, void* ptr, size_t len);
// Allocates `len` uninitialised bytes with the allocator (null: the default). Null for len 0 or on
// failure.
VT_API void* ghostty_alloc(const GhosttyAllocator*, size_t len);

// ---- kitty graphics
// The store belongs to its terminal (ghostty_terminal_get with GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS).
// Images are stored decoded (format RGB or RGBA, compression NONE).
// Binds an existing placement iterator (`out` is the address of its handle) to a copy of the store's
// placements: those of both screens (the screen not shown keeps its own), in the order they were
// made. The iterator does not see later changes; rebind it for each frame. INVALID_VALUE for a null
// argument or a datum other than GHOSTTY_KITTY_GRAPHICS_DATA_PLACEMENT_ITERATOR.
VT_API GhosttyResult ghostty_kitty_graphics_get(GhosttyKittyGraphicsImpl*, uint32_t data, void* out);
// A borrowed handle on the image with this id, or null. Valid until the next ghostty_terminal_vt_write,
// ghostty_terminal_set or free of its terminal (any of which may delete the image).
VT_API GhosttyKittyImageImpl* ghostty_kitty_graphics_image(GhosttyKittyGraphicsImpl*, uint32_t id);
// Reads one GhosttyKittyGraphicsImageData: ID, WIDTH, HEIGHT, FORMAT, COMPRESSION into uint32_t;
// DATA_PTR into const uint8_t* (the image's own pixels, valid as long as the image handle);
// DATA_LEN into size_t. INVALID_VALUE for a null argument or an unknown datum.
VT_API GhosttyResult ghostty_kitty_graphics_image_get(GhosttyKittyImageImpl*, uint32_t data, void* out);
// A new, unbound placement iterator (bind it with ghostty_kitty_graphics_get). It owns its copy of
// the placements; freeing it frees that copy only.
VT_API GhosttyResult ghostty_kitty_graphics_placement_iterator_new(const GhosttyAllocator*,
                                                                   GhosttyKittyPlacementIteratorImpl** out);
VT_API void ghostty_kitty_graphics_placement_iterator_free(GhosttyKittyPlacementIteratorImpl*);
// Advances to the next placement; false at the end and when unbound.
VT_API bool ghostty_kitty_graphics_placement_next(GhosttyKittyPlacementIteratorImpl*);
// Reads one GhosttyKittyGraphicsPlacementData of the current placement: IS_VIRTUAL into bool, Z into
// int32_t, every other datum into uint32_t. INVALID_VALUE when not on a placement, for a null
// argument or an unknown datum.
VT_API GhosttyResult ghostty_kitty_graphics_placement_get(GhosttyKittyPlacementIteratorImpl*, uint32_t data, void* out);
// Where the current placement shows in the terminal's viewport. out->size must be set; the rest of
// the record is zeroed first. A placement of the screen that is not active is reported with its size
// and `visible` false. Returns SUCCESS or INVALID_VALUE (null argument, no current placement, a
// virtual placement, an image that is not the placement's, a terminal that is not the store's, no
// cell size known yet, or the placement's row is gone).
VT_API GhosttyResult ghostty_kitty_graphics_placement_render_info(GhosttyKittyPlacementIteratorImpl*,
                                                                  GhosttyKittyImageImpl*, GhosttyTerminalImpl*,
                                                                  GhosttyPlacementRenderInfo* out);

// ---- process-wide
// Option GHOSTTY_SYS_OPT_DECODE_PNG: installs the PNG decoder (a GhosttyDecodePngFn cast to
// const void*; null uninstalls; without one PNG images are refused). The last installation wins for
// every terminal. Returns SUCCESS or INVALID_VALUE (unknown option).
VT_API GhosttyResult ghostty_sys_set(uint32_t option, const void* value);

// ---- layout checks ------------------------------------------------------------------------------
// The layouts are those of a 64-bit little-endian target: every record's size, every field's offset
// and every record's alignment is checked here, so a compiler or edit that moves one fails the build.
#ifdef __cplusplus
#define VT_ABI_ALIGNOF(T) alignof(T)
#else
#define VT_ABI_ALIGNOF(T) _Alignof(T)
#endif
#define VT_ABI_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
#define VT_ABI_RECORD(T, sz, al)                \
  static_assert(sizeof(T) == (sz), #T " size"); \
  static_assert(VT_ABI_ALIGNOF(T) == (al), #T " alignment")

static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8, "the interface is defined for 64-bit targets");
static_assert(sizeof(bool) == 1, "bool is one byte");

VT_ABI_RECORD(GhosttyAllocator, 24, 8);
VT_ABI_AT(GhosttyAllocator, ctx, 0);
VT_ABI_AT(GhosttyAllocator, alloc, 8);
VT_ABI_AT(GhosttyAllocator, free, 16);

VT_ABI_RECORD(GhosttyTerminalOptions, 16, 8);
VT_ABI_AT(GhosttyTerminalOptions, cols, 0);
VT_ABI_AT(GhosttyTerminalOptions, rows, 2);
VT_ABI_AT(GhosttyTerminalOptions, _reserved, 4);
VT_ABI_AT(GhosttyTerminalOptions, max_scrollback, 8);

VT_ABI_RECORD(GhosttyTerminalScrollViewport, 24, 8);
VT_ABI_AT(GhosttyTerminalScrollViewport, tag, 0);
VT_ABI_AT(GhosttyTerminalScrollViewport, _pad, 4);
VT_ABI_AT(GhosttyTerminalScrollViewport, delta, 8);
VT_ABI_AT(GhosttyTerminalScrollViewport, _reserved, 16);

VT_ABI_RECORD(GhosttyPoint, 24, 8);
VT_ABI_AT(GhosttyPoint, tag, 0);
VT_ABI_AT(GhosttyPoint, _pad0, 4);
VT_ABI_AT(GhosttyPoint, x, 8);
VT_ABI_AT(GhosttyPoint, _pad1, 10);
VT_ABI_AT(GhosttyPoint, y, 12);
VT_ABI_AT(GhosttyPoint, _reserved, 16);

VT_ABI_RECORD(GhosttyGridRef, 24, 8);
VT_ABI_AT(GhosttyGridRef, size, 0);
VT_ABI_AT(GhosttyGridRef, opaque, 8);

VT_ABI_RECORD(GhosttyStyleColor, 16, 4);
VT_ABI_AT(GhosttyStyleColor, tag, 0);
VT_ABI_AT(GhosttyStyleColor, _pad, 4);
VT_ABI_AT(GhosttyStyleColor, value, 8);

VT_ABI_RECORD(GhosttyStyle, 72, 8);
VT_ABI_AT(GhosttyStyle, size, 0);
VT_ABI_AT(GhosttyStyle, fg, 8);
VT_ABI_AT(GhosttyStyle, bg, 24);
VT_ABI_AT(GhosttyStyle, underline_color, 40);
VT_ABI_AT(GhosttyStyle, bold, 56);
VT_ABI_AT(GhosttyStyle, italic, 57);
VT_ABI_AT(GhosttyStyle, faint, 58);
VT_ABI_AT(GhosttyStyle, blink, 59);
VT_ABI_AT(GhosttyStyle, inverse, 60);
VT_ABI_AT(GhosttyStyle, invisible, 61);
VT_ABI_AT(GhosttyStyle, strikethrough, 62);
VT_ABI_AT(GhosttyStyle, overline, 63);
VT_ABI_AT(GhosttyStyle, underline, 64);
VT_ABI_AT(GhosttyStyle, _pad, 68);

VT_ABI_RECORD(GhosttyColorRgb, 3, 1);
VT_ABI_AT(GhosttyColorRgb, r, 0);
VT_ABI_AT(GhosttyColorRgb, g, 1);
VT_ABI_AT(GhosttyColorRgb, b, 2);

VT_ABI_RECORD(GhosttyTerminalScrollbar, 24, 8);
VT_ABI_AT(GhosttyTerminalScrollbar, total, 0);
VT_ABI_AT(GhosttyTerminalScrollbar, offset, 8);
VT_ABI_AT(GhosttyTerminalScrollbar, len, 16);

VT_ABI_RECORD(GhosttyRenderStateColors, 792, 8);
VT_ABI_AT(GhosttyRenderStateColors, size, 0);
VT_ABI_AT(GhosttyRenderStateColors, background, 8);
VT_ABI_AT(GhosttyRenderStateColors, foreground, 11);
VT_ABI_AT(GhosttyRenderStateColors, cursor, 14);
VT_ABI_AT(GhosttyRenderStateColors, cursor_has_value, 17);
VT_ABI_AT(GhosttyRenderStateColors, palette, 18);
VT_ABI_AT(GhosttyRenderStateColors, _pad, 786);

VT_ABI_RECORD(GhosttySizeReportSize, 12, 4);
VT_ABI_AT(GhosttySizeReportSize, rows, 0);
VT_ABI_AT(GhosttySizeReportSize, cols, 2);
VT_ABI_AT(GhosttySizeReportSize, cell_width_px, 4);
VT_ABI_AT(GhosttySizeReportSize, cell_height_px, 8);

VT_ABI_RECORD(GhosttyDeviceAttributes, 160, 8);
VT_ABI_AT(GhosttyDeviceAttributes, primary_level, 0);
VT_ABI_AT(GhosttyDeviceAttributes, primary_features, 2);
VT_ABI_AT(GhosttyDeviceAttributes, _pad0, 130);
VT_ABI_AT(GhosttyDeviceAttributes, primary_feature_count, 136);
VT_ABI_AT(GhosttyDeviceAttributes, secondary_type, 144);
VT_ABI_AT(GhosttyDeviceAttributes, secondary_firmware, 146);
VT_ABI_AT(GhosttyDeviceAttributes, secondary_rom, 148);
VT_ABI_AT(GhosttyDeviceAttributes, _pad1, 150);
VT_ABI_AT(GhosttyDeviceAttributes, tertiary_unit_id, 152);
VT_ABI_AT(GhosttyDeviceAttributes, _pad2, 156);

VT_ABI_RECORD(GhosttyString, 16, 8);
VT_ABI_AT(GhosttyString, ptr, 0);
VT_ABI_AT(GhosttyString, len, 8);

VT_ABI_RECORD(GhosttyMousePosition, 8, 4);
VT_ABI_AT(GhosttyMousePosition, x, 0);
VT_ABI_AT(GhosttyMousePosition, y, 4);

VT_ABI_RECORD(GhosttyMouseEncoderSize, 40, 8);
VT_ABI_AT(GhosttyMouseEncoderSize, size, 0);
VT_ABI_AT(GhosttyMouseEncoderSize, screen_width, 8);
VT_ABI_AT(GhosttyMouseEncoderSize, screen_height, 12);
VT_ABI_AT(GhosttyMouseEncoderSize, cell_width, 16);
VT_ABI_AT(GhosttyMouseEncoderSize, cell_height, 20);
VT_ABI_AT(GhosttyMouseEncoderSize, padding_top, 24);
VT_ABI_AT(GhosttyMouseEncoderSize, padding_bottom, 28);
VT_ABI_AT(GhosttyMouseEncoderSize, padding_right, 32);
VT_ABI_AT(GhosttyMouseEncoderSize, padding_left, 36);

VT_ABI_RECORD(GhosttyFormatterScreenExtra, 16, 8);
VT_ABI_AT(GhosttyFormatterScreenExtra, size, 0);
VT_ABI_AT(GhosttyFormatterScreenExtra, flags, 8);
VT_ABI_AT(GhosttyFormatterScreenExtra, _pad, 14);

VT_ABI_RECORD(GhosttyFormatterTerminalExtra, 32, 8);
VT_ABI_AT(GhosttyFormatterTerminalExtra, size, 0);
VT_ABI_AT(GhosttyFormatterTerminalExtra, flags, 8);
VT_ABI_AT(GhosttyFormatterTerminalExtra, _pad, 14);
VT_ABI_AT(GhosttyFormatterTerminalExtra, screen, 16);

VT_ABI_RECORD(GhosttySelection, 64, 8);
VT_ABI_AT(GhosttySelection, size, 0);
VT_ABI_AT(GhosttySelection, start, 8);
VT_ABI_AT(GhosttySelection, end, 32);
VT_ABI_AT(GhosttySelection, rectangle, 56);
VT_ABI_AT(GhosttySelection, _pad, 57);

VT_ABI_RECORD(GhosttyFormatterOptions, 56, 8);
VT_ABI_AT(GhosttyFormatterOptions, size, 0);
VT_ABI_AT(GhosttyFormatterOptions, format, 8);
VT_ABI_AT(GhosttyFormatterOptions, unwrap, 12);
VT_ABI_AT(GhosttyFormatterOptions, trim, 13);
VT_ABI_AT(GhosttyFormatterOptions, _pad, 14);
VT_ABI_AT(GhosttyFormatterOptions, extra, 16);
VT_ABI_AT(GhosttyFormatterOptions, extra.flags, 24);
VT_ABI_AT(GhosttyFormatterOptions, extra.screen, 32);
VT_ABI_AT(GhosttyFormatterOptions, extra.screen.flags, 40);
VT_ABI_AT(GhosttyFormatterOptions, selection, 48);

VT_ABI_RECORD(GhosttyPlacementRenderInfo, 56, 8);
VT_ABI_AT(GhosttyPlacementRenderInfo, size, 0);
VT_ABI_AT(GhosttyPlacementRenderInfo, pixel_width, 8);
VT_ABI_AT(GhosttyPlacementRenderInfo, pixel_height, 12);
VT_ABI_AT(GhosttyPlacementRenderInfo, grid_cols, 16);
VT_ABI_AT(GhosttyPlacementRenderInfo, grid_rows, 20);
VT_ABI_AT(GhosttyPlacementRenderInfo, viewport_col, 24);
VT_ABI_AT(GhosttyPlacementRenderInfo, viewport_row, 28);
VT_ABI_AT(GhosttyPlacementRenderInfo, visible, 32);
VT_ABI_AT(GhosttyPlacementRenderInfo, _pad0, 33);
VT_ABI_AT(GhosttyPlacementRenderInfo, source_x, 36);
VT_ABI_AT(GhosttyPlacementRenderInfo, source_y, 40);
VT_ABI_AT(GhosttyPlacementRenderInfo, source_width, 44);
VT_ABI_AT(GhosttyPlacementRenderInfo, source_height, 48);
VT_ABI_AT(GhosttyPlacementRenderInfo, _pad1, 52);

VT_ABI_RECORD(GhosttySysImage, 24, 8);
VT_ABI_AT(GhosttySysImage, width, 0);
VT_ABI_AT(GhosttySysImage, height, 4);
VT_ABI_AT(GhosttySysImage, pixels, 8);
VT_ABI_AT(GhosttySysImage, len, 16);

#undef VT_ABI_AT
#undef VT_ABI_RECORD

#endif  // KORVANE_VT_ABI_H
