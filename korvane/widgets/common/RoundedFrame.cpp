#include "widgets/common/RoundedFrame.h"

#include <QPainter>
#include <QtMath>

namespace korvane {

namespace {

void drawWhole(QPainter& p, const QRect& rect, double radius)
{
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace

void drawRoundedFrame(QPainter& p, const QRect& rect, double radius)
{
    const QPen pen = p.pen();
    const QBrush brush = p.brush();
    const int corner = qCeil(radius) + 1; // the curve and the half of the line outside it
    const int side = 2 * corner + 1;      // a rounded rectangle whose corners are the frame's corners
    const qreal ratio = p.device()->devicePixelRatioF();
    if (pen.style() != Qt::SolidLine || pen.widthF() != 1 || !pen.isSolid() || pen.color().alpha() != 255 ||
        brush.style() != Qt::SolidPattern || brush.color().alpha() != 255 || ratio != qRound(ratio) ||
        p.transform().type() > QTransform::TxTranslate || !p.testRenderHint(QPainter::Antialiasing) ||
        p.hasClipping() || rect.width() <= side || rect.height() <= side) {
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
    for (const bool atRight : {false, true}) {
        for (const bool atBottom : {false, true}) {
            const QPoint at(atRight ? right - corner : rect.left(), atBottom ? bottom - corner : rect.top());
            p.setClipRect(QRect(at, QSize(corner, corner)));
            drawWhole(p, QRect(atRight ? right - side : rect.left(), atBottom ? bottom - side : rect.top(), side, side),
                      radius);
        }
    }
    p.setClipping(false);
}

} // namespace korvane
