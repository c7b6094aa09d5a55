#pragma once

// vardel::TerminalSurface: one terminal on screen. Binds a TerminalControllerImpl to a focus node and a
// scroll position, measures the cell size for the theme's font at the device pixel ratio of the view's
// own window (followed when the window moves to another screen), lays the render box out inside the
// padding, routes keys, focus, pointer shape, paste and resizes to the controller, runs the cursor blink
// (only while the cursor blinks), hides the pointer after typing, and hosts the selection gestures and the
// four terminal shortcuts of the platform built (TerminalShortcuts.h: Ctrl+Shift+C, V, A and K on Linux).
// A finished selection fills the primary selection where the platform has one, and a middle click pastes
// it through the same paste as the shortcut. On the normal screen Shift+PageUp and PageDown scroll the
// scrollback by a page and Shift+Home and End go to its top and bottom; they are never sent there.
//
// Views given the same TerminalRenderCache share glyph atlases; a view given none makes its own.
// Frames are coalesced to at most one per display frame: a frame is built (the engine read, changed rows
// redrawn into the retained image) and only the part of the widget that changed is repainted from it.
// Under a flood of output (output, of any terminal, took most of the thread's time since the last frame),
// frames are spaced so that painting takes at most a twenty-fifth of the time, up to 100 ms apart, and the
// last state is shown within a display frame or two once the output stops (FramePacing).
// Nothing runs while nothing changes.

#include "view/FramePacing.h"
#include "view/TerminalRenderBox.h"

#include "foundation/TerminalConfig.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QTouchEvent;

#include <functional>
#include <memory>

namespace vardel {

class FontDataResolver;

class TerminalSurface final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        TerminalTheme theme;
        TerminalFocusNode* focusNode = nullptr; // none: the view's own
        MouseAutoHide mouseAutoHide = MouseAutoHide::onInput;
        TerminalGestureSettings gestureSettings = applicationGestureSettings();
        QMarginsF padding{8, 8, 8, 8};
        std::shared_ptr<TerminalRenderCache> renderCache; // none: the view's own
        FontDataResolver* fontResolver = nullptr;         // none: the render cache's
        // Keys the view leaves to its window even where the program has a use for them (the application's
        // tab switching: Ctrl+2 is also NUL).
        QList<QKeyCombination> windowKeys;
    };

    TerminalSurface(TerminalControllerImpl& controller, Options options, QWidget* parent = nullptr);
    ~TerminalSurface() override;

    void setController(TerminalControllerImpl& controller);
    void setTheme(const TerminalTheme& theme);
    void setFocusNode(TerminalFocusNode* node);

    TerminalControllerImpl* controller() const { return _binding; }
    TerminalRenderBox& renderBox() { return *_box; }
    TerminalScrollPosition& scrollPosition() { return *_scroll; }
    const CellMetrics& metrics() const { return _metrics; }
    double pixelRatio() const { return _pixelRatio; }
    bool blinkVisible() const { return _blinkVisible; }
    bool blinkTimerActive() const { return _blinkTimer.isActive(); }
    bool mouseHidden() const { return _mouseHidden; }
    int rows() const { return _rows; }
    bool autoScrolling() const { return _autoScrollTimer.isActive(); }
    bool ownsFocusNode() const { return _ownsFocusNode; }
    TerminalFocusNode* focusNode() const { return _focusNode; }
    const QMarginsF& padding() const { return _padding; }

    // The device pixel ratio of the view's window changed (another screen): re-measures and re-lays out.
    void handleDevicePixelRatio(double ratio);
    // Renders the view into an image at its current size and ratio (for people to look at, and tests).
    QImage grabImage();

    // Time source of the tap counting, in milliseconds; a seam for tests.
    std::function<qint64()> clock;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void showEvent(QShowEvent* event) override;

