#pragma once

#include "services/SodiumCryptoService.h"
#include "utils/Json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace korvane {

// A change needs the unlocked vault (to seal what it sends) and the vault is locked.
class VaultLockedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the key and snippet stores need of the vault: whether it is unlocked, opening one sealed item, and
// sealing a new one.
//
// The composition root hands in the one backed by the vault holder and the crypto service; tests use a fake.
// An implementation takes the unlocked key pair (or its public key) at the start of each call and does not
// hold it across waits. The content never reaches a log or an exception text.
class VaultItemOpener {
public:
    virtual ~VaultItemOpener() = default;

    // True while the vault holds an unlocked key pair.
    virtual bool isUnlocked() const = 0;

    // Opens the sealed item (base64 ciphertext, base64 item key sealed to the vault, base64 nonce) and returns
    // its content, a JSON object (what SodiumCryptoService::decryptVaultItem gives with the unlocked pair).
    // Throws when the vault is locked or the item cannot be opened.
    virtual QCoro::Task<Json> openItem(QString encryptedBlob, QString encryptedKey, QString nonce) = 0;

    // Seals the item (a JSON object) under a fresh item key to the vault's own public key, as
    // SodiumCryptoService::encryptVaultItem does. Throws VaultLockedError when the vault is locked.
    virtual QCoro::Task<SealedItem> sealItem(Json item) = 0;

    // Seals the edited item again under its existing item key (`encryptedKey`, base64, sealed to the vault), as
    // SodiumCryptoService::encryptVaultItemWithExistingKey does: a new ciphertext and nonce, the key unchanged.
    // Throws VaultLockedError when the vault is locked, and fails when the key does not open with the vault's pair.
    virtual QCoro::Task<SealedItem> resealItem(Json item, QString encryptedKey) = 0;
};

} // namespace korvane
