/*
 * Provides the shared drawing state and the primitives that glyph parts paint with. The box, fill
 * and stroke helpers copy a Paint's settings to the painter just before drawing and leave them
 * set, so callers must not rely on the earlier pen, brush or blend mode. withLayer instead draws
 * into a separate image and restores the canvas state afterwards.
 */
#include "SpriteGlyph.h"

#include <QImage>

#include <cmath>

namespace vardel {

double SpriteContext::thickness(const QRectF& cell)
{
    // A width of 20 gives 2.5, so 3; a width of 3 gives 0.375, which rounds to 0 and is raised to
    // 1.
    return std::max(1.0, std::round(cell.width() / 8.0));
}

void SpriteContext::reset()
{
    resetForGlyph(Qt::white, Qt::white);
}

void SpriteContext::resetForGlyph(QColor fill, QColor stroke, QPainter::CompositionMode fillBlendMode,
                                  QPainter::CompositionMode strokeBlendMode)
{
    path.clear();
    // Under Qt's default odd-even rule, overlapping subpaths would leave a hole where they cross.
    path.setFillRule(Qt::WindingFill);
    // Assigning a whole Paint also returns anti-aliasing, stroke width, cap and join to their
    // defaults.
    fillPaint = Paint{fill, fillBlendMode};
    strokePaint = Paint{stroke, strokeBlendMode};
}

namespace {

void applyFill(QPainter& canvas, const SpriteContext::Paint& paint)
{
    canvas.setCompositionMode(paint.blendMode);
    canvas.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(paint.color);
}

// Aliased rectangles: an edge at x covers the pixels from floor(x + 0.5), so x.5 goes up.
double snap(double v)
{
    return std::floor(v + 0.5);
}

} // namespace

void drawBox(QPainter& canvas, const SpriteContext::Paint& paint, double left, double top, double right, double bottom)
{
    // Snapping comes before the size test because it can collapse a thin box: edges at 3.1 and 3.4
    // both become 3, and nothing is drawn.
    if (!paint.antiAlias) {
        left = snap(left);
        top = snap(top);
        right = snap(right);
        bottom = snap(bottom);
    }
    // Written as negated comparisons, the test also rejects NaN edges.
    if (!(right > left) || !(bottom > top))
        return;
    applyFill(canvas, paint);
    canvas.drawRect(QRectF(left, top, right - left, bottom - top));
}

void fillPath(QPainter& canvas, const SpriteContext::Paint& paint, const QPainterPath& path)
{
    applyFill(canvas, paint);
    canvas.drawPath(path);
}

void strokePath(QPainter& canvas, const SpriteContext::Paint& paint, const QPainterPath& path)
{
    if (!(paint.strokeWidth > 0))
        return; // a zero width would be Qt's one-pixel cosmetic pen; no part strokes without a width
    canvas.setCompositionMode(paint.blendMode);
    canvas.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
    canvas.setBrush(Qt::NoBrush);
    QPen pen(paint.color, paint.strokeWidth, Qt::SolidLine, paint.cap, paint.join);
    canvas.setPen(pen);
    canvas.drawPath(path);
}

void withLayer(QPainter& canvas, const QRectF& bounds, const std::function<void(QPainter&)>& draw)
{
    const QTransform transform = canvas.transform();
    // Rounds outwards to whole device pixels, so partly covered edge pixels fit in the layer.
    const QRect device = transform.mapRect(bounds).toAlignedRect();
    if (device.isEmpty())
        return;
    QImage layer(device.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        // Canvas coordinates are mapped to device pixels first, then shifted so that the device
        // rectangle's corner lands at (0, 0) in the layer.
        p.setTransform(transform * QTransform::fromTranslate(-device.x(), -device.y()));
        draw(p);
    }
    canvas.save();
    // The layer is already in device pixels, so the canvas transform must not apply twice.
    canvas.resetTransform();
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas.drawImage(device.topLeft(), layer);
    canvas.restore();
}

} // namespace vardel
