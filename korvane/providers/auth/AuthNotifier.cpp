/*
 * Runs the account's session from sign-in to sign-out. Each successful answer that carries a user
 * ends in _publishSignedIn, which sets the REST token, the state and then the account id; ending a
 * live session goes through _teardown, _signedOutLocally and a published signed-out state. The
 * flows are coroutines, so those that change the state hold a QPointer to this holder and test it
 * after waits, because the holder may be destroyed while they are suspended. Stored data is
 * handled apart from the session in memory, and its place in the order differs from flow to flow.
 */
#include "providers/auth/AuthNotifier.h"

#include "models/JsonFields.h"
#include "providers/devices/DevicesNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/GoogleSignIn.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SecureStore.h"
#include "services/StorageService.h"
#include "services/WebSocketService.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

namespace korvane {

Q_LOGGING_CATEGORY(lcAuth, "korvane.auth")

namespace {

// Whether a failed "/auth/me" means the service rejected the token (or answered something that is no user),
// as opposed to the service not being reached.
bool tokenRejected(const std::exception_ptr& failure)
{
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the catch
    // clauses. A 403 gives true and a 503 gives false; an exception of any type not named here
    // also gives false, which makes checkAuth leave the stored token alone.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        return e.statusCode() == 401 || e.statusCode() == 403;
    } catch (const JsonTypeError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isTwoFactorChallenge(const Json& response)
{
    // Both parts are needed: the flag must be literally true and the challenge non-empty, with an
    // absent challenge counted as empty. Any other answer is handled as a finished sign-in, which
    // fails in _completeLogin when it has no token.
    return json_fields::isLiteralTrue(response, "requiresTwoFactor") &&
        !json_fields::lenientText(response, "loginChallenge").value_or(QString()).isEmpty();
}

Json object(std::initializer_list<std::pair<const char*, QString>> fields)
{
    // Makes a flat object of text values. toStdString converts to UTF-8, the encoding JSON text
    // uses, and a key given twice would keep its last value.
    Json j = Json::object();
    for (const auto& [k, v] : fields)
        j[k] = v.toStdString();
    return j;
}

SentryContext emailPresent(const QString& email)
{
    // The report says whether an address was typed, not which one. Blanks are trimmed first, so
    // three spaces count as absent.
    return {{QStringLiteral("email_present"), !email.trimmed().isEmpty()}};
}

} // namespace

// what() gives fixed text; the challenge itself is reached through loginChallenge().
TwoFactorRequired::TwoFactorRequired(QString loginChallenge)
    : std::runtime_error("Two-factor authentication required")
    , _loginChallenge(std::move(loginChallenge))
{}

// The initial value matters later: checkAuth and endFailedStartupCheck compare the state with
// AuthState::starting() to tell whether the start-up check is still pending.
AuthNotifier::AuthNotifier(Dependencies deps, QObject* parent)
    : StateHolder<AuthState>(AuthState::starting(), parent)
    , _api(deps.api)
    , _storage(deps.storage)
    , _deviceId(deps.deviceId)
    , _vault(deps.vault)
    , _accountId(deps.accountId)
    , _reporter(deps.reporter)
    , _liveChannel(deps.liveChannel)
    , _tabs(deps.tabs)
    , _devices(deps.devices)
    , _sidebarView(deps.sidebarView)
{
    // The message the signals carry is not used: the state always shows the fixed revocation text.
    // Both on a later turn: the REST client emits after the failing call, and the live channel's signal is
    // queued here so that its disconnect() never runs inside the channel's own emission.
    connect(&_api, &ApiService::deviceRevoked, this, &AuthNotifier::_startDeviceRevoked);
    if (_liveChannel)
        connect(_liveChannel, &WebSocketService::deviceRevoked, this, &AuthNotifier::_startDeviceRevoked,
                Qt::QueuedConnection);
}

// Turns a signal into a coroutine that no caller awaits, so its failures go to the reporter. The
// pointer is tested when the body starts, and a holder already destroyed by then is left alone.
void AuthNotifier::_startDeviceRevoked()
{
    runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("auth.handleDeviceRevoked"),
                [self = QPointer<AuthNotifier>(this)]() -> QCoro::Task<> {
                    if (self)
                        co_await self->handleDeviceRevoked();
                });
}

// Saved tabs are found by this key, so changing the order of the choices would look for a user's
// existing tabs under another one. A uid of "ab12" is used as it is; an empty uid with id 7 gives
// "user-7"; an empty uid with id 0 gives the e-mail.
QString AuthNotifier::workspaceAccountId(const User& user)
{
    if (user.uid && !user.uid->isEmpty())
        return *user.uid;
    if (user.id >= 1)
        return QStringLiteral("user-%1").arg(user.id);
    return user.email;
}

// Decided at compile time. Every system other than Windows and macOS is sent as "linux".
QString AuthNotifier::signInPlatform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

// ---- the session

void AuthNotifier::_publishSignedIn(QString token, User user)
{
    // This refers to the state before the sign-in, so all comparisons with it must come before
    // publish() below.
    const AuthState& current = state();
    if (current.user && current.user->id != user.id) {
        // Another account: nothing of the previous one may carry over, its live channel included (a connect
        // while a channel is open would keep the old account's).
        _teardown();
    }
    // True when no one was signed in or the user id differs. A repeated check of the same user
    // skips the block, so the session number and an unlocked vault survive it. An account switch
    // raises the number twice, for example from 4 to 6, once in _teardown and once here; users of
    // the number compare it for change, not for its size.
    if (!current.token || !current.user || current.user->id != user.id) {
        ++_session;
        // A new session starts locked, unless the pair held is this account's own: a pair left from another
        // session would seal the new account's items to a key it cannot open.
        const std::optional<QString> held = _vault.heldPublicKey();
        // With no pair held there is nothing to lock. A held key "A" is kept for an account whose
        // public key is "A", and locked away for one with "B" or with no public key.
        if (held && (!user.publicKey || *held != *user.publicKey))
            _vault.lock();
    }
    // The client gets the token before the state is published, so a listener that calls the
    // service in response already sends the new one.
    _api.setToken(token);
    // Worked out now because the user is moved into the state on the next line.
    const QString accountId = workspaceAccountId(user);
    publish(AuthState::signedIn(std::move(token), std::move(user)));
    _accountId.set(accountId);
}

// Must run after _publishSignedIn: on an account switch that call disconnects the channel, which
// would undo an earlier connect.
void AuthNotifier::_connectLiveChannel(const QString& token)
{
    if (_liveChannel)
        _liveChannel->connect(token);
    else
        qCInfo(lcAuth) << "no live channel in this build: changes from other devices are not pushed";
}

void AuthNotifier::_teardown()
{
    // Raised first, so work that looks at session() during the steps below already finds the old
    // session gone. The token, the account id and the published state are left to the caller,
    // which either signs out or publishes the next user.
    ++_session;
    if (_liveChannel)
        _liveChannel->disconnect();
    else
        qCInfo(lcAuth) << "no live channel in this build: nothing to stop";
    _clearTabs();
    _vault.lock();
}

void AuthNotifier::_clearTabs()
{
    if (_tabs)
        _tabs->clear();
    else
        qCInfo(lcAuth) << "no tab list in this build: nothing to empty";
}

// Touches memory only. The stored token is removed separately by the flows that need it, and each
// caller publishes the signed-out state afterwards.
void AuthNotifier::_signedOutLocally()
{
    _api.setToken(std::nullopt);
    _accountId.set(std::nullopt);
}

// Used after a sign-in or a vault reset. checkAuth calls _refreshDevices alone instead, so a check
// does not move the user away from the section on show.
void AuthNotifier::_refreshNetwork()
{
    if (_sidebarView)
        _sidebarView->set(Section::dashboard);
    _refreshDevices();
}

void AuthNotifier::_refreshDevices()
{
    // Copied so that the detached fetch depends on the device list and not on this holder, which
    // may be gone before the fetch ends.
    DevicesNotifier* devices = _devices;
    if (!devices) {
        qCInfo(lcAuth) << "no device list in this build: the private-network devices are not refreshed";
        return;
    }
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("auth.refreshMachines"),
                [devices]() -> QCoro::Task<> { co_await devices->fetch(); });
}

