/*
 * Works out where popups and menus open, so that they stay on the screen of the window they belong
 * to. placePopup() and popupMenu() fetch the screen area and leave the arithmetic to
 * popupPosition(), which touches no widget. All points and rectangles are global, and globalRect()
 * gives the anchor in that form.
 */
#include "widgets/common/PopupPlacement.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace korvane {

QRect availableScreenArea(const QWidget* context)
{
    const QWidget* window = context ? context->window() : nullptr;
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint popupPosition(QPoint desired, QSize size, const QRect& area, const QRect& anchor)
{
    if (!area.isValid())
        return desired;
    QPoint at = desired;
    const bool fitsBelow = at.y() + size.height() <= area.bottom() + 1;
    // In an area from 0 to 799, a popup 200 high wanted at 700 under an anchor from 670 to 699
    // would end at 900, so it opens at 470.
    if (!fitsBelow && anchor.isValid() && at.y() >= anchor.bottom() && anchor.top() - size.height() >= area.top())
        at.setY(anchor.top() - size.height());
    // The left edge is applied last, so it wins when the popup is wider than the area.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    return at;
}

void placePopup(QWidget* popup, QPoint desired, const QWidget* context, const QRect& anchor)
{
    const QRect area = availableScreenArea(context);
    QSize size = popup->size();
    if (area.isValid()) {
        size = size.boundedTo(area.size());
        if (size != popup->size())
            popup->resize(size);
    }
    // The content's place, whatever frame the platform gives a popup window.
    popup->setGeometry(QRect(popupPosition(desired, size, area, anchor), size));
}

void popupMenu(QMenu* menu, QPoint desired, const QWidget* context, const QRect& anchor)
{
    menu->popup(popupPosition(desired, menu->sizeHint(), availableScreenArea(context), anchor));
}

QRect globalRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace korvane
