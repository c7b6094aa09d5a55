// A stand-in for the terminal engine, built only for the binding's tests. It exports the engine's entry
// points (all but ghostty_focus_encode, so a missing symbol can be shown) with scripted results, and a
// few fault_* functions through which a test scripts it and reads back what the binding did:
//  - fault_set_result(entry, code): every later call of that entry point returns the code;
//  - a log of the calls that matter ("terminal_set 1 null;" ...);
//  - the live handles, so each handle can be shown to be freed exactly once.
#include <vt_abi.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

// C linkage keeps the names unmangled, and default visibility exports them even from a library
// built with hidden symbols, so a test can look the functions up by name.
#define FAULT_API extern "C" __attribute__((visibility("default")))

namespace {

// All that a test can script and all that it can read back, in one value. fault_reset assigns a
// fresh State, so the initial values here are the engine a test starts with: a 2 by 2 walk of
// cells that each hold an 'a'.
struct State {
    std::map<std::string, int32_t> forced;
    // Besides entry points this counts invented names such as "cell_get_codepoint" or
    // "row_cells_bg", which split one entry point by the kind of data asked for.
    std::map<std::string, int> calls;
    // One run of text in call order, each record ending in a semicolon, so a test can compare it
    // whole or search for a single record.
    std::string log;
    // Addresses of handles of every kind together. A handle enters when it is created and leaves
    // when it is freed, so an empty set means that nothing was leaked.
    std::set<void*> live;
    int doubleFrees = 0;
    int graphemes = 1; // code points of every cell ('a', 'b', ...)
    uint32_t firstCodepoint = 'a';
    int cellsPerRow = 2;
    int rows = 2;
    int styleIdStep = 0; // 0: every cell has style id 1; 1: ids 1, 2, 3 ...
    GhosttyStyle style{};
    int32_t dirty = 1;
    // The size the render state reports. It is independent of rows and cellsPerRow above, which
    // limit the iterators: by default a caller is told 80 by 24 but is given two rows of two
    // cells.
    uint16_t cols = 80, gridRows = 24;
    bool cursorInViewport = true;
    size_t keyOutput = 3;   // bytes a key encodes to
    size_t pasteOutput = 0; // bytes a paste encodes to (0: nothing to send)
    int32_t wideValue = GHOSTTY_CELL_WIDE_NARROW;
    bool background = true; // empty cells have a background colour of their own
};

// A function-local static, built on first use, so there is a valid state no matter which exported
// function is called first.
State& st()
{
    static State s;
    return s;
}

// Counts the call and returns the forced code of the entry point, or `fallback`.
int32_t enter(const char* name, int32_t fallback = GHOSTTY_SUCCESS)
{
    auto& s = st();
    // Counted before the forced code is looked up, so a call that is made to fail counts like any
    // other.
    s.calls[name]++;
    // find leaves the map alone; operator[] would insert a zero for each name asked for and
    // override the fallback from then on.
    auto it = s.forced.find(name);
    return it == s.forced.end() ? fallback : it->second;
}

// A small block whose contents do not matter: the address serves as the handle. Entry points that
// need a position behind the handle allocate RowIt or CellsIt instead.
void* make()
{
    void* p = std::malloc(16);
    st().live.insert(p);
    return p;
}

// Null is ignored. A pointer that is not in the live set is counted and left alone, so a second
// free shows up as a number and does not bring the test process down: the first call erases and
// frees the handle, the second finds nothing to erase and raises doubleFrees to 1.
void release(void* p)
{
    if (!p)
        return;
    auto& s = st();
    if (s.live.erase(p) == 0) {
        s.doubleFrees++;
        return;
    }
    std::free(p);
}

// Starts before the first row, so that a caller has to call next once before reading. CellsIt
// follows the same rule with its column.
struct RowIt {
    int row = -1;
};
struct CellsIt {
    int col = -1;
    int row = 0;
};

} // namespace

