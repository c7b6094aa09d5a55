#pragma once

#include "models/VaultKeyPair.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// The vault as the vault state holder publishes it: the unlocked key pair, or none while locked.
struct VaultState {
    std::shared_ptr<VaultKeyPair> keyPair;

    bool isLocked() const noexcept { return keyPair == nullptr; }
    // Base64 of the pair's public key; none while locked.
    std::optional<QString> publicKey() const
    {
        if (!keyPair)
            return std::nullopt;
        return keyPair->publicKeyBase64();
    }
};

} // namespace korvane
