#pragma once

#include "services/SentryReporter.h"

#include <QString>

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

// The one way to start a task that nobody awaits.
//
// A QCoro task that is dropped keeps running, but a failure inside it would vanish with it. runDetached
// runs the task to its end, catches every failure (std::exception or anything else), reports it through
// the crash reporter with the caller's feature tag, dotted operation name and context, and never lets it
// escape. The result of the task, if any, is discarded.
//
//     runDetached(reporter, "home", "home.loadInitialData", loadInitialData());
//     runDetached(reporter, "auth", "auth.logout", [this]() -> QCoro::Task<> { co_await _api.post("/auth/logout"); });
//
// The second form calls the factory inside the guard, so a failure while creating the task is caught too,
// and keeps the factory (and its captures) alive until the task ends.
// The reporter must outlive the task (the composition root builds it first and destroys it last).

namespace detached_detail {

template <typename T>
QCoro::Task<> guard(SentryReporter* reporter, QString feature, QString operation, QCoro::Task<T> task,
                    SentryContext context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reporter->captureCaught(std::current_exception(), std::move(feature), std::move(operation), {},
                                std::move(context));
    }
}

template <typename Factory>
QCoro::Task<> guardFactory(SentryReporter* reporter, QString feature, QString operation, Factory factory,
                           SentryContext context)
{
    try {
        co_await factory();
    } catch (...) {
        reporter->captureCaught(std::current_exception(), std::move(feature), std::move(operation), {},
                                std::move(context));
    }
}

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

} // namespace detached_detail

template <typename T>
void runDetached(SentryReporter& reporter, QString feature, QString operation, QCoro::Task<T>&& task,
                 SentryContext context = {})
{
    // Dropping the guard's own task is safe: QCoro lets a started coroutine finish on its own.
    detached_detail::guard<T>(&reporter, std::move(feature), std::move(operation), std::move(task),
                              std::move(context));
}

template <typename Factory>
    requires std::invocable<Factory&> && detached_detail::IsTask<std::invoke_result_t<Factory&>>::value
void runDetached(SentryReporter& reporter, QString feature, QString operation, Factory&& factory,
                 SentryContext context = {})
{
    detached_detail::guardFactory<std::decay_t<Factory>>(&reporter, std::move(feature), std::move(operation),
                                                         std::forward<Factory>(factory), std::move(context));
}
