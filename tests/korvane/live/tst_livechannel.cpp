// The live channel against the fake account service: address composition, back-off on a clock the test
// fires itself, the generation counter, the ping and the event table.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "HostileSshPeer.h"

#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/WebSocketService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// Timers that run only when the test fires them.
class ManualClock final : public TimerClock {
public:
    // One pending timer: the delay is recorded for the tests to compare but never waited for, and
    // the action runs only through fireOnly.
    struct Timer {
        int handle;
        std::chrono::milliseconds delay;
        bool repeating;
        std::function<void()> action;
    };
    // Handles count up from 1, and the caller needs the returned one to cancel. Timers are
    // appended, so `running` keeps the order in which they were started.
    int start(std::chrono::milliseconds delay, bool repeating, std::function<void()> action) override
    {
        running.append(Timer{++_next, delay, repeating, std::move(action)});
        started.append(delay);
        return _next;
    }
    // A handle that is no longer running matches nothing, so cancelling twice or after a one-shot
    // has fired does no harm.
    void cancel(int handle) override
    {
        running.removeIf([handle](const Timer& t) { return t.handle == handle; });
    }
    // In these tests the one-shot timers are the back-off waits and the repeating one is the ping,
    // so this filter shows whether a reconnect is pending. It returns copies, which stay valid
    // when the timers change.
    QList<Timer> oneShots() const
    {
        QList<Timer> out;
        for (const Timer& t : running)
            if (!t.repeating)
                out.append(t);
        return out;
    }
    // Fires the one timer of that kind; false when there is not exactly one.
    bool fireOnly(bool repeating)
    {
        // The matches are copied because the action may start or cancel timers, which changes
        // `running` while the action is still executing.
        QList<Timer> matching;
        for (const Timer& t : running)
            if (t.repeating == repeating)
                matching.append(t);
        // Refusing to choose among several timers turns a leftover or doubled timer into a test
        // failure instead of firing an arbitrary one.
        if (matching.size() != 1)
            return false;
        // A one-shot leaves the list before its action runs, as a real single-shot timer would be
        // spent by then. If the action starts the next back-off, the list then holds just that
        // one. A repeating timer stays and can be fired again.
        if (!repeating)
            cancel(matching.first().handle);
        matching.first().action();
        return true;
    }
    QList<Timer> running;
    QList<std::chrono::milliseconds> started;

private:
    // Not reset between tests, so a handle is not reused within the run of this program.
    int _next = 0;
};

} // namespace

// Each test gets a freshly reset fake service, a signed-in API client, a recording report sink and
// an empty clock from init(), then builds its own channel with makeChannel(). Network traffic is
// real and needs the event loop, hence the waiting checks; time is not, so a back-off or a ping
// happens only when a test fires the clock. Results are read from three sides: the channel's
// signals and status, the service's own account of its channels, and the recorded reports.
class TestLiveChannel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void address_data();
    void address();
    void lenientReaders_data();
    void lenientReaders();

    void opensWithOneTimeTokenAndDeviceId_data();
    void opensWithOneTimeTokenAndDeviceId();
    void backOffThenFailed();
    void connectCancelsAPendingReconnect();
    void supersededConnectIsDiscarded();
    void pingsAtTheConfiguredInterval();
    void events_data();
    void events();
    void largeMessages_data();
    void largeMessages();
    void hostDeletedElsewhereEndsItsSessions();

private:
    std::unique_ptr<WebSocketService> makeChannel(QString address = {});
    bool waitForStatus(WebSocketService& channel, const QString& status);
    int openChannels();
    // The channels the service has opened since the last reset, and those still open.
    std::pair<int, int> channelCounts();

    // One service process state is shared by the whole run; init() resets it before each test.
    FakeAccountService _fake;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<SentryReporter> _reporter;
    // Not owned: it points into the sink held by _reporter and is valid until the next init()
    // replaces that reporter.
    RecordingSentrySink* _reports = nullptr;
    // Channels are handed a pointer to this clock, so it has to outlive them; they are locals of
    // the test functions.
    ManualClock _clock;
    // Read through a callback when the channel asks for it, so a test sets it before connecting.
    int _pingSeconds = 25;
    // Counts how often a channel asked for a one-time token, which equals the number of attempts
    // that got as far as asking.
    int _tokenRequests = 0;
};

// The service is started once for the run. If that fails, Qt Test skips the tests and the error
// text says why.
void TestLiveChannel::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
}

