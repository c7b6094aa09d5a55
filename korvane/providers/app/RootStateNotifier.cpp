/*
 * Decides which whole-window screen the root view shows and drives the work around that decision.
 * Changes of the session, the vault, the start-up flag or the reset token lead to _askForChoice,
 * which queues a single _choose; that gathers the inputs, publishes the state if it differs, and
 * may set off the remembered-key restore. The restore unlocks the vault holder, whose change
 * signal comes back as another ask and so moves the screen on. Tasks that wait check a QPointer,
 * and the restore also the session number, before they touch the holder again.
 */
#include "providers/app/RootStateNotifier.h"

#include "models/GuardedBytes.h"
#include "providers/app/AppStartup.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/state/AsyncValue.h"
#include "providers/vault/VaultNotifier.h"
#include "services/FailureBoundary.h"
#include "services/LocalUserVerification.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/WebSocketService.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace korvane {

namespace {
Q_LOGGING_CATEGORY(lcRoot, "korvane.root")
} // namespace

// Nothing is chosen here: the state stays at its default, Progress, until a first ask is answered.
RootStateNotifier::RootStateNotifier(Dependencies deps, QObject* parent)
    : StateHolder<RootState>(RootState{}, parent)
    , _deps(deps)
{
    connect(&_deps.auth, &StateHolderBase::changed, this, &RootStateNotifier::_askForChoice);
    connect(&_deps.vault, &StateHolderBase::changed, this, &RootStateNotifier::_askForChoice);
    _installLiveChannelHandlers();
}

RootStateNotifier::~RootStateNotifier() = default;

void RootStateNotifier::_installLiveChannelHandlers()
{
    WebSocketService* channel = _deps.liveChannel;
    if (!channel)
        return;
    // Pushed settings are applied on the next turn, like everything the channel hands over while it reads.
    connect(channel, &WebSocketService::settingsChanged, this, [this](const QMap<QString, QString>& settings) {
        // The settings are copied into the lambda because the signal's reference ends with the
        // signal. With `this` as the timer's context, the call is dropped if the holder goes
        // first.
        QTimer::singleShot(0, this, [this, settings] {
            SettingsNotifier* notifier = &_deps.settings;
            runDetached(_deps.reporter, QStringLiteral("websocket"), QStringLiteral("settings.applyRemote"),
                        [notifier, settings] { return notifier->applyRemote(settings); });
        });
    });
    connect(channel, &WebSocketService::maintenanceNoticeChanged, this,
            [this](const Json& notice) { _deps.runtimeConfig.applyMaintenanceNotice(notice); });
}

void RootStateNotifier::start(const QString& startAddress)
{
    if (_started)
        return;
    // Set before any work, so a second call returns at once even while the start-up task is still
    // waiting.
    _started = true;
    // The token is taken before the start-up task is queued. When the check ends, the choice
    // already sees the token and goes to ResetPassword without showing Login or Home in between.
    _checkResetToken(startAddress);
    QTimer::singleShot(0, this, [this] {
        runDetached(_deps.reporter, QStringLiteral("startup"), QStringLiteral("app.bootstrap"),
                    [this] { return _startup(); });
    });
}

std::optional<QString> RootStateNotifier::resetTokenOf(const QString& address)
{
    // StrictMode makes a malformed text invalid, where the tolerant mode would try to repair it;
    // the throw below then reports it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        throw std::invalid_argument("The start address cannot be read as an address");
    // Only the password-reset link of this program may set a token: an address of another scheme, action or
    // shape (a web page, a file, user info or a port, a deeper path) is not one, whatever its query holds.
    // The log line names the scheme only: the rest of the address may carry a token.
    const bool resetLink = url.scheme().compare(QLatin1String("korvane"), Qt::CaseInsensitive) == 0 &&
        url.host().compare(QLatin1String("reset-password"), Qt::CaseInsensitive) == 0 && url.userInfo().isEmpty() &&
        url.port() == -1 && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!resetLink) {
        qCWarning(lcRoot).noquote() << QStringLiteral("The start address is not a password-reset link (scheme \"%1\"): "
                                                      "ignored")
                                           .arg(url.scheme().left(32));
        return std::nullopt;
    }
    // FullyDecoded turns percent codes back into characters, so a value written as "a%2Bb" is
    // returned as "a+b".
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("reset_token"), QUrl::FullyDecoded);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void RootStateNotifier::_checkResetToken(const QString& startAddress)
{
    // Leaving without an ask is fine: _startup asks for a choice when it ends.
    if (startAddress.isEmpty())
        return;
    // The text may carry a token: only the failure's own text is reported, never the address.
    const Caught caught = catchAndReport(_deps.reporter, QStringLiteral("auth"), QStringLiteral("resetToken.parse"),
                                         [&] { _resetToken = resetTokenOf(startAddress); });
    // A failed parse leaves no token pending, and the ask below still follows.
    if (caught)
        _resetToken.reset();
    _askForChoice();
}

