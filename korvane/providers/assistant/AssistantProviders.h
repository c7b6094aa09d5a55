#pragma once

#include "providers/assistant/AiAgentPanelState.h"
#include "providers/state/ProviderRegistry.h"

namespace korvane {

class AiAgentNotifier;
class AiHistoryService;
class AiProviderClient;
class TabAssistant;

// The clients of the model providers (Gemini, OpenAI, Ollama) at the build's addresses.
extern const Provider<AiProviderClient> aiProviderClientProvider;
// The assistant's settings for the whole application: the REST client, the crash reporter, the vault (its item
// opener and its state), the sign-in state and the provider clients, read from the registry when first used.
extern const Provider<AiAgentNotifier> aiAgentProvider;
// The assistant's conversation history on the account service.
extern const Provider<AiHistoryService> aiHistoryServiceProvider;
// The assistant state of each tab of the tab list (made with the tab list: makeTabListDuties, AppProviders.h).
extern const Provider<TabAssistant> tabAssistantProvider;

// What a tab's assistant panel depends on: the settings holder, the history, the tab list and its assistant state,
// the crash reporter, the vault, the web portal and the runtime configuration, and the terminal transcripts
// (tryRead: none without tab sessions).
AiAgentPanelState::Dependencies aiAgentPanelDependencies(ProviderRegistry& registry);

} // namespace korvane
