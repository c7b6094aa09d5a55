#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

// A yes-or-no question put to the user before an action.
struct Question {
    QString message;
    QString confirmLabel = QStringLiteral("Confirm"); // the button that answers yes
    bool danger = true;                               // the yes button in red
};

// What every flow asks of the view that started it: whether it is still on screen, a question, and a short
// notice. A feature's own view interface adds its own dialogs beside these. The views implement it once, with
// ViewPrompts (widgets/common); tests implement it with scripted answers. UI thread only.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    // False once the view has gone or is going away: a flow then asks and shows nothing more.
    virtual bool isShown() const = 0;
    // True only when the user answered yes; closing the question or the view answers no.
    virtual QCoro::Task<bool> ask(Question question) = 0;
    // A transient notice at the bottom of the window, for `displayMs`, or the usual time when it is 0 or less.
    virtual void notify(QString text, int displayMs = 0) = 0;
};

} // namespace korvane
