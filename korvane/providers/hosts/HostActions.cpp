#include "providers/hosts/HostActions.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/hosts/HostsPanelRules.h"
#include "providers/hosts/HostsProviders.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QPointer>

namespace korvane {

HostActions::HostActions(Dependencies deps, HostActionsView& view, QObject* parent)
    : QObject(parent)
    , _view(view)
    , _reporter(deps.reporter)
    , _hosts(deps.hosts)
    , _groups(deps.groups)
    , _sidebar(deps.sidebar)
    , _tabs(deps.tabs)
    , _workspaces(deps.workspaces)
    , _devicesStore(deps.devices)
{}

bool HostActions::_shown() const
{
    return _view.isShown();
}

QList<Device> HostActions::_devices() const
{
    return _devicesStore ? _devicesStore->state() : QList<Device>{};
}

QCoro::Task<> HostActions::connect(Host host)
{
    const QPointer<HostActions> self(this);
    const SentryContext context = hostSentryContext(host);
    _reporter.addBreadcrumb(QStringLiteral("hosts"), context, QStringLiteral("Host SSH connect requested"));
    co_await _runAction(
        QStringLiteral("hosts.connect"),
        [&]() -> QCoro::Task<> {
            if (!host.allowsTerminal())
                co_return;
            const bool ready = co_await ensureOnNetwork(host);
            if (!ready || !self || !_shown())
                co_return;
            const QList<Device> devices = _devices();
            if (isPrivateNetworkHost(host, devices) && isHostOnline(host, devices) == false) {
                co_await _view.showOffline(host);
                co_return;
            }
            const std::optional<Workspace> workspace = co_await selectWorkspace(HostActionsView::Pick::Ssh);
            if (!self || !_shown() || !workspace)
                co_return;
            _workspaces.select(*workspace);
            if (hostNeedsCredentials(host)) {
                _view.openConnectDialog(host, workspace->id);
                co_return;
            }
            runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("tabs.connectHost"),
                        _tabs.connectHost(host, workspace->id, std::nullopt));
            _sidebar.set(Section::workspaces);
        },
        context);
}

QCoro::Task<> HostActions::openSftp(Host host)
{
    const QPointer<HostActions> self(this);
    const SentryContext context = hostSentryContext(host);
    _reporter.addBreadcrumb(QStringLiteral("hosts"), context, QStringLiteral("Host SFTP open requested"));
    co_await _runAction(
        QStringLiteral("hosts.openSftp"),
        [&]() -> QCoro::Task<> {
            if (!host.allowsSftp())
                co_return;
            const bool ready = co_await ensureOnNetwork(host);
            if (!ready || !self || !_shown())
                co_return;
            const std::optional<Workspace> workspace = co_await selectWorkspace(HostActionsView::Pick::Sftp);
            if (!self || !_shown() || !workspace)
                co_return;
            _workspaces.select(*workspace);
            runDetached(_reporter, QStringLiteral("sftp"), QStringLiteral("tabs.openSftp"),
                        _tabs.openSftp(host, workspace->id));
            _sidebar.set(Section::workspaces);
        },
        context);
}

QCoro::Task<bool> HostActions::ensureOnNetwork(Host)
{
    co_return true;
}

QCoro::Task<std::optional<Workspace>> HostActions::selectWorkspace(HostActionsView::Pick kind)
{
    const QPointer<HostActions> self(this);
    HostActionsView& view = _view;
    QList<Workspace> list;
    std::optional<Workspace> selected;
    bool loaded = false;
    co_await _runAction(QStringLiteral("hosts.selectWorkspace.load"), [&]() -> QCoro::Task<> {
        HostWorkspaces& workspaces = _workspaces;
        if (workspaces.workspaces().isEmpty())
            co_await workspaces.refresh();
        if (!self || !_shown())
            co_return;
        list = workspaces.workspaces();
        selected = workspaces.selectedWorkspace();
        loaded = true;
    });
    if (!loaded)
        co_return std::nullopt;
    if (list.isEmpty()) {
        _view.notify(AppLocalizations::of(this).createWorkspaceBeforeConnecting());
        co_return std::nullopt;
    }
    const Workspace preselected = selected.value_or(list.first());
    const std::optional<Workspace> chosen = co_await view.pickWorkspace(kind, list, preselected);
    if (!self || !_shown())
        co_return std::nullopt;
    co_return chosen;
}

void HostActions::setHostGroup(const Host& host, std::optional<qint64> groupId)
{
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.update"),
                _hosts.update(host.id, hostBodyWithGroup(host, groupId)), hostSentryContext(host));
}

void HostActions::deleteHost(const Host& host)
{
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.delete"), _hosts.remove(host.id),
                hostSentryContext(host));
}

QCoro::Task<bool> HostActions::deleteGroup(HostGroup group, QList<Host> hosts, bool deleteHosts)
{
    // Runs to its end even when the dialog that started it closes; only the store calls are made here.
    SentryReporter& reporter = _reporter;
    HostsNotifier& hostsStore = _hosts;
    GroupsNotifier& groups = _groups;
    const Caught caught = co_await catchAndReport({reporter,
                                                   QStringLiteral("hosts"),
                                                   QStringLiteral("groups.delete"),
                                                   nullptr,
                                                   {{QStringLiteral("group_id"), group.id}}},
                                                  [&]() -> QCoro::Task<> {
                                                      if (deleteHosts)
                                                          for (const Host& host : hosts)
                                                              co_await hostsStore.remove(host.id);
                                                      co_await groups.remove(group.id);
                                                  });
    co_return !caught;
}

} // namespace korvane
