/*
 * Runs the start-up steps one after another, reporting a failed step and going on to the next, so
 * that a broken theme or settings read does not keep the sign-in check from running.
 */
#include "providers/AppStartup.h"

#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "providers/SettingsNotifier.h"
#include "providers/ThemeNotifier.h"
#include "services/SentryReporter.h"

#include <exception>
#include <functional>

namespace {

struct Outcome {
    std::exception_ptr failure;
};

// Runs one step; its escaping failure, if any, comes back instead of being thrown.
QCoro::Task<Outcome> attempt(std::function<QCoro::Task<>()> step)
{
    try {
        co_await step();
    } catch (...) {
        // Handed back as a value because co_await is not allowed inside a catch block, and
        // reporting has to await.
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

} // namespace

QCoro::Task<> runStartupTask(StartupSteps steps, SentryReporter& reporter)
{
    const auto report = [&reporter](std::exception_ptr failure) -> QCoro::Task<> {
        co_await reporter.captureException(failure, {}, QStringLiteral("startup"), QStringLiteral("app.bootstrap"));
    };

    if (const auto failure = (co_await attempt([&] { return steps.theme.loadTheme(); })).failure)
        co_await report(failure);
    if (const auto failure = (co_await attempt([&] { return steps.settings.loadLocal(); })).failure)
        co_await report(failure);
    if (const auto failure = (co_await attempt([&] { return steps.runtimeConfig.load(); })).failure)
        co_await report(failure);
    if (const auto failure = (co_await attempt([&] { return steps.auth.checkAuth(); })).failure) {
        co_await report(failure);
        // A failed check can leave the sign-in state at starting; this moves it to signed out.
        steps.auth.endFailedStartupCheck();
    }
}
