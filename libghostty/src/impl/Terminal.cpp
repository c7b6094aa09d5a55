/*
 * Wraps one engine terminal behind a handle and keeps the listener list its users subscribe to.
 * Calls go through the shared bindings table with _handle as first argument, and a result code
 * passes through check(), which raises a failure as an exception. Of the Terminal methods only
 * write() and resize() notify the listeners; a mode, colour, limit or viewport change does not, so
 * the caller has to trigger any redraw itself. Teardown runs through _release(), whether it starts
 * from dispose() or from the destructor.
 */
#include "impl/Terminal.h"

namespace libghostty {

namespace {
NativeBindings& nb()
{
    return nativeBindings();
}
} // namespace

// Ids count up from 1 and are not handed out again after a removal, so an old id cannot hit a
// later listener. Appending keeps the call order equal to the order of adding.
Listenable::ListenerId Listenable::addListener(std::function<void()> listener)
{
    const ListenerId id = _nextId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void Listenable::removeListener(ListenerId id)
{
    // An unknown or already removed id runs through the loop without effect. The return must
    // follow the erase, which invalidates the iterator.
    for (auto it = _listeners.begin(); it != _listeners.end(); ++it) {
        if (it->first == id) {
            _listeners.erase(it);
            return;
        }
    }
}

void Listenable::notifyListeners()
{
    const size_t length = _listeners.size();
    for (size_t i = 0; i < length; ++i) {
        auto listener = _listeners[i].second; // a copy: the listener may remove itself
        listener();
        // With three listeners, if the first removes itself the size is 2 instead of 3, so this
        // throws and the other two are not called.
        if (_listeners.size() != length)
            throw ConcurrentModificationError();
    }
}

Terminal::Terminal(int cols, int rows, uint64_t maxScrollback)
{
    _handle = check(nb().terminalNew(cols, rows, maxScrollback));
}

Terminal::~Terminal()
{
    if (_handle) {
        // A destructor is noexcept by default, so an exception leaving it would end the process.
        try {
            _release();
        } catch (...) {}
    }
}

void Terminal::dispose()
{
    clearListeners();
    _release();
}

// The callbacks go first, while the engine terminal still exists. Since _handle is null before the
// free, a free that throws is not repeated by the destructor, and a second call returns at once.
void Terminal::_release()
{
    TerminalHandle handle = _handle;
    if (!handle)
        return;
    nb().terminalDisposeCallbacks(handle);
    _handle = nullptr; // disarms the backstop before the free
    nb().terminalFree(handle);
}

void Terminal::write(const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        nb().terminalVtWrite(_handle, bytes.constData(), static_cast<size_t>(bytes.size()));
    // Comes after the engine has taken the whole chunk, so listeners see its final state, and
    // handlers such as onWritePty have already run.
    notifyListeners();
}

void Terminal::resize(int cols, int rows, int cellWidthPx, int cellHeightPx)
{
    // The sizes must not be negative: the cast would turn -1 into 4294967295.
    check(nb().terminalResize(_handle, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows),
                              static_cast<uint32_t>(cellWidthPx), static_cast<uint32_t>(cellHeightPx)));
    notifyListeners();
}

bool Terminal::modeGet(uint32_t packedMode)
{
    return check(nb().terminalModeGet(_handle, packedMode));
}

void Terminal::modeSet(uint32_t packedMode, bool enabled)
{
    check(nb().terminalModeSet(_handle, packedMode, enabled));
}

void Terminal::scrollViewport(int64_t deltaRows)
{
    if (deltaRows == 0)
        return;
    nb().terminalScrollViewport(_handle, TerminalScrollViewportTag::delta, deltaRows);
}

void Terminal::scrollToTop()
{
    nb().terminalScrollViewport(_handle, TerminalScrollViewportTag::top, 0);
}

void Terminal::scrollToBottom()
{
    nb().terminalScrollViewport(_handle, TerminalScrollViewportTag::bottom, 0);
}

Scrollbar Terminal::scrollbar()
{
    return check(nb().terminalGetScrollbar(_handle));
}

TerminalScreen Terminal::activeScreen()
{
    return check(nb().terminalGetActiveScreen(_handle));
}

uint64_t Terminal::totalRows()
{
    return check(nb().terminalGetTotalRows(_handle));
}

uint64_t Terminal::scrollbackRows()
{
    return check(nb().terminalGetScrollbackRows(_handle));
}

std::optional<RgbColor> Terminal::cursorColor()
{
    auto [result, color] = nb().terminalGetCursorColor(_handle);
    // Having no colour is a normal answer here, so it is sorted out before check() looks at the
    // code.
    if (result == Result::noValue)
        return std::nullopt;
    check(result);
    return color;
}

// Asks for the widest mode first, because several can be set at once: with 1000 and 1002 both on,
// the answer is button. Each step is an engine call of its own and may throw.
MouseTrackingMode Terminal::mouseTracking()
{
    if (modeGet(1003))
        return MouseTrackingMode::any;
    if (modeGet(1002))
        return MouseTrackingMode::button;
    if (modeGet(1000))
        return MouseTrackingMode::normal;
    if (modeGet(9))
        return MouseTrackingMode::x10;
    return MouseTrackingMode::none;
}

void Terminal::setPalette(const std::vector<RgbColor>& palette)
{
    check(nb().terminalSetColorPalette(_handle, palette));
}

void Terminal::setForeground(std::optional<RgbColor> color)
{
    check(nb().terminalSetColor(_handle, TerminalOption::colorForeground, color));
}

void Terminal::setBackground(std::optional<RgbColor> color)
{
    check(nb().terminalSetColor(_handle, TerminalOption::colorBackground, color));
}

void Terminal::setCursorColor(std::optional<RgbColor> color)
{
    check(nb().terminalSetColor(_handle, TerminalOption::colorCursor, color));
}

void Terminal::setKittyImageStorageLimit(uint64_t bytes)
{
    check(nb().terminalSetU64(_handle, TerminalOption::kittyImageStorageLimit, bytes));
}

void Terminal::setApcBufferLimit(size_t bytes)
{
    check(nb().terminalSetApcSize(_handle, bytes));
}

// As with the other handlers below, whatever the function captures must stay alive until
// _release() drops the callbacks.
void Terminal::onWritePty(std::function<void(QByteArray)> handler)
{
    nb().terminalSetOnWritePty(_handle, std::move(handler));
}

void Terminal::onBell(std::function<void()> handler)
{
    nb().terminalSetOnBell(_handle, std::move(handler));
}

void Terminal::onTitleChanged(std::function<void()> handler)
{
    nb().terminalSetOnTitleChanged(_handle, std::move(handler));
}

void Terminal::onColorScheme(std::function<ColorScheme()> handler)
{
    nb().terminalSetOnColorScheme(_handle, std::move(handler));
}

void Terminal::onSize(std::function<TerminalSizeInfo()> handler)
{
    nb().terminalSetOnSize(_handle, std::move(handler));
}

void Terminal::onDeviceAttributes(std::function<DeviceAttributesResponse()> handler)
{
    nb().terminalSetOnDeviceAttributes(_handle, std::move(handler));
}

void Terminal::onEnquiry(std::function<std::optional<QByteArray>()> handler)
{
    nb().terminalSetOnEnquiry(_handle, std::move(handler));
}

} // namespace libghostty
