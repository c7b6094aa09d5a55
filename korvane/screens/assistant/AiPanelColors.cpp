/*
 * Turns the window's theme into the assistant panel's palette and draws its icons at run time.
 * Colours come from the theme, except a few fixed values, mostly for code blocks; a widget's own
 * theme is looked up first when only the widget is known. The result is a plain value, so a theme
 * change reaches a view only when the palette is fetched again. Both icon functions paint in
 * logical pixels on a transparent pixmap scaled for the primary screen.
 */
#include "screens/assistant/AiPanelColors.h"

#include "widgets/ThemeStyle.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace korvane {

namespace {

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// `over` blended onto `base` at `alpha`: an opaque colour that looks like the translucent one.
QColor blend(const QColor& base, const QColor& over, double alpha)
{
    // Channels are mixed one by one and the result's alpha stays 1: base 0.2 under 0.7 at 0.28
    // gives 0.144 + 0.196 = 0.34.
    return QColor::fromRgbF(float(base.redF() * (1 - alpha) + over.redF() * alpha),
                            float(base.greenF() * (1 - alpha) + over.greenF() * alpha),
                            float(base.blueF() * (1 - alpha) + over.blueF() * alpha));
}

} // namespace

AiPanelColors AiPanelColors::fromTheme(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    AiPanelColors p;
    p.isDark = theme.dark;
    p.accent = c.accent;
    p.onAccent = QColor(Qt::white);
    p.surface = c.surface;
    p.field = theme.dark ? c.inputFill : QColor(Qt::white);
    p.border = c.border;
    p.text = c.text;
    p.muted = theme.dark ? c.inputLabel : c.inputHint;
    p.danger = c.error;
    p.userBubble = blend(c.surface, c.accent, theme.dark ? 0.28 : 0.14);
    p.codeBox = theme.dark ? withAlpha(QColor(0x05, 0x06, 0x12), 0.72) : withAlpha(QColor(0x14, 0x15, 0x2A), 0.92);
    p.codeHead = theme.dark ? withAlpha(QColor(0x2E, 0x2F, 0x4A), 0.72) : withAlpha(QColor(0x2A, 0x2B, 0x45), 0.95);
    // One light text colour serves both themes because the boxes behind it are dark in both.
    p.codeText = QColor(0xE4, 0xE4, 0xFC);
    return p;
}

AiPanelColors AiPanelColors::of(const QWidget* widget)
{
    return fromTheme(ThemeScope::themeOf(widget));
}

QIcon aiGlyphIcon(char16_t glyph, const QColor& color, int size)
{
    // Falls back to 1.0 when there is no application object or no screen to ask.
    const qreal dpr =
        qApp && QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * dpr);
    // Size 16 at ratio 2 makes a 32 by 32 pixmap; with the ratio set, the drawing below still uses
    // 0 to 16.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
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
    const qreal dpr =
        qApp && QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // An eighth of the size, but at least 1.5: size 16 gives 2, size 8 gives 1.5. The ring is
    // inset by a full stroke, so the pen, centred on its edge, is not clipped.
    const qreal stroke = std::max(1.5, size / 8.0);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(0, 0, size, size).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Angle 0
    // therefore starts at the top, the negative span runs clockwise, and angle 90 starts at three
    // o'clock.
    painter.drawArc(ring, (90 - angle) * 16, -270 * 16);
    painter.end();
    return QIcon(pixmap);
}

} // namespace korvane
