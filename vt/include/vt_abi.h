// The C interface of the terminal engine (libkorvane-vt.so), shared by the engine and its binding.
//
// Conventions:
//  - Every entry point that reports an outcome returns a GhosttyResult (0 success, -1 out of memory,
//    -2 invalid value, -3 output buffer too small, -4 value not set) and nothing else.
//  - Enumerations and options cross the boundary as uint32_t; records have fixed little-endian layouts,
//    checked below with static_asserts.
//  - Everything runs on one thread. Callbacks run only inside ghostty_terminal_vt_write,
//    ghostty_terminal_resize and ghostty_terminal_set.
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
enum GhosttyStyleColorTag { GHOSTTY_STYLE_COLOR_NONE = 0, GHOSTTY_STYLE_COLOR_PALETTE = 1, GHOSTTY_STYLE_COLOR_RGB = 2 };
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
enum GhosttyMouseAction { GHOSTTY_MOUSE_ACTION_PRESS = 0, GHOSTTY_MOUSE_ACTION_RELEASE = 1, GHOSTTY_MOUSE_ACTION_MOTION = 2 };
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
enum GhosttyKittyImageCompression { GHOSTTY_KITTY_IMAGE_COMPRESSION_NONE = 0, GHOSTTY_KITTY_IMAGE_COMPRESSION_ZLIB = 1 };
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
typedef void (*GhosttyWritePtyFn)(GhosttyTerminalImpl*, void* ud, const uint8_t* data, size_t len);
typedef void (*GhosttyBellFn)(GhosttyTerminalImpl*, void* ud);
typedef GhosttyString (*GhosttyEnquiryFn)(GhosttyTerminalImpl*, void* ud);
typedef void (*GhosttyTitleChangedFn)(GhosttyTerminalImpl*, void* ud);
typedef bool (*GhosttySizeFn)(GhosttyTerminalImpl*, void* ud, GhosttySizeReportSize* out);
typedef bool (*GhosttyColorSchemeFn)(GhosttyTerminalImpl*, void* ud, uint32_t* out);
typedef bool (*GhosttyDeviceAttributesFn)(GhosttyTerminalImpl*, void* ud, GhosttyDeviceAttributes* out);
typedef bool (*GhosttyDecodePngFn)(void* ud, const GhosttyAllocator* alloc, const uint8_t* png, size_t len,
                                   GhosttySysImage* out);

#ifdef __cplusplus
}
#endif

// ---- the 72 entry points ------------------------------------------------------------------------
typedef GhosttyTerminalImpl* GhosttyTerminal;

// Terminal
VT_API GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminalImpl** out, GhosttyTerminalOptions);
VT_API void ghostty_terminal_free(GhosttyTerminalImpl*);
VT_API void ghostty_terminal_vt_write(GhosttyTerminalImpl*, const uint8_t* data, size_t len);
VT_API GhosttyResult ghostty_terminal_resize(GhosttyTerminalImpl*, uint32_t cols, uint32_t rows, uint32_t cell_width_px,
                                             uint32_t cell_height_px);
VT_API GhosttyResult ghostty_terminal_set(GhosttyTerminalImpl*, uint32_t option, const void* value);
VT_API GhosttyResult ghostty_terminal_get(GhosttyTerminalImpl*, uint32_t data, void* out);
VT_API GhosttyResult ghostty_terminal_mode_get(GhosttyTerminalImpl*, uint32_t mode, bool* out);
VT_API GhosttyResult ghostty_terminal_mode_set(GhosttyTerminalImpl*, uint32_t mode, bool value);
VT_API void ghostty_terminal_scroll_viewport(GhosttyTerminalImpl*, GhosttyTerminalScrollViewport);
VT_API GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminalImpl*, GhosttyPoint, GhosttyGridRef* out);

// Cells, rows, grid references
VT_API GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef*, uint64_t* out);
VT_API GhosttyResult ghostty_grid_ref_row(const GhosttyGridRef*, uint64_t* out);
VT_API GhosttyResult ghostty_grid_ref_style(const GhosttyGridRef*, GhosttyStyle* out);
VT_API GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef*, uint32_t* buf, size_t cap, size_t* out_len);
VT_API GhosttyResult ghostty_cell_get(uint64_t cell, uint32_t data, void* out);
VT_API GhosttyResult ghostty_row_get(uint64_t row, uint32_t data, void* out);

// Render state
VT_API GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderStateImpl** out);
VT_API void ghostty_render_state_free(GhosttyRenderStateImpl*);
VT_API GhosttyResult ghostty_render_state_update(GhosttyRenderStateImpl*, GhosttyTerminalImpl*);
VT_API GhosttyResult ghostty_render_state_get(GhosttyRenderStateImpl*, uint32_t data, void* out);
VT_API GhosttyResult ghostty_render_state_set(GhosttyRenderStateImpl*, uint32_t option, const void* value);
VT_API GhosttyResult ghostty_render_state_colors_get(GhosttyRenderStateImpl*, GhosttyRenderStateColors* out);
VT_API GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*,
                                                           GhosttyRenderStateRowIteratorImpl** out);