// ---- check

QCoro::Task<> AuthNotifier::checkAuth()
{
    QPointer<StateHolderBase> self(this);
    const std::optional<QString> token = co_await _storage.getToken();
    if (!self)
        co_return;
    if (!token) {
        // The teardown is for a session held in memory. At start-up there is none, so only the
        // client, the account id and the state are set.
        if (state().token)
            _teardown();
        _signedOutLocally();
        publish(AuthState::signedOut());
        co_return;
    }

    // Read before the request, since the state can change while it is under way. It decides below
    // whether an unreachable service ends in signed out or leaves the session as it was.
    const bool startupCheck = state() == AuthState::starting();
    const Caught caught = co_await catchAndReport(_reporter, QStringLiteral("auth"), QStringLiteral("auth.checkAuth"),
                                                  this, [this, self, &token]() -> QCoro::Task<> {
                                                      // The request needs the token before it is known to
                                                      // be good, so the client holds it while the
                                                      // published state does not show it yet.
                                                      _api.setToken(*token);
                                                      const Json me = co_await _api.get(QStringLiteral("/auth/me"));
                                                      if (!self)
                                                          co_return;
                                                      _publishSignedIn(*token, User::fromJson(me));
                                                      _connectLiveChannel(*token);
                                                      _refreshDevices();
                                                  });
    // Success ends here. A holder destroyed during the request must also stop here, because
    // everything below uses its members.
    if (!caught || caught.ownerGone)
        co_return;

    const bool rejected = tokenRejected(caught.failure);
    // A 401 passes this block at any time and ends the session. A 503 passes it only at start-up;
    // a later check stops here and gives the client the session's own token again, since the check
    // had replaced it with the stored one.
    if (!rejected && !startupCheck) {
        // The service was not reached: a later check keeps the session it has (the token stays everywhere).
        if (state().token)
            _api.setToken(state().token);
        co_return;
    }
    // Reported above. The session ends in memory even when the stored token cannot be removed; that failure
    // goes on. A token the service was not asked about stays stored, so the next start checks it again.
    Caught storage;
    if (rejected) {
        // settle hands the failure back as a value instead of throwing, so the sign-out steps
        // below still run before it is passed on.
        storage = co_await settle(_storage.removeToken());
        if (!self)
            co_return;
    }
    if (state().token)
        _teardown();
    _signedOutLocally();
    publish(AuthState::signedOut());
    if (storage)
        storage.rethrow();
}

