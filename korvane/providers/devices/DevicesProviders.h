#pragma once

#include "providers/devices/AddDeviceNotifier.h"
#include "providers/devices/DeviceActions.h"
#include "providers/state/ProviderRegistry.h"

namespace korvane {

class TimerClock;

// The clock of the devices section: the current time of the "last seen" texts and the timers of the add-device
// dialog's copy marks. The system's clock; a test hands in its own.
extern const Provider<TimerClock> devicesClockProvider;

// What the holders the devices panel and the add-device dialog own depend on, read from the registry.
DeviceActions::Dependencies deviceActionsDependencies(ProviderRegistry& registry);
AddDeviceNotifier::Dependencies addDeviceDependencies(ProviderRegistry& registry);

} // namespace korvane
