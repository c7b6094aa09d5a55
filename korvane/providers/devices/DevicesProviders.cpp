#include "providers/devices/DevicesProviders.h"

#include "providers/app/AppProviders.h"
#include "providers/app/EventLogProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "services/SentryReporter.h"
#include "services/TimerClock.h"
#include "services/UrlOpener.h"

namespace korvane {

const Provider<TimerClock> devicesClockProvider{
    "devicesClockProvider",
    [](ProviderRegistry&) -> std::unique_ptr<TimerClock> { return std::make_unique<QtTimerClock>(); }};

DeviceActions::Dependencies deviceActionsDependencies(ProviderRegistry& registry)
{
    return {
        .devices = registry.read(devicesProvider),
        .reporter = registry.read(sentryReporterProvider),
        .effectiveAddress = registry.read(effectiveMeshIpProvider),
    };
}

AddDeviceNotifier::Dependencies addDeviceDependencies(ProviderRegistry& registry)
{
    return {
        .devices = registry.read(devicesProvider),
        .reporter = registry.read(sentryReporterProvider),
        .clock = registry.read(devicesClockProvider),
        .runtimeConfig = registry.read(runtimeConfigProvider),
        .urlOpener = registry.read(urlOpenerProvider),
    };
}

} // namespace korvane
