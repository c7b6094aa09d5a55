/*
 * Lays a terminal grid out in whole cells, turns scrolling into engine viewport moves and draws
 * the result with as little repainting as it can. Changes travel as flags and row marks: setters,
 * scroll and engine notifications set them and emit a repaint or relayout request, layout()
 * settles grid, atlas and scroll extents, and paintFrame() turns what is pending into a frame and
 * a damaged region. Drawing then takes one of three routes: all layers through the painter, cells
 * straight into the painter's image, or cells copied from a retained image. A layout that gives a
 * non-empty grid has to come before the first useful paint, and after dispose() layouts and paints
 * do nothing.
 */
#include "TerminalRenderBox.h"

#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vardel {

using libghostty::TerminalScreen;

// ---- TerminalScrollPosition

void TerminalScrollPosition::jumpTo(double pixels)
{
    // On the alternate screen both extents are infinite, so the clamp lets every distance through;
    // on the primary screen it holds the position inside the scrollback.
    const double target = std::clamp(pixels, minScrollExtent(), maxScrollExtent());
    if (target == _pixels)
        return;
    _pixels = target;
    emit changed();
}

// Keeps the primary screen's position across a visit to the alternate screen: saved on the way in,
// put back and forgotten on the way out. A position of 320 that wheel movement turns into -45 on
// the alternate screen is 320 again afterwards. changed() is not emitted, so a caller that needs a
// new frame has to ask for it.
void TerminalScrollPosition::setActiveScreen(TerminalScreen screen)
{
    if (screen == _activeScreen)
        return;
    if (screen == TerminalScreen::alternate) {
        _savedPrimaryPixels = _pixels;
    } else if (_savedPrimaryPixels) {
        _pixels = *_savedPrimaryPixels;
        _savedPrimaryPixels.reset();
    }
    _activeScreen = screen;
}

// ---- TerminalRenderBox

namespace {

// Maps 0..1 channels to bytes by rounding, so 0.5 becomes 127.5 and then 128. The clamp covers
// colours whose channels lie outside 0..1.
libghostty::RgbColor toRgbColor(const QColor& c)
{
    auto channel = [](double v) { return std::clamp(int(std::lround(v * 255)), 0, 255); };
    return {channel(c.redF()), channel(c.greenF()), channel(c.blueF())};
}

// Guards the divisions by cell size: zero, negative, infinite and NaN metrics give no grid instead
// of an undefined conversion to int.
bool validMetric(double v)
{
    return std::isfinite(v) && v > 0;
}

// Calls run(first, end) for each run [first, end) of marked rows.
template <typename Run>
void forEachRowRun(const std::vector<std::uint8_t>& marked, Run&& run)
{
    const int rows = int(marked.size());
    // For {1, 1, 0, 1} this calls run(0, 2) and then run(3, 4). The row at end is either unmarked
    // or past the last one, so going on at end + 1 skips nothing.
    for (int r = 0; r < rows;) {
        int end = r;
        while (end < rows && marked[size_t(end)])
            ++end;
        if (end > r)
            run(r, end);
        r = end + 1;
    }
}

} // namespace

TerminalRenderBox::TerminalRenderBox(TerminalControllerImpl& controller, const TerminalTheme& theme,
                                     const CellMetrics& metrics, TerminalScrollPosition& offset,
                                     TerminalRenderCache& renderCache, std::function<void(int, int)> onResize,
                                     double devicePixelRatio, QObject* parent)
    : QObject(parent)
    , _controller(&controller)
    , _theme(theme)
    , _offset(offset)
    , _renderCache(&renderCache)
    , _onResize(std::move(onResize))
    , _devicePixelRatio(devicePixelRatio)
    , _paintState(theme, metrics)
{
    _paintState.selection = controller.selection();
    _paintState.focused = controller.hasFocus();
    // The atlas comes first because the frame builder and the painters are both constructed on it.
    // It is also declared before them, as are the sprite buffer and paint state, so it outlives
    // them when members are destroyed.
    _atlasHandle = _renderCache->acquireAtlas(AtlasConfig::fromTheme(theme, metrics, devicePixelRatio));
    _frameBuilder = std::make_unique<TerminalFrameBuilder>(*_atlasHandle.atlas(), _spriteBuffer, _paintState);
    _painters = std::make_unique<TerminalPainterStack>(
        _atlasHandle.atlas(), [this] { emit repaintRequested(); }, _spriteBuffer, _paintState);
    _applyTerminalThemeColors();
    // Connected last, when everything the handlers use exists; setting the theme colours above
    // therefore does not come back as a terminal change.
    connect(&_offset, &TerminalScrollPosition::changed, this, &TerminalRenderBox::_onScroll);
    connect(&controller, &TerminalControllerImpl::changed, this, &TerminalRenderBox::_onObserverChanged);
    _terminalListener = controller.terminal().addListener([this] { _onTerminalChanged(); });
}

