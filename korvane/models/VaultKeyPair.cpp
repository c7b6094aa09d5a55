/*
 * Builds the vault key pair, checking both keys before the object exists, so a constructed pair
 * starts with two 32-byte keys. Both constructors end with the secret in guarded memory: one takes
 * over a guarded buffer, the other copies plain bytes.
 */
#include "models/VaultKeyPair.h"

#include <cstring>
#include <stdexcept>

namespace korvane {

namespace {

GuardedBytes checkedSecret(GuardedBytes secret)
{
    // A released buffer is refused with the same error as one of the wrong size.
    if (secret.isReleased() || secret.size() != VaultKeyPair::kKeyBytes)
        throw std::invalid_argument("vault secret key must be 32 bytes");
    return secret;
}

GuardedBytes guardedCopy(const QByteArray& secretKey)
{
    // Must precede the memcpy, which reads 32 bytes whatever the source holds.
    if (secretKey.size() != static_cast<qsizetype>(VaultKeyPair::kKeyBytes))
        throw std::invalid_argument("vault secret key must be 32 bytes");
    GuardedBytes secret(VaultKeyPair::kKeyBytes);
    {
        // The block ends write access before the buffer is returned.
        GuardedBytes::WriteAccess access(secret);
        std::memcpy(access.data(), secretKey.constData(), VaultKeyPair::kKeyBytes);
    }
    return secret;
}

QByteArray checkedPublic(QByteArray publicKey)
{
    if (publicKey.size() != static_cast<qsizetype>(VaultKeyPair::kKeyBytes))
        throw std::invalid_argument("vault public key must be 32 bytes");
    return publicKey;
}

} // namespace

VaultKeyPair::VaultKeyPair(QByteArray publicKey, GuardedBytes secretKey)
    : _publicKey(checkedPublic(std::move(publicKey)))
    , _secret(checkedSecret(std::move(secretKey)))
{}

VaultKeyPair::VaultKeyPair(QByteArray publicKey, const QByteArray& secretKey)
    : _publicKey(checkedPublic(std::move(publicKey)))
    , _secret(guardedCopy(secretKey))
{}

QString VaultKeyPair::publicKeyBase64() const
{
    // 32 bytes encode to 44 characters, padding included.
    return QString::fromLatin1(_publicKey.toBase64());
}

} // namespace korvane
