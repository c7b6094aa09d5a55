/*
 * Wraps the terminal engine's C interface in C++ calls that return a Result together with a value,
 * and routes the engine's callbacks back to C++ handlers. Most getters let the engine write into
 * one shared scratch record and copy the value out before they return; nothing here locks, so
 * calls must not run in parallel. Callbacks arrive at static functions that find the handler by
 * terminal handle through the single process-wide instance. Memory the engine keeps pointing at,
 * such as enquiry answers and key texts, is held in maps until it is replaced or released. Handles
 * are owned by the caller, who must free them.
 */
#include "bindings/NativeBindings.h"

#include "ffi/EntryPoints.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace libghostty {

namespace {

// Known failures come back as a Result for the caller to check, while a code outside the table
// throws UnknownValueError. Code after a call to this therefore runs for failed calls too, not
// only for successful ones.
Result mapped(GhosttyResult code)
{
    return resultFromCode(code);
}

// The memory comes from calloc, so it must be released with std::free, never with delete. It is
// zeroed but no constructor runs, which suits plain C records. Null means out of memory, and each
// caller decides whether to throw or to return Result::outOfMemory.
template <typename T>
T* zeroAlloc(size_t count = 1)
{
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

RgbColor rgbOf(const GhosttyColorRgb& c)
{
    return RgbColor{c.r, c.g, c.b};
}

// The first attempt's buffer of the key and mouse encoders.
constexpr size_t kFirstEncodeCapacity = 128;

} // namespace

NativeBindings& nativeBindings()
{
    // Allocated once and never deleted, so a callback that arrives while the process shuts down
    // still finds a live object. The static callbacks carry no instance pointer and depend on this
    // one.
    static NativeBindings* bindings = new NativeBindings();
    return *bindings;
}

NativeBindings::NativeBindings()
    : _scratch(zeroAlloc<Scratch>())
{
    // The other methods use the scratch record without a null check, so construction must fail if
    // it is missing.
    if (!_scratch)
        throw OutOfMemoryException();
    // The engine's sized records state their own length in `size`; it must be set before the
    // engine is given the record.
    _scratch->style.size = sizeof(GhosttyStyle);
    _scratch->colors.size = sizeof(GhosttyRenderStateColors);
}

// ---- terminal --------------------------------------------------------------------------------------

std::pair<Result, TerminalHandle> NativeBindings::terminalNew(int cols, int rows, uint64_t maxScrollback)
{
    GhosttyTerminalOptions options{};
    // The engine takes 16-bit dimensions, and the cast keeps only the low bits: 65537 columns
    // would arrive as 1. Callers must stay within 0 to 65535.
    options.cols = static_cast<uint16_t>(cols);
    options.rows = static_cast<uint16_t>(rows);
    options.max_scrollback = maxScrollback;
    // Starts as null so that a failed creation does not hand back an indeterminate pointer.
    TerminalHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_terminal_new)(nullptr, &handle, options));
    return {result, handle};
}

void NativeBindings::terminalFree(TerminalHandle t)
{
    // Frees only the engine's object. Handlers and answer buffers belong to
    // terminalDisposeCallbacks, which still passes this handle to the engine and so has to run
    // before this call.
    ENGINE_CALL(ghostty_terminal_free)(t);
}

void NativeBindings::terminalVtWrite(TerminalHandle t, const char* data, size_t len)
{
    // Empty input is dropped here, so the engine sees only writes of at least one byte.
    if (len == 0)
        return;
    // A copy for the one call: the callbacks that run inside may change what `data` points at.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len]);
    // The copy is freed when this method returns, after every callback raised by the write has
    // finished.
    std::memcpy(copy.get(), data, len);
    ENGINE_CALL(ghostty_terminal_vt_write)(t, copy.get(), len);
}

Result NativeBindings::terminalResize(TerminalHandle t, uint32_t cols, uint32_t rows, uint32_t cellWidthPx,
                                      uint32_t cellHeightPx)
{
    return mapped(ENGINE_CALL(ghostty_terminal_resize)(t, cols, rows, cellWidthPx, cellHeightPx));
}

// As with the other scratch getters, the value counts only when the Result is success. The scratch
// field is not cleared first, so after a failure it may hold what an earlier call left there.
std::pair<Result, bool> NativeBindings::terminalModeGet(TerminalHandle t, uint32_t mode)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_terminal_mode_get)(t, mode, &_scratch->flag);
    const bool value = _scratch->flag;
    return {mapped(code), value};
}

Result NativeBindings::terminalModeSet(TerminalHandle t, uint32_t mode, bool value)
{
    return mapped(ENGINE_CALL(ghostty_terminal_mode_set)(t, mode, value));
}

void NativeBindings::terminalScrollViewport(TerminalHandle t, TerminalScrollViewportTag tag, int64_t delta)
{
    GhosttyTerminalScrollViewport viewport{};
    viewport.tag = static_cast<uint32_t>(tag);
    // The distance matters only for a scroll by delta. For top and bottom it is forced to 0, so a
    // stray argument does not reach the engine.
    viewport.delta = tag == TerminalScrollViewportTag::delta ? delta : 0;
    ENGINE_CALL(ghostty_terminal_scroll_viewport)(t, viewport);
}

std::pair<Result, Scrollbar> NativeBindings::terminalGetScrollbar(TerminalHandle t)
{
    const GhosttyResult code =
        ENGINE_CALL(ghostty_terminal_get)(t, GHOSTTY_TERMINAL_DATA_SCROLLBAR, &_scratch->scrollbar);
    const Result result = mapped(code);
    // The three fields are copied out at once because the next scrollbar query overwrites the
    // scratch record.
    return {result, Scrollbar{_scratch->scrollbar.total, _scratch->scrollbar.offset, _scratch->scrollbar.len}};
}

std::pair<Result, TerminalScreen> NativeBindings::terminalGetActiveScreen(TerminalHandle t)
{
    const GhosttyResult code =
        ENGINE_CALL(ghostty_terminal_get)(t, GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN, &_scratch->i32);
    const Result result = mapped(code);
    // The number is checked against the known screens, so an unexpected one throws here instead of
    // spreading as an invalid enumeration value.
    return {result, terminalScreenFrom(_scratch->i32)};
}

std::pair<Result, uint64_t> NativeBindings::terminalGetTotalRows(TerminalHandle t)
{
    // The engine writes a size_t for this datum, hence the scratch field of that type; the result
    // is then widened to 64 bits.
    const GhosttyResult code = ENGINE_CALL(ghostty_terminal_get)(t, GHOSTTY_TERMINAL_DATA_TOTAL_ROWS, &_scratch->size);
    return {mapped(code), _scratch->size};
}

