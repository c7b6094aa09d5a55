#pragma once

#include <QString>

#include <optional>

namespace korvane {

// What the sign-in state needs of the vault holder: the public key of the pair it holds (none while locked) and
// locking it, when a session ends or another account signs in. The vault holder (VaultNotifier) implements it.
class SignOutVault {
public:
    virtual ~SignOutVault() = default;
    virtual std::optional<QString> heldPublicKey() const = 0;
    // Releases the held pair; on a locked vault nothing changes.
    virtual void lock() = 0;
};

// What the sign-in state needs of the tab list: emptying it when a session ends. The tab list (TabsNotifier)
// implements it.
class SignOutTabs {
public:
    virtual ~SignOutTabs() = default;
    virtual void clear() = 0;
};

} // namespace korvane
