#pragma once

#include "l10n/AppLocale.h"
#include "models/Section.h"
#include "providers/state/AsyncValue.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "services/KnownHostsService.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// Every provider of the application core in one place: the platform facilities, the single services and the
// state holders of the application shell, each made on first read from the registry. (The event log and the
// private-network providers sit with their small services in EventLogProviders.h.)
//
// The platform facilities have no default: the composition root hands them in through provideCore (below),
// the host with the real ones and the tests with their fakes. Reading one that was not handed in fails with
// ProviderError naming it, so a forgotten fake never reaches the user's files, keyring, browser or network.

class ApiService;
class AuthNotifier;
class DeviceIdSources;
class LocalUserVerification;
class DevicesNotifier;
class NetworkDeviceIdService;
class Preferences;
class RootStateNotifier;
class RuntimeConfigNotifier;
class SecureStore;
class SentryReporter;
class SettingsNotifier;
class SodiumCryptoService;
class StorageService;
class HostCredentials;
class LocalPty;
class SavedWorkspaceTabs;
class TabAssistant;
class TabSessionSync;
class TabsNotifier;
class TerminalContextRegistry;
class TerminalInputService;
class ThemeNotifier;
class UrlOpener;
class VaultNotifier;
class WebSocketService;

// ---- the composition root

// What the application core takes from outside. Nothing is owned: the caller keeps every object alive longer
// than the registry. A null facility is not provided: reading its provider fails with ProviderError, except
// for the last three: a null live channel or tab list is the real one made from the registry, and the device
// list may be missing from a build (the steps that would use it are left out and logged).
struct CoreFacilities {
    SentryReporter* reporter = nullptr;
    Preferences* preferences = nullptr;
    SecureStore* secureStore = nullptr;
    ApiService* api = nullptr;
    DeviceIdSources* deviceIdSources = nullptr;
    UrlOpener* urlOpener = nullptr;
    WebSocketService* liveChannel = nullptr;
    TabsNotifier* tabs = nullptr;
    DevicesNotifier* devices = nullptr;
    // The one host-key question of the program (the trust dialog), behind hostKeyGateProvider; none: no gate.
    HostKeyAsk hostKeyAsk;
    // The open tabs' transcripts and shell writers (the root's TerminalTabs); none: no tab sessions.
    TerminalContextRegistry* transcripts = nullptr;
    TerminalInputService* writers = nullptr;
    // The host application's local pseudo-terminal service (local shells); none: not provided.
    LocalPty* localPty = nullptr;
};

// Hands the facilities to a fresh registry (before anything read it). The one place where the core is wired:
// the host calls it with the platform's objects, the tests with their fakes.
void provideCore(ProviderRegistry& registry, const CoreFacilities& facilities);

// ---- platform facilities and single services (no default: see provideCore)

// The user's preferences file of this program.
extern const Provider<Preferences> preferencesProvider;
// The platform's secure store (qtkeychain).
extern const Provider<SecureStore> secureStoreProvider;
// This computer's sources of the device id's parts.
extern const Provider<DeviceIdSources> deviceIdSourcesProvider;
// The default browser; opens only http and https addresses.
extern const Provider<UrlOpener> urlOpenerProvider;
// The crash reporter.
extern const Provider<SentryReporter> sentryReporterProvider;
// The REST client of the account service.
extern const Provider<ApiService> apiServiceProvider;
// The host application's local pseudo-terminal service (services/LocalPty.h); read with tryRead: a build or a
// test may have none, and a local terminal then says it cannot start.
extern const Provider<LocalPty> localPtyProvider;
// The live channel, over the runtime configuration's address ("wss" whenever the API base is https), the REST
// client's one-time tokens and this computer's device id. A test may hand in a double (provideCore).
extern const Provider<WebSocketService> wsServiceProvider;
// The tab list of both sections, and its other duties: the SSH tabs' backend sessions, the workspace tabs
// saved on this device and each tab's assistant state. The last three follow the list's signals, so they
// must exist before any tab opens: makeTabListDuties makes them.
extern const Provider<TabsNotifier> tabsProvider;
extern const Provider<TabSessionSync> tabSessionSyncProvider;
extern const Provider<SavedWorkspaceTabs> savedTabsProvider;
extern const Provider<TabAssistant> tabAssistantProvider;
// Makes the tab list and its three other duty holders now, after everything they use (so the registry
// destroys them first). The composition root calls it right after provideCore; a test that builds its own
// tab list (an override, which must come before) reads the holders itself.
void makeTabListDuties(ProviderRegistry& registry);
// A host record's connection details for its tab, its secrets opened through the vault.
extern const Provider<HostCredentials> hostCredentialsProvider;
// The device list. A test may hand in a double (provideCore).
extern const Provider<DevicesNotifier> devicesProvider;

