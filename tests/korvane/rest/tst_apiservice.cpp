/*
 * Checks how ApiService calls end and what requests they send, using a fake account service on the
 * local machine, plus raw socket servers where the exact bytes and their timing matter. A table
 * row names an operation; callByName turns it into a coroutine, and outcomeOf waits for that and
 * folds the answer or the exception into an Outcome that can be compared with the row. One fake
 * serves the whole run and is reset before each row, so an override has to be registered inside
 * the test and before the call it is meant for. Revocation signals arrive later than the failed
 * call, so tests let the event loop deliver them before counting.
 */
#include "services/ApiService.h"
#include "utils/Json.h"

#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "RawHttpServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <functional>

#include <sys/resource.h>

using namespace korvane;

using namespace std::chrono_literals;

namespace {

// How a call ended, in one comparable shape.
struct Outcome {
    // Stays a plain text so that a data table can name the expected ending and a mismatch prints
    // readably.
    QString kind;   // "ok", "api", "format", "timeout", "transport", "other"
    // Stays 0 for the other kinds, "ok" included, because only ApiException carries a status here.
    int status = 0; // ApiException's status
    QString text;   // ApiException's message, the answer as JSON (single quotes), or what()
};

QString singleQuoted(const Json& json)
{
    // Swaps one character for one, so the length stays that of the dump, which bodySize() relies
    // on. Expected answers in the tables can then be written without escaping, as in {'id':'h1'}.
    return QString::fromStdString(json.dump()).replace(u'"', u'\'');
}

// Takes a callable instead of a ready task, so an exception thrown while the task is being created
// is caught here too. The callable also stays alive until the wait is over, which a coroutine
// lambda with captures needs, since its frame refers back to the closure.
Outcome outcomeOf(const std::function<QCoro::Task<Json>()>& call)
{
    try {
        // Blocks until the coroutine has finished; an exception stored in the task is thrown again
        // here and sorted by the handlers below.
        const Json result = testwait::await(call());
        return {QStringLiteral("ok"), 0, singleQuoted(result)};
    } catch (const ApiException& e) {
        return {QStringLiteral("api"), e.statusCode(), e.message()};
    } catch (const ApiFormatException& e) {
        return {QStringLiteral("format"), 0, QString::fromUtf8(e.what())};
    } catch (const ApiTimeoutException& e) {
        return {QStringLiteral("timeout"), 0, QString::fromUtf8(e.what())};
    } catch (const ApiTransportException& e) {
        return {QStringLiteral("transport"), 0, QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        // Has to stay the last handler: they are tried in order, and this one would swallow
        // anything derived from std::exception. No table row expects "other", so a surprise such
        // as a mistyped operation name fails the comparison of kinds.
        return {QStringLiteral("other"), 0, QString::fromUtf8(e.what())};
    }
}

// Runs one operation by name: GET, LIST (getList), POST, POST-EMPTY (post without body), PUT, DELETE, WSTOKEN.
QCoro::Task<Json> callByName(ApiService& api, QString op, QString path, Json body)
{
    // Operation, path and body are taken by value so that the coroutine frame owns them across
    // each suspension. The service is only a reference and has to outlive the task.
    if (op == u"GET")
        co_return co_await api.get(path);
    if (op == u"LIST")
        co_return co_await api.getList(path);
    if (op == u"POST")
        co_return co_await api.post(path, body);
    // Uses the overload without a body, which is not the same as posting an empty object:
    // requestShape() expects no body bytes at all here.
    if (op == u"POST-EMPTY")
        co_return co_await api.post(path);
    if (op == u"PUT")
        co_return co_await api.put(path, body);
    if (op == u"DELETE")
        co_return co_await api.deleteResource(path);
    if (op == u"WSTOKEN") {
        // The path argument is ignored, as websocketToken() picks its own address. The token's
        // value can't be known in advance, so any non-empty one becomes the fixed text "<token>",
        // which the table expects as '<token>' once dumped.
        const QString token = co_await api.websocketToken();
        co_return Json(token.isEmpty() ? "" : "<token>");
    }
    // Thrown inside a coroutine, so it reaches the caller only when the task is awaited; outcomeOf
    // then reports it as "other".
    throw std::logic_error("unknown operation in test table");
}

// `depth` arrays inside one another around `core`, e.g. nested(2, "1") is "[[1]]".
QString nested(int depth, const QString& core = QString())
{
    // With the default empty core the innermost pair is an empty array, so nested(3) is "[[[]]]":
    // valid JSON exactly three levels deep.
    return QString(depth, u'[') + core + QString(depth, u']');
}

// The document that overflowed the stack on every start: the live-channel address 200,000 arrays deep.
QString deepProvidersDocument()
{
    // The text is only about 400,000 characters long, far below the 16 MiB body limit, so a
    // refusal must come from the nesting and not from the size.
    return QStringLiteral("{\"app\":{\"wsUrl\":%1}}").arg(nested(200'000));
}

// Gives the verb that goes over the wire. It serves both to register an override and to check the
// request log, so a new operation in callByName needs a matching verb here. GET, PUT and DELETE
// already are their own verbs.
QByteArray httpMethodOf(const QString& op)
{
    if (op == u"LIST")
        return "GET";
    if (op.startsWith(u"POST") || op == u"WSTOKEN")
        return "POST";
    return op.toLatin1();
}

} // namespace

// The rows fill this aggregate by position, so a field added or moved in the middle shifts the
// values of each existing row.
struct Case {
    QString op;           // see callByName
    QString path;         // as the caller passes it, query included
    // An empty object is the switch in answers() that leaves the fake untouched.
    QJsonObject override; // the fake's override spec without method/path; empty: the fake's own answer
    bool signedIn = false;
    QString kind; // expected Outcome::kind
    int status = 0;
    QString text; // expected message / answer; "*" accepts any
    // The exact number of deviceRevoked signals expected; 0 asserts that none was sent.
    int hookCalls = 0;
    // Compared only when hookCalls is above 0, so rows without a signal leave it empty.
    QString hookMessage;
};
// Test data columns are stored through Qt's meta-type system, which has to know Case. The macro
// must stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(Case)

class TestApiService : public QObject {
    Q_OBJECT

private:
    // Shared by all test functions, so whatever one of them registers would leak into the next
    // without the reset in init().
    FakeAccountService _fake;

    // Builds the override for an answer with a JSON body. Rows that need exact bytes, an empty
    // body or broken JSON use "text" instead.
    QJsonObject envelope(int status, const QJsonObject& json) { return {{"status", status}, {"json", json}}; }

private slots:
    // QtTest runs this once before the first test, and a failure here skips the others, which
    // could do nothing without the server.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // QtTest runs this before each data row as well as before each plain test function.
    // requestShape() depends on it: it expects exactly one request in the log.
    void init() { QVERIFY2(_fake.reset(), qPrintable(_fake.errorString())); }

    // Paths are written as a caller passes them, without the "/api" prefix; answers() adds it when
    // it registers the override.
    void answers_data()
    {
        QTest::addColumn<Case>("c");
        // The status is kept out of this body so that the same one can be sent with 403, where it
        // signals a revocation, and with 401, where it must not.
        const QJsonObject revoked{{"message", "Device gone"}, {"code", "DEVICE_REVOKED"}};
        const QString kInvalid = QStringLiteral("Server returned an invalid response");
        const QString kNonJson = QStringLiteral("Server returned a non-JSON response");
        const QString kNonList = QStringLiteral("Server returned a non-list response");

        // Device revocation and its exemptions.
        QTest::addRow("revoked on POST /auth/login: fails, no hook")
            << Case{"POST", "/auth/login", envelope(403, revoked), false, "api", 403, "Device gone", 0, {}};
        QTest::addRow("revoked on POST /auth/google: fails, no hook")
            << Case{"POST", "/auth/google", envelope(403, revoked), false, "api", 403, "Device gone", 0, {}};
        QTest::addRow("revoked on POST /auth/register: fails, no hook")
            << Case{"POST", "/auth/register", envelope(403, revoked), false, "api", 403, "Device gone", 0, {}};
        QTest::addRow("revoked on GET /auth/me: hook, then fails")
            << Case{"GET", "/auth/me", envelope(403, revoked), true, "api", 403, "Device gone", 1, "Device gone"};
        // The exemption compares the path as the caller passed it, so "/auth/login?next=1" is not
        // "/auth/login" and the signal is sent. answers() cuts the query off for the override, so
        // the fake still matches the request.
        QTest::addRow("revoked on a sign-in path with a query: not exempt") << Case{
            "POST", "/auth/login?next=1", envelope(403, revoked), false, "api", 403, "Device gone", 1, "Device gone"};
        QTest::addRow("revoked on PUT, DELETE and lists too")
            << Case{"DELETE", "/hosts/h1", envelope(403, revoked), true, "api", 403, "Device gone", 1, "Device gone"};
        QTest::addRow("revoked on getList")
            << Case{"LIST", "/hosts", envelope(403, revoked), true, "api", 403, "Device gone", 1, "Device gone"};
        // Without "message", the "error" text takes its place both in the exception and in the
        // signal.
        QTest::addRow("revoked with only error: hook gets error")
            << Case{"GET",          "/auth/me", envelope(403, {{"error", "Revoked here"}, {"code", "DEVICE_REVOKED"}}),
                    true,           "api",      403,
                    "Revoked here", 1,          "Revoked here"};
        // With neither text the two fallbacks differ: the exception says "Request failed", while
        // the signal carries a sentence fit to show to a user.
        QTest::addRow("revoked without texts: fixed hook text, Request failed")
            << Case{"GET",
                    "/auth/me",
                    envelope(403, {{"code", "DEVICE_REVOKED"}}),
                    true,
                    "api",
                    403,
                    "Request failed",
                    1,
                    "This device has been revoked."};
        QTest::addRow("403 with another code: no hook") << Case{
            "GET", "/auth/me", envelope(403, {{"message", "No"}, {"code", "FORBIDDEN"}}), true, "api", 403, "No",
            0,     {}};
        // The code is compared with regard to case.
        QTest::addRow("403 with the code in lower case: no hook") << Case{
            "GET", "/auth/me", envelope(403, {{"message", "No"}, {"code", "device_revoked"}}), true, "api", 403, "No",
            0,     {}};
        // The code alone is not enough; the status has to be 403 as well.
        QTest::addRow("401 with DEVICE_REVOKED: no hook")
            << Case{"GET", "/auth/me", envelope(401, revoked), true, "api", 401, "Device gone", 0, {}};

        // The error envelope.
        QTest::addRow("401 with an empty body: Request failed")
            << Case{"GET", "/auth/me", {{"status", 401}, {"text", ""}}, false, "api", 401, "Request failed", 0, {}};
        // An empty override and no token: the 401 and its text are the fake's own.
        QTest::addRow("the fake's own 401 without a token")
            << Case{"GET", "/auth/me", {}, false, "api", 401, "Unauthorized", 0, {}};
        QTest::addRow("error used when message is absent")
            << Case{"PUT", "/settings", envelope(400, {{"error", "Bad thing"}}), true, "api", 400, "Bad thing", 0, {}};
        // A JSON null is skipped like a missing key, so the text comes from "error". A message of
        // another type is a different matter: the number 5 further down ends in a format error.
        QTest::addRow("null message counts as absent") << Case{
            "GET", "/auth/me", envelope(400, {{"message", QJsonValue::Null}, {"error", "E"}}), true, "api", 400, "E",
            0,     {}};
        QTest::addRow("500 with an HTML body: non-JSON")
            << Case{"GET",
                    "/auth/me",
                    {{"status", 500}, {"text", "<html><body>Bad gateway</body></html>"}, {"content_type", "text/html"}},
                    true,
                    "api",
                    500,
                    kNonJson,
                    0,
                    {}};
        // The body is the valid JSON text "oops", yet it is treated like HTML, because an error
        // answer has to be an object to be read as an envelope.
        QTest::addRow("502 with a JSON text body: non-JSON")
            << Case{"GET", "/auth/me", {{"status", 502}, {"json", "oops"}}, true, "api", 502, kNonJson, 0, {}};
        // Status 0 is expected because a format error carries none. The wording is left open with
        // "*", so only the kind of failure is fixed.
        QTest::addRow("message that is not a text: format error")
            << Case{"GET", "/auth/me", envelope(400, {{"message", 5}}), true, "format", 0, "*", 0, {}};
        // The envelope's fields are type-checked before success is decided, so a numeric "code"
        // spoils even a 200 answer.
        QTest::addRow("code that is not a text, even on 200: format error")
            << Case{"GET", "/auth/me", envelope(200, {{"code", 1}}), true, "format", 0, "*", 0, {}};

        // Successful answers.
        QTest::addRow("200 with an empty body: the empty object")
            << Case{"GET", "/auth/me", {{"status", 200}, {"text", ""}}, true, "ok", 0, "{}", 0, {}};
        QTest::addRow("204 to DELETE: the empty object")
            << Case{"DELETE", "/hosts/h1", {{"status", 204}}, true, "ok", 0, "{}", 0, {}};
        QTest::addRow("201 with an object")
            << Case{"POST", "/hosts", envelope(201, {{"id", "h1"}}), true, "ok", 0, "{'id':'h1'}", 0, {}};
        // Sent as raw text because QJsonObject sorts its keys: built as an object, "a" would come
        // before "b" on the way out and the row would prove nothing about the client keeping the
        // order.
        QTest::addRow("answer keeps its key order") << Case{
            "GET",
            "/settings",
            {{"status", 200}, {"text", "{\"b\":1,\"a\":{\"z\":2,\"y\":3}}"}, {"content_type", "application/json"}},
            true,
            "ok",
            0,
            "{'b':1,'a':{'z':2,'y':3}}",
            0,
            {}};
        // The content of the fake's answer is not pinned here, only that a signed-in call
        // succeeds.
        QTest::addRow("the fake's own answer to GET /auth/me")
            << Case{"GET", "/auth/me", {}, true, "ok", 0, "*", 0, {}};

        // Answers that are not objects: failures, not successes with a placeholder.
        QTest::addRow("200 with an HTML body: invalid response")
            << Case{"GET",
                    "/auth/me",
                    {{"status", 200}, {"text", "<html>maintenance</html>"}, {"content_type", "text/html"}},
                    true,
                    "api",
                    200,
                    kInvalid,
                    0,
                    {}};
        QTest::addRow("200 with an array to an object call: invalid response") << Case{
            "GET", "/auth/me", {{"status", 200}, {"json", QJsonArray{1, 2}}}, true, "api", 200, kInvalid, 0, {}};
        // Had the redirect been followed, the outcome would show the answer of /api/public/version
        // instead of status 302. The empty body doesn't turn into {} here either, as it does with
        // 200.
        QTest::addRow("302 redirect is not followed: invalid response")
            << Case{"GET",
                    "/auth/me",
                    {{"status", 302}, {"text", ""}, {"headers", QJsonObject{{"Location", "/api/public/version"}}}},
                    true,
                    "api",
                    302,
                    kInvalid,
                    0,
                    {}};

        // Documents nested too deeply: refused like any body that is not JSON, never recursed into.
        const QJsonObject deepJson{
            {"status", 200}, {"text", deepProvidersDocument()}, {"content_type", "application/json"}};
        QTest::addRow("200,000 levels deep inside an object: invalid response")
            << Case{"GET", "/auth/providers", deepJson, false, "api", 200, kInvalid, 0, {}};
        // The same refusal is worded by situation: "non-JSON" with an error status, "invalid
        // response" for a successful object call, "non-list" for a successful list call.
        QTest::addRow("200,000 levels deep in an error answer: non-JSON")
            << Case{"GET", "/auth/me", {{"status", 500}, {"text", nested(200'000)}}, true, "api", 500, kNonJson, 0, {}};
        QTest::addRow("list: 200,000 levels deep is no list")
            << Case{"LIST", "/hosts", {{"status", 200}, {"text", nested(200'000)}}, true, "api", 200, kNonList, 0, {}};
        // Pairs with the row above to show that the bound itself is still allowed. The answer is
        // long, so "*" stands in for it.
        QTest::addRow("list: nested to the bound is a list")
            << Case{"LIST", "/hosts", {{"status", 200}, {"text", nested(kMaxJsonNesting)}}, true, "ok", 0, "*", 0, {}};

        // Lists.
        QTest::addRow("list: the fake's own list") << Case{"LIST", "/workspaces", {}, true, "ok", 0, "*", 0, {}};
        QTest::addRow("list: 200 with an empty body is no list")
            << Case{"LIST", "/hosts", {{"status", 200}, {"text", ""}}, true, "api", 200, kNonList, 0, {}};
        QTest::addRow("list: 200 with an object is no list")
            << Case{"LIST", "/hosts", envelope(200, {{"hosts", QJsonArray()}}), true, "api", 200, kNonList, 0, {}};
        QTest::addRow("list: 204 is no list")
            << Case{"LIST", "/hosts", {{"status", 204}}, true, "api", 204, kNonList, 0, {}};
        // Any array with a success status will do, not only one that comes with 200.
        QTest::addRow("list: 201 with an array is a list")
            << Case{"LIST", "/hosts", {{"status", 201}, {"json", QJsonArray{1}}}, true, "ok", 0, "[1]", 0, {}};
        QTest::addRow("list: the fake's own 401 without a token")
            << Case{"LIST", "/hosts", {}, false, "api", 401, "Unauthorized", 0, {}};
        QTest::addRow("list: 500 with HTML")
            << Case{"LIST",   "/hosts", {{"status", 500}, {"text", "<html/>"}, {"content_type", "text/html"}},
                    true,     "api",    500,
                    kNonJson, 0,        {}};

        // The live-channel token.
        QTest::addRow("channel token: the fake's own")
            << Case{"WSTOKEN", "/auth/websocket-token", {}, true, "ok", 0, "'<token>'", 0, {}};
        // The server answered 200, but the client reports 500 of its own making, so callers see a
        // missing token as a server failure.
        QTest::addRow("channel token: empty text is status 500") << Case{"WSTOKEN",
                                                                         "/auth/websocket-token",
                                                                         envelope(200, {{"token", ""}}),
                                                                         true,
                                                                         "api",
                                                                         500,
                                                                         "Server did not return a WebSocket token",
                                                                         0,
                                                                         {}};
        QTest::addRow("channel token: missing is status 500") << Case{"WSTOKEN",
                                                                      "/auth/websocket-token",
                                                                      envelope(200, {}),
                                                                      true,
                                                                      "api",
                                                                      500,
                                                                      "Server did not return a WebSocket token",
                                                                      0,
                                                                      {}};
        // A token of the wrong type is told apart from a missing one: it ends as a format error
        // without a status, not as 500.
        QTest::addRow("channel token: not a text is a format error")
            << Case{"WSTOKEN", "/auth/websocket-token", envelope(200, {{"token", 7}}), true, "format", 0, "*", 0, {}};
        QTest::addRow("channel token: revoked device signals")
            << Case{"WSTOKEN",    "/auth/websocket-token", envelope(403, revoked), true, "api", 403, "Device gone", 1,
                    "Device gone"};
    }
    void answers()
    {
        QFETCH(Case, c);
        // A fresh service for each row, so no token is carried over from the row before.
        ApiService api(_fake.apiUrl());
        // The token comes from the fake itself, so the fake's own answers accept it; a made-up one
        // would do only where an override replies.
        if (c.signedIn) {
            const QString token = _fake.signedInToken();
            QVERIFY2(!token.isEmpty(), qPrintable(_fake.errorString()));
            api.setToken(token);
        }
        // Connected before the call, so no signal can be missed.
        QStringList hookMessages;
        QObject::connect(&api, &ApiService::deviceRevoked,
                         [&hookMessages](const QString& message) { hookMessages << message; });
        if (!c.override.isEmpty()) {
            QJsonObject spec = c.override;
            // The override must match the request that callByName will send, so the verb is
            // derived from the operation name and not repeated in each row: LIST registers GET,
            // WSTOKEN registers POST.
            spec["method"] = QString::fromLatin1(httpMethodOf(c.op));
            // Keeps the part before the "?": "/auth/login?next=1" is registered as
            // "/api/auth/login".
            spec["path"] = QStringLiteral("/api") + c.path.section(u'?', 0, 0);
            QVERIFY2(!_fake.override(spec).isEmpty(), qPrintable(_fake.errorString()));
        }

        // Reaches the server only with POST and PUT; the other operations ignore it.
        const Json body = {{"label", "db1"}};
        const Outcome outcome = outcomeOf([&] { return callByName(api, c.op, c.path, body); });

        // The kind is compared first because it tells most: a failed QCOMPARE leaves the function,
        // and a wrong status or text would usually just follow from a wrong kind.
        QCOMPARE(outcome.kind, c.kind);
        QCOMPARE(outcome.status, c.status);
        if (c.text != u"*")
            QCOMPARE(outcome.text, c.text);
        // Delivering the posted events matters for rows that expect no signal too: without it the
        // count would be 0 even if one were waiting.
        QCoreApplication::sendPostedEvents(&api); // the revocation signal comes on the next turn
        QCOMPARE(hookMessages.size(), c.hookCalls);
        // Guards first(), which must not be called on an empty list.
        if (c.hookCalls > 0)
            QCOMPARE(hookMessages.first(), c.hookMessage);
    }

    void boundedNesting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parsed");
        QTest::addRow("arrays nested to the bound") << nested(kMaxJsonNesting) << true;
        QTest::addRow("arrays one level past the bound") << nested(kMaxJsonNesting + 1) << false;
        // One level short of the bound is opened with a key and the innermost {} supplies the
        // last. With a bound of 3 the text would be {"a":{"a":{}}}.
        QTest::addRow("objects nested to the bound") << QStringLiteral("{\"a\":").repeated(kMaxJsonNesting - 1) +
                QStringLiteral("{}") +
                QString(kMaxJsonNesting - 1, u'}') << true;
        // One object around arrays that already reach the bound: objects and arrays count towards
        // the same depth.
        QTest::addRow("objects and arrays one level past the bound")
            << QStringLiteral("{\"a\":%1}").arg(nested(kMaxJsonNesting)) << false;
        // Ten more brackets than the bound, but inside a string, so the real depth is 1. A check
        // that merely counted brackets would refuse this.
        QTest::addRow("brackets inside a text are no nesting")
            << QStringLiteral("[\"%1\"]").arg(nested(kMaxJsonNesting + 10)) << true;
        QTest::addRow("200,000 levels: refused, the stack survives") << nested(200'000) << false;
        QTest::addRow("not JSON at all") << QStringLiteral("<html/>") << false;
    }
    void boundedNesting()
    {
        QFETCH(QString, text);
        QFETCH(bool, parsed);
        // Kept in a named variable because the string_view below only borrows its bytes.
        const QByteArray utf8 = text.toUtf8();
        const std::optional<Json> value = parseBoundedJson(std::string_view(utf8.constData(), size_t(utf8.size())));
        QCOMPARE(value.has_value(), parsed);
        // dump() writes no blanks between tokens, so the input is compared with its spaces
        // removed.
        if (value) // what was accepted can be written back as text without trouble
            QCOMPARE(QString::fromStdString(value->dump()), QString(text).remove(u' '));
    }

    void requestShape_data()
    {
        QTest::addColumn<QString>("op");
        // Appended to the fake's base address, to try other spellings of it.
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<QString>("path");
        // Optional, because three states differ: no token sends no Authorization header, an empty
        // one sends a bare "Bearer", and a filled one follows that word.
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QJsonObject>("expectedQuery");
        QTest::addColumn<QString>("expectedBody");
        QTest::addColumn<QString>("expectedAuthorization"); // empty: no header at all

        QTest::addRow("GET without a token: only Content-Type")
            << "GET"
            << ""
            << "/public/version" << std::optional<QString>() << "/api/public/version" << QJsonObject() << ""
            << "";
        // The fake logs path and query apart, and query values are texts, hence "2" and not the
        // number 2.
        QTest::addRow("GET with a token and a query")
            << "GET"
            << ""
            << "/hosts?search=db&page=2" << std::optional<QString>("tok-123") << "/api/hosts"
            << QJsonObject{{"search", "db"}, {"page", "2"}} << ""
            << "Bearer tok-123";
        QTest::addRow("set but empty token still sends Bearer")
            << "GET"
            << ""
            << "/auth/me" << std::optional<QString>("") << "/api/auth/me" << QJsonObject() << ""
            << "Bearer";
        QTest::addRow("POST with a body") << "POST"
                                          << ""
                                          << "/logs/event" << std::optional<QString>("t") << "/api/logs/event"
                                          << QJsonObject() << "{\"label\":\"db1\"}"
                                          << "Bearer t";
        QTest::addRow("POST without a body sends none")
            << "POST-EMPTY"
            << ""
            << "/auth/logout" << std::optional<QString>("t") << "/api/auth/logout" << QJsonObject() << ""
            << "Bearer t";
        QTest::addRow("PUT with a body") << "PUT"
                                         << ""
                                         << "/settings" << std::optional<QString>("t") << "/api/settings"
                                         << QJsonObject() << "{\"label\":\"db1\"}"
                                         << "Bearer t";
        QTest::addRow("DELETE") << "DELETE"
                                << ""
                                << "/hosts/h9" << std::optional<QString>("t") << "/api/hosts/h9" << QJsonObject() << ""
                                << "Bearer t";
        // The path is left empty because callByName doesn't use it for this operation. The body is
        // "{}", in contrast to the POST without a body above, which sends nothing.
        QTest::addRow("channel token posts the empty object")
            << "WSTOKEN"
            << ""
            << "" << std::optional<QString>("t") << "/api/auth/websocket-token" << QJsonObject() << "{}"
            << "Bearer t";
        QTest::addRow("base with trailing slashes: no double slash")
            << "GET"
            << "//"
            << "/auth/me" << std::optional<QString>() << "/api/auth/me" << QJsonObject() << ""
            << "";
    }
    void requestShape()
    {
        QFETCH(QString, op);
        QFETCH(QString, baseSuffix);
        QFETCH(QString, path);
        QFETCH(std::optional<QString>, token);
        QFETCH(QString, expectedPath);
        QFETCH(QJsonObject, expectedQuery);
        QFETCH(QString, expectedBody);
        QFETCH(QString, expectedAuthorization);

        ApiService api(_fake.apiUrl() + baseSuffix);
        api.setToken(token);
        // The tokens are made up, so the fake may well refuse the call. outcomeOf swallows that,
        // and only the logged request is judged.
        outcomeOf([&] { return callByName(api, op, path, Json{{"label", "db1"}}); }); // the answer is not the point

        const QJsonArray log = _fake.requests();
        // Exactly one entry also shows that the client neither repeated the call nor sent a second
        // request of its own.
        QCOMPARE(log.size(), 1);
        const QJsonObject request = log.first().toObject();
        QCOMPARE(request["method"].toString(), QString::fromLatin1(httpMethodOf(op)));
        QCOMPARE(request["path"].toString(), expectedPath);
        QCOMPARE(request["query"].toObject(), expectedQuery);
        QCOMPARE(request["body"].toString(), expectedBody);
        // Header names don't depend on case in HTTP, so they are lowered before the lookup and the
        // spelling on the wire doesn't matter.
        QJsonObject headers;
        const QJsonObject raw = request["headers"].toObject();
        for (auto it = raw.begin(); it != raw.end(); ++it)
            headers[it.key().toLower()] = it.value();
        QCOMPARE(headers["content-type"].toString(), QStringLiteral("application/json"));
        // An empty expectation alone is ambiguous, so the token is consulted too: a token that is
        // set requires the header even when its text is empty.
        QCOMPARE(headers.contains("authorization"), !expectedAuthorization.isEmpty() || token.has_value());
        // Trimmed, so that a blank left after "Bearer" by an empty token makes no difference.
        if (token)
            QCOMPARE(headers["authorization"].toString().trimmed(), expectedAuthorization);
    }

    void charset_data()
    {
        QTest::addColumn<QString>("contentType");
        // Raw bytes, since several rows are deliberately not UTF-8. Take care when editing them: a
        // \x escape takes in every hex digit that follows, so a letter from a to f right after one
        // would change the byte.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // the answer's "name" when kind is ok

        QTest::addRow("ISO-8859-1 named")
            << "application/json; charset=iso-8859-1" << QByteArray("{\"name\":\"caf\xe9\"}") << "ok" << u"café"_qs;
        // Covers three spellings at once: the parameter name in mixed case, the value in capitals,
        // and quotes that are not part of the name.
        QTest::addRow("quoted and upper-case charset") << "application/json; Charset=\"ISO-8859-1\""
                                                       << QByteArray("{\"name\":\"na\xefve\"}") << "ok" << u"naïve"_qs;
        QTest::addRow("JSON without a charset is UTF-8")
            << "application/json" << QByteArray("{\"name\":\"caf\xc3\xa9\"}") << "ok" << u"café"_qs;
        QTest::addRow("UTF-8 named") << "application/json; charset=utf-8" << QByteArray("{\"name\":\"\xe2\x82\xac\"}")
                                     << "ok" << u"€"_qs;
        // Byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so
        // decoding one as the other would show.
        QTest::addRow("windows-1252 named")
            << "application/json; charset=windows-1252" << QByteArray("{\"name\":\"\x80\"}") << "ok" << u"€"_qs;
        // The two bytes c3 a9 are "é" in UTF-8; read as ISO-8859-1 they become the two characters
        // "Ã©". So the UTF-8 default belongs to the JSON type, not to bodies that merely look like
        // JSON.
        QTest::addRow("another type without a charset is ISO-8859-1")
            << "text/plain" << QByteArray("{\"name\":\"caf\xc3\xa9\"}") << "ok" << u"cafÃ©"_qs;
        QTest::addRow("bytes invalid in UTF-8: format error")
            << "application/json" << QByteArray("{\"name\":\"\xff\xfe\"}") << "format"
            << "";
        // e2 82 opens the three-byte sequence of the euro sign, but a quote follows where the last
        // byte should be. Putting a replacement character there would hide the damage, so the call
        // has to fail.
        QTest::addRow("truncated UTF-8 sequence: format error")
            << "application/json; charset=utf-8" << QByteArray("{\"name\":\"\xe2\x82\"}") << "format"
            << "";
        // The body is plain ASCII and would read the same in most charsets; the unknown name alone
        // causes the failure.
        QTest::addRow("unknown charset: format error")
            << "application/json; charset=x-no-such-set" << QByteArray("{}") << "format"
            << "";
    }
    void charset()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, name);

        // The override itself travels as JSON, which can't hold bytes such as 0xff, hence base64.
        QVERIFY(!_fake
                     .override({{"method", "GET"},
                                {"path", "/api/public/version"},
                                {"status", 200},
                                {"content_type", contentType},
                                {"body_base64", QString::fromLatin1(body.toBase64())}})
                     .isEmpty());
        ApiService api(_fake.apiUrl());
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/public/version")); });
        // Prints the text along with the kind, so a failing row shows the decoder's or parser's
        // own words.
        QVERIFY2(outcome.kind == kind, qPrintable(outcome.kind + QStringLiteral(": ") + outcome.text));
        if (kind == u"ok")
            QCOMPARE(outcome.text, QStringLiteral("{'name':'%1'}").arg(name));
    }

    void timeout_data()
    {
        QTest::addColumn<QJsonObject>("override");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QString>("kind");
        QTest::addRow("stalled server: time-out error") << QJsonObject{{"stall", true}} << 400 << "timeout";
        QTest::addRow("slow but inside the deadline: answer") << QJsonObject{{"delay_ms", 100}} << 3000 << "ok";
        // 4096 bytes in chunks of 64 make 64 chunks; at 100 ms apiece that takes about 6.4 s, far
        // past 700 ms, although data keeps arriving.
        QTest::addRow("body dripping past the deadline: time-out error")
            << QJsonObject{{"size", 4096}, {"chunk", 64}, {"drip_ms", 100}} << 700 << "timeout";
        // Only 4 chunks at 20 ms, about 80 ms in all, so slow delivery by itself is no failure.
        QTest::addRow("body dripping within the deadline: answer")
            << QJsonObject{{"size", 4096}, {"chunk", 1024}, {"drip_ms", 20}} << 3000 << "ok";
    }
    void timeout()
    {
        QFETCH(QJsonObject, override);
        QFETCH(int, deadlineMs);
        QFETCH(QString, kind);
        override["method"] = "GET";
        override["path"] = "/api/public/version";
        QVERIFY(!_fake.override(override).isEmpty());

        ApiService api(_fake.apiUrl());
        // Pins the default before it is replaced below.
        QCOMPARE(api.timeout(), 12000ms);
        api.setTimeout(std::chrono::milliseconds(deadlineMs));
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/public/version")); });
        QCOMPARE(outcome.kind, kind);
        // The limit lies below the default of 12 s on purpose: a call that ignored setTimeout()
        // would also end as "timeout", only later, and this check tells the two apart.
        QVERIFY2(clock.elapsed() < 10'000, "the deadline did not end the call");
    }

    // Before the limit is tested with bodies near 16 MiB, which raise the program's peak on their own.
    void unendingBodyIsNotBuffered()
    {
        // 200 MiB sent as fast as the client reads it, without a length: abandoned at the limit.
        QVERIFY(!_fake
                     .override({{"method", "GET"},
                                {"path", "/api/public/version"},
                                {"size", qint64(200) << 20},
                                {"chunk", 1 << 20}})
                     .isEmpty());
        ApiService api(_fake.apiUrl());
        // Long enough that a slow machine doesn't run into the deadline first, which would hide
        // whether the size limit works.
        api.setTimeout(std::chrono::minutes(2));
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/public/version")); });
        QCOMPARE(outcome.kind, QStringLiteral("format"));
        QCOMPARE(outcome.text, QStringLiteral("The server's answer is larger than 16 MiB"));
        rusage usage{};
        QCOMPARE(getrusage(RUSAGE_SELF, &usage), 0);
        // This is the highest value since the process started and never falls again, so it
        // includes earlier tests; that is why the order of the test functions matters here.
        const long peakMiB = usage.ru_maxrss / 1024; // kilobytes on Linux
        QVERIFY2(peakMiB < 300, qPrintable(QStringLiteral("peak memory %1 MiB").arg(peakMiB)));
    }

    void bodySize_data()
    {
        QTest::addColumn<QJsonObject>("override");
        QTest::addColumn<QString>("kind");
        const qint64 limit = ApiService::kMaxBodyBytes;
        // The limit is inclusive: a body of exactly this size is still answered.
        QTest::addRow("exactly the limit: answered") << QJsonObject{{"size", limit}} << "ok";
        QTest::addRow("one byte past, announced by its length: refused")
            << QJsonObject{{"size", limit + 1}} << "format";
        // Without a Content-Length nothing can be refused up front, so the client has to count the
        // bytes while reading.
        QTest::addRow("one byte past, chunked without a length: refused while reading")
            << QJsonObject{{"size", limit + 1}, {"chunk", 64 * 1024}} << "format";
        // The size is judged before the status: the result is a format error, not an ApiException
        // with 500.
        QTest::addRow("an error answer past the limit: refused as well")
            << QJsonObject{{"status", 500}, {"size", limit + 1}} << "format";
    }
    void bodySize()
    {
        QFETCH(QJsonObject, override);
        QFETCH(QString, kind);
        override["method"] = "GET";
        override["path"] = "/api/public/version";
        QVERIFY(!_fake.override(override).isEmpty());
        ApiService api(_fake.apiUrl());
        api.setTimeout(std::chrono::minutes(2)); // 16 MiB from the fake may take a while on a loaded machine
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/public/version")); });
        // Cut to 200 characters, because an unexpected answer could be some 16 MiB of text.
        QVERIFY2(outcome.kind == kind, qPrintable(outcome.kind + QStringLiteral(": ") + outcome.text.left(200)));
        // For an accepted body the length is compared instead of the content. That works because
        // singleQuoted() keeps the length of the dump, so the answer has as many characters as the
        // body had bytes.
        if (kind == u"format")
            QCOMPARE(outcome.text, QStringLiteral("The server's answer is larger than 16 MiB"));
        else
            QCOMPARE(outcome.text.size(), ApiService::kMaxBodyBytes);
    }

    void hugeAnnouncedBodyIsRefusedFromItsHeaders()
    {
        // 200 MB announced, only the first byte sent, the connection held open: waiting for the body would
        // end in the deadline instead.
        RawHttpServer server;
        // The brace after the blank line is the single body byte that gets sent; the announced
        // length is 200 x 1024 x 1024.
        server.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 209715200\r\n\r\n{";
        // Far longer than the 5 s deadline, so nothing more can arrive while the client decides.
        server.interval = std::chrono::minutes(1);
        QVERIFY(server.listen());
        ApiService api(QStringLiteral("http://127.0.0.1:%1/api").arg(server.port()));
        api.setTimeout(5s);
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/huge")); });
        QCOMPARE(outcome.kind, QStringLiteral("format"));
        QCOMPARE(outcome.text, QStringLiteral("The server's answer is larger than 16 MiB"));
    }

    void deadlineCoversTheWholeExchange()
    {
        // Headers at once, then one body byte every 100 ms for about 3 s: a per-transfer idle limit would
        // never fire, the whole-exchange deadline must.
        RawHttpServer server;
        server.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 32\r\n\r\n{";
        server.drip = QByteArray("\"a\":\"") + QByteArray(25, 'x') + "\"}";
        QVERIFY(server.listen());
        ApiService api(QStringLiteral("http://127.0.0.1:%1/api").arg(server.port()));
        // At one byte every 100 ms only about seven have come when this runs out, and none of the
        // gaps is anywhere near 700 ms.
        api.setTimeout(700ms);
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/slow")); });
        QCOMPARE(outcome.kind, QStringLiteral("timeout"));
    }

    void transportFailureNamesNoQuery()
    {
        // Stays valid after the block ends: the probe gets a free port from the system and closes
        // it on leaving the scope. A connection there is then refused at once, which gives a
        // transport error instead of a time-out.
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        ApiService api(QStringLiteral("http://127.0.0.1:%1/api").arg(deadPort));
        api.setToken(QStringLiteral("secret-token"));
        // The query holds a value that must not turn up in an error text, since such texts tend to
        // end up in logs.
        const Outcome outcome = outcomeOf([&] { return api.get(QStringLiteral("/auth/reset?token=abc123")); });
        QCOMPARE(outcome.kind, QStringLiteral("transport"));
        QVERIFY2(!outcome.text.contains(u"abc123") && !outcome.text.contains(u"secret-token"),
                 qPrintable(outcome.text));
        // The path should remain, so the message still tells which call failed.
        QVERIFY2(outcome.text.contains(QStringLiteral("/api/auth/reset")), qPrintable(outcome.text));
    }

    void concurrentRevocationsEachCallTheHook()
    {
        // Answers any path under /api with the revocation. The delay keeps the first request open
        // while the second is sent, so the two really overlap.
        QVERIFY(!_fake
                     .override({{"method", "*"},
                                {"path", "/api/*"},
                                {"delay_ms", 50},
                                {"status", 403},
                                {"json", QJsonObject{{"code", "DEVICE_REVOKED"}}}})
                     .isEmpty());
        ApiService api(_fake.apiUrl());
        int hookCalls = 0;
        QObject::connect(&api, &ApiService::deviceRevoked, [&hookCalls](const QString&) { ++hookCalls; });
        int failures = 0;
        // Both tasks are created before either is awaited. A QCoro task starts running when it is
        // created, so both requests are under way by then; awaiting each one at once would send
        // them one after the other.
        auto both = [&]() -> QCoro::Task<Json> {
            auto a = api.get(QStringLiteral("/hosts/1"));
            auto b = api.get(QStringLiteral("/keys/1"));
            // The second task may be finished by the time its turn comes; its exception is kept in
            // the task until it is awaited. Each await has its own try, so the first failure
            // doesn't skip the second.
            for (auto* task : {&a, &b}) {
                try {
                    co_await std::move(*task);
                } catch (const ApiException&) {
                    ++failures;
                }
            }
            co_return Json::object();
        };
        // "ok" only says that the wrapper ran to its end and nothing but ApiException came out of
        // the calls; the failures are counted separately.
        QCOMPARE(outcomeOf(both).kind, QStringLiteral("ok"));
        QCOMPARE(failures, 2);
        // Runs the event loop until the deferred signals have come. Two refused calls give two
        // signals: they are not merged into one.
        QTRY_COMPARE(hookCalls, 2);
    }

    // The revocation signal comes after the failing call has reached its caller, never inside it.
    void revocationComesAfterTheCallFailed()
    {
        QVERIFY(
            !_fake
                 .override({{"path", "/api/hosts"}, {"status", 403}, {"json", QJsonObject{{"code", "DEVICE_REVOKED"}}}})
                 .isEmpty());
        ApiService api(_fake.apiUrl());
        bool callerSawTheFailure = false;
        // Notes, for each signal, whether the caller had already caught its exception at that
        // moment.
        QList<bool> seenAtSignal;
        QObject::connect(&api, &ApiService::deviceRevoked,
                         [&](const QString&) { seenAtSignal << callerSawTheFailure; });
        // Held in a named variable because the coroutine reaches its captures through the closure,
        // which must therefore outlive it.
        auto caller = [&]() -> QCoro::Task<Json> {
            try {
                co_await api.getList(QStringLiteral("/hosts"));
            } catch (const ApiError&) {
                callerSawTheFailure = true;
            }
            co_return Json::object();
        };
        // Started without waiting, so the event loop run by the check below drives both the
        // request and the signal.
        auto running = caller();
        // The list has to be exactly one true. A signal sent from inside the failing call would
        // record false, and a second signal would make the list longer.
        QTRY_COMPARE(seenAtSignal, QList<bool>{true});
    }
};

// Sets up a QCoreApplication, enough for the event loop that sockets, timers and posted events
// need, without requiring a display.
QTEST_GUILESS_MAIN(TestApiService)
#include "tst_apiservice.moc"
