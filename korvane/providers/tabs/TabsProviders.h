#pragma once

#include "providers/platform/PlatformProviders.h"

namespace korvane {

class HostCredentials;
class TabConnections;
class TabSessionSync;
class TabsNotifier;
class TerminalContextRegistry;
class TerminalInputService;

// The tab list of both sections, and its other duties: the SSH tabs' backend sessions here, the workspace tabs
// saved on this device (savedTabsProvider, WorkspacesProviders.h) and each tab's assistant state
// (tabAssistantProvider, AssistantProviders.h). The last three follow the list's signals, so they must exist
// before any tab opens: makeTabListDuties (AppProviders.h) makes them.
extern const Provider<TabsNotifier> tabsProvider;
extern const Provider<TabSessionSync> tabSessionSyncProvider;
// A host record's connection details for its tab, its secrets opened through the vault.
extern const Provider<HostCredentials> hostCredentialsProvider;
// The open tabs' transcripts and shell writers (the root's TerminalTabs; no default, see CoreFacilities), and
// the connections of the tab list's tabs (TabConnections, reached through TabsNotifier::session).
extern const Provider<TerminalContextRegistry> terminalTranscriptsProvider;
extern const Provider<TerminalInputService> terminalWritersProvider;
extern const Provider<TabConnections> tabConnectionsProvider;

} // namespace korvane