// The reset comes before the sign-in, so the token belongs to the state the test will run against.
// The sign-in uses dev-1, the same id that makeChannel() gives the channel; the device revocation
// rows depend on that match.
void TestLiveChannel::init()
{
    QVERIFY(_fake.reset());
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(_fake.signedInToken(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(),
                                       QStringLiteral("dev-1")));
    auto sink = std::make_unique<RecordingSentrySink>();
    // The plain pointer is taken before the sink is moved into the reporter, because afterwards
    // `sink` is empty.
    _reports = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _clock.running.clear();
    _clock.started.clear();
    _pingSeconds = 25;
    _tokenRequests = 0;
}

// An empty address means the fake's own channel address. The returned channel refers to the
// reporter, the clock and this object, so it must not outlive the test that made it.
std::unique_ptr<WebSocketService> TestLiveChannel::makeChannel(QString address)
{
    if (address.isEmpty())
        address = _fake.wsUrl();
    // The address is captured by value because the callback runs after this function has returned.
    // The interval and token callbacks capture `this` instead and so see the members as they are
    // at the time of the call.
    return std::make_unique<WebSocketService>(
        WebSocketSources{
            .address = [address] { return address; },
            .pingIntervalSeconds = [this] { return _pingSeconds; },
            .oneTimeToken =
                [this] {
                    // This lambda is no coroutine itself: it counts at the moment the channel asks
                    // and then hands on the pending task, so a request counts even if its attempt
                    // is later given up.
                    ++_tokenRequests;
                    return _api->websocketToken();
                },
            .deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("dev-1"); },
        },
        *_reporter, &_clock);
}

// Waiting runs the event loop, which is what lets sockets and coroutines progress. It returns true
// at once if the status already holds, so it does not prove that a change took place; tests that
// care also record statusChanged.
bool TestLiveChannel::waitForStatus(WebSocketService& channel, const QString& status)
{
    return QTest::qWaitFor([&] { return channel.status() == status; }, testwait::kTryLimitMs);
}

// Asks the service, not the channel object, so a socket the client has forgotten but not closed
// still counts.
int TestLiveChannel::openChannels()
{
    return _fake.channelInfo().value(QStringLiteral("open")).toArray().size();
}

// Both numbers come from a single reply, so they describe the same moment. A pair of {2, 1} means
// two channels were opened and one of them has closed again.
std::pair<int, int> TestLiveChannel::channelCounts()
{
    const QJsonObject info = _fake.channelInfo();
    return {info.value(QStringLiteral("opened")).toInt(), int(info.value(QStringLiteral("open")).toArray().size())};
}

// The test uses the token "t+1" and the device id "d e" because both need encoding: the plus
// becomes %2B, as a bare plus in a query is often read as a space, and the space becomes %20.
void TestLiveChannel::address_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::addRow("plain address gets token and deviceId") << "ws://h:8080/ws"
                                                           << "http://h:8080/api"
                                                           << "ws://h:8080/ws?token=t%2B1&deviceId=d%20e";
    QTest::addRow("the configured query is dropped") << "wss://h/ws?token=old&x=1"
                                                     << "https://h/api"
                                                     << "wss://h/ws?token=t%2B1&deviceId=d%20e";
    // The scheme follows the API base: https turns ws into wss, while the http base in the first
    // row leaves ws alone.
    QTest::addRow("ws under an https API base becomes wss") << "ws://h/ws"
                                                            << "https://h/api"
                                                            << "wss://h/ws?token=t%2B1&deviceId=d%20e";
    // Port 80 belongs to plain ws. Carried over, it would send the TLS connection to the wrong
    // port, so it is dropped and the wss default applies.
    QTest::addRow("explicit port 80 is not kept for wss") << "ws://h:80/"
                                                          << "https://h/api"
                                                          << "wss://h/?token=t%2B1&deviceId=d%20e";
    QTest::addRow("not a channel address") << "https://h/ws"
                                           << "https://h/api" << QString();
    QTest::addRow("no address at all") << ""
                                       << "http://h/api" << QString();
}