// ---- the script ----------------------------------------------------------------------------------------
FAULT_API void fault_reset()
{
    auto live = std::move(st().live);
    for (void* p : live)
        std::free(p);
    st() = State{};
    // The style is copied out whole, its size field included, so after a reset the field has to be
    // set again. Otherwise a caller's struct would come back with a wrong size and fail the size
    // check on its next use.
    st().style.size = sizeof(GhosttyStyle);
}
// The code stays in force until it is replaced or fault_reset clears it. The name has to match the
// string passed to enter exactly. Functions that do not go through enter, such as the event
// setters, ghostty_alloc or the iterators' next, are not affected by it, and fault_calls stays at
// 0 for them.
FAULT_API void fault_set_result(const char* entry, int32_t code)
{
    st().forced[entry] = code;
}
FAULT_API int fault_calls(const char* entry)
{
    return st().calls[entry];
}
// The pointer refers to the live string, so it holds until the log grows or is reset; a test that
// needs the text for longer has to copy it.
FAULT_API const char* fault_log()
{
    return st().log.c_str();
}
FAULT_API int fault_live_handles()
{
    return static_cast<int>(st().live.size());
}
FAULT_API int fault_double_frees()
{
    return st().doubleFrees;
}
// The code points rise by one from the first: a count of 2 with 'a' gives 'a' and 'b' in each
// cell. A count of 0 makes the cells empty, which is also the condition for them to report a
// background colour.
FAULT_API void fault_set_graphemes(int count, uint32_t first)
{
    st().graphemes = count;
    st().firstCodepoint = first;
}
FAULT_API void fault_set_background(bool background)
{
    st().background = background;
}
// Takes the struct as it is, including its size field, which the caller therefore has to fill in.
FAULT_API void fault_set_style(const GhosttyStyle* style)
{
    st().style = *style;
}
FAULT_API void fault_set_style_id_step(int step)
{
    st().styleIdStep = step;
}
FAULT_API void fault_set_dirty(int32_t dirty)
{
    st().dirty = dirty;
}
FAULT_API void fault_set_cursor_in_viewport(bool in)
{
    st().cursorInViewport = in;
}
FAULT_API void fault_set_key_output(size_t bytes)
{
    st().keyOutput = bytes;
}
FAULT_API void fault_set_paste_output(size_t bytes)
{
    st().pasteOutput = bytes;
}

// ---- terminal -------------------------------------------------------------------------------------------
VT_API GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminalImpl** out, GhosttyTerminalOptions)
{
    int32_t r = enter("ghostty_terminal_new");
    // On a forced failure the out pointer is not written, and the same holds for the other
    // functions that create handles. The caller's own initial value is what remains.
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyTerminalImpl*>(make());
    return r;
}
VT_API void ghostty_terminal_free(GhosttyTerminalImpl* t)
{
    // The result of enter is ignored, since there is no code to return: a forced code changes
    // nothing here and the handle is released anyway.
    enter("ghostty_terminal_free");
    st().log += "terminal_free;";
    release(t);
}
VT_API void ghostty_terminal_vt_write(GhosttyTerminalImpl*, const uint8_t*, size_t)
{
    enter("ghostty_terminal_vt_write");
}
VT_API GhosttyResult ghostty_terminal_resize(GhosttyTerminalImpl*, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return enter("ghostty_terminal_resize");
}
VT_API GhosttyResult ghostty_terminal_set(GhosttyTerminalImpl*, uint32_t option, const void* value)
{
    // Logged before the forced code takes effect, so a rejected option still leaves its record.
    // The record tells whether a value was given or null, which is how a test can tell setting an
    // option from clearing it. A foreground colour adds a second record with its numbers, such as
    // "rgb 10,20,30;".
    st().log += "terminal_set " + std::to_string(option) + (value ? " ptr;" : " null;");
    if (value && option == GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND) {
        auto* c = static_cast<const GhosttyColorRgb*>(value);
        st().log += "rgb " + std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) + ";";
    }
    return enter("ghostty_terminal_set");
}
VT_API GhosttyResult ghostty_terminal_get(GhosttyTerminalImpl*, uint32_t data, void* out)
{
    int32_t r = enter("ghostty_terminal_get");
    if (r != GHOSTTY_SUCCESS)
        return r;
    // Two kinds of data are answered. For any other the call still succeeds and leaves the buffer
    // as it was, so the caller sees its own initial value.
    if (data == GHOSTTY_TERMINAL_DATA_COLOR_CURSOR)
        *static_cast<GhosttyColorRgb*>(out) = GhosttyColorRgb{1, 2, 3};
    if (data == GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN)
        *static_cast<int32_t*>(out) = 0;
    return r;
}
VT_API GhosttyResult ghostty_terminal_mode_get(GhosttyTerminalImpl*, uint32_t, bool* out)
{
    int32_t r = enter("ghostty_terminal_mode_get");
    // Every mode reads as off, whichever one is asked for and whatever was set before, because
    // ghostty_terminal_mode_set stores nothing.
    if (r == GHOSTTY_SUCCESS)
        *out = false;
    return r;
}
VT_API GhosttyResult ghostty_terminal_mode_set(GhosttyTerminalImpl*, uint32_t, bool)
{
    return enter("ghostty_terminal_mode_set");
}
VT_API void ghostty_terminal_scroll_viewport(GhosttyTerminalImpl*, GhosttyTerminalScrollViewport)
{
    enter("ghostty_terminal_scroll_viewport");
}
VT_API GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminalImpl*, GhosttyPoint, GhosttyGridRef* out)
{
    int32_t r = enter("ghostty_terminal_grid_ref");
    if (r == GHOSTTY_SUCCESS)
        std::memset(out->opaque, 0x5a, sizeof out->opaque);
    return r;
}

