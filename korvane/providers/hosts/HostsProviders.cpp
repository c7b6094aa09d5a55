/*
 * Defines how the host group store is built and gathers the collaborators of the host actions and
 * of the connect, group and host dialogs. Each function reads them from the registry it is passed
 * and returns them as one struct, keeping nothing itself. Two holders therefore work on the same
 * store when their structs were read from the same registry.
 */
#include "providers/hosts/HostsProviders.h"

#include "providers/devices/DevicesNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostTabsCloser.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultNotifier.h"
#include "providers/vault/VaultProviders.h"
#include "services/ApiService.h"
#include "services/HostTestService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/ssh/HostKeyGate.h"

namespace korvane {

// The lambda captures nothing and takes both services from the registry that runs it, so the store
// is wired to that registry's services. The header's extern declaration gives this const object
// external linkage; without it the definition would be local to this file.
const Provider<GroupsNotifier> groupsProvider{"groupsProvider", [](ProviderRegistry& r) {
                                                  return std::make_unique<GroupsNotifier>(
                                                      r.read(apiServiceProvider), r.read(sentryReporterProvider));
                                              }};

// Named but given no factory, unlike groupsProvider: there is a closer only where one has been
// handed in.
const Provider<HostTabsCloser> hostTabsCloserProvider{"hostTabsCloserProvider"};

HostActions::Dependencies hostActionsDependencies(ProviderRegistry& registry)
{
    // Designated initializers must follow the order in which Dependencies declares its fields.
    // devices is read with tryRead, which lets it be absent; the other entries are required.
    return {
        .reporter = registry.read(sentryReporterProvider),
        .hosts = registry.read(hostsProvider),
        .groups = registry.read(groupsProvider),
        .sidebar = registry.read(sidebarViewProvider),
        .tabs = registry.read(hostTabsOpenerProvider),
        .workspaces = registry.read(hostWorkspacesProvider),
        .devices = registry.tryRead(devicesProvider),
    };
}

ConnectDialogNotifier::Dependencies connectDialogDependencies(ProviderRegistry& registry)
{
    return {
        .reporter = registry.read(sentryReporterProvider),
        .vault = registry.read(vaultProvider),
        .crypto = registry.read(sodiumCryptoServiceProvider),
        .hosts = registry.read(hostsProvider),
        .tabs = registry.read(hostTabsOpenerProvider),
        .sidebar = registry.read(sidebarViewProvider),
    };
}

GroupDialogNotifier::Dependencies groupDialogDependencies(ProviderRegistry& registry)
{
    return {
        .groups = registry.read(groupsProvider),
        .reporter = registry.read(sentryReporterProvider),
    };
}

HostDialogNotifier::Dependencies hostDialogDependencies(ProviderRegistry& registry)
{
    return {
        .reporter = registry.read(sentryReporterProvider),
        .vault = registry.read(vaultProvider),
        .crypto = registry.read(sodiumCryptoServiceProvider),
        .keys = registry.read(keysProvider),
        .hosts = registry.read(hostsProvider),
        .hostKeys = registry.read(hostKeyGateProvider),
        .hostTest = registry.read(hostTestServiceProvider),
        .devices = registry.tryRead(devicesProvider),
    };
}

} // namespace korvane
