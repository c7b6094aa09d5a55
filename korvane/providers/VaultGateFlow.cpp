/*
 * Runs the vault gate: it takes the password, opens an existing vault or makes a first one, and
 * can reset a vault. The widgets' choices, the busy flags and the last problem live in one
 * VaultGateState, changed through _update. submit hands the opened key pair to the VaultNotifier
 * first and then stores or removes the remembered key through _rememberOrForget. Failures are
 * caught, reported and turned into a Problem, either one the gate threw itself or one classify
 * reads from the message. The flow can be destroyed while a coroutine waits, so a QPointer is
 * tested before the state is changed.
 */
#include "providers/VaultGateFlow.h"

#include "models/User.h"
#include "models/VaultKeyPair.h"
#include "providers/AuthNotifier.h"
#include "providers/VaultNotifier.h"
#include "services/ApiService.h"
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
    // The base text is fixed and is not used for display: submit catches this type first and takes
    // the problem from the field, so classify does not run on it.
    explicit GateProblem(Problem problem)
        : std::runtime_error("vault gate check failed")
        , problem(problem)
    {}
    Problem problem;
};

// Base64 is plain ASCII, so the Latin-1 conversion loses nothing. The text is padded: 32 bytes
// become 44 characters.
QString base64Of(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

VaultGateFlow::VaultGateFlow(ProviderRegistry& registry, VaultGateMode mode, QObject* parent)
    : StateHolder<VaultGateState>(VaultGateState{}, parent)
    , _mode(mode)
    , _storage(registry.read(storageServiceProvider))
    , _crypto(registry.read(sodiumCryptoServiceProvider))
    , _api(registry.read(apiServiceProvider))
    , _vault(registry.read(vaultProvider))
    , _auth(registry.read(authProvider))
    , _reporter(registry.read(sentryReporterProvider))
{}

// Order matters: in unlock mode the password words are tested before the data words, so "sodium:
// invalid length" is incorrectPassword there but dataInvalid in create mode. The text is written
// only for Problem::failed; for the other results the caller's string stays as it was.
VaultGateState::Problem VaultGateFlow::classify(const QString& failureText, VaultGateMode mode, QString* text)
{
    QString shown = failureText;
    // Drops the first marker, 11 characters with its trailing space: "Exception: timed out" is
    // shown as "timed out". The tests below use a lower-case copy, so the shown text keeps its
    // case.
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
    // Each wait can outlive the flow, so the pointer is tested after both of them, before state is
    // touched.
    const QPointer<VaultGateFlow> self(this);
    StorageService& storage = _storage;
    const bool keep = co_await storage.getKeepVaultAfterLogout();
    if (!self)
        co_return;
    const bool remembered = co_await storage.hasRememberedVaultKey();
    if (!self)
        co_return;
    _update([&](VaultGateState& s) {
        s.settingsLoaded = true;
        s.secureStorageAvailable = true;
        s.remember = remembered;
        // Keeping makes sense only with a remembered key: a stored true without a key is shown as
        // off.
        s.keep = remembered && keep;
    });
}

void VaultGateFlow::setRemember(bool on)
{
    // Switching on is refused while secure storage is unavailable; switching off still works. An
    // unchanged value causes no update.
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

// Clears both choices with the availability flag, so setRemember(true) is refused from here on. It
// writes the state, so callers test their QPointer first.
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
    // A second submit during a running one is dropped. The flag is cleared by the last update
    // below, which success and failure both reach while the flow lives.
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
    // The choice at the start, for the early storage check and the report; _rememberOrForget reads
    // the state again when it runs.
    const bool remember = state().remember;
    _update([](VaultGateState& s) {
        s.problem = Problem::none;
        s.failure.clear();
        s.submitting = true;
    });

    // A handler cannot contain co_await, so failures are stored here and dealt with after the try
    // block.
    std::exception_ptr failure;
    try {
        // Counts UTF-16 units: 7 are refused, 8 pass. The check applies to unlocking as well,
        // before any crypto work.
        if (password.size() < 8)
            throw GateProblem(Problem::passwordTooShort);
        if (create && confirmation != password)
            throw GateProblem(Problem::passwordsDiffer);
        // Waits until the crypto service is ready; the shared pointer then holds it through the
        // waits that follow.
        const std::shared_ptr<const SodiumCryptoService> crypto = co_await cryptoHolder.future();
        if (!create) {
            // A copy, so the fields passed to unlockVault stay valid even if the sign-in state
            // changes during the wait.
            const std::optional<User> user = auth.state().user;
            if (!user || !user->publicKey || !user->encryptedPrivateKey || !user->privateKeySalt ||
                !user->privateKeyNonce)
                throw GateProblem(Problem::metadataMissing);
            std::shared_ptr<VaultKeyPair> pair = co_await crypto->unlockVault(
                *user->encryptedPrivateKey, password, *user->privateKeyNonce, *user->privateKeySalt, *user->publicKey);
            vault.unlock(pair);
            co_await _rememberOrForget(pair, self);
        } else {
            // Known before the account has a vault: a remember step that cannot succeed would otherwise leave
            // a stored vault behind a gate whose next try makes and stores another one.
            if (remember && !co_await storage.isVaultSecureStorageAvailable()) {
                if (self)
                    _secureStorageMissing();
                throw GateProblem(Problem::storageUnavailable);
            }
            // A failed upload throws before the vault is opened, so the notifier never receives a
            // pair whose vault the server call did not accept. The pair is then opened from the
            // same payload that was sent.
            const VaultSetupPayload payload = co_await crypto->createVault(password);
            co_await api.put(QStringLiteral("/auth/vault"), payload.toJson());
            std::shared_ptr<VaultKeyPair> pair =
                co_await crypto->unlockVault(payload.encryptedPrivateKey, password, payload.privateKeyNonce,
                                             payload.privateKeySalt, payload.publicKey);
            vault.unlock(pair);
            // The vault is stored and open: whatever the remember step does, the session check runs, so the
            // root moves on instead of offering to create a second vault.
            std::exception_ptr rememberFailure;
            try {
                co_await _rememberOrForget(pair, self);
            } catch (...) {
                // Only stored here, because the session check must be awaited outside the handler;
                // it is thrown again after that check.
                rememberFailure = std::current_exception();
            }
            co_await auth.checkAuth();
            if (rememberFailure)
                std::rethrow_exception(rememberFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported before the QPointer test, through a local reference, so a failure is not lost when
    // the gate has closed meanwhile.
    if (failure) {
        reporter.captureCaught(failure, QStringLiteral("vault"),
                               create ? QStringLiteral("vault.create") : QStringLiteral("vault.unlock"), {},
                               {{QStringLiteral("remember_vault"), remember}});
    }
    if (!self)
        co_return;
    Problem problem = Problem::none;
    QString text;
    if (failure) {
        // Throwing the stored failure again recovers its type. A GateProblem leaves the text
        // empty.
        try {
            std::rethrow_exception(failure);
        } catch (const GateProblem& own) {
            problem = own.problem;
        } catch (...) {
            problem = classify(failureText(failure), mode, &text);
        }
    }
    _update([&](VaultGateState& s) {
        s.problem = problem;
        s.failure = text;
        s.submitting = false;
    });
}

QCoro::Task<> VaultGateFlow::_rememberOrForget(std::shared_ptr<VaultKeyPair> pair, QPointer<VaultGateFlow> self)
{
    StorageService& storage = _storage;
    const bool remember = self ? state().remember : false;
    bool keep = self ? state().keep : false;
    if (remember) {
        // Needed here too, since unlock mode has no earlier check.
        if (!co_await storage.isVaultSecureStorageAvailable()) {
            if (self)
                _secureStorageMissing();
            throw GateProblem(Problem::storageUnavailable);
        }
        QString secret;
        {
            // The inner block ends the read access before the wait on the secure store.
            // fromRawData wraps the memory without copying, so it must not be used past this
            // block.
            const GuardedBytes::ReadAccess open(pair->secretKey());
            // No copy of the key outside guarded memory but its base64 text, which the secure store takes.
            secret = base64Of(QByteArray::fromRawData(reinterpret_cast<const char*>(open.data()),
                                                      static_cast<qsizetype>(open.size())));
        }
        co_await storage.setVaultKey(base64Of(pair->publicKey()), secret);
    } else {
        co_await storage.removeVaultKey();
        keep = false;
    }
    // Written last, so the flag becomes true only after the key was stored. With remember off it
    // is stored as false, whatever the keep choice was.
    co_await storage.setKeepVaultAfterLogout(keep);
}

QCoro::Task<> VaultGateFlow::resetVault()
{
    // Only the unlock gate can reset, and a reset already running is not started twice.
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
    std::exception_ptr failure;
    try {
        co_await auth.resetVault();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("vault"), QStringLiteral("vault.reset"));
    if (!self || !failure)
        co_return; // on success the root replaces the gate
    QString text;
    const Problem problem = classify(failureText(failure), mode, &text);
    _update([&](VaultGateState& s) {
        s.problem = problem;
        s.failure = text;
        s.resetting = false;
    });
}

} // namespace korvane