QCoro::Task<> RootStateNotifier::_startup()
{
    // Lives in the coroutine's own frame, so it can still be tested after the wait, when `this`
    // may be gone.
    QPointer<RootStateNotifier> self(this);
    co_await runStartupTask(
        StartupSteps{_deps.theme, _deps.settings, _deps.runtimeConfig, _deps.auth, QPointer<QObject>(this)},
        _deps.reporter);
    if (!self)
        co_return;
    // Until this is set, chooseRootScreen answers Progress whatever the session and the vault say.
    _startupCheckEnded = true;
    _askForChoice();
}

// The next choice falls through to the later rules, for example to Login when there is no token or
// user.
void RootStateNotifier::completeResetPassword()
{
    _resetToken.reset();
    _askForChoice();
}

void RootStateNotifier::_askForChoice()
{
    // If the session and the vault change three times in one turn, the first ask queues _choose
    // and the other two stop here.
    if (_choiceAsked)
        return;
    _choiceAsked = true;
    QMetaObject::invokeMethod(this, &RootStateNotifier::_choose, Qt::QueuedConnection);
}

void RootStateNotifier::_choose()
{
    // Cleared before the rest, so a change that happens while this choice is being made or
    // published can queue a new one.
    _choiceAsked = false;
    const AuthState& auth = _deps.auth.state();
    RootState next;
    next.startupCheckEnded = _startupCheckEnded;
    next.pendingResetToken = _resetToken;
    next.screen = chooseRootScreen({
        .startupCheckEnded = _startupCheckEnded,
        .resetTokenPending = _resetToken.has_value(),
        .hasToken = auth.token.has_value(),
        .hasUser = auth.user.has_value(),
        .vaultSetup = auth.user && auth.user->vaultSetup,
        .vaultLocked = _deps.vault.state().isLocked(),
    });
    // A cheap first filter. The flag _restoreTriedIn is set by tryRestorePersistedVault and not
    // here, so several choices may queue an attempt; the method checks everything again and lets
    // only one through per session.
    if (auth.token && auth.user && _restoreTriedIn != _deps.auth.session() && !auth.loading && _deps.storage &&
        _deps.crypto)
        QTimer::singleShot(0, this, [this] {
            runDetached(_deps.reporter, QStringLiteral("vault"), QStringLiteral("vault.restorePersistedKey"),
                        [this, self = QPointer<RootStateNotifier>(this)]() -> QCoro::Task<> {
                            if (self)
                                co_await tryRestorePersistedVault();
                        });
        });
    if (next == state())
        return;
    publish(std::move(next));
}