// Runs the two steps in order: securedAddress fits the scheme to the API base, then channelAddress
// adds the query.
void TestLiveChannel::address()
{
    QFETCH(QString, configured);
    QFETCH(QString, apiBase);
    QFETCH(QString, expected);
    const QString secured = WebSocketService::securedAddress(configured, apiBase);
    if (expected.isEmpty()) {
        // Only channelAddress is expected to throw. securedAddress ran above outside this check,
        // so it has to let an unusable address through without an exception.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, WebSocketService::channelAddress(secured, "t+1", "d e"));
        return;
    }
    const QUrl url = WebSocketService::channelAddress(secured, QStringLiteral("t+1"), QStringLiteral("d e"));
    // Full encoding is needed for the comparison, as the default form of QUrl::toString decodes
    // some escapes, such as %20 to a space.
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    // The redacted form must contain the placeholder and must also have lost the encoded token;
    // either check alone could pass with the token still readable.
    const QString redacted = WebSocketService::redactUri(url);
    QVERIFY2(redacted.contains(QLatin1String("token=[REDACTED]")) && !redacted.contains(QLatin1String("t%2B1")),
             qPrintable(redacted));
}

void TestLiveChannel::lenientReaders_data()
{
    // Values that are no object: each gives the empty map. (The integer readers are tested with the records.)
    QTest::addColumn<QString>("json");
    QTest::addRow("integer") << "7";
    QTest::addRow("fraction") << "-7.9";
    QTest::addRow("decimal text") << "\"7\"";
    QTest::addRow("text that is no number") << "\"seven\"";
    QTest::addRow("boolean") << "true";
    QTest::addRow("null") << "null";
}

void TestLiveChannel::lenientReaders()
{
    QFETCH(QString, json);
    const Json value = Json::parse(json.toStdString());
    // One value of each simple kind: the number 15 becomes "15", null becomes an empty text but
    // keeps its key, a text stays as it is, and true becomes "true".
    const Json settings = Json::parse(R"({"fontSize":15,"a":null,"b":"x","c":true})");
    const QMap<QString, QString> expected{{"fontSize", "15"}, {"a", ""}, {"b", "x"}, {"c", "true"}};
    QCOMPARE(WebSocketService::stringMap(&settings), expected);
    QCOMPARE(WebSocketService::stringMap(&value), (QMap<QString, QString>{}));
}

void TestLiveChannel::opensWithOneTimeTokenAndDeviceId_data()
{
    QTest::addColumn<bool>("fallbackAddress");
    QTest::addRow("configured address") << false;
    QTest::addRow("address derived when the configuration could not be fetched") << true;
}

void TestLiveChannel::opensWithOneTimeTokenAndDeviceId()
{
    QFETCH(bool, fallbackAddress);
    // The fallback row has only a host, a port and the root path, so the service must accept a
    // channel there as well as at its configured address.
    auto channel = makeChannel(fallbackAddress ? QStringLiteral("ws://127.0.0.1:%1/").arg(_fake.port()) : QString());
    // Recording starts before connect() so that the first change, to "connecting", is not missed.
    QStringList statuses;
    QObject::connect(channel.get(), &WebSocketService::statusChanged, [&](const QString& s) { statuses << s; });
    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    QCOMPARE(statuses, (QStringList{"connecting", "connected"}));
    const QJsonArray open = _fake.channelInfo().value(QStringLiteral("open")).toArray();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first().toObject().value(QStringLiteral("deviceId")).toString(), QStringLiteral("dev-1"));

    channel->connect(QStringLiteral("another session")); // a channel is open: nothing happens
    // Still one request, made by the first connect: the second call returned before asking for a
    // token.
    QCOMPARE(_tokenRequests, 1);
    channel->disconnect();
    QCOMPARE(channel->status(), QStringLiteral("disconnected"));
    // The client's status changes at once, but the service learns of the close over the socket, so
    // this side has to be waited for.
    QTRY_COMPARE(openChannels(), 0);
    // The ping timer was started on connecting; an empty list shows that disconnect cancelled it
    // and planned no reconnect.
    QVERIFY(_clock.running.isEmpty());
}

