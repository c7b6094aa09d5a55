#pragma once

// The engine's C entry points, each looked up by name on its first call.
//
// Every entry point has a process-wide slot for its address, empty at start. ENGINE_CALL(name) fills
// the slot from the engine library on first use and yields the typed function pointer; a failed lookup
// throws EngineLoadError and leaves the slot empty, so the next call looks up again. The types come
// from the engine's header; this program never links the engine, so calling a ghostty_* function by
// any other road fails to link.

#include "ffi/EngineLibrary.h"

#include <vt_abi.h>

namespace libghostty::ffi {

// clang-format off
#define LIBGHOSTTY_ENTRY_POINTS(X) \
    X(ghostty_terminal_new) \
    X(ghostty_terminal_free) \
    X(ghostty_terminal_vt_write) \
    X(ghostty_terminal_resize) \
    X(ghostty_terminal_set) \
    X(ghostty_terminal_get) \
    X(ghostty_terminal_mode_get) \
    X(ghostty_terminal_mode_set) \
    X(ghostty_terminal_scroll_viewport) \
    X(ghostty_terminal_grid_ref) \
    X(ghostty_grid_ref_cell) \
    X(ghostty_grid_ref_row) \
    X(ghostty_grid_ref_style) \
    X(ghostty_grid_ref_graphemes) \
    X(ghostty_cell_get) \
    X(ghostty_row_get) \
    X(ghostty_render_state_new) \
    X(ghostty_render_state_free) \
    X(ghostty_render_state_update) \
    X(ghostty_render_state_get) \
    X(ghostty_render_state_set) \
    X(ghostty_render_state_colors_get) \
    X(ghostty_render_state_row_iterator_new) \
    X(ghostty_render_state_row_iterator_free) \
    X(ghostty_render_state_row_iterator_next) \
    X(ghostty_render_state_row_get) \
    X(ghostty_render_state_row_set) \
    X(ghostty_render_state_row_cells_new) \
    X(ghostty_render_state_row_cells_free) \
    X(ghostty_render_state_row_cells_next) \
    X(ghostty_render_state_row_cells_get) \
    X(ghostty_key_event_new) \
    X(ghostty_key_event_free) \
    X(ghostty_key_event_set_action) \
    X(ghostty_key_event_set_key) \
    X(ghostty_key_event_set_mods) \
    X(ghostty_key_event_set_consumed_mods) \
    X(ghostty_key_event_set_unshifted_codepoint) \
    X(ghostty_key_event_set_utf8) \
    X(ghostty_key_event_set_composing) \
    X(ghostty_key_encoder_new) \
    X(ghostty_key_encoder_free) \
    X(ghostty_key_encoder_setopt_from_terminal) \
    X(ghostty_key_encoder_encode) \
    X(ghostty_mouse_event_new) \
    X(ghostty_mouse_event_free) \
    X(ghostty_mouse_event_set_action) \
    X(ghostty_mouse_event_set_button) \
    X(ghostty_mouse_event_set_mods) \
    X(ghostty_mouse_event_set_position) \
    X(ghostty_mouse_encoder_new) \
    X(ghostty_mouse_encoder_free) \
    X(ghostty_mouse_encoder_setopt) \
    X(ghostty_mouse_encoder_setopt_from_terminal) \
    X(ghostty_mouse_encoder_encode) \
    X(ghostty_focus_encode) \
    X(ghostty_paste_encode) \
    X(ghostty_size_report_encode) \
    X(ghostty_formatter_terminal_new) \
    X(ghostty_formatter_format_alloc) \
    X(ghostty_formatter_free) \
    X(ghostty_free) \
    X(ghostty_alloc) \
    X(ghostty_kitty_graphics_get) \
    X(ghostty_kitty_graphics_image) \
    X(ghostty_kitty_graphics_image_get) \
    X(ghostty_kitty_graphics_placement_iterator_new) \
    X(ghostty_kitty_graphics_placement_iterator_free) \
    X(ghostty_kitty_graphics_placement_next) \
    X(ghostty_kitty_graphics_placement_get) \
    X(ghostty_kitty_graphics_placement_render_info) \
    X(ghostty_sys_set)

// clang-format on

struct EntryPointSlots {
#define LIBGHOSTTY_SLOT(name) decltype(&::name) name = nullptr;
    LIBGHOSTTY_ENTRY_POINTS(LIBGHOSTTY_SLOT)
#undef LIBGHOSTTY_SLOT
};

EntryPointSlots& entryPointSlots();

template <typename Fn>
inline Fn resolve(Fn& slot, const char* name)
{
    if (!slot)
        slot = reinterpret_cast<Fn>(engineLibrary().symbol(name));
    return slot;
}

} // namespace libghostty::ffi

#define ENGINE_CALL(name) (::libghostty::ffi::resolve(::libghostty::ffi::entryPointSlots().name, #name))
