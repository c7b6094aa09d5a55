/*
 * Turns Qt input, view geometry and host commands into terminal operations and into bytes for the
 * remote side. Keys, mouse and wheel go through encoders that are synced with the terminal's
 * current modes just before encoding, and the resulting bytes leave through _emitOutput(). In the
 * other direction the terminal's listener compares modes with cached copies and emits changed() on
 * a difference. The render state and the key and mouse events are shared scratch objects: a method
 * refreshes or refills them before use and keeps nothing in them for later. Selections are stored
 * in screen rows, so viewport rows are shifted by the scroll offset first.
 */
#include "controller/TerminalController.h"

#include "controller/TerminalScreenExtension.h"
#include "rendering/DefaultPngDecoder.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>

#include <cmath>
#include <limits>

namespace vardel {

using namespace libghostty;

namespace {

// What a newline from the text input sends: a carriage return, as the Enter key does, not a line
// feed.
const QByteArray& crBytes()
{
    static const QByteArray bytes("\r");
    return bytes;
}
// The byte Ctrl+L produces, which common shell line editors answer by clearing the screen and
// redrawing the prompt.
const QByteArray& formFeedBytes()
{
    static const QByteArray bytes("\x0c");
    return bytes;
}
// The xterm sequence that erases the scrollback and leaves the visible screen. clear() feeds it to
// the local terminal; it is not sent to the remote side.
const QByteArray& clearScrollbackBytes()
{
    static const QByteArray bytes("\x1b[3J");
    return bytes;
}

// DEC private mode numbers, the ones a program sets with CSI ? number h and resets with CSI ?
// number l.
constexpr uint32_t kModeApplicationCursorKeys = 1;
constexpr uint32_t kModeCursorBlink = 12;
constexpr uint32_t kModeFocusReports = 1004;
constexpr uint32_t kModeBracketedPaste = 2004;
constexpr uint32_t kModeInBandSizeReports = 2048;

// The keypad flag has no bit here; handleKeyEvent() passes it to keyFromPhysical() instead, where
// it helps to pick the key.
uint32_t modsOf(Qt::KeyboardModifiers m)
{
    uint32_t mods = 0;
    if (m & Qt::ShiftModifier)
        mods |= modShift;
    if (m & Qt::ControlModifier)
        mods |= modCtrl;
    if (m & Qt::AltModifier)
        mods |= modAlt;
    if (m & Qt::MetaModifier)
        mods |= modMeta;
    return mods;
}

// Rounds to the nearest whole pixel: a cell 8.4 wide at ratio 1.5 is 12.6 and becomes 13.
int devicePixels(double logical, double ratio)
{
    return static_cast<int>(std::lround(logical * ratio));
}

// The key's text goes with it unless it is empty, a C0 control, DEL or in U+F700 to U+F8FF.
std::optional<QString> keyText(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The first UTF-16 unit decides for the whole text. Text "\x03", as Ctrl+C can deliver, yields
    // none, so the encoder has to work from the key and its modifiers.
    const char16_t first = text.front().unicode();
    if (first < 0x20 || first == 0x7F || (first >= 0xF700 && first <= 0xF8FF))
        return std::nullopt;
    return text;
}

// Further buttons, such as back and forward, give none, and mouseReportFrom() then drops their
// press and release.
std::optional<MouseButton> buttonFrom(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::left;
    case Qt::MiddleButton:
        return MouseButton::middle;
    case Qt::RightButton:
        return MouseButton::right;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<MouseReport> mouseReportFrom(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this type instead of a press. Without the
    // case its release would arrive with no press before it.
    case QEvent::MouseButtonDblClick:
        if (auto b = buttonFrom(button))
            return MouseReport{MouseAction::press, b};
        return std::nullopt;
    case QEvent::MouseButtonRelease:
        if (auto b = buttonFrom(button))
            return MouseReport{MouseAction::release, b};
        return std::nullopt;
    case QEvent::MouseMove:
        // Qt sets no single button on a move, so the held set is searched instead; with left and
        // right both down, left is reported.
        for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
            if (held & b)
                return MouseReport{MouseAction::motion, buttonFrom(b)};
        }
        return MouseReport{MouseAction::motion, std::nullopt};
    default:
        return std::nullopt;
    }
}

TerminalControllerImpl::TerminalControllerImpl(const TerminalConfig& config,
                                               std::shared_ptr<TextInputPlatform> textInput,
                                               std::unique_ptr<OneShotTimer> newlineTimer, OutputLoad outputLoad,
                                               QObject* parent)
    : QObject(parent)
    , currentModifiers([] { return QGuiApplication::queryKeyboardModifiers(); })
    , _config(config)
    , _outputLoad(std::move(outputLoad))
{
    // The order matters from here on: the terminal must exist before its callbacks and modes are
    // set.
    _renderState = std::make_unique<RenderState>();
    _keyEncoder = std::make_unique<KeyEncoder>();
    _mouseEncoder = std::make_unique<MouseEncoder>();
    _keyEvent = std::make_unique<KeyEvent>();
    _mouseEvent = std::make_unique<MouseEvent>();
    _inputClient = std::make_unique<TerminalInputClient>(std::move(textInput), std::move(newlineTimer));
    // A negative limit becomes 0; cast directly to unsigned, -1 would ask for an enormous
    // scrollback.
    _terminal = std::make_unique<Terminal>(_config.cols, _config.rows, uint64_t(std::max(0, _config.scrollbackLimit)));
    installDefaultKittyPngDecoder();
    _terminal->setKittyImageStorageLimit(_config.kittyImageStorageLimit);
    _terminal->setApcBufferLimit(static_cast<size_t>(_config.apcMaxBytes));
    // These lambdas capture this, so the client must not outlive the controller, which owns it.
    _inputClient->onTextCommitted = [this](const QString& text) { _handleTextCommitted(text); };
    _inputClient->onDelete = [this](int count) { _handleDelete(count); };
    _inputClient->onPreeditChanged = [this](const QString& text) { _handlePreeditChanged(text); };
    _inputClient->onNewline = [this] { _handleNewline(); };
    _wireTerminalCallbacks();
    _applyModes();
    // Added after _applyModes(), so setting the configured modes above does not run
    // _onTerminalChanged().
    _terminalListener = _terminal->addListener([this] { _onTerminalChanged(); });
}

TerminalControllerImpl::~TerminalControllerImpl()
{
    if (!_disposed)
        dispose();
}

// Can be called more than once; the destructor calls it too if the owner did not.
void TerminalControllerImpl::dispose()
{
    if (_disposed)
        return;
    // Set before the teardown, so a nested call returns at once. cursorRowText() also checks it
    // and gives none afterwards.
    _disposed = true;
    // The listener goes first, while the terminal is still alive, and the terminal itself is
    // disposed last, after the objects that work on it.
    _terminal->removeListener(_terminalListener);
    detach();
    _keyEvent->dispose();
    _mouseEvent->dispose();
    _keyEncoder->dispose();
    _mouseEncoder->dispose();
    _renderState->dispose();
    _terminal->dispose();
}

// Writes the configured modes over whatever the terminal currently has. Runs at construction and
// again whenever the terminal returns to the primary screen.
void TerminalControllerImpl::_applyModes()
{
    for (const auto& [mode, enabled] : _config.modes)
        _terminal->modeSet(mode, enabled);
}

void TerminalControllerImpl::_wireTerminalCallbacks()
{
    _terminal->onWritePty([this](QByteArray bytes) { _emitOutput(bytes, OutputSource::report); });
    _terminal->onBell([] {});
    _terminal->onTitleChanged([] {});
    // Evaluated at each query, so a change through setBrightness() shows in the next answer
    // without wiring the callback again.
    _terminal->onColorScheme(
        [this] { return _brightness == Brightness::light ? ColorScheme::light : ColorScheme::dark; });
    _terminal->onSize([this] { return _handleSizeQuery(); });
    _terminal->onDeviceAttributes([this] { return _config.deviceAttributes; });
    // With no answerback configured, no enquiry handler is installed. Otherwise the text is
    // encoded once and the lambda keeps its own copy.
    if (!_config.answerback.isEmpty()) {
        const QByteArray answer = _config.answerback.toUtf8();
        _terminal->onEnquiry([answer] { return std::optional<QByteArray>(answer); });
    }
}

TerminalSizeInfo TerminalControllerImpl::_handleSizeQuery()
{
    // Rows and columns come from the terminal rather than from _rows and _cols, which stay 0 until
    // the first handleResize().
    _renderState->update(*_terminal);
    return TerminalSizeInfo{_renderState->rows(), _renderState->cols(),
                            devicePixels(_cellMetrics.cellWidth, _devicePixelRatio),
                            devicePixels(_cellMetrics.cellHeight, _devicePixelRatio)};
}

// The one place that emits output(). Encoders return empty bytes when there is nothing to report,
// and the check here spares callers from testing for that.
void TerminalControllerImpl::_emitOutput(const QByteArray& bytes, OutputSource source)
{
    if (!bytes.isEmpty())
        emit output(bytes, source);
}

// ---- host side -------------------------------------------------------------------------------------------

void TerminalControllerImpl::write(const QByteArray& bytes, std::chrono::nanoseconds hostWork)
{
    QElapsedTimer parsing;
    // The span covers the replies the engine emits while parsing, and so also the work of slots
    // connected directly to output(). With 2 ms of host work and 3 ms in here, the load grows by 5
    // ms.
    parsing.start();
    _terminal->write(bytes);
    _outputLoad.add(hostWork + std::chrono::nanoseconds(parsing.nsecsElapsed()));
}

void TerminalControllerImpl::paste(const QString& text)
{
    if (text.isEmpty())
        return;
    // The mode is read at the moment of pasting, since the program may switch it at any time.
    _emitOutput(pasteEncode(text, _terminal->modeGet(kModeBracketedPaste)), OutputSource::pasted);
    // A paste scrolls to the newest output but leaves the selection alone, unlike typed input,
    // which goes through _onTextInput().
    _scrollToBottomOnInput();
}

void TerminalControllerImpl::pastePlain(const QString& text)
{
    if (text.isEmpty())
        return;
    _emitOutput(pasteEncode(text, false), OutputSource::pasted);
    _scrollToBottomOnInput();
}

void TerminalControllerImpl::clear()
{
    // The alternate screen belongs to a full-screen program and has no scrollback to erase, so the
    // command does nothing there.
    if (_terminal->activeScreen() == TerminalScreen::alternate)
        return;
    // The selection counts rows from the top of the scrollback. Once that is erased, the same
    // numbers would point at other text.
    clearSelection();
    // Two destinations: this sequence changes the local terminal, while the form feed below goes
    // to the remote side so that the program there redraws.
    _terminal->write(clearScrollbackBytes());
    _emitOutput(formFeedBytes(), OutputSource::typed);
}

void TerminalControllerImpl::scrollToTop()
{
    if (_terminal->activeScreen() == TerminalScreen::alternate)
        return;
    _terminal->scrollToTop();
    // Moves the view's scroll position along with the terminal's viewport; otherwise the two would
    // disagree about which rows are visible.
    if (_scrollController && _scrollController->hasPosition())
        _scrollController->jumpTo(0);
}

void TerminalControllerImpl::scrollToBottom()
{
    if (_terminal->activeScreen() == TerminalScreen::alternate)
        return;
    _terminal->scrollToBottom();
    // The extent may not be a finite number yet, and then there is no position to jump to; the
    // terminal's own viewport has moved already.
    if (_scrollController && _scrollController->hasPosition() && std::isfinite(_scrollController->maxScrollExtent()))
        _scrollController->jumpTo(_scrollController->maxScrollExtent());
}

// ---- view binding ------------------------------------------------------------------------------------------

void TerminalControllerImpl::attach(TerminalFocusNode* focusNode, TerminalScrollController* scrollController)
{
    // The listener id belongs to the old node, so it must be removed there before the pointer is
    // replaced. The old node must therefore still be alive.
    if (_focusNode)
        _focusNode->removeFocusListener(_focusListener);
    _focusNode = focusNode;
    // Focus is recorded directly, not through _onFocusChanged(), so attaching to a focused node
    // sends no focus report.
    _focused = _focusNode && _focusNode->hasFocus();
    if (_focusNode)
        _focusListener = _focusNode->addFocusListener([this] { _onFocusChanged(); });
    _inputClient->setKeyboardAppearance(_brightness);
    if (_focused && _keyboardState != KeyboardState::disabled) {
        // A node that already has focus will not announce it, so the input connection is made
        // here: with the keyboard shown, or merely attached when it is hidden.
        if (_keyboardState == KeyboardState::showing)
            _inputClient->show();
        else
            _inputClient->ensureAttached(_brightness);
    }
    _scrollController = scrollController;
}

// Must run while the focus node is still alive, because the listener is removed from it. Both view
// pointers are null afterwards, and the focus and scroll methods then skip the view.
void TerminalControllerImpl::detach()
{
    if (_focusNode)
        _focusNode->removeFocusListener(_focusListener);
    _focusNode = nullptr;
    _focused = false;
    _keyboardState = KeyboardState::hidden;
    _preeditText.clear();
    _scrollController = nullptr;
    _inputClient->closeConnection();
}

void TerminalControllerImpl::setBrightness(Brightness brightness)
{
    _brightness = brightness;
    _inputClient->setKeyboardAppearance(brightness);
}

// Records the view's geometry and announces the grid size; it does not itself resize the terminal.
void TerminalControllerImpl::handleResize(int cols, int rows, const CellMetrics& metrics, const QMarginsF& padding,
                                          double devicePixelRatio)
{
    _cellMetrics = metrics;
    _devicePixelRatio = devicePixelRatio;
    _padding = padding;
    _cols = cols;
    _rows = rows;
    // Reads the fields assigned above, so it has to come after them.
    _updateMouseEncoderSize();
    emit resized(cols, rows);
    // In this mode the program gets its size in the byte stream, unasked, on each call. The report
    // follows resized(), so a directly connected host has handled the new size first.
    if (_terminal->modeGet(kModeInBandSizeReports)) {
        _emitOutput(encodeSizeReport(SizeReportStyle::mode2048, rows, cols,
                                     devicePixels(metrics.cellWidth, devicePixelRatio),
                                     devicePixels(metrics.cellHeight, devicePixelRatio)),
                    OutputSource::report);
    }
}

void TerminalControllerImpl::handleDevicePixelRatioChanged(double devicePixelRatio)
{
    // A ratio of zero or less would collapse the cell sizes, so it is ignored. A real change
    // updates the mouse scale only; the grid keeps its size and resized() is not emitted.
    if (devicePixelRatio <= 0 || devicePixelRatio == _devicePixelRatio)
        return;
    _devicePixelRatio = devicePixelRatio;
    _updateMouseEncoderSize();
}

void TerminalControllerImpl::_updateMouseEncoderSize()
{
    const double r = _devicePixelRatio;
    const int cw = devicePixels(_cellMetrics.cellWidth, r);
    const int ch = devicePixels(_cellMetrics.cellHeight, r);
    // The grid size is a multiple of the rounded cell, so that pixels divide evenly into cells: 80
    // columns of 8.4 at ratio 1.5 give 80 * 13 = 1040, not 1008.
    _mouseEncoder->setSize(MouseEncoderSize{_cols * cw, _rows * ch, cw, ch, devicePixels(_padding.top(), r),
                                            devicePixels(_padding.bottom(), r), devicePixels(_padding.left(), r),
                                            devicePixels(_padding.right(), r)});
}

void TerminalControllerImpl::updateTextInputGeometry(const QRectF& caret, const QRectF& composing,
                                                     const QSizeF& editableSize, const QTransform& transform)
{
    _inputClient->updateGeometry(caret, composing, editableSize, transform);
}

bool TerminalControllerImpl::cursorBlinks() const
{
    if (!_cursorBlinkMode || !hasFocus())
        return false;
    // The scroll position below is not considered on the alternate screen.
    if (_activeScreen == TerminalScreen::alternate)
        return true;
    // On the primary screen the cursor stays steady while the view is scrolled back by more than
    // one pixel. With an extent of 2000, position 1998.5 stops the blinking and 1999.5 does not.
    if (_scrollController && _scrollController->hasPosition() && std::isfinite(_scrollController->maxScrollExtent()) &&
        _scrollController->pixels() < _scrollController->maxScrollExtent() - 1)
        return false;
    return true;
}

void TerminalControllerImpl::requestFocus()
{
    if (_focusNode)
        _focusNode->requestFocus();
}

void TerminalControllerImpl::unfocus()
{
    if (_focusNode)
        _focusNode->unfocus();
}

void TerminalControllerImpl::showKeyboard()
{
    if (_keyboardState == KeyboardState::showing)
        return;
    // Set before focus is requested, because _onFocusChanged() reads this state to choose between
    // showing the keyboard and merely attaching.
    _keyboardState = KeyboardState::showing;
    // Taken before the request: if focus is new, _onFocusChanged() shows the keyboard; if it was
    // already there, no change is announced and it must be shown here.
    const bool hadFocus = hasFocus();
    requestFocus();
    if (hadFocus)
        _inputClient->show();
    emit changed();
}

void TerminalControllerImpl::_onFocusChanged()
{
    const bool focused = hasFocus();
    // Notifications that change nothing stop here, so the program gets one report per real gain or
    // loss.
    if (focused == _focused)
        return;
    _focused = focused;
    if (focused && _keyboardState == KeyboardState::showing) {
        _inputClient->show();
    } else if (focused && _keyboardState == KeyboardState::hidden) {
        _inputClient->ensureAttached(_brightness);
    } else if (!focused) {
        // After losing focus the keyboard counts as hidden, so regaining focus attaches the input
        // without raising the keyboard until showKeyboard() is called again.
        if (_keyboardState == KeyboardState::showing)
            _keyboardState = KeyboardState::hidden;
        _inputClient->closeConnection();
    }
    if (_terminal->modeGet(kModeFocusReports))
        _emitOutput(encodeFocus(focused ? FocusEvent::gained : FocusEvent::lost), OutputSource::report);
    emit changed();
}

// ---- input -------------------------------------------------------------------------------------------------

bool TerminalControllerImpl::_hasActiveComposition() const
{
    return _inputClient->hasActiveComposition() || !_preeditText.isEmpty();
}

uint32_t TerminalControllerImpl::_modsNow() const
{
    // The function can be replaced from outside; an empty one counts as no modifiers, since
    // calling it would throw.
    return modsOf(currentModifiers ? currentModifiers() : Qt::NoModifier);
}

// Requires a selection, which handleKeyEvent() checks first. Returns false for keys other than the
// four arrows, and they are then encoded as usual.
bool TerminalControllerImpl::_extendSelection(const QKeyEvent& event)
{
    int rowDelta = 0;
    int colDelta = 0;
    switch (event.key()) {
    case Qt::Key_Right:
        colDelta = 1;
        break;
    case Qt::Key_Left:
        colDelta = -1;
        break;
    case Qt::Key_Down:
        rowDelta = 1;
        break;
    case Qt::Key_Up:
        rowDelta = -1;
        break;
    default:
        return false;
    }
    _renderState->update(*_terminal);
    // The limit is the total row count, not the visible rows, because the stored end is a screen
    // row and may lie in the scrollback.
    setSelection(_selection->moveEnd(rowDelta, colDelta, _renderState->cols(), int(_terminal->totalRows())));
    return true;
}

KeyEventResult TerminalControllerImpl::handleKeyEvent(const QKeyEvent& event)
{
    KeyAction action;
    // While a key is held, Qt can send release and press pairs marked as auto-repeat. Those
    // releases are ignored and the presses become repeats, so the program sees press, repeat,
    // repeat and one final release.
    if (event.type() == QEvent::KeyPress)
        action = event.isAutoRepeat() ? KeyAction::repeat : KeyAction::press;
    else if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat())
        action = KeyAction::release;
    else
        return KeyEventResult::ignored;

