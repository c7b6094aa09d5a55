#pragma once

#include "models/TerminalAiState.h"
#include "providers/assistant/AiTerminalHooks.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvane {

class TabsNotifier;

// The assistant state of each tab (TerminalAiState, kept in the tab list's tabs): the panel, the selected
// model, the access mode and the conversation. A tab id the list does not hold changes nothing and reads as
// closed. Also the assistant hooks' view of the tab list (AiPanelTabs). UI thread only; the tab list must
// outlive it.
class TabAssistant final : public AiPanelTabs {
public:
    struct Dependencies {
        TabsNotifier& tabs;
    };

    explicit TabAssistant(Dependencies deps)
        : _deps(deps)
    {}

    bool aiPanelOpen(const QString& tabId) const override;
    // Opening builds the tab's assistant context the first time (TerminalAiContext::fromHost) and keeps it.
    void setAiPanelOpen(const QString& tabId, bool open) override;
    // The tab list's active tab.
    void setActiveTab(const QString& tabId) override;

    void setAiSelectedModel(const QString& tabId, const QString& model);
    void setAiAccessMode(const QString& tabId, AiAccessMode mode);
    void setAiConversationId(const QString& tabId, const std::optional<QString>& conversationId);
    void appendAiMessage(const QString& tabId, const AiAgentMessage& message);
    // Sets the conversation id and the messages; the selected model only when one is given.
    void restoreAiConversation(const QString& conversationId, const std::vector<AiAgentMessage>& messages,
                               const std::optional<QString>& selectedModel, const QString& tabId);
    // Messages empty and conversation id none; the rest is kept.
    void clearAiMessages(const QString& tabId);

private:
    Dependencies _deps;
};

} // namespace korvane
