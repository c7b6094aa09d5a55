// Local storage over the in-memory store, an always-failing store and the qtkeychain store without a session
// bus; faults of the stores; the provider registry and state holders that hand storage to the program.
#include "StorageContract.h"

#include "providers/AsyncValue.h"
#include "providers/AppProviders.h"
#include "providers/AuthNotifier.h"
#include "providers/VaultNotifier.h"
#include "providers/ProviderRegistry.h"
#include "providers/StateHolder.h"
#include "services/ApiService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>
#include <QCoroTimer>
#include <QTimer>

#include <functional>

#include "AwaitTask.h"

using testwait::await;

// ---- faults that are not "unavailable"

class TestStorageFaults : public QObject {
    Q_OBJECT
private slots:
    void secureStoreFaultReachesTheCaller_data();
    void secureStoreFaultReachesTheCaller();
    void refusedTokenChangesStillHoldForThisRun();
    void refusedVaultKeyLeavesNothingRemembered();
    void unwritablePreferencesFail_data();
    void unwritablePreferencesFail();
    void keychainWithoutSessionBusIsUnavailable();
};

using StorageCall = std::function<QCoro::Task<>(StorageService&)>;
Q_DECLARE_METATYPE(StorageCall)

// Which store, and what its failure must look like to the caller of local storage.
enum class FaultyStore { Broken, Refusing };
Q_DECLARE_METATYPE(FaultyStore)

void TestStorageFaults::secureStoreFaultReachesTheCaller_data()
{
    QTest::addColumn<FaultyStore>("kind");
    QTest::addColumn<StorageCall>("call");
    const QList<std::pair<const char*, StorageCall>> calls{
        {"getVaultSecretKey", [](StorageService& s) -> QCoro::Task<> { co_await s.getVaultSecretKey(); }},
        {"setVaultKey",
         [](StorageService& s) -> QCoro::Task<> { co_await s.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec")); }},
        {"removeVaultKey", [](StorageService& s) -> QCoro::Task<> { co_await s.removeVaultKey(); }},
        {"isVaultSecureStorageAvailable",
         [](StorageService& s) -> QCoro::Task<> { co_await s.isVaultSecureStorageAvailable(); }},
        {"getToken", [](StorageService& s) -> QCoro::Task<> { co_await s.getToken(); }},
        {"setToken", [](StorageService& s) -> QCoro::Task<> { co_await s.setToken(QStringLiteral("t")); }},
        {"removeToken", [](StorageService& s) -> QCoro::Task<> { co_await s.removeToken(); }},
    };
    for (const auto& [name, call] : calls) {
        QTest::addRow("fault of ours: %s", name) << FaultyStore::Broken << call;
        QTest::addRow("store refuses (access denied, prompt dismissed): %s", name) << FaultyStore::Refusing << call;
    }
}

void TestStorageFaults::secureStoreFaultReachesTheCaller()
{
    QFETCH(FaultyStore, kind);
    QFETCH(StorageCall, call);
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    std::unique_ptr<SecureStore> store;
    if (kind == FaultyStore::Broken)
        store = std::make_unique<BrokenSecureStore>();
    else
        store = std::make_unique<RefusingSecureStore>();
    StorageService storage(preferences, *store);
    if (kind == FaultyStore::Broken) {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, await(call(storage)));
        return;
    }
    try {
        await(call(storage));
        QFAIL("the refusal was taken for success");
    } catch (const SecureStoreUnavailable&) {
        QFAIL("the refusal was taken for a missing store");
    } catch (const SecureStoreError&) {
    }
}

void TestStorageFaults::refusedTokenChangesStillHoldForThisRun()
{
    // The store answers reads but refuses changes: this run follows the change all the same, and the caller
    // hears about the refusal (a sign-out ends the session in memory even when the keyring keeps the token).
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    RefusingSecureStore store(RefusingSecureStore::Write | RefusingSecureStore::Remove);
    await(store.values.write(QString::fromLatin1(StorageKeys::token), QStringLiteral("stored")));
    StorageService storage(preferences, store);
    QCOMPARE(await(storage.getToken()), std::optional<QString>(QStringLiteral("stored")));

    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(storage.setToken(QStringLiteral("new"))));
    QCOMPARE(await(storage.getToken()), std::optional<QString>(QStringLiteral("new")));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(storage.removeToken()));
    QCOMPARE(await(storage.getToken()), std::nullopt);
}