    const Qt::KeyboardModifiers qtMods = event.modifiers();
    const bool composing = _hasActiveComposition();
    // Shift with an arrow extends a selection that already exists; without one the key goes to the
    // program.
    if (!composing && action != KeyAction::release && (qtMods & Qt::ShiftModifier) && _selection &&
        _extendSelection(event))
        return KeyEventResult::handled;

    const Key key = keyFromPhysical(event.nativeScanCode(), event.key(), qtMods & Qt::KeypadModifier);
    // During a composition the key belongs to the input method, so nothing is encoded or sent.
    // Without a connection it continues and is encoded with the composing flag set.
    if (composing && _inputClient->hasConnection())
        return KeyEventResult::skipRemainingHandlers;

    const bool shift = qtMods & Qt::ShiftModifier;
    const uint32_t unshifted = unshiftedCodepointFor(event.key(), shift, key);
    const uint32_t mods = modsOf(qtMods);
    const std::optional<QString> text = keyText(event.text());
    uint32_t consumed = 0;
    // Shift counts as consumed when it changed the character: Shift+A gives "A" against an
    // unshifted "a". Shift+Space gives the same space, so Shift remains for the encoder to report.
    // UCS-4 makes a surrogate pair count as one character.
    if (shift && text && unshifted != 0) {
        const auto ucs4 = text->toUcs4();
        if (ucs4.size() == 1 && ucs4.front() != unshifted)
            consumed = modShift;
    }
    _keyEvent->setKey(key);
    _keyEvent->setMods(mods);
    _keyEvent->setAction(action);
    _keyEvent->setUtf8(text);
    _keyEvent->setConsumedMods(consumed);
    _keyEvent->setUnshiftedCodepoint(unshifted);
    _keyEvent->setComposing(composing);
    // Takes over the terminal's current modes; with stale ones an arrow key could go out in the
    // wrong form.
    _keyEncoder->sync(*_terminal);
    const QByteArray bytes = _keyEncoder->encode(*_keyEvent);
    if (bytes.isEmpty())
        return composing ? KeyEventResult::handled : KeyEventResult::ignored;

