#pragma once

#include "models/TabsState.h"
#include "models/Workspace.h"
#include "services/UserPrompts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class TabsNotifier;
class WorkspacesNotifier;

// What the naming and deletion flows ask of the view that runs them (the workspace panel): the name dialog and
// the question before a deletion. Tests answer them with a recorder.
class WorkspaceFlowsView : public virtual UserPrompts {
public:
    // The name dialog's texts: the title, the confirm button's label, the text the field starts with, and the
    // field's label and placeholder (none: the dialog's own "Workspace Name" and "Production").
    struct NameDialog {
        QString title;
        QString confirmLabel;
        QString initialName;
        std::optional<QString> fieldLabel;
        std::optional<QString> hintText;

        friend bool operator==(const NameDialog&, const NameDialog&) = default;
    };

    // (UserPrompts: a deletion confirmed after the view went does nothing; ask puts the question before one.)

    // The name dialog, modal; the field's text as typed (untrimmed), or none when it closed without a name.
    virtual QCoro::Task<std::optional<QString>> askName(NameDialog dialog) = 0;
};

// The flows that name, rename and delete workspaces and tabs, run by the workspace panel for its strips:
//
// | flow                    | asks                                          | then                               |
// |-------------------------|-----------------------------------------------|------------------------------------|
// | addWorkspace            | "Add Workspace" / "Create", empty             | active id "content-workspaces",    |
// |                         |                                               | then WorkspacesNotifier::create    |
// | renameWorkspace(w)      | "Rename Workspace" / "Save", w's name         | WorkspacesNotifier::rename         |
// | showTabRenameDialog(t)  | "Rename Tab" / "Save", t's title, "Tab Name", | TabsNotifier::renameTab            |
// |                         | hint "Terminal"                               |                                    |
// | confirmDeleteWorkspace  | Delete workspace "<name>"? / "Delete", or     | WorkspacesNotifier::remove; once   |
// |                         | Delete workspace "<name>" and close its 3     | deleted, TabsNotifier::removeTab   |
// |                         | tabs? (its tab, for one) while it has tabs    | for each of its tabs               |
// | confirmDeleteTab        | Delete tab "<title>"? / "Delete"              | TabsNotifier::removeTab            |
//
// A name flow trims the dialog's answer and stops on none or a blank; otherwise it submits at once (a rename
// sends the name even when unchanged). A deletion runs only when confirmed and the view is still shown. The
// stores decide the rest: a refused or failed create, rename or delete leaves the store's error text and the
// list as it was (so a failed create leaves the previous workspace selected with "content-workspaces" active),
// and the last workspace is never deleted; a workspace that was not deleted keeps its tabs. Every flow that
// resumes after its owner was destroyed does nothing.
//
// Texts come from the nearest LocalizationScope above the flows (their parent). UI thread only; the stores and
// the view must outlive the flows.
class WorkspaceFlows : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        WorkspacesNotifier& workspaces;
        TabsNotifier& tabs;
    };
    // Takes the trimmed name; answers whether the store took it (not looked at by the flows).
    using Submit = std::function<QCoro::Task<bool>(QString name)>;

    WorkspaceFlows(Dependencies deps, WorkspaceFlowsView& view, QObject* parent);

    // The name dialog flow behind the three uses below.
    QCoro::Task<> showWorkspaceNameDialog(WorkspaceFlowsView::NameDialog dialog, Submit submit);

    QCoro::Task<> addWorkspace();
    QCoro::Task<> renameWorkspace(Workspace workspace);
    QCoro::Task<> showTabRenameDialog(TerminalTab tab);
    QCoro::Task<> confirmDeleteTab(TerminalTab tab);
    QCoro::Task<> confirmDeleteWorkspace(Workspace workspace);

    // The ids of the tabs of that workspace, in list order.
    QStringList workspaceTabIds(qint64 workspaceId) const;

private:
    WorkspacesNotifier& _workspaces;
    TabsNotifier& _tabs;
    WorkspaceFlowsView& _view;
};

} // namespace korvane
