/*
 * Turns plain lists of tabs, workspaces and hosts into decisions about what to show, without
 * changing its inputs. The filters at the top feed the rest: workspaceCanvasPlan narrows the tabs
 * to one workspace, picks a content kind and splits the section's tabs into shown and hidden ids.
 * workspaceGridGeometry works from ids and numbers alone, placing one card per id. The expansion
 * map is changed by copying, and the provider at the end holds it.
 */
#include "providers/workspaces/WorkspaceGridRules.h"
#include "providers/workspaces/WorkspacesProviders.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

bool isTerminal(const TerminalTab& tab)
{
    return tab.type == TabKind::ssh || tab.type == TabKind::shell;
}

QStringList idsOf(const std::vector<TerminalTab>& tabs)
{
    QStringList ids;
    for (const TerminalTab& tab : tabs)
        ids << tab.id;
    return ids;
}

} // namespace

QString workspaceGridId(qint64 workspaceId)
{
    return QStringLiteral("grid-workspace-") + QString::number(workspaceId);
}

std::vector<TerminalTab> tabsOfWorkspace(const std::vector<TerminalTab>& tabs, std::optional<qint64> workspaceId)
{
    std::vector<TerminalTab> out;
    // Without this return a null id would equal the null workspaceId of tabs that belong to no
    // workspace, and those tabs would be picked.
    if (!workspaceId)
        return out;
    std::copy_if(tabs.begin(), tabs.end(), std::back_inserter(out),
                 [&](const TerminalTab& tab) { return tab.workspaceId == workspaceId; });
    return out;
}

std::vector<TerminalTab> workspaceSectionTabs(const std::vector<TerminalTab>& tabs)
{
    std::vector<TerminalTab> out;
    std::copy_if(tabs.begin(), tabs.end(), std::back_inserter(out), [](const TerminalTab& tab) {
        return tab.group == Section::workspaces && tab.workspaceId.has_value();
    });
    return out;
}

std::vector<TerminalTab> workspaceTerminalTabs(const std::vector<TerminalTab>& tabs)
{
    std::vector<TerminalTab> out;
    std::copy_if(tabs.begin(), tabs.end(), std::back_inserter(out), isTerminal);
    return out;
}

QString defaultWorkspaceActiveTabId(qint64 workspaceId, const std::vector<TerminalTab>& workspaceTabs, bool gridLayout)
{
    // With workspace 7 and tabs [sftp "a", ssh "b"], the grid layout gives "grid-workspace-7" and
    // the other layout gives "a". With "a" alone both give "a", as a grid needs a terminal tab.
    if (gridLayout && std::any_of(workspaceTabs.begin(), workspaceTabs.end(), isTerminal))
        return workspaceGridId(workspaceId);
    if (!workspaceTabs.empty())
        return workspaceTabs.front().id;
    return kWorkspacesEmptyId;
}

bool activeIdBelongsToWorkspace(const QString& activeId, qint64 workspaceId,
                                const std::vector<TerminalTab>& workspaceTabs)
{
    // The grid id counts even when the layout is not a grid or no terminal tab is left;
    // workspaceCanvasPlan then falls back to the first tab.
    return activeId == workspaceGridId(workspaceId) ||
        std::any_of(workspaceTabs.begin(), workspaceTabs.end(),
                    [&](const TerminalTab& tab) { return tab.id == activeId; });
}

bool workspaceNeedsDefaultActiveId(const WorkspacesState& workspaces, const TabsState& tabs)
{
    const std::optional<Workspace> selected = workspaces.selectedWorkspace();
    if (!selected)
        return false;
    const std::vector<TerminalTab> own = tabsOfWorkspace(tabs.tabs, selected->id);
    // An empty workspace asks for nothing. For one with tabs, defaultWorkspaceActiveTabId gives an
    // id that activeIdBelongsToWorkspace accepts, so once it is active this turns false.
    return !own.empty() && !activeIdBelongsToWorkspace(tabs.activeTabId, selected->id, own);
}

QList<Host> hostPickerCandidates(const QList<Host>& hosts, TabKind kind)
{
    QList<Host> out;
    for (const Host& host : hosts) {
        if ((kind == TabKind::ssh && host.allowsTerminal()) || (kind == TabKind::sftp && host.allowsSftp()))
            out << host;
    }
    return out;
}