void TestLiveChannel::backOffThenFailed()
{
    // Set before connecting, so the very first attempt already fails.
    QVERIFY(_fake.channel(QStringLiteral("refuse")));
    auto channel = makeChannel();
    bool reconnected = false;
    QObject::connect(channel.get(), &WebSocketService::reconnected, [&] { reconnected = true; });
    channel->connect(QStringLiteral("session"));
    QList<std::chrono::milliseconds> delays;
    // Each round waits until a failed attempt has planned its retry, notes the delay and fires the
    // timer. The delay has to be read first, because firing removes the timer.
    for (int attempt = 0; attempt < WebSocketService::kMaxRetries; ++attempt) {
        QTRY_COMPARE_WITH_TIMEOUT(_clock.oneShots().size(), 1, 10000);
        QCOMPARE(channel->status(), QStringLiteral("reconnecting"));
        delays << _clock.oneShots().first().delay;
        QVERIFY(_clock.fireOnly(false));
    }
    QVERIFY(waitForStatus(*channel, "failed"));
    // The wait doubles from one second up to eight; the fifth is 15 seconds, not 16. The list also
    // fixes the number of retries at five.
    QCOMPARE(delays, (QList<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 15s}));
    QVERIFY(_clock.running.isEmpty()); // given up: no timer left
    // The first attempt and five retries each ask for a token of their own, 1 + 5 = 6, as a
    // one-time token cannot be used again.
    QCOMPARE(_tokenRequests, 6);
    // A lower bound: each failed attempt has to leave a report, but more than one per attempt is
    // accepted.
    QVERIFY(_reports->events.size() >= 6);

    // Once the service accepts again, connect makes a single attempt, which succeeds and counts as a reconnect.
    QVERIFY(_fake.channel(QStringLiteral("accept")));
    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    QVERIFY(reconnected);
}

void TestLiveChannel::connectCancelsAPendingReconnect()
{
    auto channel = makeChannel();
    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    // The service ends the open channel, which the client has to treat as a loss and not as a
    // wanted disconnect.
    QVERIFY(_fake.channel(QStringLiteral("drop")));
    QVERIFY(waitForStatus(*channel, "reconnecting"));
    QCOMPARE(_clock.oneShots().size(), 1);
    // A channel that had connected starts its back-off at the first step.
    QCOMPARE(_clock.oneShots().first().delay, 1s);

    // A connect while the back-off timer is pending takes its place: the timer is cancelled, so it can never
    // open a second channel beside this one.
    channel->connect(QStringLiteral("session"));
    // Checked directly after the call, with no event loop in between, so connect() must cancel the
    // timer itself and not at some later point of the attempt.
    QVERIFY(_clock.oneShots().isEmpty());
    QVERIFY(waitForStatus(*channel, "connected"));
    QTRY_COMPARE(openChannels(), 1);
}

void TestLiveChannel::supersededConnectIsDiscarded()
{
    auto channel = makeChannel();
    // Two attempts overlap (the second starts while the first waits for its token); only the newer one keeps
    // its channel, the older closes its own.
    channel->connect(QStringLiteral("session"));
    // Unlike connect(), which does nothing while a channel is open, reconnect() starts a fresh
    // attempt whatever the first one is doing.
    channel->reconnect();
    QVERIFY(waitForStatus(*channel, "connected"));
    // Both attempts opened a channel at the service; the older one's has closed again.
    QTRY_COMPARE(channelCounts(), (std::pair{2, 1}));
    // The older attempt had asked for its token before it was superseded, so both requests count.
    QCOMPARE(_tokenRequests, 2);

    // A disconnect while an attempt waits: the attempt ends without a channel and the status stays.
    channel->disconnect();
    channel->connect(QStringLiteral("session"));
    channel->disconnect();
    // The opened count still rises from 2 to 3: the abandoned attempt reaches the service and then
    // closes its socket. Waiting for this pair also ensures that the late attempt has finished
    // before the status is checked.
    QTRY_COMPARE(channelCounts(), (std::pair{3, 0}));
    QCOMPARE(channel->status(), QStringLiteral("disconnected"));
}

void TestLiveChannel::pingsAtTheConfiguredInterval()
{
    // Differs from the default of 25, so a channel that ignored the configured value would be
    // caught.
    _pingSeconds = 7;
    auto channel = makeChannel();
    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    // While connected the ping is the only timer; a back-off timer left over from the attempt
    // would make this 2.
    QCOMPARE(_clock.running.size(), 1);
    QCOMPARE(_clock.running.first().delay, 7s);
    QVERIFY(_clock.running.first().repeating);
    // Fired twice to show that the timer survives its first run and sends one message each time.
    QVERIFY(_clock.fireOnly(true));
    QVERIFY(_clock.fireOnly(true));
    QTRY_COMPARE(_fake.channelInfo().value(QStringLiteral("received")).toArray().size(), 2);
    // The whole object is compared, so an extra field in the ping fails too.
    for (const QJsonValue& m : _fake.channelInfo().value(QStringLiteral("received")).toArray())
        QCOMPARE(QJsonDocument::fromJson(m.toObject().value(QStringLiteral("text")).toString().toUtf8()).object(),
                 (QJsonObject{{"type", "ping"}}));
    channel->disconnect();
    QVERIFY(_clock.running.isEmpty());
}