// ---- cells, rows, grid references -------------------------------------------------------------------
VT_API GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef*, uint64_t* out)
{
    *out = 7;
    // The cell value is written even if a failure is forced. Passed on to ghostty_cell_get, the 7
    // acts as a column: with a style id step of 1 the style id becomes 1 + 1 * 7 = 8.
    return enter("ghostty_grid_ref_cell");
}
VT_API GhosttyResult ghostty_grid_ref_row(const GhosttyGridRef*, uint64_t* out)
{
    *out = 9;
    return enter("ghostty_grid_ref_row");
}
VT_API GhosttyResult ghostty_grid_ref_style(const GhosttyGridRef*, GhosttyStyle* out)
{
    int32_t r = enter("ghostty_grid_ref_style");
    // The caller has to fill in the size field beforehand. This check comes before the forced code
    // is looked at, so a struct that is too small gives GHOSTTY_INVALID_VALUE whatever a test has
    // scripted.
    if (out->size < sizeof(GhosttyStyle))
        return GHOSTTY_INVALID_VALUE;
    if (r == GHOSTTY_SUCCESS)
        *out = st().style;
    return r;
}
VT_API GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef*, uint32_t* buf, size_t cap, size_t* out_len)
{
    int32_t r = enter("ghostty_grid_ref_graphemes");
    if (r != GHOSTTY_SUCCESS)
        return r;
    // The length is reported before the capacity is checked, so a caller that gets
    // GHOSTTY_OUT_OF_SPACE knows how large a buffer to come back with. Three code points and room
    // for two give a length of 3 and an untouched buffer.
    const size_t n = static_cast<size_t>(st().graphemes);
    *out_len = n;
    if (n > cap)
        return GHOSTTY_OUT_OF_SPACE;
    for (size_t i = 0; i < n; ++i)
        buf[i] = st().firstCodepoint + static_cast<uint32_t>(i);
    return r;
}
VT_API GhosttyResult ghostty_cell_get(uint64_t cell, uint32_t data, void* out)
{
    int32_t r = enter("ghostty_cell_get");
    if (r != GHOSTTY_SUCCESS)
        return r;
    // The row cells hand out their column as the raw cell value, so the low 16 bits lead back to
    // it here. With a step of 1 the columns 0 and 1 get style ids 1 and 2; with a step of 0 both
    // get 1.
    const int col = static_cast<int>(cell & 0xffff);
    if (data == GHOSTTY_CELL_DATA_CODEPOINT) {
        st().calls["cell_get_codepoint"]++;
        *static_cast<uint32_t*>(out) = st().firstCodepoint;
    } else if (data == GHOSTTY_CELL_DATA_WIDE) {
        st().calls["cell_get_wide"]++;
        *static_cast<int32_t*>(out) = st().wideValue;
    } else if (data == GHOSTTY_CELL_DATA_STYLE_ID) {
        *static_cast<uint16_t*>(out) = static_cast<uint16_t>(1 + st().styleIdStep * col);
    }
    return r;
}
VT_API GhosttyResult ghostty_row_get(uint64_t, uint32_t, void* out)
{
    *static_cast<bool*>(out) = true;
    // Each question about a row is answered with true, written before any forced code is returned,
    // so the buffer has to be a bool.
    return enter("ghostty_row_get");
}

