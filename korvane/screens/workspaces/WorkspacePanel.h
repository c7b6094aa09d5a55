#pragma once

#include "models/TabKind.h"
#include "models/TabsState.h"
#include "models/Workspace.h"
#include "providers/state/StateHolder.h"
#include "providers/workspaces/WorkspaceGridRules.h"
#include "screens/workspaces/WorkspaceNameDialog.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <vector>

class QVBoxLayout;

namespace korvane {

class HostsNotifier;
class ProviderRegistry;
class RenderScheduler;
class SentryReporter;
class TabSessionSync;
class TabViewLender;
class TabsNotifier;
class UnreadableRecordsNote;
class WorkspaceCanvas;
class WorkspaceFlows;
class WorkspaceGridSettingsNotifier;
class WorkspaceTabStrip;
class WorkspaceTerminalTabStrip;
class WorkspacesNotifier;

// The workspaces section: the strip of workspaces, the strip of the selected workspace's tabs, and the canvas
// that shows the active tab or the workspace's grid. It decides which workspace is shown and which tab is
// active in it, and opens tabs: a local shell, or an SSH or SFTP tab on a host chosen in the host picker.
//
// Made once by the home screen and kept, hidden, while another section is shown (its canvas shows the tabs'
// live views, borrowed from `views`). On creation it refreshes the workspaces, then the hosts, on the next
// turn. Its waiting actions check that it is still shown when they resume and otherwise change nothing.
// Failures of those actions are reported as "workspaces" failures and go no further.
class WorkspacePanel : public QWidget {
    Q_OBJECT
public:
    WorkspacePanel(ProviderRegistry& registry, TabViewLender& views, QWidget* parent = nullptr);
    ~WorkspacePanel() override;

    WorkspaceCanvas* canvas() const { return _canvas; }

    // The strip of workspaces chose a workspace (the selected one again returns to its default id).
    void selectWorkspace(const Workspace& workspace);
    // The tab strip chose a tab id or the workspace's grid id.
    void selectWorkspaceTab(qint64 workspaceId, const QString& id);
    // TabsNotifier::setActiveTab with the workspace's default active id.
    void activateWorkspaceDefault(qint64 workspaceId, const std::vector<TerminalTab>& workspaceTabs);
    // The add menu's actions.
    void openLocalTerminal(qint64 workspaceId);
    // Fetches the hosts afresh, asks for one of the kind's candidates and opens an SSH or SFTP tab on it in
    // the workspace. Started without waiting by the add menu (openHostPicker).
    QCoro::Task<> showHostPicker(Workspace workspace, TabKind kind);
    void openHostPicker(const Workspace& workspace, TabKind kind);
    // Whether the panel is on screen (its waiting actions stop once it is not).
    bool isShown() const { return isVisible(); }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _render();
    void _scheduleDefaultActivation(qint64 workspaceId);
    void _showGridSettings();
    // Runs a naming or deletion flow without waiting for it.
    void _runFlow(const char* operation, QCoro::Task<> flow);
    bool _dark() const;

    SentryReporter& _reporter;
    WorkspacesNotifier& _workspaces;
    TabsNotifier& _tabs;
    HostsNotifier& _hosts;
    TabSessionSync& _sessions;
    ValueHolder<QString>& _layout;
    ValueHolder<WorkspaceExpandedTerminals>& _expanded;
    WorkspaceGridSettingsNotifier& _gridSettings;
    WorkspaceFlowDialogs _flowDialogs;
    WorkspaceFlows* _flows = nullptr;
    RenderScheduler* _renderer = nullptr;
    bool _activationPending = false;

    QVBoxLayout* _column = nullptr;
    WorkspaceTabStrip* _workspaceStrip = nullptr;
    UnreadableRecordsNote* _unreadable = nullptr;
    WorkspaceTerminalTabStrip* _tabStrip = nullptr; // only while a workspace is selected
    WorkspaceCanvas* _canvas = nullptr;
};

class HomeSections;
// Registers the workspaces section's panel with the home screen.
void addWorkspacesSection(HomeSections& sections);

} // namespace korvane
