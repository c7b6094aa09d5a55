#include "AppServices.h"

#include "config/AppConfig.h"
#include "providers/AppProviders.h"

namespace korvane {

SentryOptions crashReporterOptions()
{
    SentryOptions options;
    options.dsn = AppConfig::sentryDsn();
    options.environment = QStringLiteral("production");
    options.tracesSampleRate = 0.2;
    options.profilesSampleRate = 0.1;
    return options;
}

AppServices::AppServices(SentryOptions crashReporterOptions)
    : reporter(std::move(crashReporterOptions))
    , api(AppConfig::apiUrl())
    , deviceIdSources(makePlatformDeviceIdSources())
{
    provideCore(registry,
                CoreFacilities{
                    .reporter = &reporter,
                    .preferences = &preferences,
                    .secureStore = &secureStore,
                    .api = &api,
                    .deviceIdSources = deviceIdSources.get(),
                    .urlOpener = &urlOpener,
                });
}

} // namespace korvane
