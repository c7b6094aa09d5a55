/*
 * Joins the workspace state to the two strips and the canvas, and turns the strips' actions into
 * state changes. A change of the workspaces, the tabs or the layout asks the renderer for a pass,
 * and _render then feeds the strips from the current state. The strips answer through callbacks
 * that call the notifiers directly or start a coroutine with runDetached. When the state calls for
 * a default active tab, _render schedules its activation for the next turn instead of changing
 * state while it draws. Code that resumes after a wait checks that the panel still exists and is
 * visible before it goes on.
 */
#include "screens/workspaces/WorkspacePanel.h"

#include "screens/home/HomeSections.h"
#include "screens/workspaces/GridSettingsPopover.h"
#include "screens/workspaces/HostPickerDialog.h"
#include "screens/workspaces/WorkspaceCanvas.h"
#include "screens/workspaces/WorkspaceTabStrip.h"
#include "screens/workspaces/WorkspaceTerminalTabStrip.h"
#include "widgets/common/DialogKit.h"

#include "providers/app/AppProviders.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/WorkspaceFlows.h"
#include "providers/workspaces/WorkspaceGridSettings.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/UnreadableRecordsNote.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

WorkspacePanel::WorkspacePanel(ProviderRegistry& registry, TabViewLender& views, QWidget* parent)
    : QWidget(parent)
    , _reporter(registry.read(sentryReporterProvider))
    , _workspaces(registry.read(workspacesProvider))
    , _tabs(registry.read(tabsProvider))
    , _hosts(registry.read(hostsProvider))
    , _sessions(registry.read(tabSessionSyncProvider))
    , _layout(registry.read(hostTerminalLayoutProvider))
    , _expanded(registry.read(workspaceExpandedTerminalProvider))
    , _gridSettings(registry.read(workspaceGridSettingsProvider))
    , _flowDialogs(this, [this] { return _dark(); })
{
    setObjectName(QStringLiteral("panel-workspaces"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _flows = new WorkspaceFlows({.workspaces = _workspaces, .tabs = _tabs}, _flowDialogs, this);
    _workspaceStrip = new WorkspaceTabStrip(
        _reporter,
        {.select = [this](const Workspace& w) { selectWorkspace(w); },
         .add = [this] { _runFlow("workspaces.add", _flows->addWorkspace()); },
         .rename = [this](const Workspace& w) { _runFlow("workspaces.rename", _flows->renameWorkspace(w)); },
         .remove = [this](const Workspace& w) { _runFlow("workspaces.delete", _flows->confirmDeleteWorkspace(w)); }},
        this);
    _column->addWidget(_workspaceStrip);
    // The tab strip's actions work on the workspace that was selected when the panel last showed it.
    const auto selected = [this] { return _workspaces.state().selectedWorkspace(); };
    // The callbacks that need a workspace look the selection up when they run, and do nothing when
    // there is none. close removes the tab at once, while remove goes through confirmDeleteTab.
    _tabStrip = new WorkspaceTerminalTabStrip(
        _reporter, _layout,
        {.select =
             [this, selected](const QString& id) {
                 if (const std::optional<Workspace> w = selected())
                     selectWorkspaceTab(w->id, id);
             },
         .close = [this](const QString& tabId) { _tabs.removeTab(tabId); },
         .rename = [this](const TerminalTab& t) { _runFlow("workspaces.renameTab", _flows->showTabRenameDialog(t)); },
         .remove = [this](const TerminalTab& t) { _runFlow("workspaces.deleteTab", _flows->confirmDeleteTab(t)); },
         .addSsh =
             [this, selected] {
                 if (const std::optional<Workspace> w = selected())
                     openHostPicker(*w, TabKind::ssh);
             },
         .addSftp =
             [this, selected] {
                 if (const std::optional<Workspace> w = selected())
                     openHostPicker(*w, TabKind::sftp);
             },
         .addLocalShell =
             [this, selected] {
                 if (const std::optional<Workspace> w = selected())
                     openLocalTerminal(w->id);
             },
         .setActiveTab = [this](const QString& id) { _tabs.setActiveTab(id); },
         .gridSettingsButton = [this](QWidget* parent) -> QWidget* {
             return new GridSettingsButton(_gridSettings, parent);
         }},
        this);
    _column->addWidget(_tabStrip);
    // Workspaces whose records could not be read are not in the strip; this says how many.
    _unreadable = new UnreadableRecordsNote(this);
    _column->addWidget(_unreadable);
    _canvas = new WorkspaceCanvas(registry, views, this);
    _column->addWidget(_canvas, 1);

    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &WorkspacePanel::_render);
    // The strips are fed from these three holders. The grid settings go past the renderer,
    // straight to the canvas.
    for (StateHolderBase* holder : std::initializer_list<StateHolderBase*>{&_workspaces, &_tabs, &_layout})
        connect(holder, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    connect(&_gridSettings, &StateHolderBase::changed, this, &WorkspacePanel::_showGridSettings);
    _showGridSettings();

    // The workspaces afresh, then the hosts the picker offers, once the current turn is done.
    const QPointer<WorkspacePanel> self(this);
    // Taken as pointers so that the coroutine reaches the notifiers without going through the
    // panel, which may be gone after the wait.
    WorkspacesNotifier* workspaces = &_workspaces;
    HostsNotifier* hosts = &_hosts;
    // With the panel as context, the call is dropped if the panel is destroyed before the turn
    // ends.
    QTimer::singleShot(0, this, [this, self, workspaces, hosts] {
        runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.panelStartup"),
                    [self, workspaces, hosts]() -> QCoro::Task<> {
                        co_await workspaces->refresh();
                        // A panel hidden meanwhile does not fetch the hosts now. showHostPicker
                        // fetches them itself, so the picker does not rely on this.
                        if (!self || !self->isShown())
                            co_return;
                        co_await hosts->fetch();
                    });
    });
    _render();
}

WorkspacePanel::~WorkspacePanel() = default;

void WorkspacePanel::selectWorkspace(const Workspace& workspace)
{
    _workspaces.select(workspace);
    // Passing no terminal clears the workspace's expanded entry, so choosing the selected
    // workspace again also leads back from an expanded terminal.
    _expanded.set(withExpandedTerminal(_expanded.value(), workspace.id, std::nullopt));
    activateWorkspaceDefault(workspace.id, tabsOfWorkspace(_tabs.state().tabs, workspace.id));
}

void WorkspacePanel::selectWorkspaceTab(qint64 workspaceId, const QString& id)
{
    // Only the grid id clears the expanded terminal; choosing a plain tab leaves that entry as it
    // was.
    if (id == workspaceGridId(workspaceId))
        _expanded.set(withExpandedTerminal(_expanded.value(), workspaceId, std::nullopt));
    _tabs.setActiveTab(id);
}

void WorkspacePanel::activateWorkspaceDefault(qint64 workspaceId, const std::vector<TerminalTab>& workspaceTabs)
{
    _tabs.setActiveTab(
        defaultWorkspaceActiveTabId(workspaceId, workspaceTabs, _layout.value() == QLatin1String("grid")));
}

void WorkspacePanel::openLocalTerminal(qint64 workspaceId)
{
    _tabs.openLocalTerminal(workspaceId);
}

// The workspace is taken by value because openHostPicker starts this coroutine and returns, and a
// reference could end before the first wait is over. The order is fetch, choose, open, and after
// both the fetch and the dialog the panel is checked again.
QCoro::Task<> WorkspacePanel::showHostPicker(Workspace workspace, TabKind kind)
{
    const QPointer<WorkspacePanel> self(this);
    // Bound to locals before the first wait, so that later steps need no member of a panel that
    // may be gone.
    HostsNotifier& hosts = _hosts;
    TabsNotifier& tabs = _tabs;
    TabSessionSync& sessions = _sessions;
    SentryReporter& reporter = _reporter;
    co_await hosts.fetch();
    if (!self || !self->isShown())
        co_return;
    auto* dialog = new HostPickerDialog(kind, hostPickerCandidates(hosts.state(), kind), this);
    const QPointer<HostPickerDialog> d(dialog);
    const int result = co_await runDialog(dialog);
    // Read before the dialog is deleted. d is null if the dialog went away with its parent, which
    // counts as no choice.
    const std::optional<Host> chosen = d && result == QDialog::Accepted ? d->selected() : std::nullopt;
    if (d)
        d->deleteLater();
    if (!chosen || !self || !self->isShown())
        co_return;
    // connectHost is awaited, so its failure belongs to this coroutine's own operation,
    // workspaces.hostPicker. openSftp is started apart and reports as sftp. A kind other than ssh
    // takes the second branch.
    if (kind == TabKind::ssh) {
        co_await sessions.connectHost(*chosen, workspace.id);
    } else {
        runDetached(reporter, QStringLiteral("sftp"), QStringLiteral("workspaces.openSftp"),
                    tabs.openSftp(*chosen, workspace.id));
    }
}

void WorkspacePanel::openHostPicker(const Workspace& workspace, TabKind kind)
{
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.hostPicker"),
                showHostPicker(workspace, kind));
}

void WorkspacePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _renderer->request(); // an activation skipped while hidden runs now
}

void WorkspacePanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) // a new theme: the strips follow on the next turn
        _renderer->request();
}

bool WorkspacePanel::_dark() const
{
    return ThemeScope::themeOf(this).dark;
}

// A QCoro task starts when it is called, so the flow has already run up to its first wait when it
// arrives here; this adds the reporting of its failure.
void WorkspacePanel::_runFlow(const char* operation, QCoro::Task<> flow)
{
    runDetached(_reporter, QStringLiteral("workspaces"), QString::fromLatin1(operation), std::move(flow));
}

void WorkspacePanel::_showGridSettings()
{
    const WorkspaceGridSettings& settings = _gridSettings.state();
    _canvas->setGridMetrics(WorkspaceGridMetrics{.columns = settings.columns,
                                                 .cardHeight = settings.cardHeight,
                                                 .columnSpacing = settings.columnSpacing,
                                                 .rowSpacing = settings.rowSpacing});
}

void WorkspacePanel::_render()
{
    const WorkspacesState& workspaces = _workspaces.state();
    const TabsState& tabs = _tabs.state();
    const bool dark = _dark();
    _workspaceStrip->setInputs(workspaces, dark);
    _unreadable->setCount(workspaces.unreadable);
    if (const std::optional<Workspace> selected = workspaces.selectedWorkspace()) {
        // The strip gets the selected workspace's tabs but the active id of the whole app, so no
        // tab is marked while the active one belongs elsewhere.
        _tabStrip->setInputs(*selected, tabsOfWorkspace(tabs.tabs, selected->id), tabs.activeTabId, dark);
        _tabStrip->show();
    } else {
        _tabStrip->hide();
    }
    if (const std::optional<Workspace> selected = workspaces.selectedWorkspace();
        selected && workspaceNeedsDefaultActiveId(workspaces, tabs))
        _scheduleDefaultActivation(selected->id);
}

