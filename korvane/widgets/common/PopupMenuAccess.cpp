/*
 * Presents a button and the popup it opens to screen readers as one structure: the open popup is
 * the button's child, and the button is the popup's parent. exposeAsMenu and exposeAsPopupPanel
 * replace the popup's accessible interface, then openedBy links it to the button's interface and
 * attaches an event filter that announces showing and hiding. Widgets are held through QPointer,
 * so either side may be destroyed first. A button may be marked beforehand with markAsPopupButton;
 * otherwise openedBy marks it.
 */
#include "widgets/common/PopupMenuAccess.h"

#include "widgets/common/ButtonAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace korvane {

namespace {

// The opener's interface. Its popup counts as a child only while visible; childCount, child and
// indexOfChild all test open() so that they agree, and a popup that is unset or destroyed reads as
// closed.
class MenuButtonAccess : public QAccessibleWidget {
public:
    explicit MenuButtonAccess(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu)
    {}

    void setMenu(QWidget* popup) { _popup = popup; }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.expandable = true;
        s.expanded = open();
        s.collapsed = !open();
        return s;
    }
    int childCount() const override { return open() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && open() ? QAccessible::queryAccessibleInterface(_popup.data()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares the widgets behind the interfaces, not the interface pointers.
        return open() && child && child->object() == _popup.data() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        // Press and show-menu both end in the same click on the button; other names go to the base
        // class. The cast holds because the constructor takes nothing but a QAbstractButton.
        if (name == pressAction() || name == showMenuAction())
            clickLater(static_cast<QAbstractButton*>(widget()));
        else
            QAccessibleWidget::doAction(name);
    }

private:
    bool open() const { return _popup && _popup->isVisible(); }

    QPointer<QWidget> _popup;
};

// The popup under its opener. With `items`, a menu whose children are those entries; without, a panel whose
// children are its widgets, as for any window.
class PopupAccess : public QAccessibleWidget {
public:
    PopupAccess(QWidget* popup, QAccessible::Role role, QAbstractButton* button,
                const QList<QAbstractButton*>& items = {})
        : QAccessibleWidget(popup, role)
        , _button(button)
        , _listed(!items.isEmpty())
    {
        for (QAbstractButton* item : items)
            _items << item;
    }

    QAccessibleInterface* parent() const override
    {
        // The popup is a window of its own; naming the button as parent places it under its
        // opener. Without the button, the normal parent applies.
        return _button ? QAccessible::queryAccessibleInterface(_button.data()) : QAccessibleWidget::parent();
    }
    // A destroyed entry keeps its slot, so the others keep their index: of three entries with the
    // second gone, the count stays 3 and the third is still at 2.
    int childCount() const override { return _listed ? int(_items.size()) : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (!_listed)
            return QAccessibleWidget::child(index);
        return index >= 0 && index < _items.size() ? QAccessible::queryAccessibleInterface(_items.at(index).data())
                                                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!_listed)
            return QAccessibleWidget::indexOfChild(child);
        for (int i = 0; child && i < _items.size(); ++i) {
            // Skips destroyed entries, whose null pointer would otherwise match an interface that
            // has no object.
            if (_items.at(i) && child->object() == _items.at(i).data())
                return i;
        }
        return -1;
    }

private:
    QPointer<QAbstractButton> _button;
    QList<QPointer<QAbstractButton>> _items;
    bool _listed;
};

// An entry is read by its name and description; the labels it draws them with are no parts of their own.
class MenuItemAccess : public QAccessibleWidget {
public:
    explicit MenuItemAccess(QAbstractButton* item)
        : QAccessibleWidget(item, QAccessible::MenuItem)
    {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            clickLater(static_cast<QAbstractButton*>(widget()));
        else
            QAccessibleWidget::doAction(name);
    }
};

// Announces the popup's opening and closing (as a menu's or a dialog's), and the opener's expanded state with them.
class PopupAnnouncer : public QObject {
public:
    // Being the popup's child, the announcer lives exactly as long as the popup it watches.
    PopupAnnouncer(QWidget* popup, QAbstractButton* button, bool menu)
        : QObject(popup)
        , _button(button)
        , _menu(menu)
    {
        popup->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // False is returned on every path, so the popup still handles its own events.
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        const bool shown = event->type() == QEvent::Show;
        const QAccessible::Event what = _menu ? (shown ? QAccessible::PopupMenuStart : QAccessible::PopupMenuEnd)
                                              : (shown ? QAccessible::DialogStart : QAccessible::DialogEnd);
        QAccessibleEvent popup(watched, what);
        QAccessible::updateAccessibility(&popup);
        if (_button) {
            QAccessible::State changed;
            // In a state change event the flags say which states changed, not their new values.
            // Both are therefore set on opening and on closing alike; the reader asks state() for
            // the present value.
            changed.expanded = true;
            changed.collapsed = true;
            QAccessibleStateChangeEvent opener(_button.data(), changed);
            QAccessible::updateAccessibility(&opener);
        }
        return false;
    }

private:
    QPointer<QAbstractButton> _button;
    bool _menu;
};

} // namespace

void markAsPopupButton(QAbstractButton* button)
{
    replaceAccessibleInterface(new MenuButtonAccess(button));
}

namespace {

// The popup's opener knows it, and the popup takes the opener's name and its announcements.
void openedBy(QWidget* popup, QAbstractButton* button, bool menu)
{
    // The cast gives null when the button still has another interface, which shows that it was not
    // marked.
    auto* opener = dynamic_cast<MenuButtonAccess*>(QAccessible::queryAccessibleInterface(button));
    if (!opener) {
        markAsPopupButton(button); // unmarked: readers that met the button before meet it again under a new path
        opener = dynamic_cast<MenuButtonAccess*>(QAccessible::queryAccessibleInterface(button));
    }
    if (opener)
        opener->setMenu(popup);
    // Copied once: a later change of the button's name does not reach the popup.
    popup->setAccessibleName(button->accessibleName());
    // Owned by the popup. Each call adds another filter, so expose a popup only once, or its
    // opening is announced twice.
    new PopupAnnouncer(popup, button, menu);
}

} // namespace

void exposeAsMenu(QWidget* popup, QAbstractButton* button, const QList<QAbstractButton*>& items)
{
    replaceAccessibleInterface(new PopupAccess(popup, QAccessible::PopupMenu, button, items));
    // Each entry also needs its own interface, or it would be read as a button and not as a menu
    // item. With an empty list the popup keeps the menu role but lists its child widgets.
    for (QAbstractButton* item : items)
        replaceAccessibleInterface(new MenuItemAccess(item));
    openedBy(popup, button, true);
}

void exposeAsPopupPanel(QWidget* popup, QAbstractButton* button)
{
    replaceAccessibleInterface(new PopupAccess(popup, QAccessible::Dialog, button));
    // `false` selects the dialog events, matching the Dialog role given above.
    openedBy(popup, button, false);
}

} // namespace korvane
