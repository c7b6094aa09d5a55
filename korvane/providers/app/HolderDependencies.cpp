/*
 * Collects from the registry what each flow, dialog and sync holder needs, one function per
 * holder, so the holders take plain dependency structs and do not know the registry. Required
 * entries use read, which fails at once when the provider has nothing to give; optional ones use
 * tryRead and may arrive as null. The structs refer to objects the registry holds, so a holder
 * built from them must not outlive it. Calling a function can build providers that were not read
 * before.
 */
#include "providers/app/HolderDependencies.h"

#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/tabs/SavedWorkspaceTabs.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/ApiService.h"
#include "services/HostTestService.h"
#include "services/KnownHostsService.h"
#include "services/LocalUserVerification.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"
#include "services/VaultItemOpener.h"
#include "services/WebSocketService.h"
#include "services/ssh/HostKeyGate.h"

namespace korvane {

// The URL opener is the only optional entry, so the flow must expect null there. Designated fields
// have to keep the order in which the struct declares them.
LoginFlow::Dependencies loginFlowDependencies(ProviderRegistry& registry)
{
    return {
        .auth = registry.read(authProvider),
        .runtimeConfig = registry.read(runtimeConfigProvider),
        .reporter = registry.read(sentryReporterProvider),
        .urlOpener = registry.tryRead(urlOpenerProvider),
    };
}

// Every entry is required, so a missing one fails here and not in the middle of an unlock. The
// crypto entry is a holder whose service may still be loading.
VaultGateFlow::Dependencies vaultGateFlowDependencies(ProviderRegistry& registry)
{
    return {
        .storage = registry.read(storageServiceProvider),
        .crypto = registry.read(sodiumCryptoServiceProvider),
        .api = registry.read(apiServiceProvider),
        .vault = registry.read(vaultProvider),
        .auth = registry.read(authProvider),
        .reporter = registry.read(sentryReporterProvider),
        .verification = registry.read(localUserVerificationProvider),
    };
}

// The widest set: besides the stores it takes the tab list itself, its session sync and the saved
// tabs. Live channel, device list and port forwarding may each be null, and the sync has to leave
// out the matching step.
HomeDataSync::Dependencies homeDataSyncDependencies(ProviderRegistry& registry)
{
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

// The tabs entry is hostTabsOpenerProvider, not the tabsProvider used for the home sync, so host
// actions are tied to the opener alone. The device list may be null.
HostActions::Dependencies hostActionsDependencies(ProviderRegistry& registry)
{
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

// Vault and crypto are both needed as this dialog's dependencies, and all entries are required.
// Tabs are again reached through the opener.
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

// No vault or crypto entry: a group dialog can be built without either being read here.
GroupDialogNotifier::Dependencies groupDialogDependencies(ProviderRegistry& registry)
{
    return {
        .groups = registry.read(groupsProvider),
        .reporter = registry.read(sentryReporterProvider),
    };
}

// The host-key gate is required here, unlike in homeDataSyncDependencies: with no host-key
// question handed to provideCore, this call fails with ProviderError, while the home sync only
// goes without port forwarding. The device list alone may be null.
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

// The vault entry is the item opener, not the VaultNotifier that the connect and host dialogs
// receive under the same field name.
SnippetDialogNotifier::Dependencies snippetDialogDependencies(ProviderRegistry& registry)
{
    return {
        .snippets = registry.read(snippetsProvider),
        .vault = registry.read(vaultItemOpenerProvider),
        .reporter = registry.read(sentryReporterProvider),
    };
}

} // namespace korvane
