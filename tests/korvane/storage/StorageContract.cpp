/*
 * Runs the same cases against any secure store a factory can build, and against local storage on
 * top of it. The store's own cases run only for a store expected to work; the storage cases run
 * either way, and _storeWorks picks the expected outcome inside them. Each row starts with a new
 * store object and wiped keys, because a real keyring keeps entries between rows. Storage rows
 * share one preferences file and one store between several StorageService objects, a new one
 * standing for a restart of the program. Store and service calls are tasks, and await runs them to
 * their end one by one unless a row holds one back.
 */
#include "StorageContract.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <stdexcept>

#include "AwaitTask.h"

namespace korvane {

using testwait::await;

namespace {

// Three texts that differ from one another, so a mix-up of entries shows, and that are long enough
// not to turn up in the preferences file by chance.
const QString kSecret = QStringLiteral("q0ZsM8rahcgcFF7dFLZrGQBsp8F9DWAzXZM2yPKhIPZ=");
const QString kPublic = QStringLiteral("cHVibGljLWtleS1vZi10aGUtdmF1bHQtMzItYnl0ZXM=");
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.c2Vzc2lvbg.c2lnbmF0dXJl");

// The key constants are plain char text while stores and preferences take QString.
QString k(const char* key)
{
    return QString::fromLatin1(key);
}

// Removes what earlier cases left in a store that outlives them (the keyring).
void wipe(SecureStore& store, const QStringList& extra = {})
{
    // Every key that local storage writes to the secure store in these cases has to be listed, or
    // its value leaks into the next row.
    QStringList keys{k(StorageKeys::token), k(StorageKeys::vaultSecretKey), k(StorageKeys::vaultSecureStorageCheck)};
    keys += extra;
    for (const QString& key : keys) {
        try {
            // Each key has its own try block, so one failure does not keep the others from being
            // removed. Only "unavailable" is swallowed, which lets the wipe run over a store that
            // cannot work; any other error still surfaces.
            await(store.remove(key));
        } catch (const SecureStoreUnavailable&) {}
    }
}

// Used by the store's own cases only. A case that needs a third key has to add it here to have it
// wiped.
const QStringList kContractKeys{QStringLiteral("contract-a"), QStringLiteral("contract-b")};

} // namespace

// ---- SecureStoreContract

SecureStoreContract::SecureStoreContract(QString implementation, SecureStoreFactory make)
    : _implementation(std::move(implementation))
    , _make(std::move(make))
{}

// Wiping before the row, not after it, gives a clean start even when the previous row stopped
// halfway.
void SecureStoreContract::init()
{
    _store = _make();
    wipe(*_store, kContractKeys);
}

void SecureStoreContract::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("base64 vault key") << kSecret;
    QTest::addRow("session token with dots") << kToken;
    // Characters outside Latin-1 show whether the store keeps the encoding intact on the way in
    // and out.
    QTest::addRow("non-ASCII text") << QStringLiteral("Schlüssel – 鍵 – ключ");
    // The mix of \n and \r\n must come back unchanged: a store that normalises line ends fails
    // here.
    QTest::addRow("text with quotes and line breaks") << QStringLiteral("a \"b\"\n'c'\r\nd");
    // 4096 ASCII characters, which take 4096 bytes in UTF-8.
    QTest::addRow("4 KiB text") << QString(4096, QLatin1Char('x'));
}

void SecureStoreContract::roundTrip()
{
    QFETCH(QString, value);
    await(_store->write(QStringLiteral("contract-a"), value));
    QCOMPARE(await(_store->read(QStringLiteral("contract-a"))), std::optional<QString>(value));
    // Another instance over the same platform store sees it too (the in-memory store is per instance).
    if (_implementation != QLatin1String("in-memory"))
        QCOMPARE(await(_make()->read(QStringLiteral("contract-a"))), std::optional<QString>(value));
}

void SecureStoreContract::overwriteKeepsTheLastValue()
{
    await(_store->write(QStringLiteral("contract-a"), QStringLiteral("first")));
    // The second write meets an existing entry and has to replace it, neither failing nor keeping
    // the old value.
    await(_store->write(QStringLiteral("contract-a"), QStringLiteral("second")));
    QCOMPARE(await(_store->read(QStringLiteral("contract-a"))), std::optional<QString>(QStringLiteral("second")));
}

