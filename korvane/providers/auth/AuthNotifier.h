#pragma once

#include "models/AuthState.h"
#include "models/Section.h"
#include "providers/auth/SignOutDuties.h"
#include "providers/state/StateHolder.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "utils/Json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace korvane {

class ApiService;
class GoogleDesktopOAuthService;
class DevicesNotifier;
class NetworkDeviceIdService;
class StorageService;
class WebSocketService;

// A sign-in that the account service answered with a second-factor challenge. Neither reported nor shown as
// an error: the sign-in screen asks for the code and calls verifyTwoFactorLogin / verifyTwoFactorRecovery.
class TwoFactorRequired : public std::runtime_error {
public:
    explicit TwoFactorRequired(QString loginChallenge);
    const QString& loginChallenge() const noexcept { return _loginChallenge; }

private:
    QString _loginChallenge;
};

// The sign-in state holder: the session's token, user, loading flag and error text, and every flow of the
// account service's "/auth/" endpoints. It starts in the loading state (the start-up check has not run).
//
// Session rules, whichever flow causes them:
//   - signing in puts the token into the REST client, sets the account id of the saved workspace tabs, opens
//     the live channel and refreshes the device list;
//   - every change from signed in to signed out (logout, revocation, a later check the service rejects)
//     runs one teardown: the live channel stops, the tab list empties, the vault locks;
//   - when the signed-in user's id changes (another account signs in over this one), the same teardown runs
//     before the new user is published, so nothing of the previous account carries over;
//   - every new session starts with the vault locked, unless the key pair held is the new user's own (its
//     public key is the account's "public_key");
//   - session() changes with every session that starts or ends, so work that waited across one (a vault
//     unlock deriving its key) can tell that its session is gone.
//
// The constructor connects to the deviceRevoked signals of the REST client and, when there is one, the live
// channel; both start handleDeviceRevoked() on a later turn. UI thread only.
class AuthNotifier : public StateHolder<AuthState> {
public:
    // Fixed text of the state after the account service revoked this device.
    static constexpr char kRevokedText[] = "This device has been revoked.";

    // What the holder works with; all must outlive it. The live channel, the tab list, the device list and the
    // navigation holder may be missing from a build (null): their steps are then left out and logged.
    struct Dependencies {
        ApiService& api;
        StorageService& storage;
        NetworkDeviceIdService& deviceId;
        SignOutVault& vault;
        // The account id that keys the workspace tabs saved on this device.
        ValueHolder<std::optional<QString>>& accountId;
        SentryReporter& reporter;
        WebSocketService* liveChannel = nullptr;
        SignOutTabs* tabs = nullptr;
        DevicesNotifier* devices = nullptr;
        // The home screen's section; reset to the dashboard by a sign-in.
        ValueHolder<Section>* sidebarView = nullptr;
    };

    explicit AuthNotifier(Dependencies deps, QObject* parent = nullptr);

    // Checks the stored token against the account service (GET "/auth/me"):
    //   - no stored token: account id none, signed out; "/auth/me" is not called;
    //   - a user: signed in (a user of another id first runs the teardown), account id
    //     set, the live channel connected, the device list refreshed in the background;
    //   - the service rejects the token (401 or 403) or answers something that is not a user: reported
    //     ("auth" / "auth.checkAuth"), the stored token removed, signed out (with the teardown when signed in);
    //   - no answer (transport failure, time-out, or a 5xx/other status): reported; the stored token stays, so
    //     the next start checks again. During the start-up check the session is signed out for this run; a
    //     later check keeps the current session unchanged.
    // Nothing is passed on but a failure of local storage while reading or removing the token.
    QCoro::Task<> checkAuth();