TerminalRenderBox::~TerminalRenderBox()
{
    dispose();
}

// Can be called more than once; the destructor calls it as well. The controller may already be
// gone, which the QPointer shows as null, and then there is no terminal to unregister from. Zero
// rows and columns also make later calls take their empty-grid exits.
void TerminalRenderBox::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _paintState.rows = 0;
    _paintState.cols = 0;
    if (_controller && _terminalListener)
        _controller->terminal().removeListener(_terminalListener);
    disconnect(&_offset, nullptr, this, nullptr);
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
    // Painters and frame builder let go before the atlas lease is given back, since they work on
    // that atlas.
    _painters->dispose();
    _frameBuilder->dispose();
    _spriteBuffer.dispose();
    _atlasHandle.release();
}

void TerminalRenderBox::_applyTerminalThemeColors()
{
    if (!_controller)
        return;
    libghostty::Terminal& t = _controller->terminal();
    t.setForeground(toRgbColor(_theme.palette.foreground()));
    t.setBackground(toRgbColor(_theme.palette.background()));
    t.setCursorColor(toRgbColor(_theme.cursorTheme.color.resolve()));
    std::vector<libghostty::RgbColor> palette;
    palette.reserve(256);
    // The engine gets 256 entries whatever the theme's size: with a theme of 16 colours, entries
    // 16 to 255 are default RgbColor values.
    for (int i = 0; i < 256; ++i)
        palette.push_back(i < _theme.palette.colors().size() ? toRgbColor(_theme.palette[i]) : libghostty::RgbColor{});
    t.setPalette(palette);
}

void TerminalRenderBox::setTheme(const TerminalTheme& theme)
{
    if (theme == _theme)
        return;
    // Compared before _theme is overwritten. A font change needs layout() to look for another
    // atlas; other theme changes can go straight to a repaint.
    const bool fontChanged = theme.fontSize != _theme.fontSize || theme.fontWeight != _theme.fontWeight ||
        theme.fontFamily != _theme.fontFamily;
    _theme = theme;
    _paintState.updateTheme(theme);
    _applyTerminalThemeColors();
    _frameBuilder->markAllRowsDirty();
    // Set directly instead of through _markFrameDirty(), which would request a repaint even when a
    // relayout is requested below.
    _frameDirty = true;
    if (fontChanged)
        emit relayoutRequested();
    else
        emit repaintRequested();
}

void TerminalRenderBox::setMetrics(const CellMetrics& metrics)
{
    if (metrics == _paintState.metrics)
        return;
    // Only stored here: layout() derives the grid, the engine's cell pixel size and the atlas
    // configuration from it.
    _paintState.metrics = metrics;
    emit relayoutRequested();
}

// Blinking changes no terminal content, so rows are marked but _frameDirty stays as it is, and
// paintFrame() does not ask the builder for a refresh on this account.
void TerminalRenderBox::setBlinkVisible(bool visible)
{
    if (visible == _paintState.blinkVisible)
        return;
    _paintState.blinkVisible = visible;
    _frameBuilder->markAllRowsDirty();
    _frameBuilder->refreshCursorGlyph();
    emit repaintRequested();
}