std::pair<Result, uint64_t> NativeBindings::terminalGetScrollbackRows(TerminalHandle t)
{
    const GhosttyResult code =
        ENGINE_CALL(ghostty_terminal_get)(t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &_scratch->size);
    return {mapped(code), _scratch->size};
}

std::pair<Result, RgbColor> NativeBindings::terminalGetCursorColor(TerminalHandle t)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_terminal_get)(t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &_scratch->rgb);
    return {mapped(code), rgbOf(_scratch->rgb)};
}

std::pair<Result, KittyGraphicsHandle> NativeBindings::terminalGetKittyGraphics(TerminalHandle t)
{
    // Cleared first, unlike in the plain number getters, so that a call that writes nothing yields
    // null instead of a pointer from an earlier query.
    _scratch->pointer = nullptr;
    const GhosttyResult code =
        ENGINE_CALL(ghostty_terminal_get)(t, GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS, &_scratch->pointer);
    return {mapped(code), static_cast<KittyGraphicsHandle>(_scratch->pointer)};
}

Result NativeBindings::terminalSetColor(TerminalHandle t, TerminalOption option, std::optional<RgbColor> color)
{
    // No colour is passed as a null pointer, which is different from passing black, a real colour
    // with three zero bytes.
    const void* value = nullptr;
    if (color) {
        // Each channel keeps only its low 8 bits, so values must lie in 0 to 255. The scratch
        // record gives the engine an address to read from during the call.
        _scratch->rgb = GhosttyColorRgb{static_cast<uint8_t>(color->r), static_cast<uint8_t>(color->g),
                                        static_cast<uint8_t>(color->b)};
        value = &_scratch->rgb;
    }
    return mapped(ENGINE_CALL(ghostty_terminal_set)(t, static_cast<uint32_t>(option), value));
}

Result NativeBindings::terminalSetColorPalette(TerminalHandle t, const std::vector<RgbColor>& palette)
{
    // The loop below reads exactly 256 entries, so a shorter palette is refused before any is
    // read. Entries past the 256th are ignored.
    if (palette.size() < 256)
        throw std::out_of_range("A palette needs 256 colours, got " + std::to_string(palette.size()) + ".");
    // The engine reads the palette as packed triples, 256 times 3 bytes.
    uint8_t bytes[768] = {};
    for (size_t i = 0; i < 256; ++i) {
        // Entry 5, for example, fills bytes 15, 16 and 17 with red, green and blue.
        bytes[3 * i] = static_cast<uint8_t>(palette[i].r);
        bytes[3 * i + 1] = static_cast<uint8_t>(palette[i].g);
        bytes[3 * i + 2] = static_cast<uint8_t>(palette[i].b);
    }
    return mapped(ENGINE_CALL(ghostty_terminal_set)(t, GHOSTTY_TERMINAL_OPT_COLOR_PALETTE, bytes));
}

Result NativeBindings::terminalSetApcSize(TerminalHandle t, size_t bytes)
{
    // This option is read through a size_t pointer, so it uses the size_t field and not the 64-bit
    // one that terminalSetU64 uses.
    _scratch->size = bytes;
    return mapped(ENGINE_CALL(ghostty_terminal_set)(t, GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES, &_scratch->size));
}

Result NativeBindings::terminalSetU64(TerminalHandle t, TerminalOption option, uint64_t value)
{
    // The option must be one whose value the engine reads as a 64-bit number, because it receives
    // the address of this field and no length.
    _scratch->u64 = value;
    return mapped(ENGINE_CALL(ghostty_terminal_set)(t, static_cast<uint32_t>(option), &_scratch->u64));
}

// ---- callbacks -------------------------------------------------------------------------------------

TerminalHandlers& NativeBindings::_handlersOf(TerminalHandle t)
{
    // The first use for a terminal creates an empty set of handlers, so the setters may be called
    // in any order.
    return _handlers[t];
}

// For a callback option the function pointer is itself the value, not the address of a variable
// that holds it as with the numeric options.
void NativeBindings::_register(TerminalHandle t, TerminalOption option, const void* trampoline)
{
    // The code is mapped (an unknown one still raises) but not checked.
    mapped(ENGINE_CALL(ghostty_terminal_set)(t, static_cast<uint32_t>(option), trampoline));
}

void NativeBindings::terminalSetOnWritePty(TerminalHandle t, std::function<void(QByteArray)> handler)
{
    // The handler is stored before the engine learns of the callback, so a call that comes right
    // after registration already finds it. Setting another handler replaces this one, and the
    // engine keeps pointing at the same static function. The other setters follow the same order.
    _handlersOf(t).writePty = std::move(handler);
    _register(t, TerminalOption::writePty, reinterpret_cast<const void*>(&_onWritePty));
}

void NativeBindings::terminalSetOnBell(TerminalHandle t, std::function<void()> handler)
{
    _handlersOf(t).bell = std::move(handler);
    _register(t, TerminalOption::bell, reinterpret_cast<const void*>(&_onBell));
}

void NativeBindings::terminalSetOnTitleChanged(TerminalHandle t, std::function<void()> handler)
{
    _handlersOf(t).titleChanged = std::move(handler);
    _register(t, TerminalOption::titleChanged, reinterpret_cast<const void*>(&_onTitleChanged));
}

void NativeBindings::terminalSetOnColorScheme(TerminalHandle t, std::function<ColorScheme()> handler)
{
    // This handler returns a value for the engine. If the stored function is empty, the static
    // callback reports false instead of an answer.
    _handlersOf(t).colorScheme = std::move(handler);
    _register(t, TerminalOption::colorScheme, reinterpret_cast<const void*>(&_onColorScheme));
}

void NativeBindings::terminalSetOnSize(TerminalHandle t, std::function<TerminalSizeInfo()> handler)
{
    _handlersOf(t).size = std::move(handler);
    _register(t, TerminalOption::size, reinterpret_cast<const void*>(&_onSize));
}

void NativeBindings::terminalSetOnDeviceAttributes(TerminalHandle t, std::function<DeviceAttributesResponse()> handler)
{
    _handlersOf(t).deviceAttributes = std::move(handler);
    _register(t, TerminalOption::deviceAttributes, reinterpret_cast<const void*>(&_onDeviceAttributes));
}