    const bool pressOrRepeat = action != KeyAction::release;
    // Plain text such as "a" for the A key is not sent here, because it comes back through
    // _handleTextCommitted() and would appear twice. Bytes that differ from the text, such as an
    // escape sequence, are sent below.
    if (text && bytes == text->toUtf8() && !composing && _inputClient->isOpenForTyping() && pressOrRepeat &&
        !(mods & (modCtrl | modAlt | modMeta))) {
        _onTextInput(); // the text input returns the same text as a commit
        return KeyEventResult::skipRemainingHandlers;
    }
    bool consumedEdit = false;
    // The bytes are sent in either case; the answer only selects the return value.
    if (pressOrRepeat && mods == 0 && (key == GHOSTTY_KEY_BACKSPACE || key == GHOSTTY_KEY_DELETE))
        consumedEdit = _inputClient->consumeCommittedCompositionEdit();
    _emitOutput(bytes, OutputSource::typed);
    _onTextInput();
    return consumedEdit ? KeyEventResult::skipRemainingHandlers : KeyEventResult::handled;
}

void TerminalControllerImpl::handleMouseEvent(MouseAction action, std::optional<MouseButton> button, double x, double y)
{
    // A gesture whose press was not reported is not reported at all: its motion and release would
    // otherwise reach the program without their press.
    if (_droppingGesture && action != MouseAction::press) {
        // The release ends the dropped gesture and is itself dropped.
        if (action == MouseAction::release)
            _droppingGesture = false;
        return;
    }
    _mouseEvent->setAction(action);
    _mouseEvent->setButton(button.value_or(MouseButton::none));
    _mouseEvent->setMods(_modsNow());
    // The encoder's sizes are in device pixels, so the logical position is scaled to match.
    _mouseEvent->setPosition(x * _devicePixelRatio, y * _devicePixelRatio);
    _mouseEncoder->sync(*_terminal);
    const QByteArray bytes = _mouseEncoder->encode(*_mouseEvent);
    // Decided anew at each press. If tracking is off at the press and the program enables it
    // mid-drag, the rest of that drag stays unreported.
    if (action == MouseAction::press)
        _droppingGesture = bytes.isEmpty() && button.has_value();
    _emitOutput(bytes, OutputSource::report);
}