// ---- sign-in flows

void AuthNotifier::_completeLogin(const Json& response)
{
    // The token and the user are both read before anything changes, so an answer lacking either
    // one throws with the previous session untouched.
    const QString token = json_fields::requiredText(response, "token");
    const Json* userJson = json_fields::find(response, "user");
    if (!userJson)
        throw JsonTypeError(QStringLiteral("user is missing"));
    User user = User::fromJson(*userJson);
    // Copied before the user is moved into the state; the detached save below still needs it.
    const std::optional<QString> theme = user.theme;
    _publishSignedIn(token, std::move(user));
    _connectLiveChannel(token);
    _refreshNetwork();
    // The session is already visible while it is being saved, unlike in registerAccount. The task
    // holds the storage service and copies of the values, so it can finish without this holder.
    // The theme is written only once the token has been, and an answer without a theme leaves the
    // stored one as it is.
    StorageService* storage = &_storage;
    runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("auth.persistSession"),
                [storage, token, theme]() -> QCoro::Task<> {
                    co_await storage->setToken(token);
                    if (theme)
                        co_await storage->setTheme(*theme);
                });
}

// Shared by the password, Google and two-factor sign-ins, which differ in the request they pass as
// `post`. It obtains the device id, sends the request, then either completes the session or hands
// a challenge to the caller.
QCoro::Task<> AuthNotifier::_signInFlow(QString operation, SentryContext context, bool challengeAllowed,
                                        std::function<QCoro::Task<Json>(QString deviceId)> post)
{
    QPointer<StateHolderBase> self(this);
    publish(state().copyWith(true));
    // Carried out of the operation in a variable rather than thrown inside it, because an
    // exception in there would be reported and shown as a failed sign-in.
    std::optional<QString> challenge;
    const Caught caught = co_await runUserOperation(
        {_reporter, QStringLiteral("auth"), std::move(operation), this, std::move(context)},
        [&]() -> QCoro::Task<> {
            // Fetched first because each request includes it. A failure here is treated like a
            // refused sign-in: reported, shown and passed on.
            const QString deviceId = co_await _deviceId.getID();
            const Json response = co_await post(deviceId);
            if (!self)
                co_return;
            // The two-factor calls pass false for challengeAllowed, so an answer asking for yet
            // another challenge goes to _completeLogin and fails there unless it carries a token.
            if (challengeAllowed && isTwoFactorChallenge(response))
                challenge = json_fields::requiredText(response, "loginChallenge");
            else
                _completeLogin(response);
        },
        [this](const UserFailure& failed) { _showSignInFailure(failed); });
    if (!self)
        co_return;
    // Loading is switched off before the throw; otherwise the screen that asks for the code would
    // stay busy.
    if (challenge) {
        publish(state().copyWith(false));
        throw TwoFactorRequired(*challenge);
    }
    if (caught)
        caught.rethrow();
}

