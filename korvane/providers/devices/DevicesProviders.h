#pragma once

#include "providers/devices/AddDeviceNotifier.h"
#include "providers/devices/DeviceActions.h"
#include "providers/platform/PlatformProviders.h"

#include <QCoroTask>
#include <QString>

namespace korvane {

class DevicesNotifier;
class TimerClock;

// The device list. A test may hand in a double (provideCore, AppProviders.h).
extern const Provider<DevicesNotifier> devicesProvider;

// The source of this device's address on the account's private network. This build has no backend for it:
// it always reports no address (the empty text), which callers treat as unknown: no device is marked as this
// device and the private network counts as not connected.
class NetworkService {
public:
    QCoro::Task<QString> localNetworkIp();
};
extern const Provider<NetworkService> networkServiceProvider;
// A stream of this device's private-network address: one empty text, then it ends (loading, then data "").
extern const Provider<AsyncHolder<QString>> localNetworkIpProvider;
// True when the latest private-network address is a non-empty text: always false here.
extern const Provider<DerivedHolder<bool>> isMeshConnectedProvider;
// The address to show for this device: completes with the empty text.
extern const Provider<AsyncHolder<QString>> effectiveMeshIpProvider;

// The clock of the devices section: the current time of the "last seen" texts and the timers of the add-device
// dialog's copy marks. The system's clock; a test hands in its own.
extern const Provider<TimerClock> devicesClockProvider;

// What the holders the devices panel and the add-device dialog own depend on, read from the registry.
DeviceActions::Dependencies deviceActionsDependencies(ProviderRegistry& registry);
AddDeviceNotifier::Dependencies addDeviceDependencies(ProviderRegistry& registry);

} // namespace korvane
