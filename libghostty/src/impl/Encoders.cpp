/*
 * Turns key, mouse, focus, paste and size information into the bytes to be sent to the program in
 * the terminal. An event object is filled through its setters and then passed to the matching
 * encoder's encode(). sync() loads an encoder's options from a terminal, so it belongs before
 * encode() whenever the terminal's modes may have changed. Plain setters call the engine directly
 * through ENGINE_CALL, while calls that yield a value or a buffer go through the shared
 * NativeBindings and check().
 */
#include "impl/Encoders.h"

#include "ffi/EntryPoints.h"

namespace libghostty {

namespace {
NativeBindings& nb()
{
    return nativeBindings();
}
} // namespace

// ---- KeyEvent ----------------------------------------------------------------------------------------

KeyEvent::KeyEvent()
{
    // If creation throws, the destructor does not run, and there is no handle to free either.
    _handle = check(nb().keyEventNew());
}

KeyEvent::~KeyEvent()
{
    if (_handle) {
        // An exception that left a destructor would end the process, so a failed free is dropped.
        try {
            nb().keyEventFree(_handle);
        } catch (...) {}
    }
}

void KeyEvent::dispose()
{
    // The member is cleared before the free. A second dispose(), or the destructor afterwards,
    // then finds null and frees nothing, even when the free throws.
    KeyEventHandle handle = std::exchange(_handle, nullptr);
    if (handle)
        nb().keyEventFree(handle);
}

void KeyEvent::setKey(Key key)
{
    // The enumerator's number reaches the engine unchanged, so the values of Key have to match the
    // engine's own key numbering.
    ENGINE_CALL(ghostty_key_event_set_key)(_handle, static_cast<uint32_t>(key));
}

void KeyEvent::setMods(uint32_t mods)
{
    ENGINE_CALL(ghostty_key_event_set_mods)(_handle, mods);
}

void KeyEvent::setConsumedMods(uint32_t mods)
{
    ENGINE_CALL(ghostty_key_event_set_consumed_mods)(_handle, mods);
}

void KeyEvent::setAction(KeyAction action)
{
    ENGINE_CALL(ghostty_key_event_set_action)(_handle, static_cast<uint32_t>(action));
}

void KeyEvent::setUtf8(const std::optional<QString>& text)
{
    // No text and empty text stay distinct: nullopt is passed on as such, an empty string as an
    // empty byte array. The array from toUtf8() dies at the end of the statement, so the engine
    // cannot be given a pointer into it.
    if (!text)
        nb().keyEventSetUtf8(_handle, std::nullopt);
    else
        nb().keyEventSetUtf8(_handle, text->toUtf8());
}

void KeyEvent::setUnshiftedCodepoint(uint32_t codepoint)
{
    ENGINE_CALL(ghostty_key_event_set_unshifted_codepoint)(_handle, codepoint);
}

void KeyEvent::setComposing(bool composing)
{
    ENGINE_CALL(ghostty_key_event_set_composing)(_handle, composing);
}

// ---- KeyEncoder --------------------------------------------------------------------------------------

KeyEncoder::KeyEncoder()
{
    _handle = check(nb().keyEncoderNew());
}

KeyEncoder::~KeyEncoder()
{
    if (_handle) {
        // ENGINE_CALL itself can throw EngineLoadError when the free function has not been
        // resolved yet.
        try {
            ENGINE_CALL(ghostty_key_encoder_free)(_handle);
        } catch (...) {}
    }
}

void KeyEncoder::dispose()
{
    KeyEncoderHandle handle = std::exchange(_handle, nullptr);
    if (handle)
        ENGINE_CALL(ghostty_key_encoder_free)(handle);
}

void KeyEncoder::sync(Terminal& terminal)
{
    ENGINE_CALL(ghostty_key_encoder_setopt_from_terminal)(_handle, terminal.handle());
}

QByteArray KeyEncoder::encode(KeyEvent& event)
{
    // Nothing is reset between calls, so with a reused event each field that differs from the
    // previous key must be set again first.
    return check(nb().keyEncoderEncode(_handle, event.handle()));
}

// ---- MouseEvent --------------------------------------------------------------------------------------

MouseEvent::MouseEvent()
{
    _handle = check(nb().mouseEventNew());
}

MouseEvent::~MouseEvent()
{
    if (_handle) {
        try {
            ENGINE_CALL(ghostty_mouse_event_free)(_handle);
        } catch (...) {}
    }
}

void MouseEvent::dispose()
{
    MouseEventHandle handle = std::exchange(_handle, nullptr);
    if (handle)
        ENGINE_CALL(ghostty_mouse_event_free)(handle);
}

void MouseEvent::setAction(MouseAction action)
{
    ENGINE_CALL(ghostty_mouse_event_set_action)(_handle, static_cast<uint32_t>(action));
}

void MouseEvent::setButton(MouseButton button)
{
    ENGINE_CALL(ghostty_mouse_event_set_button)(_handle, static_cast<uint32_t>(button));
}

void MouseEvent::setMods(uint32_t mods)
{
    ENGINE_CALL(ghostty_mouse_event_set_mods)(_handle, mods);
}

void MouseEvent::setPosition(double x, double y)
{
    // The engine takes floats. Fractions survive at screen sizes (100.25 stays exact), but whole
    // numbers above 16777216 may be rounded.
    ENGINE_CALL(ghostty_mouse_event_set_position)
    (_handle, GhosttyMousePosition{static_cast<float>(x), static_cast<float>(y)});
}

// ---- MouseEncoder ------------------------------------------------------------------------------------

MouseEncoder::MouseEncoder()
{
    _handle = check(nb().mouseEncoderNew());
}

MouseEncoder::~MouseEncoder()
{
    if (_handle) {
        try {
            ENGINE_CALL(ghostty_mouse_encoder_free)(_handle);
        } catch (...) {}
    }
}

void MouseEncoder::dispose()
{
    MouseEncoderHandle handle = std::exchange(_handle, nullptr);
    if (handle)
        ENGINE_CALL(ghostty_mouse_encoder_free)(handle);
}

void MouseEncoder::setSize(const MouseEncoderSize& size)
{
    // The braces zero the record, and the size field tells the engine how large a struct the
    // caller was built with.
    GhosttyMouseEncoderSize record{};
    record.size = sizeof(GhosttyMouseEncoderSize);
    // The casts do not check the range: -1 would become 4294967295, so callers must pass values of
    // zero or more.
    record.screen_width = static_cast<uint32_t>(size.screenWidth);
    record.screen_height = static_cast<uint32_t>(size.screenHeight);
    record.cell_width = static_cast<uint32_t>(size.cellWidth);
    record.cell_height = static_cast<uint32_t>(size.cellHeight);
    record.padding_top = static_cast<uint32_t>(size.paddingTop);
    record.padding_bottom = static_cast<uint32_t>(size.paddingBottom);
    record.padding_right = static_cast<uint32_t>(size.paddingRight);
    record.padding_left = static_cast<uint32_t>(size.paddingLeft);
    ENGINE_CALL(ghostty_mouse_encoder_setopt)(_handle, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &record);
}

void MouseEncoder::sync(Terminal& terminal)
{
    ENGINE_CALL(ghostty_mouse_encoder_setopt_from_terminal)(_handle, terminal.handle());
}

QByteArray MouseEncoder::encode(MouseEvent& event)
{
    // setSize() supplies the geometry that pixel positions are measured against and sync() the
    // terminal's reporting mode, so both come before the first encode().
    return check(nb().mouseEncoderEncode(_handle, event.handle()));
}

// ---- free encoders ------------------------------------------------------------------------------------

QByteArray encodeFocus(FocusEvent event)
{
    return check(nb().focusEncode(event));
}

QByteArray pasteEncode(const QString& text, bool bracketed)
{
    // The caller decides on bracketing; no terminal is consulted here.
    return check(nb().pasteEncode(text.toUtf8(), bracketed));
}

QByteArray encodeSizeReport(SizeReportStyle style, int rows, int cols, int cellWidthPx, int cellHeightPx)
{
    // The four integers are matched by position, so swapped arguments would still compile. A call
    // with 24, 80, 9, 18 means 24 rows, 80 columns and cells 9 wide and 18 high.
    return check(nb().sizeReportEncode(style, TerminalSizeInfo{rows, cols, cellWidthPx, cellHeightPx}));
}

} // namespace libghostty
