#pragma once

// One engine terminal: feeds it received bytes, resizes it, moves its viewport, sets colours, limits and
// modes, answers its queries through the engine callbacks and tells its listeners when its content may
// have changed.
//
// Ownership: the Terminal is the one owner of its engine terminal and of the callbacks registered for it.
// dispose() empties the listener list, releases the callbacks and frees the terminal; the destructor is
// the backstop that does the same when dispose() was never called. After dispose() nothing else may be
// called. UI thread only; the callbacks run synchronously inside write().

#include "bindings/NativeBindings.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace libghostty {

// A listener added or removed a listener while the list was being notified.
class ConcurrentModificationError : public std::logic_error {
public:
    ConcurrentModificationError()
        : std::logic_error("Concurrent modification during notifyListeners.")
    {}
};

// An ordered list of functions without arguments. The same function may be added twice and is then
// called twice; a listener is named by the id addListener returned.
class Listenable {
public:
    using ListenerId = int;
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);
    void clearListeners() { _listeners.clear(); }
    // Calls every listener in order. When the list's length changes during a call, notification stops
    // after that listener with ConcurrentModificationError.
    void notifyListeners();
    size_t listenerCount() const { return _listeners.size(); }

private:
    std::vector<std::pair<ListenerId, std::function<void()>>> _listeners;
    ListenerId _nextId = 1;
};

class Terminal : public Listenable {
public:
    // Creates the engine terminal; a failing code throws and no terminal exists.
    Terminal(int cols, int rows, uint64_t maxScrollback);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void dispose();
    TerminalHandle handle() const { return _handle; }

    // Feeds received bytes (none for an empty list), then notifies the listeners once.
    void write(const QByteArray& bytes);
    // Resizes the grid; a failing code throws before any listener is notified.
    void resize(int cols, int rows, int cellWidthPx, int cellHeightPx);
    bool modeGet(uint32_t packedMode);
    void modeSet(uint32_t packedMode, bool enabled);

    // Viewport moves; none notifies listeners. 0 makes no engine call.
    void scrollViewport(int64_t deltaRows);
    void scrollToTop();
    void scrollToBottom();

    Scrollbar scrollbar();
    TerminalScreen activeScreen();
    uint64_t totalRows();
    uint64_t scrollbackRows();
    std::optional<RgbColor> cursorColor(); // none when the engine has no cursor colour
    MouseTrackingMode mouseTracking();

    void setPalette(const std::vector<RgbColor>& palette); // fewer than 256: std::out_of_range
    void setForeground(std::optional<RgbColor> color);
    void setBackground(std::optional<RgbColor> color);
    void setCursorColor(std::optional<RgbColor> color);
    void setKittyImageStorageLimit(uint64_t bytes);
    void setApcBufferLimit(size_t bytes = 68157440);

    // Engine callbacks. A handler that throws never reaches the engine: void callbacks return, bool
    // callbacks answer false, the enquiry callback answers nothing.
    void onWritePty(std::function<void(QByteArray)> handler);
    void onBell(std::function<void()> handler);
    void onTitleChanged(std::function<void()> handler);
    void onColorScheme(std::function<ColorScheme()> handler);
    void onSize(std::function<TerminalSizeInfo()> handler);
    void onDeviceAttributes(std::function<DeviceAttributesResponse()> handler);
    void onEnquiry(std::function<std::optional<QByteArray>()> handler); // empty: unregister

private:
    void _release();
    TerminalHandle _handle = nullptr;
};

} // namespace libghostty
