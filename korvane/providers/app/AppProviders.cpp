#include "providers/app/AppProviders.h"

#include "config/AppConfig.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/SavedWorkspaceTabs.h"
#include "providers/tabs/TabAssistant.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultNotifier.h"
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

template <typename T>
typename Provider<ValueHolder<T>>::Factory valueHolder(T initial)
{
    return [initial](ProviderRegistry&) { return std::make_unique<ValueHolder<T>>(initial); };
}

} // namespace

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

const Provider<Preferences> preferencesProvider{"preferencesProvider"};
const Provider<SecureStore> secureStoreProvider{"secureStoreProvider"};
const Provider<DeviceIdSources> deviceIdSourcesProvider{"deviceIdSourcesProvider"};
const Provider<UrlOpener> urlOpenerProvider{"urlOpenerProvider"};
const Provider<SentryReporter> sentryReporterProvider{"sentryReporterProvider"};
const Provider<ApiService> apiServiceProvider{"apiServiceProvider"};
const Provider<LocalPty> localPtyProvider{"localPtyProvider"};
const Provider<WebSocketService> wsServiceProvider{
    "wsServiceProvider", [](ProviderRegistry& r) {
        ApiService& api = r.read(apiServiceProvider);
        RuntimeConfigNotifier& config = r.read(runtimeConfigProvider);
        NetworkDeviceIdService& deviceId = r.read(networkDeviceIdServiceProvider);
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
const Provider<TabsNotifier> tabsProvider{"tabsProvider", [](ProviderRegistry& r) {
                                              return std::make_unique<TabsNotifier>(TabsNotifier::Dependencies{
                                                  .api = r.read(apiServiceProvider),
                                                  .reporter = r.read(sentryReporterProvider),
                                                  .credentials = r.read(hostCredentialsProvider),
                                                  .hostTerminalLayout = r.read(hostTerminalLayoutProvider),
                                              });
                                          }};
const Provider<TabSessionSync> tabSessionSyncProvider{"tabSessionSyncProvider", [](ProviderRegistry& r) {
                                                          return std::make_unique<TabSessionSync>(
                                                              TabSessionSync::Dependencies{
                                                                  .api = r.read(apiServiceProvider),
                                                                  .reporter = r.read(sentryReporterProvider),
                                                                  .tabs = r.read(tabsProvider),
                                                                  .credentials = r.read(hostCredentialsProvider),
                                                                  .deviceId = r.read(networkDeviceIdServiceProvider),
                                                                  .agent = r.tryRead(agentServiceProvider),
                                                              });
                                                      }};
const Provider<SavedWorkspaceTabs> savedTabsProvider{
    "savedTabsProvider", [](ProviderRegistry& r) {
        return std::make_unique<SavedWorkspaceTabs>(SavedWorkspaceTabs::Dependencies{
            .hosts = r.read(hostsProvider),
            .workspaces = r.read(workspacesProvider),
            .reporter = r.read(sentryReporterProvider),
            .tabs = r.read(tabsProvider),
            .preferences = r.read(preferencesProvider),
            .deviceId = r.read(networkDeviceIdServiceProvider),
            .storage = r.read(storageServiceProvider),
            .accountId = r.read(workspacePersistenceAccountIdProvider),
        });
    }};
const Provider<TabAssistant> tabAssistantProvider{"tabAssistantProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<TabAssistant>(
                                                          TabAssistant::Dependencies{.tabs = r.read(tabsProvider)});
                                                  }};
void makeTabListDuties(ProviderRegistry& registry)
{
    registry.read(tabSessionSyncProvider);
    registry.read(savedTabsProvider);
    registry.read(tabAssistantProvider);
}
const Provider<HostCredentials> hostCredentialsProvider{
    "hostCredentialsProvider", [](ProviderRegistry& r) {
        return std::make_unique<HostCredentials>(
            HostCredentials::Dependencies{.vault = r.read(vaultItemOpenerProvider), .keys = r.read(keysProvider)});
    }};
