#pragma once

#include "models/Host.h"
#include "models/HostGroup.h"
#include "providers/hosts/HostActions.h"
#include "providers/state/ProviderRegistry.h"
#include "widgets/common/RecordPanel.h"
#include "widgets/common/RecordTile.h"
#include "widgets/common/ViewPrompts.h"

#include <QFrame>
#include <QSet>

class QToolButton;

namespace korvane {

class HomeSections;
class HostsPanel;

// One host as a list row or a grid card (a record tile laid out by the host). Double-click or Enter connects; a
// secondary click, the menu key, Shift+F10 or the menu button open the host's menu. A single click only takes
// the focus.
class HostTile : public RecordTile {
    Q_OBJECT
public:
    HostTile(HostsPanel& panel, Host host, Form form, bool indented, int cardWidth, QWidget* parent);
    const Host& host() const { return _host; }

private:
    Host _host;
};

// The hosts section: team groups, own groups and ungrouped hosts as a list or a grid of cards, with
// collapsible group headers. It reads the hosts, groups and devices stores and the list layout, fetches the
// hosts and groups once after its first frame, and re-renders at most once per event-loop turn. The actions
// (connect, SFTP, menus, deletions) are decided by its HostActions; this view shows their dialogs.
class HostsPanel : public RecordPanel, public ViewPrompts, public HostActionsView {
    Q_OBJECT
public:
    explicit HostsPanel(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~HostsPanel() override;

    HostActions& actions() const { return *_actions; }
    const QSet<qint64>& collapsedGroupIds() const { return _collapsedGroupIds; }

    // Gestures of the tiles and headers.
    void connectHost(const Host& host);
    void showHostContextMenu(QPoint globalPosition, const Host& host);
    void showGroupContextMenu(QPoint globalPosition, const HostGroup& group);
    void toggleGroup(qint64 groupId);
    // The online state of the host's device, read during a render.
    std::optional<bool> onlineOf(const Host& host) const;

    // HostActionsView (its notices: ViewPrompts). Shown until the panel starts to go away.
    bool isShown() const override;
    QCoro::Task<std::optional<Workspace>> pickWorkspace(Pick kind, QList<Workspace> workspaces,
                                                        Workspace preselected) override;
    QCoro::Task<> showOffline(Host host) override;
    void openConnectDialog(Host host, qint64 workspaceId) override;

protected:
    void render() override;
    // A host's tile stands for the host, a group's header for the group.
    QVariant recordOf(const QWidget* widget) const override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _groupHeader(const HostGroup& group, int hostCount, QWidget* parent);
    void _showGroupSelect(const Host& host);
    void _removeFromGroup(const Host& host);
    void _deleteHost(const Host& host);
    void _editHost(const Host& host);
    void _showDeleteGroupDialog(const HostGroup& group);

    ProviderRegistry& _registry; // handed on to the dialogs
    SentryReporter& _reporter;
    HostsNotifier& _hosts;
    GroupsNotifier& _groups;
    ValueHolder<QString>& _viewLayout;
    DevicesNotifier* _devices; // none in a build without a device list
    HostActions* _actions = nullptr;
    QSet<qint64> _collapsedGroupIds;
    bool _fetched = false;
    bool _destroying = false;
};

// Adds the home screen's "hosts" section: this panel and the "host" and "group" add dialogs.
void addHostsSection(HomeSections& sections);

} // namespace korvane
