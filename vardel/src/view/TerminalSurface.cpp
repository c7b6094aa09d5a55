/*
 * Shows a terminal controller's screen in a Qt widget and turns keys, input method events, mouse,
 * wheel and touch into calls on that controller. Changes reach the screen in stages: the
 * controller or render box signals, _scheduleRepaint starts a timer, _frameTick may wait longer,
 * _flushFrame builds the frame and paintEvent draws it. Controller and render box come and go
 * together in _bind and _unbind, while scroll position, cell metrics and render cache outlive
 * them. Gestures work in grid coordinates, with the padding taken off. A change of cell size must
 * reach the box before the next layout.
 */
#include "TerminalSurface.h"

#include "atlas/font/TerminalFonts.h"
#include "foundation/TerminalShortcuts.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScreen>
#include <QTouchEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace vardel {

using libghostty::MouseAction;
using libghostty::MouseButton;
using libghostty::MouseTrackingMode;
using libghostty::TerminalScreen;

namespace {

// Counted from the release of one tap to the press of the next, not from press to press.
constexpr qint64 kTapSeriesMs = 300;
constexpr double kTapSlop = 100;
constexpr int kAutoScrollMs = 50;
constexpr int kLongPressMs = 500;
// Finger travel from the first touch at which a touch becomes a pan; exactly 18 already pans.
constexpr double kTouchSlop = 18;

// Undoes the sRGB gamma of each channel, then weighs the channels by how bright they look, giving
// 0 for black and 1 for white.
double relativeLuminance(const QColor& c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

} // namespace

// The view's own focus node: the widget's keyboard focus.
class TerminalSurface::OwnFocusNode final : public TerminalFocusNode {
public:
    explicit OwnFocusNode(QWidget* widget)
        : _widget(widget)
    {}
    bool hasFocus() const override { return _widget->hasFocus(); }
    void requestFocus() override { _widget->setFocus(Qt::OtherFocusReason); }
    void unfocus() override { _widget->clearFocus(); }
    // The returned id is what removeFocusListener needs; ids start at 1 and are not reused after a
    // removal.
    int addFocusListener(std::function<void()> listener) override
    {
        _listeners.emplace_back(++_next, std::move(listener));
        return _next;
    }
    void removeFocusListener(int id) override
    {
        std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
    }
    void notify()
    {
        // Listeners may add or remove listeners while they run, which would invalidate an
        // iteration over the live vector. One that is removed during the round is still called in
        // that round.
        const auto copy = _listeners;
        for (const auto& l : copy)
            l.second();
    }

private:
    // Not owned: the widget owns this node, so the pointer stays valid as long as the node does.
    QWidget* _widget;
    std::vector<std::pair<int, std::function<void()>>> _listeners;
    int _next = 0;
};

TerminalSurface::TerminalSurface(TerminalControllerImpl& controller, Options options, QWidget* parent)
    : QWidget(parent)
    , _theme(options.theme)
    , _mouseAutoHide(options.mouseAutoHide)
    , _gestureSettings(options.gestureSettings)
    , _padding(options.padding)
    , _windowKeys(std::move(options.windowKeys))
    , _renderCache(options.renderCache ? options.renderCache : std::make_shared<TerminalRenderCache>())
{
    // The fallback resolver is borrowed from the render cache, which _renderCache keeps for the
    // view.
    _fontResolver = options.fontResolver ? options.fontResolver : &_renderCache->fontResolver();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the exposed
    // area itself, padding included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves with no button held would not arrive, and a pointer hidden by typing
    // would stay hidden until a click.
    setMouseTracking(true);
    setAccessibleName(tr("Terminal"));
    setAccessibleDescription(tr("Terminal output; typing is sent to the running program"));
    // Tap timing asks this function for milliseconds instead of reading the system time itself, so
    // another time source can be put in its place.
    clock = [] { return QDateTime::currentMSecsSinceEpoch(); };

    if (options.focusNode) {
        _focusNode = options.focusNode;
    } else {
        _ownFocusNode = std::make_unique<OwnFocusNode>(this);
        _focusNode = _ownFocusNode.get();
        _ownsFocusNode = true;
    }
    // The first window the platform knows; replaced by the view's own window's ratio once shown.
    _pixelRatio = qApp->devicePixelRatio();
    _metrics = _measureMetrics();
    // Metrics and scroll position must exist before _bind, which hands both to the render box.
    _scroll = std::make_unique<TerminalScrollPosition>();
    connect(_scroll.get(), &TerminalScrollPosition::changed, this, &TerminalSurface::_onScrollChanged);

    _blinkTimer.setInterval(int(_theme.cursorTheme.blinkInterval.count()));
    connect(&_blinkTimer, &QTimer::timeout, this, [this] {
        _blinkVisible = !_blinkVisible;
        if (_box)
            _box->setBlinkVisible(_blinkVisible);
    });
    // Single shot, because _frameTick decides after each expiry whether to wait again or to build
    // the frame.
    _repaintTimer.setSingleShot(true);
    connect(&_repaintTimer, &QTimer::timeout, this, &TerminalSurface::_frameTick);
    setAttribute(Qt::WA_AcceptTouchEvents);
    _longPressTimer.setSingleShot(true);
    _longPressTimer.setInterval(kLongPressMs);
    connect(&_longPressTimer, &QTimer::timeout, this, &TerminalSurface::_longPressStart);
    _autoScrollTimer.setInterval(kAutoScrollMs);
    connect(&_autoScrollTimer, &QTimer::timeout, this, &TerminalSurface::_autoScrollTick);

    _bind(controller);
    // Runs on a later turn of the event loop, so the view starts with metrics measured without
    // font data and corrects them afterwards. With this as context, the call is dropped if the
    // widget is destroyed first.
    QTimer::singleShot(0, this, [this] { _resolveFontData(); });
}

TerminalSurface::~TerminalSurface()
{
    _blinkTimer.stop();
    _autoScrollTimer.stop();
    // Detaches the controller while the focus node and scroll position it was given still exist;
    // the members are destroyed after this body.
    _unbind();
}

// Attaches a controller and builds a render box for it. The signals are connected before the first
// layout, and the closing _onControllerChanged fetches state the controller had before anyone
// listened: active screen, preedit text, blinking and pointer shape.
void TerminalSurface::_bind(TerminalControllerImpl& controller)
{
    _binding = &controller;
    // Output handled before this moment is left out of the pacing, which measures the growth of
    // the total since the last frame.
    _outputAtFrame = controller.outputLoad().total();
    controller.setBrightness(_themeBrightness());
    controller.attach(_focusNode, _scroll.get());
    _box = std::make_unique<TerminalRenderBox>(
        controller, _theme, _metrics, *_scroll, *_renderCache, [this](int c, int r) { _handleResize(c, r); },
        _pixelRatio);
    connect(_box.get(), &TerminalRenderBox::repaintRequested, this, &TerminalSurface::_scheduleRepaint);
    connect(_box.get(), &TerminalRenderBox::relayoutRequested, this, &TerminalSurface::_relayout);
    _controllerConnection =
        connect(&controller, &TerminalControllerImpl::changed, this, &TerminalSurface::_onControllerChanged);
    _box->setBlinkVisible(_blinkVisible);
    _relayout();
    _onControllerChanged();
}

// Undoes _bind. The signal goes first, so that no change reaches a half dismantled view, and the
// box goes before the controller is detached because it was built on it. A second call finds
// nothing left to do.
void TerminalSurface::_unbind()
{
    disconnect(_controllerConnection);
    if (_box)
        _box->dispose();
    _box.reset();
    if (_binding)
        _binding->detach();
    _binding = nullptr;
}

void TerminalSurface::setController(TerminalControllerImpl& controller)
{
    if (&controller == _binding)
        return;
    _endDrag();
    _unbind();
    // Zero means that the grid size is not known yet: _dragUpdate then neither clamps rows nor
    // scrolls by itself, until _handleResize reports a size.
    _rows = 0;
    _bind(controller);
}

// A null node asks for the view's own focus node; when that one is already in use, nothing
// changes.
void TerminalSurface::setFocusNode(TerminalFocusNode* node)
{
    if (node == _focusNode || (!node && _ownsFocusNode))
        return;
    // The old own node lives until the controller has moved its listener to the new one.
    std::unique_ptr<OwnFocusNode> old = std::move(_ownFocusNode);
    if (node) {
        _focusNode = node;
        _ownsFocusNode = false;
    } else {
        _ownFocusNode = std::make_unique<OwnFocusNode>(this);
        _focusNode = _ownFocusNode.get();
        _ownsFocusNode = true;
    }
    if (_binding)
        _binding->attach(_focusNode, _scroll.get());
}

// Measures the cells again if the font changed, and drops drag and selection if the cell size
// really differs. The box gets theme and metrics before the final layout, which depends on both.
void TerminalSurface::setTheme(const TerminalTheme& theme)
{
    if (theme == _theme)
        return;
    const bool familyChanged = theme.fontFamily != _theme.fontFamily;
    const bool fontChanged =
        familyChanged || theme.fontSize != _theme.fontSize || theme.fontWeight != _theme.fontWeight;
    _theme = theme;
    _blinkTimer.setInterval(int(_theme.cursorTheme.blinkInterval.count()));
    // Must be cleared before measuring, or the new family would be measured with the old font's
    // data. _resolveFontData also returns early while data is present.
    if (familyChanged)
        _fontData.reset();
    if (fontChanged) {
        const CellMetrics next = _measureMetrics();
        if (next != _metrics) {
            _metrics = next;
            _endDrag();
            if (_binding)
                _binding->clearSelection();
        }
    }
    if (_binding)
        _binding->setBrightness(_themeBrightness());
    if (_box) {
        _box->setTheme(theme);
        _box->setMetrics(_metrics);
    }
    if (familyChanged)
        QTimer::singleShot(0, this, [this] { _resolveFontData(); });
    update(); // the background around the grid takes the new colours
    _relayout();
}

// The result depends on font data, family, size and pixel ratio, so the methods that change one of
// these call it again and compare the outcome with _metrics.
CellMetrics TerminalSurface::_measureMetrics() const
{
    return measureCellMetrics(_fontData, _theme.fontFamily, _pixelRatio, _theme.fontSize);
}

// Fetches the font's bytes once per family and lays out again if they change the cell size. A
// failed lookup leaves the present metrics in use.
void TerminalSurface::_resolveFontData()
{
    if (!_fontResolver || _fontData)
        return;
    const QString family = _theme.fontFamily;
    auto bytes = _fontResolver->resolve(family);
    // If the theme has moved to another family by the time the bytes are here, they are dropped;
    // setTheme has queued a lookup for the new family.
    if (!bytes || family != _theme.fontFamily)
        return;
    _fontData = bytes;
    const CellMetrics next = _measureMetrics();
    if (next != _metrics) {
        _metrics = next;
        if (_box)
            _box->setMetrics(_metrics);
        _relayout();
    }
}

void TerminalSurface::handleDevicePixelRatio(double ratio)
{
    // Written as a negation so that NaN is refused along with zero and negative ratios. The
    // equality test makes repeated reports of the same ratio cheap, and several events lead here.
    if (!(ratio > 0) || ratio == _pixelRatio)
        return;
    _pixelRatio = ratio;
    if (_binding)
        _binding->handleDevicePixelRatioChanged(ratio);
    const CellMetrics next = _measureMetrics();
    if (next != _metrics) {
        _metrics = next;
        // The drag's anchor was found with the old cell size and would point at other text under
        // the new one.
        _endDrag();
        if (_binding)
            _binding->clearSelection();
    }
    if (_box) {
        _box->setDevicePixelRatio(ratio);
        _box->setMetrics(_metrics);
    }
    _relayout();
}

void TerminalSurface::_followWindow()
{
    // The window handle can be null before a native window exists, which is why this runs from
    // showEvent and not from the constructor.
    QWindow* w = window() ? window()->windowHandle() : nullptr;
    if (!w)
        return;
    // The widget may be shown many times, and in another window after being reparented; dropping
    // the old connection keeps it to a single window.
    disconnect(_screenConnection);
    _screenConnection =
        connect(w, &QWindow::screenChanged, this, [this] { handleDevicePixelRatio(devicePixelRatioF()); });
    handleDevicePixelRatio(devicePixelRatioF());
}

void TerminalSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _followWindow();
}