void TerminalControllerImpl::handleScroll(int rows, QPointF pointer)
{
    if (rows == 0 || _terminal->activeScreen() == TerminalScreen::primary)
        return;
    const int n = std::abs(rows);
    if (_terminal->mouseTracking() != MouseTrackingMode::none) {
        _mouseEncoder->sync(*_terminal);
        // One press per row and no releases, as wheel reports have none. Button five is towards
        // newer output, four towards older.
        for (int i = 0; i < n; ++i) {
            _mouseEvent->setAction(MouseAction::press);
            _mouseEvent->setButton(rows > 0 ? MouseButton::five : MouseButton::four);
            _mouseEvent->setMods(_modsNow());
            _mouseEvent->setPosition(pointer.x() * _devicePixelRatio, pointer.y() * _devicePixelRatio);
            _emitOutput(_mouseEncoder->encode(*_mouseEvent), OutputSource::report);
        }
        return;
    }
    // Without mouse tracking the wheel acts as arrow keys, in the form the cursor-key mode asks
    // for. Rows of -3 in normal mode send ESC [ A three times, in one output().
    const bool app = _terminal->modeGet(kModeApplicationCursorKeys);
    const QByteArray step = rows > 0 ? (app ? QByteArray("\x1bOB") : QByteArray("\x1b[B"))
                                     : (app ? QByteArray("\x1bOA") : QByteArray("\x1b[A"));
    _emitOutput(step.repeated(n), OutputSource::report);
}

