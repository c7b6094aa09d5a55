#pragma once

// Procedurally drawn glyphs: box drawing, blocks, braille, powerline, branch drawing and legacy computing
// symbols are painted, not taken from a font, so that they fill their cell exactly and join seamlessly
// with their neighbours at any font and cell size.
//
// A glyph paints white coverage into a cell rectangle in device pixels of the atlas texture (x right,
// y down); the cell's colour is applied when the sprite is drawn.

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <functional>
#include <memory>

namespace vardel {

// The mutable drawing state that parts share, reused for every glyph of a sprite lane.
class SpriteContext {
public:
    struct Paint {
        QColor color = Qt::white;
        QPainter::CompositionMode blendMode = QPainter::CompositionMode_SourceOver;
        bool antiAlias = true;
        double strokeWidth = 0;
        Qt::PenCapStyle cap = Qt::FlatCap;
        Qt::PenJoinStyle join = Qt::MiterJoin;
    };

    QPainterPath path;
    Paint fillPaint;
    Paint strokePaint;

    // Light line thickness of a cell: W / 8 to the nearest integer (halves away from zero), at least 1.
    // Depends on the width only.
    static double thickness(const QRectF& cell);
    static double heavyThickness(const QRectF& cell) { return 2 * thickness(cell); }

    // White paints, default blend modes.
    void reset();
    // Empties the path (non-zero fill rule), sets both paints' colours and blend modes; anti-aliasing on,
    // stroke width 0, butt caps, mitred joins.
    void resetForGlyph(QColor fill, QColor stroke,
                       QPainter::CompositionMode fillBlendMode = QPainter::CompositionMode_SourceOver,
                       QPainter::CompositionMode strokeBlendMode = QPainter::CompositionMode_SourceOver);
};

class SpriteGlyph {
public:
    virtual ~SpriteGlyph() = default;
    virtual void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const = 0;
};

using SpriteGlyphPtr = std::shared_ptr<const SpriteGlyph>;

// Drawing primitives shared by the parts.
//
// Fills the rectangle with the paint. Without anti-aliasing every edge is snapped to the nearest pixel
// boundary (x.5 goes up), so neighbouring cells join without seams or overlaps.
void drawBox(QPainter& canvas, const SpriteContext::Paint& paint, double left, double top, double right, double bottom);
// Fills a path with the paint (its own fill rule).
void fillPath(QPainter& canvas, const SpriteContext::Paint& paint, const QPainterPath& path);
// Strokes a path with the paint's width, caps and joins.
void strokePath(QPainter& canvas, const SpriteContext::Paint& paint, const QPainterPath& path);
// Runs draw into a layer that is then masked by clip with anti-aliased edges and composited onto canvas.
template <class Draw>
void withAntialiasedClip(QPainter& canvas, const QPainterPath& clip, Draw&& draw);
// A compositing layer over bounds: draw paints into a transparent layer in canvas coordinates, which is
// then composited onto canvas (source-over). Parts drawn with the clear blend mode erase only the layer.
void withLayer(QPainter& canvas, const QRectF& bounds, const std::function<void(QPainter&)>& draw);

template <class Draw>
void withAntialiasedClip(QPainter& canvas, const QPainterPath& clip, Draw&& draw)
{
    const QRectF bounds = clip.boundingRect().adjusted(-4, -4, 4, 4);
    withLayer(canvas, bounds, [&](QPainter& layer) {
        draw(layer);
        // Qt composes only where the source is drawn, so the outside is erased explicitly: everything
        // in the layer but the clip, with anti-aliased edges.
        QPainterPath outside;
        outside.addRect(bounds.adjusted(-1, -1, 1, 1));
        outside.addPath(clip);
        outside.setFillRule(Qt::OddEvenFill);
        layer.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        layer.setRenderHint(QPainter::Antialiasing, true);
        layer.setPen(Qt::NoPen);
        layer.setBrush(Qt::white);
        layer.drawPath(outside);
    });
}

} // namespace vardel
