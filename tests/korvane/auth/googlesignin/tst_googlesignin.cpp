// Desktop Google sign-in against a browser played by the test: the opener records the authorization address
// and then visits the loopback server the way a browser would after the consent page, one request after the
// other. The final exchange goes to the fake account service.

#include "AwaitTask.h"
#include "FakeAccountService.h"

#include "services/ApiService.h"
#include "services/GoogleSignIn.h"
#include "services/UrlOpener.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <optional>

using namespace korvane;

namespace {

// One request of the browser to the loopback server.
struct Visit {
    enum class State {
        Expected, // the state of the authorization request
        Wrong,
        Absent,
    };
    QString path = QStringLiteral("/callback");
    State state = State::Expected;
    QList<std::pair<QString, QString>> parameters; // added after the state
};

// What the browser was shown: status, content type and the heading (HTML) or the whole text.
struct Page {
    int status = 0;
    QString contentType;
    QString shown;
    bool operator==(const Page&) const = default;
};

QDebug operator<<(QDebug d, const Page& p)
{
    return d << p.status << p.contentType << p.shown;
}
char* toString(const Page& p)
{
    return QTest::toString(QStringLiteral("%1 %2 \"%3\"").arg(p.status).arg(p.contentType, p.shown));
}

const QString kHtml = QStringLiteral("text/html; charset=utf-8");
const Page kSuccessPage{200, kHtml, QStringLiteral("Google authorization received")};
const Page kFailurePage{200, kHtml, QStringLiteral("Google sign-in failed")};
const Page kNotFound{404, QStringLiteral("text/plain"), QStringLiteral("Not found")};

Visit callback(QList<std::pair<QString, QString>> parameters, Visit::State state = Visit::State::Expected)
{
    return Visit{QStringLiteral("/callback"), state, std::move(parameters)};
}

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The opener that plays the browser: records every address it is asked to open, answers `opens`, and, when
// it opened one, visits the loopback server with `visits` in order, each after the previous answer arrived.
class BrowserOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    QList<Visit> visits;
    QList<Page> pages;
    bool opens = true;

    QUrlQuery lastQuery() const { return QUrlQuery(opened.last()); }
    QUrl redirect() const
    {
        return QUrl(lastQuery().queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    }

protected:
    bool _openInBrowser(const QUrl& url) override
    {
        opened << url;
        if (opens) {
            _pending = visits;
            _base = QUrl(QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            _state = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            QTimer::singleShot(0, &_nam, [this] { _visitNext(); });
        }
        return opens;
    }

private:
    void _visitNext()
    {
        if (_pending.isEmpty())
            return;
        const Visit visit = _pending.takeFirst();
        QUrl target = _base;
        target.setPath(visit.path);
        QUrlQuery query;
        if (visit.state == Visit::State::Expected)
            query.addQueryItem(QStringLiteral("state"), _state);
        else if (visit.state == Visit::State::Wrong)
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged-state"));
        for (const auto& [key, value] : visit.parameters)
            query.addQueryItem(key, value);
        target.setQuery(query);
        QNetworkReply* reply = _nam.get(QNetworkRequest(target));
        QObject::connect(reply, &QNetworkReply::finished, &_nam, [this, reply] {
            reply->deleteLater();
            const QByteArray body = reply->readAll();
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            const auto h1 = QRegularExpression(QStringLiteral("<h1>(.*)</h1>")).match(QString::fromUtf8(body));
            pages << Page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), type,
                          h1.hasMatch() ? h1.captured(1) : QString::fromUtf8(body)};
            _visitNext();
        });
    }

    QNetworkAccessManager _nam;
    QList<Visit> _pending;
    QUrl _base;
    QString _state;
};

// True when a new listener can take `port` on the loopback address, i.e. the sign-in let it go.
bool portIsFree(int port)
{
    QTcpServer probe;
    return port > 0 && probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

// What a sign-in ended with: the result or the failure's text and whether it was a cancellation.
struct Outcome {
    std::optional<GoogleDesktopOAuthResult> result;
    QString failure;
    bool cancelled = false;
};

Outcome outcomeOf(QCoro::Task<GoogleDesktopOAuthResult>&& task)
{
    Outcome outcome;
    try {
        outcome.result = testwait::await(std::move(task));
    } catch (const GoogleDesktopOAuthCancelled& e) {
        outcome.failure = e.message();
        outcome.cancelled = true;
    } catch (const GoogleDesktopOAuthError& e) {
        outcome.failure = e.message();
    }
    return outcome;
}

} // namespace

