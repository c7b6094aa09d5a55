/*
 * Builds the colours, the surface, the dimming and the icon buttons for workspace strips, with the
 * colours picked by a dark flag instead of the window's theme.
 */
#include "screens/workspaces/WorkspaceStripLook.h"

#include "widgets/ThemeStyle.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QToolButton>

namespace korvane::strip {

namespace {
constexpr qreal kDimmed = 0.35;
} // namespace

AppTheme themeFor(bool dark)
{
    return dark ? buildDarkTheme() : buildLightTheme();
}

QColor activeFill(const AppTheme& theme)
{
    QColor c = theme.colors.accent;
    // The wash is stronger on dark: alpha 0.20 against 0.12 on light.
    c.setAlphaF(theme.dark ? 0.20 : 0.12);
    return c;
}

void setDimmed(QWidget* widget, bool dimmed)
{
    if (!dimmed) {
        // setGraphicsEffect deletes the effect that was set before, so effects do not pile up and
        // null restores the plain look.
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(kDimmed);
    widget->setGraphicsEffect(effect);
}

QToolButton* glyphButton(char16_t glyph, const QString& name, int pixelSize, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(QString(QChar(glyph)));
    button->setProperty("variant", "icon");
    button->setStyleSheet(QStringLiteral("font-size: %1px;").arg(pixelSize));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    return button;
}

void paint(QWidget* strip, bool dark)
{
    const AppTheme theme = themeFor(dark);
    QPainter p(strip);
    p.fillRect(strip->rect(), theme.colors.surface);
    p.fillRect(QRect(0, strip->height() - 1, strip->width(), 1), theme.colors.border);
}

void applyTheme(QWidget* strip, bool dark)
{
    // Direct children only, so that a scope belonging to a widget inside the strip is not taken
    // for the strip's own.
    ThemeScope* own = strip->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly);
    if (!own)
        new ThemeScope(themeFor(dark), strip);
    else if (own->isDark() != dark)
        own->setTheme(themeFor(dark));
}

} // namespace korvane::strip
