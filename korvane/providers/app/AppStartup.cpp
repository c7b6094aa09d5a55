#include "providers/app/AppStartup.h"

#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <functional>

namespace korvane {

QCoro::Task<> runStartupTask(StartupSteps steps, SentryReporter& reporter)
{
    // One step at the start-up's boundary: a failure is reported and the next step still runs. The report is
    // awaited only until the reporter has taken it, never until it is delivered.
    const auto step = [&steps, &reporter](std::function<QCoro::Task<>()> body) -> QCoro::Task<Caught> {
        if (!steps.owner)
            co_return Caught{nullptr, true};
        const Caught caught = co_await catchAndReport(
            reporter, QStringLiteral("startup"), QStringLiteral("app.bootstrap"), steps.owner.data(), std::move(body));
        co_return caught;
    };

    co_await step([&] { return steps.theme.loadTheme(); });
    co_await step([&] { return steps.settings.loadLocal(); });
    co_await step([&] { return steps.runtimeConfig.load(); });
    const Caught auth = co_await step([&] { return steps.auth.checkAuth(); });
    if (auth && !auth.ownerGone)
        steps.auth.endFailedStartupCheck();
}

} // namespace korvane