// ---- render state ---------------------------------------------------------------------------------------
VT_API GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderStateImpl** out)
{
    int32_t r = enter("ghostty_render_state_new");
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyRenderStateImpl*>(make());
    return r;
}
VT_API void ghostty_render_state_free(GhosttyRenderStateImpl* s)
{
    enter("ghostty_render_state_free");
    release(s);
}
VT_API GhosttyResult ghostty_render_state_update(GhosttyRenderStateImpl*, GhosttyTerminalImpl*)
{
    return enter("ghostty_render_state_update");
}
VT_API GhosttyResult ghostty_render_state_get(GhosttyRenderStateImpl*, uint32_t data, void* out)
{
    int32_t r = enter("ghostty_render_state_get");
    auto& s = st();
    // Logged ahead of the failure check, so the log shows what was asked for even when the call is
    // made to fail.
    s.log += "rs_get " + std::to_string(data) + ";";
    if (r != GHOSTTY_SUCCESS)
        return r;
    // Each case writes exactly the type that belongs to the data, so a caller with a buffer of
    // another width would read garbage or be overrun. The position stays 5, 3 even when the cursor
    // is scripted to be outside the viewport; a caller has to ask for HAS_VALUE first.
    switch (data) {
    case GHOSTTY_RENDER_STATE_DATA_DIRTY:
        *static_cast<int32_t*>(out) = s.dirty;
        break;
    case GHOSTTY_RENDER_STATE_DATA_COLS:
        *static_cast<uint16_t*>(out) = s.cols;
        break;
    case GHOSTTY_RENDER_STATE_DATA_ROWS:
        *static_cast<uint16_t*>(out) = s.gridRows;
        break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_HAS_VALUE:
        *static_cast<bool*>(out) = s.cursorInViewport;
        break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_WIDE_TAIL:
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE:
        *static_cast<bool*>(out) = true;
        break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING:
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD_INPUT:
        *static_cast<bool*>(out) = false;
        break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE:
        *static_cast<int32_t*>(out) = GHOSTTY_CURSOR_BAR;
        break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X:
        *static_cast<uint16_t*>(out) = 5;
        break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y:
        *static_cast<uint16_t*>(out) = 3;
        break;
    // Here out points to a handle the caller already owns. The iterator is rewound to before the
    // first row and nothing is allocated, so one iterator can serve many frames.
    case GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR:
        (*static_cast<RowIt**>(out))->row = -1;
        break;
    default:
        break;
    }
    return r;
}
VT_API GhosttyResult ghostty_render_state_set(GhosttyRenderStateImpl*, uint32_t, const void*)
{
    return enter("ghostty_render_state_set");
}
VT_API GhosttyResult ghostty_render_state_colors_get(GhosttyRenderStateImpl*, GhosttyRenderStateColors* out)
{
    int32_t r = enter("ghostty_render_state_colors_get");
    if (r == GHOSTTY_SUCCESS) {
        out->background = {1, 2, 3};
        out->foreground = {4, 5, 6};
        // The red part of each entry is its own index, so entry 200 is 200, 0, 0 and a mix-up of
        // entries is easy to see.
        for (int i = 0; i < 256; ++i)
            out->palette[i] = {static_cast<uint8_t>(i), 0, 0};
    }
    return r;
}
VT_API GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*,
                                                           GhosttyRenderStateRowIteratorImpl** out)
{
    int32_t r = enter("ghostty_render_state_row_iterator_new");
    if (r == GHOSTTY_SUCCESS) {
        // A real object and not a block from make, because the position in it is read and moved.
        // It joins the same live set, so leaks are counted alike.
        auto* it = new RowIt();
        st().live.insert(it);
        *out = reinterpret_cast<GhosttyRenderStateRowIteratorImpl*>(it);
    }
    return r;
}
VT_API void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIteratorImpl* it)
{
    auto* p = reinterpret_cast<RowIt*>(it);
    // Matches the new above with delete, which is why release is not used. The rule is the same:
    // null is ignored, and an address that is not live counts as a double free and is left alone.
    if (p && st().live.erase(p))
        delete p;
    else if (p)
        st().doubleFrees++;
}
VT_API bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIteratorImpl* it)
{
    auto* p = reinterpret_cast<RowIt*>(it);
    // With two rows the position goes from -1 to 0 and 1, and the third call returns false. It
    // then stays on the last row, so further calls also return false until the render state
    // rewinds it.
    if (p->row + 1 >= st().rows)
        return false;
    p->row++;
    return true;
}
VT_API GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIteratorImpl* it, uint32_t data, void* out)
{
    int32_t r = enter("ghostty_render_state_row_get");
    if (r != GHOSTTY_SUCCESS)
        return r;
    // As with the row iterator, out holds a handle the caller already has: its cells are rewound
    // to before the first column and tied to the current row. All other row data is a bool that
    // reads true.
    if (data == GHOSTTY_RENDER_STATE_ROW_DATA_CELLS) {
        auto* cells = *static_cast<CellsIt**>(out);
        cells->col = -1;
        cells->row = reinterpret_cast<RowIt*>(it)->row;
    } else {
        *static_cast<bool*>(out) = true;
    }
    return r;
}
VT_API GhosttyResult ghostty_render_state_row_set(GhosttyRenderStateRowIteratorImpl*, uint32_t, const void*)
{
    return enter("ghostty_render_state_row_set");
}
VT_API GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCellsImpl** out)
{
    int32_t r = enter("ghostty_render_state_row_cells_new");
    if (r == GHOSTTY_SUCCESS) {
        auto* it = new CellsIt();
        st().live.insert(it);
        *out = reinterpret_cast<GhosttyRenderStateRowCellsImpl*>(it);
    }
    return r;
}
VT_API void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCellsImpl* c)
{
    auto* p = reinterpret_cast<CellsIt*>(c);
    if (p && st().live.erase(p))
        delete p;
    else if (p)
        st().doubleFrees++;
}
VT_API bool ghostty_render_state_row_cells_next(GhosttyRenderStateRowCellsImpl* c)
{
    auto* p = reinterpret_cast<CellsIt*>(c);
    // The column stops at the last cell just as the row does; asking the row for its cells again
    // is what starts the next walk.
    if (p->col + 1 >= st().cellsPerRow)
        return false;
    p->col++;
    return true;
}
VT_API GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCellsImpl* c, uint32_t data, void* out)
{
    int32_t r = enter("ghostty_render_state_row_cells_get");
    auto* p = reinterpret_cast<CellsIt*>(c);
    auto& s = st();
    // Three kinds of data get counters of their own, raised before the failure check, so a test
    // can tell how often a caller asked for a style, a length or a background.
    if (data == GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE)
        s.calls["row_cells_style"]++;
    if (data == GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN)
        s.calls["row_cells_grapheme_len"]++;
    if (data == GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR)
        s.calls["row_cells_bg"]++;
    if (r != GHOSTTY_SUCCESS)
        return r;
    switch (data) {
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW:
        *static_cast<uint64_t*>(out) = static_cast<uint64_t>(p->col);
        break;
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN:
        *static_cast<uint32_t*>(out) = static_cast<uint32_t>(s.graphemes);
        break;
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF:
        // No capacity is passed in, so the caller has to ask for GRAPHEMES_LEN first and supply
        // room for that many code points.
        for (int i = 0; i < s.graphemes; ++i)
            static_cast<uint32_t*>(out)[i] = s.firstCodepoint + static_cast<uint32_t>(i);
        break;
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE:
        if (static_cast<GhosttyStyle*>(out)->size < sizeof(GhosttyStyle))
            return GHOSTTY_INVALID_VALUE;
        *static_cast<GhosttyStyle*>(out) = s.style;
        break;
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR:
        // Cells with text have no background of their own here, so with the default of one code
        // point the answer is GHOSTTY_NO_VALUE. With graphemes at 0 and the background left on,
        // the fixed colour is returned.
        if (s.graphemes != 0 || !s.background)
            return GHOSTTY_NO_VALUE;
        *static_cast<GhosttyColorRgb*>(out) = {0x10, 0x20, 0x30};
        break;
    default:
        return GHOSTTY_INVALID_VALUE;
    }
    return r;
}

