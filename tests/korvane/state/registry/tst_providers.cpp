// The provider registry (made once, newest first gone, overrides, cycles, facilities without a default), the
// state holders, and the small providers of the private network.

#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/HostTabsCloser.h"
#include "providers/state/AsyncValue.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "services/DeviceIdSources.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"
#include "services/WebSocketService.h"

#include "AwaitTask.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <stdexcept>

using namespace korvane;

using testwait::await;

namespace {

// Writes its own construction and destruction into the list it is given, so a test can read off
// the order in which a registry makes and destroys objects. The provider factories below write to
// g_log, while a test that supplies its own factory or instance passes a local list; an entry
// therefore also shows which factory ran. The list is held by reference and must outlive the
// probe.
struct Probe {
    Probe(QString name, QStringList& log)
        : name(std::move(name))
        , log(log)
    {
        // The parameter hides the member and has already been moved from in the initialiser list,
        // so the entry has to be built from the member, through this.
        log << QStringLiteral("make ") + this->name;
    }
    ~Probe() { log << QStringLiteral("destroy ") + name; }
    QString name;
    // Kept as a reference because the destroy entry is written from the destructor, and the test
    // reads the list after the probe has gone.
    QStringList& log;
};

// At file scope because the default factories are lambdas without captures. init() empties it, so
// entries from one test cannot reach the comparison of the next.
QStringList g_log;

// The text beside the factory is the name that error messages print, as the cycle test shows; the
// tests themselves address a provider by this object.
const Provider<Probe> baseProvider{"baseProvider",
                                   [](ProviderRegistry&) { return std::make_unique<Probe>("base", g_log); }};
// Reads its dependency before making its own probe. That gives the order "make base", "make
// dependent", and destruction in reverse keeps the base alive until its dependent has gone.
const Provider<Probe> dependentProvider{"dependentProvider", [](ProviderRegistry& r) {
                                            r.read(baseProvider);
                                            return std::make_unique<Probe>("dependent", g_log);
                                        }};
// Declared ahead of its definition because the two cycle factories name each other; extern without
// an initialiser makes this line a declaration.
extern const Provider<Probe> cycleBProvider;
// The factory body runs on a read, not when this constant is built, so it may refer to
// cycleBProvider before that one is defined. Its probe would be made after the inner read returns,
// which in a cycle does not happen.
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
    // Builds a new Counter from the current state and hands it to publish() instead of raising the
    // count in place; a snapshot taken earlier therefore keeps its old number.
    void bump() { publish(Counter{state().count + 1}); }
};

} // namespace

class TestProviders : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function, and before each row of a data-driven one.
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
    void platformFacilityWithoutDefaultFailsNamingIt_data();
    void platformFacilityWithoutDefaultFailsNamingIt();
    void facilityMissingFromTheBuildIsNone();
    void privateNetworkReportsNoAddress();
};

void TestProviders::madeOnFirstReadOnceAndDestroyedNewestFirst()
{
    {
        ProviderRegistry registry;
        // Nothing has been read yet, so peek() must answer null and must not make the object
        // itself.
        QCOMPARE(registry.peek(dependentProvider), nullptr);
        Probe& first = registry.read(dependentProvider);
        // Compares addresses, not contents: a second read has to return the very same object.
        QCOMPARE(&registry.read(dependentProvider), &first);
        // The test never reads the base itself. It is there because the dependent's factory read
        // it.
        QCOMPARE(registry.peek(baseProvider)->name, QStringLiteral("base"));
    }
    // The inner block has closed, so the registry's destructor has run and both destroy entries
    // are already in the log.
    QCOMPARE(g_log, (QStringList{"make base", "make dependent", "destroy dependent", "destroy base"}));
}

void TestProviders::freshRegistryPerTest()
{
    ProviderRegistry one;
    ProviderRegistry two;
    // The provider constants are shared by both registries, so the made objects must belong to the
    // registry and not to the provider; otherwise these addresses would be equal.
    QVERIFY(&one.read(baseProvider) != &two.read(baseProvider));
}

void TestProviders::overridesApplyBeforeTheFirstReadOnly()
{
    QStringList log;
    Probe mine(QStringLiteral("mine"), log);
    ProviderRegistry registry;
    // Hands in an existing object instead of a factory. The probe is declared before the registry,
    // so it is still alive when the registry is destroyed.
    registry.overrideWith(baseProvider, mine);
    // Replaces the factory, and the replacement reads through the registry like a default one. It
    // therefore sees the overridden base: "over " joined to "mine" gives "over mine".
    registry.override(dependentProvider, [&log](ProviderRegistry& r) {
        return std::make_unique<Probe>(QStringLiteral("over ") + r.read(baseProvider).name, log);
    });
    QCOMPARE(registry.read(dependentProvider).name, QStringLiteral("over mine"));
    // The base was read a few lines up, from inside the dependent's factory. Such an indirect read
    // also closes the provider to overrides.
    QVERIFY_THROWS_EXCEPTION(ProviderError, registry.overrideWith(baseProvider, mine));
    QVERIFY(g_log.isEmpty()); // the default factories never ran
}

