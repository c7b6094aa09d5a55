#pragma once

#include "providers/auth/LoginFlow.h"
#include "providers/home/HomeDataSync.h"
#include "providers/hosts/ConnectDialogNotifier.h"
#include "providers/hosts/GroupDialogNotifier.h"
#include "providers/hosts/HostActions.h"
#include "providers/hosts/HostDialogNotifier.h"
#include "providers/snippets/SnippetDialogNotifier.h"
#include "providers/vault/VaultGateFlow.h"

namespace korvane {

class ProviderRegistry;

// The parts of the holders that a screen owns, read from the registry. A screen builds its holder with these in
// its constructor (so the holder never sees the registry); a test that runs a holder over a whole core does the
// same. Reading makes every part that was not made yet; facilities a build may lack are read with tryRead and
// handed over as null.
LoginFlow::Parts loginFlowParts(ProviderRegistry& registry);
VaultGateFlow::Parts vaultGateFlowParts(ProviderRegistry& registry);
HomeDataSync::Parts homeDataSyncParts(ProviderRegistry& registry);
HostActions::Parts hostActionsParts(ProviderRegistry& registry);
ConnectDialogNotifier::Parts connectDialogParts(ProviderRegistry& registry);
GroupDialogNotifier::Parts groupDialogParts(ProviderRegistry& registry);
HostDialogNotifier::Parts hostDialogParts(ProviderRegistry& registry);
SnippetDialogNotifier::Parts snippetDialogParts(ProviderRegistry& registry);

} // namespace korvane