bool TerminalSurface::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Touches that _touchEvent declines go on to QWidget's own handling.
        if (_touchEvent(static_cast<QTouchEvent*>(event)))
            return true;
        break;
    case QEvent::ScreenChangeInternal:
        handleDevicePixelRatio(devicePixelRatioF());
        break;
    case QEvent::KeyPress: {
        // Tab and Backtab belong to the program in the terminal, not to focus traversal.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
        break;
    }
    case QEvent::ShortcutOverride: {
        // While the terminal has the focus, Ctrl+letter belongs to the program, and the terminal shortcuts
        // and scroll keys to the view; the window keeps its own keys and every other Ctrl+Shift or Meta
        // combination.
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt is not in the mask, so Ctrl+Alt+C counts as plain Ctrl here. Ctrl+Shift+C does not,
        // and is claimed only if terminalShortcutFor recognises it.
        const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier);
        if (!_isWindowKey(*key) &&
            (mods == Qt::ControlModifier || terminalShortcutFor(key->key(), key->modifiers()) || _isScrollKey(*key))) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress to
            // this widget instead of triggering a shortcut of the window.
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

// Offers the box the widget's area less the padding. Does nothing while there is no box, so it can
// be called at any stage of binding.
void TerminalSurface::_relayout()
{
    if (!_box)
        return;
    const QSizeF inner(width() - _padding.left() - _padding.right(), height() - _padding.top() - _padding.bottom());
    const QSizeF before = _box->size();
    if (_box->layout(inner) != before)
        update(); // the background around the grid moved
    _scheduleRepaint();
}

void TerminalSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

void TerminalSurface::_scheduleRepaint()
{
    // Changes of one turn of the event loop make one frame; when its time comes is FramePacing's to say.
    _changedSinceTick = true;
    // A running timer is left alone, so a steady stream of changes cannot keep pushing the frame
    // back. The flag set above tells _frameTick that something arrived meanwhile.
    if (_repaintTimer.isActive())
        return;
    _repaintTimer.start(_framePacing().nextFrameDelay());
}

// Collects what the delay is computed from: time since the last frame, output work since then, the
// cost of that frame, and whether anything changed since the last tick. Before the first frame,
// sinceFrameMs keeps its default.
FramePacing TerminalSurface::_framePacing() const
{
    FramePacing pacing;
    if (_sinceLastFrame.isValid())
        pacing.sinceFrameMs = _sinceLastFrame.nsecsElapsed() / 1e6;
    if (_binding)
        pacing.outputMs =
            std::chrono::duration<double, std::milli>(_binding->outputLoad().total() - _outputAtFrame).count();
    pacing.lastFrameCostMs = _lastFrameCostMs;
    pacing.outputSinceTick = _changedSinceTick;
    return pacing;
}

void TerminalSurface::_frameTick()
{
    // The delay is computed afresh, because output may have arrived since the timer was started.
    // The flag is read by this call and cleared after it, so the next tick learns whether anything
    // changed during the extra wait.
    const int delay = _framePacing().nextFrameDelay();
    _changedSinceTick = false;
    if (delay > 0)
        _repaintTimer.start(delay);
    else
        _flushFrame();
}