void TestProviders::selfDependencyIsNamed()
{
    ProviderRegistry registry;
    try {
        // Reading A runs its factory, which reads B, whose factory reads A again while A is still
        // being made. The error lists that path from the first A to the repeated one.
        registry.read(cycleAProvider);
        QFAIL("a provider cycle was not refused");
    } catch (const ProviderError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("provider depends on itself: cycleAProvider -> cycleBProvider -> cycleAProvider"));
    }
    // The failed read must not leave an entry for A, or a later read could return an object that
    // was never finished.
    QCOMPARE(registry.peek(cycleAProvider), nullptr);
    QVERIFY_THROWS_EXCEPTION(ProviderError, registry.read(cycleBProvider)); // nothing half-made stays behind
}

void TestProviders::storageProvidersShareOnePreferencesFile()
{
    QTemporaryDir dir;
    ProviderRegistry registry;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    InMemorySecureStore store;
    provideCore(registry, CoreFacilities{.preferences = &preferences, .secureStore = &store});
    StorageService& storage = registry.read(storageServiceProvider);
    // Writes through the storage service; the next check reads the same key through the
    // preferences provider. The two agree only if both work on the preferences handed in above.
    await(storage.setTheme(QStringLiteral("light")));
    QCOMPARE(registry.read(preferencesProvider).text(QStringLiteral("kqt-theme")), std::optional<QString>("light"));
    QCOMPARE(&registry.read(storageServiceProvider), &storage);
}

void TestProviders::holderPublishesEveryStateWhole()
{
    CounterHolder holder;
    QList<int> published;
    auto before = holder.snapshot();
    // Registering a watcher does not report the current state: the list expected below starts at
    // 1, not 0.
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
    // Setting the value it already holds must not publish, so the three calls in this test give
    // two entries.
    section.set(QStringLiteral("hosts"));
    // update() passes the current value to the function and takes the result as the new one;
    // "hosts" becomes "keys", which differs and is published.
    section.update([](const QString&) { return QStringLiteral("keys"); });
    QCOMPARE(published, (QStringList{"hosts", "keys"}));
}

void TestProviders::derivedHolderFollowsItsSources()
{
    ValueHolder<QString> language(QStringLiteral("english"));
    ValueHolder<bool> collapsed(true);
    // The function computes the value, and the sources listed after it are what trigger a new
    // computation. Both sources are declared first, because the lambda refers to them and they
    // have to outlive the label.
    DerivedHolder<QString> label([&] { return language.value() + (collapsed.value() ? "/c" : "/o"); }, language,
                                 collapsed);
    QStringList published;
    label.watch(&label, [&](const QString& v) { published << v; });
    // The value is computed before any source changes, and it is not published: "english/c" is
    // missing from the list compared at the end.
    QCOMPARE(label.value(), QStringLiteral("english/c"));
    collapsed.set(false);
    language.set(QStringLiteral("german"));
    language.set(QStringLiteral("german")); // no change, no publication
    QCOMPARE(published, (QStringList{"english/o", "german/o"}));
}

// One row of the load test: whether the producer throws, and the descriptions a watcher should
// have collected by the end, in order.
struct AsyncFlow {
    bool fails;
    QStringList expected;
};
// Lets the struct travel through QVariant as a test column. The macro belongs in the global
// namespace, which is why the struct stands outside the unnamed one.
Q_DECLARE_METATYPE(AsyncFlow)

