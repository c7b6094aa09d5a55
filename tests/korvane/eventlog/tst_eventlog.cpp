// The event log posts {"level", "action", "details"} to the account service without waiting and swallows
// every failure.
#include "FakeAccountService.h"

#include "providers/app/AppProviders.h"
#include "providers/state/ProviderRegistry.h"
#include "services/ApiService.h"
#include "services/LogService.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

using namespace korvane;

using LogCall = std::function<void(LogService&)>;
// Lets a data row carry a call: addColumn<LogCall> and QFETCH keep the value in a QVariant, which
// needs the type known to Qt. The macro specialises a Qt template and so has to stand at global
// scope.
Q_DECLARE_METATYPE(LogCall)

namespace {
// The client's limit for an answer: one that only a hang reaches, and a short one for a post the service
// never answers.
constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(2);
// Has to stay below the 700 ms that the stalling cases wait, so that the post has run out of time
// before their last checks; with 800 ms here they would check while it was still pending.
constexpr std::chrono::milliseconds kStallLimit{400};
} // namespace

// The fake offers two views of one post: eventPosts() lists what arrived, eventLog() what was
// stored. A post answered with a fault shows in the first and not in the second, which is how the
// failure cases tell "sent and failed" from "not sent".
class TestEventLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void postedEvent_data();
    void postedEvent();
    void failedPostLeavesNoTrace_data();
    void failedPostLeavesNoTrace();
    void serviceMayGoWhileAPostIsUnderWay();
    void registryHandsOutOneLogServiceOverTheRestClient();

private:
    // The event-log posts the fake has seen so far.
    QJsonArray eventPosts();
    // The events the service has stored; reread from the fake on each call, so a QTRY macro can
    // poll it.
    QJsonArray eventLog();

    FakeAccountService _fake;
    QString _token;
    std::unique_ptr<ApiService> _api;
};

void TestEventLog::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
}

