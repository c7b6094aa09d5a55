#pragma once

#include <QMetaType>
#include <QString>

namespace korvane {

// The whole-window screens of the root view, and the pure choice between them (the root state holder makes it).
enum class RootScreen {
    Progress,      // the start-up sign-in check has not ended
    ResetPassword, // a reset token from the start address is pending
    Login,         // no token or no user
    VaultCreate,   // the account has no vault
    VaultUnlock,   // the vault is locked
    Home,          // the home screen inside the keyboard-shortcut layer
};

// What the screen choice looks at.
struct RootScreenInputs {
    bool startupCheckEnded = false;
    bool resetTokenPending = false;
    bool hasToken = false;
    bool hasUser = false;
    bool vaultSetup = false; // the user's "vault_setup"
    bool vaultLocked = true; // no key pair held
};

// The first rule that applies wins:
//   1 check not ended -> Progress   2 reset token -> ResetPassword   3 no token -> Login   4 no user -> Login
//   5 no vault -> VaultCreate       6 locked -> VaultUnlock          7 otherwise -> Home
RootScreen chooseRootScreen(const RootScreenInputs& in);

// A stable name for logs, tests and the screens' object names: "progress", "reset-password", "login",
// "vault-create", "vault-unlock", "home".
QString rootScreenKey(RootScreen screen);

} // namespace korvane

Q_DECLARE_METATYPE(korvane::RootScreen)
