/*
 * Defines the factories for two shared objects: an adapter that offers the workspaces holder
 * through the HostWorkspaces interface, and the saved-tabs object with its dependencies. Both read
 * workspacesProvider, so they work on the same holder. The adapter keeps no list of its own; each
 * answer is taken from the holder's current state.
 */
#include "providers/workspaces/WorkspacesProviders.h"

#include "providers/auth/AuthProviders.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/workspaces/SavedWorkspaceTabs.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

namespace korvane {

namespace {

// The application's workspaces state.
class WorkspacesStateChoice final : public HostWorkspaces {
public:
    explicit WorkspacesStateChoice(WorkspacesNotifier& workspaces)
        : _workspaces(workspaces)
    {}
    // Returned by value, so a refresh that comes later does not alter the list a caller already
    // has.
    QList<Workspace> workspaces() const override { return _workspaces.state().workspaces; }
    std::optional<Workspace> selectedWorkspace() const override { return _workspaces.state().selectedWorkspace(); }
    QCoro::Task<> refresh() override { co_await _workspaces.refresh(); }
    void select(const Workspace& workspace) override { _workspaces.select(workspace); }

private:
    // Not owned: the notifier must live at least as long as this adapter.
    WorkspacesNotifier& _workspaces;
};

} // namespace

const Provider<HostWorkspaces> hostWorkspacesProvider{
    "hostWorkspacesProvider",
    [](ProviderRegistry& r) { return std::make_unique<WorkspacesStateChoice>(r.read(workspacesProvider)); }};

const Provider<SavedWorkspaceTabs> savedTabsProvider{
    "savedTabsProvider", [](ProviderRegistry& r) {
        // Designated initialisers must follow the order in which Dependencies declares its
        // members, so a new dependency has to be placed here accordingly.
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

} // namespace korvane