void TerminalRenderBox::setPreeditText(const QString& text)
{
    if (text == _preeditText)
        return;
    // Handed to the frame builder by the next paintFrame(), which passes the current text at every
    // build.
    _preeditText = text;
    emit repaintRequested();
}

void TerminalRenderBox::setRenderCache(TerminalRenderCache& cache)
{
    if (&cache == _renderCache)
        return;
    _renderCache = &cache;
    // Forced, because the new cache may well give an equal configuration while the lease held
    // still belongs to the old cache.
    _acquireAtlas(_devicePixelRatio, true);
    _markFrameDirty();
}

// Replaces atlas and frame builder together, and returns whether it did. Without force, a live
// lease with an equal configuration is kept. The new lease is taken before the old one is
// released, so there is no moment at which the painters are bound to a released atlas.
bool TerminalRenderBox::_acquireAtlas(double dpr, bool force)
{
    const AtlasConfig config = AtlasConfig::fromTheme(_theme, _paintState.metrics, dpr);
    if (!force && config == _atlasHandle.config() && !_atlasHandle.isReleased())
        return false;
    TerminalAtlasHandle next = _renderCache->acquireAtlas(config);
    // A new frame builder (and with it a new render state, cursor frame and pre-edit memory) per atlas.
    auto builder = std::make_unique<TerminalFrameBuilder>(*next.atlas(), _spriteBuffer, _paintState);
    // layout() calls this before it stores a new grid, so the builder is set up for the old one
    // here and configured again there if the grid changes. With no grid yet there is nothing to
    // configure.
    if (_paintState.rows > 0 && _paintState.cols > 0) {
        builder->configure(_paintState.rows, _paintState.cols);
        builder->markAllRowsDirty();
    }
    _painters->bindAtlas(next.atlas());
    _frameBuilder->dispose();
    _frameBuilder = std::move(builder);
    _atlasRebound = true;
    _needsBuild = true;
    _incremental = false;
    // After the swap next holds the old lease, and releasing it is the last step, once painters
    // and builder no longer use that atlas.
    std::swap(_atlasHandle, next);
    next.release();
    return true;
}

QSizeF TerminalRenderBox::layout(QSizeF maxSize)
{
    if (_disposed || !_controller)
        return {};
    // Resizing or scrolling the engine below may report changes. _onScroll() and
    // _onTerminalChanged() ignore them while this is set, so a layout cannot request another one
    // from within itself.
    _inLayout = true;
    auto side = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    const double width = side(maxSize.width());
    const double height = side(maxSize.height());
    const CellMetrics& m = _paintState.metrics;
    // Only whole cells count: a width of 805 with cells 8 wide gives 100 columns and a box 800
    // wide, leaving 5 unused.
    const int cols = validMetric(m.cellWidth) ? int(std::floor(width / m.cellWidth)) : 0;
    const int rows = validMetric(m.cellHeight) ? int(std::floor(height / m.cellHeight)) : 0;
    _size = QSizeF(cols * (validMetric(m.cellWidth) ? m.cellWidth : 0),
                   rows * (validMetric(m.cellHeight) ? m.cellHeight : 0));
    const double dpr = _devicePixelRatio;
    const bool atlasChanged = _acquireAtlas(dpr, false);
    const bool gridChanged = cols != _paintState.cols || rows != _paintState.rows;
    if (gridChanged) {
        _paintState.cols = cols;
        _paintState.rows = rows;
        _paintState.devicePixelRatio = dpr;
        // An empty grid is stored but not passed on: the engine and the resize callback keep the
        // last real size.
        if (cols > 0 && rows > 0) {
            _frameBuilder->configure(rows, cols);
            // The engine is given cell sizes in device pixels: a cell 8 wide at a ratio of 1.5 is
            // reported as 12. It is resized before the callback runs, so the callback finds the
            // engine already at the new size.
            _controller->terminal().resize(cols, rows, int(std::lround(m.cellWidth * dpr)),
                                           int(std::lround(m.cellHeight * dpr)));
            if (_onResize)
                _onResize(cols, rows);
        }
    } else {
        _paintState.devicePixelRatio = dpr;
    }
    // Needs the resized engine and the new _size, because the extents come from the engine's
    // scrollbar and the viewport from the box height.
    _syncScrollLayout();
    if (gridChanged) {
        _frameBuilder->markAllRowsDirty();
        _incremental = false;
    }
    if (gridChanged || atlasChanged) {
        _needsBuild = true;
        _markFrameDirty();
    }
    _inLayout = false;
    return _size;
}