void SecureStoreContract::missingKeyReadsAsNone()
{
    // Nothing is written first: the row relies on init() having removed the key. An absent key is
    // an empty result, not an exception.
    QCOMPARE(await(_store->read(QStringLiteral("contract-a"))), std::nullopt);
}

void SecureStoreContract::removeTwiceIsFine()
{
    await(_store->write(QStringLiteral("contract-a"), QStringLiteral("v")));
    await(_store->remove(QStringLiteral("contract-a")));
    // The key is already gone at this point, and removing it must still end without an exception.
    await(_store->remove(QStringLiteral("contract-a")));
    QCOMPARE(await(_store->read(QStringLiteral("contract-a"))), std::nullopt);
}

void SecureStoreContract::keysAreIndependent()
{
    await(_store->write(QStringLiteral("contract-a"), QStringLiteral("A")));
    await(_store->write(QStringLiteral("contract-b"), QStringLiteral("B")));
    await(_store->remove(QStringLiteral("contract-a")));
    QCOMPARE(await(_store->read(QStringLiteral("contract-a"))), std::nullopt);
    QCOMPARE(await(_store->read(QStringLiteral("contract-b"))), std::optional<QString>(QStringLiteral("B")));
}

// ---- StorageContract

StorageContract::StorageContract(QString implementation, SecureStoreFactory make, bool storeWorks)
    : _implementation(std::move(implementation))
    , _make(std::move(make))
    , _storeWorks(storeWorks)
{}

// The folder is new for each row, so the preferences start without a file, while the store may be
// an old one behind a new object and needs the wipe.
void StorageContract::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _preferences = std::make_unique<Preferences>(_dir->filePath(QStringLiteral("preferences.ini")));
    _store = _make();
    wipe(*_store);
}

void StorageContract::cleanup()
{
    // The store is still null if init() stopped at its check of the folder.
    if (_store)
        wipe(*_store);
    // Released in the reverse order of init(), so the preferences are closed before their folder
    // is deleted.
    _store.reset();
    _preferences.reset();
    _dir.reset();
}

// The new service has nothing cached, so what it returns must come from the preferences or the
// store. It works on objects that cleanup() frees and must not be kept beyond the row.
std::unique_ptr<StorageService> StorageContract::freshService()
{
    return std::make_unique<StorageService>(*_preferences, *_store);
}

