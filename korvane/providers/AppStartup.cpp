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
    bool ownerGone = false;
};

// Runs one step; its escaping failure, if any, comes back instead of being thrown.
QCoro::Task<Outcome> attempt(std::function<QCoro::Task<>()> step)
{
    try {
        co_await step();
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

} // namespace

QCoro::Task<> runStartupTask(StartupSteps steps, SentryReporter& reporter)
{
    // Awaited, but it only waits for the reporter to take the report, never for its delivery.
    const auto report = [&reporter, &steps](std::exception_ptr failure) -> QCoro::Task<> {
        if (steps.owner)
            co_await reporter.captureException(failure, {}, QStringLiteral("startup"), QStringLiteral("app.bootstrap"));
    };
    const auto attempt = [&steps](std::function<QCoro::Task<>()> step) -> QCoro::Task<Outcome> {
        if (!steps.owner)
            co_return Outcome{nullptr, true};
        const Outcome outcome = co_await ::attempt(std::move(step));
        co_return Outcome{outcome.failure, !steps.owner};
    };

    // Each result is kept in a named variable: g++ 12 miscompiles co_await inside an if condition.
    const Outcome theme = co_await attempt([&] { return steps.theme.loadTheme(); });
    if (theme.failure)
        co_await report(theme.failure);
    const Outcome settings = co_await attempt([&] { return steps.settings.loadLocal(); });
    if (settings.failure)
        co_await report(settings.failure);
    const Outcome runtimeConfig = co_await attempt([&] { return steps.runtimeConfig.load(); });
    if (runtimeConfig.failure)
        co_await report(runtimeConfig.failure);
    const Outcome auth = co_await attempt([&] { return steps.auth.checkAuth(); });
    if (auth.failure) {
        co_await report(auth.failure);
        if (steps.owner)
            steps.auth.endFailedStartupCheck();
    }
}
