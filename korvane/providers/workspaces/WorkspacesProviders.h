#pragma once

#include "providers/platform/PlatformProviders.h"
#include "providers/workspaces/WorkspaceGridRules.h"

namespace korvane {

class SavedWorkspaceTabs;
class WorkspaceGridSettingsNotifier;
class WorkspacesNotifier;

// The one workspaces holder, over apiServiceProvider and sentryReporterProvider.
extern const Provider<WorkspacesNotifier> workspacesProvider;
// The grid settings holder of this process.
extern const Provider<WorkspaceGridSettingsNotifier> workspaceGridSettingsProvider;
// The workspace tabs saved on this device, following the tab list (made with it: makeTabListDuties, AppProviders.h).
extern const Provider<SavedWorkspaceTabs> savedTabsProvider;
// The tab expanded in each workspace's grid (WorkspaceGridRules.h). Lives for the process; initially empty.
extern const Provider<ValueHolder<WorkspaceExpandedTerminals>> workspaceExpandedTerminalProvider;

} // namespace korvane