// Runs before each data row as well, so a row finds an empty event log and a new client. The
// requests are cleared after the token is obtained, which leaves only those that the test itself
// causes.
void TestEventLog::init()
{
    QVERIFY(_fake.reset());
    _token = _fake.signedInToken();
    QVERIFY(!_token.isEmpty());
    QVERIFY(_fake.clearRequests());
    // A new client each time, so the short limit that a stalling case sets does not carry over.
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(_token);
    // Answers are waited for as long as a hang takes; a post the service stalls gets a short limit of its own.
    _api->setTimeout(kHangLimit);
    // Nothing of a failing post may surface, not even a warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Filters by path, so requests to other endpoints do not disturb the counts.
QJsonArray TestEventLog::eventPosts()
{
    QJsonArray posts;
    const QJsonArray all = _fake.requests();
    for (const QJsonValue& r : all) {
        const QJsonObject o = r.toObject();
        if (o.value("path").toString() == QLatin1String("/api/logs/event"))
            posts.append(o);
    }
    return posts;
}

QJsonArray TestEventLog::eventLog()
{
    return _fake.state().value("event_log").toArray();
}

// ssh() and sftp() put their tag before the action and post at level "info"; error() posts at
// "error" and adds no tag, so its caller writes "[SSH] " itself.
void TestEventLog::postedEvent_data()
{
    QTest::addColumn<LogCall>("call");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("details");
    QTest::addRow("ssh connected") << LogCall([](LogService& l) { l.ssh("Connected", "web-1 (root@10.0.0.5:22)"); })
                                   << "info"
                                   << "[SSH] Connected"
                                   << "web-1 (root@10.0.0.5:22)";
    QTest::addRow("ssh disconnected") << LogCall([](LogService& l) { l.ssh("Disconnected", "web-1"); }) << "info"
                                      << "[SSH] Disconnected"
                                      << "web-1";
    QTest::addRow("connection failed: error keeps the action as given")
        << LogCall([](LogService& l) { l.error("[SSH] Connection failed", "web-1: Connection refused"); }) << "error"
        << "[SSH] Connection failed"
        << "web-1: Connection refused";
    QTest::addRow("sftp upload") << LogCall([](LogService& l) { l.sftp("Uploaded", "/var/www/index.html on web-1"); })
                                 << "info"
                                 << "[SFTP] Uploaded"
                                 << "/var/www/index.html on web-1";
    // Umlauts in the path and in the host name show that the text comes through the JSON body and
    // the fake's store unchanged.
    QTest::addRow("non-ASCII details") << LogCall([](LogService& l) {
        l.sftp("Deleted", "/home/jürgen/Übersicht.txt on Büro-Server");
    }) << "info"
                                       << "[SFTP] Deleted"
                                       << "/home/jürgen/Übersicht.txt on Büro-Server";
}

// The call returns before the post is done, so the test first polls until the event is stored and
// then looks at the request that brought it.
void TestEventLog::postedEvent()
{
    QFETCH(LogCall, call);
    QFETCH(QString, level);
    QFETCH(QString, action);
    QFETCH(QString, details);
    LogService log(*_api);
    call(log);
    QTRY_COMPARE_WITH_TIMEOUT(eventLog().size(), 1, int(kHangLimit.count()));

    const QJsonArray posts = eventPosts();
    // One call makes one request; a repeated post would show here.
    QCOMPARE(posts.size(), 1);
    const QJsonObject post = posts.first().toObject();
    QCOMPARE(post.value("method").toString(), QStringLiteral("POST"));
    const QJsonObject headers = post.value("headers").toObject();
    // HTTP header names ignore case, so the lookup does too. A missing header gives an empty
    // string, which fails the comparisons below.
    auto header = [&headers](const QString& name) {
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return it.value().toString();
        }
        return QString();
    };
    QCOMPARE(header("Authorization"), QStringLiteral("Bearer ") + _token);
    QCOMPARE(header("Content-Type"), QStringLiteral("application/json"));
    // The body is exactly the three texts, in this order.
    const QByteArray body = post.value("body").toString().toUtf8();
    // Comparing objects proves the three values and that no further key was sent, but not their
    // order, since a QJsonObject does not keep it. The byte positions in the raw body settle that
    // next.
    QCOMPARE(QJsonDocument::fromJson(body).object(),
             (QJsonObject{{"level", level}, {"action", action}, {"details", details}}));
    QVERIFY2(body.indexOf("\"level\"") < body.indexOf("\"action\"") &&
                 body.indexOf("\"action\"") < body.indexOf("\"details\""),
             body.constData());

    const QJsonObject stored = eventLog().first().toObject();
    QCOMPARE(stored.value("action").toString(), action);
    QCOMPARE(stored.value("details").toString(), details);
}

void TestEventLog::failedPostLeavesNoTrace_data()
{
    // A fault is passed on to the fake's override; an empty object picks the other branch of the
    // test.
    QTest::addColumn<QJsonObject>("fault"); // an override for the first post; empty: no service at all
    QTest::addColumn<int>("settleMs");      // how long the failing post may take to end
    QTest::addRow("server error with a message")
        << QJsonObject{{"status", 500}, {"json", QJsonObject{{"message", "database down"}}}} << 100;
    QTest::addRow("HTML error page") << QJsonObject{{"status", 502},
                                                    {"text", "<html><body>Bad gateway</body></html>"},
                                                    {"content_type", "text/html"}}
                                     << 100;
    QTest::addRow("signed out meanwhile")
        << QJsonObject{{"status", 401}, {"json", QJsonObject{{"error", "Unauthorized"}}}} << 100;
    // 700 ms is the 400 ms limit plus 300 ms for the aftermath of the timeout.
    QTest::addRow("no answer within the time limit") << QJsonObject{{"stall", true}} << 700;
    QTest::addRow("account service not reachable") << QJsonObject{} << 300;
}

