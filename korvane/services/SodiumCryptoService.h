#pragma once

#include "models/GuardedBytes.h"
#include "models/SealedItem.h"
#include "models/VaultKeyPair.h"
#include "utils/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>

namespace korvane {

// ---- failures (every one reaches the caller; nothing here reports or swallows)

// A libsodium primitive refused: wrong master password, tampered or truncated ciphertext, wrong nonce, a sealed
// key for another vault, a secret key that does not belong to its public key. Its text always contains
// kLibraryFailureText, which the vault gate recognises.
class SodiumException : public std::runtime_error {
public:
    static constexpr const char* kLibraryFailureText = "A low-level libsodium operation has failed";
    explicit SodiumException(const std::string& operation);
};

// Input that is not what the vault format says: base64 that does not decode, a key of the wrong length, a
// plaintext that is not UTF-8 JSON of an object, a key pair whose probe comes back different. Its text starts
// with "Format error: " (the vault gate tells invalid vault data by it); message() is the rest.
class VaultFormatException : public std::runtime_error {
public:
    explicit VaultFormatException(const std::string& message)
        : std::runtime_error("Format error: " + message)
        , _message(message)
    {}
    const std::string& message() const noexcept { return _message; }

private:
    std::string _message;
};

// An argument the caller got wrong (a salt of another length): argumentName() says which one.
class VaultArgumentException : public std::invalid_argument {
public:
    VaultArgumentException(QString argumentName, const std::string& message);
    const QString& argumentName() const noexcept { return _name; }

private:
    QString _name;
};

// ---- the vault formats

// The result of creating a vault, stored with the account and returned as the user's vault fields. Four base64
// texts: the box public key (32 bytes), the secret key sealed under the master key (48), the master-key salt
// (16) and that seal's nonce (24).
struct VaultSetupPayload {
    QString publicKey;
    QString encryptedPrivateKey;
    QString privateKeySalt;
    QString privateKeyNonce;

    // {"public_key", "encrypted_private_key", "private_key_salt", "private_key_nonce"}, in this order.
    Json toJson() const;
};

// One secret-box sealing: base64 ciphertext and nonce; JSON {"cipherText", "nonce"}.
struct SodiumCipherText {
    QString cipherText;
    QString nonce;

    Json toJson() const;
};

// ---- the service

// The vault's cryptography over libsodium. Holds the initialised library and nothing else: no mutable state,
// so any number of callers may share one. Made by sodiumCryptoServiceProvider (an asynchronous value, ready
// once sodium_init has succeeded).
//
// An item map is a JSON object; its plaintext is the compact UTF-8 JSON of the object, keys in the order the
// caller built it, a null value for an absent one. Base64 is the standard alphabet with padding.
//
// Key material: master keys and item keys live in GuardedBytes and are released when the operation that made
// them ends, on success and on failure. A key pair handed in must stay alive while the call runs (the vault
// holder releases its pair only when it locks or replaces it).
//
// The master-key derivation (Argon2id with the library's moderate limits, most of a second and a few hundred
// MB) runs on a worker thread of its own and is awaited; every other operation is synchronous.
class SodiumCryptoService {
public:
    // The work of the master-key derivation. A stored vault opens only with the cost it was made with, and the
    // format fixes Moderate: the program uses nothing else. Minimum (the library's least) is for tests of
    // flows whose subject is not the derivation, whose vaults are made and opened in the same test.
    enum class KeyDerivationCost { Moderate, Minimum };

    // Initialises libsodium; throws SodiumException when sodium_init fails.
    explicit SodiumCryptoService(KeyDerivationCost cost = KeyDerivationCost::Moderate);

    // Makes a new vault for `masterPassword`. The new pair is not returned: store the payload, then open it
    // with unlockVault.
    QCoro::Task<VaultSetupPayload> createVault(QString masterPassword) const;
    // The 32-byte master key of `masterPassword` and `salt` (exactly pwhashSaltBytes(), else
    // VaultArgumentException on "salt" before any hashing).
    QCoro::Task<GuardedBytes> deriveMasterKey(QString masterPassword, QByteArray salt) const;
    // Opens a stored vault. A wrong password fails with SodiumException; a public key that does not belong to
    // the secret key fails with SodiumException (pair check) and returns no pair.
    QCoro::Task<std::shared_ptr<VaultKeyPair>> unlockVault(QString encryptedPrivateKey, QString masterPassword,
                                                           QString nonce, QString salt, QString publicKey) const;
    // Rebuilds a remembered pair from its base64 texts and checks that the two keys belong together.
    QCoro::Task<std::shared_ptr<VaultKeyPair>> restoreVaultKeyPair(QString publicKey, QString secretKey) const;

    // Seals `item` (a JSON object) under a fresh item key sealed to `recipientPublicKey` (base64).
    // Sealing gives a complete SealedItem, base64 texts: the secret-box ciphertext of the item's compact JSON
    // (plaintext length + 16), its 24-byte nonce, and the 32-byte item key sealed to the recipient (80).
    SealedItem encryptVaultItem(const Json& item, const QString& recipientPublicKey) const;
    // Re-seals an edited item under its existing item key: a new ciphertext and nonce, `encryptedKey` unchanged.
    SealedItem encryptVaultItemWithExistingKey(const Json& item, const QString& encryptedKey,
                                               const VaultKeyPair& keyPair) const;
    // Opens a sealed item; the result is a JSON object.
    Json decryptVaultItem(const QString& encryptedBlob, const QString& encryptedKey, const QString& nonce,
                          const VaultKeyPair& keyPair) const;

    SealedItem encryptHostCredentials(const Json& credentials, const QString& recipientPublicKey) const;
    Json decryptHostCredentials(const QString& encryptedBlob, const QString& encryptedHostKey, const QString& nonce,
                                const VaultKeyPair& keyPair) const;

    // One secret-box sealing of `bytes` under `key` (secretKeyBytes()) with a fresh nonce, and its opening.
    SodiumCipherText encryptBytes(const GuardedBytes& key, const QByteArray& bytes) const;
    QByteArray decryptBytes(const QString& cipherText, const GuardedBytes& key, const QString& nonce) const;

    // A fresh item key; a fresh box key pair.
    GuardedBytes randomSecretKey() const;
    std::shared_ptr<VaultKeyPair> randomBoxKeyPair() const;

    // The library parameters: 16, 32 and 24 in the standard build.
    std::size_t pwhashSaltBytes() const;
    std::size_t secretKeyBytes() const;
    std::size_t secretBoxNonceBytes() const;

private:
    KeyDerivationCost _cost;
};

} // namespace korvane