void AuthNotifier::_showSignInFailure(const UserFailure& failed)
{
    publish(state().copyWith(false, failed.text));
}

QCoro::Task<> AuthNotifier::login(QString email, QString password)
{
    co_await _signInFlow(QStringLiteral("auth.login"), emailPresent(email), true,
                         [this, email, password](QString deviceId) {
                             return _api.post(QStringLiteral("/auth/login"),
                                              object({{"email", email},
                                                      {"password", password},
                                                      {"deviceId", deviceId},
                                                      {"platform", signInPlatform()}}));
                         });
}

// Two operations run in turn under one report name. A failure in the browser part leaves before
// the second part starts, so it is reported once, and the loading flag is set only when the
// account service is about to be asked.
QCoro::Task<> AuthNotifier::loginWithGoogle(QString desktopClientId, GoogleDesktopOAuthService& oauth)
{
    QPointer<StateHolderBase> self(this);
    std::optional<GoogleDesktopOAuthResult> result;
    const Caught caught = co_await runUserOperation(
        {_reporter, QStringLiteral("auth"), QStringLiteral("auth.loginWithGoogle"), this},
        [&]() -> QCoro::Task<> { result = co_await oauth.signIn(desktopClientId); },
        [this](const UserFailure& failed) { _showSignInFailure(failed); });
    if (!self)
        co_return;
    if (caught)
        caught.rethrow();
    // The result has a value here, since a browser part that failed has already left by
    // rethrowing.
    co_await _signInFlow(QStringLiteral("auth.loginWithGoogle"), {}, true, [this, browser = *result](QString deviceId) {
        return postGoogleSignIn(_api, browser, deviceId, signInPlatform());
    });
}

// The challenge comes from the TwoFactorRequired that an earlier sign-in threw. The device id and
// platform are sent again because this answer, not the first one, starts the session.
QCoro::Task<> AuthNotifier::verifyTwoFactorLogin(QString loginChallenge, QString code)
{
    co_await _signInFlow(QStringLiteral("auth.verifyTwoFactorLogin"), {}, false,
                         [this, loginChallenge, code](QString deviceId) {
                             return _api.post(QStringLiteral("/auth/2fa"),
                                              object({{"loginChallenge", loginChallenge},
                                                      {"code", code},
                                                      {"deviceId", deviceId},
                                                      {"platform", signInPlatform()}}));
                         });
}

// Differs from verifyTwoFactorLogin in the endpoint and in sending "recoveryCode" in place of
// "code"; completion and failures follow the same path.
QCoro::Task<> AuthNotifier::verifyTwoFactorRecovery(QString loginChallenge, QString recoveryCode)
{
    co_await _signInFlow(QStringLiteral("auth.verifyTwoFactorRecovery"), {}, false,
                         [this, loginChallenge, recoveryCode](QString deviceId) {
                             return _api.post(QStringLiteral("/auth/2fa/recovery"),
                                              object({{"loginChallenge", loginChallenge},
                                                      {"recoveryCode", recoveryCode},
                                                      {"deviceId", deviceId},
                                                      {"platform", signInPlatform()}}));
                         });
}

// No device id or platform is sent, because this call starts no session; registerAccount sends
// both with the code.
QCoro::Task<> AuthNotifier::requestRegistrationCode(QString name, QString email, QString password)
{
    co_await _api.post(QStringLiteral("/auth/register/request-code"),
                       object({{"name", name}, {"email", email}, {"password", password}}));
}