void NativeBindings::terminalSetOnEnquiry(TerminalHandle t, std::function<std::optional<QByteArray>()> handler)
{
    TerminalHandlers& handlers = _handlersOf(t);
    // An empty handler unregisters the callback in the engine, where the other setters would still
    // register theirs. The answer buffers stay until terminalDisposeCallbacks.
    if (!handler) {
        handlers.enquiry = nullptr;
        mapped(ENGINE_CALL(ghostty_terminal_set)(t, GHOSTTY_TERMINAL_OPT_ENQUIRY, nullptr));
        return;
    }
    AnswerBuffers& answer = _answers[t];
    // The record is created once per terminal and reused for later handlers. It must exist before
    // registration, since _onEnquiry answers with nothing when it is missing.
    if (!answer.record) {
        answer.record = zeroAlloc<GhosttyString>();
        if (!answer.record)
            throw OutOfMemoryException();
    }
    handlers.enquiry = std::move(handler);
    _register(t, TerminalOption::enquiry, reinterpret_cast<const void*>(&_onEnquiry));
}

// Takes a terminal's callbacks out of the engine and frees its enquiry memory. A second call, or
// one for a terminal without handlers, finds no entries and does nothing.
void NativeBindings::terminalDisposeCallbacks(TerminalHandle t)
{
    if (auto it = _handlers.find(t); it != _handlers.end()) {
        // The handlers leave the map before the engine is called, so a callback raised during the
        // release finds no entry and returns. Moving them to a local also keeps what they captured
        // alive until the block ends.
        TerminalHandlers handlers = std::move(it->second);
        _handlers.erase(it);
        // Remembers which handlers were set, so that only those options are touched.
        const std::pair<bool, TerminalOption> options[] = {
            {bool(handlers.writePty), TerminalOption::writePty},
            {bool(handlers.bell), TerminalOption::bell},
            {bool(handlers.titleChanged), TerminalOption::titleChanged},
            {bool(handlers.colorScheme), TerminalOption::colorScheme},
            {bool(handlers.size), TerminalOption::size},
            {bool(handlers.deviceAttributes), TerminalOption::deviceAttributes},
            {bool(handlers.enquiry), TerminalOption::enquiry},
        };
        // Every option is cleared in the engine first; the handlers close when `handlers` goes.
        for (const auto& [registered, option] : options) {
            if (!registered)
                continue;
            // A release always runs to its end: a code outside the table here changes nothing.
            try {
                // A null value removes the callback. Known failure codes are ignored, because the
                // release has to go on to the remaining options.
                mapped(ENGINE_CALL(ghostty_terminal_set)(t, static_cast<uint32_t>(option), nullptr));
            } catch (const UnknownValueError&) {}
        }
    }
    // Freed last, after the enquiry option has been cleared, because the engine may use these
    // bytes for as long as it can still ask.
    if (auto it = _answers.find(t); it != _answers.end()) {
        std::free(it->second.bytes);
        std::free(it->second.record);
        _answers.erase(it);
    }
}

// The engine calls this from C code that exceptions must not cross, so whatever the handler throws
// is swallowed here and its effect on the engine is nil. The other callbacks do the same.
void NativeBindings::_onWritePty(GhosttyTerminalImpl* t, void*, const uint8_t* data, size_t len) noexcept
{
    try {
        auto& self = nativeBindings();
        auto it = self._handlers.find(t);
        // An unknown terminal is normal once its handlers have been disposed, so it is ignored.
        // Using find instead of the index operator avoids creating an empty entry for it.
        if (it == self._handlers.end() || !it->second.writePty)
            return;
        auto handler = it->second.writePty; // the handler may replace itself or dispose the terminal
        // QByteArray copies the bytes, so the handler may keep them after the engine reuses its
        // own buffer.
        handler(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len)));
    } catch (...) {}
}

void NativeBindings::_onBell(GhosttyTerminalImpl* t, void*) noexcept
{
    try {
        auto& self = nativeBindings();
        auto it = self._handlers.find(t);
        if (it == self._handlers.end() || !it->second.bell)
            return;
        // Called through a copy for the same reason as in _onWritePty: the stored function may be
        // replaced or erased while it runs.
        auto handler = it->second.bell;
        handler();
    } catch (...) {}
}

void NativeBindings::_onTitleChanged(GhosttyTerminalImpl* t, void*) noexcept
{
    try {
        auto& self = nativeBindings();
        auto it = self._handlers.find(t);
        if (it == self._handlers.end() || !it->second.titleChanged)
            return;
        // The engine passes no title, so the handler only learns that it changed and has to fetch
        // the text itself.
        auto handler = it->second.titleChanged;
        handler();
    } catch (...) {}
}

bool NativeBindings::_onColorScheme(GhosttyTerminalImpl* t, void*, uint32_t* out) noexcept
{
    try {
        auto& self = nativeBindings();
        auto it = self._handlers.find(t);
        // False tells the engine that there is no answer, and `out` stays untouched.
        if (it == self._handlers.end() || !it->second.colorScheme || !out)
            return false;
        auto handler = it->second.colorScheme;
        *out = static_cast<uint32_t>(handler());
        return true;
    } catch (...) {
        return false;
    }
}

bool NativeBindings::_onSize(GhosttyTerminalImpl* t, void*, GhosttySizeReportSize* out) noexcept
{
    try {
        auto& self = nativeBindings();
        auto it = self._handlers.find(t);
        if (it == self._handlers.end() || !it->second.size || !out)
            return false;
        auto handler = it->second.size;
        // The handler finishes before anything is written, so one that throws leaves `out` as it
        // was.
        const TerminalSizeInfo info = handler();
        // Rows and columns narrow to 16 bits, the pixel sizes to 32.
        out->rows = static_cast<uint16_t>(info.rows);
        out->cols = static_cast<uint16_t>(info.cols);
        out->cell_width_px = static_cast<uint32_t>(info.cellWidthPx);
        out->cell_height_px = static_cast<uint32_t>(info.cellHeightPx);
        return true;
    } catch (...) {
        return false;
    }
}