class TestGoogleSignIn : public QObject {
    Q_OBJECT

private slots:
    // The address opened in the browser: Google's endpoint with the nine parameters in order, a fresh
    // loopback redirect, a 43-character state and the S256 challenge of the verifier handed back.
    void authorizationRequest()
    {
        BrowserOpener browser;
        browser.visits = {callback({{QStringLiteral("code"), QStringLiteral("c-1")}})};
        GoogleDesktopOAuthService service(browser);
        const Outcome outcome = outcomeOf(service.signIn(QStringLiteral("desktop&id=evil client")));
        QVERIFY2(outcome.result, qPrintable(outcome.failure));

        QCOMPARE(browser.opened.size(), 1);
        const QUrl url = browser.opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("accounts.google.com"));
        QCOMPARE(url.path(), QStringLiteral("/o/oauth2/v2/auth"));
        const QUrlQuery query(url);
        QStringList keys;
        for (const auto& [key, value] : query.queryItems())
            keys << key;
        QCOMPARE(keys,
                 (QStringList{"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
                              "code_challenge_method", "access_type", "prompt"}));
        auto value = [&](const char* key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
        QCOMPARE(value("client_id"), QStringLiteral("desktop&id=evil client")); // one parameter, not two
        QCOMPARE(value("response_type"), QStringLiteral("code"));
        QCOMPARE(value("scope"), QStringLiteral("openid email profile"));
        QCOMPARE(value("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(value("access_type"), QStringLiteral("offline"));
        QCOMPARE(value("prompt"), QStringLiteral("select_account"));

        const QUrl redirect(value("redirect_uri"));
        QCOMPARE(redirect.scheme(), QStringLiteral("http"));
        QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(redirect.path(), QStringLiteral("/callback"));
        QVERIFY(redirect.port() > 0);
        QCOMPARE(outcome.result->redirectUri, redirect.toString());

        const QString verifier = outcome.result->codeVerifier;
        QCOMPARE(verifier.size(), 86);
        QCOMPARE(value("state").size(), 43);
        const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]+$"));
        QVERIFY(base64url.match(verifier).hasMatch());
        QVERIFY(base64url.match(value("state")).hasMatch());
        QCOMPARE(value("code_challenge"),
                 base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
        QCOMPARE(outcome.result->code, QStringLiteral("c-1"));

        // A second sign-in has its own state and verifier.
        browser.visits = {callback({{QStringLiteral("code"), QStringLiteral("c-2")}})};
        const Outcome second = outcomeOf(service.signIn(QStringLiteral("cid")));
        QVERIFY2(second.result, qPrintable(second.failure));
        QVERIFY(second.result->codeVerifier != verifier);
        QVERIFY(QUrlQuery(browser.opened.last()).queryItemValue(QStringLiteral("state")) != value("state"));
    }

    // What the browser sends decides the outcome and the pages it shows; every way out frees the port.
    void browserVisits_data()
    {
        QTest::addColumn<QList<Visit>>("visits");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("code");    // the result's code, empty when the sign-in fails
        QTest::addColumn<QString>("failure"); // the failure's text, empty when it succeeds
        QTest::addColumn<QList<Page>>("pages");

        const auto code = [](const QString& c) { return std::pair{QStringLiteral("code"), c}; };
        const auto error = [](const QString& e) { return std::pair{QStringLiteral("error"), e}; };
        const QString denied = QStringLiteral("Google sign-in was cancelled or denied.");
        const QString noCode = QStringLiteral("Google sign-in did not return an authorization code.");
        const QString timedOut = QStringLiteral("Google sign-in timed out.");

        QTest::addRow("code with the right state: the result and the success page")
            << QList<Visit>{callback({code("4/abc")})} << 20'000 << "4/abc"
            << "" << QList<Page>{kSuccessPage};
        QTest::addRow("a page icon first: 404, then the callback still counts")
            << QList<Visit>{Visit{QStringLiteral("/favicon.ico")}, callback({code("c")})} << 20'000 << "c"
            << "" << QList<Page>{kNotFound, kSuccessPage};
        QTest::addRow("a wrong state: the failure page, and the right one later still counts")
            << QList<Visit>{callback({code("forged")}, Visit::State::Wrong), callback({code("real")})} << 20'000
            << "real"
            << "" << QList<Page>{kFailurePage, kSuccessPage};
        QTest::addRow("no state at all counts as a wrong one")
            << QList<Visit>{callback({code("forged")}, Visit::State::Absent), callback({code("real")})} << 20'000
            << "real"
            << "" << QList<Page>{kFailurePage, kSuccessPage};
        QTest::addRow("an error with the right state: failure page, then cancelled or denied")
            << QList<Visit>{callback({error("access_denied")})} << 20'000 << "" << denied << QList<Page>{kFailurePage};
        QTest::addRow("an error beside a code still fails")
            << QList<Visit>{callback({code("c"), error("access_denied")})} << 20'000 << "" << denied
            << QList<Page>{kFailurePage};
        QTest::addRow("an empty error counts as none")
            << QList<Visit>{callback({error(""), code("c")})} << 20'000 << "c"
            << "" << QList<Page>{kSuccessPage};
        QTest::addRow("no code: the success page, then the missing-code failure")
            << QList<Visit>{callback({})} << 20'000 << "" << noCode << QList<Page>{kSuccessPage};
        QTest::addRow("an empty code is no code")
            << QList<Visit>{callback({code("")})} << 20'000 << "" << noCode << QList<Page>{kSuccessPage};
        QTest::addRow("only wrong states until the limit: timed out")
            << QList<Visit>{callback({code("forged")}, Visit::State::Wrong)} << 400 << "" << timedOut
            << QList<Page>{kFailurePage};
        QTest::addRow("the browser never comes back: timed out")
            << QList<Visit>{} << 200 << "" << timedOut << QList<Page>{};
    }

    void browserVisits()
    {
        QFETCH(QList<Visit>, visits);
        QFETCH(int, limitMs);
        QFETCH(QString, code);
        QFETCH(QString, failure);
        QFETCH(QList<Page>, pages);

        BrowserOpener browser;
        browser.visits = visits;
        GoogleDesktopOAuthService service(browser);
        service.setTimeLimit(std::chrono::milliseconds(limitMs));
        const Outcome outcome = outcomeOf(service.signIn(QStringLiteral("cid")));

        QVERIFY(portIsFree(browser.redirect().port()));
        QVERIFY(!service.isRunning());
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.cancelled, false);
        QCOMPARE(outcome.result.has_value(), !code.isEmpty());
        if (outcome.result) {
            QCOMPARE(outcome.result->code, code);
            QCOMPARE(outcome.result->redirectUri, browser.redirect().toString());
        }
        QTRY_COMPARE(browser.pages, pages);
    }

    // Cancelling ends the waiting sign-in as cancelled and frees the port at once; a later cancel does nothing.
    void cancelWhileWaiting()
    {
        BrowserOpener browser;
        GoogleDesktopOAuthService service(browser);
        auto task = service.signIn(QStringLiteral("cid"));
        QVERIFY(service.isRunning());
        const int port = browser.redirect().port();
        QVERIFY(!portIsFree(port));

        service.cancel();
        QVERIFY(portIsFree(port));
        const Outcome outcome = outcomeOf(std::move(task));
        QVERIFY(outcome.cancelled);
        QCOMPARE(outcome.failure, QStringLiteral("Google sign-in cancelled."));
        service.cancel();
        QVERIFY(!service.isRunning());
    }

    // A second sign-in on one service cancels the first and runs on a port of its own.
    void secondSignInCancelsFirst()
    {
        BrowserOpener browser;
        GoogleDesktopOAuthService service(browser);
        auto first = service.signIn(QStringLiteral("cid"));
        const int firstPort = browser.redirect().port();

        browser.visits = {callback({{QStringLiteral("code"), QStringLiteral("second")}})};
        auto second = service.signIn(QStringLiteral("cid"));
        QVERIFY(portIsFree(firstPort));
        const Outcome firstOutcome = outcomeOf(std::move(first));
        QVERIFY(firstOutcome.cancelled);
        const Outcome secondOutcome = outcomeOf(std::move(second));
        QVERIFY2(secondOutcome.result, qPrintable(secondOutcome.failure));
        QCOMPARE(secondOutcome.result->code, QStringLiteral("second"));
        QVERIFY(browser.redirect().port() != firstPort);
        QVERIFY(!service.isRunning());
    }

    // A browser that cannot be opened fails at once and lets the port go.
    void browserDoesNotOpen()
    {
        BrowserOpener browser;
        browser.opens = false;
        GoogleDesktopOAuthService service(browser);
        const Outcome outcome = outcomeOf(service.signIn(QStringLiteral("cid")));
        QCOMPARE(outcome.failure, QStringLiteral("Could not open Google sign-in page."));
        QVERIFY(!outcome.cancelled);
        QVERIFY(portIsFree(browser.redirect().port()));
        QVERIFY(!service.isRunning());
    }

    // The service going away while the browser is out ends the sign-in as cancelled, on a later turn.
    void serviceDestroyedWhileWaiting()
    {
        BrowserOpener browser;
        auto service = std::make_unique<GoogleDesktopOAuthService>(browser);
        auto task = service->signIn(QStringLiteral("cid"));
        const int port = browser.redirect().port();
        service.reset();
        QVERIFY(portIsFree(port));
        QVERIFY(outcomeOf(std::move(task)).cancelled);
    }

    // The whole sign-in against the account service: the browser's code goes to POST /auth/google with the
    // redirect address and verifier of this sign-in, and the service's answer comes back as it was given.
    void exchangeWithTheAccountService_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status"); // 0: signed in
        QTest::addColumn<QString>("message");
        QTest::addRow("a known code signs the device in") << "g-code-1" << 0 << "";
        QTest::addRow("an unknown code is the service's failure")
            << "g-unknown" << 401 << "Invalid Google authorization code";
    }

