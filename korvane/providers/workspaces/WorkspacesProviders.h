#pragma once

#include "providers/platform/PlatformProviders.h"
#include "providers/workspaces/WorkspaceGridRules.h"

namespace korvane {

class WorkspaceGridSettingsNotifier;
class WorkspacesNotifier;

// The one workspaces holder, over apiServiceProvider and sentryReporterProvider.
extern const Provider<WorkspacesNotifier> workspacesProvider;
// The grid settings holder of this process.
extern const Provider<WorkspaceGridSettingsNotifier> workspaceGridSettingsProvider;
// The tab expanded in each workspace's grid (WorkspaceGridRules.h). Lives for the process; initially empty.
extern const Provider<ValueHolder<WorkspaceExpandedTerminals>> workspaceExpandedTerminalProvider;

} // namespace korvane
