#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>

namespace korvane {

// Carries the one answer of a dialog or menu to the coroutine that waits for it. The waiter owns the relay, so
// the answer still arrives when the widget that gave it is already gone. Only the first answer counts. The
// waiter awaits `delivered` through qCoro, which resumes it on a later event-loop turn, never inside the call
// (or the destructor) that delivered.
class AnswerRelay final : public QObject {
    Q_OBJECT
public:
    void deliver(bool value)
    {
        if (_delivered)
            return;
        _delivered = true;
        emit delivered(value);
    }

signals:
    void delivered(bool value);

private:
    bool _delivered = false;
};

} // namespace korvane