bool NativeBindings::_onDeviceAttributes(GhosttyTerminalImpl* t, void*, GhosttyDeviceAttributes* out) noexcept
{
    try {
        auto& self = nativeBindings();
        auto it = self._handlers.find(t);
        if (it == self._handlers.end() || !it->second.deviceAttributes || !out)
            return false;
        auto handler = it->second.deviceAttributes;
        const DeviceAttributesResponse reply = handler();
        out->primary_level = static_cast<uint16_t>(reply.primary.conformanceLevel);
        // The engine's feature array has a fixed length, so features beyond
        // GHOSTTY_DA_MAX_FEATURES are dropped and the reported count is the capped one. Without
        // the cap the loop would write past the array.
        const size_t count = std::min<size_t>(reply.primary.features.size(), GHOSTTY_DA_MAX_FEATURES);
        for (size_t i = 0; i < count; ++i)
            out->primary_features[i] = static_cast<uint16_t>(reply.primary.features[i]);
        out->primary_feature_count = count;
        out->secondary_type = static_cast<uint16_t>(reply.secondary.terminalType);
        out->secondary_firmware = static_cast<uint16_t>(reply.secondary.firmwareVersion);
        out->secondary_rom = static_cast<uint16_t>(reply.secondary.romCartridge);
        out->tertiary_unit_id = reply.tertiary.unitId;
        return true;
    } catch (...) {
        return false;
    }
}

// Supplies the terminal's answer to an enquiry. The engine receives a pointer and a length, so the
// bytes must outlive this call; they stay in the terminal's answer buffers until the next enquiry
// or the disposal.
GhosttyString NativeBindings::_onEnquiry(GhosttyTerminalImpl* t, void*) noexcept
{
    auto& self = nativeBindings();
    auto answerIt = self._answers.find(t);
    // Looked up outside the try block so that the handler for exceptions can reset the same
    // record.
    GhosttyString* record = answerIt == self._answers.end() ? nullptr : answerIt->second.record;
    try {
        auto it = self._handlers.find(t);
        // Without a record or a handler the answer is empty: a null pointer with length 0.
        if (!record || it == self._handlers.end() || !it->second.enquiry)
            return GhosttyString{nullptr, 0};
        auto handler = it->second.enquiry;
        const std::optional<QByteArray> answer = handler();
        AnswerBuffers& buffers = answerIt->second;
        // The previous answer is released only now, because the engine could still read it after
        // the last call returned. Clearing the pointer keeps a failed allocation below from
        // leading to a second free.
        std::free(buffers.bytes);
        buffers.bytes = nullptr;
        const QByteArray bytes = answer.value_or(QByteArray());
        // No answer and an empty one are treated alike: nothing is allocated and the record gets
        // null and 0. An answer of "ok" allocates 2 bytes and reports length 2, with no
        // terminating zero.
        if (!bytes.isEmpty()) {
            buffers.bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes.size())));
            if (!buffers.bytes)
                throw OutOfMemoryException();
            std::memcpy(buffers.bytes, bytes.constData(), static_cast<size_t>(bytes.size()));
        }
        record->ptr = buffers.bytes;
        record->len = buffers.bytes ? static_cast<size_t>(bytes.size()) : 0;
        return *record;
    } catch (...) {
        if (!record)
            return GhosttyString{nullptr, 0};
        // The record may still name bytes that were freed above, so it is reset before it is
        // returned.
        record->ptr = nullptr;
        record->len = 0;
        return *record;
    }
}

// ---- grid references, cells, rows -------------------------------------------------------------------

std::pair<Result, GhosttyGridRef*> NativeBindings::terminalGridRef(TerminalHandle t, PointTag tag, int x, int y)
{
    // The reference lives on the heap and passes to the caller on success, who releases it with
    // gridRefFree. On every other way out it is freed here, so a non-null pointer comes only with
    // Result::success.
    auto* ref = zeroAlloc<GhosttyGridRef>();
    if (!ref)
        return {Result::outOfMemory, nullptr};
    ref->size = sizeof(GhosttyGridRef);
    GhosttyPoint point{};
    point.tag = static_cast<uint32_t>(tag);
    // The casts wrap instead of checking: an x of -1 would become 65535. Callers must pass
    // coordinates that are not negative and an x that fits 16 bits.
    point.x = static_cast<uint16_t>(x);
    point.y = static_cast<uint32_t>(y);
    Result result;
    try {
        result = mapped(ENGINE_CALL(ghostty_terminal_grid_ref)(t, point, ref));
    } catch (...) {
        // mapped throws on an unknown code; without this the reference would leak.
        std::free(ref);
        throw;
    }
    if (result != Result::success) {
        std::free(ref);
        return {result, nullptr};
    }
    return {result, ref};
}

void NativeBindings::gridRefFree(GhosttyGridRef* ref)
{
    std::free(ref);
}

// The returned number is the engine's packed cell, to be passed on to the cellGet methods for its
// width, style or code point.
std::pair<Result, uint64_t> NativeBindings::gridRefCell(const GhosttyGridRef* ref)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_grid_ref_cell)(ref, &_scratch->u64);
    return {mapped(code), _scratch->u64};
}

// Gives the engine's packed row, the input for rowGetWrap.
std::pair<Result, uint64_t> NativeBindings::gridRefRow(const GhosttyGridRef* ref)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_grid_ref_row)(ref, &_scratch->u64);
    return {mapped(code), _scratch->u64};
}

std::pair<Result, Style> NativeBindings::gridRefStyle(const GhosttyGridRef* ref)
{
    // Set again before each use, so the call does not depend on what earlier calls left in this
    // field.
    _scratch->style.size = sizeof(GhosttyStyle);
    const GhosttyResult code = ENGINE_CALL(ghostty_grid_ref_style)(ref, &_scratch->style);
    const Result result = mapped(code);
    return {result, _readNativeStyle(_scratch->style)};
}

// Tries the scratch buffer first and allocates only when a cell holds more code points than fit
// there.
std::pair<Result, std::vector<char32_t>> NativeBindings::gridRefGraphemes(const GhosttyGridRef* ref)
{
    constexpr size_t capacity = std::size(Scratch{}.codepoints);
    size_t count = 0;
    Result result = mapped(ENGINE_CALL(ghostty_grid_ref_graphemes)(ref, _scratch->codepoints, capacity, &count));
    // On out-of-space `count` holds the number needed, so the second call gets a buffer of exactly
    // that many.
    if (result == Result::outOfSpace) {
        std::vector<uint32_t> larger(count);
        size_t written = 0;
        result = mapped(ENGINE_CALL(ghostty_grid_ref_graphemes)(ref, larger.data(), larger.size(), &written));
        // The count is bounded by the buffer, so the copy stays inside it whatever the engine
        // reports.
        const size_t n = std::min(written, larger.size());
        return {result, std::vector<char32_t>(larger.begin(), larger.begin() + static_cast<ptrdiff_t>(n))};
    }
    // After other failures `count` is normally still 0, which gives an empty list next to the
    // error.
    const size_t n = std::min(count, capacity);
    return {result, std::vector<char32_t>(_scratch->codepoints, _scratch->codepoints + n)};
}

