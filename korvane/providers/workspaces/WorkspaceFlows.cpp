/*
 * Runs the dialogs for naming and deleting workspaces and tabs and passes the confirmed result to
 * the stores. The name flows share showWorkspaceNameDialog and differ in their texts and in the
 * submit function they hand it. The deletion flows ask first, then check that both the flows and
 * the view are still there before they change anything.
 */
#include "providers/workspaces/WorkspaceFlows.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/WorkspacesNotifier.h"

namespace korvane {

WorkspaceFlows::WorkspaceFlows(Dependencies deps, WorkspaceFlowsView& view, QObject* parent)
    : QObject(parent)
    , _workspaces(deps.workspaces)
    , _tabs(deps.tabs)
    , _view(view)
{}

QCoro::Task<> WorkspaceFlows::showWorkspaceNameDialog(WorkspaceFlowsView::NameDialog dialog, Submit submit)
{
    const QPointer<WorkspaceFlows> self(this);
    const std::optional<QString> answer = co_await _view.askName(std::move(dialog));
    // This check has to come before submit, because the submit functions of the flows below use
    // the captured this.
    if (!self || !answer)
        co_return;
    // An answer of "  Prod " is submitted as "Prod"; one of spaces only ends the flow.
    const QString name = answer->trimmed();
    if (name.isEmpty())
        co_return;
    co_await submit(name);
}

QCoro::Task<> WorkspaceFlows::addWorkspace()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    co_await showWorkspaceNameDialog({.title = t.addWorkspace(), .confirmLabel = t.create()},
                                     [this](QString name) -> QCoro::Task<bool> {
                                         _tabs.setActiveTab(QStringLiteral("content-workspaces"));
                                         co_return co_await _workspaces.create(std::move(name));
                                     });
}

QCoro::Task<> WorkspaceFlows::renameWorkspace(Workspace workspace)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // Copied first because the same call also moves the workspace into the lambda, and the order
    // in which arguments are evaluated is not fixed.
    const QString initial = workspace.name;
    co_await showWorkspaceNameDialog({.title = t.renameWorkspace(), .confirmLabel = t.save(), .initialName = initial},
                                     [this, workspace = std::move(workspace)](QString name) -> QCoro::Task<bool> {
                                         co_return co_await _workspaces.rename(workspace, std::move(name));
                                     });
}

QCoro::Task<> WorkspaceFlows::showTabRenameDialog(TerminalTab tab)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    const QString tabId = tab.id;
    co_await showWorkspaceNameDialog({.title = t.renameTab(),
                                      .confirmLabel = t.save(),
                                      .initialName = tab.title,
                                      .fieldLabel = t.tabName(),
                                      .hintText = t.terminal()},
                                     [this, tabId](QString name) -> QCoro::Task<bool> {
                                         _tabs.renameTab(tabId, name);
                                         co_return true;
                                     });
}

QCoro::Task<> WorkspaceFlows::confirmDeleteTab(TerminalTab tab)
{
    const QPointer<WorkspaceFlows> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    const bool confirmed = co_await _view.ask({t.deleteTabMessage(tab.title), t.delete_()});
    if (!self || !confirmed || !_view.isShown())
        co_return;
    _tabs.removeTab(tab.id);
}

QCoro::Task<> WorkspaceFlows::confirmDeleteWorkspace(Workspace workspace)
{
    const QPointer<WorkspaceFlows> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    // Kept apart because the workspace is moved into remove, while its id is needed afterwards to
    // find the tabs.
    const qint64 workspaceId = workspace.id;
    // The count selects the message: 0 tabs names only the workspace, 1 uses the singular text,
    // and 3 puts the number into the plural one. It is taken before the question, so the tabs are
    // listed again after the deletion.
    const int open = int(workspaceTabIds(workspaceId).size());
    const QString message = open == 0 ? t.deleteWorkspaceMessage(workspace.name)
        : open == 1                   ? t.deleteWorkspaceCloseTabMessage(workspace.name)
                                      : t.deleteWorkspaceCloseTabsMessage(workspace.name, open);
    const bool confirmed = co_await _view.ask({message, t.delete_()});
    if (!self || !confirmed || !_view.isShown())
        co_return;
    const bool deleted = co_await _workspaces.remove(std::move(workspace));
    if (!self || !deleted)
        co_return;
    // Its tabs close as closing each one would (backend session ended, saved entry removed); the ones opened
    // in it while the question was open too.
    for (const QString& tabId : workspaceTabIds(workspaceId))
        _tabs.removeTab(tabId);
}

// Returns a list of its own, so confirmDeleteWorkspace can remove tabs while looping over it. A
// tab without a workspace never matches, since an empty optional is unequal to any id.
QStringList WorkspaceFlows::workspaceTabIds(qint64 workspaceId) const
{
    QStringList ids;
    for (const TerminalTab& tab : _tabs.state().tabs)
        if (tab.workspaceId == workspaceId)
            ids << tab.id;
    return ids;
}

} // namespace korvane
