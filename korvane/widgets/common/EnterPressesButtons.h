#pragma once

#include <QObject>

class QEvent;

namespace korvane {

// Enter (Return or the keypad's Enter, without other modifiers) presses the focused push or tool button, as
// Space does. Buttons in a dialog are left alone: there Enter answers the dialog's default button. Installed
// once on the application by the root window, so every view's buttons answer Enter alike.
class EnterPressesButtons : public QObject {
public:
    using QObject::QObject;

    // The rule itself, for a widget that filters its own buttons' keys: true when `event` was taken.
    static bool press(QObject* watched, QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace korvane
