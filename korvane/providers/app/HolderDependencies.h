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

// What the holders a screen owns depend on, read from the registry. A screen builds its holder with these in
// its constructor (so the holder never sees the registry); a test that runs a holder over a whole core does the
// same. Reading makes every dependency that was not made yet; facilities a build may lack are read with tryRead and
// handed over as null.
LoginFlow::Dependencies loginFlowDependencies(ProviderRegistry& registry);
VaultGateFlow::Dependencies vaultGateFlowDependencies(ProviderRegistry& registry);
HomeDataSync::Dependencies homeDataSyncDependencies(ProviderRegistry& registry);
HostActions::Dependencies hostActionsDependencies(ProviderRegistry& registry);
ConnectDialogNotifier::Dependencies connectDialogDependencies(ProviderRegistry& registry);
GroupDialogNotifier::Dependencies groupDialogDependencies(ProviderRegistry& registry);
HostDialogNotifier::Dependencies hostDialogDependencies(ProviderRegistry& registry);
SnippetDialogNotifier::Dependencies snippetDialogDependencies(ProviderRegistry& registry);

} // namespace korvane
