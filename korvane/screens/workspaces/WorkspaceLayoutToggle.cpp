/*
 * Draws and animates a two-button switch between the grid and the tabs layout. The owner calls
 * showLayout with the layout in force; it sets the check marks and colours of both buttons and
 * starts the highlight towards the right one. Each animation step stores the new position in _x
 * and asks for a repaint, and paintEvent fills the highlight there, behind the buttons. Clicks are
 * not connected to a layout change here, so a switch has to come back through showLayout.
 */
#include "screens/workspaces/WorkspaceLayoutToggle.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/workspaces/WorkspaceStripLook.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ButtonAccess.h"

#include <QEasingCurve>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

namespace korvane {

WorkspaceLayoutToggle::WorkspaceLayoutToggle(const AppLocalizations& t, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace-layout-toggle"));
    // Two buttons of 28 px side by side with 2 px at either end make 60 px; the buttons stand at x
    // = 2 and x = 30.
    setFixedSize(2 * 28 + 4, 28);
    _grid = strip::glyphButton(strip::Glyph::grid, t.grid(), 16, this);
    _grid->setObjectName(QStringLiteral("workspace-layout-grid"));
    _tabs = strip::glyphButton(strip::Glyph::tabs, t.tabs(), 16, this);
    _tabs->setObjectName(QStringLiteral("workspace-layout-tabs"));
    for (QToolButton* b : {_grid, _tabs}) {
        b->setCheckable(true);
        toggleByClick(b); // a reader's Toggle switches the layout as a click does
        b->setFixedSize(28, 24);
    }
    _grid->move(2, 2);
    _tabs->move(30, 2);
    _highlight = new QVariantAnimation(this);
    _highlight->setDuration(140);
    _highlight->setEasingCurve(QEasingCurve::OutCubic);
    connect(_highlight, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _x = v.toReal();
        update();
    });
}

void WorkspaceLayoutToggle::showLayout(const QString& layout, bool dark)
{
    _dark = dark;
    const bool isGrid = layout == QLatin1String("grid");
    _grid->setChecked(isGrid);
    _tabs->setChecked(!isGrid);
    const qreal target = isGrid ? 2 : 30;
    if (!_placed) {
        _placed = true;
        _x = target;
    } else if (!qFuzzyCompare(target, _target)) {
        // The new target was compared with the last one, not with _x: asking for tabs again at _x
        // = 12 lets the run to 30 go on, while asking for grid turns it back from 12 to 2.
        _highlight->stop();
        _highlight->setStartValue(_x);
        _highlight->setEndValue(target);
        _highlight->start();
    }
    _target = target;
    const AppTheme theme = strip::themeFor(dark);
    setTextRole(_grid, isGrid ? TextRole::Accent : TextRole::Muted, theme);
    setTextRole(_tabs, isGrid ? TextRole::Muted : TextRole::Accent, theme);
    update();
}

void WorkspaceLayoutToggle::paintEvent(QPaintEvent*)
{
    const AppTheme theme = strip::themeFor(_dark);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(theme.colors.border);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(strip::activeFill(theme));
    p.drawRoundedRect(QRectF(_x, 2, 28, 24), 4, 4);
}

} // namespace korvane
