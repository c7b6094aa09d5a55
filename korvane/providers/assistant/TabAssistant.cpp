/*
 * Reads and edits the assistant state held inside the tab list's tabs; no copy is kept here. A
 * read searches the list by tab id, while an edit hands TabsNotifier::changeAiState a function
 * that alters one tab's TerminalAiState by reference, so the tab list stays the single owner.
 * Choosing the active tab is passed straight on to the list.
 */
#include "providers/assistant/TabAssistant.h"

#include "providers/tabs/TabsNotifier.h"

namespace korvane {

bool TabAssistant::aiPanelOpen(const QString& tabId) const
{
    for (const TerminalTab& tab : _deps.tabs.state().tabs) {
        if (tab.id == tabId)
            return tab.aiState.panelOpen;
    }
    return false;
}

void TabAssistant::setAiPanelOpen(const QString& tabId, bool open)
{
    // Closing leaves the context in place, so reopening finds it set and does not rebuild it from
    // the tab's current session id.
    _deps.tabs.changeAiState(tabId, [&](const TerminalTab& t, TerminalAiState& ai) {
        ai.panelOpen = open;
        if (open && !ai.terminalContext)
            ai.terminalContext = TerminalAiContext::fromHost(t.host, t.id, t.type, t.sessionId, t.workspaceId);
    });
}

void TabAssistant::setActiveTab(const QString& tabId)
{
    _deps.tabs.setActiveTab(tabId);
}

void TabAssistant::setAiSelectedModel(const QString& tabId, const QString& model)
{
    _deps.tabs.changeAiState(tabId, [&](const TerminalTab&, TerminalAiState& ai) { ai.selectedModel = model; });
}

void TabAssistant::setAiAccessMode(const QString& tabId, AiAccessMode mode)
{
    _deps.tabs.changeAiState(tabId, [&](const TerminalTab&, TerminalAiState& ai) { ai.accessMode = mode; });
}

void TabAssistant::setAiConversationId(const QString& tabId, const std::optional<QString>& conversationId)
{
    _deps.tabs.changeAiState(tabId,
                             [&](const TerminalTab&, TerminalAiState& ai) { ai.conversationId = conversationId; });
}

void TabAssistant::appendAiMessage(const QString& tabId, const AiAgentMessage& message)
{
    _deps.tabs.changeAiState(tabId, [&](const TerminalTab&, TerminalAiState& ai) { ai.messages.push_back(message); });
}

void TabAssistant::restoreAiConversation(const QString& conversationId, const std::vector<AiAgentMessage>& messages,
                                         const std::optional<QString>& selectedModel, const QString& tabId)
{
    // The id and messages are replaced whole, not merged: restoring 2 messages over 5 leaves 2.
    _deps.tabs.changeAiState(tabId, [&](const TerminalTab&, TerminalAiState& ai) {
        ai.conversationId = conversationId;
        ai.messages = messages;
        if (selectedModel)
            ai.selectedModel = selectedModel;
    });
}

void TabAssistant::clearAiMessages(const QString& tabId)
{
    _deps.tabs.changeAiState(tabId, [&](const TerminalTab&, TerminalAiState& ai) {
        // The id goes together with the messages; keeping it would leave the emptied list labelled
        // with the old conversation.
        ai.messages.clear();
        ai.conversationId.reset();
    });
}

} // namespace korvane