// "No trace" means four things here: no second post, nothing stored, no deviceRevoked signal, and
// no warning, which init() turns into a failure.
void TestEventLog::failedPostLeavesNoTrace()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, settleMs);
    int revocations = 0;
    // Context of the connection below. Declared after the counter, it is destroyed first and so
    // disconnects the lambda before the counter it refers to is gone.
    QObject scope;
    QObject::connect(_api.get(), &ApiService::deviceRevoked, &scope, [&revocations](const QString&) { ++revocations; });

    if (fault.isEmpty()) {
        // A port that was just free and is closed again: the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // A client of its own, so _api still points at the fake for the last event. It lives
        // through the wait, in which the refusal comes back.
        ApiService unreachable(QStringLiteral("http://127.0.0.1:%1/api").arg(port));
        unreachable.setToken(_token);
        LogService log(unreachable);
        log.error("[SSH] tmux attach failed", "no server running on /tmp/tmux-0/default");
        QTest::qWait(settleMs);
    } else {
        QJsonObject spec = fault;
        spec.insert("method", "POST");
        spec.insert("path", "/api/logs/event");
        // Only one post is overridden; the follow-up event at the end then gets the fake's normal
        // answer.
        spec.insert("times", 1);
        QVERIFY(!_fake.override(spec).isEmpty());
        const bool stalls = fault.value("stall").toBool();
        if (stalls)
            _api->setTimeout(kStallLimit);
        LogService log(*_api);
        log.error("[SSH] tmux attach failed", "no server running on /tmp/tmux-0/default");
        // The settling time counts from the arrival of the post, not from the call, so a slow
        // machine does not use it up before the fault has begun.
        QTRY_COMPARE_WITH_TIMEOUT(eventPosts().size(), 1, int(kHangLimit.count()));
        _api->setTimeout(kHangLimit); // the stalled post keeps the limit it started with
        QTest::qWait(settleMs);
        QCOMPARE(eventPosts().size(), 1); // no retry
    }
    QCOMPARE(eventLog().size(), 0);
    // Matters most in the 401 row: a refused log post must not look like a revoked device.
    QCOMPARE(revocations, 0);

    // The application goes on: the next event is posted as usual.
    LogService log(*_api);
    // Goes through the same client that just failed, so a failure that left it unusable would show
    // here.
    log.ssh("Disconnected", "web-1");
    QTRY_COMPARE_WITH_TIMEOUT(eventLog().size(), 1, int(kHangLimit.count()));
    QCOMPARE(eventLog().first().toObject().value("action").toString(), QStringLiteral("[SSH] Disconnected"));
}

// The post must not depend on the LogService that began it: the service is destroyed first, and
// the timeout then comes with no owner left.
void TestEventLog::serviceMayGoWhileAPostIsUnderWay()
{
    QVERIFY(
        !_fake.override({{"method", "POST"}, {"path", "/api/logs/event"}, {"stall", true}, {"times", 1}}).isEmpty());
    _api->setTimeout(kStallLimit);
    auto log = std::make_unique<LogService>(*_api);
    log->sftp("Connected", "web-1 (10.0.0.5:22)");
    // No event loop runs between the call and this line, so the answer cannot have been handled
    // yet.
    log.reset();
    QTRY_COMPARE_WITH_TIMEOUT(eventPosts().size(), 1, int(kHangLimit.count()));
    _api->setTimeout(kHangLimit); // the stalled post keeps the limit it started with
    QTest::qWait(700);            // the stalled post times out after its owner is gone
    LogService next(*_api);
    next.ssh("Connected", "web-1 (root@10.0.0.5:22)");
    QTRY_COMPARE_WITH_TIMEOUT(eventLog().size(), 1, int(kHangLimit.count()));
}

// Reads the provider twice and compares addresses: the registry keeps one instance. The event then
// shows that this instance posts through the client given to provideCore().
void TestEventLog::registryHandsOutOneLogServiceOverTheRestClient()
{
    ProviderRegistry registry;
    provideCore(registry, CoreFacilities{.api = _api.get()});
    LogService& log = registry.read(logServiceProvider);
    QCOMPARE(&registry.read(logServiceProvider), &log);
    log.sftp("Connected", "web-1 (10.0.0.5:22)");
    QTRY_COMPARE_WITH_TIMEOUT(eventLog().size(), 1, int(kHangLimit.count()));
    QCOMPARE(eventLog().first().toObject().value("action").toString(), QStringLiteral("[SFTP] Connected"));
}

// An application object without a GUI is enough: the tests need the event loop and the network, no
// window.
QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
