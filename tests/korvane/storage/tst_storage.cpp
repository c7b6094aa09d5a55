// Local storage over the in-memory store, an always-failing store and the qtkeychain store without a session
// bus; faults of the stores.
#include "StorageContract.h"

#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/state/AsyncValue.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>

#include <sys/stat.h>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FixedDeviceIds.h"
#include "StoreFixtures.h"

using namespace korvane;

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
    void storeThatForgetsCannotRememberAVaultKey();
};

using StorageCall = std::function<QCoro::Task<>(StorageService&)>;
// Makes the type known to Qt's meta type system, through which test data columns are stored and
// fetched.
Q_DECLARE_METATYPE(StorageCall)

// Which store, and what its failure must look like to the caller of local storage.
enum class FaultyStore { Broken, Refusing };
Q_DECLARE_METATYPE(FaultyStore)

void TestStorageFaults::secureStoreFaultReachesTheCaller_data()
{
    QTest::addColumn<FaultyStore>("kind");
    QTest::addColumn<StorageCall>("call");
    // The wrappers await the call and drop its result, so calls with different result types fit
    // one signature. The lambdas capture nothing, because a coroutine keeps its parameters across
    // a suspension but not the captures of the lambda it came from.
    const QList<std::pair<const char*, StorageCall>> calls{
        {"getVaultSecretKey", [](StorageService& s) -> QCoro::Task<> { co_await s.getVaultSecretKey(); }},
        {"setVaultKey",
         [](StorageService& s) -> QCoro::Task<> {
             co_await s.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec"));
         }},
        {"removeVaultKey", [](StorageService& s) -> QCoro::Task<> { co_await s.removeVaultKey(); }},
        {"isVaultSecureStorageAvailable",
         [](StorageService& s) -> QCoro::Task<> { co_await s.isVaultSecureStorageAvailable(); }},
        {"getToken", [](StorageService& s) -> QCoro::Task<> { co_await s.getToken(); }},
        {"setToken", [](StorageService& s) -> QCoro::Task<> { co_await s.setToken(QStringLiteral("t")); }},
        {"removeToken", [](StorageService& s) -> QCoro::Task<> { co_await s.removeToken(); }},
    };
    // Seven calls with two kinds of failure each give 14 rows.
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
        // A fault in the program itself must not be turned into a storage error or swallowed, or
        // it would look like an ordinary refusal to the caller.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, await(call(storage)));
        return;
    }
    // The handlers are asked in order, so the row passes only for a SecureStoreError other than
    // SecureStoreUnavailable. A call that returns normally fails it too.
    try {
        await(call(storage));
        QFAIL("the refusal was taken for success");
    } catch (const SecureStoreUnavailable&) {
        QFAIL("the refusal was taken for a missing store");
    } catch (const SecureStoreError&) {}
}

void TestStorageFaults::refusedTokenChangesStillHoldForThisRun()
{
    // The store answers reads but refuses changes: this run follows the change all the same, and the caller
    // hears about the refusal (a sign-out ends the session in memory even when the keyring keeps the token).
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    // The flags name the operations that are refused; reads are not among them and still answer.
    RefusingSecureStore store(RefusingSecureStore::Write | RefusingSecureStore::Remove);
    // Goes to the inner store directly, because a write through the outer one would be refused.
    await(store.values.write(QString::fromLatin1(StorageKeys::token), QStringLiteral("stored")));
    StorageService storage(preferences, store);
    // Shows that reading works and gives the service an old value to hold on to, which the changes
    // below have to replace.
    QCOMPARE(await(storage.getToken()), std::optional<QString>(QStringLiteral("stored")));

    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(storage.setToken(QStringLiteral("new"))));
    // A service that updated its memory only after a successful write would still answer "stored"
    // here.
    QCOMPARE(await(storage.getToken()), std::optional<QString>(QStringLiteral("new")));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(storage.removeToken()));
    // The store still holds "stored", so "none" can only come from what the service remembers
    // about the removal.
    QCOMPARE(await(storage.getToken()), std::nullopt);
}

