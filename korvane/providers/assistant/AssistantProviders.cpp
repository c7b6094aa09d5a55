// The providers of the assistant's settings and history (declared in AssistantProviders.h).

#include "providers/assistant/AssistantProviders.h"

#include "providers/assistant/AiAgentNotifier.h"
#include "providers/assistant/AiHistoryService.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/vault/VaultNotifier.h"
#include "providers/vault/VaultProviders.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/TerminalContextRegistry.h"
#include "services/UrlOpener.h"
#include "services/VaultItemOpener.h"
#include "services/WebPortalService.h"
#include "services/assistant/AiProviderClient.h"

namespace korvane {

// Wires the assistant's objects together through the provider registry. Each provider here pairs a
// name with a factory that takes its dependencies from the registry and returns the new object as
// a unique_ptr. The provider client needs nothing, the agent is built on top of it, and the
// history service and tab assistant draw on providers defined elsewhere. The closing function
// builds no object of its own: it gathers the agent, history and tab assistant with app-wide
// services into the bundle a panel state takes.
const Provider<AiProviderClient> aiProviderClientProvider{
    "aiProviderClientProvider", [](ProviderRegistry&) { return std::make_unique<AiProviderClient>(); }};

const Provider<AiAgentNotifier> aiAgentProvider{
    "aiAgentProvider", [](ProviderRegistry& r) {
        // Bound as a reference because the agent receives the client's address, not ownership: the
        // client has to stay alive as long as the agent uses it.
        AiProviderClient& providers = r.read(aiProviderClientProvider);
        return std::make_unique<AiAgentNotifier>(
            AiAgentNotifier::Dependencies{.api = r.read(apiServiceProvider),
                                          .reporter = r.read(sentryReporterProvider),
                                          .vault = r.read(vaultItemOpenerProvider),
                                          .vaultState = &r.read(vaultProvider),
                                          .auth = &r.read(authProvider),
                                          .providers = &providers});
    }};

const Provider<AiHistoryService> aiHistoryServiceProvider{
    "aiHistoryServiceProvider", [](ProviderRegistry& r) {
        // Here `vault` is the item opener, as in the agent's dependencies; the panel's field of
        // the same name points to the vault provider's object instead.
        return std::make_unique<AiHistoryService>(AiHistoryService::Dependencies{
            .api = r.read(apiServiceProvider), .vault = r.read(vaultItemOpenerProvider)});
    }};

const Provider<TabAssistant> tabAssistantProvider{"tabAssistantProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<TabAssistant>(
                                                          TabAssistant::Dependencies{.tabs = r.read(tabsProvider)});
                                                  }};

AiAgentPanelState::Dependencies aiAgentPanelDependencies(ProviderRegistry& r)
{
    // Designated initializers must follow the struct's declaration order, and the reads run in
    // that order too. `portal` is null when tryRead finds no URL opener, and then the portal
    // service is not read at all; `transcripts` takes tryRead's result as it is, so code using
    // either must allow for its absence.
    return AiAgentPanelState::Dependencies{.agent = r.read(aiAgentProvider),
                                           .history = r.read(aiHistoryServiceProvider),
                                           .tabs = r.read(tabsProvider),
                                           .tabAssistant = r.read(tabAssistantProvider),
                                           .reporter = r.read(sentryReporterProvider),
                                           .vault = &r.read(vaultProvider),
                                           .portal = r.tryRead(urlOpenerProvider) ? &r.read(webPortalServiceProvider)
                                                                                  : nullptr,
                                           .runtimeConfig = &r.read(runtimeConfigProvider),
                                           .transcripts = r.tryRead(terminalTranscriptsProvider)};
}

} // namespace korvane