    // POST "/auth/login". Signed in, or TwoFactorRequired (loading false, no error). Other failures: reported
    // ("auth" / "auth.login", {"email_present"}), shown as the error text and passed on.
    QCoro::Task<> login(QString email, QString password);
    // The desktop Google sign-in: first the browser part (oauth.signIn with the client id) without touching the
    // state, then as login, posting "/auth/google" with its code, redirect address and verifier. Every failure
    // but TwoFactorRequired, a cancelled browser sign-in included, is reported ("auth" / "auth.loginWithGoogle"),
    // shown as the error text and passed on. `oauth` must stay alive until its signIn has ended.
    QCoro::Task<> loginWithGoogle(QString desktopClientId, GoogleDesktopOAuthService& oauth);
    // POST "/auth/2fa" / "/auth/2fa/recovery" with the challenge; signed in. Failures as for login.
    QCoro::Task<> verifyTwoFactorLogin(QString loginChallenge, QString code);
    QCoro::Task<> verifyTwoFactorRecovery(QString loginChallenge, QString recoveryCode);
    // POST "/auth/register/request-code"; the state is not touched, failures reach the caller.
    QCoro::Task<> requestRegistrationCode(QString name, QString email, QString password);
    // POST "/auth/register" ("register" is a C++ keyword); the token is stored (and awaited) before the signed-in state is published.
    QCoro::Task<> registerAccount(QString name, QString email, QString password, QString verificationCode);
    // The password recovery calls: the state is not touched, failures reach the caller.
    QCoro::Task<> forgotPassword(QString email);
    // The "resetToken" of the answer; fails when it is not a text.
    QCoro::Task<QString> verifyPasswordResetCode(QString email, QString code);
    QCoro::Task<> resetPasswordWithToken(QString token, QString password);

    // Signs out at once: the teardown, the remembered vault key forgotten unless "keep after sign-out" is set,
    // the stored token removed, signed out; then, when there was a token, POST "/auth/logout" {"deviceId"} in
    // the background with a REST client of its own (only reported on failure: "auth" / "auth.logoutRemote").
    QCoro::Task<> logout();

    // The account service revoked this device: the teardown, the REST client's token and the account id
    // cleared and signed out with kRevokedText, all in one go; then the device id is forgotten and the stored
    // token removed. The remembered vault key stays and nothing is posted. A storage failure reaches the
    // caller after the session has been ended.
    QCoro::Task<> handleDeviceRevoked();

    // POST "/auth/vault/reset": vault locked, tabs emptied, remembered vault key forgotten, and the user from
    // the answer published (still signed in). Nothing happens without a token. Failures: reported ("vault" /
    // "auth.resetVault"), shown as the error text and passed on.
    QCoro::Task<> resetVault();

    // Clears the error text; loading unchanged.
    void clearError();

    // The number of the current session: it changes whenever a session starts (sign-in, another user) or ends
    // (sign-out, revocation, a rejected check), never while one goes on. A flow that unlocks the vault takes it
    // before its first wait and drops its result when the number has changed meanwhile.
    quint64 session() const noexcept { return _session; }
    // How many vault resets this holder has run; it changes (and the state is published) once the reset's
    // vault lock has happened. Work tied to the vault's previous key (running port forwards) ends on it.
    quint64 vaultResets() const noexcept { return _vaultResets; }

    // The start-up check could not run to its end (local storage failed while reading the token): leave the
    // starting state for the signed-out one, so that the sign-in screen replaces the progress indicator.
    // Nothing happens once the state has left the starting state.
    void endFailedStartupCheck();

    // The account id that keys this user's saved workspace tabs: the uid when non-empty, else "user-<id>" for
    // an id of 1 or more, else the e-mail.
    static QString workspaceAccountId(const User& user);

    // The "platform" sent at sign-in: the operating system this build runs on.
    static QString signInPlatform();

private:
    // Runs `post` with loading set and completes the sign-in from its answer; reports and shows failures.
    QCoro::Task<> _signInFlow(QString operation, SentryContext context, bool challengeAllowed,
                              std::function<QCoro::Task<Json>(QString deviceId)> post);
    void _completeLogin(const Json& response);
    // A sign-in that failed: no longer busy, and the failure's text shown.
    void _showSignInFailure(const UserFailure& failed);
    // Publishes the signed-in state; a different user id first runs the teardown.
    void _publishSignedIn(QString token, User user);
    void _connectLiveChannel(const QString& token);
    void _postRemoteLogout(const QString& token, const QString& deviceId);
    void _refreshNetwork();
    void _refreshDevices();
    // The teardown of every signed-in -> signed-out change: channel stopped, tabs emptied, vault locked.
    void _teardown();
    void _clearTabs();
    void _signedOutLocally();
    void _startDeviceRevoked();

    ApiService& _api;
    StorageService& _storage;
    NetworkDeviceIdService& _deviceId;
    SignOutVault& _vault;
    ValueHolder<std::optional<QString>>& _accountId;
    SentryReporter& _reporter;
    WebSocketService* _liveChannel;
    SignOutTabs* _tabs;
    DevicesNotifier* _devices;
    ValueHolder<Section>* _sidebarView;
    quint64 _session = 0;
    quint64 _vaultResets = 0;
};

} // namespace korvane