// Reads the file itself, not through Preferences, to see what is really on disk. A file that
// cannot be opened gives an empty text, in which no secret can be found; a row that wants more
// than that has to make sure the file exists.
QString StorageContract::preferencesText() const
{
    QFile f(_preferences->filePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void StorageContract::tokenOnAFreshInstanceIsNoneAndCached()
{
    auto storage = freshService();
    // This first read is what fills the cache with "none".
    QCOMPARE(await(storage->getToken()), std::nullopt);
    // Put a token behind the service's back: the cached "none" must win until the instance is renewed.
    if (_storeWorks)
        await(_store->write(k(StorageKeys::token), kToken));
    QCOMPARE(await(storage->getToken()), std::nullopt);
}

void StorageContract::tokenSurvivesTheInstanceOnlyWithAWorkingStore()
{
    // The temporary service lives until the end of the full expression, so the write has finished
    // before it is destroyed. With an unavailable store the call must still end without an
    // exception.
    await(freshService()->setToken(kToken));
    const auto later = await(freshService()->getToken());
    if (_storeWorks)
        QCOMPARE(later, std::optional<QString>(kToken));
    else
        QCOMPARE(later, std::nullopt); // kept in memory for the run only
}

void StorageContract::tokenNeverReachesThePreferencesFile()
{
    auto storage = freshService();
    await(storage->setTheme(QStringLiteral("light"))); // make sure the file exists
    await(storage->setToken(kToken));
    // Holds without a working store too, since this instance keeps the token in memory; the file
    // is therefore examined while a token is in use.
    QCOMPARE(await(storage->getToken()), std::optional<QString>(kToken));
    QVERIFY(QFile::exists(_preferences->filePath()));
    QVERIFY2(!preferencesText().contains(kToken), qPrintable(preferencesText()));
    // Not even the name of the entry may be there, which also rules out a token stored in some
    // changed form.
    QVERIFY(!preferencesText().contains(k(StorageKeys::token)));
}

void StorageContract::plainTokenCopyIsRemovedAndNotUsed()
{
    // Plants a token under the same key, but in the preferences, where it does not belong.
    _preferences->setText(k(StorageKeys::token), QStringLiteral("plain-text-token"));
    auto storage = freshService();
    QCOMPARE(await(storage->getToken()), std::nullopt);
    // The read above is the only call made, so reading alone has to delete the copy.
    QVERIFY(!_preferences->contains(k(StorageKeys::token)));
}

void StorageContract::repeatedReadsGiveTheSameToken()
{
    auto storage = freshService();
    await(storage->setToken(kToken));
    QCOMPARE(await(storage->getToken()), std::optional<QString>(kToken));
    QCOMPARE(await(storage->getToken()), std::optional<QString>(kToken));
    // A second instance starts with an empty cache. What it finds depends on the store, so the row
    // only asks that its two reads agree.
    auto reader = freshService();
    const auto first = await(reader->getToken());
    QCOMPARE(await(reader->getToken()), first);
}

void StorageContract::removeTokenForgetsIt()
{
    auto storage = freshService();
    await(storage->setToken(kToken));
    await(storage->removeToken());
    QCOMPARE(await(storage->getToken()), std::nullopt);
    // The check above can be met from memory; a new instance shows that the token has left the
    // store as well.
    QCOMPARE(await(freshService()->getToken()), std::nullopt);
}

void StorageContract::tokenCacheSeesSetBeforeTheWriteEnds()
{
    auto storage = freshService();
    // Start the write without waiting for it, then read at once.
    auto writing = storage->setToken(kToken);
    // The write may still be under way here, so the answer has to come from memory, which setToken
    // must update before it waits for the store.
    QCOMPARE(await(storage->getToken()), std::optional<QString>(kToken));
    // Finished before the removal starts, so that a late write cannot put the token back.
    await(writing);
    auto removing = storage->removeToken();
    QCOMPARE(await(storage->getToken()), std::nullopt);
    await(removing);
}

void StorageContract::vaultKeyRememberedOnlyWithAWorkingStore()
{
    auto storage = freshService();
    if (_storeWorks) {
        await(storage->setVaultKey(kPublic, kSecret));
        QCOMPARE(await(storage->getVaultSecretKey()), std::optional<QString>(kSecret));
        QCOMPARE(await(storage->getVaultPublicKey()), std::optional<QString>(kPublic));
        QVERIFY(await(storage->hasRememberedVaultKey()));
        QVERIFY(!preferencesText().contains(kSecret));
        return;
    }
    // Something remembered earlier is forgotten as well.
    _preferences->setText(k(StorageKeys::vaultPublicKey), QStringLiteral("old-public"));
    _preferences->setFlag(k(StorageKeys::vaultKeyRemembered), true);
    try {
        // Unlike a token, a vault key is not kept for the run only: without a store the call has
        // to fail.
        await(storage->setVaultKey(kPublic, kSecret));
        QFAIL("setVaultKey succeeded without a secure store");
    } catch (const StorageStateError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Secure vault storage is not available."));
    }
    QCOMPARE(await(storage->getVaultSecretKey()), std::nullopt);
    QCOMPARE(await(storage->getVaultPublicKey()), std::nullopt);
    QVERIFY(!await(storage->hasRememberedVaultKey()));
    QVERIFY(!preferencesText().contains(kSecret));
}

void StorageContract::removeVaultKeyForgetsEverythingButKeepFlag()
{
    auto storage = freshService();
    // Skipped without a working store, where this call throws; the removal is then tested on the
    // planted copy alone.
    if (_storeWorks)
        await(storage->setVaultKey(kPublic, kSecret));
    _preferences->setText(k(StorageKeys::vaultSecretKey), kSecret); // a stray plain copy
    // Set before the removal, so the later check proves that the flag survives it.
    await(storage->setKeepVaultAfterLogout(true));
    await(storage->removeVaultKey());
    QCOMPARE(await(storage->getVaultSecretKey()), std::nullopt);
    QCOMPARE(await(storage->getVaultPublicKey()), std::nullopt);
    QVERIFY(!await(storage->hasRememberedVaultKey()));
    QVERIFY(!_preferences->contains(k(StorageKeys::vaultSecretKey)));
    QVERIFY(await(storage->getKeepVaultAfterLogout()));
    await(storage->setKeepVaultAfterLogout(false));
    QVERIFY(!await(storage->getKeepVaultAfterLogout()));
    // Switching the flag off deletes its entry instead of storing false.
    QVERIFY(!_preferences->contains(k(StorageKeys::vaultKeepAfterLogout)));
}

void StorageContract::plainSecretKeyCopyIsRemoved_data()
{
    QTest::addColumn<bool>("secretInSecureStore");
    QTest::addRow("no secret in the secure store: copy removed, none returned") << false;
    QTest::addRow("secret in the secure store: it wins, the copy is never returned") << true;
}

void StorageContract::plainSecretKeyCopyIsRemoved()
{
    QFETCH(bool, secretInSecureStore);
    // The row ends early and counts as passed.
    if (secretInSecureStore && !_storeWorks)
        return; // nothing can be in an unavailable store
    if (secretInSecureStore)
        await(_store->write(k(StorageKeys::vaultSecretKey), kSecret));
    _preferences->setText(k(StorageKeys::vaultSecretKey), QStringLiteral("plain-copy"));
    // One read by a new service does all the work: it has to pick the right value and, when the
    // store has none, delete the plain copy.
    const auto secret = await(freshService()->getVaultSecretKey());
    if (secretInSecureStore) {
        QCOMPARE(secret, std::optional<QString>(kSecret));
    } else {
        QCOMPARE(secret, std::nullopt);
        QVERIFY(!_preferences->contains(k(StorageKeys::vaultSecretKey)));
    }
}

void StorageContract::emptySecretKeyCountsAsNone()
{
    if (!_storeWorks)
        return;
    await(_store->write(k(StorageKeys::vaultSecretKey), QString()));
    QCOMPARE(await(freshService()->getVaultSecretKey()), std::nullopt);
}

void StorageContract::secureStorageProbeLeavesNothingBehind()
{
    auto storage = freshService();
    // The probe reports an unusable store as false and does not throw.
    QCOMPARE(await(storage->isVaultSecureStorageAvailable()), _storeWorks);
    // Asked of the store directly, and only where it works, since the read would throw otherwise.
    if (_storeWorks)
        QCOMPARE(await(_store->read(k(StorageKeys::vaultSecureStorageCheck))), std::nullopt);
    QVERIFY(!_preferences->contains(k(StorageKeys::vaultSecureStorageCheck)));
}

void StorageContract::preferenceValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addRow("theme") << k(StorageKeys::theme) << QStringLiteral("light");
    QTest::addRow("language") << k(StorageKeys::language) << QStringLiteral("chinese-simplified");
    QTest::addRow("legacy device id, written by older versions")
        << k(StorageKeys::legacyDeviceId) << QStringLiteral("legacy-7f3a");
}

void StorageContract::preferenceValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    auto storage = freshService();
    // Picks the getter that belongs to the row's key; whatever is neither theme nor language is
    // the device id.
    auto read = [&]() -> std::optional<QString> {
        if (key == k(StorageKeys::theme))
            return await(storage->getTheme());
        if (key == k(StorageKeys::language))
            return await(storage->getLanguage());
        return await(storage->getDeviceId());
    };
    // A value that was never set reads as none, not as some default.
    QCOMPARE(read(), std::nullopt);
    if (key == k(StorageKeys::theme))
        await(storage->setTheme(value));
    else if (key == k(StorageKeys::language))
        await(storage->setLanguage(value));
    else
        _preferences->setText(key, value);
    QCOMPARE(read(), std::optional<QString>(value));
    // A second file object over the same path sees the committed value: it is on disk.
    QCOMPARE(Preferences(_preferences->filePath()).text(key), std::optional<QString>(value));
}

// Each class counts once, however many of its functions fail: three failures in the store's cases
// and none in the storage cases return 1, so the result lies between 0 and 2.
int runStorageContracts(int argc, char** argv, const QString& implementation, const SecureStoreFactory& make,
                        bool storeWorks)
{
    int failed = 0;
    // With a store that cannot work these cases would all fail on the first call, so they are left
    // out.
    if (storeWorks) {
        SecureStoreContract store(implementation, make);
        failed += QTest::qExec(&store, argc, argv) != 0;
    }
    StorageContract storage(implementation, make, storeWorks);
    failed += QTest::qExec(&storage, argc, argv) != 0;
    return failed;
}

} // namespace korvane
