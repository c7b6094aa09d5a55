#pragma once

#include "models/Device.h"
#include "models/Host.h"
#include "models/HostGroup.h"
#include "models/Section.h"
#include "models/Workspace.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "services/FailureBoundary.h"
#include "services/UserPrompts.h"
#include "utils/Json.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class GroupsNotifier;
class HostsNotifier;
class DevicesNotifier;
class SentryReporter;

// What the host actions need of the tab list: opening an SSH or SFTP tab for a host in a workspace. The
// default (hostTabsOpenerProvider) is the application's tab list (tabsProvider; SSH tabs through
// tabSessionSyncProvider); tests hand in a recorder.
class HostTabsOpener {
public:
    virtual ~HostTabsOpener() = default;
    // Adds the SSH tab before its first wait; `credentialsOverride` ("host", "port", "username", "password",
    // "privateKey", "passphrase") replaces the host's stored credentials.
    virtual QCoro::Task<> connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride) = 0;
    virtual QCoro::Task<> openSftp(Host host, qint64 workspaceId) = 0;
};

// What the host actions need of the workspaces state: the list, the selected one, a reread and a selection.
// The default (hostWorkspacesProvider) is the application's workspaces state (workspacesProvider).
class HostWorkspaces {
public:
    virtual ~HostWorkspaces() = default;
    virtual QList<Workspace> workspaces() const = 0;
    // The selected workspace, else the first one, else none.
    virtual std::optional<Workspace> selectedWorkspace() const = 0;
    // Rereads the list; records its own failure and never throws for a failed request.
    virtual QCoro::Task<> refresh() = 0;
    virtual void select(const Workspace& workspace) = 0;
};

// What the host actions ask of the view that started them beside its notices (UserPrompts): its dialogs. Every
// action stops quietly once the panel is no longer shown.
class HostActionsView : public virtual UserPrompts {
public:
    enum class Pick { Ssh, Sftp };

    // The workspace picker: the list, the preselected workspace; none when closed without a choice.
    virtual QCoro::Task<std::optional<Workspace>> pickWorkspace(Pick kind, QList<Workspace> workspaces,
                                                                Workspace preselected) = 0;
    // The offline notice of a private-network host; completes when it closes.
    virtual QCoro::Task<> showOffline(Host host) = 0;
    // Opens the connect dialog (it opens the tab itself) and returns at once.
    virtual void openConnectDialog(Host host, qint64 workspaceId) = 0;
};

// The actions of the hosts panel on a host or an own group: SSH connect and SFTP open into a chosen workspace,
// the network readiness step, the group assignment and the deletions. It decides; the view shows.
//
// Failures of connect, SFTP open, the network step and the workspace loading are reported ("hosts" /
// "hosts.connect", "hosts.openSftp", "hosts.ensureOnNetwork", "hosts.selectWorkspace.load") and shown as the
// notice "Something went wrong." while the view is shown. A host that does not allow the kind of use ends the
// action without a message. Started store changes (group assignment, host deletion) run beside the panel and
// are reported when they fail ("hosts" / "hosts.update", "hosts.delete"); nothing is shown for them.
//
// UI thread only. Lives as long as the panel; every step checks after a wait that it and the view still exist.
class HostActions : public QObject {
    Q_OBJECT
public:
    // What the actions use: the crash reporter, the hosts and groups stores, the home screen's section, the tab
    // list and workspaces state behind their interfaces, and the device list (none in a build without one:
    // no host then counts as on the private network).
    struct Dependencies {
        SentryReporter& reporter;
        HostsNotifier& hosts;
        GroupsNotifier& groups;
        ValueHolder<Section>& sidebar;
        HostTabsOpener& tabs;
        HostWorkspaces& workspaces;
        DevicesNotifier* devices = nullptr;
    };

    HostActions(Dependencies deps, HostActionsView& view, QObject* parent = nullptr);

    QCoro::Task<> connect(Host host);
    QCoro::Task<> openSftp(Host host);
    // Whether the host can be reached now. This build has no private-network backend to join first
    // (NetworkService), so every host is ready.
    QCoro::Task<bool> ensureOnNetwork(Host host);
    QCoro::Task<std::optional<Workspace>> selectWorkspace(HostActionsView::Pick kind);

    // PUT the host with only its group changed (none removes it from its group); not awaited by the caller.
    void setHostGroup(const Host& host, std::optional<qint64> groupId);
    // DELETE the host (its tabs close with it); not awaited by the caller.
    void deleteHost(const Host& host);
    // The delete group dialog's action: with `deleteHosts`, every host of `hosts` one after another, then the
    // group. True when all of it succeeded; a failure stops there (what was deleted stays deleted), is
    // reported ("hosts" / "groups.delete") and gives false.
    QCoro::Task<bool> deleteGroup(HostGroup group, QList<Host> hosts, bool deleteHosts);

    // This build never runs on a phone or tablet.
    static constexpr bool kMobilePlatform = false;

private:
    bool _shown() const;
    // A user's action on the hosts ("hosts" / `operation`, with `context`): a failure is reported and shown as the
    // notice "Something went wrong." while the view is shown.
    template <typename Body>
    QCoro::Task<Caught> _runAction(QString operation, Body body, SentryContext context = {})
    {
        return runUserOperation({_reporter, QStringLiteral("hosts"), std::move(operation), this, std::move(context)},
                                std::move(body), [this](const UserFailure&) {
                                    if (_shown())
                                        _view.notify(QStringLiteral("Something went wrong."));
                                });
    }
    QList<Device> _devices() const;

    HostActionsView& _view;
    SentryReporter& _reporter;
    HostsNotifier& _hosts;
    GroupsNotifier& _groups;
    ValueHolder<Section>& _sidebar;
    HostTabsOpener& _tabs;
    HostWorkspaces& _workspaces;
    DevicesNotifier* _devicesStore;
};

} // namespace korvane