void TestLiveChannel::events_data()
{
    QTest::addColumn<QJsonObject>("push");
    QTest::addColumn<QStringList>("expected"); // signals, in order; "report" for a reported message
    QTest::addColumn<bool>("staysOpen");
    // Wraps a value in the envelope the fake expects. It takes any JSON value, since some rows
    // push an array or a type that is no text.
    auto event = [](QJsonValue e) { return QJsonObject{{"event", e}}; };
    QTest::addRow("settings data-changed: settings in text form, then the resource")
        << event(QJsonObject{
               {"type", "data-changed"}, {"resource", "settings"}, {"settings", QJsonObject{{"fontSize", 15}}}})
        << QStringList{"settings:fontSize=15", "data:settings"} << true;
    QTest::addRow("settings data-changed with no settings: only the resource")
        << event(QJsonObject{{"type", "data-changed"}, {"resource", "settings"}, {"settings", QJsonObject{}}})
        << QStringList{"data:settings"} << true;
    QTest::addRow("data-changed without a resource")
        << event(QJsonObject{{"type", "data-changed"}}) << QStringList{"data:"} << true;
    // The host id has to be a number, and "5" makes the event be dropped silently. The workspace
    // id in the next row is read more leniently: "7" counts as 7.
    QTest::addRow("session-created with a text host id is ignored")
        << event(QJsonObject{{"type", "session-created"}, {"sessionId", "s1"}, {"hostId", "5"}}) << QStringList{}
        << true;
    // The text form is session, host, label and workspace, so the doubled slash is the label,
    // which is missing from the event and arrives empty.
    QTest::addRow("session-created with a text workspace id")
        << event(QJsonObject{{"type", "session-created"}, {"sessionId", "s1"}, {"hostId", 5}, {"workspaceId", "7"}})
        << QStringList{"sessionCreated:s1/5//7"} << true;
    QTest::addRow("session-created names the device that created it")
        << event(QJsonObject{{"type", "session-created"}, {"sessionId", "s1"}, {"hostId", 5}, {"deviceId", "dev-2"}})
        << QStringList{"sessionCreated:s1/5//none by dev-2"} << true;
    QTest::addRow("session-destroyed") << event(QJsonObject{{"type", "session-destroyed"}, {"sessionId", "s1"}})
                                       << QStringList{"sessionDestroyed:s1"} << true;
    QTest::addRow("maintenance notice object")
        << event(QJsonObject{{"type", "maintenance-notice-changed"}, {"maintenanceNotice", QJsonObject{{"a", 1}}}})
        << QStringList{"maintenance:{\"a\":1}"} << true;
    QTest::addRow("maintenance notice not an object is ignored")
        << event(QJsonObject{{"type", "maintenance-notice-changed"}, {"maintenanceNotice", "x"}}) << QStringList{}
        << true;
    QTest::addRow("host access revoked") << event(QJsonObject{
                                                {"type", "host-access-revoked"}, {"hostId", 3}, {"hostLabel", "db"}})
                                         << QStringList{"hostRevoked:3/db"} << true;
    QTest::addRow("key access granted, name empty by default")
        << event(QJsonObject{{"type", "key-access-granted"}, {"keyId", 4}}) << QStringList{"granted:keys/4/"} << true;
    QTest::addRow("snippet access revoked")
        << event(QJsonObject{{"type", "snippet-access-revoked"}, {"snippetId", 9}, {"snippetName", "n"}})
        << QStringList{"revoked:snippets/9/n"} << true;
    QTest::addRow("forwarding rules removed")
        << event(QJsonObject{{"type", "port-forwarding-rules-removed"}, {"hostId", 3}, {"count", 2}})
        << QStringList{"forwardsRemoved:3//2"} << true;
    // Fields absent from the event arrive as empty texts, which gives the three slashes at the
    // end.
    QTest::addRow("vpn status") << event(QJsonObject{{"type", "vpn-status"}, {"status", "up"}, {"ip", "10.0.0.2"}})
                                << QStringList{"vpn:up/10.0.0.2///"} << true;
    QTest::addRow("account updated by admin") << event(QJsonObject{{"type", "account-updated-by-admin"}})
                                              << QStringList{"admin:account-updated-by-admin"} << true;
    QTest::addRow("unknown type is ignored") << event(QJsonObject{{"type", "something-new"}}) << QStringList{} << true;
    // A field of the wrong kind costs only this one message: it is reported, no signal goes out
    // and the channel stays open.
    QTest::addRow("text field of the wrong kind is reported")
        << event(QJsonObject{{"type", "session-destroyed"}, {"sessionId", 5}}) << QStringList{"report"} << true;
    QTest::addRow("type that is not a text is reported")
        << event(QJsonObject{{"type", 5}}) << QStringList{"report"} << true;
    QTest::addRow("a JSON array is reported") << event(QJsonArray{1, 2}) << QStringList{"report"} << true;
    // The payload would be valid JSON as text, so it is the binary frame itself that gets
    // reported.
    QTest::addRow("a binary message is reported")
        << QJsonObject{{"binary_base64", QString::fromLatin1(QByteArray("{}").toBase64())}} << QStringList{"report"}
        << true;
    QTest::addRow("device revoked for another device is ignored")
        << event(QJsonObject{{"type", "device-revoked"}, {"deviceIds", QJsonArray{"dev-2"}}}) << QStringList{} << true;
    // The list may name several devices; dev-1 in second place shows that all entries are
    // searched, not just the first.
    QTest::addRow("device revoked for this device stops the channel")
        << event(QJsonObject{{"type", "device-revoked"}, {"deviceIds", QJsonArray{"dev-2", "dev-1"}}})
        << QStringList{"deviceRevoked:This device has been revoked."} << false;
    QTest::addRow("revocation as an error code, with its text")
        << event(QJsonObject{{"type", "error"}, {"code", "DEVICE_REVOKED"}, {"data", "gone"}})
        << QStringList{"deviceRevoked:gone"} << false;
}