// ---- text input ---------------------------------------------------------------------------------------------

void TerminalControllerImpl::_handleTextCommitted(const QString& text)
{
    _emitOutput(text.toUtf8(), OutputSource::typed);
    _onTextInput();
}

void TerminalControllerImpl::_handleNewline()
{
    _emitOutput(crBytes(), OutputSource::typed);
    _onTextInput();
}

// Sends each deletion as a Backspace press through the key encoder, so it takes the same form as
// the physical key. A count of zero or less does nothing.
void TerminalControllerImpl::_handleDelete(int count)
{
    if (count <= 0)
        return;
    bool sent = false;
    const uint32_t unshifted = unshiftedCodepointForKey(GHOSTTY_KEY_BACKSPACE);
    for (int i = 0; i < count; ++i) {
        _keyEvent->setKey(GHOSTTY_KEY_BACKSPACE);
        _keyEvent->setMods(_modsNow());
        _keyEvent->setAction(KeyAction::press);
        _keyEvent->setConsumedMods(0);
        _keyEvent->setUnshiftedCodepoint(unshifted);
        _keyEvent->setUtf8(unshifted > 0 ? std::optional<QString>(QString(QChar(char16_t(unshifted)))) : std::nullopt);
        _keyEvent->setComposing(false);
        _keyEncoder->sync(*_terminal);
        const QByteArray bytes = _keyEncoder->encode(*_keyEvent);
        if (!bytes.isEmpty()) {
            _emitOutput(bytes, OutputSource::typed);
            sent = true;
        }
    }
    // If no press produced bytes, the selection and the scroll position stay as they are.
    if (sent)
        _onTextInput();
}