namespace {

// A region of the grid in widget coordinates, grown to whole pixels.
QRegion offsetRegion(const QRegion& region, QPointF offset)
{
    QRegion out;
    // With an offset of 4.5, a rectangle from x 0 to 10 covers 4.5 to 14.5 and becomes 4 to 15, so
    // pixels that are touched in part are included.
    for (const QRect& r : region)
        out += QRectF(r).translated(offset).toAlignedRect();
    return out;
}

} // namespace

// Builds the next frame and asks Qt to repaint just the region that changed; the drawing itself
// follows in paintEvent.
void TerminalSurface::_flushFrame()
{
    // Time and output baseline are reset even for a hidden view, so pacing after it is shown does
    // not count from an old frame.
    _sinceLastFrame.start();
    if (_binding)
        _outputAtFrame = _binding->outputLoad().total();
    if (!_box || !isVisible()) {
        // A hidden view builds nothing; the paint that shows it builds first.
        _buildOnPaint = true;
        update();
        return;
    }
    _buildOnPaint = false;
    QElapsedTimer cost;
    cost.start();
    const QRegion changed = _box->paintFrame();
    // Covers the building alone; paintEvent adds the time for drawing, so the pacing sees both
    // halves of the cost.
    _lastFrameCostMs = cost.nsecsElapsed() / 1e6;
    // An empty region means that nothing visible changed, and no paint event is requested.
    if (!changed.isEmpty()) {
        update(offsetRegion(changed, QPointF(_padding.left(), _padding.top())));
    }
}

// Fills the padding and any strip the grid leaves free, then lets the box draw its part. The two
// together cover the exposed area, as WA_OpaquePaintEvent demands.
void TerminalSurface::paintEvent(QPaintEvent* event)
{
    QElapsedTimer cost;
    cost.start();
    QPainter p(this);
    const QRegion exposed = event->region();
    if (!_box) {
        p.fillRect(rect(), _theme.palette.background());
        return;
    }
    // The background around the grid; the grid paints its own.
    QRegion around = exposed & rect();
    around -= QRectF(QPointF(_padding.left(), _padding.top()), _box->size()).toAlignedRect();
    for (const QRect& r : around)
        p.fillRect(r, _theme.palette.background());
    p.translate(_padding.left(), _padding.top());
    // The frame was built when it was asked for; output that arrived since makes the next frame.
    const QRegion inGrid = offsetRegion(exposed, QPointF(-_padding.left(), -_padding.top()));
    // The exchange reads and clears the flag in one step, so a frame skipped while hidden is built
    // here once and later paints draw what _flushFrame built.
    const QRegion built = std::exchange(_buildOnPaint, false) ? _box->paint(p, inGrid) : _box->paintBuilt(p, inGrid);
    // Qt clips this paint to the exposed region, so built parts that lie outside it have not
    // reached the screen and are requested again.
    const QRegion rest = offsetRegion(built, QPointF(_padding.left(), _padding.top())) - exposed;
    if (!rest.isEmpty())
        update(rest);
    p.end();
    _lastFrameCostMs += cost.nsecsElapsed() / 1e6;
}

