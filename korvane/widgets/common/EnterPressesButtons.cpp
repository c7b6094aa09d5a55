/*
 * Turns a plain Enter on a push or tool button outside dialogs into a click, and reports the key
 * as taken so that it goes no further.
 */
#include "widgets/common/EnterPressesButtons.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace korvane {

bool EnterPressesButtons::press(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad's Enter carries KeypadModifier, so that one is masked out.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)))
        return false;
    if (qobject_cast<QDialog*>(button->window()) || !button->isEnabled())
        return false;
    // Repeats from a held key are swallowed without clicking again.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event)
{
    return press(watched, event) || QObject::eventFilter(watched, event);
}

} // namespace korvane
