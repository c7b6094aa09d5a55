#pragma once

// The one object through which a terminal's owner and its view work a terminal. It owns the engine
// terminal with its render state, key and mouse events and encoders and its text-input client, and
// frees them in dispose(). Received bytes go in through write(); everything meant for the remote side
// comes out through output() (encoded keys, committed text, deletions, newlines, pastes, mouse and wheel
// reports, focus and size reports, the engine's replies to queries), each with where it came from (typed,
// pasted, or a report the user did not type); grid changes come out through
// resized(). changed() is emitted exactly when the selection, the pre-edit text, the tracked terminal
// modes, the focus or the keyboard state change.
//
// The engine's replies are emitted synchronously inside write(). UI thread only.

#include "controller/OutputLoad.h"
#include "controller/TerminalInputClient.h"
#include "controller/TerminalSurfaceBinding.h"
#include "foundation/CellMetrics.h"
#include "foundation/KeyMap.h"
#include "foundation/TerminalConfig.h"
#include "foundation/TerminalSelection.h"
#include "impl/Encoders.h"
#include "impl/Formatter.h"
#include "impl/RenderState.h"

#include <QEvent>
#include <QMarginsF>
#include <QObject>
#include <QPointF>

#include <chrono>
#include <memory>
#include <optional>

class QKeyEvent;

namespace vardel {

enum class KeyEventResult { handled, ignored, skipRemainingHandlers };

// A Qt mouse event as the controller's mouse input: press and release of the event's button, motion
// with the first held button (left, middle, right) or none. Other events and buttons give none.
struct MouseReport {
    libghostty::MouseAction action;
    std::optional<libghostty::MouseButton> button;
    friend bool operator==(const MouseReport&, const MouseReport&) = default;
};
std::optional<MouseReport> mouseReportFrom(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held);

class TerminalControllerImpl final : public QObject {
    Q_OBJECT

public:
    // Where bytes for the remote side come from. typed: keys, committed text input, deletions, newlines and
    // the clear command's form feed; pasted: paste(); report: the engine's replies to queries, mouse, wheel,
    // focus and size reports.
    enum class OutputSource { typed, pasted, report };
    Q_ENUM(OutputSource)

    explicit TerminalControllerImpl(const TerminalConfig& config,
                                    std::shared_ptr<TextInputPlatform> textInput = qtTextInputPlatform(),
                                    std::unique_ptr<OneShotTimer> newlineTimer = makeQtOneShotTimer(),
                                    OutputLoad outputLoad = {}, QObject* parent = nullptr);
    ~TerminalControllerImpl() override;
    void dispose();

    // ---- host side
    // `hostWork` is the time the host spent on these bytes before handing them in (an SSH tab's transcript):
    // it counts toward the output load with the time write() itself takes.
    void write(const QByteArray& bytes, std::chrono::nanoseconds hostWork = {});
    // The output load this controller counts into (OutputLoad.h): its own unless it was given one to share.
    const OutputLoad& outputLoad() const { return _outputLoad; }
    void paste(const QString& text);
    // A paste that never takes the bracketed-paste markers, whatever the mode: for one line of printable text,
    // which every shell then reads as if it were typed (one that does not parse the markers would keep them in
    // the line).
    void pastePlain(const QString& text);
    void clear();
    void scrollToTop();
    void scrollToBottom();
    libghostty::Scrollbar scrollbar() { return _terminal->scrollbar(); }
    uint64_t totalRows() { return _terminal->totalRows(); }

    // ---- view binding
    void attach(TerminalFocusNode* focusNode, TerminalScrollController* scrollController);
    void detach();
    void setBrightness(Brightness brightness);
    void handleResize(int cols, int rows, const CellMetrics& metrics, const QMarginsF& padding,
                      double devicePixelRatio);
    // The device pixel ratio of the view's own window, whenever it changes (a move to another screen).
    void handleDevicePixelRatioChanged(double devicePixelRatio);
    void updateTextInputGeometry(const QRectF& caret, const QRectF& composing, const QSizeF& editableSize,
                                 const QTransform& transform);
    bool cursorBlinks() const;
    bool hasFocus() const { return _focusNode && _focusNode->hasFocus(); }
    void requestFocus();
    void unfocus();
    void showKeyboard();

