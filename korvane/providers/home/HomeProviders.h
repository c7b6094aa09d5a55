#pragma once

#include "providers/home/HomeDataSync.h"
#include "providers/platform/PlatformProviders.h"

#include <QString>

namespace korvane {

// The live channel's status as the home screen last copied it from WebSocketService; "disconnected".
extern const Provider<ValueHolder<QString>> wsStatusProvider;
// Counts the live channel's changes of the known hosts; a shown known hosts panel loads again on each; 0.
extern const Provider<ValueHolder<int>> knownHostsRefreshProvider;

// What the home screen's data sync depends on, read from the registry.
HomeDataSync::Dependencies homeDataSyncDependencies(ProviderRegistry& registry);

} // namespace korvane
