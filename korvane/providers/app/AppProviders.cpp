/*
 * Wires the providers that join several features: the live channel, the host store, the sign-in
 * state and the root state. provideCore first replaces providers with the objects the host
 * supplies; the factories below then fetch their dependencies from the registry when they run. A
 * dependency fetched with read is required, while one fetched with tryRead may be null and is
 * passed on as a pointer. Reading dependencies inside a factory also makes them exist before the
 * object that uses them.
 */
#include "providers/app/AppProviders.h"

#include "config/AppConfig.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/HostTabsCloser.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "providers/workspaces/SavedWorkspaceTabs.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/AgentService.h"
#include "services/ApiService.h"
#include "services/DeviceIdSources.h"
#include "services/LocalPty.h"
#include "services/LocalUserVerification.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"
#include "services/VaultItemOpener.h"
#include "services/WebSocketService.h"
#include "services/ssh/HostKeyGate.h"

namespace korvane {

namespace {

// The tab list closes a deleted host's tabs; a test may hand in its own closer instead.
HostTabsCloser* closer(ProviderRegistry& r)
{
    // An own closer wins over the tab list. The result can be null when neither is there, and
    // hostsProvider passes it on as it is.
    if (HostTabsCloser* own = r.tryRead(hostTabsCloserProvider))
        return own;
    return r.tryRead(tabsProvider);
}

} // namespace

// Each facility is tested on its own, so a null one leaves its provider as it was declared.
// Overrides must be in place before a factory reads them: an object already built keeps the
// dependency it was given.
void provideCore(ProviderRegistry& registry, const CoreFacilities& f)
{
    if (f.reporter)
        registry.overrideWith(sentryReporterProvider, *f.reporter);
    if (f.preferences)
        registry.overrideWith(preferencesProvider, *f.preferences);
    if (f.secureStore)
        registry.overrideWith(secureStoreProvider, *f.secureStore);
    if (f.api)
        registry.overrideWith(apiServiceProvider, *f.api);
    if (f.deviceIdSources)
        registry.overrideWith(deviceIdSourcesProvider, *f.deviceIdSources);
    if (f.urlOpener)
        registry.overrideWith(urlOpenerProvider, *f.urlOpener);
    if (f.liveChannel)
        registry.overrideWith(wsServiceProvider, *f.liveChannel);
    if (f.tabs)
        registry.overrideWith(tabsProvider, *f.tabs);
    if (f.devices)
        registry.overrideWith(devicesProvider, *f.devices);
    // Unlike the others this installs a factory, because the gate also needs the known-hosts
    // service from the registry. The question is copied into the lambda, so it does not depend on
    // the CoreFacilities object after this call.
    if (f.hostKeyAsk)
        registry.override(hostKeyGateProvider, [ask = f.hostKeyAsk](ProviderRegistry& r) {
            return std::make_unique<HostKeyGate>(r.read(knownHostsServiceProvider), ask);
        });
    if (f.transcripts)
        registry.overrideWith(terminalTranscriptsProvider, *f.transcripts);
    if (f.writers)
        registry.overrideWith(terminalWritersProvider, *f.writers);
    if (f.localPty)
        registry.overrideWith(localPtyProvider, *f.localPty);
}

const Provider<WebSocketService> wsServiceProvider{
    "wsServiceProvider", [](ProviderRegistry& r) {
        // The lambdas below capture these references, so the three services must outlive the
        // socket service. Reading them here makes them first.
        ApiService& api = r.read(apiServiceProvider);
        RuntimeConfigNotifier& config = r.read(runtimeConfigProvider);
        NetworkDeviceIdService& deviceId = r.read(networkDeviceIdServiceProvider);
        // The sources are functions, not values: address and ping interval are taken from the
        // configuration state at each call, so a configuration loaded later is used without
        // building the service again. The token is likewise requested per call.
        return std::make_unique<WebSocketService>(
            WebSocketSources{
                .address = [&api,
                            &config] { return WebSocketService::securedAddress(config.state().wsUrl, api.baseUrl()); },
                .pingIntervalSeconds = [&config] { return config.state().wsPingIntervalSeconds; },
                .oneTimeToken = [&api] { return api.websocketToken(); },
                .deviceId = [&deviceId] { return deviceId.getID(); },
            },
            r.read(sentryReporterProvider));
    }};
// The reads are made for their effect: the results are dropped and the registry keeps the holders.
// A provider added here is built in the written order.
void makeTabListDuties(ProviderRegistry& registry)
{
    registry.read(tabSessionSyncProvider);
    registry.read(savedTabsProvider);
    registry.read(tabAssistantProvider);
}
// Takes the closer by pointer, so the host store knows the tab list only through the
// HostTabsCloser interface.
const Provider<HostsNotifier> hostsProvider{
    "hostsProvider", [](ProviderRegistry& r) {
        return std::make_unique<HostsNotifier>(r.read(apiServiceProvider), r.read(sentryReporterProvider), closer(r));
    }};

// The fields are evaluated in the written order, which is also the order in which missing
// dependencies are made. Live channel, tab list and device list may be null. The live channel's
// factory does not read this provider; adding such a read would make the two wait on each other.
const Provider<AuthNotifier> authProvider{"authProvider", [](ProviderRegistry& r) {
                                              return std::make_unique<AuthNotifier>(AuthNotifier::Dependencies{
                                                  .api = r.read(apiServiceProvider),
                                                  .storage = r.read(storageServiceProvider),
                                                  .deviceId = r.read(networkDeviceIdServiceProvider),
                                                  .vault = r.read(vaultProvider),
                                                  .accountId = r.read(workspacePersistenceAccountIdProvider),
                                                  .reporter = r.read(sentryReporterProvider),
                                                  .liveChannel = r.tryRead(wsServiceProvider),
                                                  .tabs = r.tryRead(tabsProvider),
                                                  .devices = r.tryRead(devicesProvider),
                                                  .sidebarView = &r.read(sidebarViewProvider),
                                              });
                                          }};

// Only the live channel can be null here: storage, crypto and verification are pointers too, but
// they come from read. This provider depends on authProvider, so neither the sign-in state nor
// anything it reads may read the root state while being built.
const Provider<RootStateNotifier> rootStateProvider{"rootStateProvider", [](ProviderRegistry& r) {
                                                        return std::make_unique<RootStateNotifier>(
                                                            RootStateNotifier::Dependencies{
                                                                .theme = r.read(themeProvider),
                                                                .settings = r.read(settingsProvider),
                                                                .runtimeConfig = r.read(runtimeConfigProvider),
                                                                .auth = r.read(authProvider),
                                                                .vault = r.read(vaultProvider),
                                                                .reporter = r.read(sentryReporterProvider),
                                                                .liveChannel = r.tryRead(wsServiceProvider),
                                                                .storage = &r.read(storageServiceProvider),
                                                                .crypto = &r.read(sodiumCryptoServiceProvider),
                                                                .verification = &r.read(localUserVerificationProvider),
                                                            });
                                                    }};

} // namespace korvane
