// The home screen's data sync against the fake account service: the loads at start, the debounced refetch of a
// burst of live "hosts" events, and a destroyed sync leaving no refetch behind.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "FixedDeviceIds.h"

#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "services/ApiService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/WebSocketService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvane;

class TestHomeDataSync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init();
    void cleanup();
    void loadsTheListsAtStart();
    void burstOfHostEventsFetchesOnce();
    void goneSyncRefetchesNothing();
    void liveChangeRefetches_data();
    void changeCountsUp_data();
    void changeCountsUp();
    void liveChangeRefetches();
    void failingHandlerReportsItsOperation_data();
    void failingHandlerReportsItsOperation();

private:
    // GET requests to `path` (below /api) since the last clear.
    int gets(const QString& path);

    FakeAccountService _fake;
    QTemporaryDir _dir;
    std::unique_ptr<SentryReporter> _reporter;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<ApiService> _api;
    // Each row's own stores: nothing a row signs in with or saves reaches the next.
    std::unique_ptr<Preferences> _prefs;
    std::unique_ptr<InMemorySecureStore> _secure;
    int _row = 0;
    FixedDeviceIds _deviceIds;
    std::unique_ptr<ProviderRegistry> _registry;
};

void TestHomeDataSync::init()
{
    QVERIFY(_fake.reset());
    const QString token = _fake.signedInToken();
    QVERIFY(!token.isEmpty());
    auto sink = std::make_unique<RecordingSentrySink>();
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(token);
    _prefs = std::make_unique<Preferences>(_dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_row)));
    _secure = std::make_unique<InMemorySecureStore>();
    _registry = std::make_unique<ProviderRegistry>();
    provideCore(*_registry,
                CoreFacilities{.reporter = _reporter.get(),
                               .preferences = _prefs.get(),
                               .secureStore = _secure.get(),
                               .api = _api.get(),
                               .deviceIdSources = &_deviceIds});
    QVERIFY(_fake.clearRequests());
}

void TestHomeDataSync::cleanup()
{
    _registry.reset();
}

int TestHomeDataSync::gets(const QString& path)
{
    int n = 0;
    const QJsonArray requests = _fake.requests();
    for (const QJsonValue& r : requests) {
        const QJsonObject o = r.toObject();
        n += o.value("method").toString() == QLatin1String("GET") &&
                o.value("path").toString().section(QLatin1Char('?'), 0, 0) == QStringLiteral("/api") + path
            ? 1
            : 0;
    }
    return n;
}

void TestHomeDataSync::loadsTheListsAtStart()
{
    _registry->read(workspacePersistenceAccountIdProvider).set(QStringLiteral("7")); // a signed-in account
    HomeDataSync sync(homeDataSyncDependencies(*_registry));
    testwait::await(sync.fetchAll());
    // The six lists, the backend sessions (rehydration) and the workspaces (the restore of this device's tabs,
    // which reads the host list once more for its saved SFTP tabs).
    const QList<std::pair<const char*, int>> expected{{"/hosts", 2},    {"/hosts/groups", 1}, {"/keys", 1},
                                                      {"/snippets", 1}, {"/machines", 1},     {"/settings", 1},
                                                      {"/sessions", 1}, {"/workspaces", 1}};
    for (const auto& [path, count] : expected)
        QVERIFY2(gets(QString::fromLatin1(path)) == count, path);
}