// Works on the number alone, without a terminal or reference, so the raw cell can come from
// gridRefCell or from rowCellsGetRawCell.
std::pair<Result, CellWide> NativeBindings::cellGetWide(uint64_t raw)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_cell_get)(raw, GHOSTTY_CELL_DATA_WIDE, &_scratch->i32);
    const Result result = mapped(code);
    return {result, cellWideFrom(_scratch->i32)};
}

std::pair<Result, int> NativeBindings::cellGetStyleId(uint64_t raw)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_cell_get)(raw, GHOSTTY_CELL_DATA_STYLE_ID, &_scratch->u16);
    return {mapped(code), _scratch->u16};
}

std::pair<Result, uint32_t> NativeBindings::cellGetCodepoint(uint64_t raw)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_cell_get)(raw, GHOSTTY_CELL_DATA_CODEPOINT, &_scratch->u32);
    return {mapped(code), _scratch->u32};
}

// Expects the packed row from gridRefRow, not a cell.
std::pair<Result, bool> NativeBindings::rowGetWrap(uint64_t row)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_row_get)(row, GHOSTTY_ROW_DATA_WRAP, &_scratch->flag);
    return {mapped(code), _scratch->flag};
}

// Converts the engine's style record into the binding's own. A colour's tag decides how its value
// bytes are read, and an unknown tag or underline number throws.
Style NativeBindings::_readNativeStyle(const GhosttyStyle& native)
{
    Style style;
    const StyleColorTag underlineTag = styleColorTagFrom(native.underline_color.tag);
    // With tag `none` neither branch runs and underlineColor keeps its initial state, whereas
    // foreground and background get an explicit DefaultColor.
    if (underlineTag == StyleColorTag::palette)
        style.underlineColor = PaletteColor{native.underline_color.value[0]};
    else if (underlineTag == StyleColorTag::rgb)
        style.underlineColor =
            RgbColor{native.underline_color.value[0], native.underline_color.value[1], native.underline_color.value[2]};
    // A palette colour uses only the first byte and an RGB colour the first three. Tag palette
    // with first byte 4 gives PaletteColor{4}; tag rgb with 255, 128, 0 gives that RgbColor.
    auto color = [](const GhosttyStyleColor& c) -> CellColor {
        switch (styleColorTagFrom(c.tag)) {
        case StyleColorTag::palette:
            return PaletteColor{c.value[0]};
        case StyleColorTag::rgb:
            return RgbColor{c.value[0], c.value[1], c.value[2]};
        case StyleColorTag::none:
            break;
        }
        return DefaultColor{};
    };
    style.fg = color(native.fg);
    style.bg = color(native.bg);
    style.bold = native.bold;
    style.italic = native.italic;
    style.faint = native.faint;
    style.blink = native.blink;
    style.inverse = native.inverse;
    style.invisible = native.invisible;
    style.strikethrough = native.strikethrough;
    style.overline = native.overline;
    // The underline is a numbered kind and not a flag like the attributes above, so it goes
    // through the checked conversion.
    style.underline = sgrUnderlineFrom(native.underline);
    return style;
}

// ---- render state ----------------------------------------------------------------------------------

std::pair<Result, RenderStateHandle> NativeBindings::renderStateNew()
{
    RenderStateHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_render_state_new)(nullptr, &handle));
    return {result, handle};
}

void NativeBindings::renderStateFree(RenderStateHandle s)
{
    ENGINE_CALL(ghostty_render_state_free)(s);
}

Result NativeBindings::renderStateUpdate(RenderStateHandle s, TerminalHandle t)
{
    // Brings the render state up to date with the terminal. The row and cell getters further down
    // read from the state, not from the terminal.
    return mapped(ENGINE_CALL(ghostty_render_state_update)(s, t));
}

std::pair<Result, RenderStateDirty> NativeBindings::renderStateGetDirty(RenderStateHandle s)
{
    const GhosttyResult code =
        ENGINE_CALL(ghostty_render_state_get)(s, GHOSTTY_RENDER_STATE_DATA_DIRTY, &_scratch->i32);
    const Result result = mapped(code);
    // A level outside the three known ones throws instead of being taken for clean.
    return {result, renderStateDirtyFrom(_scratch->i32)};
}

// `datum` must name a value that the engine writes as 16 bits, because it gets the address of a
// field of that width and no size.
std::pair<Result, int> NativeBindings::renderStateGetU16(RenderStateHandle s, uint32_t datum)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_render_state_get)(s, datum, &_scratch->u16);
    return {mapped(code), _scratch->u16};
}

// The same rule holds here: only a datum that the engine writes as a bool fits the scratch flag.
std::pair<Result, bool> NativeBindings::renderStateGetBool(RenderStateHandle s, uint32_t datum)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_render_state_get)(s, datum, &_scratch->flag);
    return {mapped(code), _scratch->flag};
}

std::pair<Result, RenderStateCursorVisualStyle> NativeBindings::renderStateGetCursorVisualStyle(RenderStateHandle s)
{
    const GhosttyResult code =
        ENGINE_CALL(ghostty_render_state_get)(s, GHOSTTY_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE, &_scratch->i32);
    const Result result = mapped(code);
    return {result, cursorVisualStyleFrom(_scratch->i32)};
}

std::pair<Result, TerminalColors> NativeBindings::renderStateGetColors(RenderStateHandle s)
{
    // The record's length has to be in place before the engine fills it.
    _scratch->colors.size = sizeof(GhosttyRenderStateColors);
    const Result result = mapped(ENGINE_CALL(ghostty_render_state_colors_get)(s, &_scratch->colors));
    TerminalColors colors;
    colors.foreground = rgbOf(_scratch->colors.foreground);
    colors.background = rgbOf(_scratch->colors.background);
    // All 256 entries are copied, so the result stays valid when the scratch record is used again.
    for (size_t i = 0; i < 256; ++i)
        colors.palette[i] = rgbOf(_scratch->colors.palette[i]);
    return {result, colors};
}

Result NativeBindings::renderStateSetDirty(RenderStateHandle s, RenderStateDirty level)
{
    // The engine reads the new level through a pointer, so it needs an address; the scratch field
    // supplies one.
    _scratch->i32 = static_cast<int32_t>(level);
    return mapped(ENGINE_CALL(ghostty_render_state_set)(s, GHOSTTY_RENDER_STATE_OPT_DIRTY, &_scratch->i32));
}

