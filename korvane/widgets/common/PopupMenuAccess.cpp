#include "widgets/common/PopupMenuAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace korvane {

namespace {

// Puts `mine` in the place of the interface Qt made for its object (one is made as soon as anything about the
// object is announced, a name set say), so that every later question about the object reaches `mine`.
void replaceInterface(QAccessibleInterface* mine)
{
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(mine->object()))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    QAccessible::registerAccessibleInterface(mine);
}

// A press is a click on the next event-loop turn: the reader that asked gets its answer before whatever the
// click opens (a dialog with an event loop of its own) runs.
void pressLater(QWidget* widget)
{
    QMetaObject::invokeMethod(static_cast<QAbstractButton*>(widget), &QAbstractButton::click, Qt::QueuedConnection);
}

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
        return open() && child && child->object() == _popup.data() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction() || name == showMenuAction())
            pressLater(widget());
        else
            QAccessibleWidget::doAction(name);
    }

private:
    bool open() const { return _popup && _popup->isVisible(); }

    QPointer<QWidget> _popup;
};

class PopupMenuAccess : public QAccessibleWidget {
public:
    PopupMenuAccess(QWidget* popup, QAbstractButton* button, const QList<QAbstractButton*>& items)
        : QAccessibleWidget(popup, QAccessible::PopupMenu)
        , _button(button)
    {
        for (QAbstractButton* item : items)
            _items << item;
    }

    QAccessibleInterface* parent() const override
    {
        return _button ? QAccessible::queryAccessibleInterface(_button.data()) : QAccessibleWidget::parent();
    }
    int childCount() const override { return int(_items.size()); }
    QAccessibleInterface* child(int index) const override
    {
        return index >= 0 && index < _items.size() ? QAccessible::queryAccessibleInterface(_items.at(index).data())
                                                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; child && i < _items.size(); ++i) {
            if (_items.at(i) && child->object() == _items.at(i).data())
                return i;
        }
        return -1;
    }

private:
    QPointer<QAbstractButton> _button;
    QList<QPointer<QAbstractButton>> _items;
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
            pressLater(widget());
        else
            QAccessibleWidget::doAction(name);
    }
};

// Announces the menu's opening and closing, and the opener's expanded state with them.
class MenuAnnouncer : public QObject {
public:
    MenuAnnouncer(QWidget* popup, QAbstractButton* button)
        : QObject(popup)
        , _button(button)
    {
        popup->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        const bool shown = event->type() == QEvent::Show;
        QAccessibleEvent menu(watched, shown ? QAccessible::PopupMenuStart : QAccessible::PopupMenuEnd);
        QAccessible::updateAccessibility(&menu);
        if (_button) {
            QAccessible::State changed;
            changed.expanded = true;
            changed.collapsed = true;
            QAccessibleStateChangeEvent opener(_button.data(), changed);
            QAccessible::updateAccessibility(&opener);
        }
        return false;
    }

private:
    QPointer<QAbstractButton> _button;
};

} // namespace

void markAsMenuButton(QAbstractButton* button)
{
    replaceInterface(new MenuButtonAccess(button));
}

void exposeAsMenu(QWidget* popup, QAbstractButton* button, const QList<QAbstractButton*>& items)
{
    auto* opener = dynamic_cast<MenuButtonAccess*>(QAccessible::queryAccessibleInterface(button));
    if (!opener) {
        markAsMenuButton(button); // unmarked: readers that met the button before meet it again under a new path
        opener = dynamic_cast<MenuButtonAccess*>(QAccessible::queryAccessibleInterface(button));
    }
    if (opener)
        opener->setMenu(popup);
    popup->setAccessibleName(button->accessibleName());
    replaceInterface(new PopupMenuAccess(popup, button, items));
    for (QAbstractButton* item : items)
        replaceInterface(new MenuItemAccess(item));
    new MenuAnnouncer(popup, button);
}

} // namespace korvane