// Renders the whole view at once, outside the frame timer. A 400 by 300 widget at ratio 2 gives an
// 800 by 600 pixel image, and the ratio set on the image lets the painter go on using widget
// coordinates.
QImage TerminalSurface::grabImage()
{
    QImage image((size() * _pixelRatio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(_pixelRatio);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is returned.
        QPainter p(&image);
        p.fillRect(QRectF(0, 0, width(), height()), _theme.palette.background());
        if (_box) {
            p.translate(_padding.left(), _padding.top());
            _box->paint(p);
        }
    }
    return image;
}

// Called by the render box with its grid size. The row count is kept here for page scrolling and
// for clamping drags. The margins passed on are empty, in line with mouse positions, which reach
// the controller with the padding already removed.
void TerminalSurface::_handleResize(int cols, int rows)
{
    _rows = rows;
    if (_binding)
        _binding->handleResize(cols, rows, _metrics, QMarginsF(), _pixelRatio);
}

Brightness TerminalSurface::_themeBrightness() const
{
    // The limit is on luminance, not on the raw channel value: a grey of 128 in each channel gives
    // about 0.22 and counts as dark.
    return relativeLuminance(_theme.palette.background()) > 0.5 ? Brightness::light : Brightness::dark;
}

// ---- keys, focus, paste

bool TerminalSurface::_isWindowKey(const QKeyEvent& event) const
{
    // Keypad keys are not matched against the window's keys, so they stay with the terminal.
    if (event.modifiers() & Qt::KeypadModifier)
        return false;
    // Other modifier bits are stripped, since the set is searched for an exact combination and an
    // extra bit would miss.
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    return _windowKeys.contains(QKeyCombination(held, Qt::Key(event.key())));
}

// Returns true when the key is used up. On false, keyPressEvent goes on to the scroll keys and
// then to the program.
bool TerminalSurface::_handleShortcut(QKeyEvent* event)
{
    const std::optional<TerminalShortcut> shortcut = terminalShortcutFor(event->key(), event->modifiers());
    if (!shortcut || !_binding)
        return false;
    bool acted = true;
    switch (*shortcut) {
    case TerminalShortcut::copy:
        // A selection whose text is empty leaves the clipboard as it was but still counts as
        // handled.
        if (_binding->selection()) {
            const QString text = _binding->selectedText();
            if (!text.isEmpty())
                QGuiApplication::clipboard()->setText(text);
        } else {
            acted = false;
        }
        break;
    case TerminalShortcut::paste:
        _handlePaste(QClipboard::Clipboard);
        break;
    case TerminalShortcut::selectAll:
        if (_gestureSettings.gestures.contains(SelectionGesture::selectAll)) {
            _binding->selectAll();
            _fillPrimarySelection();
        } else {
            acted = false;
        }
        break;
    case TerminalShortcut::clear:
        _binding->clear();
        break;
    }
    // Where the shortcut keys are the terminal's alone, one with nothing to do is still not typed.
    return acted || !idleShortcutTypesItsKey();
}

bool TerminalSurface::_isScrollKey(const QKeyEvent& event) const
{
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // Shift must be the only modifier held: Ctrl+Shift+Home is not a scroll key. The
    // ShortcutOverride case asks the same question, so both agree on which keys the view claims.
    if (held != Qt::ShiftModifier || !_binding || _binding->activeScreen() != TerminalScreen::primary)
        return false;
    switch (event.key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

bool TerminalSurface::_handleScrollKey(QKeyEvent* event)
{
    // On the normal screen the scrollback is the view's: the keys move it and reach no program. On the
    // alternate screen there is no scrollback, and the program there gets them.
    if (!_isScrollKey(*event))
        return false;
    // The key is still used up, so it does not reach the program just because there is nothing to
    // scroll yet.
    if (!_scroll->hasPosition())
        return true;
    // With 24 rows of height 16 a page is 384 pixels; before the grid size is known it is one row.
    const double page = std::max(1, _rows) * _metrics.cellHeight;
    switch (event->key()) {
    case Qt::Key_PageUp:
        _scroll->jumpTo(_scroll->pixels() - page);
        break;
    case Qt::Key_PageDown:
        _scroll->jumpTo(_scroll->pixels() + page);
        break;
    case Qt::Key_Home:
        _scroll->jumpTo(_scroll->minScrollExtent());
        break;
    // This is Key_End, the one key left of the four that _isScrollKey lets through.
    default:
        _scroll->jumpTo(_scroll->maxScrollExtent());
        break;
    }
    return true;
}

// The order decides who gets a key: the window first, by ignoring the event so that it travels on
// to the parent, then the view's shortcuts and scroll keys, and the program last.
void TerminalSurface::keyPressEvent(QKeyEvent* event)
{
    if (_isWindowKey(*event)) {
        event->ignore();
        return;
    }
    if (_handleShortcut(event) || _handleScrollKey(event)) {
        event->accept();
        return;
    }
    _handleKeyEvent(event);
}

void TerminalSurface::_handleKeyEvent(QKeyEvent* event)
{
    if (!_binding)
        return;
    // The caret position is passed on before the key is handled and once more after it, so the
    // input method has a current one on both sides.
    _updateTextInputGeometry();
    const KeyEventResult result = _binding->handleKeyEvent(*event);
    if (result == KeyEventResult::ignored) {
        event->ignore();
        return;
    }
    event->accept();
    _updateTextInputGeometry();
    // Restarts the blink with the cursor shown, so it stays solid during steady typing.
    _syncBlink();
    // The pointer stays hidden until the next mouse move or press.
    if (_mouseAutoHide == MouseAutoHide::onInput && !_mouseHidden) {
        _mouseHidden = true;
        _updatePointer();
    }
}

void TerminalSurface::_handlePaste(QClipboard::Mode mode)
{
    const QString text = QGuiApplication::clipboard()->text(mode);
    if (!text.isEmpty() && _binding)
        _binding->paste(text);
}

// Called when a selecting gesture is complete, not for every step of a drag. It does nothing on
// platforms without a primary selection, and an empty text leaves the existing one alone.
void TerminalSurface::_fillPrimarySelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!_binding || !_binding->selection() || !clipboard->supportsSelection())
        return;
    const QString text = _binding->selectedText();
    if (!text.isEmpty())
        clipboard->setText(text, QClipboard::Selection);
}

void TerminalSurface::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Only the view's own node is told from here; a node supplied from outside is not.
    if (_ownFocusNode)
        _ownFocusNode->notify();
    if (_binding && _binding->keyboardState() != KeyboardState::disabled) {
        _binding->showKeyboard();
        _updateTextInputGeometry();
    }
}

void TerminalSurface::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (_ownFocusNode)
        _ownFocusNode->notify();
}

void TerminalSurface::inputMethodEvent(QInputMethodEvent* event)
{
    if (_binding)
        _binding->inputClient().handleInputMethodEvent(*event);
    event->accept();
}

QVariant TerminalSurface::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The box answers in grid coordinates and Qt expects widget coordinates, hence the padding.
    if (query == Qt::ImCursorRectangle && _box)
        return _box->textInputCaretRect().translated(_padding.left(), _padding.top());
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}

