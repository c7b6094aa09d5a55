#include "providers/vault/VaultGateFlow.h"

#include "models/User.h"
#include "models/VaultKeyPair.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/LocalUserVerification.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"

#include <stdexcept>

namespace korvane {

namespace {

using Problem = VaultGateState::Problem;

// A failure the gate names itself.
class GateProblem : public std::runtime_error {
public:
    explicit GateProblem(Problem problem)
        : std::runtime_error("vault gate check failed")
        , problem(problem)
    {}
    Problem problem;
};

// The session the submission was made in has ended (signed out, or another user signed in) while it waited:
// whatever it made is dropped. Not a failure: nothing is reported or shown.
class SessionEnded : public std::runtime_error {
public:
    SessionEnded()
        : std::runtime_error("the session of this vault gate has ended")
    {}
};

// The problem a failed submission shows: the gate's own, or the failure's text as classify reads it.
VaultGateState::Problem problemOf(const UserFailure& failed, VaultGateMode mode, QString* text)
{
    try {
        std::rethrow_exception(failed.failure);
    } catch (const GateProblem& own) {
        return own.problem;
    } catch (...) {}
    return VaultGateFlow::classify(failed.text, mode, text);
}

// Throws SessionEnded once `session` is no longer the session of `auth`.
void requireSession(const AuthNotifier& auth, quint64 session)
{
    if (auth.session() != session)
        throw SessionEnded();
}

QString base64Of(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

VaultGateFlow::VaultGateFlow(Dependencies deps, VaultGateMode mode, QObject* parent)
    : StateHolder<VaultGateState>(VaultGateState{}, parent)
    , _mode(mode)
    , _storage(deps.storage)
    , _crypto(deps.crypto)
    , _api(deps.api)
    , _vault(deps.vault)
    , _auth(deps.auth)
    , _reporter(deps.reporter)
    , _verification(deps.verification)
{}

VaultGateState::Problem VaultGateFlow::classify(const QString& failureText, VaultGateMode mode, QString* text)
{
    QString shown = failureText;
    const qsizetype at = shown.indexOf(QStringLiteral("Exception: "));
    if (at >= 0)
        shown.remove(at, 11);
    const QString lower = shown.toLower();
    if (mode == VaultGateMode::unlock) {
        for (const char* word : {"sodium", "operation has failed", "cipher", "private key does not match"}) {
            if (lower.contains(QLatin1String(word)))
                return Problem::incorrectPassword;
        }
    }
    if (lower.contains(QStringLiteral("format")) || lower.contains(QStringLiteral("invalid length")))
        return Problem::dataInvalid;
    if (text)
        *text = shown;
    return Problem::failed;
}

QCoro::Task<> VaultGateFlow::loadSettings()
{
    const QPointer<VaultGateFlow> self(this);
    StorageService& storage = _storage;
    const bool keep = co_await storage.getKeepVaultAfterLogout();
    if (!self)
        co_return;
    const bool remembered = co_await storage.hasRememberedVaultKey();
    if (!self)
        co_return;
    bool biometrics = false;
    try {
        biometrics = co_await _verification.canCheckBiometrics();
    } catch (...) {
        biometrics = false; // a platform that cannot answer offers none
    }
    if (!self)
        co_return;
    _update([&](VaultGateState& s) {
        s.settingsLoaded = true;
        s.biometrics = biometrics;
        s.secureStorageAvailable = true;
        s.remember = remembered;
        s.keep = remembered && keep;
    });
}

void VaultGateFlow::setRemember(bool on)
{
    if (on == state().remember || (on && !state().secureStorageAvailable))
        return;
    _update([&](VaultGateState& s) { s.remember = on; });
}

void VaultGateFlow::setKeep(bool on)
{
    if (on == state().keep)
        return;
    _update([&](VaultGateState& s) { s.keep = on; });
}

void VaultGateFlow::_secureStorageMissing()
{
    _update([](VaultGateState& s) {
        s.secureStorageAvailable = false;
        s.remember = false;
        s.keep = false;
    });
}

QCoro::Task<> VaultGateFlow::submit(QString password, QString confirmation)
{
    if (state().submitting)
        co_return;
    const QPointer<VaultGateFlow> self(this);
    SentryReporter& reporter = _reporter;
    StorageService& storage = _storage;
    SodiumCryptoHolder& cryptoHolder = _crypto;
    ApiService& api = _api;
    VaultNotifier& vault = _vault;
    AuthNotifier& auth = _auth;
    const VaultGateMode mode = _mode;
    const bool create = mode == VaultGateMode::create;
    const bool remember = state().remember;
    // The session this submission belongs to. The sign-out link stays usable while the key is derived: after
    // every wait the session is checked again, and a result of an ended one is dropped (its key wiped), so
    // it never reaches the vault, the account service or the secure store of whoever signs in next.
    const quint64 session = auth.session();
    const auto sameSession = [&auth, session] { requireSession(auth, session); };
    // Unlocks with `pair` unless the session has ended, in which case the pair is wiped.
    const auto unlockInSession = [&](const std::shared_ptr<VaultKeyPair>& pair) {
        if (auth.session() != session)
            pair->release();
        sameSession();
        vault.unlock(pair);
    };
    _update([](VaultGateState& s) {
        s.problem = Problem::none;
        s.failure.clear();
        s.keyNotRemembered = false;
        s.submitting = true;
    });

    bool notRemembered = false;
    Problem problem = Problem::none;
    QString text;
    // Reported also when the gate went meanwhile: the reporter is not its own.
    const Caught caught = co_await runUserOperation(
        {reporter,
         QStringLiteral("vault"),
         create ? QStringLiteral("vault.create") : QStringLiteral("vault.unlock"),
         nullptr,
         {{QStringLiteral("remember_vault"), remember}}},
        [&]() -> QCoro::Task<> {
            try {
                if (password.size() < 8)
                    throw GateProblem(Problem::passwordTooShort);
                if (create && confirmation != password)
                    throw GateProblem(Problem::passwordsDiffer);
                const std::optional<User> user = auth.state().user;
                const std::shared_ptr<const SodiumCryptoService> crypto = co_await cryptoHolder.future();
                sameSession();
                if (!create) {
                    if (!user || !user->publicKey || !user->encryptedPrivateKey || !user->privateKeySalt ||
                        !user->privateKeyNonce)
                        throw GateProblem(Problem::metadataMissing);
                    std::shared_ptr<VaultKeyPair> pair =
                        co_await crypto->unlockVault(*user->encryptedPrivateKey, password, *user->privateKeyNonce,
                                                     *user->privateKeySalt, *user->publicKey);
                    secureWipe(password);
                    unlockInSession(pair);
                    notRemembered = !co_await _rememberOrForget(pair, self, session, remember);
                } else {
                    // Known before the account has a vault: a remember step that cannot succeed would otherwise leave
                    // a stored vault behind a gate whose next try makes and stores another one. A keyring that stays
                    // locked is asked once: the vault is made without remembering its key.
                    bool rememberKey = remember;
                    if (remember) {
                        bool available = false;
                        try {
                            available = co_await storage.isVaultSecureStorageAvailable();
                        } catch (const SecureStoreError&) {
                            available = true;
                            rememberKey = false;
                            notRemembered = true;
                        }
                        if (!available) {
                            if (self)
                                _secureStorageMissing();
                            throw GateProblem(Problem::storageUnavailable);
                        }
                    }
                    sameSession();
                    const VaultSetupPayload payload = co_await crypto->createVault(password);
                    // Sent with the token of the moment: never for a session other than the one that typed it.
                    sameSession();
                    co_await api.put(QStringLiteral("/auth/vault"), payload.toJson());
                    sameSession();
                    std::shared_ptr<VaultKeyPair> pair =
                        co_await crypto->unlockVault(payload.encryptedPrivateKey, password, payload.privateKeyNonce,
                                                     payload.privateKeySalt, payload.publicKey);
                    secureWipe(password);
                    secureWipe(confirmation);
                    unlockInSession(pair);
                    // The vault is stored and open: whatever the remember step does, the session check runs, so the
                    // root moves on instead of offering to create a second vault.
                    const Caught remembered = co_await settle([&]() -> QCoro::Task<> {
                        if (rememberKey)
                            notRemembered = !co_await _rememberOrForget(pair, self, session, true);
                        else if (!notRemembered)
                            co_await _rememberOrForget(pair, self, session, false);
                        else
                            co_await storage.setKeepVaultAfterLogout(false);
                    }());
                    sameSession();
                    co_await auth.checkAuth();
                    if (remembered)
                        remembered.rethrow();
                }
            } catch (const SessionEnded&) {
                // Dropped, not failed: the gate of that session is gone or about to go.
            }
        },
        [&](const UserFailure& failed) { problem = problemOf(failed, mode, &text); });
    secureWipe(password);
    secureWipe(confirmation);
    if (!self)
        co_return;
    _update([&](VaultGateState& s) {
        s.problem = problem;
        s.failure = text;
        s.submitting = false;
        if (notRemembered && !caught) {
            s.keyNotRemembered = true;
            s.remember = false;
            s.keep = false;
        }
    });
}

QCoro::Task<bool> VaultGateFlow::_rememberOrForget(std::shared_ptr<VaultKeyPair> pair, QPointer<VaultGateFlow> self,
                                                   quint64 session, bool remember)
{
    StorageService& storage = _storage;
    AuthNotifier& auth = _auth;
    // What the sign-out decided about the remembered key stands: a session that has ended stores nothing.
    const auto sameSession = [&auth, session] { requireSession(auth, session); };
    bool keep = self ? state().keep : false;
    if (remember) {
        bool available = false;
        bool locked = false;
        try {
            available = co_await storage.isVaultSecureStorageAvailable();
        } catch (const SecureStoreError&) {
            locked = true;
        }
        if (locked) {
            // The keyring is there but stayed locked: the key is not remembered, and nothing else went wrong.
            sameSession();
            co_await storage.setKeepVaultAfterLogout(false);
            co_return false;
        }
        if (!available) {
            if (self)
                _secureStorageMissing();
            throw GateProblem(Problem::storageUnavailable);
        }
        sameSession();
        QString secret;
        {
            const GuardedBytes::ReadAccess open(pair->secretKey());
            // No copy of the key outside guarded memory but its base64 text, which the secure store takes; the
            // text is wiped once the store has it.
            secret = base64Of(QByteArray::fromRawData(reinterpret_cast<const char*>(open.data()),
                                                      static_cast<qsizetype>(open.size())));
        }
        const Caught stored = co_await settle(storage.setVaultKey(base64Of(pair->publicKey()), secret));
        secureWipe(secret);
        if (stored) {
            try {
                stored.rethrow();
            } catch (const SecureStoreUnavailable&) {
                throw;
            } catch (const SecureStoreError&) {
                locked = true; // locked between the probe and the write: as above
            }
            sameSession();
            co_await storage.setKeepVaultAfterLogout(false);
            co_return false;
        }
    } else {
        sameSession();
        co_await storage.removeVaultKey();
        keep = false;
    }
    sameSession();
    co_await storage.setKeepVaultAfterLogout(keep);
    co_return true;
}

QCoro::Task<> VaultGateFlow::resetVault()
{
    if (_mode != VaultGateMode::unlock || state().resetting)
        co_return;
    const QPointer<VaultGateFlow> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    const VaultGateMode mode = _mode;
    _update([](VaultGateState& s) {
        s.problem = Problem::none;
        s.failure.clear();
        s.resetting = true;
    });
    // Reported also when the gate went meanwhile; on success the root replaces the gate.
    co_await runUserOperation(
        {reporter, QStringLiteral("vault"), QStringLiteral("vault.reset"), nullptr},
        [&]() -> QCoro::Task<> { co_await auth.resetVault(); },
        [&](const UserFailure& failed) {
            if (!self)
                return;
            QString text;
            const Problem problem = classify(failed.text, mode, &text);
            _update([&](VaultGateState& s) {
                s.problem = problem;
                s.failure = text;
                s.resetting = false;
            });
        });
}

} // namespace korvane
