#pragma once

// The part of the terminal view that occupies screen space. The render box lays the grid out in whole
// cells, keeps the engine's grid and cell pixel size in step with its size, turns the scroll position
// into engine viewport scrolling on the primary screen, holds a lease on a glyph atlas of the view's
// render cache and paints each frame through the frame builder and the painter stack. Changes only set
// flags and mark rows; the engine is read at the next paint, at most once. UI thread only.
//
// The scroll position (TerminalScrollPosition) is the view's scroll model: on the primary screen its
// extent is the scrollback, on the alternate screen it is unbounded and its movement becomes wheel input.

#include "controller/TerminalController.h"
#include "frame/TerminalFrameBuilder.h"
#include "frame/TerminalPainterStack.h"
#include "rendering/TerminalRenderCache.h"

#include <QObject>
#include <QPointer>
#include <QRegion>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

class QPainter;

namespace vardel {

class TerminalScrollPosition final : public QObject, public TerminalScrollController {
    Q_OBJECT
public:
    using QObject::QObject;

    bool hasPosition() const override { return _hasPosition; }
    double pixels() const override { return _pixels; }
    double minScrollExtent() const { return _activeScreen == libghostty::TerminalScreen::alternate ? -kInf : _min; }
    double maxScrollExtent() const override
    {
        return _activeScreen == libghostty::TerminalScreen::alternate ? kInf : _max;
    }
    double viewportDimension() const { return _viewport; }
    // Moves to pixels clamped to the extents and notifies when it moved.
    void jumpTo(double pixels) override;
    void setActiveScreen(libghostty::TerminalScreen screen) override;
    libghostty::TerminalScreen activeScreen() const { return _activeScreen; }

    // Layout: the extents and viewport the content gives, and corrections that notify nobody.
    void applyViewportDimension(double height)
    {
        _viewport = height;
        _hasPosition = true;
    }
    void applyContentDimensions(double min, double max)
    {
        _min = min;
        _max = max;
    }
    void correctBy(double delta) { _pixels += delta; }

signals:
    void changed();

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    bool _hasPosition = false;
    double _pixels = 0;
    double _min = 0;
    double _max = 0;
    double _viewport = 0;
    libghostty::TerminalScreen _activeScreen = libghostty::TerminalScreen::primary;
    std::optional<double> _savedPrimaryPixels;
};

class TerminalRenderBox final : public QObject {
    Q_OBJECT
public:
    TerminalRenderBox(TerminalControllerImpl& controller, const TerminalTheme& theme, const CellMetrics& metrics,
                      TerminalScrollPosition& offset, TerminalRenderCache& renderCache,
                      std::function<void(int, int)> onResize, double devicePixelRatio, QObject* parent = nullptr);
    ~TerminalRenderBox() override;

    void setTheme(const TerminalTheme& theme);
    void setMetrics(const CellMetrics& metrics);
    void setBlinkVisible(bool visible);
    void setPreeditText(const QString& text);
    void setRenderCache(TerminalRenderCache& cache);
    void setDevicePixelRatio(double ratio) { _devicePixelRatio = ratio; }

    // Lays out in the given space (a negative or NaN side is unbounded); returns the box's size.
    QSizeF layout(QSizeF maxSize);
    // Builds the frame and draws it: the cells, then the cursor and the images above the text. Into an
    // image of 32-bit pixels at whole device pixels (a widget's backing store) the cells are drawn straight
    // into its pixels, inside the exposed part only; elsewhere (a pixmap, a printer, a scaled painter)
    // through a retained frame image in which only rebuilt rows are drawn again.
    void paint(QPainter& painter);
    // The same, drawn only inside exposed (box coordinates): what a widget whose surface keeps its pixels
    // needs after paintFrame() told it what changed. Returns what changed since that paintFrame() (output
    // that arrived in between): the caller repaints the part of it that lies outside exposed.
    QRegion paint(QPainter& painter, const QRegion& exposed);
    // Draws what the last paintFrame() built, inside exposed, without reading the engine again; builds
    // first only when nothing usable was built for the current layout, and then returns what changed.
    QRegion paintBuilt(QPainter& painter, const QRegion& exposed);
    // The frame build alone (what paint does before drawing). Returns what changed on screen since the last
    // call, in box coordinates: the rebuilt rows, and the cursor and the images above the text where they
    // were and where they are now (all of the box after a new grid or atlas, or when every layer is painted
    // directly). The cells are drawn by the paint that follows.
    QRegion paintFrame();
    QRectF textInputCaretRect() const;
    void dispose();

    const TerminalPaintState& paintState() const { return _paintState; }
    Atlas* atlas() const { return _atlasHandle.atlas(); }
    TerminalFrameBuilder& frameBuilder() { return *_frameBuilder; }
    TerminalPainterStack& painters() { return *_painters; }
    QSizeF size() const { return _size; }
    bool frameDirty() const { return _frameDirty; }
    // The retained frame image, kept only while painting goes where cells cannot be drawn straight into.
    const QImage& retainedFrame() const { return _frame; }

signals:
    void repaintRequested();
    void relayoutRequested();

private:
    void _applyTerminalThemeColors();
    bool _acquireAtlas(double dpr, bool force);
    void _syncScrollLayout();
    void _onScroll();
    void _onTerminalChanged();
    void _onObserverChanged();
    void _markFrameDirty();
    void _draw(QPainter& painter, const QRegion& exposed);
    // Draws the cells inside exposed straight into the painter's image when it allows that; false when not.
    bool _drawStraight(QPainter& painter, const QRegion& exposed);
    // Brings the retained frame up to date in the format given (drawing every row into a new one).
    void _updateRetainedFrame(QImage::Format format);
    void _markSelectionRowsDirty(const std::optional<TerminalSelection>& selection, int viewportTop);

    QPointer<TerminalControllerImpl> _controller;
    TerminalTheme _theme;
    TerminalScrollPosition& _offset;
    TerminalRenderCache* _renderCache;
    std::function<void(int, int)> _onResize;
    QString _preeditText;
    double _devicePixelRatio = 1;

    TerminalPaintState _paintState;
    TerminalAtlasHandle _atlasHandle;
    SpriteBuffer _spriteBuffer;
    std::unique_ptr<TerminalFrameBuilder> _frameBuilder;
    std::unique_ptr<TerminalPainterStack> _painters;
    bool _atlasRebound = false;
    bool _inLayout = false;
    bool _frameDirty = false;
    bool _followBottom = true;
    int _lastScrollbackRows = 0;
    int _terminalListener = 0;
    QSizeF _size;
    // Only for painting that cannot take the cells straight: made in the format of the image drawn into
    // (RGB32 or 32-bit premultiplied), so that its opaque pixels are copied as they are.
    QImage _frame;
    // Rows of the retained frame rebuilt since it was last drawn into (one byte per grid row).
    std::vector<std::uint8_t> _frameStaleRows;
    // What was painted holds the last build outside the region paintFrame() answers: frames are
    // incremental. Not after a new grid or atlas, nor while every layer is painted directly.
    bool _incremental = false;
    // Nothing was built for the current grid and atlas yet.
    bool _needsBuild = true;
    // Where the cursor and the images above the text were drawn last.
    QRegion _lastOverlay;
    bool _disposed = false;
};

} // namespace vardel
