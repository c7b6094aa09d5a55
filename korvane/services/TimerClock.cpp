#include "services/TimerClock.h"

#include <QTimer>

namespace korvane {

TimerClock::~TimerClock() = default;

QDateTime TimerClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

int QtTimerClock::start(std::chrono::milliseconds delay, bool repeating, std::function<void()> action)
{
    const int handle = ++_next;
    auto* timer = new QTimer(this);
    timer->setSingleShot(!repeating);
    QObject::connect(timer, &QTimer::timeout, this, [this, handle, repeating, action = std::move(action)] {
        if (!repeating)
            cancel(handle);
        action();
    });
    _timers.insert(handle, timer);
    timer->start(delay);
    return handle;
}

void QtTimerClock::cancel(int handle)
{
    if (QObject* timer = _timers.take(handle))
        timer->deleteLater();
}

} // namespace korvane