void TerminalControllerImpl::_handlePreeditChanged(const QString& text)
{
    if (text == _preeditText)
        return;
    _preeditText = text;
    // Composing text counts as input, so it clears the selection and scrolls down. An emptied
    // pre-edit only notifies the view.
    if (!text.isEmpty())
        _onTextInput();
    emit changed();
}

void TerminalControllerImpl::_onTextInput()
{
    clearSelection();
    _scrollToBottomOnInput();
}

void TerminalControllerImpl::_scrollToBottomOnInput()
{
    if (_terminal->activeScreen() == TerminalScreen::primary)
        scrollToBottom();
}

// ---- terminal changes ----------------------------------------------------------------------------------------

void TerminalControllerImpl::_onTerminalChanged()
{
    // Ordinary output leaves this false, so a flood of text does not emit changed() from here.
    bool anything = false;
    const MouseTrackingMode tracking = _terminal->mouseTracking();
    if (tracking != _mouseTrackingMode) {
        _mouseTrackingMode = tracking;
        anything = true;
    }
    const TerminalScreen screen = _terminal->activeScreen();
    if (screen != _activeScreen) {
        _activeScreen = screen;
        anything = true;
        // A full-screen program may have altered the configured modes, so they are set again when
        // it leaves. The cached screen is already updated, so a nested notification would not
        // repeat this, and the mode checks below see the restored values.
        if (screen == TerminalScreen::primary)
            _applyModes();
    }
    const bool appCursor = _terminal->modeGet(kModeApplicationCursorKeys);
    if (appCursor != _applicationCursorKeys) {
        _applicationCursorKeys = appCursor;
        anything = true;
    }
    const bool blink = _terminal->modeGet(kModeCursorBlink);
    if (blink != _cursorBlinkMode) {
        _cursorBlinkMode = blink;
        anything = true;
    }
    // Output never moves the viewport under the on-keystroke policy.
    if (anything)
        emit changed();
}

