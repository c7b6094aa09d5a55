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
        steps.auth.endFailedStartupCheck();
    }
}
