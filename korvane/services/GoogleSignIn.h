#pragma once

#include "utils/Json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class UrlOpener;

// Desktop Google sign-in: the OAuth 2.0 authorization code flow with PKCE (S256) in the user's default
// browser, whose redirect comes back to a small HTTP server of our own on 127.0.0.1.
//
// One sign-in (signIn):
//   1. a sign-in still running on this service is cancelled first;
//   2. the loopback server listens on 127.0.0.1, on a port the system chooses; the redirect address is
//      "http://127.0.0.1:<port>/callback";
//   3. a fresh state (32 random bytes) and code verifier (64 random bytes), both base64url without "=", and
//      the code challenge base64url(SHA-256(verifier)) without "=";
//   4. Google's authorization page opens through the UrlOpener (http and https only) with, in this order:
//      client_id, redirect_uri, response_type=code, scope="openid email profile", state, code_challenge,
//      code_challenge_method=S256, access_type=offline, prompt=select_account;
//   5. it waits for the first of: the callback, the time limit (180 s unless a test shortens it), cancel().
//
// The loopback server answers, one request at a time in arrival order:
//   - "/callback" with the expected state   -> the callback: the success page, or the failure page when it
//                                               carries a non-empty "error"; no further requests are served
//   - "/callback" with any other state      -> the failure page; the sign-in keeps waiting
//   - any other path                        -> 404 "Not found" (text/plain); the sign-in keeps waiting
//
// Outcomes of signIn (every failure is a GoogleDesktopOAuthError whose what() is the text to show):
//   - callback with a "code"                 -> GoogleDesktopOAuthResult{code, redirect address, verifier}
//   - callback with a non-empty "error"      -> "Google sign-in was cancelled or denied."
//   - callback without a code                -> "Google sign-in did not return an authorization code."
//   - the time limit passed                  -> "Google sign-in timed out."
//   - the browser could not be opened        -> "Could not open Google sign-in page."
//   - cancel(), a second signIn, or the service destroyed -> GoogleDesktopOAuthCancelled
//   - the loopback server could not listen   -> the listener's own error text
// Every way out closes the server and frees its port before the caller sees the outcome. Nothing is
// reported here; the caller reports.
//
// Threading: UI thread only. A sign-in that is still waiting when the service is destroyed ends as cancelled on
// a later event-loop turn (never inside the destructor). The opener must outlive the service.
// Secrets: the code, the state and the verifier are never logged and never part of an exception text.

struct GoogleDesktopOAuthResult {
    QString code;
    QString redirectUri;
    QString codeVerifier;
};

class GoogleDesktopOAuthError : public std::runtime_error {
public:
    explicit GoogleDesktopOAuthError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// A sign-in that was cancelled: by cancel(), by a second signIn on the same service, or by the service going.
class GoogleDesktopOAuthCancelled : public GoogleDesktopOAuthError {
public:
    GoogleDesktopOAuthCancelled();
};

class GoogleSignInRun;

class GoogleDesktopOAuthService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{180'000};
    // Google's authorization endpoint.
    static const QUrl& authorizationEndpoint();

    explicit GoogleDesktopOAuthService(UrlOpener& opener, QObject* parent = nullptr);
    ~GoogleDesktopOAuthService() override;

    // How long a sign-in waits for the browser; tests shorten it.
    void setTimeLimit(std::chrono::milliseconds limit) { _timeLimit = limit; }

    QCoro::Task<GoogleDesktopOAuthResult> signIn(QString clientId);

    // Ends a running sign-in as cancelled and closes its server at once, dropping open connections; the port
    // is free when this returns. Harmless when none runs.
    void cancel();

    bool isRunning() const { return !_run.isNull(); }

private:
    UrlOpener& _opener;
    std::chrono::milliseconds _timeLimit = kDefaultTimeLimit;
    QPointer<GoogleSignInRun> _run; // the running sign-in, owned by its coroutine
};

// Hands the outcome of a browser sign-in to the account service: POST "/auth/google" with {"code",
// "redirectUri", "codeVerifier", "deviceId", "platform"} and returns its answer as the service gave it: {"token",
// "user"} for a signed-in device, or {"requiresTwoFactor": true, "loginChallenge"} when a second factor is
// needed. Failures are those of ApiService::post (a 403 "DEVICE_REVOKED" here fails the call without signing the
// device out).
QCoro::Task<Json> postGoogleSignIn(ApiService& api, GoogleDesktopOAuthResult result, QString deviceId,
                                   QString platform);

} // namespace korvane