// Local storage over the preferences and the secure store.
extern const Provider<StorageService> storageServiceProvider;
// The operating system's local user verification, asked before a remembered vault key is used (this system's:
// none to ask, see NoLocalUserVerification).
extern const Provider<LocalUserVerification> localUserVerificationProvider;
// This computer's device id; failures to look up a part go to the crash reporter.
extern const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider;
// SSH services (defined in SshProviders.cpp): the device's known-hosts store, the one host-key check of every
// connection (the store and the root's asker: no default, see CoreFacilities::hostKeyAsk), the connection test
// of the host dialog, the session agent client, the open tabs' transcripts and shell writers (no default), and
// the connections of the tab list's tabs (TabConnections, reached through TabsNotifier::session).
class HostKeyGate;
class HostTestService;
class AgentService;
class TabConnections;
extern const Provider<KnownHostsService> knownHostsServiceProvider;
extern const Provider<HostKeyGate> hostKeyGateProvider;
extern const Provider<HostTestService> hostTestServiceProvider;
extern const Provider<AgentService> agentServiceProvider;
extern const Provider<TerminalContextRegistry> terminalTranscriptsProvider;
extern const Provider<TerminalInputService> terminalWritersProvider;
extern const Provider<TabConnections> tabConnectionsProvider;
// The provisioning engine of managed host access (ProvisioningProviders.cpp).
class RemoteHostUserService;
extern const Provider<RemoteHostUserService> remoteHostUserServiceProvider;
// Its macOS and Windows branches, handed to it.
class MacosAccess;
class WindowsAccess;
extern const Provider<MacosAccess> macosAccessProvider;
extern const Provider<WindowsAccess> windowsAccessProvider;
// The engine as the teams flows call it (the real one by default; tests hand in a fake), and the flows of the
// member host-access page with their busy set, which outlive the page.
class HostAccessEngine;
class HostAccessFlows;
extern const Provider<HostAccessEngine> hostAccessEngineProvider;
extern const Provider<HostAccessFlows> hostAccessFlowsProvider;
// The member vault keys this device pinned, per signed-in account and member (Run Setup, Add, Rotate).
class MemberKeyPins;
extern const Provider<MemberKeyPins> memberKeyPinsProvider;
// The Add and Edit flows of the grant editor, beside them.
class GrantDialogFlows;
extern const Provider<GrantDialogFlows> grantDialogFlowsProvider;

// The vault's cryptography: an asynchronous value, ready once libsodium has been initialised (its failure is
// the value's error). Every user awaits future().
using SodiumCryptoHolder = AsyncHolder<std::shared_ptr<const SodiumCryptoService>>;
extern const Provider<SodiumCryptoHolder> sodiumCryptoServiceProvider;

// ---- state holders of the application shell

