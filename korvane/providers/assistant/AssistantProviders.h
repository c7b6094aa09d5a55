#pragma once

#include "providers/state/ProviderRegistry.h"

namespace korvane {

class AiAgentNotifier;
class AiHistoryService;
class AiProviderClient;

// The clients of the model providers (Gemini, OpenAI, Ollama) at the build's addresses.
extern const Provider<AiProviderClient> aiProviderClientProvider;
// The assistant's settings for the whole application: the REST client, the crash reporter, the vault (its item
// opener and its state), the sign-in state and the provider clients, read from the registry when first used.
extern const Provider<AiAgentNotifier> aiAgentProvider;
// The assistant's conversation history on the account service.
extern const Provider<AiHistoryService> aiHistoryServiceProvider;

} // namespace korvane