void TerminalSurface::_updateTextInputGeometry()
{
    // Without rows there is no caret position worth reporting.
    if (!_binding || !_box || _box->paintState().rows <= 0)
        return;
    const QRectF caret = _box->textInputCaretRect();
    QTransform toScreen;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    // Maps grid to screen coordinates: with the widget at (100, 50) and a padding of 8, the grid's
    // origin lands on (108, 58).
    toScreen.translate(origin.x() + _padding.left(), origin.y() + _padding.top());
    _binding->updateTextInputGeometry(caret, caret, _box->size(), toScreen);
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void TerminalSurface::_onControllerChanged()
{
    if (!_binding || !_box)
        return;
    // The switch comes before the other updates, so they already work with the scroll position of
    // the screen now shown.
    if (_scroll->activeScreen() != _binding->activeScreen()) {
        _scroll->setActiveScreen(_binding->activeScreen());
        // Rows are counted from here: movements of the other screen (and layout corrections, which notify
        // nobody) must not turn into a burst of wheel input on the first scroll.
        _scrollAnchor = _scroll->pixels();
    }
    _box->setPreeditText(_binding->preeditText());
    _updateTextInputGeometry();
    _updatePointer();
    _syncBlink();
    _scheduleRepaint();
}

// Starts a full interval with the cursor shown. Resetting the visible phase also matters when
// blinking has just been turned off, as the cursor could otherwise stay invisible.
void TerminalSurface::_syncBlink()
{
    _blinkTimer.stop();
    if (_binding && _binding->cursorBlinks())
        _blinkTimer.start();
    if (!_blinkVisible) {
        _blinkVisible = true;
        if (_box)
            _box->setBlinkVisible(true);
    }
}

void TerminalSurface::_updatePointer()
{
    // Hiding wins over the shape. The arrow marks that clicks go to the program, the I-beam that
    // they select text.
    if (_mouseHidden)
        setCursor(Qt::BlankCursor);
    else if (_binding && _binding->mouseTrackingMode() != MouseTrackingMode::none)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::IBeamCursor);
}

// ---- scrolling

void TerminalSurface::wheelEvent(QWheelEvent* event)
{
    double dy = 0;
    // Devices that report pixels are followed exactly. Otherwise a notch is 120 units, so with a
    // cell height of 16 it moves 48 pixels.
    if (!event->pixelDelta().isNull())
        dy = event->pixelDelta().y();
    else
        dy = event->angleDelta().y() / 120.0 * 3 * _metrics.cellHeight; // three rows per notch
    if (dy == 0)
        return;
    // Positive wheel deltas turn away from the user: towards older output.
    _scrollPointer = _gridPosition(event->position());
    // The pointer position is stored before the jump, because _onScrollChanged hands it to the
    // controller along with the rows.
    _scroll->jumpTo(_scroll->pixels() - dy);
    event->accept();
}

// Turns pixel movement into whole rows for the controller, whatever caused it: wheel, keys, pan or
// auto-scroll.
void TerminalSurface::_onScrollChanged()
{
    _syncBlink();
    // The height test also protects the division below from zero and NaN.
    if (!_scroll->hasPosition() || !(_metrics.cellHeight > 0))
        return;
    const int rows = int(std::trunc((_scroll->pixels() - _scrollAnchor) / _metrics.cellHeight));
    if (rows != 0) {
        // Advances by the rows reported, not to the current position, so the remainder counts
        // towards the next row. With height 16 and anchor 0, moving to 40 reports 2 rows and
        // leaves the anchor at 32; moving on to 50 then reports 1 more.
        _scrollAnchor += rows * _metrics.cellHeight;
        if (_binding)
            _binding->handleScroll(rows, _scrollPointer);
        _updateTextInputGeometry();
    }
}

// ---- gestures

QPointF TerminalSurface::_gridPosition(QPointF pos) const
{
    // Points in the left or top padding come out negative.
    return pos - QPointF(_padding.left(), _padding.top());
}

bool TerminalSurface::_tracked(bool bypass) const
{
    // True when the gesture belongs to the program. Callers pass the reason to keep it local as
    // bypass, such as Shift being held.
    return _binding && _binding->mouseTrackingMode() != MouseTrackingMode::none && !bypass;
}

void TerminalSurface::mousePressEvent(QMouseEvent* event)
{
    if (!_binding)
        return;
    if (_mouseHidden) {
        _mouseHidden = false;
        _updatePointer();
    }
    const QPointF pos = _gridPosition(event->position());
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // A press that is not reported (Shift, or the secondary button) leaves its motion and release
    // unreported too, so the program never sees half a gesture.
    _trackedPressReported = _tracked(shift || (event->buttons() & Qt::RightButton));
    if (_trackedPressReported)
        _binding->handleMouseEvent(MouseAction::press, MouseButton::left, pos.x(), pos.y());
    // Other buttons take the focus but start neither a tap nor a drag.
    if (event->button() != Qt::LeftButton) {
        _binding->requestFocus();
        // The middle button pastes the primary selection, unless the program gets the click.
        if (event->button() == Qt::MiddleButton && !_trackedPressReported)
            _handlePaste(QClipboard::Selection);
        return;
    }
    _buttonDown = true;
    _dragging = false;
    // Kept in widget coordinates; mouseMoveEvent converts it when a drag begins.
    _pressPos = event->position();
    _tapDown(pos, event->modifiers());
}

