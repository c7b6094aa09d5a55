#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Blocks on a task in a local event loop (test code only) and hands back its value or rethrows its exception.
// QCoro::waitFor never returns when the task throws after a suspension, so the tests use this one. A task
// that does not end within the limit stops the test program with a message instead of hanging it.
namespace testwait {

template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(limit);
        loop.exec();
    }
    if (!done) // its frame still points into this function: stop here rather than run on
        qFatal("a task did not end within %lld ms", static_cast<long long>(limit.count()));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

template <typename T>
T await(QCoro::Task<T>& task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return await(std::move(task), limit);
}

} // namespace testwait