// Derives the scroll extents from the engine and keeps a view that follows the output at the end.
// The position is moved with correctBy(), which emits nothing, so the correction does not return
// through _onScroll().
void TerminalRenderBox::_syncScrollLayout()
{
    _offset.applyViewportDimension(_size.height());
    libghostty::Terminal& t = _controller->terminal();
    if (t.activeScreen() == TerminalScreen::alternate) {
        // These stored extents do not limit movement here, as the position answers with infinite
        // ones on the alternate screen. Zero scrollback rows match what _onTerminalChanged()
        // counts for this screen, so its output asks for repaints and not relayouts.
        _offset.applyContentDimensions(0, 0);
        _lastScrollbackRows = 0;
        _followBottom = true;
        return;
    }
    const double h = _paintState.metrics.cellHeight;
    const libghostty::Scrollbar sb = t.scrollbar();
    // Rows above the last screenful: a total of 1000 with 24 visible gives 976, which at a cell
    // height of 16 is an extent of 15616. The subtraction is signed so that a total below len
    // becomes negative and is cut to 0.
    const std::int64_t maxRows = std::int64_t(sb.total) - std::int64_t(sb.len);
    const double maxExtent = validMetric(h) ? std::max<std::int64_t>(maxRows, 0) * h : 0;
    // The engine's viewport may have reached the end without this scroll position; following then
    // resumes.
    if (!_followBottom && maxRows > 0 && std::int64_t(sb.offset) >= maxRows)
        _followBottom = true;
    if (_followBottom && maxExtent > 0) {
        if (std::abs(_offset.pixels() - maxExtent) > 0.01)
            _offset.correctBy(maxExtent - _offset.pixels());
        if (std::int64_t(sb.offset) < maxRows)
            t.scrollToBottom();
    }
    _offset.applyContentDimensions(0, maxExtent);
    _lastScrollbackRows = int(std::max<std::int64_t>(maxRows, 0));
    // Within one row of the end counts as following: with an extent of 15616 and rows of 16, from
    // 15600 on. Without scrollback the view follows, so it stays at the end once the first rows
    // scroll off.
    _followBottom = maxExtent <= 0 || _offset.pixels() >= maxExtent - h;
}

// Turns the pixel position into a whole-row viewport move on the primary screen. On the alternate
// screen the engine's viewport stays put.
void TerminalRenderBox::_onScroll()
{
    if (_inLayout || _disposed || !_controller || _paintState.rows <= 0 || !validMetric(_paintState.metrics.cellHeight))
        return;
    libghostty::Terminal& t = _controller->terminal();
    if (t.activeScreen() == TerminalScreen::alternate)
        return;
    const double h = _paintState.metrics.cellHeight;
    const libghostty::Scrollbar sb = t.scrollbar();
    const std::int64_t maxRows = std::int64_t(sb.total) - std::int64_t(sb.len);
    if (maxRows <= 0)
        return;
    const double pixels = std::clamp(_offset.pixels(), 0.0, maxRows * h);
    _followBottom = pixels >= maxRows * h - h;
    // The engine scrolls by rows: 100 pixels at 16 per row is row 6, and from an offset of 4 that
    // is a move of +2. Movement inside a row changes no offset and asks for no frame.
    const std::int64_t target = std::int64_t(std::floor(pixels / h));
    if (target != std::int64_t(sb.offset)) {
        t.scrollViewport(target - std::int64_t(sb.offset));
        _markFrameDirty();
    }
}

