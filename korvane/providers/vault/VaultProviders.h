#pragma once

#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultGateFlow.h"

namespace korvane {

class VaultItemOpener;
class VaultNotifier;

// The vault state holder (locked at creation).
extern const Provider<VaultNotifier> vaultProvider;
// Opening sealed vault items for the key and snippet stores: the vault holder's pair and the crypto service.
extern const Provider<VaultItemOpener> vaultItemOpenerProvider;

// What the vault gate's flow depends on, read from the registry (the vault gate screen builds its flow with it).
VaultGateFlow::Dependencies vaultGateFlowDependencies(ProviderRegistry& registry);

} // namespace korvane
