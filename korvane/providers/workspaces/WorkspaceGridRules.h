#pragma once
// The decisions of the workspaces section as plain functions over the stores' values: which tabs a workspace
// shows, its default active id, the hosts the picker offers, what the canvas shows and the grid's geometry.
// No widgets; the panel and the canvas only show what these say.

#include "models/Host.h"
#include "models/TabsState.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "providers/workspaces/WorkspacesNotifier.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace korvane {

// "grid-workspace-" + the id in decimal: the workspace's grid is shown.
QString workspaceGridId(qint64 workspaceId);
// No tab of the section is shown.
inline const QString kWorkspacesEmptyId = QStringLiteral("content-workspaces");

// The tabs of one workspace, in list order (their group is not tested).
std::vector<TerminalTab> tabsOfWorkspace(const std::vector<TerminalTab>& tabs, std::optional<qint64> workspaceId);
// Every tab of the workspaces group that carries a workspace id, whatever the workspace, in list order.
std::vector<TerminalTab> workspaceSectionTabs(const std::vector<TerminalTab>& tabs);
// The SSH and local shell tabs of `tabs`, in order.
std::vector<TerminalTab> workspaceTerminalTabs(const std::vector<TerminalTab>& tabs);

// The default active id of a workspace: its grid id in the grid layout when it has an SSH or shell tab, else
// its first tab's id, else the empty id.
QString defaultWorkspaceActiveTabId(qint64 workspaceId, const std::vector<TerminalTab>& workspaceTabs, bool gridLayout);
// Whether `activeId` belongs to the workspace: its grid id or one of its tabs' ids.
bool activeIdBelongsToWorkspace(const QString& activeId, qint64 workspaceId,
                                const std::vector<TerminalTab>& workspaceTabs);
// Whether the shown workspace needs its default id: a workspace with tabs whose active id is not its own.
bool workspaceNeedsDefaultActiveId(const WorkspacesState& workspaces, const TabsState& tabs);

// The hosts the picker offers for `kind` (ssh or sftp), in the list's order: those that allow the terminal,
// or SFTP. Any other kind offers none.
QList<Host> hostPickerCandidates(const QList<Host>& hosts, TabKind kind);

// What the canvas shows, bottom to top: every section tab not in `shownIds` stays alive, hidden; above them
// one of the contents below.
struct WorkspaceCanvasPlan {
    enum class Content {
        loading,        // the workspaces load for the first time: a progress indicator, no surface at all
        loadFailed,     // failed with an empty list: the error, no surface at all
        noWorkspaces,   // no workspace: the message over the hidden surfaces
        emptyWorkspace, // the selected workspace has no tabs
        grid,           // the grid of `gridTabIds`
        single,         // the one tab `shownTabId`
    };
    Content content = Content::noWorkspaces;
    std::optional<qint64> workspaceId;
    QStringList gridTabIds; // the selected workspace's SSH and shell tabs, in list order
    QString shownTabId;     // single: the tab shown filling the canvas
    QStringList shownIds;   // the ids shown above the hidden holder
    QStringList hiddenIds;  // the section tabs kept alive, hidden (in list order)
    std::optional<QString> error;

    friend bool operator==(const WorkspaceCanvasPlan&, const WorkspaceCanvasPlan&) = default;
};
WorkspaceCanvasPlan workspaceCanvasPlan(const WorkspacesState& workspaces, const TabsState& tabs, bool gridLayout);

// The numbers of the grid settings that shape the grid (0 columns: automatic).
struct WorkspaceGridMetrics {
    int columns = 2;
    double cardHeight = 400.0;
    double columnSpacing = 10.0;
    double rowSpacing = 10.0;
};

// The least card height the grid allows: the card height slider's least value. A stored setting below it (set by
// hand) counts as this.
inline constexpr double kWorkspaceGridMinCardHeight = 180.0;

// The grid's margins inside its scrolling list: 10 left, top and bottom, 28 right.
inline constexpr int kWorkspaceGridMarginLeft = 10;
inline constexpr int kWorkspaceGridMarginTop = 10;
inline constexpr int kWorkspaceGridMarginRight = 28;
inline constexpr int kWorkspaceGridMarginBottom = 10;

struct WorkspaceGridCard {
    QString tabId;
    bool hidden = false;   // another card is expanded: kept alive at zero size
    bool expanded = false; // this card spans the usable width
    double x = 0;          // inside the list, margins included
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const WorkspaceGridCard&, const WorkspaceGridCard&) = default;
};

struct WorkspaceGridGeometry {
    double usable = 0; // width - 38; nothing is shown when not above 0
    int columns = 0;   // after the clamp to 1..number of tabs
    double cardWidth = 0;
    double cardHeight = 0; // the rows share the height left by the margins and gaps, down to the setting
    double expandedHeight = 0;
    std::optional<QString> expandedId; // only when it is one of the grid's tabs
    QList<WorkspaceGridCard> cards;    // one per tab, in order; empty when nothing is shown
    double contentHeight = 0;          // of the laid-out cards, margins included

    friend bool operator==(const WorkspaceGridGeometry&, const WorkspaceGridGeometry&) = default;
};
// The grid of `tabIds` in a list of `width` x `height` with `metrics`; `expandedId` is the workspace's entry
// of the expansion map. The card height setting is the least height of a card: the cards share the list as the
// host grid's cells share theirs (rows = ceil(cards / columns), each card (height - 20 - (rows - 1) x row
// spacing) / rows high) while that gives each at least the setting; below it every card takes the setting and
// the list scrolls. A setting below kWorkspaceGridMinCardHeight counts as that. An expanded card takes the
// larger of height - 20 and the setting.
WorkspaceGridGeometry workspaceGridGeometry(const QStringList& tabIds, double width, double height,
                                            const WorkspaceGridMetrics& metrics,
                                            const std::optional<QString>& expandedId);

// The tab expanded in each workspace's grid (none: every card is shown). Replaced whole on every change.
using WorkspaceExpandedTerminals = QMap<qint64, std::optional<QString>>;
// A copy of `map` with the workspace's entry set.
WorkspaceExpandedTerminals withExpandedTerminal(const WorkspaceExpandedTerminals& map, qint64 workspaceId,
                                                std::optional<QString> tabId);
} // namespace korvane
