#pragma once

#include <QList>

class QAbstractButton;
class QWidget;

namespace korvane {

// A menu a view draws itself (a popup window of push buttons) is missing from the accessibility tree as readers
// walk it: the application lists only its windows that are no popups, and a window is no child of the widget
// that made it. With these two calls readers meet it as they meet a menu: the button that opens it is a push
// button with a popup, expanded while the popup is open and with the popup as its one child then; the popup is
// a menu named after that button, opened and closed as menus are; its entries are menu items, each pressable
// (a press is a click) and named by its own accessible name.

// Marks `button` as the opener of such a menu. Call before readers may have met the button (at its creation).
void markAsMenuButton(QAbstractButton* button);

// Makes `popup`, opened by the marked `button`, the menu of `items` (its child buttons, in their order on
// screen). Call once, before the popup shows; the marks go with the popup.
void exposeAsMenu(QWidget* popup, QAbstractButton* button, const QList<QAbstractButton*>& items);

} // namespace korvane
