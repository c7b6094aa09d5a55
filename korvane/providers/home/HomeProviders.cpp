/*
 * Gathers what the home screen's data sync works with: two value holders defined here, and a
 * function that reads them and the other stores from the registry into one Dependencies struct.
 * The struct owns nothing and holds only references and raw pointers, so the objects behind it
 * must outlive whoever keeps it. Required stores go in as references through read, while parts
 * that a build may lack go in as pointers, null when absent.
 */
#include "providers/home/HomeProviders.h"

#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/snippets/SnippetsProviders.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/teams/TeamsProviders.h"
#include "providers/workspaces/SavedWorkspaceTabs.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "providers/workspaces/WorkspacesProviders.h"
#include "services/SentryReporter.h"
#include "services/WebSocketService.h"
#include "services/ssh/HostKeyGate.h"

namespace korvane {

// Until a status is copied in, the holder reads "disconnected", which channelStatusView shows as a
// muted "Disconnected" without a reconnect offer.
const Provider<ValueHolder<QString>> wsStatusProvider{"wsStatusProvider", valueHolder(QStringLiteral("disconnected"))};
const Provider<ValueHolder<int>> knownHostsRefreshProvider{"knownHostsRefreshProvider", valueHolder(0)};

HomeDataSync::Dependencies homeDataSyncDependencies(ProviderRegistry& registry)
{
    // Designated initializers must follow the field order of Dependencies and are evaluated in
    // that order, so the stores are read from top to bottom; a new field belongs at the same place
    // in both lists.
    return {
        .reporter = registry.read(sentryReporterProvider),
        .auth = registry.read(authProvider),
        .tabs = registry.read(tabsProvider),
        .sessionSync = registry.read(tabSessionSyncProvider),
        .savedTabs = registry.read(savedTabsProvider),
        .hosts = registry.read(hostsProvider),
        .groups = registry.read(groupsProvider),
        .keys = registry.read(keysProvider),
        .snippets = registry.read(snippetsProvider),
        .settings = registry.read(settingsProvider),
        .workspaces = registry.read(workspacesProvider),
        .accountId = registry.read(workspacePersistenceAccountIdProvider),
        .wsStatus = registry.read(wsStatusProvider),
        .knownHostsRefresh = registry.read(knownHostsRefreshProvider),
        .teamsRefresh = registry.read(teamsRefreshProvider),
        .liveChannel = registry.tryRead(wsServiceProvider),
        .devices = registry.tryRead(devicesProvider),
        // The rules' store tells the forwarding service each listing, and that service asks host keys: without
        // the program's host-key question there is no forwarding to refresh.
        .portForwarding = registry.tryRead(hostKeyGateProvider) ? &registry.read(portForwardingProvider) : nullptr,
    };
}

} // namespace korvane