// Decides between a repaint and a relayout. A changed scrollback length alters the scroll extents,
// which are set in layout(); with the same length only the content can differ, and a repaint is
// enough.
void TerminalRenderBox::_onTerminalChanged()
{
    if (_disposed || _paintState.rows <= 0 || _inLayout || !_controller)
        return;
    libghostty::Terminal& t = _controller->terminal();
    int scrollbackRows = 0;
    if (t.activeScreen() == TerminalScreen::primary) {
        const libghostty::Scrollbar sb = t.scrollbar();
        scrollbackRows = int(std::max<std::int64_t>(std::int64_t(sb.total) - std::int64_t(sb.len), 0));
    }
    if (scrollbackRows == _lastScrollbackRows) {
        _markFrameDirty();
    } else {
        // Set here because layout() marks the frame dirty only for a new grid or atlas, and new
        // scrollback brings neither.
        _frameDirty = true;
        emit relayoutRequested();
    }
}

void TerminalRenderBox::_markSelectionRowsDirty(const std::optional<TerminalSelection>& selection, int viewportTop)
{
    if (!selection || _paintState.rows <= 0)
        return;
    // Selection rows count from the top of the scrollback, and a selection may run upwards. Start
    // row 120 and end row 118 with the viewport at 100 give rows 18 to 20, passed as 18 and 21.
    const int a = std::min(selection->startRow, selection->endRow) - viewportTop;
    const int b = std::max(selection->startRow, selection->endRow) - viewportTop;
    _frameBuilder->markRowsDirty(a, b + 1);
}

void TerminalRenderBox::_onObserverChanged()
{
    if (_disposed || !_controller)
        return;
    // The old selection is kept so that its rows are marked too; otherwise rows that left the
    // selection would stay highlighted. A mere focus change marks no rows and only refreshes the
    // cursor.
    const auto old = _paintState.selection;
    _paintState.selection = _controller->selection();
    _paintState.focused = _controller->hasFocus();
    if (old != _paintState.selection) {
        const int top = int(_controller->terminal().scrollbar().offset);
        _markSelectionRowsDirty(old, top);
        _markSelectionRowsDirty(_paintState.selection, top);
    }
    _frameBuilder->refreshCursorGlyph();
    emit repaintRequested();
}

void TerminalRenderBox::_markFrameDirty()
{
    _frameDirty = true;
    emit repaintRequested();
}

QRegion TerminalRenderBox::paintFrame()
{
    const QRect whole = QRectF(QPointF(0, 0), _size).toAlignedRect();
    // The pending flags are left set, so the first build with a real grid still picks them up.
    if (_disposed || !_controller || _paintState.rows <= 0 || _paintState.cols <= 0) {
        _incremental = false;
        return whole;
    }
    const bool refresh = _frameDirty || _atlasRebound;
    // Cleared before the sync, so a change reported while it runs stays pending for the next
    // frame.
    _frameDirty = false;
    _atlasRebound = false;
    _frameBuilder->sync(_controller->terminal(), _preeditText, refresh);
    _painters->sync(_controller->terminal());
    _needsBuild = false;
    const QRegion overlay = _painters->overlayRegion();
    // The previous overlay region is included so that a cursor that moved is also erased where it
    // was.
    QRegion damage = overlay + _lastOverlay;
    _lastOverlay = overlay;
    // A partial answer needs both this build and the one before it to be incremental. The first
    // build after a new grid or atlas therefore returns the whole box and the second can return
    // just the rows that changed.
    const bool wasIncremental = std::exchange(_incremental, !_painters->needsDirectPaint());
    if (!wasIncremental || !_incremental) {
        // Everything is drawn again, into a retained frame too.
        _frame = QImage();
        return whole;
    }
    const CellMetrics& m = _paintState.metrics;
    const auto& rebuilt = _frameBuilder->rebuiltRows();
    // A retained frame draws them at its next use: the rows of frames built before it add up.
    const bool retained = !_frame.isNull() && _frameStaleRows.size() == rebuilt.size();
    forEachRowRun(rebuilt, [&](int first, int end) {
        if (retained)
            std::fill(_frameStaleRows.begin() + first, _frameStaleRows.begin() + end, 1);
        // Rounded outwards to whole coordinates: rows 3 and 4 at a height of 16.5 cover 49.5 to
        // 82.5 and are reported as 49 to 83.
        damage += QRectF(0, first * m.cellHeight, _size.width(), (end - first) * m.cellHeight).toAlignedRect();
    });
    return damage & whole;
}

