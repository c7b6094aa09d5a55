#pragma once

#include "utils/SignalWait.h"

#include <QObject>

#include <QCoroTask>

namespace korvane {

// Carries the one answer of a dialog or menu to the coroutine that waits for it. The waiter owns the relay, so
// the answer still arrives when the widget that gave it is already gone. Only the first answer counts. answer()
// resumes its waiter on a later event-loop turn, never inside the call (or the destructor) that delivered.
class AnswerRelay final : public QObject {
    Q_OBJECT
public:
    void deliver(bool value)
    {
        if (_delivered)
            return;
        _delivered = true;
        _value = value;
        emit delivered(value);
    }

    // The answer, once it has been delivered.
    QCoro::Task<bool> answer()
    {
        if (!_delivered)
            co_await waitForSignal(this, &AnswerRelay::delivered);
        co_return _value;
    }

signals:
    void delivered(bool value);

private:
    bool _delivered = false;
    bool _value = false;
};

} // namespace korvane