// Has its own sequence because it waits for the token to be stored before it publishes, where
// _signInFlow publishes first. A second-factor challenge gets no special treatment here: an answer
// without a token is a failure.
QCoro::Task<> AuthNotifier::registerAccount(QString name, QString email, QString password, QString verificationCode)
{
    QPointer<StateHolderBase> self(this);
    publish(state().copyWith(true));
    const Caught caught = co_await runUserOperation(
        {_reporter, QStringLiteral("auth"), QStringLiteral("auth.register"), this, emailPresent(email)},
        [&]() -> QCoro::Task<> {
            const QString deviceId = co_await _deviceId.getID();
            const Json response = co_await _api.post(QStringLiteral("/auth/register"),
                                                     object({{"name", name},
                                                             {"email", email},
                                                             {"password", password},
                                                             {"verificationCode", verificationCode},
                                                             {"deviceId", deviceId},
                                                             {"platform", signInPlatform()}}));
            if (!self)
                co_return;
            const QString token = json_fields::requiredText(response, "token");
            const Json* userJson = json_fields::find(response, "user");
            if (!userJson)
                throw JsonTypeError(QStringLiteral("user is missing"));
            User user = User::fromJson(*userJson);
            // Stored first: the session is on disk before anything shows it. A keyring that refuses (its unlock
            // prompt dismissed) does not undo an account the service has just made: the token then lives in
            // memory for this run, and the refusal is only reported.
            try {
                // Only SecureStoreError is absorbed. Another exception from storage leaves the
                // operation, and the new account is then not signed in by this call.
                co_await _storage.setToken(token);
            } catch (const SecureStoreError&) {
                if (self)
                    _reporter.captureCaught(std::current_exception(), QStringLiteral("auth"),
                                            QStringLiteral("auth.persistSession"));
            }
            if (!self)
                co_return;
            _publishSignedIn(token, std::move(user));
            _connectLiveChannel(token);
            _refreshNetwork();
        },
        [this](const UserFailure& failed) { _showSignInFailure(failed); });
    if (self && caught)
        caught.rethrow();
}

// First of three calls: this one, then verifyPasswordResetCode, then resetPasswordWithToken.
// Nothing is remembered between them, so the caller must carry the reset token from the second to
// the third.
QCoro::Task<> AuthNotifier::forgotPassword(QString email)
{
    co_await _api.post(QStringLiteral("/auth/forgot-password"), object({{"email", email}}));
}

QCoro::Task<QString> AuthNotifier::verifyPasswordResetCode(QString email, QString code)
{
    const Json response = co_await _api.post(QStringLiteral("/auth/reset-password/verify-code"),
                                             object({{"email", email}, {"code", code}}));
    co_return json_fields::requiredText(response, "resetToken");
}

QCoro::Task<> AuthNotifier::resetPasswordWithToken(QString token, QString password)
{
    co_await _api.post(QStringLiteral("/auth/reset-password"), object({{"token", token}, {"password", password}}));
}

// ---- sign-out, revocation, vault reset

QCoro::Task<> AuthNotifier::logout()
{
    QPointer<StateHolderBase> self(this);
    // Kept aside because the signed-out state no longer has it, and the remote sign-out at the end
    // still needs it.
    const std::optional<QString> token = state().token;
    const QString deviceId = co_await _deviceId.getID();
    if (!self)
        co_return;
    _teardown();
    // The stores in order; the session ends in memory even when one of them fails, and that failure goes on.
    StorageService& storage = _storage;
    // Grouped so that one settle covers all three storage calls. A failure among them skips the
    // rest of the group but not the token removal that follows.
    const auto forgetVault = [&storage]() -> QCoro::Task<> {
        if (!co_await storage.getKeepVaultAfterLogout()) {
            co_await storage.removeVaultKey();
            co_await storage.setKeepVaultAfterLogout(false);
        }
    };
    Caught first = co_await settle(forgetVault());
    if (!self)
        co_return;
    const Caught tokenRemoval = co_await settle(_storage.removeToken());
    // The earlier failure wins: when both the vault step and the token removal fail, the caller
    // gets the vault step's.
    if (!first)
        first = tokenRemoval;
    if (!self)
        co_return;
    _signedOutLocally();
    publish(AuthState::signedOut());
    // Sent last and not awaited, so a slow or unreachable service cannot hold up the local
    // sign-out.
    if (token)
        _postRemoteLogout(*token, deviceId);
    if (first)
        first.rethrow();
}

