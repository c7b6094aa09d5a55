/*
 * Picks the one whole-window screen from a handful of flags by a chain of early returns, and turns
 * a screen into its fixed text key.
 */
#include "providers/app/RootScreen.h"

namespace korvane {

RootScreen chooseRootScreen(const RootScreenInputs& in)
{
    if (!in.startupCheckEnded)
        return RootScreen::Progress;
    if (in.resetTokenPending)
        return RootScreen::ResetPassword;
    // Both are needed: a token whose user has not arrived yet still gives Login.
    if (!in.hasToken || !in.hasUser)
        return RootScreen::Login;
    if (!in.vaultSetup)
        return RootScreen::VaultCreate;
    if (in.vaultLocked)
        return RootScreen::VaultUnlock;
    return RootScreen::Home;
}

QString rootScreenKey(RootScreen screen)
{
    switch (screen) {
    case RootScreen::Progress:
        return QStringLiteral("progress");
    case RootScreen::ResetPassword:
        return QStringLiteral("reset-password");
    case RootScreen::Login:
        return QStringLiteral("login");
    case RootScreen::VaultCreate:
        return QStringLiteral("vault-create");
    case RootScreen::VaultUnlock:
        return QStringLiteral("vault-unlock");
    case RootScreen::Home:
        return QStringLiteral("home");
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return QStringLiteral("unknown");
}

} // namespace korvane