// Each signal is turned into one line of text, so a row can state which signals came, in which
// order and with which values.
void TestLiveChannel::events()
{
    QFETCH(QJsonObject, push);
    QFETCH(QStringList, expected);
    QFETCH(bool, staysOpen);
    auto channel = makeChannel();
    QStringList log;
    WebSocketService* c = channel.get();
    QObject::connect(c, &WebSocketService::settingsChanged, [&](const QMap<QString, QString>& m) {
        QStringList parts;
        // QMap iterates in key order, so the joined text does not depend on the order of the
        // fields in the message.
        for (auto it = m.begin(); it != m.end(); ++it)
            parts << it.key() + "=" + it.value();
        log << "settings:" + parts.join(',');
    });
    QObject::connect(c, &WebSocketService::dataChanged, [&](const QString& r) { log << "data:" + r; });
    QObject::connect(c, &WebSocketService::sessionCreated,
                     [&](const QString& s, qint64 h, const QString& l, std::optional<qint64> w, const QString& d) {
                         log << QStringLiteral("sessionCreated:%1/%2/%3/%4")
                                     .arg(s)
                                     .arg(h)
                                     .arg(l, w ? QString::number(*w) : QStringLiteral("none")) +
                                 (d.isEmpty() ? QString() : QStringLiteral(" by ") + d);
                     });
    QObject::connect(c, &WebSocketService::sessionDestroyed, [&](const QString& s) { log << "sessionDestroyed:" + s; });
    QObject::connect(c, &WebSocketService::maintenanceNoticeChanged,
                     [&](const Json& n) { log << "maintenance:" + QString::fromStdString(n.dump()); });
    QObject::connect(c, &WebSocketService::hostAccessRevoked,
                     [&](qint64 h, const QString& l) { log << QStringLiteral("hostRevoked:%1/%2").arg(h).arg(l); });
    QObject::connect(c, &WebSocketService::accessGranted, [&](const QString& r, qint64 id, const QString& n) {
        log << QStringLiteral("granted:%1/%2/%3").arg(r).arg(id).arg(n);
    });
    QObject::connect(c, &WebSocketService::accessRevoked, [&](const QString& r, qint64 id, const QString& n) {
        log << QStringLiteral("revoked:%1/%2/%3").arg(r).arg(id).arg(n);
    });
    QObject::connect(c, &WebSocketService::portForwardingRulesRemoved, [&](qint64 h, const QString& l, qint64 n) {
        log << QStringLiteral("forwardsRemoved:%1/%2/%3").arg(h).arg(l).arg(n);
    });
    QObject::connect(c, &WebSocketService::vpnStatus,
                     [&](const QString& s, const QString& ip, const QString& h, const QString& r, const QString& p) {
                         log << QStringList{s, ip, h, r, p}.join('/').prepend("vpn:");
                     });
    QObject::connect(c, &WebSocketService::accountUpdatedByAdmin,
                     [&](const QString& t, const Json&) { log << "admin:" + t; });
    QObject::connect(c, &WebSocketService::deviceRevoked, [&](const QString& m) { log << "deviceRevoked:" + m; });

    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    // Anything reported while connecting is left out; only later reports belong to the pushed
    // event.
    const qsizetype reportsBefore = _reports->events.size();
    // The result must be 1: the push reached exactly one channel.
    QCOMPARE(_fake.pushBody(push), 1);
    // A marker event after the one under test: once it arrives, the one under test has been handled.
    if (staysOpen) {
        QCOMPARE(_fake.push(QJsonObject{{"type", "data-changed"}, {"resource", "marker"}}), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("data:marker")));
        // The marker has done its work and is removed, so that the log holds only what the event
        // under test caused.
        log.removeAll(QStringLiteral("data:marker"));
    } else {
        // A stopped channel cannot receive a marker, so the final status serves as the signal that
        // the event was handled.
        QVERIFY(waitForStatus(*channel, "disconnected"));
    }
    // Reports are added after the signals, whatever their real order was. A row that expects only
    // "report" thereby also requires that no signal was emitted.
    for (qsizetype i = reportsBefore; i < _reports->events.size(); ++i) {
        QCOMPARE(_reports->events[i].operation, std::optional<QString>(QStringLiteral("websocket.handleMessage")));
        log << QStringLiteral("report");
    }
    QCOMPARE(log, expected);
    QCOMPARE(channel->status(), staysOpen ? QStringLiteral("connected") : QStringLiteral("disconnected"));
}

