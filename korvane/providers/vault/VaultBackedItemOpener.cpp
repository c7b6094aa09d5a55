/*
 * Opens and seals vault items with the keys held by the vault state. Each coroutine first waits
 * for the crypto service, then reads the key from the state, and throws if the vault has none at
 * that moment. Reading the key before the wait would miss a lock that happens during it.
 */
#include "providers/vault/VaultBackedItemOpener.h"

#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultNotifier.h"
#include "services/SodiumCryptoService.h"

#include <stdexcept>

namespace korvane {

VaultBackedItemOpener::VaultBackedItemOpener(VaultNotifier& vault, SodiumCryptoHolder& crypto)
    : _vault(vault)
    , _crypto(crypto)
{}

bool VaultBackedItemOpener::isUnlocked() const
{
    // Only a snapshot: an open started after a true answer can still throw.
    return !_vault.state().isLocked();
}

QCoro::Task<Json> VaultBackedItemOpener::openItem(QString encryptedBlob, QString encryptedKey, QString nonce)
{
    const std::shared_ptr<const SodiumCryptoService> crypto = co_await _crypto.future();
    const std::shared_ptr<VaultKeyPair> pair = _vault.state().keyPair;
    if (!pair)
        throw std::runtime_error("Vault is locked.");
    co_return crypto->decryptVaultItem(encryptedBlob, encryptedKey, nonce, *pair);
}

QCoro::Task<SealedItem> VaultBackedItemOpener::sealItem(Json item)
{
    const std::shared_ptr<const SodiumCryptoService> crypto = co_await _crypto.future();
    // Sealing a new item needs the public key alone.
    const std::optional<QString> publicKey = _vault.state().publicKey();
    if (!publicKey)
        throw VaultLockedError("Vault is locked.");
    co_return crypto->encryptVaultItem(item, *publicKey);
}

QCoro::Task<SealedItem> VaultBackedItemOpener::resealItem(Json item, QString encryptedKey)
{
    const std::shared_ptr<const SodiumCryptoService> crypto = co_await _crypto.future();
    const std::shared_ptr<VaultKeyPair> pair = _vault.state().keyPair;
    if (!pair)
        throw VaultLockedError("Vault is locked.");
    // Takes the whole pair, unlike sealItem, because the item's existing encrypted key is used
    // again.
    co_return crypto->encryptVaultItemWithExistingKey(item, encryptedKey, *pair);
}

} // namespace korvane