// ---- key and mouse input ----------------------------------------------------------------------------------
VT_API GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEventImpl** out)
{
    int32_t r = enter("ghostty_key_event_new");
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyKeyEventImpl*>(make());
    return r;
}
VT_API void ghostty_key_event_free(GhosttyKeyEventImpl* e)
{
    release(e);
}
VT_API void ghostty_key_event_set_action(GhosttyKeyEventImpl*, uint32_t) {}
VT_API void ghostty_key_event_set_key(GhosttyKeyEventImpl*, uint32_t) {}
VT_API void ghostty_key_event_set_mods(GhosttyKeyEventImpl*, uint32_t) {}
VT_API void ghostty_key_event_set_consumed_mods(GhosttyKeyEventImpl*, uint32_t) {}
VT_API void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEventImpl*, uint32_t) {}
VT_API void ghostty_key_event_set_utf8(GhosttyKeyEventImpl*, const char* text, size_t len)
{
    // Tells a null text from an empty one: the first logs "utf8 null;", the second "utf8 ;". The
    // length is taken from the caller, so the text needs no terminating zero.
    st().log += text ? "utf8 " + std::string(text, len) + ";" : "utf8 null;";
}
VT_API void ghostty_key_event_set_composing(GhosttyKeyEventImpl*, bool) {}
VT_API GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoderImpl** out)
{
    int32_t r = enter("ghostty_key_encoder_new");
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyKeyEncoderImpl*>(make());
    return r;
}
VT_API void ghostty_key_encoder_free(GhosttyKeyEncoderImpl* e)
{
    release(e);
}
VT_API void ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoderImpl*, GhosttyTerminalImpl*) {}
VT_API GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoderImpl*, GhosttyKeyEventImpl*, char* buf, size_t cap,
                                                size_t* out_len)
{
    int32_t r = enter("ghostty_key_encoder_encode");
    if (r != GHOSTTY_SUCCESS)
        return r;
    *out_len = st().keyOutput;
    // The needed length has already been stored, so a caller can enlarge its buffer and try again.
    // With the default of 3 bytes the output is "012"; with 12 it is "012345678901", the digits
    // starting over after 9.
    if (st().keyOutput > cap)
        return GHOSTTY_OUT_OF_SPACE;
    for (size_t i = 0; i < st().keyOutput; ++i)
        buf[i] = static_cast<char>('0' + i % 10);
    return r;
}
VT_API GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEventImpl** out)
{
    int32_t r = enter("ghostty_mouse_event_new");
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyMouseEventImpl*>(make());
    return r;
}
VT_API void ghostty_mouse_event_free(GhosttyMouseEventImpl* e)
{
    release(e);
}
VT_API void ghostty_mouse_event_set_action(GhosttyMouseEventImpl*, uint32_t) {}
VT_API void ghostty_mouse_event_set_button(GhosttyMouseEventImpl*, uint32_t) {}
VT_API void ghostty_mouse_event_set_mods(GhosttyMouseEventImpl*, uint32_t) {}
VT_API void ghostty_mouse_event_set_position(GhosttyMouseEventImpl*, GhosttyMousePosition) {}
VT_API GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoderImpl** out)
{
    int32_t r = enter("ghostty_mouse_encoder_new");
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyMouseEncoderImpl*>(make());
    return r;
}
VT_API void ghostty_mouse_encoder_free(GhosttyMouseEncoderImpl* e)
{
    release(e);
}
VT_API void ghostty_mouse_encoder_setopt(GhosttyMouseEncoderImpl*, uint32_t option, const void* value)
{
    // Of all mouse options just the size leaves a trace, the right padding first and then the
    // left, so a test can see whether the two were swapped.
    if (option == GHOSTTY_MOUSE_ENCODER_OPT_SIZE && value) {
        auto* v = static_cast<const GhosttyMouseEncoderSize*>(value);
        st().log += "mouse_size " + std::to_string(v->padding_right) + " " + std::to_string(v->padding_left) + ";";
    }
}
VT_API void ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoderImpl*, GhosttyTerminalImpl*) {}
VT_API GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoderImpl*, GhosttyMouseEventImpl*, char*, size_t,
                                                  size_t* out_len)
{
    *out_len = 0;
    // Succeeds by default with a length of 0, which a caller has to treat as an event with nothing
    // to send.
    return enter("ghostty_mouse_encoder_encode");
}