void TestLiveChannel::largeMessages_data()
{
    QTest::addColumn<QJsonObject>("large");
    QTest::addColumn<bool>("refused");
    // A 64-bit type is needed for the 2 GiB row: 2048 * 1048576 is 2147483648, one more than a
    // 32-bit int can hold.
    constexpr qint64 MiB = 1024 * 1024;
    QTest::addRow("48 MiB in one frame: refused by its header") << QJsonObject{{"bytes", 48 * MiB}} << true;
    // 48 MiB in 768 frames is 64 KiB per frame. No single frame is over the limit, so the running
    // total of the message has to be checked as well.
    QTest::addRow("48 MiB in 64 KiB frames: refused once past 1 MiB")
        << QJsonObject{{"bytes", 48 * MiB}, {"frames", 768}} << true;
    QTest::addRow("a header announcing 2 GiB that never comes: refused at once")
        << QJsonObject{{"bytes", 2048 * MiB}, {"header_only", true}} << true;
    QTest::addRow("1 MiB and a byte in one frame: refused") << QJsonObject{{"bytes", MiB + 1}} << true;
    // Together with the row above this pins the limit to the byte: 1048576 passes and 1048577 is
    // refused.
    QTest::addRow("exactly 1 MiB in one frame: delivered") << QJsonObject{{"bytes", MiB}} << false;
    QTest::addRow("exactly 1 MiB in 16 frames: delivered") << QJsonObject{{"bytes", MiB}, {"frames", 16}} << false;
}