const Provider<DevicesNotifier> devicesProvider{"devicesProvider", [](ProviderRegistry& r) {
                                                    return std::make_unique<DevicesNotifier>(
                                                        r.read(apiServiceProvider), r.read(sentryReporterProvider));
                                                }};

const Provider<StorageService> storageServiceProvider{"storageServiceProvider", [](ProviderRegistry& r) {
                                                          return std::make_unique<StorageService>(
                                                              r.read(preferencesProvider), r.read(secureStoreProvider));
                                                      }};

const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider{
    "networkDeviceIdServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<NetworkDeviceIdService>(r.read(preferencesProvider), r.read(deviceIdSourcesProvider),
                                                        r.read(sentryReporterProvider));
    }};

const Provider<SodiumCryptoHolder> sodiumCryptoServiceProvider{
    "sodiumCryptoServiceProvider", [](ProviderRegistry&) {
        auto holder = std::make_unique<SodiumCryptoHolder>();
        holder->load([]() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> {
            co_return std::make_shared<const SodiumCryptoService>();
        });
        return holder;
    }};

const Provider<ThemeNotifier> themeProvider{"themeProvider", [](ProviderRegistry& r) {
                                                return std::make_unique<ThemeNotifier>(r.read(storageServiceProvider));
                                            }};

const Provider<SettingsNotifier> settingsProvider{"settingsProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<SettingsNotifier>(
                                                          r.read(apiServiceProvider), r.read(storageServiceProvider),
                                                          r.read(themeProvider), r.read(hostTerminalLayoutProvider),
                                                          r.read(sentryReporterProvider));
                                                  }};

const Provider<RuntimeConfigNotifier> runtimeConfigProvider{
    "runtimeConfigProvider", [](ProviderRegistry& r) {
        ApiService& api = r.read(apiServiceProvider);
        return std::make_unique<RuntimeConfigNotifier>(
            api, r.read(sentryReporterProvider), api.baseUrl(),
            RuntimeConfig::defaultsFor(api.baseUrl(), AppConfig::webAppUrl(), AppConfig::downloadUrl()));
    }};

const Provider<VaultNotifier> vaultProvider{"vaultProvider",
                                            [](ProviderRegistry&) { return std::make_unique<VaultNotifier>(); }};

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

const Provider<LocalUserVerification> localUserVerificationProvider{
    "localUserVerificationProvider", [](ProviderRegistry&) { return std::make_unique<NoLocalUserVerification>(); }};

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

const Provider<AppLocaleHolder> appLocaleProvider{
    "appLocaleProvider", [](ProviderRegistry& r) {
        SettingsNotifier& settings = r.read(settingsProvider);
        return std::make_unique<AppLocaleHolder>(
            [&settings]() -> std::optional<AppLocale> {
                return localeFromApplicationLanguage(settings.state().value(QStringLiteral("application_language")));
            },
            settings);
    }};

const Provider<ValueHolder<Section>> sidebarViewProvider{"sidebarViewProvider", valueHolder(Section::dashboard)};
const Provider<ValueHolder<bool>> sidebarCollapsedProvider{"sidebarCollapsedProvider", valueHolder(true)};
const Provider<ValueHolder<QString>> viewLayoutProvider{"viewLayoutProvider", valueHolder(QStringLiteral("grid"))};
const Provider<ValueHolder<int>> knownHostsRefreshProvider{"knownHostsRefreshProvider", valueHolder(0)};
const Provider<ValueHolder<int>> teamsRefreshProvider{"teamsRefreshProvider", valueHolder(0)};
const Provider<ValueHolder<int>> teamsRebuildProvider{"teamsRebuildProvider", valueHolder(0)};
const Provider<ValueHolder<QString>> hostTerminalLayoutProvider{"hostTerminalLayoutProvider",
                                                                valueHolder(QStringLiteral("tabs"))};
const Provider<ValueHolder<QString>> wsStatusProvider{"wsStatusProvider", valueHolder(QStringLiteral("disconnected"))};
const Provider<ValueHolder<std::optional<QString>>> workspacePersistenceAccountIdProvider{
    "workspacePersistenceAccountIdProvider", valueHolder(std::optional<QString>{})};

} // namespace korvane
