/*
 * Reserves atlas slots for underline styles and paints them in white later. configure scales the
 * cell and underline measures to device pixels and has to run first, since the cell size starts at
 * zero. rasterizeDecoration then queues a style with its slot, and paintPending draws the queue
 * and empties it.
 */
#include "DecorationLane.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vardel {

void DecorationLane::configure(const AtlasConfig& config)
{
    const double r = config.devicePixelRatio;
    _cellWidthPx = config.metrics.cellWidth * r;
    _cellHeightPx = config.metrics.cellHeight * r;
    _underlinePx = config.metrics.underlinePosition * r;
    // Whole pixels, at least one: 1.2 at a ratio of 2 gives 2.4, so 3.
    _thickness = std::max(1.0, std::ceil(config.metrics.underlineThickness * r));
    _extraHeight = std::ceil(_cellHeightPx / 4);
}

AtlasEntry DecorationLane::rasterizeDecoration(SgrUnderline style)
{
    const AtlasEntry entry = allocate(0, std::ceil(_cellHeightPx + _extraHeight), std::ceil(_cellWidthPx), 0);
    _pending.emplace_back(style, entry);
    return entry;
}

void DecorationLane::_paintDecoration(QPainter& canvas, SgrUnderline style, const AtlasEntry& entry) const
{
    const double x0 = entry.left, y0 = entry.top;
    const double w = entry.right - entry.left;
    const double H = _cellHeightPx + _extraHeight;
    const double t = _thickness;
    const double u = _underlinePx;
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Qt::white);
    switch (style) {
    case SgrUnderline::single: {
        const double y = std::min(u, H - t);
        canvas.drawRect(QRectF(x0, y0 + y, w, t));
        break;
    }
    case SgrUnderline::double_: {
        // Lines at y - t and y + t leave a gap of t; the limit keeps the lower one inside H.
        const double y = std::min(u, H - 2 * t);
        canvas.drawRect(QRectF(x0, y0 + std::max(0.0, y - t), w, t));
        canvas.drawRect(QRectF(x0, y0 + y + t, w, t));
        break;
    }
    case SgrUnderline::curly: {
        const double A = w / M_PI;
        // The wave is level and equally high at both cell edges, so neighbouring cells join
        // smoothly. Subtracting A + t leaves room for the trough and its stroke.
        const double y = std::min(u, H - A - t);
        const double h = w / 2, c = 0.4 * h;
        QPainterPath path;
        path.moveTo(x0, y0 + y + A);
        path.cubicTo(x0 + c, y0 + y + A, x0 + h - c, y0 + y, x0 + h, y0 + y);
        path.cubicTo(x0 + h + c, y0 + y, x0 + w - c, y0 + y + A, x0 + w, y0 + y + A);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(Qt::white, t, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        canvas.drawPath(path);
        break;
    }
    case SgrUnderline::dotted: {
        const double rho = t * 0.7071067811865476;
        const double y = std::min(u + t / 2, H - std::ceil(rho));
        // With w = 16 and t = 2 the candidates are 3, 3 and 4, so three dots sit at 2.67, 8 and
        // 13.33. Half a step at each edge keeps the spacing even across cells.
        const int n = std::max(
            1, int(std::min({std::ceil(w / (4 * rho)), std::floor(w / (3 * rho)), std::floor(w / (2 * rho + 1))})));
        const double step = w / n;
        for (int i = 0; i < n; ++i)
            canvas.drawEllipse(QPointF(x0 + step / 2 + i * step, y0 + y), rho, rho);
        break;
    }
    case SgrUnderline::dashed: {
        const double y = std::min(u, H - t);
        const int W = int(w);
        // For W = 16, dash is 6 and k is 3: dashes start at 0 and 12, and the clip in paintPending
        // cuts the second at 16.
        const int dash = W / 3 + 1;
        const int k = W / dash + 1;
        for (int i = 0; i < k; i += 2)
            canvas.drawRect(QRectF(x0 + i * dash, y0 + y, dash, t));
        break;
    }
    case SgrUnderline::none:
        break;
    }
}

void DecorationLane::paintPending(QPainter& canvas)
{
    for (const auto& [style, entry] : _pending) {
        canvas.save();
        canvas.setClipRect(QRectF(entry.left, entry.top, entry.width(), entry.height()), Qt::IntersectClip);
        _paintDecoration(canvas, style, entry);
        canvas.restore();
    }
    _pending.clear();
}

} // namespace vardel
