/*
 * Defines how the vault holder and the item opener are built, and gathers what the gate flow
 * needs. The opener and the gate flow both take their vault from vaultProvider.
 */
#include "providers/vault/VaultProviders.h"

#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultBackedItemOpener.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/LocalUserVerification.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"

namespace korvane {

const Provider<VaultNotifier> vaultProvider{"vaultProvider",
                                            [](ProviderRegistry&) { return std::make_unique<VaultNotifier>(); }};

const Provider<VaultItemOpener> vaultItemOpenerProvider{
    "vaultItemOpenerProvider", [](ProviderRegistry& r) {
        // The opener is handed the holder rather than a key pair, so it can be built while the
        // vault is still locked.
        return std::make_unique<VaultBackedItemOpener>(r.read(vaultProvider), r.read(sodiumCryptoServiceProvider));
    }};

VaultGateFlow::Dependencies vaultGateFlowDependencies(ProviderRegistry& registry)
{
    // Designated initializers have to follow the order in which Dependencies declares its members.
    return {
        .storage = registry.read(storageServiceProvider),
        .crypto = registry.read(sodiumCryptoServiceProvider),
        .api = registry.read(apiServiceProvider),
        .vault = registry.read(vaultProvider),
        .auth = registry.read(authProvider),
        .reporter = registry.read(sentryReporterProvider),
        .verification = registry.read(localUserVerificationProvider),
    };
}

} // namespace korvane