WorkspaceCanvasPlan workspaceCanvasPlan(const WorkspacesState& workspaces, const TabsState& tabs, bool gridLayout)
{
    using Content = WorkspaceCanvasPlan::Content;
    WorkspaceCanvasPlan plan;
    // Loading and error count only while the list is empty, so a reload with workspaces at hand
    // leaves the canvas as it is. Loading is tested first and wins over an error.
    if (workspaces.workspaces.isEmpty()) {
        if (workspaces.isLoading) {
            plan.content = Content::loading;
            return plan;
        }
        if (workspaces.error) {
            plan.content = Content::loadFailed;
            plan.error = workspaces.error;
            return plan;
        }
    }
    const std::vector<TerminalTab> section = workspaceSectionTabs(tabs.tabs);
    const std::optional<Workspace> selected = workspaces.selectedWorkspace();
    // selectedWorkspace() falls back to the first workspace, so null here means the list is empty.
    if (!selected) {
        plan.content = Content::noWorkspaces;
        plan.hiddenIds = idsOf(section);
        return plan;
    }
    plan.workspaceId = selected->id;
    const std::vector<TerminalTab> own = tabsOfWorkspace(tabs.tabs, selected->id);
    plan.gridTabIds = idsOf(workspaceTerminalTabs(own));
    // If the grid id is active but the layout is off or no terminal tab is left, this is false and
    // no tab matches the active id, so the first tab is shown as a single one.
    const bool grid = gridLayout && tabs.activeTabId == workspaceGridId(selected->id) && !plan.gridTabIds.isEmpty();
    const auto active =
        std::find_if(own.begin(), own.end(), [&](const TerminalTab& tab) { return tab.id == tabs.activeTabId; });
    if (active != own.end())
        plan.shownTabId = active->id;
    else if (!own.empty())
        plan.shownTabId = own.front().id;
    if (own.empty())
        plan.content = Content::emptyWorkspace;
    else if (grid)
        plan.content = Content::grid;
    else
        plan.content = Content::single;
    if (grid)
        plan.shownIds = plan.gridTabIds;
    else if (!plan.shownTabId.isEmpty())
        plan.shownIds = {plan.shownTabId};
    // This must follow the filling of shownIds, which reads shownTabId. In the grid the field
    // holds a leftover fallback tab that would make equal plans compare as different.
    if (plan.content != Content::single)
        plan.shownTabId.clear();
    // The section spans every workspace. With ssh "a" and sftp "b" in workspace 7 and shell "c" in
    // workspace 8, the grid of 7 shows "a" and hides "b" and "c".
    for (const TerminalTab& tab : section) {
        if (!plan.shownIds.contains(tab.id))
            plan.hiddenIds << tab.id;
    }
    return plan;
}

WorkspaceGridGeometry workspaceGridGeometry(const QStringList& tabIds, double width, double height,
                                            const WorkspaceGridMetrics& metrics,
                                            const std::optional<QString>& expandedId)
{
    WorkspaceGridGeometry g;
    g.usable = width - (kWorkspaceGridMarginLeft + kWorkspaceGridMarginRight);
    // Also guards the arithmetic below: with no tabs the clamp would have an upper bound under its
    // lower one.
    if (g.usable <= 0 || tabIds.isEmpty())
        return g;
    // An id that is no longer among the tabs is dropped; kept, it would hide every card.
    if (expandedId && tabIds.contains(*expandedId))
        g.expandedId = expandedId;
    // The thresholds apply to the usable width, so two columns start at a width of 858 and three
    // at 1538.
    const int automatic = g.usable >= 1500 ? 3 : g.usable >= 820 ? 2 : 1;
    const int wanted = metrics.columns > 0 ? metrics.columns : automatic;
    g.columns = std::clamp(wanted, 1, int(tabIds.size()));
    g.cardWidth = (g.usable - (g.columns - 1) * metrics.columnSpacing) / g.columns;
    // Rounds up in integers: 5 tabs in 2 columns give (5 + 1) / 2 = 3 rows.
    const int rows = int((tabIds.size() + g.columns - 1) / g.columns);
    const double inner = height - kWorkspaceGridMarginTop - kWorkspaceGridMarginBottom;
    const double least = std::max(metrics.cardHeight, kWorkspaceGridMinCardHeight);
    // With height 1000, 3 rows, spacing 10 and setting 400, the share is (980 - 20) / 3 = 320, so
    // cards take 400 and contentHeight ends at 1240.
    g.cardHeight = std::max((inner - (rows - 1) * metrics.rowSpacing) / rows, least);
    g.expandedHeight = std::max(height - 20, metrics.cardHeight);
    // The cards flow left to right and wrap, as a wrapping row of fixed-size boxes does.
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    bool rowEmpty = true;
    for (const QString& id : tabIds) {
        WorkspaceGridCard card;
        card.tabId = id;
        // Hidden cards keep their place in the list but do not move the cursor, so the expanded
        // card lands at the top left whatever its index.
        if (g.expandedId && *g.expandedId != id) {
            card.hidden = true;
            g.cards << card;
            continue;
        }
        card.expanded = g.expandedId.has_value();
        // Wide gaps can push the computed width below zero: usable 100 with 3 columns and spacing
        // 60 gives -20 / 3.
        card.width = card.expanded ? g.usable : std::max(0.0, g.cardWidth);
        card.height = card.expanded ? g.expandedHeight : g.cardHeight;
        // The half pixel absorbs rounding, which could otherwise wrap the last card of a full row.
        // With usable 1000 and two 495 wide cards, the second ends at 505 + 495 = 1000 and stays;
        // a third would end at 1505 and wraps. A row's first card never wraps, however wide.
        if (!rowEmpty && x + card.width > g.usable + 0.5) {
            y += rowHeight + metrics.rowSpacing;
            x = 0;
            rowHeight = 0;
            rowEmpty = true;
        }
        card.x = kWorkspaceGridMarginLeft + x;
        card.y = kWorkspaceGridMarginTop + y;
        x += card.width + metrics.columnSpacing;
        rowHeight = std::max(rowHeight, card.height);
        rowEmpty = false;
        g.cards << card;
    }
    g.contentHeight = kWorkspaceGridMarginTop + y + rowHeight + kWorkspaceGridMarginBottom;
    return g;
}

WorkspaceExpandedTerminals withExpandedTerminal(const WorkspaceExpandedTerminals& map, qint64 workspaceId,
                                                std::optional<QString> tabId)
{
    WorkspaceExpandedTerminals copy = map;
    // A null tabId is stored as an entry, not removed; it reads as no expanded card.
    copy.insert(workspaceId, std::move(tabId));
    return copy;
}

const Provider<ValueHolder<WorkspaceExpandedTerminals>> workspaceExpandedTerminalProvider{
    "workspaceExpandedTerminalProvider",
    [](ProviderRegistry&) { return std::make_unique<ValueHolder<WorkspaceExpandedTerminals>>(); }};

} // namespace korvane
