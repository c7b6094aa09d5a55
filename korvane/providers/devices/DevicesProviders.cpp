/*
 * Wires up the devices section: factories build the holders the registry hands out, and two
 * functions gather references to them into dependency structs. The address path starts at
 * NetworkService, whose empty answer is loaded into two separate holders, one behind
 * isMeshConnectedProvider and one for DeviceActions. A factory reads the providers it depends on
 * before it builds or loads anything with them.
 */
#include "providers/devices/DevicesProviders.h"

#include "providers/devices/DevicesNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsProviders.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/TimerClock.h"
#include "services/UrlOpener.h"

namespace korvane {

// The factory runs when the registry needs the list, not when this constant is initialised, so the
// providers it reads may be defined in other source files.
const Provider<DevicesNotifier> devicesProvider{"devicesProvider", [](ProviderRegistry& r) {
                                                    return std::make_unique<DevicesNotifier>(
                                                        r.read(apiServiceProvider), r.read(sentryReporterProvider));
                                                }};

QCoro::Task<QString> NetworkService::localNetworkIp()
{
    // Completes with a value, so the holders that load it end with data "" and not with a failure.
    co_return QString();
}

const Provider<NetworkService> networkServiceProvider{
    "networkServiceProvider", [](ProviderRegistry&) { return std::make_unique<NetworkService>(); }};

const Provider<AsyncHolder<QString>> localNetworkIpProvider{
    "localNetworkIpProvider", [](ProviderRegistry& r) {
        auto holder = std::make_unique<AsyncHolder<QString>>();
        // The load keeps a plain pointer and so counts on the registry keeping the service alive
        // while it runs.
        NetworkService* network = &r.read(networkServiceProvider);
        holder->load([network] { return network->localNetworkIp(); });
        return holder;
    }};

const Provider<DerivedHolder<bool>> isMeshConnectedProvider{
    "isMeshConnectedProvider", [](ProviderRegistry& r) {
        const AsyncHolder<QString>* ip = &r.read(localNetworkIpProvider);
        // hasValue() comes first because there is no value to read while loading or after a
        // failure; the empty text gives false as well.
        return std::make_unique<DerivedHolder<bool>>(
            [ip] { return ip->state().hasValue() && !ip->state().value().isEmpty(); }, *ip);
    }};

const Provider<AsyncHolder<QString>> effectiveMeshIpProvider{
    "effectiveMeshIpProvider", [](ProviderRegistry& r) {
        // Loads on its own instead of reading localNetworkIpProvider, so a change in one address
        // holder does not reach the other.
        auto holder = std::make_unique<AsyncHolder<QString>>();
        NetworkService* network = &r.read(networkServiceProvider);
        holder->load([network] { return network->localNetworkIp(); });
        return holder;
    }};

// The return type is spelled out because make_unique gives a pointer to QtTimerClock, while the
// provider holds the TimerClock interface.
const Provider<TimerClock> devicesClockProvider{
    "devicesClockProvider",
    [](ProviderRegistry&) -> std::unique_ptr<TimerClock> { return std::make_unique<QtTimerClock>(); }};

DeviceActions::Dependencies deviceActionsDependencies(ProviderRegistry& registry)
{
    // Designated initialisers must follow the order of the struct's members. The struct keeps
    // references, so whatever is built from it must go before these objects do.
    return {
        .devices = registry.read(devicesProvider),
        .reporter = registry.read(sentryReporterProvider),
        .effectiveAddress = registry.read(effectiveMeshIpProvider),
    };
}

AddDeviceNotifier::Dependencies addDeviceDependencies(ProviderRegistry& registry)
{
    // The clock's lifetime matters up to the end: ~AddDeviceNotifier() still cancels timers on it.
    return {
        .devices = registry.read(devicesProvider),
        .reporter = registry.read(sentryReporterProvider),
        .clock = registry.read(devicesClockProvider),
        .runtimeConfig = registry.read(runtimeConfigProvider),
        .urlOpener = registry.read(urlOpenerProvider),
    };
}

} // namespace korvane
