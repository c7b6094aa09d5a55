#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace korvane {

// The one way a coroutine here waits for a signal: `co_await waitForSignal(sender, &Sender::signal, limit)`.
// True when the signal came; false when `limit` passed first (no limit: it waits as long as the sender lives) or
// the sender was destroyed (a null sender: at once). The waiter is resumed on a later event-loop turn, never
// inside the emission, the time-out or the destructor that ended the wait. The first of the three ends it;
// whatever comes after it (another emission in the same turn, the limit passing) is ignored. Arguments of the
// signal are not kept: read what it told from its sender (or its relay) after the wait.
//
// QCoro's own signal wait (qCoro(sender, &signal[, limit])) resumes through a queued call that still runs after
// the wait ended some other way: a second emission before that call, or an emission in the turn the limit passes,
// reaches the finished wait's freed frame and resumes the coroutine a second time. And it never resumes a waiter
// whose sender is destroyed. Hence this one. UI thread (the sender's and the waiter's) only.
class SignalWait {
public:
    template <typename Sender, typename Signal>
    SignalWait(const Sender* sender, Signal signal, std::optional<std::chrono::milliseconds> limit)
        : _state(std::make_shared<State>())
    {
        if (!sender) {
            _state->ended = true;
            return;
        }
        const std::weak_ptr<State> weak = _state;
        _state->signal = QObject::connect(sender, signal, [weak](auto&&...) { end(weak, true); });
        _state->destroyed = QObject::connect(sender, &QObject::destroyed, [weak] { end(weak, false); });
        if (limit) {
            _state->timer.setSingleShot(true);
            _state->timer.setInterval(std::max(*limit, std::chrono::milliseconds(0)));
            QObject::connect(&_state->timer, &QTimer::timeout, [weak] { end(weak, false); });
            _state->timer.start();
        }
    }

    bool await_ready() const noexcept { return _state->ended; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { _state->waiter = waiter; }
    bool await_resume() const noexcept { return _state->came; }

private:
    struct State {
        std::coroutine_handle<> waiter;
        bool ended = false;
        bool came = false;
        QMetaObject::Connection signal;
        QMetaObject::Connection destroyed;
        QTimer timer;
        ~State()
        {
            QObject::disconnect(signal);
            QObject::disconnect(destroyed);
        }
    };

    static void end(const std::weak_ptr<State>& weak, bool came)
    {
        const std::shared_ptr<State> s = weak.lock();
        if (!s || s->ended)
            return;
        s->ended = true;
        s->came = came;
        s->timer.stop();
        QObject::disconnect(s->signal);
        QObject::disconnect(s->destroyed);
        if (!s->waiter || !QCoreApplication::instance())
            return; // not suspended yet: await_ready answers
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                // The waiter's frame holds the state while it waits; a frame destroyed meanwhile is not resumed.
                if (const std::shared_ptr<State> s = weak.lock())
                    if (const std::coroutine_handle<> waiter = std::exchange(s->waiter, {}))
                        waiter.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
};

template <typename Sender, typename Signal>
[[nodiscard]] SignalWait waitForSignal(const Sender* sender, Signal signal,
                                       std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    return SignalWait(sender, signal, limit);
}

} // namespace korvane
