/*
 * Swaps the published key pair and releases the one it replaces, publishing first so that the
 * state no longer holds a released pair.
 */
#include "providers/vault/VaultNotifier.h"

namespace korvane {

VaultNotifier::VaultNotifier(QObject* parent)
    : StateHolder<VaultState>(VaultState{}, parent)
{}

VaultNotifier::~VaultNotifier()
{
    if (state().keyPair)
        state().keyPair->release();
}

void VaultNotifier::unlock(std::shared_ptr<VaultKeyPair> keyPair)
{
    const std::shared_ptr<VaultKeyPair> previous = state().keyPair;
    publish(VaultState{std::move(keyPair)});
    // Unlocking again with the pair already held must not release it.
    if (previous && previous != state().keyPair)
        previous->release();
}

void VaultNotifier::lock()
{
    const std::shared_ptr<VaultKeyPair> previous = state().keyPair;
    if (!previous)
        return;
    publish(VaultState{});
    previous->release();
}

} // namespace korvane
