#pragma once

#include "providers/app/RootScreen.h"
#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace korvane {

class AuthNotifier;
class LocalUserVerification;
class RuntimeConfigNotifier;
class SentryReporter;
class SettingsNotifier;
class SodiumCryptoService;
class StorageService;
template <typename T>
class AsyncHolder;
class ThemeNotifier;
class VaultNotifier;
class WebSocketService;

// What the root view shows, decided without widgets.
struct RootState {
    bool startupCheckEnded = false;           // the start-up task has ended
    std::optional<QString> pendingResetToken; // from the start address, until the reset screen completes
    RootScreen screen = RootScreen::Progress; // chooseRootScreen over the above, the session and the vault

    friend bool operator==(const RootState&, const RootState&) = default;
};

// The root of the application shell: runs the start-up task once, keeps the pending password-reset token,
// hands pushed settings and maintenance notices from the live channel to their holders, and chooses the
// whole-window screen.
//
// The choice is made at most once per event-loop turn: every change of the session, the vault, the start-up
// or the reset token asks for one, and all the asks of a turn are answered together on the next turn, so the
// in-between states of a flow (the vault locked a moment before the session ends) are never published. A
// state is published only when it differs from the last one.
//
// UI thread only. Every part must outlive the holder; the holder may go while its tasks wait.
class RootStateNotifier : public StateHolder<RootState> {
public:
    struct Dependencies {
        ThemeNotifier& theme;
        SettingsNotifier& settings;
        RuntimeConfigNotifier& runtimeConfig;
        AuthNotifier& auth;
        VaultNotifier& vault;
        SentryReporter& reporter;
        WebSocketService* liveChannel = nullptr; // none in a build without one: nothing is pushed
        // The remembered-key restore; without them it is left out.
        StorageService* storage = nullptr;
        AsyncHolder<std::shared_ptr<const SodiumCryptoService>>* crypto = nullptr;
        // Asked before a remembered key is used; none: nobody is asked.
        LocalUserVerification* verification = nullptr;
    };

    explicit RootStateNotifier(Dependencies deps, QObject* parent = nullptr);
    ~RootStateNotifier() override;

    // Takes the pending reset token from `startAddress` (the text the program was started with; empty: none)
    // when it is a password-reset link (resetTokenOf), then starts the start-up task on the next turn. A start address
    // that cannot be read as an address is reported ("auth" / "resetToken.parse"); the token stays none and
    // start-up goes on. Only the first call does anything.
    void start(const QString& startAddress);

    // The reset-password screen's completion action: clears the pending token.
    void completeResetPassword();

    // The remembered-key restore, tried once per sign-in after a choice: with a token, a user whose vault is
    // set up and a locked vault, a key remembered on this device is read once the operating system's user
    // verification allowed it (a device without any asks nobody; a refusal or a failure, reported as
    // "vault" / "vault.localAuth", leaves the vault locked and the key kept), checked against the account's public
    // key and unlocked. A missing half or another public key removes the remembered key silently; a pair that
    // does not hold together is reported ("vault" / "vault.restorePersistedKey") and removed. An attempt whose
    // session ends while it waits (signed out, or another user signed in) is dropped: the rebuilt pair is wiped
    // and nothing is unlocked or removed.
    QCoro::Task<> tryRestorePersistedVault();

    // The "reset_token" query parameter of a password-reset link, "korvane://reset-password?reset_token=..."
    // (scheme and action in any case, an empty path or "/", no user info or port, other query parameters and a
    // fragment allowed); none when absent or empty. Any other address gives none and a log line naming only its
    // scheme. Throws std::invalid_argument when the text is not a valid address.
    static std::optional<QString> resetTokenOf(const QString& address);

private:
    QCoro::Task<> _startup();
    QCoro::Task<bool> _authenticateForVaultRestore();
    void _installLiveChannelHandlers();
    void _checkResetToken(const QString& startAddress);
    void _askForChoice();
    void _choose();

    Dependencies _deps;
    bool _started = false;
    bool _startupCheckEnded = false;
    bool _choiceAsked = false;
    // The session (AuthNotifier::session()) whose remembered-key restore was tried: once per sign-in.
    std::optional<quint64> _restoreTriedIn;
    std::optional<QString> _resetToken;
};

} // namespace korvane