// ---- other encoders (ghostty_focus_encode is left out on purpose) ------------------------------------------
VT_API GhosttyResult ghostty_paste_encode(char*, size_t, bool, char* buf, size_t cap, size_t* out_len)
{
    int32_t r = enter("ghostty_paste_encode");
    if (r != GHOSTTY_SUCCESS)
        return r;
    *out_len = st().pasteOutput;
    // A null buffer works as a question for the size. With 5 bytes scripted the first call returns
    // GHOSTTY_OUT_OF_SPACE and the length 5, and a second call with room for 5 gets "ppppp". With
    // nothing to send, the same call succeeds with a length of 0, so no second one is needed.
    if (st().pasteOutput > cap || !buf) {
        if (st().pasteOutput == 0)
            return GHOSTTY_SUCCESS;
        return GHOSTTY_OUT_OF_SPACE;
    }
    std::memset(buf, 'p', st().pasteOutput);
    return r;
}
VT_API GhosttyResult ghostty_size_report_encode(uint32_t, GhosttySizeReportSize, char*, size_t, size_t* out_len)
{
    *out_len = 0;
    return enter("ghostty_size_report_encode");
}

// ---- formatter and memory ------------------------------------------------------------------------------
VT_API GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatterImpl** out,
                                                    GhosttyTerminalImpl*, GhosttyFormatterOptions options)
{
    int32_t r = enter("ghostty_formatter_terminal_new");
    // The selection is read without a check, so the caller has to pass one. The record is written
    // even if creation is made to fail; with unwrap on and no rectangle it reads "formatter unwrap
    // 1 rect 0;".
    st().log += "formatter unwrap " + std::to_string(options.unwrap) + " rect " +
        std::to_string(options.selection->rectangle) + ";";
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyFormatterImpl*>(make());
    return r;
}
VT_API GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatterImpl*, const GhosttyAllocator*, uint8_t** out,
                                                    size_t* out_len)
{
    *out = nullptr;
    *out_len = 0;
    // Succeeds by default with a null text of length 0, so the caller has to cope with a result
    // that holds no memory.
    return enter("ghostty_formatter_format_alloc");
}
VT_API void ghostty_formatter_free(GhosttyFormatterImpl* f)
{
    release(f);
}
VT_API void ghostty_free(const GhosttyAllocator*, void* ptr, size_t)
{
    enter("ghostty_free");
    // Pairs with the malloc in ghostty_alloc, and a null pointer is fine. These blocks are not in
    // the live set, so fault_live_handles does not see them; the call count is what a test can
    // compare.
    std::free(ptr);
}
VT_API void* ghostty_alloc(const GhosttyAllocator*, size_t len)
{
    // A request for zero bytes gives null, so null from this function does not always mean that
    // memory ran out.
    return len ? std::malloc(len) : nullptr;
}