void TestStorageFaults::refusedVaultKeyLeavesNothingRemembered()
{
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    RefusingSecureStore store(RefusingSecureStore::Write);
    StorageService storage(preferences, store);
    try {
        await(storage.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec")));
        QFAIL("a refused secret key was remembered");
    } catch (const StorageStateError&) {
        QFAIL("a refusal was reported as a missing secure store");
    } catch (const SecureStoreError&) {
    }
    QVERIFY(!await(storage.hasRememberedVaultKey()));
    QCOMPARE(await(storage.getVaultPublicKey()), std::nullopt);
}

void TestStorageFaults::unwritablePreferencesFail_data()
{
    QTest::addColumn<StorageCall>("call");
    QTest::addRow("setTheme") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setTheme(QStringLiteral("light"));
    });
    QTest::addRow("setLanguage") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setLanguage(QStringLiteral("german"));
    });
    QTest::addRow("setKeepVaultAfterLogout") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setKeepVaultAfterLogout(true);
    });
    QTest::addRow("setVaultKey after the secret was stored") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec"));
    });
}

void TestStorageFaults::unwritablePreferencesFail()
{
    QFETCH(StorageCall, call);
    QTemporaryDir dir;
    Preferences preferences(prefsfixture::unwritablePath(dir));
    InMemorySecureStore store;
    StorageService storage(preferences, store);
    QVERIFY_THROWS_EXCEPTION(StorageException, await(call(storage)));
}

void TestStorageFaults::keychainWithoutSessionBusIsUnavailable()
{
    // The environment of this test points the session bus nowhere: the platform reports an error.
    KeychainSecureStore store;
    QVERIFY_THROWS_EXCEPTION(SecureStoreUnavailable, await(store.read(QStringLiteral("kqt-token"))));
    QVERIFY_THROWS_EXCEPTION(SecureStoreUnavailable,
                             await(store.write(QStringLiteral("kqt-token"), QStringLiteral("x"))));
}

// ---- sign-out over a keyring that refuses to delete the token

namespace {

class NoDeviceFacts final : public DeviceIdSources {
public:
    QCoro::Task<QString> machineId() override { co_return QString(); }
    QCoro::Task<QString> macAddress() override { co_return QString(); }
    QCoro::Task<QString> diskId() override { co_return QString(); }
};

// An address where nothing listens: every request fails with a transport error.
QString deadApiUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort());
}

} // namespace

class TestSignOutWithARefusingStore : public QObject {
    Q_OBJECT
private slots:
    void sessionEndsInMemoryAndTheRefusalGoesOn_data();
    void sessionEndsInMemoryAndTheRefusalGoesOn();
};

void TestSignOutWithARefusingStore::sessionEndsInMemoryAndTheRefusalGoesOn_data()
{
    QTest::addColumn<bool>("revoked");
    QTest::addColumn<std::optional<QString>>("errorText");
    QTest::addRow("device revoked") << true << std::optional<QString>(QString::fromLatin1(AuthNotifier::kRevokedText));
    QTest::addRow("stored token fails its check") << false << std::optional<QString>();
}

void TestSignOutWithARefusingStore::sessionEndsInMemoryAndTheRefusalGoesOn()
{
    QFETCH(bool, revoked);
    QFETCH(std::optional<QString>, errorText);
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    RefusingSecureStore store(RefusingSecureStore::Remove);
    await(store.values.write(QString::fromLatin1(StorageKeys::token), QStringLiteral("tok-1")));
    StorageService storage(preferences, store);
    ApiService api(deadApiUrl());
    auto sink = std::make_unique<RecordingSentrySink>();
    RecordingSentrySink* reports = sink.get();
    SentryReporter reporter(SentryOptions{}, std::move(sink));
    NetworkDeviceIdService deviceId(preferences, std::make_unique<NoDeviceFacts>());
    VaultNotifier vault;
    ValueHolder<std::optional<QString>> accountId(QStringLiteral("acc-1"));
    const SessionSeams seams;
    AuthNotifier auth(api, storage, deviceId, vault, accountId, reporter, seams);
    api.token = QStringLiteral("tok-1");

    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(revoked ? auth.handleDeviceRevoked() : auth.checkAuth()));

    QCOMPARE(auth.state(), AuthState::signedOut(errorText));
    QCOMPARE(api.token, std::nullopt);
    QCOMPARE(accountId.value(), std::nullopt);
    QCOMPARE(await(storage.getToken()), std::nullopt); // this run no longer has a token
    if (!revoked) {
        QTRY_COMPARE(reports->events.size(), 1); // the failed check itself; the refusal goes to the caller
        QCOMPARE(reports->events.first().operation, std::optional<QString>(QStringLiteral("auth.checkAuth")));
    }
}

