/*
 * Draws glyphs and progress arcs onto a transparent pixmap at the screen's pixel ratio and wraps
 * them as icons, with the colour fixed at drawing time.
 */
#include "screens/assistant/AiGlyphIcons.h"

#include "widgets/ThemeStyle.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace korvane {

namespace {

// A transparent square `size` pixels wide at the screen's pixel ratio, to paint an icon on.
QPixmap iconCanvas(int size)
{
    const qreal dpr =
        qApp && QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    // An icon of 16 at a ratio of 1.5 gets 24 real pixels. The ratio is set before painting, so
    // the callers draw in the unscaled 0 to 16.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QIcon aiGlyphIcon(char16_t glyph, const QColor& color, int size)
{
    QPixmap pixmap = iconCanvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(glyph)));
    painter.end();
    return QIcon(pixmap);
}

QIcon aiProgressIcon(const QColor& color, int size, int angle)
{
    QPixmap pixmap = iconCanvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(1.5, size / 8.0);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Set in by a full stroke, so the pen's outer half and the round caps stay on the canvas.
    const QRectF ring = QRectF(0, 0, size, size).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: angle 0 starts
    // at the top, and larger angles turn the ring clockwise.
    painter.drawArc(ring, (90 - angle) * 16, -270 * 16);
    painter.end();
    return QIcon(pixmap);
}

} // namespace korvane