QCoro::Task<> RootStateNotifier::tryRestorePersistedVault()
{
    QPointer<RootStateNotifier> self(this);
    // A copy, because the holder's state may change during the waits; the account key compared
    // below is the one of this sign-in.
    const AuthState auth = _deps.auth.state();
    // The session the attempt belongs to: after every wait it is checked again, so a restore that outlives
    // its sign-in (signed out, or another user signed in meanwhile) unlocks nothing and touches no storage.
    const quint64 session = _deps.auth.session();
    AuthNotifier& authHolder = _deps.auth;
    // Tests `self` first, so nothing of a destroyed holder is read; the auth holder is used
    // through its own reference, not through _deps.
    const auto sameSession = [&self, &authHolder, session] { return self && authHolder.session() == session; };
    // Leaving here does not use up the session's attempt: a choice made once loading has ended can
    // still start it.
    if (_restoreTriedIn == session || auth.loading || !auth.token || !auth.user || !auth.user->vaultSetup ||
        !_deps.vault.state().isLocked() || !_deps.storage || !_deps.crypto)
        co_return;
    // Marked before the first wait, so a second call that arrives while this one is waiting stops
    // at the check above.
    _restoreTriedIn = session;
    // Held as a local reference because the two reads below follow each other with no session
    // check between them, and the holder may go in that time.
    StorageService& storage = *_deps.storage;
    if (!co_await storage.hasRememberedVaultKey() || !sameSession())
        co_return;
    // A refused or failed verification changes nothing: the key stays for the next sign-in, which asks again.
    if (!co_await _authenticateForVaultRestore() || !sameSession())
        co_return;
    std::optional<QString> secretKey = co_await storage.getVaultSecretKey();
    const std::optional<QString> publicKey = co_await storage.getVaultPublicKey();
    // Both reads are over, so one check covers them. The secret half is already in memory and has
    // to be wiped before leaving.
    if (!sameSession()) {
        if (secretKey)
            secureWipe(*secretKey);
        co_return;
    }
    const std::optional<QString> accountKey = auth.user->publicKey;
    // An account without a public key counts as no match, so the remembered key is removed in that
    // case too.
    const bool publicKeyMatch = publicKey && accountKey && *publicKey == *accountKey;
    if (!secretKey || !publicKey || !publicKeyMatch) {
        if (secretKey)
            secureWipe(*secretKey);
        co_await storage.removeVaultKey();
        co_return;
    }
    const Caught caught = co_await catchAndReport(
        _deps.reporter, QStringLiteral("vault"), QStringLiteral("vault.restorePersistedKey"), this,
        [this, &sameSession, &secretKey, &publicKey]() -> QCoro::Task<> {
            const std::shared_ptr<const SodiumCryptoService> crypto = co_await _deps.crypto->future();
            std::shared_ptr<VaultKeyPair> pair = co_await crypto->restoreVaultKeyPair(*publicKey, *secretKey);
            // Rebuilding the pair waits as well. If the session ended meanwhile, the pair is
            // released here and never reaches the vault holder.
            if (!sameSession()) {
                pair->release();
                co_return;
            }
            _deps.vault.unlock(std::move(pair));
        },
        SentryContext{{QStringLiteral("public_key_match"), publicKeyMatch}});
    // Runs after success and after failure alike, since the block above can end by a throw, an
    // early return or an unlock.
    secureWipe(*secretKey); // the last copy of the remembered key's text
    // Whatever the block threw, the key is removed only while the same session lasts; an attempt
    // that outlived its session leaves the storage alone.
    if (!caught.ownerGone && caught && sameSession())
        co_await storage.removeVaultKey();
}

QCoro::Task<bool> RootStateNotifier::_authenticateForVaultRestore()
{
    LocalUserVerification* verification = _deps.verification;
    if (!verification)
        co_return true;
    // Stays false unless the block gets to its end, so a throw on the way counts as a refusal.
    bool verified = false;
    const Caught caught =
        co_await catchAndReport(_deps.reporter, QStringLiteral("vault"), QStringLiteral("vault.localAuth"), this,
                                [verification, &verified]() -> QCoro::Task<> {
                                    const bool biometrics = co_await verification->canCheckBiometrics();
                                    const bool device = co_await verification->isDeviceSupported();
                                    // Either kind is enough to ask the user; only when the device
                                    // offers neither is the question skipped.
                                    if (!biometrics && !device) {
                                        verified = true; // nothing to ask with
                                        co_return;
                                    }
                                    verified = co_await verification->authenticate(
                                        QStringLiteral("Authenticate to unlock your vault in Korvane."));
                                });
    co_return !caught && !caught.ownerGone && verified;
}

} // namespace korvane