void TestHomeDataSync::burstOfHostEventsFetchesOnce()
{
    HomeDataSync sync(homeDataSyncDependencies(*_registry));
    // The burst arrives within one turn, as one read of the channel delivers it: each event restarts the wait
    // before any of them can end it, however loaded the machine.
    for (int i = 0; i < 10; ++i)
        sync.onDataChanged(QStringLiteral("hosts"));
    sync.onDataChanged(QStringLiteral("bogus")); // outside the table: nothing armed
    QCOMPARE(sync.pendingRefreshes(), 1);
    QCOMPARE(gets("/hosts"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(gets("/hosts/groups"), 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(gets("/hosts"), 1, 3000);
    QTest::qWait(HomeDataSync::kDebounceMs + 100);
    QCOMPARE(gets("/hosts"), 1);
    QCOMPARE(gets("/hosts/groups"), 1);
}

void TestHomeDataSync::goneSyncRefetchesNothing()
{
    {
        HomeDataSync sync(homeDataSyncDependencies(*_registry));
        sync.onDataChanged(QStringLiteral("keys"));
        QCOMPARE(sync.pendingRefreshes(), 1);
    }
    QTest::qWait(HomeDataSync::kDebounceMs + 200);
    QCOMPARE(gets("/keys"), 0);
}

void TestHomeDataSync::liveChangeRefetches_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("path");
    QTest::addRow("workspaces: the workspace list") << "workspaces"
                                                    << "/workspaces";
    QTest::addRow("snippets: the snippet list") << "snippets"
                                                << "/snippets";
}

void TestHomeDataSync::liveChangeRefetches()
{
    QFETCH(QString, resource);
    QFETCH(QString, path);
    HomeDataSync sync(homeDataSyncDependencies(*_registry));
    sync.onDataChanged(resource);
    QTRY_COMPARE_WITH_TIMEOUT(gets(path), 1, 3000);
}

void TestHomeDataSync::changeCountsUp_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("counter");
    // The known hosts live on this device: the counter is what a shown known hosts panel follows.
    QTest::addRow("knownHosts: the known hosts panel reloads") << "knownHosts"
                                                               << "knownHostsRefreshProvider";
    // Teams have no list holder: the counter asks a shown teams panel to reload its list and open team.
    QTest::addRow("teams: the teams panel reloads") << "teams"
                                                    << "teamsRefreshProvider";
}

// A change reported by the live channel counts up the refresh counter (debounced like the lists); nothing is
// fetched here.
void TestHomeDataSync::changeCountsUp()
{
    QFETCH(QString, resource);
    QFETCH(QString, counter);
    ValueHolder<int>& value = _registry->read(
        counter == QLatin1String("teamsRefreshProvider") ? teamsRefreshProvider : knownHostsRefreshProvider);
    HomeDataSync sync(homeDataSyncDependencies(*_registry));
    sync.onDataChanged(resource);
    sync.onDataChanged(resource);
    QCOMPARE(value.value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(value.value(), 1, 3000);
}

// A failure inside one live-channel handler is reported under that handler's own operation, with the event's
// context, not under the channel's generic "websocket.handleMessage"; the rest of the event is dropped. The
// failure comes from a part the handler drives: the view that shows its notice, or a watcher of the devices.
void TestHomeDataSync::failingHandlerReportsItsOperation_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("context"); // the reported context, as JSON
    QTest::addRow("host access granted") << QJsonObject{{"type", "host-access-granted"},
                                                        {"hostId", 5},
                                                        {"hostLabel", "web"}}
                                         << "home.wsHostAccessGranted"
                                         << R"({"host_id":5,"host_label_present":true})";
    QTest::addRow("host access revoked, no label")
        << QJsonObject{{"type", "host-access-revoked"}, {"hostId", 6}} << "home.wsHostAccessRevoked"
        << R"({"host_id":6,"host_label_present":false})";
    QTest::addRow("key access revoked") << QJsonObject{{"type", "key-access-revoked"}, {"keyId", 3}, {"keyName", ""}}
                                        << "home.wsResourceAccessRevoked"
                                        << R"({"resource":"keys","item_id":3,"item_label_present":false})";
    QTest::addRow("snippet access granted")
        << QJsonObject{{"type", "snippet-access-granted"}, {"snippetId", 4}, {"snippetName", "df"}}
        << "home.wsResourceAccessGranted"
        << R"({"resource":"snippets","item_id":4,"item_label_present":true})";
    QTest::addRow("forwarding rules removed")
        << QJsonObject{{"type", "port-forwarding-rules-removed"}, {"hostId", 7}, {"hostLabel", "db"}, {"count", 2}}
        << "home.wsPortForwardingRulesRemoved"
        << R"({"host_id":7,"host_label_present":true,"count":2})";
    QTest::addRow("private network status")
        << QJsonObject{{"type", "vpn-status"}, {"status", "disconnected"}, {"hostname", "laptop"}, {"reason", "idle"}}
        << "home.wsVpnStatus"
        << R"({"status":"disconnected","reason":"idle","profile_id_present":false,"ip_present":false,)"
           R"("hostname_present":true})";
}

void TestHomeDataSync::failingHandlerReportsItsOperation()
{
    QFETCH(QJsonObject, event);
    QFETCH(QString, operation);
    QFETCH(QString, context);
    testwait::await(_registry->read(runtimeConfigProvider).load()); // the live channel's address
    // Signed in on this device: the live channel takes only a token of the device that connects.
    const QString device = testwait::await(_registry->read(networkDeviceIdServiceProvider).getID());
    const QString token =
        _fake.signedInToken(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(), device);
    _api->setToken(token);
    testwait::await(_secure->write(QString::fromLatin1(StorageKeys::token), token));
    testwait::await(_registry->read(authProvider).checkAuth()); // signed in: the session connects the channel
    WebSocketService& channel = _registry->read(wsServiceProvider);
    HomeDataSync sync(homeDataSyncDependencies(*_registry));
    const auto fail = [] { throw std::runtime_error("the view went wrong"); };
    connect(&sync, &HomeDataSync::notice, this, fail);
    connect(&_registry->read(devicesProvider), &StateHolderBase::changed, this, fail);
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(channel.status(), QStringLiteral("connected"), 10000);
    // Signing in and starting the sync each connect: the first channel's close may still be on its way.
    QTRY_COMPARE(_fake.channelInfo().value(QStringLiteral("open")).toArray().size(), 1);
    _sink->events.clear();

    QCOMPARE(_fake.push(event), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!_sink->events.isEmpty(), 5000);
    QTest::qWait(50);
    QCOMPARE(_sink->events.size(), 1);
    const SentryEvent& report = _sink->events.first();
    QCOMPARE(report.feature.value_or(QString()), QStringLiteral("websocket"));
    QCOMPARE(report.operation.value_or(QString()), operation);
    QVERIFY(report.korvaneContext);
    QCOMPARE(QString::fromStdString(report.korvaneContext->dump()), context);
}

QTEST_MAIN(TestHomeDataSync)
#include "tst_homedatasync.moc"