void TerminalRenderBox::paint(QPainter& painter)
{
    paint(painter, QRectF(QPointF(0, 0), _size).toAlignedRect());
}

QRegion TerminalRenderBox::paint(QPainter& painter, const QRegion& exposed)
{
    if (_disposed || !_controller)
        return {};
    const QRegion changed = paintFrame();
    _draw(painter, exposed);
    return changed;
}

QRegion TerminalRenderBox::paintBuilt(QPainter& painter, const QRegion& exposed)
{
    if (_disposed || !_controller)
        return {};
    // Direct painting leaves _incremental false although the build is good, hence the separate
    // test. A pending _frameDirty does not count: the last build is drawn and the newer output
    // waits for the next paintFrame().
    const bool usable = !_needsBuild && (_painters->needsDirectPaint() || _incremental);
    QRegion changed;
    if (!usable)
        changed = paintFrame();
    _draw(painter, exposed);
    return changed;
}

void TerminalRenderBox::_draw(QPainter& painter, const QRegion& exposedRegion)
{
    const QRegion exposed = exposedRegion & QRectF(QPointF(0, 0), _size).toAlignedRect();
    painter.save();
    painter.setClipRegion(exposed, Qt::IntersectClip);
    if (!_incremental) {
        _painters->paint(painter);
    } else if (_drawStraight(painter, exposed)) {
        // The straight route needs no retained image, so its memory is freed. If a later paint
        // cannot go straight, a null image fails the size test and all rows are drawn anew.
        _frame = QImage();
        _painters->paintOverlay(painter);
    } else {
        const QPaintEngine* engine = painter.paintEngine();
        const QPaintDevice* target = engine ? engine->paintDevice() : nullptr;
        // An RGB32 image gets a frame in its own format; other targets get premultiplied ARGB.
        _updateRetainedFrame(target && target->devType() == QInternal::Image &&
                                     static_cast<const QImage*>(target)->format() == QImage::Format_RGB32
                                 ? QImage::Format_RGB32
                                 : QImage::Format_ARGB32_Premultiplied);
        // The frame is opaque: copied, not blended.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const double dpr = _frame.devicePixelRatio();
        for (const QRect& r : exposed) {
            // Whole device pixels of the frame, drawn one to one.
            const QRect source = QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect();
            // With a ratio of 1.5, a rectangle at x 1 and 1 wide spans device pixels 1.5 to 3, so
            // source pixels 1 to 3 are taken and placed at their exact spot. The clip set above
            // cuts off what lies outside exposed.
            painter.drawImage(QRectF(source.x() / dpr, source.y() / dpr, source.width() / dpr, source.height() / dpr),
                              _frame, source);
        }
        // The cursor and the images above the text have to blend with the cells, which source mode
        // would replace.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        _painters->paintOverlay(painter);
    }
    painter.restore();
}