void WorkspacePanel::_scheduleDefaultActivation(qint64 workspaceId)
{
    // Several renders may come before the turn ends; one waiting call is enough.
    if (_activationPending)
        return;
    _activationPending = true;
    // After the current turn, and only if this panel still shows the same workspace.
    QTimer::singleShot(0, this, [this, workspaceId] {
        // Cleared first, so that a return below does not block later requests.
        _activationPending = false;
        const std::optional<Workspace> selected = _workspaces.state().selectedWorkspace();
        // The selection may have moved or the panel been hidden since. showEvent asks for a
        // render, and with it this check, when the panel is back.
        if (!isShown() || !selected || selected->id != workspaceId)
            return;
        // Asked again, because a click may have set an active id since the render.
        if (!workspaceNeedsDefaultActiveId(_workspaces.state(), _tabs.state()))
            return;
        activateWorkspaceDefault(workspaceId, tabsOfWorkspace(_tabs.state().tabs, workspaceId));
    });
}

void addWorkspacesSection(HomeSections& sections)
{
    // Only a factory is registered here; the panel is built when that is called.
    sections.add(Section::workspaces,
                 HomeSection{
                     .tabPanel = [](ProviderRegistry& registry, TabViewLender& views, QWidget* parent) -> QWidget* {
                         return new WorkspacePanel(registry, views, parent);
                     },
                 });
}

} // namespace korvane
