#pragma once

#include "providers/AiTerminalHooks.h"

namespace korvane {

class TabsNotifier;

// The assistant hooks' view of the tab list: a tab's panel-open flag and the active tab, read from and
// written to the tab list itself. A tab id the list does not hold reads as closed. UI thread only; the tab
// list must outlive it.
class TabListAiPanels final : public AiPanelTabs {
public:
    explicit TabListAiPanels(TabsNotifier& tabs)
        : _tabs(tabs)
    {}

    bool aiPanelOpen(const QString& tabId) const override;
    void setAiPanelOpen(const QString& tabId, bool open) override;
    void setActiveTab(const QString& tabId) override;

private:
    TabsNotifier& _tabs;
};

} // namespace korvane
