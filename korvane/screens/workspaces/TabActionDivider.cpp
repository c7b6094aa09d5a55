/*
 * Paints a vertical line in the middle of a fixed-size widget (8 + 1 + 8 = 17 px), repainting when
 * setDark switches the theme.
 */
#include "screens/workspaces/TabActionDivider.h"

#include "screens/workspaces/WorkspaceStripLook.h"

#include <QPainter>

namespace korvane {

TabActionDivider::TabActionDivider(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(17, 20);
}

void TabActionDivider::setDark(bool dark)
{
    _dark = dark;
    update();
}

void TabActionDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(8, 0, 1, height()), strip::themeFor(_dark).colors.border);
}

} // namespace korvane