namespace {

// Loading and error are ruled out first, so value() is asked for only when neither holds. A loaded
// 7 becomes "data 7".
QString describe(const AsyncValue<int>& v)
{
    if (v.isLoading())
        return QStringLiteral("loading");
    if (v.hasError())
        return QStringLiteral("error ") + v.errorMessage();
    return QStringLiteral("data %1").arg(v.value());
}

// A producer that ends after the given milliseconds, by value or by exception. The timer is a
// local of the coroutine and lives as long as the wait; the exception surfaces to whoever awaits
// the task.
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
    // Watches before load() is called, so that the "loading" state is collected too.
    holder.watch(&holder, [&](const AsyncValue<int>& v) { published << describe(v); });
    holder.load([&] { return later(7, flow.fails); });
    if (flow.fails) {
        // A failed load shows up twice: the future rethrows the producer's own exception type, and
        // the published state carries its message.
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
    // The older load takes 40 ms and the newer one 5 ms, so they finish in the opposite order to
    // their start.
    holder.load([] { return later(1, false, 40); });
    holder.load([] { return later(2, false, 5); });
    // The future asked for after the second load must give that load's result, 2.
    QCOMPARE(await(holder.future()), 2);
    QTest::qWait(60); // the first load ends now and must change nothing
    // Two "loading" entries, one for each load() call, but a single result: the first load's 1
    // must not appear.
    QCOMPARE(published, (QStringList{"loading", "loading", "data 2"}));
}

// A platform facility that was not handed in fails loudly, naming its provider, instead of reaching this
// computer's files, keyring, browser or network; so does anything that needs it.
void TestProviders::platformFacilityWithoutDefaultFailsNamingIt_data()
{
    QTest::addColumn<std::function<void(ProviderRegistry&)>>("read");
    QTest::addColumn<QString>("named");
    // Wrapped in std::function by hand because QtTest matches the streamed type against the
    // column's declared type; a bare lambda would not match.
    QTest::addRow("preferences") << std::function<void(ProviderRegistry&)>([](ProviderRegistry& r) {
        r.read(preferencesProvider);
    }) << "preferencesProvider";
    // Reads a provider one step above the missing facility. The error must still name the secure
    // store that was not handed in, not the storage service that was asked for.
    QTest::addRow("secure store, through local storage")
        << std::function<void(ProviderRegistry&)>([](ProviderRegistry& r) { r.read(storageServiceProvider); })
        << "secureStoreProvider";
    QTest::addRow("crash reporter") << std::function<void(ProviderRegistry&)>([](ProviderRegistry& r) {
        r.read(sentryReporterProvider);
    }) << "sentryReporterProvider";
    // Another indirect case: the sign-in state is read, and the REST client it needs has to be the
    // one named.
    QTest::addRow("REST client, through the sign-in state")
        << std::function<void(ProviderRegistry&)>([](ProviderRegistry& r) { r.read(authProvider); })
        << "apiServiceProvider";
    QTest::addRow("browser") << std::function<void(ProviderRegistry&)>([](ProviderRegistry& r) {
        r.read(urlOpenerProvider);
    }) << "urlOpenerProvider";
    QTest::addRow("device-id sources") << std::function<void(ProviderRegistry&)>([](ProviderRegistry& r) {
        r.read(deviceIdSourcesProvider);
    }) << "deviceIdSourcesProvider";
}

void TestProviders::platformFacilityWithoutDefaultFailsNamingIt()
{
    QFETCH(std::function<void(ProviderRegistry&)>, read);
    QFETCH(QString, named);
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    ProviderRegistry registry;
    // The preferences row gets no facilities at all. The other rows get preferences, so their
    // failure cannot be blamed on that facility instead of the one they name.
    if (named != u"preferencesProvider")
        provideCore(registry, CoreFacilities{.preferences = &preferences});
    try {
        read(registry);
        QFAIL("a facility that was not handed in was made anyway");
    } catch (const ProviderError& e) {
        // Looks for the name anywhere in the message, because an indirect read may put more around
        // it.
        QVERIFY2(QString::fromUtf8(e.what()).contains(named), e.what());
    }
}

void TestProviders::facilityMissingFromTheBuildIsNone()
{
    ProviderRegistry registry;
    // For a facility that may be absent, tryRead() answers null where read() throws, as the next
    // line checks.
    QCOMPARE(registry.tryRead(hostTabsCloserProvider), nullptr);
    QVERIFY_THROWS_EXCEPTION(ProviderError, registry.read(hostTabsCloserProvider));
    ProviderRegistry withOne;
    // A do-nothing channel: the test is about which object the registry returns, not about a
    // connection.
    class Channel final : public WebSocketService {
    public:
        void connect(const QString&) override {}
        void disconnect() override {}
    } channel;
    provideCore(withOne, CoreFacilities{.liveChannel = &channel});
    // The pointer is converted to the base type so that both sides of the comparison have the same
    // type and the same address.
    QCOMPARE(withOne.tryRead(wsServiceProvider), static_cast<WebSocketService*>(&channel));
}

void TestProviders::privateNetworkReportsNoAddress()
{
    ProviderRegistry registry;
    const AsyncValue<QString>& ip = registry.read(localNetworkIpProvider).state();
    // An empty address counts as a finished answer, so the state must hold a value and be neither
    // loading nor failed.
    QVERIFY(ip.hasValue());
    QCOMPARE(ip.value(), QString());
    QCOMPARE(registry.read(isMeshConnectedProvider).value(), false);
    // The combined address also has to settle on an empty value at once; the test waits for
    // nothing.
    QVERIFY(registry.read(effectiveMeshIpProvider).state().hasValue());
    QCOMPARE(registry.read(effectiveMeshIpProvider).state().value(), QString());
}

QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
