#include "providers/tabs/TabsProviders.h"

#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabAssistant.h"
#include "providers/tabs/TabConnections.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultProviders.h"
#include "services/AgentService.h"
#include "services/ApiService.h"
#include "services/LogService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/VaultItemOpener.h"
#include "services/ssh/HostKeyGate.h"

namespace korvane {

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
const Provider<TabAssistant> tabAssistantProvider{"tabAssistantProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<TabAssistant>(
                                                          TabAssistant::Dependencies{.tabs = r.read(tabsProvider)});
                                                  }};
const Provider<HostCredentials> hostCredentialsProvider{
    "hostCredentialsProvider", [](ProviderRegistry& r) {
        return std::make_unique<HostCredentials>(
            HostCredentials::Dependencies{.vault = r.read(vaultItemOpenerProvider), .keys = r.read(keysProvider)});
    }};

const Provider<TerminalContextRegistry> terminalTranscriptsProvider{"terminalTranscriptsProvider"};
const Provider<TerminalInputService> terminalWritersProvider{"terminalWritersProvider"};
// Made after every service its sessions use, so the registry ends the sessions before those services.
const Provider<TabConnections> tabConnectionsProvider{
    "tabConnectionsProvider", [](ProviderRegistry& r) {
        AppLocaleHolder* chosen = &r.read(appLocaleProvider);
        TabConnections::Services services{r.read(sentryReporterProvider), r.read(hostKeyGateProvider),
                                          r.read(terminalTranscriptsProvider)};
        services.writers = r.tryRead(terminalWritersProvider);
        services.agent = &r.read(agentServiceProvider);
        services.log = r.tryRead(logServiceProvider);
        services.audit = r.tryRead(teamRuntimeAuditServiceProvider);
        services.locale = [chosen] { return resolveInterfaceLocale(chosen->value(), systemPreferredLocales()); };
        return std::make_unique<TabConnections>(r.read(tabsProvider), std::move(services));
    }};

} // namespace korvane
