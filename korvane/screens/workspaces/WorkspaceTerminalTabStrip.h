#pragma once

#include "models/TabsState.h"
#include "models/Workspace.h"
#include "providers/state/StateHolder.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QToolButton;

namespace korvane {

class ScrollableTabRow;
class SentryReporter;
class StripTab;
class TabActionDivider;
class WorkspaceLayoutToggle;

// The lower of the two strips at the top of the workspace panel (WorkspaceTabStrip is the upper). It shows what it
// is handed and runs the actions it is handed; its palette follows the dark flag it is given. Every control takes
// the keyboard focus (Tab moves between them; Enter or Space presses; the Menu key or Shift+F10 opens a tab's
// menu) and has an accessible name.
//
// The lower strip, 34 px high with a bottom line, for the selected workspace. Watches the terminal layout.
// With terminal tabs (ssh, shell) and the layout "grid" it starts with the fixed Grid tab
// ("workspace-grid-tab", no close, no menu; active on "grid-workspace-<id>") and lists only the SFTP and browser
// tabs; otherwise it lists every tab ("workspace-terminal-tab-<tab id>"). Then a divider, the add button and its
// menu, the grid settings button (only while the Grid tab is active), the layout switch and 6 px.
//
// The layout switch (Grid, then Tabs) does nothing for the layout in force; otherwise, on the next event-loop
// turn, it sets the layout and activates the workspace's grid (layout "grid" with a terminal tab), else its last
// tab, else "content-workspaces".
class WorkspaceTerminalTabStrip : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString& id)> select;
        std::function<void(const QString& tabId)> close;
        std::function<void(const TerminalTab&)> rename;
        std::function<void(const TerminalTab&)> remove;
        std::function<void()> addSsh;
        std::function<void()> addSftp;
        std::function<void()> addLocalShell;
        // The layout switch's change of the active id (TabsNotifier::setActiveTab).
        std::function<void(const QString& id)> setActiveTab;
        // Makes the grid settings button (its pop-over is its own); none: no button.
        std::function<QWidget*(QWidget* parent)> gridSettingsButton;
    };

    // `layout` is the application-wide terminal layout ("tabs" or "grid"), read and written here.
    WorkspaceTerminalTabStrip(SentryReporter& reporter, ValueHolder<QString>& layout, Actions actions,
                              QWidget* parent = nullptr);

    void setInputs(const Workspace& workspace, std::vector<TerminalTab> tabs, const QString& activeTabId, bool dark);

    // What the strip lists for these inputs: whether the Grid tab shows, and the ids of the listed tabs.
    struct Listing {
        bool gridShown = false;
        QStringList tabIds;
    };
    static Listing listing(const QString& layout, const std::vector<TerminalTab>& tabs);
    // The id the layout switch activates after switching to `layout`.
    static QString activeIdAfterSwitch(const QString& layout, qint64 workspaceId, const std::vector<TerminalTab>& tabs);
    static QString gridId(qint64 workspaceId);

    ScrollableTabRow* row() const { return _row; }
    StripTab* gridTab() const { return _gridTab; }
    StripTab* tabFor(const QString& tabId) const { return _tabs.value(tabId); }
    QList<StripTab*> listedTabs() const;
    QToolButton* addButton() const { return _add; }
    QAbstractButton* gridLayoutButton() const { return _gridButton; }
    QAbstractButton* tabsLayoutButton() const { return _tabsButton; }
    // The grid settings button while shown, else null.
    QWidget* gridSettingsButton() const;

    // The layout switch's action.
    void setLayout(const QString& layout);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new interface language: the strip's own texts follow.
    void changeEvent(QEvent* event) override;

private:
    void _render();
    void _openAddMenu();
    void _openMenu(const TerminalTab& tab, QPoint globalPosition);

    SentryReporter& _reporter;
    ValueHolder<QString>& _layout;
    Actions _actions;
    Workspace _workspace;
    std::vector<TerminalTab> _tabList;
    QString _activeTabId;
    bool _dark = false;

    StripTab* _gridTab = nullptr;
    ScrollableTabRow* _row = nullptr;
    TabActionDivider* _divider = nullptr;
    QToolButton* _add = nullptr;
    QWidget* _gridSettings = nullptr;
    WorkspaceLayoutToggle* _toggle = nullptr;
    QAbstractButton* _gridButton = nullptr;
    QAbstractButton* _tabsButton = nullptr;
    QHash<QString, StripTab*> _tabs;
};

} // namespace korvane