// ---- kitty graphics: an empty store ------------------------------------------------------------------------
VT_API GhosttyResult ghostty_kitty_graphics_get(GhosttyKittyGraphicsImpl*, uint32_t, void*)
{
    return enter("ghostty_kitty_graphics_get");
}
VT_API GhosttyKittyImageImpl* ghostty_kitty_graphics_image(GhosttyKittyGraphicsImpl*, uint32_t)
{
    return nullptr;
}
VT_API GhosttyResult ghostty_kitty_graphics_image_get(GhosttyKittyImageImpl*, uint32_t, void*)
{
    return GHOSTTY_INVALID_VALUE;
}
VT_API GhosttyResult ghostty_kitty_graphics_placement_iterator_new(const GhosttyAllocator*,
                                                                   GhosttyKittyPlacementIteratorImpl** out)
{
    // The store is empty, but the iterator is a real tracked handle, so a caller that forgets to
    // free it shows up in the live count. Its next function returns false straight away, and a
    // loop over placements runs zero times.
    int32_t r = enter("ghostty_kitty_graphics_placement_iterator_new");
    if (r == GHOSTTY_SUCCESS)
        *out = static_cast<GhosttyKittyPlacementIteratorImpl*>(make());
    return r;
}
VT_API void ghostty_kitty_graphics_placement_iterator_free(GhosttyKittyPlacementIteratorImpl* it)
{
    release(it);
}
VT_API bool ghostty_kitty_graphics_placement_next(GhosttyKittyPlacementIteratorImpl*)
{
    return false;
}
VT_API GhosttyResult ghostty_kitty_graphics_placement_get(GhosttyKittyPlacementIteratorImpl*, uint32_t, void*)
{
    return GHOSTTY_INVALID_VALUE;
}
VT_API GhosttyResult ghostty_kitty_graphics_placement_render_info(GhosttyKittyPlacementIteratorImpl*,
                                                                  GhosttyKittyImageImpl*, GhosttyTerminalImpl*,
                                                                  GhosttyPlacementRenderInfo*)
{
    return GHOSTTY_INVALID_VALUE;
}

// ---- process-wide -------------------------------------------------------------------------------------------
VT_API GhosttyResult ghostty_sys_set(uint32_t, const void*)
{
    // Neither the option nor the value is kept; a test sees the number of calls and can force the
    // result.
    return enter("ghostty_sys_set");
}