void TerminalSurface::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Taps are counted here, with their own time and distance rules.
    mousePressEvent(event);
}

void TerminalSurface::mouseMoveEvent(QMouseEvent* event)
{
    if (_mouseHidden) {
        _mouseHidden = false;
        _updatePointer();
    }
    // Moves without a button serve just to bring the hidden pointer back.
    if (!_binding || event->buttons() == Qt::NoButton)
        return;
    const QPointF pos = _gridPosition(event->position());
    if (_trackedPressReported && !(event->modifiers() & Qt::ShiftModifier))
        _binding->handleMouseEvent(MouseAction::motion, MouseButton::left, pos.x(), pos.y());
    if (!_buttonDown)
        return;
    // The first move with the left button down starts the drag, with no minimum distance. It is
    // anchored at the press, so the cells passed before this event are included.
    if (!_dragging) {
        _dragging = true;
        _dragStart(_gridPosition(_pressPos), event->modifiers());
    }
    _dragModifiers = event->modifiers();
    _dragUpdate(pos, event->modifiers());
}

void TerminalSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (!_binding)
        return;
    const QPointF pos = _gridPosition(event->position());
    if (_trackedPressReported && !(event->modifiers() & Qt::ShiftModifier))
        _binding->handleMouseEvent(MouseAction::release, MouseButton::left, pos.x(), pos.y());
    // With several buttons held, reporting goes on until the last one is released.
    if (event->buttons() == Qt::NoButton)
        _trackedPressReported = false;
    if (event->button() != Qt::LeftButton)
        return;
    _buttonDown = false;
    if (_dragging) {
        _endDrag();
        _fillPrimarySelection();
    } else
        _lastTapUp = std::make_pair(clock(), pos);
    _dragging = false;
}

// Counts presses of mouse and finger into a series: the first clears the selection, the second
// selects a word, the third a line. While the program tracks the mouse the count still runs, but
// the selection is left alone.
void TerminalSurface::_tapDown(QPointF pos, Qt::KeyboardModifiers mods)
{
    const qint64 now = clock();
    if (_lastTapUp && now - _lastTapUp->first < kTapSeriesMs && QLineF(_lastTapUp->second, pos).length() < kTapSlop)
        ++_tapCount;
    else
        _tapCount = 1;
    _binding->requestFocus();
    const bool tracked = _tracked(mods & Qt::ShiftModifier);
    const auto [row, col] = _metrics.cellAt(pos);
    if (_tapCount >= 3) {
        // After a third tap the count restarts, so a quick fourth one raises it to 1 and acts as a
        // single tap.
        _tapCount = 0;
        if (tracked)
            return;
        if (_gestureSettings.gestures.contains(SelectionGesture::line)) {
            _binding->selectLine(row, _gestureSettings.lineSelectMode);
            _fillPrimarySelection();
        } else
            _binding->clearSelection();
    } else if (_tapCount == 2) {
        if (tracked)
            return;
        if (_gestureSettings.gestures.contains(SelectionGesture::word)) {
            _binding->selectWord(row, col);
            _fillPrimarySelection();
        } else
            _binding->clearSelection();
    } else if (!tracked) {
        _binding->clearSelection();
    }
}

void TerminalSurface::_dragStart(QPointF pos, Qt::KeyboardModifiers mods)
{
    _binding->requestFocus();
    // Leaving _drag empty is what turns the later moves off, since _dragUpdate returns without it.
    if (_tracked(mods & Qt::ShiftModifier) || !_gestureSettings.gestures.contains(SelectionGesture::drag))
        return;
    _binding->clearSelection();
    const auto [row, col] = _metrics.cellAt(pos);
    // The last row, column and mode start empty, so the first update differs from them and sets a
    // selection.
    _drag = DragState{row, col, {}, {}, {}};
}

void TerminalSurface::_dragUpdate(QPointF pos, Qt::KeyboardModifiers mods, bool touch)
{
    // A touch long press selects whatever the program tracks.
    if (!_drag || (!touch && _tracked(mods & Qt::ShiftModifier)))
        return;
    // Not clamped yet, because a row outside the grid is what starts auto-scroll. With 24 rows,
    // row -2 gives direction -2 and row 26 gives 3; the selection itself then ends at row 0 or 23.
    auto [row, col] = _metrics.cellAt(pos);
    if (_rows > 0) {
        if (row < 0)
            _startAutoScroll(row);
        else if (row >= _rows)
            _startAutoScroll(row - _rows + 1);
        else
            _stopAutoScroll();
        row = std::clamp(row, 0, _rows - 1);
    }
    const TerminalSelectionMode mode =
        (mods & Qt::AltModifier) ? TerminalSelectionMode::block : _gestureSettings.defaultMode;
    // Moves within one cell change nothing and are not sent to the controller again.
    if (_drag->lastRow == row && _drag->lastCol == col && _drag->lastMode == mode)
        return;
    _drag->lastRow = row;
    _drag->lastCol = col;
    _drag->lastMode = mode;
    _binding->updateSelection(_drag->anchorRow, _drag->anchorCol, row, col, mode);
}

