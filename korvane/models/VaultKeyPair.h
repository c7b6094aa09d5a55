#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace korvane {

// The vault's X25519 key pair: the 32-byte public key and the 32-byte secret key, the latter in libsodium
// guarded memory (locked, guard pages, wiped on release).
//
// Ownership: the vault state holder owns the pair it holds and releases the secret key when the pair is
// replaced, when the vault is locked and when the holder goes away. A reader takes the pair from the current
// vault state when it starts an operation and does not keep it across waits: after release() the secret key
// is gone (secretKey() is null). Not copyable.
class VaultKeyPair {
public:
    static constexpr std::size_t kKeyBytes = 32;

    // Copies `secretKey` into guarded memory; the caller wipes its own copy. Throws std::invalid_argument for a
    // key of the wrong size and std::bad_alloc when no guarded memory can be had.
    VaultKeyPair(QByteArray publicKey, const QByteArray& secretKey);
    ~VaultKeyPair();
    VaultKeyPair(const VaultKeyPair&) = delete;
    VaultKeyPair& operator=(const VaultKeyPair&) = delete;

    const QByteArray& publicKey() const noexcept { return _publicKey; }
    // Base64 (standard alphabet, padded) of the public key.
    QString publicKeyBase64() const;

    // The secret key (kKeyBytes), read-only; null once released.
    const unsigned char* secretKey() const noexcept { return _secret; }
    bool isReleased() const noexcept { return _secret == nullptr; }

    // Wipes and frees the secret key. Further calls do nothing.
    void release() noexcept;

private:
    QByteArray _publicKey;
    unsigned char* _secret = nullptr;
};

} // namespace korvane
