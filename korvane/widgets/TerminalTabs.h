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

#include <functional>

namespace korvane {

struct TerminalTabs {
    TerminalContextRegistry transcripts;
    TerminalInputService writers;
    TerminalCommandRegistry commands;
    // Makes a tab's assistant panel for the SSH tab view (the composition root sets it; none: no panel).
    std::function<QWidget*(const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent)> aiPanel;
};

} // namespace korvane
