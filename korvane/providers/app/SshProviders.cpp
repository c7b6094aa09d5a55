// The providers of the SSH services, declared in AppProviders.h.
#include "providers/app/AppProviders.h"
#include "providers/app/EventLogProviders.h"
#include "providers/tabs/TabConnections.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/AgentService.h"
#include "services/HostTestService.h"
#include "services/KnownHostsService.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/ssh/HostKeyGate.h"

#include <QCoreApplication>

namespace korvane {

// Its host keys rest on the preferences store, which is made first by this read.
const Provider<KnownHostsService> knownHostsServiceProvider{
    "knownHostsServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<KnownHostsService>(r.read(preferencesProvider), r.read(sentryReporterProvider));
    }};

const Provider<HostTestService> hostTestServiceProvider{
    "hostTestServiceProvider",
    [](ProviderRegistry& r) { return std::make_unique<HostTestService>(r.read(sentryReporterProvider)); }};

// The agent builds are assets beside the application.
const Provider<AgentService> agentServiceProvider{
    "agentServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<AgentService>(r.read(sentryReporterProvider), QCoreApplication::applicationDirPath());
    }};

// These three have a name and no builder here. The gate and the transcripts are fetched with
// read() below and so are required by the tab connections; the writers are fetched with tryRead
// and may be absent.
const Provider<HostKeyGate> hostKeyGateProvider{"hostKeyGateProvider"};
const Provider<TerminalContextRegistry> terminalTranscriptsProvider{"terminalTranscriptsProvider"};
const Provider<TerminalInputService> terminalWritersProvider{"terminalWritersProvider"};

// Made after every service its sessions use, so the registry ends the sessions before those services.
const Provider<TabConnections> tabConnectionsProvider{
    "tabConnectionsProvider", [](ProviderRegistry& r) {
        // The address is kept for the locale lambda, so the locale holder has to outlive the
        // connections.
        AppLocaleHolder* chosen = &r.read(appLocaleProvider);
        // The services named in the braces are required references; the pointers filled in one by
        // one below may be null, apart from the agent, which is read outright.
        TabConnections::Services services{r.read(sentryReporterProvider), r.read(hostKeyGateProvider),
                                          r.read(terminalTranscriptsProvider)};
        services.writers = r.tryRead(terminalWritersProvider);
        services.agent = &r.read(agentServiceProvider);
        services.log = r.tryRead(logServiceProvider);
        services.audit = r.tryRead(teamRuntimeAuditServiceProvider);
        // Worked out at each call and not once, so a language chosen later is seen by the next
        // call.
        services.locale = [chosen] { return resolveInterfaceLocale(chosen->value(), systemPreferredLocales()); };
        return std::make_unique<TabConnections>(r.read(tabsProvider), std::move(services));
    }};

} // namespace korvane
