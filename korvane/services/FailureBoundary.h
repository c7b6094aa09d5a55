#pragma once

#include "services/SentryReporter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace korvane {

// The shapes of an operation's boundary, where the core catches: every failure is reported with a feature
// tag and a dotted operation name, then shown, rethrown or swallowed by the caller.
//
// 1. catchAndReport: an awaited operation whose caller decides what follows a failure.
//
//     const Caught caught = co_await catchAndReport(_reporter, "config", "runtimeConfig.load", this,
//                                                   [&]() -> QCoro::Task<> { ... });
//     if (caught) ...                // show it, or caught.rethrow()
//
//    The owner (a QObject whose members the body and the caller touch) is checked after the body: when it is
//    gone nothing is reported (the reporter may be gone with it) and the outcome says so (caught.ownerGone).
//    A null owner is one that cannot go away while the body runs. A body that does not wait is run the same
//    way without co_await and without an owner: `const Caught caught = catchAndReport(r, f, op, [&] { ... });`
//
// 2. runUserOperation: an operation the user started, whose failure the user is told of. The body runs as in
//    catchAndReport; when it fails and the owner is still there, onFailure gets the reported failure and the one
//    text a failure shows the user (failureText). It hands back the outcome as catchAndReport does. A body
//    that does not wait runs the same way without co_await (its owner is not watched).
//
//     co_await runUserOperation({_reporter, "sftp", "sftp.remoteMkdir", this}, [&]() -> QCoro::Task<> { ... },
//                               [&](const UserFailure& f) { _prompts.notify(texts().failed(f.text)); });
//
// 3. settle: a step whose failure goes on only after the caller has finished something either way (it is not
//    reported there): `const Caught closed = co_await settle(close()); cleanUp(); if (closed) closed.rethrow();`
//
// 4. runDetached: a task that nobody awaits.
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
// The composition root builds the reporter first and destroys it last; a task that ends after it (the
// services torn down while it ran) reports nothing.

namespace detached_detail {

template <typename T>
QCoro::Task<> guard(SentryReporter* reporter, QString feature, QString operation, QCoro::Task<T> task,
                    SentryContext context)
{
    const std::weak_ptr<const bool> reporterAlive = reporter->lifetime();
    try {
        co_await std::move(task);
    } catch (...) {
        if (!reporterAlive.expired())
            reporter->captureCaught(std::current_exception(), std::move(feature), std::move(operation), {},
                                    std::move(context));
    }
}

template <typename Factory>
QCoro::Task<> guardFactory(SentryReporter* reporter, QString feature, QString operation, Factory factory,
                           SentryContext context)
{
    const std::weak_ptr<const bool> reporterAlive = reporter->lifetime();
    try {
        co_await factory();
    } catch (...) {
        if (!reporterAlive.expired())
            reporter->captureCaught(std::current_exception(), std::move(feature), std::move(operation), {},
                                    std::move(context));
    }
}

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

} // namespace detached_detail

// The text a failure shows the user: what() of a std::exception (for an ApiException, the account service's
// message), else "Unknown error".
QString failureText(const std::exception_ptr& failure);

// The outcome of an operation at its boundary: its failure, already reported, or none.
struct Caught {
    std::exception_ptr failure;
    bool ownerGone = false;

    explicit operator bool() const noexcept { return failure != nullptr; }
    [[noreturn]] void rethrow() const { std::rethrow_exception(failure); }
    // The std::exception the failure holds (valid while this outcome or a copy of its failure lives), or null:
    // none, or a failure that is not a std::exception.
    const std::exception* exception() const noexcept;
    // Whether the failure is an E (or derived from one).
    template <typename E>
    bool is() const noexcept
    {
        return dynamic_cast<const E*>(exception()) != nullptr;
    }
};

