#pragma once
// What the open terminal tabs share with the parts of the application that do not own them, by tab id (or
// backend session id): the transcripts (the assistant and the diagnostic run read them), the shells'
// writers, and the controllers and text inserters (the shortcuts scroll and clear, the assistant inserts).
// A transcript and a writer follow the tab's session (they go when the tab closes, whichever views showed it);
// a controller and an inserter belong to the view showing the tab and go with it.
//
// One object for the application, a value member of the composition root (host/AppServices), handed by
// reference to the tab views and the home screen; a test builds its own. UI thread only.

#include "providers/assistant/AiAgentPanelState.h"
#include "services/TerminalContextRegistry.h"
#include "widgets/TerminalCommandRegistry.h"

#include <QWidget>

namespace korvane {

// Makes a tab's assistant panel for the terminal views (the SSH tab view, a local shell's workspace frame): none
// when it cannot be made, and the terminal goes on without it.
class AiPanelMaker {
public:
    virtual ~AiPanelMaker() = default;
    virtual QWidget* makeAiPanel(const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent) = 0;
};

struct TerminalTabs {
    // `aiPanels` makes the tabs' assistant panels and must outlive this object; none: the views show no panel.
    explicit TerminalTabs(AiPanelMaker* aiPanels = nullptr)
        : _aiPanels(aiPanels)
    {}
    TerminalTabs(const TerminalTabs&) = delete;
    TerminalTabs& operator=(const TerminalTabs&) = delete;

    TerminalContextRegistry transcripts;
    TerminalInputService writers;
    TerminalCommandRegistry commands;

    AiPanelMaker* aiPanels() const { return _aiPanels; }

private:
    AiPanelMaker* const _aiPanels;
};

} // namespace korvane