// ---- the provider registry and the state holders

namespace {

struct Probe {
    Probe(QString name, QStringList& log)
        : name(std::move(name))
        , log(log)
    {
        log << QStringLiteral("make ") + this->name;
    }
    ~Probe() { log << QStringLiteral("destroy ") + name; }
    QString name;
    QStringList& log;
};

QStringList g_log;

const Provider<Probe> baseProvider{"baseProvider",
                                   [](ProviderRegistry&) { return std::make_unique<Probe>("base", g_log); }};
const Provider<Probe> dependentProvider{"dependentProvider", [](ProviderRegistry& r) {
                                            r.read(baseProvider);
                                            return std::make_unique<Probe>("dependent", g_log);
                                        }};
extern const Provider<Probe> cycleBProvider;
const Provider<Probe> cycleAProvider{"cycleAProvider", [](ProviderRegistry& r) {
                                         r.read(cycleBProvider);
                                         return std::make_unique<Probe>("a", g_log);
                                     }};
const Provider<Probe> cycleBProvider{"cycleBProvider", [](ProviderRegistry& r) {
                                         r.read(cycleAProvider);
                                         return std::make_unique<Probe>("b", g_log);
                                     }};

struct Counter {
    int count = 0;
};

class CounterHolder : public StateHolder<Counter> {
public:
    void bump() { publish(Counter{state().count + 1}); }
};

} // namespace

class TestProviders : public QObject {
    Q_OBJECT
private slots:
    void init() { g_log.clear(); }
    void madeOnFirstReadOnceAndDestroyedNewestFirst();
    void freshRegistryPerTest();
    void overridesApplyBeforeTheFirstReadOnly();
    void selfDependencyIsNamed();
    void storageProvidersShareOnePreferencesFile();
    void holderPublishesEveryStateWhole();
    void valueHolderIgnoresEqualValues();
    void derivedHolderFollowsItsSources();
    void asyncHolderFlows_data();
    void asyncHolderFlows();
    void asyncHolderDiscardsAnOlderLoad();
};

void TestProviders::madeOnFirstReadOnceAndDestroyedNewestFirst()
{
    {
        ProviderRegistry registry;
        QCOMPARE(registry.peek(dependentProvider), nullptr);
        Probe& first = registry.read(dependentProvider);
        QCOMPARE(&registry.read(dependentProvider), &first);
        QCOMPARE(registry.peek(baseProvider)->name, QStringLiteral("base"));
    }
    QCOMPARE(g_log, (QStringList{"make base", "make dependent", "destroy dependent", "destroy base"}));
}

void TestProviders::freshRegistryPerTest()
{
    ProviderRegistry one;
    ProviderRegistry two;
    QVERIFY(&one.read(baseProvider) != &two.read(baseProvider));
}

void TestProviders::overridesApplyBeforeTheFirstReadOnly()
{
    QStringList log;
    Probe mine(QStringLiteral("mine"), log);
    ProviderRegistry registry;
    registry.overrideWith(baseProvider, mine);
    registry.override(dependentProvider, [&log](ProviderRegistry& r) {
        return std::make_unique<Probe>(QStringLiteral("over ") + r.read(baseProvider).name, log);
    });
    QCOMPARE(registry.read(dependentProvider).name, QStringLiteral("over mine"));
    QVERIFY_THROWS_EXCEPTION(ProviderError, registry.overrideWith(baseProvider, mine));
    QVERIFY(g_log.isEmpty()); // the default factories never ran
}

void TestProviders::selfDependencyIsNamed()
{
    ProviderRegistry registry;
    try {
        registry.read(cycleAProvider);
        QFAIL("a provider cycle was not refused");
    } catch (const ProviderError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("provider depends on itself: cycleAProvider -> cycleBProvider -> cycleAProvider"));
    }
    QCOMPARE(registry.peek(cycleAProvider), nullptr);
    QVERIFY_THROWS_EXCEPTION(ProviderError, registry.read(cycleBProvider)); // nothing half-made stays behind
}

void TestProviders::storageProvidersShareOnePreferencesFile()
{
    QTemporaryDir dir;
    ProviderRegistry registry;
    registry.override(preferencesProvider, [&dir](ProviderRegistry&) {
        return std::make_unique<Preferences>(dir.filePath(QStringLiteral("p.ini")));
    });
    registry.override(secureStoreProvider,
                      [](ProviderRegistry&) -> std::unique_ptr<SecureStore> { return std::make_unique<InMemorySecureStore>(); });
    StorageService& storage = registry.read(storageServiceProvider);
    await(storage.setTheme(QStringLiteral("light")));
    QCOMPARE(registry.read(preferencesProvider).text(QStringLiteral("kqt-theme")), std::optional<QString>("light"));
    QCOMPARE(&registry.read(storageServiceProvider), &storage);
}