std::pair<Result, RowIteratorHandle> NativeBindings::rowIteratorNew()
{
    RowIteratorHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_render_state_row_iterator_new)(nullptr, &handle));
    return {result, handle};
}

void NativeBindings::rowIteratorFree(RowIteratorHandle it)
{
    ENGINE_CALL(ghostty_render_state_row_iterator_free)(it);
}

bool NativeBindings::rowIteratorNext(RowIteratorHandle it)
{
    // Steps to the following row and passes on the engine's answer; false means that no row is
    // left.
    return ENGINE_CALL(ghostty_render_state_row_iterator_next)(it);
}

// Binds an existing iterator to a render state, so one iterator can be reused for many frames
// instead of being created for each.
Result NativeBindings::rowIteratorInit(RowIteratorHandle it, RenderStateHandle s)
{
    RowIteratorHandle cell = it; // the engine rebinds the iterator this cell names, in place
    return mapped(ENGINE_CALL(ghostty_render_state_get)(s, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &cell));
}

std::pair<Result, bool> NativeBindings::rowIteratorGetDirty(RowIteratorHandle it)
{
    // This is the flag of the row the iterator stands on, separate from the level that
    // renderStateGetDirty reads for the whole state.
    const GhosttyResult code =
        ENGINE_CALL(ghostty_render_state_row_get)(it, GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY, &_scratch->flag);
    return {mapped(code), _scratch->flag};
}

Result NativeBindings::rowIteratorSetDirty(RowIteratorHandle it, bool dirty)
{
    // The setter takes an address too, so the flag passes through scratch and overwrites the last
    // value read there.
    _scratch->flag = dirty;
    return mapped(ENGINE_CALL(ghostty_render_state_row_set)(it, GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY, &_scratch->flag));
}

std::pair<Result, RowCellsHandle> NativeBindings::rowCellsNew()
{
    RowCellsHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_render_state_row_cells_new)(nullptr, &handle));
    return {result, handle};
}

void NativeBindings::rowCellsFree(RowCellsHandle c)
{
    ENGINE_CALL(ghostty_render_state_row_cells_free)(c);
}

bool NativeBindings::rowCellsNext(RowCellsHandle c)
{
    // Moves to the next cell of the row that rowCellsInit bound; false ends the row.
    return ENGINE_CALL(ghostty_render_state_row_cells_next)(c);
}

Result NativeBindings::rowCellsInit(RowCellsHandle c, RowIteratorHandle it)
{
    // Same convention as in rowIteratorInit: the engine gets the address of a variable that holds
    // the handle. It binds the cells object to the row where `it` stands, so this is repeated for
    // every row.
    RowCellsHandle cell = c;
    return mapped(ENGINE_CALL(ghostty_render_state_row_get)(it, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &cell));
}

std::pair<Result, uint64_t> NativeBindings::rowCellsGetRawCell(RowCellsHandle c)
{
    const GhosttyResult code =
        ENGINE_CALL(ghostty_render_state_row_cells_get)(c, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &_scratch->u64);
    return {mapped(code), _scratch->u64};
}

std::pair<Result, uint32_t> NativeBindings::rowCellsGetGraphemeLen(RowCellsHandle c)
{
    // The length is needed before the code points are fetched: rowCellsGetGraphemes takes it as
    // `count`.
    const GhosttyResult code = ENGINE_CALL(ghostty_render_state_row_cells_get)(
        c, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &_scratch->u32);
    return {mapped(code), _scratch->u32};
}

// `count` must be the length that rowCellsGetGraphemeLen gave for the same cell. The engine is not
// told how large the buffer is, so a smaller number would let it write past the end.
std::pair<Result, std::vector<char32_t>> NativeBindings::rowCellsGetGraphemes(RowCellsHandle c, int count)
{
    // A cell without text is a normal case, so it succeeds with an empty list and no engine call.
    if (count < 1)
        return {Result::success, {}};
    constexpr int capacity = static_cast<int>(std::size(Scratch{}.codepoints));
    // Short clusters use the scratch buffer and spare an allocation for nearly every cell.
    if (count <= capacity) {
        const Result result = mapped(ENGINE_CALL(ghostty_render_state_row_cells_get)(
            c, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF, _scratch->codepoints));
        return {result, std::vector<char32_t>(_scratch->codepoints, _scratch->codepoints + count)};
    }
    // Zeroed memory from calloc, released by std::free on every path, including when mapped
    // throws.
    std::unique_ptr<uint32_t, decltype(&std::free)> buffer(zeroAlloc<uint32_t>(static_cast<size_t>(count)), &std::free);
    if (!buffer)
        return {Result::outOfMemory, {}};
    const Result result = mapped(ENGINE_CALL(ghostty_render_state_row_cells_get)(
        c, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF, buffer.get()));
    return {result, std::vector<char32_t>(buffer.get(), buffer.get() + count)};
}

std::pair<Result, Style> NativeBindings::rowCellsGetStyle(RowCellsHandle c)
{
    // Sized again for each call, as in gridRefStyle, since both share the record.
    _scratch->style.size = sizeof(GhosttyStyle);
    const GhosttyResult code =
        ENGINE_CALL(ghostty_render_state_row_cells_get)(c, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &_scratch->style);
    const Result result = mapped(code);
    return {result, _readNativeStyle(_scratch->style)};
}

std::pair<Result, uint32_t> NativeBindings::rowCellsGetBgColorArgb(RowCellsHandle c)
{
    const GhosttyResult code = ENGINE_CALL(ghostty_render_state_row_cells_get)(
        c, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR, &_scratch->rgb);
    // The colour counts only with success. Callers must check the Result, because a failed call
    // still returns a number built from whatever the scratch colour held.
    return {mapped(code), rgbOf(_scratch->rgb).argb()};
}

// ---- key and mouse input ---------------------------------------------------------------------------

std::pair<Result, KeyEventHandle> NativeBindings::keyEventNew()
{
    KeyEventHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_key_event_new)(nullptr, &handle));
    return {result, handle};
}

void NativeBindings::keyEventFree(KeyEventHandle e)
{
    // The event goes first, because it may still point at the text freed below. The map entry must
    // go too, or a later event at the same address would inherit a dangling buffer.
    ENGINE_CALL(ghostty_key_event_free)(e);
    if (auto it = _keyTexts.find(e); it != _keyTexts.end()) {
        std::free(it->second);
        _keyTexts.erase(it);
    }
}

