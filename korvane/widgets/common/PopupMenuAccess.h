#pragma once

#include <QList>

class QAbstractButton;
class QWidget;

namespace korvane {

// A pop-up a view draws itself (a popup window of push buttons, or a small panel of controls) is missing from the
// accessibility tree as readers walk it: the application lists only its windows that are no popups, and a window
// is no child of the widget that made it. With these calls readers meet it under the button that opens it: that
// button is a push button with a popup, expanded while the popup is open and with the popup as its one child
// then; the popup is named after that button and announced as it opens and closes.

// Marks `button` as the opener of such a pop-up. Call before readers may have met the button (at its creation).
void markAsPopupButton(QAbstractButton* button);

// Makes `popup`, opened by the marked `button`, a menu of `items` (its child buttons, in their order on screen):
// each entry a menu item, pressable (a press is a click) and named by its own accessible name. Call once, before
// the popup shows; the marks go with the popup.
void exposeAsMenu(QWidget* popup, QAbstractButton* button, const QList<QAbstractButton*>& items);

// Makes `popup`, opened by the marked `button`, a dialog holding its own controls (a settings panel): readers
// walk its widgets as they walk any window's. Call once, before the popup shows.
void exposeAsPopupPanel(QWidget* popup, QAbstractButton* button);

} // namespace korvane
