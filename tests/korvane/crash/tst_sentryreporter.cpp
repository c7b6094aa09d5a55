/*
 * Checks how error reports are built and delivered, from the redaction of context values to the
 * bytes of the HTTP request. Tests of an event's content hand the reporter a recording sink and
 * read the events back from it. Tests of delivery give it a key that points at a loopback server
 * in this process, where RequestCatcher collects what arrives. Sending goes on after a capture
 * call has completed, so those tests keep the event loop turning before they look at the server.
 * Table-driven tests compare JSON as dumped text, which makes key order part of the check.
 */
#include "services/SentryReporter.h"

#include "AwaitTask.h"
#include "CrashFixtures.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

using namespace korvane;

// Lets a context be a column of a test table, since addColumn and QFETCH pass values through
// QVariant.
Q_DECLARE_METATYPE(SentryContext)

namespace {

// A one-endpoint HTTP server on loopback that keeps every request it gets and answers 200.
class RequestCatcher : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        // A header that comes twice keeps its last value, because a later line overwrites the map
        // entry.
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    RequestCatcher()
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                // Counted on connecting, before a byte is read, so a test can prove that nobody
                // even tried to connect.
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Port 0 lets the system pick a free port, so runs side by side do not collide. port() tells
    // the choice only after this has succeeded.
    bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _server.serverPort(); }

    int connections = 0;
    QList<Request> requests;

private:
    // Runs for each piece of data that arrives. It parses from the start of the buffer every time
    // and returns early until the headers and then the announced body are complete, so a request
    // split over several packets is still recorded once.
    void read(QTcpSocket* socket)
    {
        // A reference into the hash: it is no longer valid once the entry is removed below, so the
        // body has to be copied out before that.
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // Lines are split at the line feed alone, and trimming takes off the carriage return that
        // is left. "POST /api/42/envelope/ HTTP/1.1" gives the method at 0 and the path at 1;
        // value() yields an empty array where a part is absent.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Skips lines without a colon and lines with an empty name.
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // Without the header the lookup gives an empty array, which converts to 0, so such a
        // request counts as complete right after its headers.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // The 4 is the length of the blank-line separator found above. With headers ending at 200
        // and a body of 50, at least 254 bytes must be there.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        _buffers.remove(socket);
        requests.append(request);
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        // Closes only after the pending answer has been written, in keeping with the Connection:
        // close header it announces.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _buffers;
};

// Has the form SentryDsn::parse accepts as a public key: 32 hexadecimal digits. The rows for
// refused keys each break one rule around it.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Expected JSON written with single quotes, for readable tables.
QByteArray q(const char* text)
{
    // Replaces every single quote, so an expected text cannot contain an apostrophe of its own.
    return QByteArray(text).replace('\'', '"');
}

QByteArray dumped(const Json& json)
{
    return QByteArray::fromStdString(json.dump());
}

Json toJson(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

} // namespace

