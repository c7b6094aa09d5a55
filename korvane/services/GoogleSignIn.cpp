#include "services/GoogleSignIn.h"

#include "services/ApiService.h"
#include "services/UrlOpener.h"
#include "utils/SignalWait.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <utility>

namespace korvane {

namespace {

QString base64UrlNoPadding(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// `count` bytes from the operating system's cryptographically secure source, base64url without "=".
QString randomToken(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return base64UrlNoPadding(bytes);
}

QString codeChallengeFor(const QString& verifier)
{
    return base64UrlNoPadding(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QByteArray answerPage(bool succeeded)
{
    const char* heading = succeeded ? "Google authorization received" : "Google sign-in failed";
    const char* line =
        succeeded ? "Return to Korvane to finish sign-in." : "Please close this tab and try again in Korvane.";
    return QByteArray(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Korvane Google Sign-In</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       font-family: Inter, system-ui, sans-serif; background: #0F1021; color: #E4E4FC; }
.card { background: #1A1B2E; border: 1px solid #2E2F4A; border-radius: 8px; padding: 32px 40px; text-align: center; }
h1 { font-size: 20px; margin: 0 0 12px; }
p { margin: 0; color: #9394B0; }
</style>
</head>
<body>
<div class="card"><h1>)") +
        heading + QByteArray("</h1><p>") + line + QByteArray(R"(</p></div>
<script>setTimeout(function () { window.close(); }, 1200);</script>
</body>
</html>
)");
}

const char* const kHtml = "text/html; charset=utf-8";

} // namespace

// One sign-in: its secrets, its loopback server and its time limit. Owned by the signIn coroutine; the service
// only points at it to cancel it. It ends once, with the first of callback, time limit and cancel.
class GoogleSignInRun final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Pending,
        Callback,
        TimedOut,
        Cancelled,
    };

    explicit GoogleSignInRun(std::chrono::milliseconds limit);

    // Starts the server on 127.0.0.1 with a port the system chooses. Throws GoogleDesktopOAuthError.
    void listen();
    QUrl authorizationUrl(const QString& clientId) const;
    void startTimer() { _timer.start(); }

    // Ends the sign-in with `outcome` unless it has ended already. Stops listening at once (the port is free
    // when this returns); connections stay open until closeServer(), so the browser gets its page.
    void finish(Outcome outcome);
    // Closes the server at once, dropping open connections.
    void closeServer() { _server.reset(); }

    // Called by the server for each request, in arrival order.
    void handle(const QHttpServerRequest& request, QHttpServerResponder& responder, QTcpSocket* socket);

    Outcome outcome() const { return _outcome; }
    const QUrlQuery& callbackQuery() const { return _callbackQuery; }
    const QString& redirectUri() const { return _redirectUri; }
    const QString& codeVerifier() const { return _verifier; }

signals:
    void finished();

private:
    class Server;

    std::unique_ptr<Server> _server;
    QTimer _timer;
    Outcome _outcome = Outcome::Pending;
    QUrlQuery _callbackQuery;
    QString _state = randomToken(32);
    QString _verifier = randomToken(64);
    QString _redirectUri;
};

// The loopback server: hands every request to its run.
class GoogleSignInRun::Server final : public QAbstractHttpServer {
public:
    explicit Server(GoogleSignInRun& run)
        : _run(run)
    {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        _run.handle(request, responder, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    GoogleSignInRun& _run;
};

GoogleSignInRun::GoogleSignInRun(std::chrono::milliseconds limit)
{
    _timer.setSingleShot(true);
    _timer.setInterval(limit);
    connect(&_timer, &QTimer::timeout, this, [this] { finish(Outcome::TimedOut); });
}

void GoogleSignInRun::listen()
{
    _server = std::make_unique<Server>(*this);
    auto* listener = new QTcpServer(_server.get());
    if (!listener->listen(QHostAddress::LocalHost, 0)) {
        const QString why = listener->errorString();
        _server.reset();
        throw GoogleDesktopOAuthError(QStringLiteral("Could not start the Google sign-in listener: ") + why);
    }
    _server->bind(listener);
    _redirectUri = QStringLiteral("http://127.0.0.1:%1/callback").arg(listener->serverPort());
}

QUrl GoogleSignInRun::authorizationUrl(const QString& clientId) const
{
    const std::pair<const char*, QString> parameters[] = {
        {"client_id", clientId},
        {"redirect_uri", _redirectUri},
        {"response_type", QStringLiteral("code")},
        {"scope", QStringLiteral("openid email profile")},
        {"state", _state},
        {"code_challenge", codeChallengeFor(_verifier)},
        {"code_challenge_method", QStringLiteral("S256")},
        {"access_type", QStringLiteral("offline")},
        {"prompt", QStringLiteral("select_account")},
    };
    // Every character of a value but the unreserved ones percent-encoded, so that no value (a client id from
    // the account service, say) can end its parameter or add another.
    QByteArray query;
    for (const auto& [key, value] : parameters) {
        if (!query.isEmpty())
            query += '&';
        query += key;
        query += '=';
        query += QUrl::toPercentEncoding(value);
    }
    QUrl url = GoogleDesktopOAuthService::authorizationEndpoint();
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void GoogleSignInRun::finish(Outcome outcome)
{
    if (_outcome != Outcome::Pending)
        return;
    _outcome = outcome;
    _timer.stop();
    if (_server) {
        for (QTcpServer* listener : _server->servers())
            listener->close();
    }
    emit finished();
}

void GoogleSignInRun::handle(const QHttpServerRequest& request, QHttpServerResponder& responder, QTcpSocket* socket)
{
    if (_outcome != Outcome::Pending) { // a request still arriving on an open connection after the end
        responder.write(QByteArray("Not found"), "text/plain", QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    if (request.url().path() != u"/callback") {
        responder.write(QByteArray("Not found"), "text/plain", QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    const QUrlQuery query = request.query();
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != _state) {
        responder.write(answerPage(false), kHtml);
        return;
    }
    const bool error = !query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).isEmpty();
    responder.write(answerPage(!error), kHtml);
    socket->flush(); // the page leaves before the server closes
    _callbackQuery = query;
    finish(Outcome::Callback);
}

GoogleDesktopOAuthError::GoogleDesktopOAuthError(const QString& message)
    : std::runtime_error(message.toStdString())
{}

GoogleDesktopOAuthCancelled::GoogleDesktopOAuthCancelled()
    : GoogleDesktopOAuthError(QStringLiteral("Google sign-in cancelled."))
{}

const QUrl& GoogleDesktopOAuthService::authorizationEndpoint()
{
    static const QUrl endpoint(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    return endpoint;
}

GoogleDesktopOAuthService::GoogleDesktopOAuthService(UrlOpener& opener, QObject* parent)
    : QObject(parent)
    , _opener(opener)
{}

GoogleDesktopOAuthService::~GoogleDesktopOAuthService()
{
    cancel();
}

void GoogleDesktopOAuthService::cancel()
{
    GoogleSignInRun* run = _run.data();
    _run.clear();
    if (!run)
        return;
    run->finish(GoogleSignInRun::Outcome::Cancelled); // the waiting coroutine resumes on a later turn
    run->closeServer();
}

QCoro::Task<GoogleDesktopOAuthResult> GoogleDesktopOAuthService::signIn(QString clientId)
{
    cancel();
    auto run = std::make_unique<GoogleSignInRun>(_timeLimit);
    run->listen();
    _run = run.get();
    QPointer<GoogleDesktopOAuthService> self(this);

    // Every way out below: drop the service's pointer when it is still this sign-in's, close the server.
    auto release = [&] {
        if (self && self->_run == run.get())
            self->_run.clear();
        run->closeServer();
    };

    if (!_opener.open(run->authorizationUrl(clientId))) {
        release();
        throw GoogleDesktopOAuthError(QStringLiteral("Could not open Google sign-in page."));
    }
    run->startTimer();
    if (run->outcome() == GoogleSignInRun::Outcome::Pending)
        co_await waitForSignal(run.get(), &GoogleSignInRun::finished);
    release();

    switch (run->outcome()) {
    case GoogleSignInRun::Outcome::Pending:
    case GoogleSignInRun::Outcome::Cancelled:
        throw GoogleDesktopOAuthCancelled();
    case GoogleSignInRun::Outcome::TimedOut:
        throw GoogleDesktopOAuthError(QStringLiteral("Google sign-in timed out."));
    case GoogleSignInRun::Outcome::Callback:
        break;
    }
    const QUrlQuery& query = run->callbackQuery();
    if (!query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).isEmpty())
        throw GoogleDesktopOAuthError(QStringLiteral("Google sign-in was cancelled or denied."));
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        throw GoogleDesktopOAuthError(QStringLiteral("Google sign-in did not return an authorization code."));
    co_return GoogleDesktopOAuthResult{code, run->redirectUri(), run->codeVerifier()};
}

QCoro::Task<Json> postGoogleSignIn(ApiService& api, GoogleDesktopOAuthResult result, QString deviceId, QString platform)
{
    Json body = Json::object();
    body["code"] = result.code.toStdString();
    body["redirectUri"] = result.redirectUri.toStdString();
    body["codeVerifier"] = result.codeVerifier.toStdString();
    body["deviceId"] = deviceId.toStdString();
    body["platform"] = platform.toStdString();
    co_return co_await api.post(QStringLiteral("/auth/google"), std::move(body));
}

} // namespace korvane

#include "GoogleSignIn.moc"
