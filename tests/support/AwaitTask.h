#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The one way tests wait for a task: blocks on it in a local event loop and hands back its value or rethrows
// its exception. Use it instead of QCoro::waitFor, which never returns when the task throws after it has
// suspended. A task that does not end within the limit stops the test program with a message instead of
// hanging it (its frame still points into this function, so the test cannot go on).
namespace testwait {

// The limit catches a hang, nothing else: a loaded machine must not reach it. A shorter limit given by a caller
// is raised to it, since a task that does not end stops the program and no test can expect that.
inline constexpr std::chrono::milliseconds kAwaitLimit = std::chrono::minutes(2);

template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds limit = kAwaitLimit)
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
        guard.start(std::max(limit, kAwaitLimit));
        loop.exec();
    }
    if (!done) // its frame still points into this function: stop here rather than run on
        qFatal("a task did not end within %lld ms", static_cast<long long>(std::max(limit, kAwaitLimit).count()));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

template <typename T>
T await(QCoro::Task<T>& task, std::chrono::milliseconds limit = kAwaitLimit)
{
    return await(std::move(task), limit);
}

} // namespace testwait
