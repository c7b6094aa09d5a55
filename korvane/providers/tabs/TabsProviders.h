#pragma once

#include "providers/platform/PlatformProviders.h"

namespace korvane {

class HostCredentials;
class SavedWorkspaceTabs;
class TabAssistant;
class TabConnections;
class TabSessionSync;
class TabsNotifier;
class TerminalContextRegistry;
class TerminalInputService;

// The tab list of both sections, and its other duties: the SSH tabs' backend sessions, the workspace tabs
// saved on this device and each tab's assistant state. The last three follow the list's signals, so they
// must exist before any tab opens: makeTabListDuties (AppProviders.h) makes them.
extern const Provider<TabsNotifier> tabsProvider;
extern const Provider<TabSessionSync> tabSessionSyncProvider;
extern const Provider<SavedWorkspaceTabs> savedTabsProvider;
extern const Provider<TabAssistant> tabAssistantProvider;
// A host record's connection details for its tab, its secrets opened through the vault.
extern const Provider<HostCredentials> hostCredentialsProvider;
// The open tabs' transcripts and shell writers (the root's TerminalTabs; no default, see CoreFacilities), and
// the connections of the tab list's tabs (TabConnections, reached through TabsNotifier::session).
extern const Provider<TerminalContextRegistry> terminalTranscriptsProvider;
extern const Provider<TerminalInputService> terminalWritersProvider;
extern const Provider<TabConnections> tabConnectionsProvider;

} // namespace korvane