void TestStorageFaults::refusedVaultKeyLeavesNothingRemembered()
{
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    // Only writing is refused, so the service is free to clean up after the failure.
    RefusingSecureStore store(RefusingSecureStore::Write);
    StorageService storage(preferences, store);
    try {
        await(storage.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec")));
        QFAIL("a refused secret key was remembered");
    } catch (const StorageStateError&) {
        QFAIL("a refusal was reported as a missing secure store");
    } catch (const SecureStoreError&) {}
    // The public key and the remembered flag must not outlive a secret that was never stored, or
    // the next start would look for a key that is not there.
    QVERIFY(!await(storage.hasRememberedVaultKey()));
    QCOMPARE(await(storage.getVaultPublicKey()), std::nullopt);
}

void TestStorageFaults::unwritablePreferencesFail_data()
{
    QTest::addColumn<StorageCall>("call");
    QTest::addRow("setTheme") << StorageCall(
        [](StorageService& s) -> QCoro::Task<> { co_await s.setTheme(QStringLiteral("light")); });
    QTest::addRow("setLanguage") << StorageCall(
        [](StorageService& s) -> QCoro::Task<> { co_await s.setLanguage(QStringLiteral("german")); });
    QTest::addRow("setKeepVaultAfterLogout")
        << StorageCall([](StorageService& s) -> QCoro::Task<> { co_await s.setKeepVaultAfterLogout(true); });
    // The store of this test takes the secret, so the failure comes from the preferences part of
    // the same call.
    QTest::addRow("setVaultKey after the secret was stored") << StorageCall([](StorageService& s) -> QCoro::Task<> {
        co_await s.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec"));
    });
}

void TestStorageFaults::unwritablePreferencesFail()
{
    QFETCH(StorageCall, call);
    QTemporaryDir dir;
    Preferences preferences(prefsfixture::unwritablePath(dir));
    // A store that works, so that the exception can only be caused by the preferences.
    InMemorySecureStore store;
    StorageService storage(preferences, store);
    // The failure to save has to reach the caller even though the store had no part in it.
    QVERIFY_THROWS_EXCEPTION(StorageException, await(call(storage)));
}

// Accepts every write and keeps nothing (a keyring that drops entries it cannot persist).
class ForgetfulSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

void TestStorageFaults::storeThatForgetsCannotRememberAVaultKey()
{
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    // No operation of this store ever throws, so its loss shows only when a written value is read
    // back. A probe that merely checked that the write succeeded would answer yes.
    ForgetfulSecureStore store;
    StorageService storage(preferences, store);
    // The vault gate asks before it creates a vault: a store that loses the key must answer no here.
    QCOMPARE(await(storage.isVaultSecureStorageAvailable()), false);
}

void TestStorageFaults::keychainWithoutSessionBusIsUnavailable()
{
    // The environment of this test points the session bus nowhere: the platform reports an error.
    KeychainSecureStore store;
    // An empty result would be wrong here, since it would look like a key that was never stored.
    QVERIFY_THROWS_EXCEPTION(SecureStoreUnavailable, await(store.read(QStringLiteral("kqt-token"))));
    QVERIFY_THROWS_EXCEPTION(SecureStoreUnavailable,
                             await(store.write(QStringLiteral("kqt-token"), QStringLiteral("x"))));
}

// ---- sign-out over a keyring that refuses to delete the token

namespace {

// An address where nothing listens: every request fails with a transport error.
// An account service that rejects every token: 401 to any request.
class RejectingService : public QTcpServer {
public:
    // Listens as soon as it is built, so apiUrl() already has a real port to report.
    RejectingService()
    {
        // Port 0 lets the system pick a free one, which keeps parallel test runs from colliding.
        listen(QHostAddress::LocalHost, 0);
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The request is read but not looked at: whatever is asked for, the answer is
                    // the same.
                    socket->readAll();
                    const QByteArray body = R"({"message":"Unauthorized"})";
                    // Content-Length is computed from the body, 26 bytes for the text above, so
                    // the client knows where the answer ends.
                    socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the pending bytes have been written, so the answer is not
                    // cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString apiUrl() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(serverPort()); }
};

} // namespace

class TestSignOutWithARefusingStore : public QObject {
    Q_OBJECT
private slots:
    void sessionEndsInMemoryAndTheRefusalGoesOn_data();
    void sessionEndsInMemoryAndTheRefusalGoesOn();
};

void TestSignOutWithARefusingStore::sessionEndsInMemoryAndTheRefusalGoesOn_data()
{
    // Chooses the way into the sign-out: a revoked device when true, a start-up check with a
    // rejected token when false.
    QTest::addColumn<bool>("revoked");
    // What the signed-out state must show to the user; an empty optional means no text at all.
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
    // Reading still works, so the start-up check finds the token, and only its deletion fails.
    RefusingSecureStore store(RefusingSecureStore::Remove);
    await(store.values.write(QString::fromLatin1(StorageKeys::token), QStringLiteral("tok-1")));
    StorageService storage(preferences, store);
    RejectingService service;
    ApiService api(service.apiUrl());
    auto sink = std::make_unique<RecordingSentrySink>();
    // The sink is about to move into the reporter; this plain pointer stays valid as long as the
    // reporter lives and lets the test look at what was recorded.
    RecordingSentrySink* reports = sink.get();
    SentryReporter reporter(SentryOptions{}, std::move(sink));
    FixedDeviceIds facts = FixedDeviceIds::none();
    NetworkDeviceIdService deviceId(preferences, facts, reporter);
    VaultNotifier vault;
    ValueHolder<std::optional<QString>> accountId(QStringLiteral("acc-1"));
    // Everything handed over here is a local declared earlier, so it is destroyed after the
    // notifier that uses it.
    AuthNotifier auth(AuthNotifier::Dependencies{
        .api = api,
        .storage = storage,
        .deviceId = deviceId,
        .vault = vault,
        .accountId = accountId,
        .reporter = reporter,
    });
    // Gives the API client a token, without which the check further down that it was cleared would
    // prove nothing.
    api.setToken(QStringLiteral("tok-1"));

    // Both ways end in the same refused deletion. In the second one the service's 401 comes first
    // and causes the sign-out.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(revoked ? auth.handleDeviceRevoked() : auth.checkAuth()));

    // Checked after the exception: the state has to change even though the call as a whole fails.
    QCOMPARE(auth.state(), AuthState::signedOut(errorText));
    QCOMPARE(api.token(), std::nullopt);
    QCOMPARE(accountId.value(), std::nullopt);
    // The keyring still holds "tok-1", so this answer comes from the memory of the storage
    // service.
    QCOMPARE(await(storage.getToken()), std::nullopt); // this run no longer has a token
    if (!revoked) {
        // Exactly one event is allowed. Polling covers a report that arrives after the call has
        // ended.
        QTRY_COMPARE(reports->events.size(), 1); // the failed check itself; the refusal goes to the caller
        QCOMPARE(reports->events.first().operation, std::optional<QString>(QStringLiteral("auth.checkAuth")));
    }
}

// ---- a service destroyed while the secure store still works on its call

namespace {

// A secure store that holds every call until open() and then answers from memory.
class GatedSecureStore final : public QObject, public SecureStore {
    Q_OBJECT
public:
    // The key is taken by value and so lives in the coroutine's own frame, whatever becomes of the
    // caller during the wait.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Suspends until the signal fires, which leaves the caller's task unfinished for as long
        // as the test wants.
        co_await qCoro(this, &GatedSecureStore::opened);
        co_return co_await values.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await qCoro(this, &GatedSecureStore::opened);
        co_await values.write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        co_await qCoro(this, &GatedSecureStore::opened);
        co_await values.remove(key);
    }
    // Releases only the calls already waiting. One made afterwards waits for another signal, so a
    // service call that went on to a second store operation would never end, and await would stop
    // the program at its limit.
    void open() { emit opened(); }
    InMemorySecureStore values;

signals:
    void opened();
};

} // namespace

class TestStorageOutlivedByItsCalls : public QObject {
    Q_OBJECT
private slots:
    void callEndsWithoutTouchingTheService_data();
    void callEndsWithoutTouchingTheService();
};

void TestStorageOutlivedByItsCalls::callEndsWithoutTouchingTheService_data()
{
    // Calls without a result are handed back as the service's own task; those with a result need a
    // wrapper to fit the signature.
    QTest::addColumn<StorageCall>("call");
    QTest::addRow("getToken") << StorageCall([](StorageService& s) -> QCoro::Task<> { co_await s.getToken(); });
    QTest::addRow("setToken") << StorageCall([](StorageService& s) { return s.setToken(QStringLiteral("t")); });
    QTest::addRow("removeToken") << StorageCall([](StorageService& s) { return s.removeToken(); });
    QTest::addRow("getVaultSecretKey") << StorageCall(
        [](StorageService& s) -> QCoro::Task<> { co_await s.getVaultSecretKey(); });
    QTest::addRow("setVaultKey") << StorageCall(
        [](StorageService& s) { return s.setVaultKey(QStringLiteral("pk"), QStringLiteral("sk")); });
    QTest::addRow("removeVaultKey") << StorageCall([](StorageService& s) { return s.removeVaultKey(); });
    QTest::addRow("isVaultSecureStorageAvailable")
        << StorageCall([](StorageService& s) -> QCoro::Task<> { co_await s.isVaultSecureStorageAvailable(); });
}

void TestStorageOutlivedByItsCalls::callEndsWithoutTouchingTheService()
{
    QFETCH(StorageCall, call);
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    // The store and the preferences outlive the call; only the service between them goes away.
    GatedSecureStore store;
    // The service's memory is poisoned as soon as it is destroyed, so a call that touched it after the store
    // answered would follow a garbage reference here even without a sanitizer.
    alignas(StorageService) std::byte memory[sizeof(StorageService)];
    // Built in a local buffer, because that memory still belongs to this function after the
    // destructor has run and may be overwritten. A service on the heap would take its memory with
    // it.
    auto* service = new (memory) StorageService(preferences, store);
    // A QCoro task starts at once and runs up to its first wait, so the call is already inside the
    // store when the next line destroys the service.
    QCoro::Task<> running = call(*service);
    service->~StorageService();
    // Every byte becomes 0xA5, so no pointer or reference of the old object keeps a usable value.
    std::memset(memory, 0xA5, sizeof memory);
    store.open();
    // Waits for the resumed call to finish and rethrows an exception it may end with.
    await(std::move(running));
}

// The preferences file is its owner's alone, on a real file: made 0600 whatever the process's umask lets
// through, and an existing file that others may read narrowed when it is opened, its settings kept.
class TestPreferencesFileMode : public QObject {
    Q_OBJECT
private slots:
    void ownerOnly_data();
    void ownerOnly();
};

void TestPreferencesFileMode::ownerOnly_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<bool>("inMissingFolder");
    QTest::addRow("a new file") << -1 << false;
    QTest::addRow("a new file in a folder not made yet") << -1 << true;
    QTest::addRow("an existing file readable by all") << 0644 << false;
    QTest::addRow("an existing file writable by all") << 0666 << false;
    QTest::addRow("an existing file readable by the group") << 0640 << false;
    QTest::addRow("an existing private file stays as it is") << 0600 << false;
}

