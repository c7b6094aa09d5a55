#pragma once

#include "services/SecureStore.h"
#include "services/StorageService.h"

#include "StoreFixtures.h"

#include <QObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace korvane {

// One contract for every secure store, and one for local storage over every secure store: each test class
// below is run against several implementations (the qtkeychain store in a real keyring, the in-memory store,
// a store that always fails, the qtkeychain store without a session bus). The fault fixtures are shared
// with the other tests of the core (tests/support/StoreFixtures.h).

using SecureStoreFactory = std::function<std::unique_ptr<SecureStore>()>;

// Rows for a store that works: values come back as written, absent keys read as none.
class SecureStoreContract : public QObject {
    Q_OBJECT
public:
    SecureStoreContract(QString implementation, SecureStoreFactory make);

private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void overwriteKeepsTheLastValue();
    void missingKeyReadsAsNone();
    void removeTwiceIsFine();
    void keysAreIndependent();

private:
    QString _implementation;
    SecureStoreFactory _make;
    std::unique_ptr<SecureStore> _store;
};

// Local storage over a secure store that works (storeWorks) or is unavailable.
class StorageContract : public QObject {
    Q_OBJECT
public:
    StorageContract(QString implementation, SecureStoreFactory make, bool storeWorks);

private slots:
    void init();
    void cleanup();

    void tokenOnAFreshInstanceIsNoneAndCached();
    void tokenSurvivesTheInstanceOnlyWithAWorkingStore();
    void tokenNeverReachesThePreferencesFile();
    void plainTokenCopyIsRemovedAndNotUsed();
    void repeatedReadsGiveTheSameToken();
    void removeTokenForgetsIt();
    void tokenCacheSeesSetBeforeTheWriteEnds();

    void vaultKeyRememberedOnlyWithAWorkingStore();
    void removeVaultKeyForgetsEverythingButKeepFlag();
    void plainSecretKeyCopyIsRemoved_data();
    void plainSecretKeyCopyIsRemoved();
    void emptySecretKeyCountsAsNone();
    void secureStorageProbeLeavesNothingBehind();

    void preferenceValues_data();
    void preferenceValues();

private:
    std::unique_ptr<StorageService> freshService();
    QString preferencesText() const;

    QString _implementation;
    SecureStoreFactory _make;
    bool _storeWorks;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Preferences> _preferences;
    std::unique_ptr<SecureStore> _store;
};

// Runs the classes against the store of `implementation`; returns the number of failed classes.
int runStorageContracts(int argc, char** argv, const QString& implementation, const SecureStoreFactory& make,
                        bool storeWorks);

} // namespace korvane
