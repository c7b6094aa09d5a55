/*
 * Swaps the accessible interface of a checkable button for one that reports a radio button and
 * turns a reader's action into a queued click. The check state is only read here; changing it is
 * left to the click.
 */
#include "widgets/common/ButtonAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace korvane {

namespace {

class ToggleByClickAccess : public QAccessibleWidget {
public:
    explicit ToggleByClickAccess(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // A name set explicitly wins; otherwise the caption serves without its mnemonic mark,
        // "&List" becoming "List".
        if (t == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        // Press and toggle share one path; other actions, such as setting focus, go to the base
        // class.
        if (name == toggleAction() || name == pressAction()) {
            if (widget()->isEnabled())
                clickLater(button());
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

} // namespace

void replaceAccessibleInterface(QAccessibleInterface* mine)
{
    // The query creates an interface if none exists yet, so there is one to delete before `mine`
    // is registered for the same object.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(mine->object()))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    QAccessible::registerAccessibleInterface(mine);
}

void clickLater(QAbstractButton* button)
{
    // With the button as receiver, a queued click is dropped if the button is destroyed first.
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

void toggleByClick(QAbstractButton* button)
{
    replaceAccessibleInterface(new ToggleByClickAccess(button));
}

} // namespace korvane
