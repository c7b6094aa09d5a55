#pragma once

#include "config/AppTheme.h"

#include <QCoroTask>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

namespace korvane {

// One entry of a context menu, an immutable description. `onTap` runs when the entry is chosen; a disabled
// entry never runs it. A dangerous entry shows in the error colour while enabled and in the muted colour
// like every other disabled entry.
struct ContextMenuItem {
    QString label;
    std::function<void()> onTap = _noop;
    bool danger = false;
    bool isDivider = false;
    bool enabled = true;

    // The action of entries that only inform (a disabled "No access allowed") and of separators.
    static void _noop() {}
    // The separator between groups of entries: a thin line that can never be chosen.
    static const ContextMenuItem divider;
};

// Opens the pop-up menu of `items`, in order, at `position` (global screen coordinates, as
// QContextMenuEvent::globalPos gives them) and completes when the menu has closed. Choosing an enabled entry
// closes the menu and runs its `onTap`; closing it any other way (a click elsewhere, Escape) runs nothing.
// The menu opens at the pointer and is moved so that it stays inside the window of `context`; it takes its
// colours from the theme of `context` (ThemeScope). Keyboard: arrows move between the entries that can be
// chosen, Enter chooses, Escape closes.
//
// Callers usually do not wait for it; a caller that does must check that it still exists afterwards.
// UI thread only.
QCoro::Task<> showContextMenu(QWidget* context, QPoint position, QList<ContextMenuItem> items);

// The menu as showContextMenu builds it: a window of its own (no parent, so that the window's style sheet does
// not colour its entries), closed when `context` goes and deleted once closed. Tests find it with
// ContextMenu::current().
class ContextMenu : public QMenu {
    Q_OBJECT
public:
    ContextMenu(const AppTheme& theme, const QList<ContextMenuItem>& items, QWidget* context);

    // The menu open at the moment, if any.
    static ContextMenu* current();

    // Where the menu opens for a pointer at `position` (global) so that a menu of `menuSize` stays inside
    // `window` (global geometry): at the pointer when it fits, else shifted left and up just enough, and
    // never past the window's top-left corner.
    static QPoint placement(QPoint position, QSize menuSize, QRect window);

    // Shows the menu at `position`, kept inside the window of its context and the screen that shows it.
    void popupInside(QPoint position);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

private:
    AppTheme _theme;
    QPointer<QWidget> _context;
};

} // namespace korvane
