/*
 * Wires the tab list and the holders around it into the provider registry: each factory reads what
 * its object needs and returns the finished object. Dependencies run one way, from the session
 * sync, the connections and the opener to the list; the list reads none of them, since a read back
 * would make a cycle. Required services are fetched with read, optional ones with tryRead, which
 * leaves a null pointer where a service is missing.
 */
#include "providers/tabs/TabsProviders.h"

#include "providers/hosts/HostsProviders.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/tabs/HostCredentials.h"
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

namespace {

// The application's tab list; SSH tabs open with their backend session.
class TabListOpener final : public HostTabsOpener {
public:
    // Holds plain references, so the list and the session sync must both outlive the opener.
    TabListOpener(TabsNotifier& tabs, TabSessionSync& sessions)
        : _tabs(tabs)
        , _sessions(sessions)
    {}
    QCoro::Task<> connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride) override
    {
        // Goes through the session sync rather than the list's openSsh, which would leave the tab
        // pending, without a session id or details. Awaited, so the caller's task ends only when
        // the whole connect has ended.
        co_await _sessions.connectHost(std::move(host), workspaceId, std::move(credentialsOverride));
    }
    QCoro::Task<> openSftp(Host host, qint64 workspaceId) override
    {
        // Default options apply: the tab takes the focus, is marked for saving and gets the host's
        // label with " (SFTP)" as its title.
        co_await _tabs.openSftp(std::move(host), workspaceId);
    }

private:
    TabsNotifier& _tabs;
    TabSessionSync& _sessions;
};

} // namespace

// The providers it reads are defined further down, which is fine because the body runs only once a
// registry is passed in. Reading the session sync here also ensures that it exists before this
// opener opens an SSH tab.
const Provider<HostTabsOpener> hostTabsOpenerProvider{"hostTabsOpenerProvider", [](ProviderRegistry& r) {
                                                          return std::make_unique<TabListOpener>(
                                                              r.read(tabsProvider), r.read(tabSessionSyncProvider));
                                                      }};

// The layout is handed over as its holder, not as its current text, so the list follows later
// changes of the setting.
const Provider<TabsNotifier> tabsProvider{"tabsProvider", [](ProviderRegistry& r) {
                                              return std::make_unique<TabsNotifier>(TabsNotifier::Dependencies{
                                                  .api = r.read(apiServiceProvider),
                                                  .reporter = r.read(sentryReporterProvider),
                                                  .credentials = r.read(hostCredentialsProvider),
                                                  .hostTerminalLayout = r.read(hostTerminalLayoutProvider),
                                              });
                                          }};
// Reads the list, so the list is made first and the sync can hold a reference to it. The agent is
// the one optional entry, hence a pointer.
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
// Serves both the SFTP tabs of the list and the SSH tabs of the session sync, so a host record is
// turned into connection details in one place.
const Provider<HostCredentials> hostCredentialsProvider{
    "hostCredentialsProvider", [](ProviderRegistry& r) {
        return std::make_unique<HostCredentials>(
            HostCredentials::Dependencies{.vault = r.read(vaultItemOpenerProvider), .keys = r.read(keysProvider)});
    }};

// Named without a factory, so the application has to supply the object. The connections below
// cannot be made without the transcripts, which they fetch with read.
const Provider<TerminalContextRegistry> terminalTranscriptsProvider{"terminalTranscriptsProvider"};
// Also without a factory, but fetched with tryRead below, so the connections can be made when no
// writers were supplied.
const Provider<TerminalInputService> terminalWritersProvider{"terminalWritersProvider"};
// Made after every service its sessions use, so the registry ends the sessions before those services.
const Provider<TabConnections> tabConnectionsProvider{
    "tabConnectionsProvider", [](ProviderRegistry& r) {
        // Kept as a pointer so that the locale function can copy it; that function outlives this
        // factory, and a reference to a local variable would dangle.
        AppLocaleHolder* chosen = &r.read(appLocaleProvider);
        // The three services given here are required; the fields set one by one below include
        // those that may stay null.
        TabConnections::Services services{r.read(sentryReporterProvider), r.read(hostKeyGateProvider),
                                          r.read(terminalTranscriptsProvider)};
        services.writers = r.tryRead(terminalWritersProvider);
        services.agent = &r.read(agentServiceProvider);
        services.log = r.tryRead(logServiceProvider);
        services.audit = r.tryRead(teamRuntimeAuditServiceProvider);
        // Resolved anew on each call, so a change of the chosen language or of the system's
        // preferred locales counts from the next call on.
        services.locale = [chosen] { return resolveInterfaceLocale(chosen->value(), systemPreferredLocales()); };
        return std::make_unique<TabConnections>(r.read(tabsProvider), std::move(services));
    }};

} // namespace korvane
