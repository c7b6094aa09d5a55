#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>

#include <chrono>
#include <functional>

namespace korvane {

// Timers and the current time, handed in where a test must not wait for real seconds: the live channel's
// reconnect back-off and ping, the devices panel's "last seen" texts and the add-device dialog's copy marks.
// The application uses QtTimerClock; tests hand in one they fire and set themselves.
class TimerClock {
public:
    virtual ~TimerClock();
    // Runs `action` after `delay` (once, or every `delay` when `repeating`) until cancelled; returns a handle.
    virtual int start(std::chrono::milliseconds delay, bool repeating, std::function<void()> action) = 0;
    // Cancels a running timer; an unknown or finished handle is ignored.
    virtual void cancel(int handle) = 0;
    // The current moment; the system's clock unless a test sets its own.
    virtual QDateTime now() const;
};

// QTimer-backed clock; timers die with the clock.
class QtTimerClock final : public QObject, public TimerClock {
public:
    using QObject::QObject;
    int start(std::chrono::milliseconds delay, bool repeating, std::function<void()> action) override;
    void cancel(int handle) override;

private:
    QMap<int, QObject*> _timers;
    int _next = 0;
};

} // namespace korvane