    libghostty::Terminal& terminal() { return *_terminal; }
    const TerminalConfig& config() const { return _config; }
    const QString& preeditText() const { return _preeditText; }
    libghostty::TerminalScreen activeScreen() const { return _activeScreen; }
    libghostty::MouseTrackingMode mouseTrackingMode() const { return _mouseTrackingMode; }
    KeyboardState keyboardState() const { return _keyboardState; }
    TerminalInputClient& inputClient() { return *_inputClient; }

    // ---- input
    KeyEventResult handleKeyEvent(const QKeyEvent& event);
    // A position in logical pixels from the grid's top-left corner.
    void handleMouseEvent(libghostty::MouseAction action, std::optional<libghostty::MouseButton> button, double x,
                          double y);
    // Whole rows, positive towards newer output, at the pointer's position (logical pixels from the grid's
    // top-left corner); wheel reports go to the cell under the pointer.
    void handleScroll(int rows, QPointF pointer = {});

    // The modifiers held at the moment of use (mouse, wheel, deletions); a seam for tests.
    std::function<Qt::KeyboardModifiers()> currentModifiers;

    // ---- selection (viewport rows in, screen rows stored)
    const std::optional<TerminalSelection>& selection() const { return _selection; }
    void setSelection(std::optional<TerminalSelection> selection);
    void clearSelection() { setSelection(std::nullopt); }
    void updateSelection(int startRow, int startCol, int endRow, int endCol, TerminalSelectionMode mode);
    void selectWord(int row, int col);
    void selectLine(int row, LineSelectMode mode = LineSelectMode::content);
    void selectAll();
    QString selectedText();

    // The text of the row the cursor is on, split at the cursor: the cells before it and the cells from it
    // to the end of the row, trailing blanks removed (an empty cell reads as a blank). None when the
    // viewport is scrolled away from the cursor.
    struct CursorRowText {
        QString beforeCursor;
        QString fromCursor;
    };
    std::optional<CursorRowText> cursorRowText();

signals:
    void output(const QByteArray& bytes, vardel::TerminalControllerImpl::OutputSource source);
    void resized(int cols, int rows);
    void changed();

private:
    void _applyModes();
    void _wireTerminalCallbacks();
    void _onTerminalChanged();
    void _emitOutput(const QByteArray& bytes, OutputSource source);
    void _handleTextCommitted(const QString& text);
    void _handleNewline();
    void _handleDelete(int count);
    void _handlePreeditChanged(const QString& text);
    void _onTextInput();
    void _scrollToBottomOnInput();
    void _onFocusChanged();
    bool _hasActiveComposition() const;
    bool _extendSelection(const QKeyEvent& event);
    void _updateMouseEncoderSize();
    uint32_t _modsNow() const;
    int _viewportOffset();
    libghostty::TerminalSizeInfo _handleSizeQuery();

    TerminalConfig _config;
    OutputLoad _outputLoad;
    std::unique_ptr<libghostty::RenderState> _renderState;
    std::unique_ptr<libghostty::KeyEncoder> _keyEncoder;
    std::unique_ptr<libghostty::MouseEncoder> _mouseEncoder;
    std::unique_ptr<libghostty::KeyEvent> _keyEvent;
    std::unique_ptr<libghostty::MouseEvent> _mouseEvent;
    std::unique_ptr<TerminalInputClient> _inputClient;
    std::unique_ptr<libghostty::Terminal> _terminal;
    int _terminalListener = 0;

    libghostty::TerminalScreen _activeScreen = libghostty::TerminalScreen::primary;
    libghostty::MouseTrackingMode _mouseTrackingMode = libghostty::MouseTrackingMode::none;
    KeyboardState _keyboardState = KeyboardState::hidden;
    QString _preeditText;
    bool _applicationCursorKeys = false;
    bool _cursorBlinkMode = true;
    Brightness _brightness = Brightness::dark;
    bool _focused = false;
    CellMetrics _cellMetrics;
    QMarginsF _padding;
    int _cols = 0;
    int _rows = 0;
    double _devicePixelRatio = 1.0;
    TerminalFocusNode* _focusNode = nullptr;
    int _focusListener = 0;
    TerminalScrollController* _scrollController = nullptr;
    std::optional<TerminalSelection> _selection;
    // A press that was not reported: its motion and release are dropped too.
    bool _droppingGesture = false;
    bool _disposed = false;
};

} // namespace vardel
