#include "models/VaultKeyPair.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace korvane {

VaultKeyPair::VaultKeyPair(QByteArray publicKey, const QByteArray& secretKey)
    : _publicKey(std::move(publicKey))
{
    if (_publicKey.size() != static_cast<qsizetype>(kKeyBytes))
        throw std::invalid_argument("vault public key must be 32 bytes");
    if (secretKey.size() != static_cast<qsizetype>(kKeyBytes))
        throw std::invalid_argument("vault secret key must be 32 bytes");
    if (sodium_init() < 0)
        throw std::bad_alloc();
    _secret = static_cast<unsigned char*>(sodium_malloc(kKeyBytes));
    if (!_secret)
        throw std::bad_alloc();
    std::memcpy(_secret, secretKey.constData(), kKeyBytes);
    sodium_mprotect_readonly(_secret);
}

VaultKeyPair::~VaultKeyPair()
{
    release();
}

QString VaultKeyPair::publicKeyBase64() const
{
    return QString::fromLatin1(_publicKey.toBase64());
}

void VaultKeyPair::release() noexcept
{
    if (!_secret)
        return;
    sodium_free(_secret); // unlocks, wipes and frees
    _secret = nullptr;
}

} // namespace korvane
