#pragma once

#include "providers/hosts/ConnectDialogNotifier.h"
#include "providers/hosts/GroupDialogNotifier.h"
#include "providers/hosts/HostActions.h"
#include "providers/hosts/HostDialogNotifier.h"
#include "providers/platform/PlatformProviders.h"

namespace korvane {

class GroupsNotifier;
class HostTabsCloser;
class HostsNotifier;

// The account's host records (made in providers/app: a deleted host's tabs are closed by the tab list).
extern const Provider<HostsNotifier> hostsProvider;
// The account's host groups.
extern const Provider<GroupsNotifier> groupsProvider;
// Closing a deleted host's tabs: none by default (the host store then uses the tab list); a test hands in its own.
extern const Provider<HostTabsCloser> hostTabsCloserProvider;
// What the host actions use of the tab list and of the workspaces state (HostActions.h); their defaults are made
// by the tab list's and the workspaces' own providers.
extern const Provider<HostTabsOpener> hostTabsOpenerProvider;
extern const Provider<HostWorkspaces> hostWorkspacesProvider;

// What the holders the hosts panel and its dialogs own depend on, read from the registry.
HostActions::Dependencies hostActionsDependencies(ProviderRegistry& registry);
ConnectDialogNotifier::Dependencies connectDialogDependencies(ProviderRegistry& registry);
GroupDialogNotifier::Dependencies groupDialogDependencies(ProviderRegistry& registry);
HostDialogNotifier::Dependencies hostDialogDependencies(ProviderRegistry& registry);

} // namespace korvane
