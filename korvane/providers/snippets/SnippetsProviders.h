#pragma once

#include "providers/platform/PlatformProviders.h"
#include "providers/snippets/SnippetDialogNotifier.h"

namespace korvane {

class SnippetsNotifier;

// The account's snippet records, opened through the vault as the list is read.
extern const Provider<SnippetsNotifier> snippetsProvider;

// What the snippet dialog's holder depends on, read from the registry.
SnippetDialogNotifier::Dependencies snippetDialogDependencies(ProviderRegistry& registry);

} // namespace korvane
