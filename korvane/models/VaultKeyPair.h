#pragma once

#include "models/GuardedBytes.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace korvane {

// The vault's X25519 key pair: the 32-byte public key and the 32-byte secret key, the latter in libsodium
// guarded memory, kept without access except while an operation reads it (GuardedBytes::ReadAccess).
//
// Ownership: the vault state holder owns the pair it holds and releases the secret key when the pair is
// replaced, when the vault is locked and when the holder goes away. A reader takes the pair from the current
// vault state when it starts an operation and does not keep it across waits: after release() the secret key
// is gone. Not copyable.
class VaultKeyPair {
public:
    static constexpr std::size_t kKeyBytes = 32;

    // Takes `secretKey` (kKeyBytes of guarded memory). Throws std::invalid_argument for a key of the wrong size.
    VaultKeyPair(QByteArray publicKey, GuardedBytes secretKey);
    // Copies `secretKey` into guarded memory; the caller wipes its own copy. Throws std::invalid_argument for a
    // key of the wrong size and std::bad_alloc when no guarded memory can be had.
    VaultKeyPair(QByteArray publicKey, const QByteArray& secretKey);
    VaultKeyPair(const VaultKeyPair&) = delete;
    VaultKeyPair& operator=(const VaultKeyPair&) = delete;

    const QByteArray& publicKey() const noexcept { return _publicKey; }
    // Base64 (standard alphabet, padded) of the public key.
    QString publicKeyBase64() const;

    // The guarded secret key; released (isReleased()) after release().
    const GuardedBytes& secretKey() const noexcept { return _secret; }
    bool isReleased() const noexcept { return _secret.isReleased(); }

    // Wipes and frees the secret key. Further calls do nothing.
    void release() noexcept { _secret.release(); }

private:
    QByteArray _publicKey;
    GuardedBytes _secret;
};

} // namespace korvane