// ---- selection ---------------------------------------------------------------------------------------------

void TerminalControllerImpl::setSelection(std::optional<TerminalSelection> selection)
{
    // Dragging within one cell yields an equal selection, which must not cause another changed().
    if (selection == _selection)
        return;
    _selection = selection;
    emit changed();
}

// The number of rows above the viewport: at offset 100, viewport row 5 is screen row 105.
int TerminalControllerImpl::_viewportOffset()
{
    return static_cast<int>(_terminal->scrollbar().offset);
}

void TerminalControllerImpl::updateSelection(int startRow, int startCol, int endRow, int endCol,
                                             TerminalSelectionMode mode)
{
    TerminalScreenExtension screen(*_terminal);
    // The columns are snapped so that neither edge cuts through a wide character. This uses
    // viewport rows, so it comes before the shift to screen rows.
    const auto [start, end] = screen.snapSelectionCols(startRow, startCol, endRow, endCol);
    setSelection(TerminalSelection{startRow, start, endRow, end, mode}.scroll(_viewportOffset()));
}

void TerminalControllerImpl::selectWord(int row, int col)
{
    TerminalScreenExtension screen(*_terminal);
    // A click can land on the second cell of a wide character, so the column is moved to its
    // boundary before the word is looked up.
    const int snapped = screen.snapColToWideBoundary(row, col, true);
    const auto [start, end] = screen.wordBoundaryAt(row, snapped);
    setSelection(TerminalSelection{row, start, row, end, TerminalSelectionMode::normal}.scroll(_viewportOffset()));
}

void TerminalControllerImpl::selectLine(int row, LineSelectMode)
{
    TerminalScreenExtension screen(*_terminal);
    // The bounds carry their own start and end rows, so the selected line may span several rows.
    const LineBounds line = screen.lineBoundaryAt(row);
    setSelection(TerminalSelection{line.startRow, 0, line.endRow, line.endCol, TerminalSelectionMode::normal}.scroll(
        _viewportOffset()));
}

