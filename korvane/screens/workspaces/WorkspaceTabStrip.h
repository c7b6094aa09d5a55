#pragma once

#include "models/Workspace.h"
#include "providers/workspaces/WorkspacesNotifier.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>

class QProgressBar;
class QPushButton;

namespace korvane {

class ScrollableTabRow;
class SentryReporter;
class StripTab;
class TabActionDivider;

// The upper of the two strips at the top of the workspace panel (WorkspaceTerminalTabStrip is the lower). It shows
// what it is handed and runs the actions it is handed; its palette follows the dark flag it is given. Every
// control takes the keyboard focus (Tab moves between them; Enter or Space presses; the Menu key or Shift+F10
// opens a tab's menu) and has an accessible name.
//
// The upper strip, 36 px high with a bottom line: the workspaces in the store's order in a scrollable row (a
// thin indeterminate progress bar instead while the first load runs), a divider and the outlined "Add
// Workspace" button. A workspace tab ("workspace-tab-<id>") is selected when its workspace is the store's
// selected one; it is deletable exactly when the store holds more than one workspace: its close button says
// "Delete workspace", otherwise it is dimmed with "The last workspace cannot be deleted" and does nothing. Its
// menu offers Rename and Delete (Delete disabled unless deletable).
class WorkspaceTabStrip : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const Workspace&)> select;
        std::function<void()> add;
        std::function<void(const Workspace&)> rename;
        std::function<void(const Workspace&)> remove; // runs only for a deletable workspace
    };

    // The reporter takes failures of the menus it opens ("workspaces" / "workspaces.tabMenu").
    WorkspaceTabStrip(SentryReporter& reporter, Actions actions, QWidget* parent = nullptr);

    // Shows `state`; tabs of workspaces still listed keep their widgets (and the keyboard focus).
    void setInputs(const WorkspacesState& state, bool dark);

    ScrollableTabRow* row() const { return _row; }
    QProgressBar* progress() const { return _progress; }
    QPushButton* addButton() const { return _add; }
    StripTab* tabFor(qint64 workspaceId) const { return _tabs.value(workspaceId); }
    QList<StripTab*> tabs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new interface language: the strip's own texts follow.
    void changeEvent(QEvent* event) override;

private:
    void _openMenu(const Workspace& workspace, bool deletable, QPoint globalPosition);

    SentryReporter& _reporter;
    Actions _actions;
    ScrollableTabRow* _row = nullptr;
    QProgressBar* _progress = nullptr;
    TabActionDivider* _divider = nullptr;
    QPushButton* _add = nullptr;
    QHash<qint64, StripTab*> _tabs;
    QList<qint64> _order;
    bool _dark = false;
};

} // namespace korvane