bool TerminalRenderBox::_drawStraight(QPainter& painter, const QRegion& exposed)
{
    // The painter's image: a widget's backing store reached through the painter's redirection, whose
    // offset is part of the device transform, as is the scale of the device pixel ratio.
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    const auto* image = static_cast<const QImage*>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const double dpr = _paintState.devicePixelRatio;
    const QTransform t = painter.deviceTransform();
    auto wholePixels = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    // Cells are rasterized at exactly the device pixel ratio, so rotation, extra scaling or a
    // fractional offset rules this route out. At a ratio of 2, a painter scaled by a further 1.5
    // has a factor of 3 and goes through the retained frame.
    if (t.type() > QTransform::TxScale || std::abs(t.m11() - dpr) > 1e-9 || std::abs(t.m22() - dpr) > 1e-9 ||
        std::abs(image->devicePixelRatio() - dpr) > 1e-9 || !wholePixels(t.dx()) || !wholePixels(t.dy()))
        return false;
    const QPoint origin(int(std::lround(t.dx())), int(std::lround(t.dy())));
    if (origin.x() < 0 || origin.y() < 0)
        return false; // the image has no pixels before the grid's origin to address it from
    // Only the exposed part, and only what the system lets this painter draw: Qt paints children after
    // their parent, and the pixels around the exposed part are not painted again.
    QRegion clip;
    for (const QRect& r : exposed)
        clip += t.mapRect(QRectF(r)).toAlignedRect();
    // An empty system clip means that no limit is set, not that nothing may be drawn.
    if (!engine->systemClip().isEmpty())
        clip &= engine->systemClip();
    clip &= QRect(origin, image->size() - QSize(origin.x(), origin.y()));
    // True although nothing was drawn: the cells are done, and the caller must not fall back to
    // the retained frame.
    if (clip.isEmpty())
        return true;
    // The image's pixels from the grid's origin on, drawn into where they are.
    QImage target(const_cast<uchar*>(image->constBits()) + qsizetype(origin.y()) * image->bytesPerLine() +
                      qsizetype(origin.x()) * 4,
                  image->width() - origin.x(), image->height() - origin.y(), image->bytesPerLine(), image->format());
    // target borrows the pixels and must not outlive image. constBits() is used because bits()
    // would detach shared data and the drawing would land in a copy. Both accepted formats have 4
    // bytes per pixel: origin (10, 5) with 400 bytes per line starts at byte 2040.
    target.setDevicePixelRatio(dpr);
    // The rows under each part (one more on each side where rows do not start at whole device pixels).
    const double rowPixels = _paintState.metrics.cellHeight * dpr;
    const int margin = wholePixels(rowPixels) ? 0 : 1;
    for (const QRect& r : clip.translated(-origin)) {
        // bottom() is the last pixel inside, hence the + 1 below. With rows of 20 pixels, a part
        // from 30 to 69 gives first 1 and end 4, so rows 1 to 3 are drawn, cut to r.
        const int first = std::max(0, int(std::floor(r.top() / rowPixels)) - margin);
        const int end = std::min(_paintState.rows, int(std::ceil((r.bottom() + 1) / rowPixels)) + margin);
        _painters->rasterCells(target, first, end, r);
    }
    return true;
}

void TerminalRenderBox::_updateRetainedFrame(QImage::Format format)
{
    const double dpr = _paintState.devicePixelRatio;
    const QSize pixels = (_size * dpr).toSize();
    const int rows = _paintState.rows;
    // A new image has undefined pixels, so every row starts out stale. The same happens when size,
    // ratio, format or row count no longer fit.
    if (_frame.size() != pixels || _frame.devicePixelRatio() != dpr || _frame.format() != format ||
        _frameStaleRows.size() != size_t(rows)) {
        _frame = QImage(pixels, format);
        _frame.setDevicePixelRatio(dpr);
        _frameStaleRows.assign(size_t(rows), 1);
    }
    // Draws the rows gathered over all builds since the last use, then clears the marks, so a
    // frame that is still current costs no rasterizing.
    forEachRowRun(_frameStaleRows, [&](int first, int end) { _painters->rasterCells(_frame, first, end); });
    std::fill(_frameStaleRows.begin(), _frameStaleRows.end(), 0);
}

// Where an input method should place its window, in box coordinates. Without a grid it is one cell
// at the origin; otherwise the position is held inside the grid.
QRectF TerminalRenderBox::textInputCaretRect() const
{
    const CellMetrics& m = _paintState.metrics;
    if (_paintState.rows <= 0 || _paintState.cols <= 0)
        return QRectF(0, 0, m.cellWidth, m.cellHeight);
    const libghostty::Cursor& c = _paintState.cursor;
    int col = c.col;
    // A hidden cursor on the second half of a wide character is moved to its first half: column 5
    // becomes 4.
    if (!c.visible && c.wideTail && col > 0)
        --col;
    return m.cellRect(std::clamp(c.row, 0, _paintState.rows - 1), std::clamp(col, 0, _paintState.cols - 1));
}

} // namespace vardel