void TerminalControllerImpl::selectAll()
{
    // With the viewport at the bottom, grid row r is screen row scrollback + r, which the end row
    // below relies on.
    _terminal->scrollToBottom();
    const int scrollback = static_cast<int>(_terminal->scrollbackRows());
    _renderState->update(*_terminal);
    const int cols = _renderState->cols();
    const int rows = _renderState->rows();
    int lastRow = -1;
    int lastCol = 0;
    for (int row = 0; row < rows; ++row) {
        // Searches each row from the right for its last filled cell; the last row with one wins.
        // With 100 scrollback rows and "ls" at the start of row 4, the selection ends at row 104,
        // column 2, the end column being exclusive.
        for (int col = cols - 1; col >= 0; --col) {
            GridRef ref = GridRef::at(*_terminal, col, row);
            if (!ref.content().isEmpty()) {
                lastRow = row;
                lastCol = col + 1;
                break;
            }
        }
    }
    // With nothing to select, an existing selection is kept.
    if (lastRow < 0 && scrollback == 0)
        return;
    // The visible rows are blank, so the selection ends with the last scrollback row, at full
    // width.
    if (lastRow < 0)
        setSelection(TerminalSelection{0, 0, scrollback - 1, cols, TerminalSelectionMode::normal});
    else
        setSelection(TerminalSelection{0, 0, scrollback + lastRow, lastCol, TerminalSelectionMode::normal});
}

std::optional<TerminalControllerImpl::CursorRowText> TerminalControllerImpl::cursorRowText()
{
    if (_disposed)
        return std::nullopt;
    const Scrollbar bar = _terminal->scrollbar();
    // The viewport is at the bottom when it reaches the last row: of 100 rows with 24 visible,
    // offset 76 passes and 70 gives none.
    if (bar.offset + bar.len < bar.total)
        return std::nullopt;
    _renderState->update(*_terminal);
    const Cursor cursor = _renderState->cursor();
    const int cols = _renderState->cols();
    if (cursor.row < 0 || cursor.row >= _renderState->rows() || cols <= 0)
        return std::nullopt;
    CursorRowText text;
    for (int col = 0; col < cols; ++col) {
        GridRef cell = GridRef::at(*_terminal, col, cursor.row);
        const CellWide wide = cell.wide();
        // Spacer cells only pad wide characters; reading them would add a blank that is not in the
        // text.
        if (wide == CellWide::spacerTail || wide == CellWide::spacerHead)
            continue;
        QString content = cell.content();
        if (content.isEmpty())
            content = QStringLiteral(" ");
        (col < cursor.col ? text.beforeCursor : text.fromCursor) += content;
    }
    // Only the part from the cursor on is trimmed. Blanks before the cursor may have been typed or
    // belong to a prompt.
    while (text.fromCursor.endsWith(QLatin1Char(' ')))
        text.fromCursor.chop(1);
    return text;
}

QString TerminalControllerImpl::selectedText()
{
    if (!_selection)
        return QString();
    _renderState->update(*_terminal);
    const int cols = _renderState->cols();
    const int totalRows = static_cast<int>(_terminal->totalRows());
    // Also needed by the clamps below, whose upper bound must not be less than 0.
    if (cols <= 0 || totalRows <= 0)
        return QString();
    const TerminalSelection& s = *_selection;
    const int top = std::clamp(std::min(s.startRow, s.endRow), 0, totalRows - 1);
    const int bottom = std::clamp(std::max(s.startRow, s.endRow), 0, totalRows - 1);
    const bool block = s.mode == TerminalSelectionMode::block;
    int left;
    int right;
    // Within one row, or for a block, the smaller column is the left one. Across rows the columns
    // follow the row order: a drag from row 5, column 3 up to row 2, column 10 starts at 10 and
    // ends at 3.
    if (block || s.startRow == s.endRow) {
        left = std::min(s.startCol, s.endCol);
        right = std::max(s.startCol, s.endCol);
    } else {
        const bool startFirst = s.startRow < s.endRow;
        left = startFirst ? s.startCol : s.endCol;
        right = startFirst ? s.endCol : s.startCol;
    }
    left = std::clamp(left, 0, cols - 1);
    // The stored end column is exclusive and the formatter's is inclusive, so an end of 3 becomes
    // 2.
    const int lastCol = std::clamp(right - 1, 0, cols - 1);
    // A block of zero width, such as columns 4 to 4, ends at 3, before its start, and holds no
    // text.
    if (block && lastCol < left)
        return QString();
    Formatter formatter(Selection{left, top, lastCol, bottom, block, PointTag::screen}, *_terminal, !block);
    QString text;
    // The formatter is disposed explicitly on both paths; an exception from formatting still
    // reaches the caller.
    try {
        text = formatter.format();
    } catch (...) {
        formatter.dispose();
        throw;
    }
    formatter.dispose();
    return text;
}

} // namespace vardel
