#pragma once

#include "providers/state/ProviderRegistry.h"

namespace korvane {

class AiAgentNotifier;
class AiHistoryService;

// The assistant's settings for the whole application: the REST client, the crash reporter, the vault (its item
// opener and its state) and the sign-in state, read from the registry when first used.
extern const Provider<AiAgentNotifier> aiAgentProvider;
// The assistant's conversation history on the account service.
extern const Provider<AiHistoryService> aiHistoryServiceProvider;

} // namespace korvane
