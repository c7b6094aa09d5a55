#pragma once

#include "models/VaultState.h"
#include "providers/auth/SignOutDuties.h"
#include "providers/state/StateHolder.h"

#include <memory>

namespace korvane {

// The vault state holder: locked (no key pair) at creation. It owns the secret key of the pair it holds and
// releases it when the pair is replaced, when the vault is locked and when the holder is destroyed; nobody else
// releases a pair once it has been handed to unlock(). UI thread only.
class VaultNotifier : public StateHolder<VaultState>, public SignOutVault {
public:
    explicit VaultNotifier(QObject* parent = nullptr);
    ~VaultNotifier() override;

    // Releases the pair held so far, if any, and publishes the unlocked state with `keyPair`.
    void unlock(std::shared_ptr<VaultKeyPair> keyPair);
    // Releases the held pair, if any, and publishes the locked state. On a locked vault nothing changes.
    void lock() override;
    std::optional<QString> heldPublicKey() const override { return state().publicKey(); }
};

} // namespace korvane
