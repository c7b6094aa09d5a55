#include "widgets/common/RoundedFrame.h"

#include <QPainter>
#include <QtMath>

namespace korvane {

namespace {

void drawWhole(QPainter& p, const QRect& rect, double radius)
{
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Whether the painter draws whole device pixels where `rect`'s pixels are, unclipped and antialiased: what drawing
// a shape in pieces cut along pixel edges needs to give the pixels of the shape drawn whole.
bool piecesMatchTheWhole(const QPainter& p)
{
    const qreal ratio = p.device()->devicePixelRatioF();
    return ratio == qRound(ratio) && p.transform().type() <= QTransform::TxTranslate &&
        p.testRenderHint(QPainter::Antialiasing) && !p.hasClipping();
}

// Calls `draw` once for each corner of `rect`, with the painter clipped to the corner's `corner`-pixel square, then
// lifts the clip.
template <typename Draw>
void inEachCorner(QPainter& p, const QRect& rect, int corner, Draw draw)
{
    for (const bool atRight : {false, true}) {
        for (const bool atBottom : {false, true}) {
            const QPoint at(atRight ? rect.right() + 1 - corner : rect.left(),
                            atBottom ? rect.bottom() + 1 - corner : rect.top());
            p.setClipRect(QRect(at, QSize(corner, corner)));
            draw(atRight, atBottom);
        }
    }
    p.setClipping(false);
}

} // namespace

void drawRoundedFrame(QPainter& p, const QRect& rect, double radius)
{
    const QPen pen = p.pen();
    const QBrush brush = p.brush();
    const int corner = qCeil(radius) + 1; // the curve and the half of the line outside it
    const int side = 2 * corner + 1;      // a rounded rectangle whose corners are the frame's corners
    if (pen.style() != Qt::SolidLine || pen.widthF() != 1 || !pen.isSolid() || pen.color().alpha() != 255 ||
        brush.style() != Qt::SolidPattern || brush.color().alpha() != 255 || !piecesMatchTheWhole(p) ||
        rect.width() <= side || rect.height() <= side) {
        drawWhole(p, rect, radius);
        return;
    }
    const QColor fill = brush.color();
    const QColor line = pen.color();
    const int right = rect.right() + 1;
    const int bottom = rect.bottom() + 1;
    const int across = rect.width() - 2 * corner;
    const int down = rect.height() - 2 * corner;
    // Whole pixels, fully covered: without antialiasing they are filled as such rather than rasterized as shapes.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(rect.left() + 1, rect.top() + corner, rect.width() - 2, down), fill);
    p.fillRect(QRect(rect.left() + corner, rect.top() + 1, across, corner - 1), fill);
    p.fillRect(QRect(rect.left() + corner, bottom - corner, across, corner - 1), fill);
    p.fillRect(QRect(rect.left() + corner, rect.top(), across, 1), line);
    p.fillRect(QRect(rect.left() + corner, rect.bottom(), across, 1), line);
    p.fillRect(QRect(rect.left(), rect.top() + corner, 1, down), line);
    p.fillRect(QRect(rect.right(), rect.top() + corner, 1, down), line);
    p.setRenderHint(QPainter::Antialiasing);
    inEachCorner(p, rect, corner, [&](bool atRight, bool atBottom) {
        drawWhole(p, QRect(atRight ? right - side : rect.left(), atBottom ? bottom - side : rect.top(), side, side),
                  radius);
    });
}

void fillRoundedRect(QPainter& p, const QRect& rect, double radius, const QColor& color)
{
    const QPen pen = p.pen();
    const QBrush brush = p.brush();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const int corner = qCeil(radius);
    if (!piecesMatchTheWhole(p) || corner < 1 || rect.width() < 2 * corner || rect.height() < 2 * corner) {
        p.drawRoundedRect(QRectF(rect), radius, radius);
    } else {
        // The middle column and the two sides between the corners are covered whole.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(rect.left() + corner, rect.top(), rect.width() - 2 * corner, rect.height()), color);
        p.fillRect(QRect(rect.left(), rect.top() + corner, corner, rect.height() - 2 * corner), color);
        p.fillRect(QRect(rect.right() + 1 - corner, rect.top() + corner, corner, rect.height() - 2 * corner), color);
        p.setRenderHint(QPainter::Antialiasing);
        inEachCorner(p, rect, corner, [&](bool, bool) { p.drawRoundedRect(QRectF(rect), radius, radius); });
    }
    p.setPen(pen);
    p.setBrush(brush);
}

} // namespace korvane
