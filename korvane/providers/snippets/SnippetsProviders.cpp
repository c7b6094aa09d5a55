/*
 * Wires the snippets section into the registry. The list holder is made on its first read from the
 * REST client, the error reporter and the vault item opener; the dialog's dependencies come from
 * the same registry, so dialog and section work on one list and one opener.
 */
#include "providers/snippets/SnippetsProviders.h"

#include "providers/platform/PlatformProviders.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/vault/VaultProviders.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

namespace korvane {

const Provider<SnippetsNotifier> snippetsProvider{"snippetsProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<SnippetsNotifier>(
                                                          r.read(apiServiceProvider), r.read(sentryReporterProvider),
                                                          r.read(vaultItemOpenerProvider));
                                                  }};

SnippetDialogNotifier::Dependencies snippetDialogDependencies(ProviderRegistry& registry)
{
    // The first read here may make the list holder, and with it whatever its factory reads.
    return {
        .snippets = registry.read(snippetsProvider),
        .vault = registry.read(vaultItemOpenerProvider),
        .reporter = registry.read(sentryReporterProvider),
    };
}

} // namespace korvane
