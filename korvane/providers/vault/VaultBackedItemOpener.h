#pragma once

#include "providers/platform/PlatformProviders.h"
#include "services/VaultItemOpener.h"

namespace korvane {

class VaultNotifier;

// The vault item opener of the application: the vault holder's unlocked pair and the crypto service. The pair
// is taken after the crypto service is ready and held (shared) only for the one opening, so a lock during the
// wait makes the call fail with "Vault is locked." instead of opening with a released key. Sealing takes the public
// key the same way, after the wait.
class VaultBackedItemOpener final : public VaultItemOpener {
public:
    VaultBackedItemOpener(VaultNotifier& vault, SodiumCryptoHolder& crypto);

    bool isUnlocked() const override;
    QCoro::Task<Json> openItem(QString encryptedBlob, QString encryptedKey, QString nonce) override;
    QCoro::Task<SealedItem> sealItem(Json item) override;
    QCoro::Task<SealedItem> resealItem(Json item, QString encryptedKey) override;

private:
    VaultNotifier& _vault;
    SodiumCryptoHolder& _crypto;
};

} // namespace korvane