VT_API void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIteratorImpl*);
VT_API bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIteratorImpl*);
VT_API GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIteratorImpl*, uint32_t data, void* out);
VT_API GhosttyResult ghostty_render_state_row_set(GhosttyRenderStateRowIteratorImpl*, uint32_t option,
                                                  const void* value);
VT_API GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCellsImpl** out);
VT_API void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCellsImpl*);
VT_API bool ghostty_render_state_row_cells_next(GhosttyRenderStateRowCellsImpl*);
VT_API GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCellsImpl*, uint32_t data, void* out);

// Key input
VT_API GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEventImpl** out);
VT_API void ghostty_key_event_free(GhosttyKeyEventImpl*);
VT_API void ghostty_key_event_set_action(GhosttyKeyEventImpl*, uint32_t action);
VT_API void ghostty_key_event_set_key(GhosttyKeyEventImpl*, uint32_t key);
VT_API void ghostty_key_event_set_mods(GhosttyKeyEventImpl*, uint32_t mods);
VT_API void ghostty_key_event_set_consumed_mods(GhosttyKeyEventImpl*, uint32_t mods);
VT_API void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEventImpl*, uint32_t codepoint);
VT_API void ghostty_key_event_set_utf8(GhosttyKeyEventImpl*, const char* text, size_t len);
VT_API void ghostty_key_event_set_composing(GhosttyKeyEventImpl*, bool composing);
VT_API GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoderImpl** out);
VT_API void ghostty_key_encoder_free(GhosttyKeyEncoderImpl*);
VT_API void ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoderImpl*, GhosttyTerminalImpl*);
VT_API GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoderImpl*, GhosttyKeyEventImpl*, char* buf, size_t cap,
                                                size_t* out_len);

// Mouse input
VT_API GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEventImpl** out);
VT_API void ghostty_mouse_event_free(GhosttyMouseEventImpl*);
VT_API void ghostty_mouse_event_set_action(GhosttyMouseEventImpl*, uint32_t action);
VT_API void ghostty_mouse_event_set_button(GhosttyMouseEventImpl*, uint32_t button);
VT_API void ghostty_mouse_event_set_mods(GhosttyMouseEventImpl*, uint32_t mods);
VT_API void ghostty_mouse_event_set_position(GhosttyMouseEventImpl*, GhosttyMousePosition position);
VT_API GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoderImpl** out);
VT_API void ghostty_mouse_encoder_free(GhosttyMouseEncoderImpl*);
VT_API void ghostty_mouse_encoder_setopt(GhosttyMouseEncoderImpl*, uint32_t option, const void* value);
VT_API void ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoderImpl*, GhosttyTerminalImpl*);
VT_API GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoderImpl*, GhosttyMouseEventImpl*, char* buf,
                                                  size_t cap, size_t* out_len);

// Other encoders
VT_API GhosttyResult ghostty_focus_encode(uint32_t event, char* buf, size_t cap, size_t* out_len);
VT_API GhosttyResult ghostty_paste_encode(char* text, size_t len, bool bracketed, char* buf, size_t cap,
                                          size_t* out_len);
VT_API GhosttyResult ghostty_size_report_encode(uint32_t style, GhosttySizeReportSize size, char* buf, size_t cap,
                                                size_t* out_len);

// Formatter and memory
VT_API GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatterImpl** out,
                                                    GhosttyTerminalImpl*, GhosttyFormatterOptions options);
VT_API GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatterImpl*, const GhosttyAllocator*, uint8_t** out,
                                                    size_t* out_len);
VT_API void ghostty_formatter_free(GhosttyFormatterImpl*);
VT_API void ghostty_free(const GhosttyAllocator*, void* ptr, size_t len);
VT_API void* ghostty_alloc(const GhosttyAllocator*, size_t len);

// Kitty graphics
VT_API GhosttyResult ghostty_kitty_graphics_get(GhosttyKittyGraphicsImpl*, uint32_t data, void* out);
VT_API GhosttyKittyImageImpl* ghostty_kitty_graphics_image(GhosttyKittyGraphicsImpl*, uint32_t id);
VT_API GhosttyResult ghostty_kitty_graphics_image_get(GhosttyKittyImageImpl*, uint32_t data, void* out);
VT_API GhosttyResult ghostty_kitty_graphics_placement_iterator_new(const GhosttyAllocator*,
                                                                   GhosttyKittyPlacementIteratorImpl** out);