// A message larger than any event closes the channel before it is held in memory, is reported, and the channel
// comes back on the usual back-off; a message at the limit is an event like any other.
void TestLiveChannel::largeMessages()
{
    QFETCH(QJsonObject, large);
    QFETCH(bool, refused);
    auto channel = makeChannel();
    QStringList log;
    QObject::connect(channel.get(), &WebSocketService::dataChanged, [&](const QString& r) { log << "data:" + r; });
    QStringList statuses;
    QObject::connect(channel.get(), &WebSocketService::statusChanged, [&](const QString& s) { statuses << s; });
    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    // Dropping the changes from the first connection leaves only those caused by the large
    // message.
    statuses.clear();
    const qsizetype reportsBefore = _reports->events.size();

    // The peak only ever rises, so it is reset first; otherwise an earlier row's maximum could
    // hide growth in this one.
    QVERIFY(resetPeakResident());
    const qint64 peakBefore = peakResidentKiB();
    QCOMPARE(_fake.pushBody(QJsonObject{{"large", large}}), 1);
    // A delivered message must be an ordinary event: one signal, no report and an unchanged
    // status. The rest of the test concerns refusals only.
    if (!refused) {
        QTRY_COMPARE_WITH_TIMEOUT(log, QStringList{"data:large"}, 10000);
        QCOMPARE(channel->status(), QStringLiteral("connected"));
        QCOMPARE(_reports->events.size(), reportsBefore);
        return;
    }
    QVERIFY(waitForStatus(*channel, "reconnecting"));
    // Memory stays flat: nowhere near the size of the message, which the fake is still writing.
    const qint64 grownKiB = peakResidentKiB() - peakBefore;
    // The bound of 16 MiB leaves room for socket buffers and other noise, yet is well below the 48
    // MiB that holding the smaller of the huge messages would take.
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grownKiB)));
    QVERIFY(log.isEmpty());
    // Exactly one report: a message of 768 frames must not be reported once per frame.
    QCOMPARE(_reports->events.size(), reportsBefore + 1);
    const SentryEvent& report = _reports->events.last();
    QCOMPARE(report.operation, std::optional<QString>(QStringLiteral("websocket.handleMessage")));
    QVERIFY(report.korvaneContext);
    QCOMPARE(report.korvaneContext->value("limit_bytes", Json()), Json(1024 * 1024));

    // The usual back-off brings the channel back, and it carries events again.
    QCOMPARE(_clock.oneShots().size(), 1);
    QCOMPARE(_clock.oneShots().first().delay, 1s);
    QVERIFY(_clock.fireOnly(false));
    QVERIFY(waitForStatus(*channel, "connected"));
    // The retry goes straight from "reconnecting" to "connected", without "connecting".
    // "reconnecting" is signalled twice, so listeners must tolerate a repeated status.
    QCOMPARE(statuses, (QStringList{"reconnecting", "reconnecting", "connected"}));
    // The refused channel has closed at the service too: only the new one takes the next event.
    QTRY_COMPARE(channelCounts(), (std::pair{2, 1}));
    QCOMPARE(_fake.push(QJsonObject{{"type", "data-changed"}, {"resource", "marker"}}), 1);
    // The whole log is compared, so this also shows that nothing of the refused message was
    // delivered later.
    QTRY_COMPARE(log, QStringList{"data:marker"});
}

void TestLiveChannel::hostDeletedElsewhereEndsItsSessions()
{
    // Another device of the account deletes a host with two open sessions: this device hears of both, so the
    // tabs of those sessions close here too.
    auto channel = makeChannel();
    QStringList destroyed;
    QObject::connect(channel.get(), &WebSocketService::sessionDestroyed, [&](const QString& s) { destroyed << s; });
    channel->connect(QStringLiteral("session"));
    QVERIFY(waitForStatus(*channel, "connected"));
    // A second sign-in to the same account under another device id; the requests below use its
    // token, while the channel belongs to dev-1.
    const QString other = _fake.signedInToken(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(),
                                              QStringLiteral("dev-2"));
    const FakeAccountService::Reply host = _fake.call("POST", QStringLiteral("/api/hosts"),
                                                      QJsonObject{{"label", "db"}, {"hostname", "db.example"}}, other);
    QCOMPARE(host.status, 201);
    const int hostId = host.json()[QStringLiteral("id")].toInt();
    QStringList sessions;
    for (int i = 0; i < 2; ++i) {
        const FakeAccountService::Reply made =
            _fake.call("POST", QStringLiteral("/api/sessions"), QJsonObject{{"host_id", hostId}}, other);
        QCOMPARE(made.status, 201);
        // Kept in the order of creation, which the final comparison relies on.
        sessions << made.json()[QStringLiteral("session_id")].toString();
    }
    QCOMPARE(_fake.call("DELETE", QStringLiteral("/api/hosts/%1").arg(hostId), QJsonValue(QJsonValue::Undefined), other)
                 .status,
             204);
    // Compares the full list, so both sessions must be announced, once each and in the order they
    // were created.
    QTRY_COMPARE(destroyed, sessions);
}

// The guiless main provides a QCoreApplication: an event loop for the sockets without needing a
// display.
QTEST_GUILESS_MAIN(TestLiveChannel)
#include "tst_livechannel.moc"
