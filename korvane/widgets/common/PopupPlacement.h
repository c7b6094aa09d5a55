#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QMenu;
class QWidget;

namespace korvane {

// Where every popup and menu of the application goes: inside the available area of the screen that shows the
// window it belongs to (the screen less its panels and docks), so that none of it leaves the screen.

// The available area of the screen of `context`'s window, in global coordinates.
QRect availableScreenArea(const QWidget* context);

// Where a popup of `size` opens that asks for its top-left corner at `desired` (global), kept inside `area`:
// at `desired` when it fits; else, when it was to open under `anchor` (the global rectangle of what opened it,
// if any) and there is room above the anchor but not below it, above the anchor; then moved left and up just
// enough to fit, never past the area's left or top edge. A popup larger than the area starts at its corner.
QPoint popupPosition(QPoint desired, QSize size, const QRect& area, const QRect& anchor = {});

// Places `popup` (a window of its own) for `desired` and `anchor` inside the available screen area of
// `context`'s window, no larger than that area. Call once its size is known (after adjustSize()).
void placePopup(QWidget* popup, QPoint desired, const QWidget* context, const QRect& anchor = {});

// Opens `menu` at the point popupPosition gives for its size hint.
void popupMenu(QMenu* menu, QPoint desired, const QWidget* context, const QRect& anchor = {});

// The global rectangle of `widget`, for the anchor of a popup it opens.
QRect globalRect(const QWidget* widget);

} // namespace korvane
