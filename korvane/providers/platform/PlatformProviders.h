#pragma once

#include "models/Section.h"
#include "providers/state/AsyncValue.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// What every feature of providers/ stands on: the platform facilities, the single services and the navigation
// values of the window, each made on first read from the registry. Each feature declares its own providers in
// its <Feature>Providers.h; providers/app/AppProviders.h puts them together (provideCore).
//
// The platform facilities have no default: the composition root hands them in through provideCore, the host
// with the real ones and the tests with their fakes. Reading one that was not handed in fails with
// ProviderError naming it, so a forgotten fake never reaches the user's files, keyring, browser or network.

// The factory of a provider of a plain value: a value holder that starts at `initial`.
template <typename T>
typename Provider<ValueHolder<T>>::Factory valueHolder(T initial)
{
    return [initial](ProviderRegistry&) { return std::make_unique<ValueHolder<T>>(initial); };
}

class AgentService;
class ApiService;
class DeviceIdSources;
class HostKeyGate;
class HostTestService;
class KnownHostsService;
class LocalPty;
class LocalUserVerification;
class LogService;
class NetworkDeviceIdService;
class Preferences;
class SecureStore;
class SentryReporter;
class SodiumCryptoService;
class StorageService;
class TeamRuntimeAuditService;
class UrlOpener;
class WebPortalService;
class WebSocketService;

// ---- platform facilities (no default: see provideCore)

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

// ---- single services

// The live channel, over the runtime configuration's address ("wss" whenever the API base is https), the REST
// client's one-time tokens and this computer's device id (made in providers/app: it reads the runtime
// configuration of providers/settings). A test may hand in a double (provideCore).
extern const Provider<WebSocketService> wsServiceProvider;
// Local storage over the preferences and the secure store.
extern const Provider<StorageService> storageServiceProvider;
// The operating system's local user verification, asked before a remembered vault key is used (this system's:
// none to ask, see NoLocalUserVerification).
extern const Provider<LocalUserVerification> localUserVerificationProvider;
// This computer's device id; failures to look up a part go to the crash reporter.
extern const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider;
// The vault's cryptography: an asynchronous value, ready once libsodium has been initialised (its failure is
// the value's error). Every user awaits future().
using SodiumCryptoHolder = AsyncHolder<std::shared_ptr<const SodiumCryptoService>>;
extern const Provider<SodiumCryptoHolder> sodiumCryptoServiceProvider;
// The account's event log, over the REST client of apiServiceProvider.
extern const Provider<LogService> logServiceProvider;
// The recorder of runtime events on shared team hosts.
extern const Provider<TeamRuntimeAuditService> teamRuntimeAuditServiceProvider;
// Web-application pages through one-time addresses.
extern const Provider<WebPortalService> webPortalServiceProvider;
// SSH services: the device's known-hosts store, the one host-key check of every connection (the store and the
// root's asker: no default, see CoreFacilities::hostKeyAsk in AppProviders.h), the connection test of the host
// dialog and the session agent client.
extern const Provider<KnownHostsService> knownHostsServiceProvider;
extern const Provider<HostKeyGate> hostKeyGateProvider;
extern const Provider<HostTestService> hostTestServiceProvider;
extern const Provider<AgentService> agentServiceProvider;

// ---- navigation values of the window; each lives for the process

extern const Provider<ValueHolder<Section>> sidebarViewProvider;   // dashboard
extern const Provider<ValueHolder<bool>> sidebarCollapsedProvider; // true
extern const Provider<ValueHolder<QString>> viewLayoutProvider;    // "grid" or "list"; "grid"

} // namespace korvane
