#include "AppServices.h"

#include "config/AppConfig.h"
#include "providers/AppProviders.h"
#include "services/NetworkDeviceIdService.h"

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
{
    registry.overrideWith(sentryReporterProvider, reporter);
    registry.overrideWith(preferencesProvider, preferences);
    registry.overrideWith(secureStoreProvider, static_cast<SecureStore&>(secureStore));
    registry.overrideWith(apiServiceProvider, api);
    registry.overrideWith(sessionSeamsProvider, seams);
    registry.override(networkDeviceIdServiceProvider, [this](ProviderRegistry& r) {
        return std::make_unique<NetworkDeviceIdService>(
            r.read(preferencesProvider), makePlatformDeviceIdSources(),
            [this](std::exception_ptr error, const QString& feature, const QString& operation) {
                reporter.captureCaught(error, feature, operation);
            });
    });
}