// Gives the event its text. The engine keeps the pointer instead of copying, so the bytes stay in
// _keyTexts until the next text replaces them or keyEventFree runs.
void NativeBindings::keyEventSetUtf8(KeyEventHandle e, const std::optional<QByteArray>& utf8)
{
    auto set = ENGINE_CALL(ghostty_key_event_set_utf8);
    if (auto it = _keyTexts.find(e); it != _keyTexts.end()) {
        set(e, nullptr, 0); // the engine lets go of the old text before it is freed
        std::free(it->second);
        _keyTexts.erase(it);
    }
    // Missing and empty text are the same to the engine: null with length 0, and no buffer is
    // kept.
    if (!utf8 || utf8->isEmpty()) {
        set(e, nullptr, 0);
        return;
    }
    char* buffer = zeroAlloc<char>(static_cast<size_t>(utf8->size()));
    if (!buffer)
        throw OutOfMemoryException();
    // Only the bytes are copied, without a terminating zero, since the length travels beside the
    // pointer.
    std::memcpy(buffer, utf8->constData(), static_cast<size_t>(utf8->size()));
    // Recorded before the engine sees it, so a pointer the event holds always has an owner here.
    _keyTexts[e] = buffer;
    set(e, buffer, static_cast<size_t>(utf8->size()));
}

std::pair<Result, KeyEncoderHandle> NativeBindings::keyEncoderNew()
{
    KeyEncoderHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_key_encoder_new)(nullptr, &handle));
    return {result, handle};
}

namespace {

// The first attempt with 128 bytes; on out-of-space one more call with exactly the reported length.
template <typename Encode>
std::pair<Result, QByteArray> encodeWithRetry(Encode encode)
{
    char first[kFirstEncodeCapacity];
    size_t written = 0;
    // Text that fits needs no heap buffer during encoding. An unknown result code throws, as it
    // does elsewhere.
    Result result = resultFromCode(encode(first, sizeof first, &written));
    // If 200 bytes are needed, the first call reports out-of-space with `written` at 200, and the
    // second gets a buffer of exactly 200.
    if (result == Result::outOfSpace) {
        QByteArray larger(static_cast<qsizetype>(written), Qt::Uninitialized);
        size_t second = 0;
        result = resultFromCode(encode(larger.data(), static_cast<size_t>(larger.size()), &second));
        if (result != Result::success)
            return {result, {}};
        // Cuts the buffer to what was really written, since its memory is uninitialised and the
        // rest would be garbage.
        larger.truncate(static_cast<qsizetype>(std::min<size_t>(second, static_cast<size_t>(larger.size()))));
        return {result, larger};
    }
    if (result != Result::success)
        return {result, {}};
    // Success with nothing written gives an empty array, which callers can tell from a failure
    // only by the Result.
    return {result, QByteArray(first, static_cast<qsizetype>(std::min(written, sizeof first)))};
}

} // namespace

std::pair<Result, QByteArray> NativeBindings::keyEncoderEncode(KeyEncoderHandle enc, KeyEventHandle e)
{
    auto encode = ENGINE_CALL(ghostty_key_encoder_encode);
    // The lambda may run twice for one event, so `enc` and `e` must stay alive and unchanged until
    // this returns.
    return encodeWithRetry([&](char* buf, size_t cap, size_t* out) { return encode(enc, e, buf, cap, out); });
}

std::pair<Result, MouseEventHandle> NativeBindings::mouseEventNew()
{
    MouseEventHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_mouse_event_new)(nullptr, &handle));
    return {result, handle};
}

std::pair<Result, MouseEncoderHandle> NativeBindings::mouseEncoderNew()
{
    MouseEncoderHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_mouse_encoder_new)(nullptr, &handle));
    return {result, handle};
}

std::pair<Result, QByteArray> NativeBindings::mouseEncoderEncode(MouseEncoderHandle enc, MouseEventHandle e)
{
    auto encode = ENGINE_CALL(ghostty_mouse_encoder_encode);
    // Shares the retry with the key encoder; only the engine function and the handle types differ.
    return encodeWithRetry([&](char* buf, size_t cap, size_t* out) { return encode(enc, e, buf, cap, out); });
}

std::pair<Result, QByteArray> NativeBindings::focusEncode(FocusEvent event)
{
    char buffer[8];
    size_t written = 0;
    const Result result =
        mapped(ENGINE_CALL(ghostty_focus_encode)(static_cast<uint32_t>(event), buffer, sizeof buffer, &written));
    if (result != Result::success)
        return {result, {}};
    return {result, QByteArray(buffer, static_cast<qsizetype>(std::min(written, sizeof buffer)))};
}

// Encodes in two passes: the first only measures, the second writes into a buffer of the measured
// size.
std::pair<Result, QByteArray> NativeBindings::pasteEncode(const QByteArray& utf8, bool bracketed)
{
    auto encode = ENGINE_CALL(ghostty_paste_encode);
    QByteArray input = utf8; // the engine takes a mutable pointer; it gets its own copy
    size_t needed = 0;
    // With no output buffer, out-of-space is the expected answer and carries the length. With
    // six-byte markers on each side, a bracketed "ab" needs 6 + 2 + 6 = 14 bytes.
    Result result = mapped(encode(input.data(), static_cast<size_t>(input.size()), bracketed, nullptr, 0, &needed));
    // Anything else ends here: an error, or success when there is nothing to write, for which the
    // empty array is the correct result.
    if (result != Result::outOfSpace)
        return {result, {}};
    QByteArray output(static_cast<qsizetype>(needed), Qt::Uninitialized);
    // The engine may have changed the input in place during the measuring pass, so the second pass
    // starts from the original text again.
    input = utf8;
    size_t written = 0;
    result = mapped(encode(input.data(), static_cast<size_t>(input.size()), bracketed, output.data(),
                           static_cast<size_t>(output.size()), &written));
    if (result != Result::success)
        return {result, {}};
    output.truncate(static_cast<qsizetype>(std::min(written, needed)));
    return {result, output};
}

