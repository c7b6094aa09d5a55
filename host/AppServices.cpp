/*
 * Builds the application's long-lived objects and connects them. The constructor hands the core
 * pointers to its own members, sets up the tab list's duties, then fills the home sections, in
 * that order, since the later steps work over the registry that provideCore has supplied. The view
 * factories and the assistant panels work over that same registry.
 */
#include "AppServices.h"

#include "config/AppConfig.h"
#include "providers/app/AppProviders.h"
#include "screens/assistant/AiAgentPanel.h"
#include "screens/devices/DevicesPanel.h"
#include "screens/forwarding/PortForwardingPanel.h"
#include "screens/hosts/HostsPanel.h"
#include "screens/keys/KeysPanel.h"
#include "screens/knownhosts/KnownHostsPanel.h"
#include "screens/sftp/SftpBrowserView.h"
#include "screens/snippets/SnippetsPanel.h"
#include "screens/teams/AuditLogDialog.h"
#include "screens/teams/TeamsPanel.h"
#include "screens/workspaces/WorkspaceCanvas.h"
#include "screens/workspaces/WorkspacePanel.h"
#include "widgets/dialogs/HostKeyDialog.h"
#include "widgets/terminal/SshTabView.h"

namespace korvane {

// The tab view factories are built from the inside out: the terminal's result is passed to the
// SFTP factory, and that result to the workspace factory.
void addHomeSections(HomeSections& sections, ProviderRegistry& registry, TerminalTabs& terminalTabs)
{
    addHostsSection(sections);
    addKeysSection(sections);
    addWorkspacesSection(sections);
    addDevicesSection(sections);
    addSnippetsSection(sections);
    addKnownHostsSection(sections);
    addPortForwardingSection(sections);
    addTeamsSection(sections, &openTeamAuditLog);
    // The tabs' views last: the private-network panel of a terminal offers the "addDevice" dialog of whichever
    // section brought one.
    sections.setTabView(workspaceTabViewFactory(
        registry, terminalTabs,
        sftpTabViewFactory(
            registry,
            terminalTabViewFactory(registry, terminalTabs, sections.addDialog(QStringLiteral("addDevice"))))));
}

QWidget* AppAiPanels::makeAiPanel(const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent)
{
    return makeAiAgentPanel(_registry, tabId, std::move(hooks), parent);
}

SentryOptions crashReporterOptions()
{
    SentryOptions options;
    options.dsn = AppConfig::sentryDsn();
    options.environment = QStringLiteral("production");
    options.tracesSampleRate = 0.2;
    options.profilesSampleRate = 0.1;
    return options;
}

// Members missing from this list are default-built in their declared order. Within the constructor
// the parameter hides the free function of the same name.
AppServices::AppServices(SentryOptions crashReporterOptions)
    : reporter(std::move(crashReporterOptions))
    , api(AppConfig::apiUrl())
    , deviceIdSources(makePlatformDeviceIdSources())
{
    // These are borrowed pointers: the members stay owned here, and deviceIdSources.get()
    // transfers nothing. Copying is deleted, so the addresses stay valid for the registry's whole
    // life.
    provideCore(registry,
                CoreFacilities{
                    .reporter = &reporter,
                    .preferences = &preferences,
                    .secureStore = &secureStore,
                    .api = &api,
                    .deviceIdSources = deviceIdSources.get(),
                    .urlOpener = &urlOpener,
                    .hostKeyAsk = &askHostKeyOverActiveWindow,
                    .transcripts = &terminalTabs.transcripts,
                    .writers = &terminalTabs.writers,
                    .localPty = &localPty,
                });
    // The tab list's duties follow its signals from the first tab, whoever opens it.
    makeTabListDuties(registry);
    // Runs last because the factories it builds take the registry and terminalTabs.
    addHomeSections(homeSections, registry, terminalTabs);
}

} // namespace korvane