    void exchangeWithTheAccountService()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, message);

        FakeAccountService fake;
        QVERIFY2(fake.start(), qPrintable(fake.errorString()));
        QVERIFY(fake.seed({{"google_codes", QJsonObject{{"g-code-1", "google.user@korvane.test"}}}}));
        QVERIFY(fake.clearRequests());

        BrowserOpener browser;
        browser.visits = {callback({{QStringLiteral("code"), code}})};
        GoogleDesktopOAuthService service(browser);
        const Outcome outcome = outcomeOf(service.signIn(QStringLiteral("cid")));
        QVERIFY2(outcome.result, qPrintable(outcome.failure));

        ApiService api(fake.apiUrl());
        int failedWith = 0;
        QString failure;
        Json answer;
        try {
            answer = testwait::await(
                postGoogleSignIn(api, *outcome.result, QStringLiteral("device-7"), QStringLiteral("linux")));
        } catch (const ApiException& e) {
            failedWith = e.statusCode();
            failure = e.message();
        }
        QCOMPARE(failedWith, status);
        QCOMPARE(failure, message);
        if (status == 0) {
            QVERIFY(answer.contains("token") && answer["token"].is_string() && !answer["token"].empty());
            QCOMPARE(QString::fromStdString(answer["user"]["email"].get<std::string>()),
                     QStringLiteral("google.user@korvane.test"));
        }

        const QJsonArray log = fake.requests();
        QCOMPARE(log.size(), 1);
        const QJsonObject request = log.first().toObject();
        QCOMPARE(request["method"].toString(), QStringLiteral("POST"));
        QCOMPARE(request["path"].toString(), QStringLiteral("/api/auth/google"));
        const QJsonObject body = QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
        QCOMPARE(body.keys(), (QStringList{"code", "codeVerifier", "deviceId", "platform", "redirectUri"}));
        QCOMPARE(body["code"].toString(), code);
        QCOMPARE(body["redirectUri"].toString(), browser.redirect().toString());
        QCOMPARE(body["codeVerifier"].toString(), outcome.result->codeVerifier);
        QCOMPARE(body["deviceId"].toString(), QStringLiteral("device-7"));
        QCOMPARE(body["platform"].toString(), QStringLiteral("linux"));
    }
};

QTEST_GUILESS_MAIN(TestGoogleSignIn)
#include "tst_googlesignin.moc"