std::pair<Result, QByteArray> NativeBindings::sizeReportEncode(SizeReportStyle style, const TerminalSizeInfo& size)
{
    GhosttySizeReportSize record{};
    // Rows and columns narrow to 16 bits as in _onSize, so both ways of reporting a size agree.
    record.rows = static_cast<uint16_t>(size.rows);
    record.cols = static_cast<uint16_t>(size.cols);
    record.cell_width_px = static_cast<uint32_t>(size.cellWidthPx);
    record.cell_height_px = static_cast<uint32_t>(size.cellHeightPx);
    // One attempt with a fixed buffer; if the report did not fit, the caller would get the error
    // and no bytes.
    char buffer[64];
    size_t written = 0;
    const Result result = mapped(
        ENGINE_CALL(ghostty_size_report_encode)(static_cast<uint32_t>(style), record, buffer, sizeof buffer, &written));
    if (result != Result::success)
        return {result, {}};
    return {result, QByteArray(buffer, static_cast<qsizetype>(std::min(written, sizeof buffer)))};
}

// ---- formatter and inline images ---------------------------------------------------------------------

std::pair<Result, FormatterHandle> NativeBindings::formatterNew(TerminalHandle t, const GhosttyGridRef& start,
                                                                const GhosttyGridRef& end, bool rectangle, bool unwrap)
{
    GhosttySelection selection{};
    // Every nested record carries its own size, and each has to be set; zero initialisation alone
    // would leave them at 0.
    selection.size = sizeof(GhosttySelection);
    // The references are copied by value, so the caller keeps ownership of its own and still has
    // to free them.
    selection.start = start;
    selection.end = end;
    selection.rectangle = rectangle;
    GhosttyFormatterOptions options{};
    options.size = sizeof(GhosttyFormatterOptions);
    options.format = static_cast<uint32_t>(FormatterFormat::plain);
    // The caller decides whether soft-wrapped rows are joined to one line, while trimming stays
    // off regardless.
    options.unwrap = unwrap;
    options.trim = false;
    options.extra.size = sizeof(GhosttyFormatterTerminalExtra);
    options.extra.screen.size = sizeof(GhosttyFormatterScreenExtra);
    options.selection = &selection;
    FormatterHandle handle = nullptr;
    const Result result = mapped(ENGINE_CALL(ghostty_formatter_terminal_new)(nullptr, &handle, t, options));
    return {result, handle};
}

std::pair<Result, QByteArray> NativeBindings::formatterFormat(FormatterHandle f)
{
    // The engine allocates the text itself, so no size has to be guessed or measured beforehand.
    uint8_t* text = nullptr;
    size_t length = 0;
    const Result result = mapped(ENGINE_CALL(ghostty_formatter_format_alloc)(f, nullptr, &text, &length));
    if (!text || length == 0)
        return {result, {}};
    // Copied before the release, because the array has to outlive the engine's buffer.
    QByteArray bytes(reinterpret_cast<const char*>(text), static_cast<qsizetype>(length));
    // The buffer goes back to the engine with the same null allocator it was made with and its
    // exact length; std::free would be wrong here.
    ENGINE_CALL(ghostty_free)(nullptr, text, length);
    return {result, bytes};
}

void NativeBindings::formatterFree(FormatterHandle f)
{
    ENGINE_CALL(ghostty_formatter_free)(f);
}

std::pair<Result, uint32_t> NativeBindings::kittyImageGetU32(KittyImageHandle image, uint32_t datum)
{
    // A missing image is answered here as an invalid value, without asking the engine.
    if (!image)
        return {Result::invalidValue, 0};
    // `datum` must name a property that the engine writes as 32 bits, to match the scratch field.
    const GhosttyResult code = ENGINE_CALL(ghostty_kitty_graphics_image_get)(image, datum, &_scratch->u32);
    return {mapped(code), _scratch->u32};
}

std::pair<Result, QByteArray> NativeBindings::kittyImagePixelData(KittyImageHandle image)
{
    if (!image)
        return {Result::invalidValue, {}};
    const uint8_t* data = nullptr;
    size_t length = 0;
    // Pointer and length come from two separate queries, and both must succeed before any byte is
    // read.
    Result result =
        mapped(ENGINE_CALL(ghostty_kitty_graphics_image_get)(image, GHOSTTY_KITTY_IMAGE_DATA_DATA_PTR, &data));
    if (result != Result::success)
        return {result, {}};
    result = mapped(ENGINE_CALL(ghostty_kitty_graphics_image_get)(image, GHOSTTY_KITTY_IMAGE_DATA_DATA_LEN, &length));
    if (result != Result::success)
        return {result, {}};
    if (!data || length == 0)
        return {result, {}};
    // The pointer belongs to the engine, so the bytes are copied for the caller. They are passed
    // on as stored, without conversion or decompression.
    return {result, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length))};
}

Result NativeBindings::setPngDecoder(PngDecodeFunction decode)
{
    // The setting takes no terminal, so one decoder serves them all. It is stored before
    // registration, and an empty function makes _onDecodePng report failure.
    _pngDecoder = std::move(decode); // closes the earlier decoder
    return mapped(
        ENGINE_CALL(ghostty_sys_set)(GHOSTTY_SYS_OPT_DECODE_PNG, reinterpret_cast<const void*>(&_onDecodePng)));
}

bool NativeBindings::_onDecodePng(void*, const GhosttyAllocator* alloc, const uint8_t* png, size_t len,
                                  GhosttySysImage* out) noexcept
{
    try {
        auto& self = nativeBindings();
        // A null input is accepted only with length 0, which reaches the decoder as an empty
        // array.
        if (!self._pngDecoder || !out || (!png && len))
            return false;
        // A copy, as with the other handlers, so the decoder may call setPngDecoder while it runs.
        auto decode = self._pngDecoder;
        const QByteArray bytes(reinterpret_cast<const char*>(png), static_cast<qsizetype>(len));
        const std::optional<DecodedImage> image = decode(bytes);
        if (!image)
            return false;
        // Four bytes per pixel: an image of 2 by 3 needs 24.
        const size_t needed = static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4;
        // An empty image or a buffer of another length is refused, because the copy below reads
        // exactly `needed` bytes.
        if (needed == 0 || static_cast<size_t>(image->rgba.size()) != needed)
            return false;
        // The pixels are handed over to the engine, so they come from the allocator it passed in
        // and not from this program's heap.
        auto* pixels = static_cast<uint8_t*>(ENGINE_CALL(ghostty_alloc)(alloc, needed));
        if (!pixels)
            return false;
        std::memcpy(pixels, image->rgba.constData(), needed);
        // `out` is filled only when nothing can fail any more, so a false return leaves it
        // unchanged.
        out->width = static_cast<uint32_t>(image->width);
        out->height = static_cast<uint32_t>(image->height);
        out->pixels = pixels;
        out->len = needed;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace libghostty