void TestProviders::holderPublishesEveryStateWhole()
{
    CounterHolder holder;
    QList<int> published;
    auto before = holder.snapshot();
    holder.watch(&holder, [&](const Counter& c) { published << c.count; });
    holder.bump();
    holder.bump();
    QCOMPARE(published, (QList<int>{1, 2}));
    QCOMPARE(before->count, 0); // an earlier snapshot is never changed in place
}

void TestProviders::valueHolderIgnoresEqualValues()
{
    ValueHolder<QString> section(QStringLiteral("dashboard"));
    QStringList published;
    section.watch(&section, [&](const QString& v) { published << v; });
    section.set(QStringLiteral("hosts"));
    section.set(QStringLiteral("hosts"));
    section.update([](const QString&) { return QStringLiteral("keys"); });
    QCOMPARE(published, (QStringList{"hosts", "keys"}));
}

void TestProviders::derivedHolderFollowsItsSources()
{
    ValueHolder<QString> language(QStringLiteral("english"));
    ValueHolder<bool> collapsed(true);
    DerivedHolder<QString> label([&] { return language.value() + (collapsed.value() ? "/c" : "/o"); }, language,
                                 collapsed);
    QStringList published;
    label.watch(&label, [&](const QString& v) { published << v; });
    QCOMPARE(label.value(), QStringLiteral("english/c"));
    collapsed.set(false);
    language.set(QStringLiteral("german"));
    language.set(QStringLiteral("german")); // no change, no publication
    QCOMPARE(published, (QStringList{"english/o", "german/o"}));
}

struct AsyncFlow {
    bool fails;
    QStringList expected;
};
Q_DECLARE_METATYPE(AsyncFlow)

namespace {

QString describe(const AsyncValue<int>& v)
{
    if (v.isLoading())
        return QStringLiteral("loading");
    if (v.hasError())
        return QStringLiteral("error ") + v.errorMessage();
    return QStringLiteral("data %1").arg(v.value());
}

QCoro::Task<int> later(int value, bool fails, int ms = 5)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    if (fails)
        throw std::runtime_error("no address");
    co_return value;
}

} // namespace

void TestProviders::asyncHolderFlows_data()
{
    QTest::addColumn<AsyncFlow>("flow");
    QTest::addRow("success: loading, then data") << AsyncFlow{false, {"loading", "data 7"}};
    QTest::addRow("failure: loading, then the producer's error") << AsyncFlow{true, {"loading", "error no address"}};
}

void TestProviders::asyncHolderFlows()
{
    QFETCH(AsyncFlow, flow);
    AsyncHolder<int> holder;
    QStringList published;
    holder.watch(&holder, [&](const AsyncValue<int>& v) { published << describe(v); });
    holder.load([&] { return later(7, flow.fails); });
    if (flow.fails) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(holder.future()));
    } else {
        QCOMPARE(await(holder.future()), 7);
    }
    QCOMPARE(published, flow.expected);
}

void TestProviders::asyncHolderDiscardsAnOlderLoad()
{
    AsyncHolder<int> holder;
    QStringList published;
    holder.watch(&holder, [&](const AsyncValue<int>& v) { published << describe(v); });
    holder.load([] { return later(1, false, 40); });
    holder.load([] { return later(2, false, 5); });
    QCOMPARE(await(holder.future()), 2);
    QTest::qWait(60); // the first load ends now and must change nothing
    QCOMPARE(published, (QStringList{"loading", "loading", "data 2"}));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += runStorageContracts(argc, argv, QStringLiteral("in-memory"),
                                  [] { return std::make_unique<InMemorySecureStore>(); }, true);
    failed += runStorageContracts(argc, argv, QStringLiteral("always failing"),
                                  [] { return std::make_unique<AlwaysFailingSecureStore>(); }, false);
    failed += runStorageContracts(argc, argv, QStringLiteral("qtkeychain without a session bus"),
                                  [] { return std::make_unique<KeychainSecureStore>(); }, false);
    TestStorageFaults faults;
    failed += QTest::qExec(&faults, argc, argv) != 0;
    TestSignOutWithARefusingStore signOut;
    failed += QTest::qExec(&signOut, argc, argv) != 0;
    TestProviders providers;
    failed += QTest::qExec(&providers, argc, argv) != 0;
    return failed;
}

#include "tst_storage.moc"
