#pragma once
// A stand-in for the user before a confirmation dialog, shared by the assistant's tests that insert commands.

#include "widgets/common/ConfirmDialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace korvane::testing {

// Answers every confirmation dialog shown in `window` with `answer`; each as "<message> | danger" or
// "<message> | normal" in `asked`.
class DialogAnswerer : public QObject {
public:
    DialogAnswerer(QWidget* window, bool answer)
        : _window(window)
        , _answer(answer)
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] {
            if (!_window)
                return;
            for (ConfirmDialog* d : _window->findChildren<ConfirmDialog*>()) {
                if (_seen.contains(d) || !d->isVisible())
                    continue;
                _seen << d;
                const QString message = d->messageLabel()->text();
                const bool danger = d->confirmButton()->property("variant").toString() == QLatin1String("danger");
                asked << message + (danger ? QStringLiteral(" | danger") : QStringLiteral(" | normal"));
                (_answer ? d->confirmButton() : d->cancelButton())->click();
            }
        });
        poll->start(20);
    }

    QStringList asked;

private:
    QPointer<QWidget> _window;
    bool _answer;
    QList<QPointer<ConfirmDialog>> _seen;
};

} // namespace korvane::testing