// Who runs a user's operation: the reporter, the feature tag and dotted operation name of the report, the owner
// whose members the body and the failure handler touch (see catchAndReport), and the report's context.
struct UserOperation {
    SentryReporter& reporter;
    QString feature;
    QString operation;
    QObject* owner;
    SentryContext context = {};
};

// A user's operation that failed, already reported: the failure and the text the user is shown.
struct UserFailure {
    std::exception_ptr failure;
    QString text;
};

template <typename Body>
    requires std::invocable<Body&> && detached_detail::IsTask<std::invoke_result_t<Body&>>::value
QCoro::Task<Caught> catchAndReport(SentryReporter& reporter, QString feature, QString operation, QObject* owner,
                                   Body body, SentryContext context = {})
{
    const bool watched = owner != nullptr;
    const QPointer<QObject> alive(owner);
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (watched && !alive)
        co_return Caught{failure, true};
    if (failure)
        reporter.captureCaught(failure, std::move(feature), std::move(operation), {}, std::move(context));
    co_return Caught{failure, false};
}

template <typename Body>
    requires std::invocable<Body&> && std::is_void_v<std::invoke_result_t<Body&>>
Caught catchAndReport(SentryReporter& reporter, QString feature, QString operation, Body&& body,
                      SentryContext context = {}) noexcept
{
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, std::move(feature), std::move(operation), {}, std::move(context));
    return Caught{failure, false};
}

// catchAndReport for an operation named as a user's operation is.
template <typename Body>
    requires std::invocable<Body&> && detached_detail::IsTask<std::invoke_result_t<Body&>>::value
QCoro::Task<Caught> catchAndReport(UserOperation op, Body body)
{
    co_return co_await catchAndReport(op.reporter, std::move(op.feature), std::move(op.operation), op.owner,
                                      std::move(body), std::move(op.context));
}

template <typename Body, typename OnFailure>
    requires std::invocable<Body&> && detached_detail::IsTask<std::invoke_result_t<Body&>>::value &&
    std::invocable<OnFailure&, const UserFailure&>
QCoro::Task<Caught> runUserOperation(UserOperation op, Body body, OnFailure onFailure)
{
    const Caught caught = co_await catchAndReport(std::move(op), std::move(body));
    if (caught && !caught.ownerGone)
        onFailure(UserFailure{caught.failure, failureText(caught.failure)});
    co_return caught;
}

template <typename Body, typename OnFailure>
    requires std::invocable<Body&> && std::is_void_v<std::invoke_result_t<Body&>> &&
    std::invocable<OnFailure&, const UserFailure&>
Caught runUserOperation(UserOperation op, Body&& body, OnFailure&& onFailure)
{
    const Caught caught = catchAndReport(op.reporter, std::move(op.feature), std::move(op.operation),
                                         std::forward<Body>(body), std::move(op.context));
    if (caught)
        onFailure(UserFailure{caught.failure, failureText(caught.failure)});
    return caught;
}

// Runs `task` to its end and hands back its failure, neither reported nor raised: for a caller that must finish
// something either way before the failure goes on (caught.rethrow()) or is reported by whoever awaits it.
template <typename T>
QCoro::Task<Caught> settle(QCoro::Task<T> task)
{
    Caught outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

template <typename T>
void runDetached(SentryReporter& reporter, QString feature, QString operation, QCoro::Task<T>&& task,
                 SentryContext context = {})
{
    // Dropping the guard's own task is safe: QCoro lets a started coroutine finish on its own.
    detached_detail::guard<T>(&reporter, std::move(feature), std::move(operation), std::move(task), std::move(context));
}

template <typename Factory>
    requires std::invocable<Factory&> && detached_detail::IsTask<std::invoke_result_t<Factory&>>::value
void runDetached(SentryReporter& reporter, QString feature, QString operation, Factory&& factory,
                 SentryContext context = {})
{
    detached_detail::guardFactory<std::decay_t<Factory>>(&reporter, std::move(feature), std::move(operation),
                                                         std::forward<Factory>(factory), std::move(context));
}

} // namespace korvane
