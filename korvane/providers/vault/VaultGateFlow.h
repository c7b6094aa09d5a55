#pragma once

#include "providers/platform/PlatformProviders.h"
#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>

namespace korvane {

class ApiService;
class AuthNotifier;
class LocalUserVerification;
class SentryReporter;
class StorageService;
class VaultKeyPair;
class VaultNotifier;

enum class VaultGateMode { create, unlock };

// What the vault gate shows besides its password fields.
struct VaultGateState {
    enum class Problem {
        none,
        passwordTooShort,   // fewer than 8 characters
        passwordsDiffer,    // create mode: the confirmation is not the same text
        metadataMissing,    // unlock mode: the account lacks one of its four vault fields
        storageUnavailable, // "remember" is on and this computer has no secure store
        incorrectPassword,  // unlock mode: the password does not open the stored key
        dataInvalid,        // the vault data does not decode
        failed,             // anything else: `failure` says what
    };

    bool settingsLoaded = false;
    // "Remember vault on this device" and "Keep vault after logout".
    bool remember = false;
    bool keep = false;
    // Whether this computer can verify the user by biometrics before a kept key is used (the keep switch's
    // description names them only then).
    bool biometrics = false;
    // False once the secure store was found missing: remembering is then off and cannot be switched on.
    bool secureStorageAvailable = true;
    bool submitting = false;
    bool resetting = false;
    // The keyring stayed locked (its unlock prompt dismissed) when the key was to be remembered: the vault was
    // made or opened all the same, only its key is not remembered on this device.
    bool keyNotRemembered = false;
    Problem problem = Problem::none;
    QString failure;

    bool operator==(const VaultGateState&) const = default;
};

// The decisions of the vault gate, the screen between a signed-in account and the home screen while the vault
// cannot be used here.
//
// Create mode (the account has no vault): the master password, typed twice, makes a key pair on this device;
// the pair is stored with the account (PUT "/auth/vault"), unlocked, optionally remembered, and the session is
// checked again so that the root sees the vault set up. Unlock mode: the master password opens the account's
// stored private key. Both modes remember the unlocked key in the secure store when "remember" is on (and store
// the keep flag), else forget any remembered key and store the keep flag off. Unlock mode can also reset a vault
// whose password is lost (the screen asks first).
//
// Remembering needs the secure store: it is probed first, and where it is unavailable "remember" goes off and
// stays disabled. A keyring that exists but stays locked (its prompt dismissed, a locked collection) is no
// failure: the submission goes on without remembering, "remember" goes off and keyNotRemembered says why. In create mode the probe comes before the vault is made, so an unavailable store never leaves
// a stored vault behind a gate that would make another one on the next try; a remember step that fails after
// the vault was stored still runs the session check, so sign-in goes on with the vault made.
//
// A submission belongs to the session it was made in (AuthNotifier::session()). The sign-out link stays usable
// while the key is derived; when the session has ended by the time a step returns (signed out, or another user
// signed in), the submission is dropped: a derived key pair is wiped, nothing is sent, unlocked or remembered,
// and nothing is reported.
//
// The holder never navigates: the root replaces the gate when the session and the vault say so. The master
// password is only passed through, and this holder's copies are wiped when the submission ends. Failures are reported ("vault" / "vault.create", "vault.unlock",
// "vault.reset"). The holder belongs to its screen; a result arriving after it went changes nothing.
class VaultGateFlow : public StateHolder<VaultGateState> {
public:
    // What the gate uses: the secure store, the vault's cryptography, the REST client, the vault and sign-in
    // states, the crash reporter and the operating system's user verification.
    struct Dependencies {
        StorageService& storage;
        SodiumCryptoHolder& crypto;
        ApiService& api;
        VaultNotifier& vault;
        AuthNotifier& auth;
        SentryReporter& reporter;
        LocalUserVerification& verification;
    };

    VaultGateFlow(Dependencies deps, VaultGateMode mode, QObject* parent = nullptr);

    VaultGateMode mode() const { return _mode; }

    // Reads the remembered key and the keep flag: "remember" is on when a key is remembered, "keep" only then;
    // and asks whether biometrics can be checked here (a failed question counts as no).
    QCoro::Task<> loadSettings();
    void setRemember(bool on);
    void setKeep(bool on);

    // Creates or unlocks, as the mode says. Does nothing while a submission runs. `confirmation` is read in
    // create mode only.
    QCoro::Task<> submit(QString password, QString confirmation);

    // POST "/auth/vault/reset" through the sign-in state. Unlock mode only; does nothing while one runs. On
    // success the gate stays "resetting" until the root replaces it.
    QCoro::Task<> resetVault();

    // Which problem a failure text of submit or reset reads as: in unlock mode the sodium and cipher failures
    // read as a wrong password; a format or length failure as invalid vault data; anything else as `failed`
    // with the text (less an "Exception: " prefix) in `*text`.
    static VaultGateState::Problem classify(const QString& failureText, VaultGateMode mode, QString* text);

private:
    // Stores or forgets the key as "remember" says; false when the keyring refused to store it (locked), in
    // which case nothing is remembered and the keep flag is stored off.
    QCoro::Task<bool> _rememberOrForget(std::shared_ptr<VaultKeyPair> pair, QPointer<VaultGateFlow> self,
                                        quint64 session, bool remember);
    void _secureStorageMissing();
    template <typename Change>
    void _update(Change&& change)
    {
        VaultGateState next = state();
        change(next);
        publish(std::move(next));
    }

    VaultGateMode _mode;
    StorageService& _storage;
    SodiumCryptoHolder& _crypto;
    ApiService& _api;
    VaultNotifier& _vault;
    AuthNotifier& _auth;
    SentryReporter& _reporter;
    LocalUserVerification& _verification;
};

} // namespace korvane
