#pragma once

// Key, mouse, focus, paste and size-report encoders. The controller keeps one key event, key encoder,
// mouse event and mouse encoder per terminal and reuses them; each wrapper owns its engine object
// (dispose() frees it once, the destructor is the backstop).

#include "impl/Terminal.h"

namespace libghostty {

class KeyEvent {
public:
    KeyEvent();
    ~KeyEvent();
    KeyEvent(const KeyEvent&) = delete;
    KeyEvent& operator=(const KeyEvent&) = delete;
    void dispose();
    KeyEventHandle handle() const { return _handle; }

    void setKey(Key key);
    void setMods(uint32_t mods);
    void setConsumedMods(uint32_t mods);
    void setAction(KeyAction action);
    // The text is copied into native memory that stays lent to the engine until the next set or dispose.
    void setUtf8(const std::optional<QString>& text);
    void setUnshiftedCodepoint(uint32_t codepoint);
    void setComposing(bool composing);

private:
    KeyEventHandle _handle = nullptr;
};

class KeyEncoder {
public:
    KeyEncoder();
    ~KeyEncoder();
    KeyEncoder(const KeyEncoder&) = delete;
    KeyEncoder& operator=(const KeyEncoder&) = delete;
    void dispose();

    void sync(Terminal& terminal);
    // Empty when the event produces nothing. A result longer than 128 bytes takes a second call.
    QByteArray encode(KeyEvent& event);

private:
    KeyEncoderHandle _handle = nullptr;
};

class MouseEvent {
public:
    MouseEvent();
    ~MouseEvent();
    MouseEvent(const MouseEvent&) = delete;
    MouseEvent& operator=(const MouseEvent&) = delete;
    void dispose();
    MouseEventHandle handle() const { return _handle; }

    void setAction(MouseAction action);
    void setButton(MouseButton button);
    void setMods(uint32_t mods);
    void setPosition(double x, double y); // device pixels from the terminal's top left

private:
    MouseEventHandle _handle = nullptr;
};

// Integers in device pixels.
struct MouseEncoderSize {
    int screenWidth = 0;
    int screenHeight = 0;
    int cellWidth = 0;
    int cellHeight = 0;
    int paddingTop = 0;
    int paddingBottom = 0;
    int paddingLeft = 0;
    int paddingRight = 0;
    friend bool operator==(const MouseEncoderSize&, const MouseEncoderSize&) = default;
};

class MouseEncoder {
public:
    MouseEncoder();
    ~MouseEncoder();
    MouseEncoder(const MouseEncoder&) = delete;
    MouseEncoder& operator=(const MouseEncoder&) = delete;
    void dispose();

    void setSize(const MouseEncoderSize& size);
    void sync(Terminal& terminal);
    QByteArray encode(MouseEvent& event); // empty when the event is not reported

private:
    MouseEncoderHandle _handle = nullptr;
};

QByteArray encodeFocus(FocusEvent event);
QByteArray pasteEncode(const QString& text, bool bracketed);
QByteArray encodeSizeReport(SizeReportStyle style, int rows, int cols, int cellWidthPx, int cellHeightPx);

} // namespace libghostty