VT_API void ghostty_kitty_graphics_placement_iterator_free(GhosttyKittyPlacementIteratorImpl*);
VT_API bool ghostty_kitty_graphics_placement_next(GhosttyKittyPlacementIteratorImpl*);
VT_API GhosttyResult ghostty_kitty_graphics_placement_get(GhosttyKittyPlacementIteratorImpl*, uint32_t data, void* out);
VT_API GhosttyResult ghostty_kitty_graphics_placement_render_info(GhosttyKittyPlacementIteratorImpl*,
                                                                  GhosttyKittyImageImpl*, GhosttyTerminalImpl*,
                                                                  GhosttyPlacementRenderInfo* out);

// Process-wide
VT_API GhosttyResult ghostty_sys_set(uint32_t option, const void* value);

// ---- layout checks ------------------------------------------------------------------------------
#ifdef __cplusplus
#define VT_ABI_OFFSET(T, f) offsetof(T, f)
#else
#define VT_ABI_OFFSET(T, f) offsetof(T, f)
#endif
static_assert(sizeof(GhosttyTerminalOptions) == 16, "TerminalOptions");
static_assert(VT_ABI_OFFSET(GhosttyTerminalOptions, rows) == 2, "TerminalOptions.rows");
static_assert(VT_ABI_OFFSET(GhosttyTerminalOptions, max_scrollback) == 8, "TerminalOptions.max_scrollback");
static_assert(sizeof(GhosttyTerminalScrollViewport) == 24, "TerminalScrollViewport");
static_assert(VT_ABI_OFFSET(GhosttyTerminalScrollViewport, delta) == 8, "TerminalScrollViewport.delta");
static_assert(sizeof(GhosttyPoint) == 24, "Point");
static_assert(VT_ABI_OFFSET(GhosttyPoint, x) == 8, "Point.x");
static_assert(VT_ABI_OFFSET(GhosttyPoint, y) == 12, "Point.y");
static_assert(sizeof(GhosttyGridRef) == 24, "GridRef");
static_assert(VT_ABI_OFFSET(GhosttyGridRef, opaque) == 8, "GridRef.opaque");
static_assert(sizeof(GhosttyStyleColor) == 16, "StyleColor");
static_assert(VT_ABI_OFFSET(GhosttyStyleColor, value) == 8, "StyleColor.value");
static_assert(sizeof(GhosttyStyle) == 72, "Style");
static_assert(VT_ABI_OFFSET(GhosttyStyle, fg) == 8, "Style.fg");
static_assert(VT_ABI_OFFSET(GhosttyStyle, bg) == 24, "Style.bg");
static_assert(VT_ABI_OFFSET(GhosttyStyle, underline_color) == 40, "Style.underline_color");
static_assert(VT_ABI_OFFSET(GhosttyStyle, bold) == 56, "Style.bold");
static_assert(VT_ABI_OFFSET(GhosttyStyle, italic) == 57, "Style.italic");
static_assert(VT_ABI_OFFSET(GhosttyStyle, faint) == 58, "Style.faint");
static_assert(VT_ABI_OFFSET(GhosttyStyle, blink) == 59, "Style.blink");
static_assert(VT_ABI_OFFSET(GhosttyStyle, inverse) == 60, "Style.inverse");
static_assert(VT_ABI_OFFSET(GhosttyStyle, invisible) == 61, "Style.invisible");
static_assert(VT_ABI_OFFSET(GhosttyStyle, strikethrough) == 62, "Style.strikethrough");
static_assert(VT_ABI_OFFSET(GhosttyStyle, overline) == 63, "Style.overline");
static_assert(VT_ABI_OFFSET(GhosttyStyle, underline) == 64, "Style.underline");
static_assert(sizeof(GhosttyColorRgb) == 3, "ColorRgb");
static_assert(sizeof(GhosttyTerminalScrollbar) == 24, "TerminalScrollbar");
static_assert(VT_ABI_OFFSET(GhosttyTerminalScrollbar, offset) == 8, "TerminalScrollbar.offset");
static_assert(VT_ABI_OFFSET(GhosttyTerminalScrollbar, len) == 16, "TerminalScrollbar.len");
static_assert(sizeof(GhosttyRenderStateColors) == 792, "RenderStateColors");
static_assert(VT_ABI_OFFSET(GhosttyRenderStateColors, background) == 8, "RenderStateColors.background");
static_assert(VT_ABI_OFFSET(GhosttyRenderStateColors, foreground) == 11, "RenderStateColors.foreground");
static_assert(VT_ABI_OFFSET(GhosttyRenderStateColors, cursor) == 14, "RenderStateColors.cursor");
static_assert(VT_ABI_OFFSET(GhosttyRenderStateColors, cursor_has_value) == 17, "RenderStateColors.cursor_has_value");
static_assert(VT_ABI_OFFSET(GhosttyRenderStateColors, palette) == 18, "RenderStateColors.palette");
static_assert(sizeof(GhosttySizeReportSize) == 12, "SizeReportSize");
static_assert(VT_ABI_OFFSET(GhosttySizeReportSize, cols) == 2, "SizeReportSize.cols");
static_assert(VT_ABI_OFFSET(GhosttySizeReportSize, cell_width_px) == 4, "SizeReportSize.cell_width_px");
static_assert(VT_ABI_OFFSET(GhosttySizeReportSize, cell_height_px) == 8, "SizeReportSize.cell_height_px");
static_assert(sizeof(GhosttyDeviceAttributes) == 160, "DeviceAttributes");
static_assert(VT_ABI_OFFSET(GhosttyDeviceAttributes, primary_features) == 2, "DeviceAttributes.primary_features");
static_assert(VT_ABI_OFFSET(GhosttyDeviceAttributes, primary_feature_count) == 136, "DeviceAttributes.count");
static_assert(VT_ABI_OFFSET(GhosttyDeviceAttributes, secondary_type) == 144, "DeviceAttributes.secondary_type");
static_assert(VT_ABI_OFFSET(GhosttyDeviceAttributes, secondary_firmware) == 146, "DeviceAttributes.firmware");
static_assert(VT_ABI_OFFSET(GhosttyDeviceAttributes, secondary_rom) == 148, "DeviceAttributes.rom");
static_assert(VT_ABI_OFFSET(GhosttyDeviceAttributes, tertiary_unit_id) == 152, "DeviceAttributes.unit_id");
static_assert(sizeof(GhosttyString) == 16, "String");
static_assert(VT_ABI_OFFSET(GhosttyString, len) == 8, "String.len");
static_assert(sizeof(GhosttyMousePosition) == 8, "MousePosition");
static_assert(sizeof(GhosttyMouseEncoderSize) == 40, "MouseEncoderSize");
static_assert(VT_ABI_OFFSET(GhosttyMouseEncoderSize, screen_width) == 8, "MouseEncoderSize.screen_width");
static_assert(VT_ABI_OFFSET(GhosttyMouseEncoderSize, cell_width) == 16, "MouseEncoderSize.cell_width");
static_assert(VT_ABI_OFFSET(GhosttyMouseEncoderSize, padding_top) == 24, "MouseEncoderSize.padding_top");
static_assert(VT_ABI_OFFSET(GhosttyMouseEncoderSize, padding_right) == 32, "MouseEncoderSize.padding_right");
static_assert(VT_ABI_OFFSET(GhosttyMouseEncoderSize, padding_left) == 36, "MouseEncoderSize.padding_left");
static_assert(sizeof(GhosttyFormatterOptions) == 56, "FormatterOptions");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, format) == 8, "FormatterOptions.format");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, unwrap) == 12, "FormatterOptions.unwrap");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, trim) == 13, "FormatterOptions.trim");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, extra) == 16, "FormatterOptions.extra");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, extra.flags) == 24, "FormatterOptions.extra.flags");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, extra.screen) == 32, "FormatterOptions.extra.screen");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, extra.screen.flags) == 40, "FormatterOptions.screen.flags");
static_assert(VT_ABI_OFFSET(GhosttyFormatterOptions, selection) == 48, "FormatterOptions.selection");
static_assert(sizeof(GhosttySelection) == 64, "Selection");
static_assert(VT_ABI_OFFSET(GhosttySelection, start) == 8, "Selection.start");
static_assert(VT_ABI_OFFSET(GhosttySelection, end) == 32, "Selection.end");
static_assert(VT_ABI_OFFSET(GhosttySelection, rectangle) == 56, "Selection.rectangle");
static_assert(sizeof(GhosttyPlacementRenderInfo) == 56, "PlacementRenderInfo");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, pixel_width) == 8, "PlacementRenderInfo.pixel_width");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, grid_cols) == 16, "PlacementRenderInfo.grid_cols");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, viewport_col) == 24, "PlacementRenderInfo.viewport_col");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, viewport_row) == 28, "PlacementRenderInfo.viewport_row");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, visible) == 32, "PlacementRenderInfo.visible");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, source_x) == 36, "PlacementRenderInfo.source_x");
static_assert(VT_ABI_OFFSET(GhosttyPlacementRenderInfo, source_height) == 48, "PlacementRenderInfo.source_height");
static_assert(sizeof(GhosttySysImage) == 24, "SysImage");
static_assert(VT_ABI_OFFSET(GhosttySysImage, pixels) == 8, "SysImage.pixels");
static_assert(VT_ABI_OFFSET(GhosttySysImage, len) == 16, "SysImage.len");

#endif  // KORVANE_VT_ABI_H