void AuthNotifier::_postRemoteLogout(const QString& token, const QString& deviceId)
{
    // A client of its own: it carries the old token, and a revocation answer must not start another sign-out.
    auto* remote = new ApiService(_api.baseUrl());
    // Set on this client alone; the shared one has already had its token cleared by
    // _signedOutLocally.
    remote->setToken(token);
    runDetached(
        _reporter, QStringLiteral("auth"), QStringLiteral("auth.logoutRemote"),
        [remote, deviceId]() -> QCoro::Task<> {
            // Frees the client however the coroutine ends, a failed post included. deleteLater
            // leaves the deletion to the event loop, as the client may still be inside its own
            // reply handling when the coroutine finishes.
            const std::unique_ptr<ApiService, void (*)(ApiService*)> owner(remote,
                                                                           [](ApiService* a) { a->deleteLater(); });
            co_await remote->post(QStringLiteral("/auth/logout"), object({{"deviceId", deviceId}}));
        },
        SentryContext{{QStringLiteral("device_id_present"), !deviceId.isEmpty()}});
}

// Unlike logout, nothing is awaited until the signed-out state is published, so no other work on
// the UI thread can run between the teardown and that state.
QCoro::Task<> AuthNotifier::handleDeviceRevoked()
{
    QPointer<StateHolderBase> self(this);
    // In memory, in one go: the screen choice sees signed out and locked together, never one without the other.
    _teardown();
    _signedOutLocally();
    publish(AuthState::signedOut(QString::fromLatin1(kRevokedText)));

    // Then the stores. Every step runs even when an earlier one fails; the first failure goes on afterwards.
    Caught first = co_await settle(_deviceId.clear());
    if (!self)
        co_return;
    const Caught tokenRemoval = co_await settle(_storage.removeToken());
    if (!first)
        first = tokenRemoval;
    if (first && self)
        first.rethrow();
}

QCoro::Task<> AuthNotifier::resetVault()
{
    if (!state().token)
        co_return;
    QPointer<StateHolderBase> self(this);
    // A reset never sets the loading flag, so its failure handler passes no value for it and
    // changes the error text alone.
    const Caught caught = co_await runUserOperation(
        {_reporter, QStringLiteral("vault"), QStringLiteral("auth.resetVault"), this},
        [&]() -> QCoro::Task<> {
            const Json response = co_await _api.post(QStringLiteral("/auth/vault/reset"));
            if (!self)
                co_return;
            // Parsed before anything is emptied: an answer that is not a user fails here with the
            // vault, the tabs and the remembered key still in place.
            User user = User::fromJson(response);
            // The lock must come before the counter rises, since a changed count tells its readers
            // that the old key is gone.
            _vault.lock();
            ++_vaultResets;
            _clearTabs();
            co_await _storage.removeVaultKey();
            co_await _storage.setKeepVaultAfterLogout(false);
            // Looked at again after the storage waits: a sign-out during them leaves no token, and
            // publishing the user then would bring the ended session back.
            if (!self || !state().token)
                co_return;
            // With the token held and the user id unchanged this replaces the user without
            // starting a new session, so session() keeps its number.
            _publishSignedIn(*state().token, std::move(user));
            _refreshNetwork();
        },
        [this](const UserFailure& failed) { publish(state().copyWith(std::nullopt, failed.text)); });
    if (self && caught)
        caught.rethrow();
}

void AuthNotifier::clearError()
{
    // An omitted loading flag is kept while an omitted error text is dropped, so the bare call
    // empties the text and nothing else.
    publish(state().copyWith());
}

void AuthNotifier::endFailedStartupCheck()
{
    // The whole state is compared, so a check that has already published its outcome, or a sign-in
    // already under way, makes this do nothing. No teardown follows, because no session has begun
    // in the starting state.
    if (state() != AuthState::starting())
        return;
    _signedOutLocally();
    publish(AuthState::signedOut());
}

} // namespace korvane