private:
    class OwnFocusNode;

    void _bind(TerminalControllerImpl& controller);
    void _unbind();
    CellMetrics _measureMetrics() const;
    void _resolveFontData();
    void _relayout();
    void _scheduleRepaint();
    FramePacing _framePacing() const;
    void _frameTick();
    void _flushFrame();
    void _handleResize(int cols, int rows);
    bool _isWindowKey(const QKeyEvent& event) const;
    bool _isScrollKey(const QKeyEvent& event) const;
    bool _handleShortcut(QKeyEvent* event);
    bool _handleScrollKey(QKeyEvent* event);
    void _handleKeyEvent(QKeyEvent* event);
    void _handlePaste(QClipboard::Mode mode);
    void _fillPrimarySelection();
    void _onControllerChanged();
    void _onScrollChanged();
    void _syncBlink();
    void _updateTextInputGeometry();
    void _updatePointer();
    void _followWindow();
    Brightness _themeBrightness() const;
    QPointF _gridPosition(QPointF widgetPos) const;
    bool _tracked(bool bypass) const;
    // Gestures.
    void _tapDown(QPointF pos, Qt::KeyboardModifiers mods);
    void _dragStart(QPointF pos, Qt::KeyboardModifiers mods);
    void _dragUpdate(QPointF pos, Qt::KeyboardModifiers mods, bool touch = false);
    // Touch: taps, a long press that selects like a mouse drag, and a pan that scrolls.
    bool _touchEvent(QTouchEvent* event);
    void _longPressStart();
    void _endDrag();
    void _autoScrollTick();
    void _startAutoScroll(int direction);
    void _stopAutoScroll();

    QPointer<TerminalControllerImpl> _binding;
    TerminalFocusNode* _focusNode = nullptr;
    std::unique_ptr<OwnFocusNode> _ownFocusNode;
    bool _ownsFocusNode = false;
    TerminalTheme _theme;
    MouseAutoHide _mouseAutoHide;
    TerminalGestureSettings _gestureSettings;
    QMarginsF _padding;
    QList<QKeyCombination> _windowKeys;
    FontDataResolver* _fontResolver = nullptr;
    std::optional<QByteArray> _fontData;
    std::shared_ptr<TerminalRenderCache> _renderCache;
    CellMetrics _metrics;
    double _pixelRatio = 1.0;
    std::unique_ptr<TerminalScrollPosition> _scroll;
    std::unique_ptr<TerminalRenderBox> _box;
    bool _mouseHidden = false;
    double _scrollAnchor = 0;
    // Where the last wheel turn or touch pan happened, from the grid's top-left corner: the scroll's reports
    // go to the cell there.
    QPointF _scrollPointer;
    int _rows = 0;
    QTimer _blinkTimer;
    bool _blinkVisible = true;
    QTimer _repaintTimer;
    QElapsedTimer _sinceLastFrame;
    // Building the last frame and drawing it, in milliseconds: frames are spaced by it under a flood.
    double _lastFrameCostMs = 0;
    // The controller's output load (OutputLoad::total) when the last frame was built, or when it was bound.
    std::chrono::nanoseconds _outputAtFrame{0};
    // A change came since the frame timer last ticked.
    bool _changedSinceTick = false;
    // Changes came while the view was hidden: the next paint builds the frame first.
    bool _buildOnPaint = false;
    QMetaObject::Connection _controllerConnection;
    QMetaObject::Connection _screenConnection;

    // Gesture state.
    int _tapCount = 0;
    std::optional<std::pair<qint64, QPointF>> _lastTapUp;
    bool _buttonDown = false;
    bool _dragging = false;
    bool _trackedPressReported = false;
    QPointF _pressPos;
    struct DragState {
        int anchorRow = 0;
        int anchorCol = 0;
        std::optional<int> lastRow;
        std::optional<int> lastCol;
        std::optional<TerminalSelectionMode> lastMode;
    };
    std::optional<DragState> _drag;
    QTimer _autoScrollTimer;
    QTimer _longPressTimer;
    QPointF _touchStart;
    QPointF _touchLast;
    bool _touchPanning = false;
    bool _longPressing = false;
    int _autoScrollDirection = 0;
    Qt::KeyboardModifiers _dragModifiers;
};

} // namespace vardel