void TestPreferencesFileMode::ownerOnly()
{
    QFETCH(int, existingMode);
    QFETCH(bool, inMissingFolder);
    QTemporaryDir dir;
    // In the second case the folder does not exist either, so the preferences have to create it
    // along with the file.
    const QString path =
        dir.filePath(inMissingFolder ? QStringLiteral("Korvane/korvane.ini") : QStringLiteral("korvane.ini"));
    // A file created with the common mode 0666 ends up as 0666 & ~022 = 0644, so 0600 below has to
    // be the work of Preferences and not of a strict umask.
    const mode_t umaskBefore = ::umask(022); // the usual one: new files readable by all
    // The umask belongs to the whole process. The guard puts it back even when a failed check
    // leaves the function early.
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    // The mask drops the file type: a regular private file has st_mode 0100600, which gives 0600.
    // A file that cannot be examined gives -1, which matches no expected mode.
    const auto modeOf = [&path] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    if (existingMode >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written by hand, so that the file has content that did not pass through Preferences and
        // must survive the narrowing.
        file.write("[General]\nkqt-theme=light\n");
        file.close();
        // Set explicitly, because the umask above would cut a mode of 0666 to 0644 at creation.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }

    Preferences preferences(path);
    if (existingMode >= 0) {
        QCOMPARE(modeOf(), 0600); // narrowed on opening, before anything is written
        QCOMPARE(preferences.text(QStringLiteral("kqt-theme")), std::optional<QString>(QStringLiteral("light")));
    }
    // For the rows without a file this write creates it. For the others it shows that saving keeps
    // the mode: a file replaced by a new one could fall back to 0644.
    preferences.setText(QStringLiteral("kqt-private-device-id"), QStringLiteral("device-1"));
    QCOMPARE(modeOf(), 0600);
    preferences.setFlag(QStringLiteral("kqt-vault-key-remembered"), true);
    preferences.remove(QStringLiteral("kqt-private-device-id"));
    // Asked again after a flag and a removal, since each change may write the file anew.
    QCOMPARE(modeOf(), 0600);
    QVERIFY(preferences.flag(QStringLiteral("kqt-vault-key-remembered")));
}

// Written out instead of using a test macro, because several classes run in one program and the
// contracts run more than once. The exit code is the number of failed class runs, so 0 means that
// all passed.
int main(int argc, char** argv)
{
    // Has to exist before the first test: the event loops, timers and sockets used above depend on
    // it.
    QCoreApplication app(argc, argv);
    int failed = 0;
    // The only run with a working store, and so the only one that includes the store's own cases.
    failed += runStorageContracts(
        argc, argv, QStringLiteral("in-memory"), [] { return std::make_unique<InMemorySecureStore>(); }, true);
    failed += runStorageContracts(
        argc, argv, QStringLiteral("always failing"), [] { return std::make_unique<AlwaysFailingSecureStore>(); },
        false);
    // Needs an environment without a reachable session bus; on a working keyring the expectations
    // passed here would not hold.
    failed += runStorageContracts(
        argc, argv, QStringLiteral("qtkeychain without a session bus"),
        [] { return std::make_unique<KeychainSecureStore>(); }, false);
    TestStorageFaults faults;
    // A failure is only counted, so the remaining classes still run and report.
    failed += QTest::qExec(&faults, argc, argv) != 0;
    TestSignOutWithARefusingStore signOut;
    failed += QTest::qExec(&signOut, argc, argv) != 0;
    TestStorageOutlivedByItsCalls outlived;
    failed += QTest::qExec(&outlived, argc, argv) != 0;
    TestPreferencesFileMode fileMode;
    failed += QTest::qExec(&fileMode, argc, argv) != 0;
    return failed;
}

#include "tst_storage.moc"