class TestSentryReporter : public QObject {
    Q_OBJECT

private slots:
    void sanitizeContext_data()
    {
        QTest::addColumn<SentryContext>("context");
        QTest::addColumn<QByteArray>("expected"); // the redacted map as JSON, keys in the caller's order

        // The expected text has password before host_id, which is not alphabetical: the caller's
        // order has to survive into the JSON.
        QTest::addRow("password replaced, host_id kept")
            << SentryContext{{"password", "hunter2"}, {"host_id", 5}} << q("{'password':'[redacted]','host_id':5}");
        // The word is found anywhere in the key and in any case, so x_authorization_y is caught as
        // well, and its number is replaced by the same text.
        QTest::addRow("Authorization in any letter case")
            << SentryContext{{"Authorization", "Bearer abc"}, {"AUTHORIZATION", "x"}, {"x_authorization_y", 1}}
            << q("{'Authorization':'[redacted]','AUTHORIZATION':'[redacted]','x_authorization_y':'[redacted]'}");
        // The key alone decides. A null, a number, a boolean and a list are replaced by the marker
        // just like a text.
        QTest::addRow("every secret word, whatever the value")
            << SentryContext{{"passphrase", QVariant()},
                             {"token", 3},
                             {"client_secret", true},
                             {"private_key", QVariantList{1}},
                             {"credential_value", "v"},
                             {"api_key", "k"},
                             {"Cookie", "c"}}
            << q("{'passphrase':'[redacted]','token':'[redacted]','client_secret':'[redacted]','private_key':'["
                 "redacted]','credential_value':'[redacted]','api_key':'[redacted]','Cookie':'[redacted]'}");
        QTest::addRow("flags with secret words in their keys are redacted too")
            << SentryContext{{"uses_sudo_password", true}, {"passwordless_sudo", false}, {"has_private_key", true}}
            << q("{'uses_sudo_password':'[redacted]','passwordless_sudo':'[redacted]','has_private_key':'[redacted]'}");
        QTest::addRow("public-key flags pass") << SentryContext{{"has_public_key", true}, {"public_key_match", false}}
                                               << q("{'has_public_key':true,'public_key_match':false}");
        // Only the keys of the top level are examined. A caller that nests a map gets its inner
        // keys reported as they are.
        QTest::addRow("nested map passes unchanged, password inside too")
            << SentryContext{{"host", QVariantMap{{"password", "inner"}, {"port", 22}}}}
            << q("{'host':{'password':'inner','port':22}}");
        QTest::addRow("nested list passes unchanged")
            << SentryContext{{"ids", QVariantList{1, "two", QVariant()}}} << q("{'ids':[1,'two',null]}");
        // The last value is 2 to the power of 40, beyond 32 bits, and shows that large integers
        // are not cut off.
        QTest::addRow("null, numbers, booleans and texts stay")
            << SentryContext{{"a", QVariant()}, {"b", 2.5}, {"c", false}, {"d", "text"}, {"e", qint64(1) << 40}}
            << q("{'a':null,'b':2.5,'c':false,'d':'text','e':1099511627776}");
        QTest::addRow("a date goes as its text form")
            << SentryContext{{"when", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)}}
            << q("{'when':'2026-01-02T03:04:05.000Z'}");
        // The user name stays in the address; only the part between the colon and the at sign is
        // dropped.
        QTest::addRow("an address goes as its text form, without its password")
            << SentryContext{{"url", QUrl("https://u:pw@example.com/x")}} << q("{'url':'https://u@example.com/x'}");
        QTest::addRow("empty map") << SentryContext{} << q("{}");
    }
    void sanitizeContext()
    {
        QFETCH(SentryContext, context);
        QFETCH(QByteArray, expected);
        // Comparing dumps checks value types too: the number 5 and the text '5' would differ.
        QCOMPARE(dumped(SentryReporter::_sanitizeContext(context)), expected);
    }

    void recordingSinkSeesTagsContextAndBreadcrumbs()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        // The reporter takes ownership of the sink, so this plain pointer is the way back to the
        // events. It is valid only while the reporter lives.
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));

        // Lower bound for the breadcrumb times checked below.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        reporter.addBreadcrumb("navigation", {{"from_view", "hosts"}, {"to_view", "keys"}}, "Sidebar navigation");
        reporter.addBreadcrumb("hosts", {{"host_id", 7}, {"uses_sudo_password", true}}, "Host SSH connect requested");

        testwait::await(reporter.captureException(std::runtime_error("boom"), {}, "hosts", "hosts.connect",
                                                  {{"host_id", 7}, {"password", "pw"}}));
        // Returns nothing to wait for, yet its event has to be in the sink by the time the events
        // are counted.
        reporter.captureCaught(std::invalid_argument("bad"), "websocket", "settings.applyRemote");
        // An int is no std::exception and has no what(), so this covers the path for foreign
        // types. The frames are given by the caller here, while the first report passes none.
        testwait::await(
            reporter.captureException(std::make_exception_ptr(42), {"frame a", "frame b"}, "startup", "app.bootstrap"));

        QCOMPARE(seen->events.size(), 3);
        const SentryEvent& first = seen->events[0];
        QCOMPARE(first.feature, QStringLiteral("hosts"));
        QCOMPARE(first.operation, QStringLiteral("hosts.connect"));
        QCOMPARE(first.exceptionType, QStringLiteral("std::runtime_error"));
        QCOMPARE(first.exceptionValue, QStringLiteral("boom"));
        // No frames were passed for this event, so the reporter must have filled in a trace
        // itself.
        QVERIFY(!first.stackTrace.isEmpty());
        QVERIFY(first.korvaneContext.has_value());
        QCOMPARE(dumped(*first.korvaneContext), q("{'host_id':7,'password':'[redacted]'}"));
        QCOMPARE(first.environment, QStringLiteral("production"));
        // An event id is 32 characters long, a UUID without its dashes.
        QCOMPARE(first.eventId.size(), 32);

        QCOMPARE(first.breadcrumbs.size(), 2);
        const SentryBreadcrumb& crumb = first.breadcrumbs[1];
        QCOMPARE(crumb.category, QStringLiteral("hosts"));
        QCOMPARE(crumb.message, QStringLiteral("Host SSH connect requested"));
        QCOMPARE(crumb.level, QStringLiteral("info"));
        // Breadcrumb data goes through the same redaction as the context.
        QCOMPARE(dumped(crumb.data), q("{'host_id':7,'uses_sudo_password':'[redacted]'}"));
        QCOMPARE(crumb.timestamp.timeSpec(), Qt::UTC);
        // One second of slack below keeps a timestamp of coarser precision from failing the test.
        QVERIFY(crumb.timestamp >= before.addSecs(-1) && crumb.timestamp <= QDateTime::currentDateTimeUtc());

        const SentryEvent& second = seen->events[1];
        QCOMPARE(second.feature, QStringLiteral("websocket"));
        QCOMPARE(second.operation, QStringLiteral("settings.applyRemote"));
        QVERIFY2(!second.korvaneContext, "an empty context adds no context block");
        QVERIFY(!second.toJson().contains("contexts"));

        const SentryEvent& third = seen->events[2];
        QCOMPARE(third.exceptionType, QStringLiteral("int"));
        // The event keeps the frames in the caller's order; only its JSON turns them round. Sentry
        // expects the outermost call first, so the last frame given, "frame b", becomes frames[0].
        QCOMPARE(third.stackTrace, (QStringList{"frame a", "frame b"}));
        QCOMPARE(third.toJson()["exception"]["values"][0]["stacktrace"]["frames"][0]["function"], "frame b");
    }

    // An exception that reached no handler has no feature or operation to name, so both stay unset
    // rather than holding an empty text.
    void unhandledFailureCarriesNoTags()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        reporter.captureUnhandled(std::make_exception_ptr(std::runtime_error("escaped")));
        QCOMPARE(seen->events.size(), 1);
        QCOMPARE(seen->events[0].exceptionValue, QStringLiteral("escaped"));
        QVERIFY(!seen->events[0].feature && !seen->events[0].operation);
        // Holds for an empty object and for an absent entry alike, since a null JSON value counts
        // as empty too.
        QVERIFY(seen->events[0].toJson()["tags"].empty());
    }

    // With room for 3, the crumbs 0 to 4 leave 2, 3 and 4: the oldest are dropped first and the
    // rest stay in order.
    void breadcrumbsAreBounded()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryOptions options;
        options.maxBreadcrumbs = 3;
        SentryReporter reporter(options, std::move(sink));
        for (int i = 0; i < 5; ++i)
            reporter.addBreadcrumb("test", {{"i", i}}, QStringLiteral("crumb %1").arg(i));
        reporter.captureCaught(std::runtime_error("x"), "home", "home.refresh");
        QCOMPARE(seen->events.size(), 1);
        QCOMPARE(seen->events[0].breadcrumbs.size(), 3);
        QCOMPARE(seen->events[0].breadcrumbs.first().message, QStringLiteral("crumb 2"));
    }

    void dsn_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("envelopeUrl"); // empty: the key is refused
        // The public key leaves the address, and the project number moves between /api/ and
        // /envelope/.
        QTest::addRow("hosted project") << "https://" + kKey + "@o12.ingest.example.io/4507"
                                        << "https://o12.ingest.example.io/api/4507/envelope/";
        // Only the last path segment is the project. What stands before it, here /relay, goes in
        // front of /api/.
        QTest::addRow("port and path prefix kept") << "http://" + kKey + "@127.0.0.1:9000/relay/7"
                                                   << "http://127.0.0.1:9000/relay/api/7/envelope/";
        QTest::addRow("no key at all") << ""
                                       << "";
        QTest::addRow("blank key") << "   "
                                   << "";
        QTest::addRow("empty public key") << "https://@example.io/1"
                                          << "";
        QTest::addRow("public key too short") << "https://abc123@example.io/1"
                                              << "";
        // Exactly 32 characters, so the length is right and only the digits can cause the refusal.
        QTest::addRow("public key not hexadecimal") << "https://" + QString(32, 'z') + "@example.io/1"
                                                    << "";
        QTest::addRow("no project number") << "https://" + kKey + "@example.io/"
                                           << "";
        QTest::addRow("not http") << "ftp://" + kKey + "@example.io/1"
                                  << "";
    }
    void dsn()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, envelopeUrl);
        const auto parsed = SentryDsn::parse(dsn);
        QCOMPARE(parsed.has_value(), !envelopeUrl.isEmpty());
        if (parsed)
            QCOMPARE(parsed->envelopeUrl.toString(), envelopeUrl);
        // The reporter must agree with the parser: a refused key turns sending off instead of
        // raising an error.
        QCOMPARE(SentryReporter(SentryOptions{dsn}).isEnabled(), !envelopeUrl.isEmpty());
    }

    void nothingSentWithoutAValidKey_data()
    {
        // The %1 stands for the port, which is known only once the server listens.
        QTest::addColumn<QString>("dsnTemplate");
        QTest::addRow("empty public key") << "http://@127.0.0.1:%1/1";
        QTest::addRow("public key too short") << "http://abc@127.0.0.1:%1/1";
        QTest::addRow("no project number") << "http://" + kKey + "@127.0.0.1:%1/";
    }
    void nothingSentWithoutAValidKey()
    {
        QFETCH(QString, dsnTemplate);
        // A live server stands at the address, so an attempt to send would be seen as a connection
        // and not vanish at a dead port.
        RequestCatcher catcher;
        QVERIFY(catcher.listen());
        SentryReporter reporter(SentryOptions{dsnTemplate.arg(catcher.port())});
        QVERIFY(!reporter.isEnabled());
        // Reporting with sending turned off must still complete, or this would wait without end.
        testwait::await(reporter.captureException(std::runtime_error("x"), {}, "auth", "auth.login"));
        reporter.captureCaught(std::runtime_error("y"), "auth", "auth.login");
        QTest::qWait(300); // time for a connection that must not come
        QCOMPARE(catcher.connections, 0);
    }

    void envelopeIsSentToTheKeysAddress()
    {
        RequestCatcher catcher;
        QVERIFY(catcher.listen());
        const QString dsn = QStringLiteral("http://%1@127.0.0.1:%2/42").arg(kKey).arg(catcher.port());
        SentryReporter reporter(SentryOptions{dsn});
        QVERIFY(reporter.isEnabled());

        reporter.addBreadcrumb("navigation", {{"from_view", "dashboard"}, {"to_view", "hosts"}}, "Sidebar navigation");
        testwait::await(reporter.captureException(std::runtime_error("Connection refused"), {}, "terminal",
                                                  "terminal.connectSsh",
                                                  {{"host_id", "h1"}, {"passphrase", "never-sent"}}));

        // The report is complete once taken; it reaches the service afterwards.
        QTRY_COMPARE(catcher.requests.size(), 1);
        // The reference stays good as long as no further request is appended to the list.
        const RequestCatcher::Request& request = catcher.requests[0];
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/42/envelope/"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-sentry-envelope"));
        const QByteArray auth = request.headers.value("x-sentry-auth");
        QVERIFY2(auth.startsWith("Sentry sentry_version=7,") && auth.contains("sentry_key=" + kKey.toUtf8()),
                 auth.constData());
        // Searches the raw body, so a leak in the breadcrumbs, tags or headers of the envelope
        // would show as well.
        QVERIFY2(!request.body.contains("never-sent"), "a redacted value left the machine");

        // An envelope is made of lines: its header, the header of the item, then the event itself.
        // The event must not contain a raw line feed or this split would cut it.
        const QList<QByteArray> lines = request.body.split('\n');
        QVERIFY2(lines.size() >= 3, request.body.constData());
        const Json header = toJson(lines[0]);
        const Json item = toJson(lines[1]);
        const Json event = toJson(lines[2]);
        QCOMPARE(header["dsn"], dsn.toStdString());
        // The service matches both ids, so the header must repeat the one inside the event.
        QCOMPARE(header["event_id"], event["event_id"]);
        QCOMPARE(item["type"], "event");
        // The length is in bytes of the encoded event, without the line feed after it.
        QCOMPARE(item["length"].get<qsizetype>(), lines[2].size());
        QCOMPARE(event["level"], "error");
        QCOMPARE(event["environment"], "production");
        QCOMPARE(event["tags"]["feature"], "terminal");
        QCOMPARE(event["tags"]["operation"], "terminal.connectSsh");
        QCOMPARE(dumped(event["contexts"]["korvane"]), q("{'host_id':'h1','passphrase':'[redacted]'}"));
        QCOMPARE(event["exception"]["values"][0]["type"], "std::runtime_error");
        QCOMPARE(event["exception"]["values"][0]["value"], "Connection refused");
        QVERIFY(!event["exception"]["values"][0]["stacktrace"]["frames"].empty());
        const Json crumb = event["breadcrumbs"]["values"][0];
        QCOMPARE(crumb["category"], "navigation");
        QCOMPARE(crumb["message"], "Sidebar navigation");
        QCOMPARE(crumb["level"], "info");
        QCOMPARE(dumped(crumb["data"]), q("{'from_view':'dashboard','to_view':'hosts'}"));
    }

    // An awaited report completes when the client has taken it, before any answer; a post still under way when
    // the reporter goes is dropped with its transport and resumes nobody.
    void reportCompletesWhenTakenAndGoesQuietlyWithTheReporter()
    {
        QTcpServer silent; // takes the connection and never answers
        // Holding the sockets unread and open keeps the post waiting for an answer.
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held << socket;
        });
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto reporter = std::make_unique<SentryReporter>(
            SentryOptions{QStringLiteral("http://%1@127.0.0.1:%2/1").arg(kKey).arg(silent.serverPort())});
        bool completed = false;
        // The coroutine reaches its captures through the closure object, so the closure is kept in
        // a variable that outlives the task. Called as a temporary, it would be gone when the
        // coroutine resumed.
        auto reporting = [&]() -> QCoro::Task<> {
            co_await reporter->captureException(std::runtime_error("x"), {}, "auth", "auth.login");
            completed = true;
        };
        auto running = reporting();
        // Checked without turning the event loop: the task runs at once and must finish before the
        // network has done anything.
        QVERIFY(completed);
        // Waits until the connection stands, so the reporter is destroyed with a post really under
        // way.
        QTRY_VERIFY(!held.isEmpty());
        reporter.reset();
        // Turns the event loop a little longer, so that a late callback into the destroyed
        // reporter would strike within this test.
        QTest::qWait(50);
    }

    void unreachableServiceNeverFailsTheCaller()
    {
        // A port that nobody listens on: delivery fails inside the client, the caller sees nothing.
        quint16 deadPort = 0;
        {
            // Listening once yields a port that was free. The server closes at the end of the
            // block and leaves the port with no listener.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        SentryReporter reporter(SentryOptions{QStringLiteral("http://%1@127.0.0.1:%2/1").arg(kKey).arg(deadPort)});
        testwait::await(reporter.captureException(std::runtime_error("x"), {}, "auth", "auth.login"));
        reporter.captureCaught(std::runtime_error("y"), "auth", "auth.login");
    }
};

// Supplies a QCoreApplication without a display; sockets and timers need its event loop.
QTEST_GUILESS_MAIN(TestSentryReporter)
#include "tst_sentryreporter.moc"
