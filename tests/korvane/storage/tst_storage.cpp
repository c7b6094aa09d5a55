// Local storage over the in-memory store, an always-failing store and the qtkeychain store without a session
// bus; faults of the stores.
#include "StorageContract.h"

#include "providers/AsyncValue.h"
#include "providers/AppProviders.h"
#include "providers/ProviderRegistry.h"
#include "providers/StateHolder.h"
#include "services/NetworkDeviceIdService.h"

#include <QCoreApplication>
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
    void brokenStoreFaultReachesTheCaller_data();
    void brokenStoreFaultReachesTheCaller();
    void unwritablePreferencesFail_data();
    void unwritablePreferencesFail();
    void keychainWithoutSessionBusIsUnavailable();
};

using StorageCall = std::function<QCoro::Task<>(StorageService&)>;
Q_DECLARE_METATYPE(StorageCall)

void TestStorageFaults::brokenStoreFaultReachesTheCaller_data()
{
    QTest::addColumn<StorageCall>("call");
    QTest::addRow("getVaultSecretKey") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.getVaultSecretKey();
    });
    QTest::addRow("setVaultKey") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec"));
    });
    QTest::addRow("removeVaultKey") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.removeVaultKey();
    });
    QTest::addRow("isVaultSecureStorageAvailable") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.isVaultSecureStorageAvailable();
    });
    QTest::addRow("getToken") << StorageCall([](StorageService& s) -> QCoro::Task<> { co_await s.getToken(); });
    QTest::addRow("setToken") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setToken(QStringLiteral("t"));
    });
}

void TestStorageFaults::brokenStoreFaultReachesTheCaller()
{
    QFETCH(StorageCall, call);
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    BrokenSecureStore store;
    StorageService storage(preferences, store);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, await(call(storage)));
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
    return failed;
}

#include "tst_storage.moc"