bool TerminalSurface::_touchEvent(QTouchEvent* event)
{
    // Touch screens only: a touch pad's fingers reach the view as the mouse.
    if (!_binding || !event->device() || event->device()->type() != QInputDevice::DeviceType::TouchScreen)
        return false;
    const auto& points = event->points();
    // A cancel or a second finger ends the gesture. A selection made so far stays, since _endDrag
    // does not clear it.
    if (event->type() == QEvent::TouchCancel || points.size() != 1) {
        _longPressTimer.stop();
        if (_longPressing)
            _endDrag();
        _longPressing = false;
        _touchPanning = false;
        event->accept();
        return true;
    }
    const QPointF pos = points.front().position();
    const QPointF grid = _gridPosition(pos);
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool reported = _tracked(mods & Qt::ShiftModifier);
    switch (event->type()) {
    case QEvent::TouchBegin:
        _touchStart = _touchLast = pos;
        _touchPanning = false;
        _longPressing = false;
        if (reported)
            _binding->handleMouseEvent(MouseAction::press, MouseButton::left, grid.x(), grid.y());
        _tapDown(grid, mods);
        // This timer tells the gestures apart: travel of kTouchSlop or lifting the finger stops
        // it, and if it runs out the touch becomes a selection.
        _longPressTimer.start();
        break;
    case QEvent::TouchUpdate:
        if (reported)
            _binding->handleMouseEvent(MouseAction::motion, MouseButton::left, grid.x(), grid.y());
        if (_longPressing) {
            _dragUpdate(grid, mods, true);
        } else if (_touchPanning || QLineF(_touchStart, pos).length() >= kTouchSlop) {
            // A pan without a long press scrolls; it selects nothing.
            _longPressTimer.stop();
            // Stays set until the gesture ends, so the pan goes on when the finger returns close
            // to its start.
            _touchPanning = true;
            _scrollPointer = grid;
            // The step is measured from the previous event, so the distance used up by the slop is
            // not made up. From 100 by way of 110 to 120 the pan begins at 120 and moves 10, not
            // 20. A finger moving down shows older output.
            _scroll->jumpTo(_scroll->pixels() - (pos.y() - _touchLast.y()));
        }
        _touchLast = pos;
        break;
    case QEvent::TouchEnd:
        if (reported)
            _binding->handleMouseEvent(MouseAction::release, MouseButton::left, grid.x(), grid.y());
        _longPressTimer.stop();
        if (_longPressing) {
            _endDrag();
            _fillPrimarySelection();
        } else if (!_touchPanning)
            _lastTapUp = std::make_pair(clock(), grid);
        _longPressing = false;
        _touchPanning = false;
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

void TerminalSurface::_longPressStart()
{
    // Ends the tap series, so the next tap counts as a first one.
    _tapCount = 0;
    _lastTapUp.reset();
    // Set even if the long press gesture is switched off: the rest of this touch then neither pans
    // nor counts as a tap.
    _longPressing = true;
    if (!_binding)
        return;
    _binding->requestFocus();
    if (!_gestureSettings.gestures.contains(SelectionGesture::longPress))
        return;
    _binding->clearSelection();
    // A timer brings no position, so the last one the touch reported is used.
    const auto [row, col] = _metrics.cellAt(_gridPosition(_touchLast));
    _drag = DragState{row, col, {}, {}, {}};
}

// Ends the gesture but leaves the selection; callers that want it gone clear it themselves.
void TerminalSurface::_endDrag()
{
    _stopAutoScroll();
    _drag.reset();
}

void TerminalSurface::_startAutoScroll(int direction)
{
    _autoScrollDirection = direction;
    // A running timer is not restarted, as a stream of drag moves would otherwise keep delaying
    // the next tick.
    if (!_autoScrollTimer.isActive())
        _autoScrollTimer.start();
}

void TerminalSurface::_stopAutoScroll()
{
    _autoScrollTimer.stop();
    _autoScrollDirection = 0;
}

// Scrolls one row per tick while the pointer is held beyond the grid's edge, and extends the
// selection along with it.
void TerminalSurface::_autoScrollTick()
{
    if (!_scroll->hasPosition())
        return;
    if (!_drag) {
        _stopAutoScroll();
        return;
    }
    // Just the sign of the direction matters; a pointer further outside does not scroll faster.
    const double step = _autoScrollDirection < 1 ? -_metrics.cellHeight : _metrics.cellHeight;
    const double target = std::clamp(_scroll->pixels() + step, _scroll->minScrollExtent(), _scroll->maxScrollExtent());
    // At either end of the scrollback nothing moves, and the anchor must then stay where it is
    // too.
    if (target == _scroll->pixels())
        return;
    _scroll->jumpTo(target);
    // Rows are counted from the top of the view, so the anchor has to move with its text.
    // Scrolling one row towards older output pushes text at row 5 down to row 6. The moving end
    // stays at the edge, so the selection grows by a row, and the anchor may leave the visible
    // range.
    _drag->anchorRow += step < 0 ? 1 : -1;
    if (_drag->lastRow && _drag->lastCol && _binding) {
        // A timer tick carries no modifiers, so Alt is read from the keyboard itself.
        const bool alt = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
        _binding->updateSelection(_drag->anchorRow, _drag->anchorCol, *_drag->lastRow, *_drag->lastCol,
                                  alt ? TerminalSelectionMode::block : TerminalSelectionMode::normal);
    }
}

} // namespace vardel