extern const Provider<ThemeNotifier> themeProvider;
extern const Provider<SettingsNotifier> settingsProvider;
extern const Provider<RuntimeConfigNotifier> runtimeConfigProvider;
extern const Provider<AuthNotifier> authProvider;
extern const Provider<VaultNotifier> vaultProvider;
// What the root view shows: the start-up task, the pending reset token and the screen choice.
extern const Provider<RootStateNotifier> rootStateProvider;

// The interface locale chosen by the setting "application_language"; none means the operating system's.
using AppLocaleHolder = DerivedHolder<std::optional<AppLocale>>;
extern const Provider<AppLocaleHolder> appLocaleProvider;

// Navigation and layout values; each lives for the process.
extern const Provider<ValueHolder<Section>> sidebarViewProvider;        // dashboard
extern const Provider<ValueHolder<bool>> sidebarCollapsedProvider;      // true
extern const Provider<ValueHolder<QString>> viewLayoutProvider;         // "grid" or "list"; "grid"
extern const Provider<ValueHolder<QString>> hostTerminalLayoutProvider; // "tabs" or "grid"; "tabs"
// Counts the live channel's changes of the known hosts; a shown known hosts panel loads again on each; 0.
extern const Provider<ValueHolder<int>> knownHostsRefreshProvider;
// Every change asks the teams section to reload its list and the open team's members; the value means nothing.
extern const Provider<ValueHolder<int>> teamsRefreshProvider;
// Every change makes the teams section start afresh at its list (after a team was created).
extern const Provider<ValueHolder<int>> teamsRebuildProvider;
// The live channel's status as the home screen last copied it from WebSocketService; "disconnected".
extern const Provider<ValueHolder<QString>> wsStatusProvider;
// The account id that keys the workspace tabs saved on this device; none while signed out.
extern const Provider<ValueHolder<std::optional<QString>>> workspacePersistenceAccountIdProvider;

// ---- account records, team-host policy, update check and web portal (RecordProviders.cpp)

class GroupsNotifier;
class HostTabsCloser;
class HostsNotifier;
class KeysNotifier;
class SnippetsNotifier;
class TeamRuntimeAuditService;
class UpdateCheck;
class UpdateNotifier;
class VaultItemOpener;
class WebPortalService;

// Opening sealed vault items for the key and snippet stores: the vault holder's pair and the crypto service.
extern const Provider<VaultItemOpener> vaultItemOpenerProvider;
// Closing a deleted host's tabs: none by default (the host store then uses the tab list); a test hands in its own.
extern const Provider<HostTabsCloser> hostTabsCloserProvider;
// The stores of the account's lists (the device list is devicesProvider above).
extern const Provider<HostsNotifier> hostsProvider;
extern const Provider<GroupsNotifier> groupsProvider;
extern const Provider<KeysNotifier> keysProvider;
extern const Provider<SnippetsNotifier> snippetsProvider;
// The recorder of runtime events on shared team hosts.
extern const Provider<TeamRuntimeAuditService> teamRuntimeAuditServiceProvider;
// The account's port-forwarding rules with their targets opened, each successful listing told to the forwarding
// service, and what the forwarding panel uses of that service (ForwardingProviders.cpp; a test may hand in its own).
class PortForwardingNotifier;
class PortForwardControl;
extern const Provider<PortForwardingNotifier> portForwardingProvider;
extern const Provider<PortForwardControl> portForwardControlProvider;
// The forwards that stopped without the user stopping them, for the notice the whole window shows (the root
// view reads it from start-up; the forwarding service, made later, posts into it).
class ForwardStopNotices;
extern const Provider<ForwardStopNotices> forwardStopNoticesProvider;
// Web-application pages through one-time addresses.
extern const Provider<WebPortalService> webPortalServiceProvider;
// The version manifest and this program's version; the update state, with the installed version read. Reading it
// sends no request: the views that show it start the check of the start (UpdateNotifier::checkAtStart), the home
// screen after its first frame.
extern const Provider<UpdateCheck> updateCheckProvider;
extern const Provider<UpdateNotifier> updateProvider;

} // namespace korvane
