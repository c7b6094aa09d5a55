/*
 * Answers the assistant's questions about tab panels from the tab list and forwards its changes
 * there, keeping no copy that could go stale.
 */
#include "providers/TabListAiPanels.h"

#include "providers/TabsNotifier.h"

namespace korvane {

bool TabListAiPanels::aiPanelOpen(const QString& tabId) const
{
    for (const TerminalTab& tab : _tabs.state().tabs) {
        if (tab.id == tabId)
            return tab.aiState.panelOpen;
    }
    return false;
}

void TabListAiPanels::setAiPanelOpen(const QString& tabId, bool open)
{
    _tabs.setAiPanelOpen(tabId, open);
}

void TabListAiPanels::setActiveTab(const QString& tabId)
{
    _tabs.setActiveTab(tabId);
}

} // namespace korvane
