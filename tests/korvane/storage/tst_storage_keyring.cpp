// Local storage against the platform's real secure store: qtkeychain talking to gnome-keyring over a private
// D-Bus session (tests/fixtures/with-keyring.sh starts both). Last, the keyring is locked with no way to show
// its unlock prompt, which is what a dismissed prompt looks like to the program.
#include "StorageContract.h"

#include "AwaitTask.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

#include <cstdio>

using namespace korvane;

using testwait::await;

// Runs the shared storage contract against KeychainSecureStore on a live keyring, then locks that
// keyring and checks how refused writes surface. main first proves that a write and a remove
// succeed and otherwise exits with 1. initTestCase locks the login collection before the other
// slots run and nothing unlocks it, so this class has to come after the contract. The slots expect
// SecureStoreError for a refusal, as distinct from the errors that stand for a missing store.
class TestLockedKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedWriteIsNoMissingStore();
    void refusedTokenWriteReachesTheCaller();
    void refusedVaultKeyIsNoMissingStore();
};

void TestLockedKeyring::initTestCase()
{
    const QDBusObjectPath login(QStringLiteral("/org/freedesktop/secrets/collection/login"));
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Lock takes an array of object paths, so even a single collection goes in as a list.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{login});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // A normal reply alone does not prove the lock: its first argument lists what was locked at
    // once. Without arguments, value(0) is an invalid variant, the list comes out empty and the
    // check below fails.
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    QVERIFY2(locked.contains(login), "the login keyring did not lock");
}

void TestLockedKeyring::refusedWriteIsNoMissingStore()
{
    KeychainSecureStore store;
    try {
        await(store.write(QStringLiteral("locked-probe"), QStringLiteral("1")));
        QFAIL("a locked keyring took a write");
    } catch (const SecureStoreUnavailable& e) {
        // This handler stands before the accepting one, so an unavailable store cannot pass as a
        // mere refusal.
        QFAIL(
            qPrintable(QStringLiteral("a locked keyring was taken for a missing one: ") + QString::fromUtf8(e.what())));
    } catch (const SecureStoreError&) {}
}

void TestLockedKeyring::refusedTokenWriteReachesTheCaller()
{
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    KeychainSecureStore store;
    StorageService storage(preferences, store);
    // The refusal must reach the caller, yet the same StorageService still hands the token back
    // afterwards.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(storage.setToken(QStringLiteral("tok-locked"))));
    QCOMPARE(await(storage.getToken()), std::optional<QString>(QStringLiteral("tok-locked"))); // this run only
}

void TestLockedKeyring::refusedVaultKeyIsNoMissingStore()
{
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("p.ini")));
    KeychainSecureStore store;
    StorageService storage(preferences, store);
    try {
        await(storage.setVaultKey(QStringLiteral("pub"), QStringLiteral("sec")));
        QFAIL("a locked keyring remembered a vault key");
    } catch (const StorageStateError&) {
        QFAIL("a locked keyring was reported as no secure store");
    } catch (const SecureStoreError&) {}
    // Unlike the token, a vault key whose write was refused must not count as remembered.
    QVERIFY(!await(storage.hasRememberedVaultKey()));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr,
                     "FAIL: no D-Bus session with a keyring (tests/fixtures/with-keyring.sh did not run; "
                     "run scripts/install-deps.sh)\n");
        return 1;
    }
    // The keyring must answer before the contract means anything.
    KeychainSecureStore probe;
    try {
        testwait::await(probe.write(QStringLiteral("keyring-probe"), QStringLiteral("1")));
        // Removing the probe entry keeps it out of the contract's keyring.
        testwait::await(probe.remove(QStringLiteral("keyring-probe")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: the keyring does not answer (%s): run scripts/install-deps.sh\n", e.what());
        return 1;
    }
    int failed = runStorageContracts(
        argc, argv, QStringLiteral("qtkeychain in gnome-keyring"),
        [] { return std::make_unique<KeychainSecureStore>(); }, true);
    TestLockedKeyring locked; // last: the keyring stays locked
    // qExec returns a failure count, reduced here to 0 or 1: a contract result of 2 plus three
    // failures here gives 3.
    failed += QTest::qExec(&locked, argc, argv) != 0;
    return failed;
}

#include "tst_storage_keyring.moc"
