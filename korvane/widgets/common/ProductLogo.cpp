/*
 * Paints the SVG logo into a transparent pixmap: side 32 at ratio 2 gives 64 by 64 pixels, laid
 * out as 32.
 */
#include "widgets/common/ProductLogo.h"

#include <QPainter>
#include <QSvgRenderer>

namespace korvane {

QPixmap productLogo(int side, qreal ratio)
{
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        QSvgRenderer(QStringLiteral(":/korvane/assets/logo.svg")).render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace korvane
