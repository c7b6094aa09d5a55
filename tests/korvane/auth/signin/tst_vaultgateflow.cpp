// The vault gate's decisions, without widgets, against the fake account service: the password checks, creating
// and unlocking a vault, the remember step with an available, a missing and a refusing secure store, the reset,
// and how failures read.

#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace korvane;
using Problem = VaultGateState::Problem;
Q_DECLARE_METATYPE(Problem)
Q_DECLARE_METATYPE(VaultGateMode)

namespace {

const QString kMaster = QStringLiteral("correct horse");

// A keyring that takes everything but the vault's secret key (a write refused, as by a locked collection);
// with `probeToo` it refuses the availability probe as well, as a keyring whose unlock prompt was dismissed.
class RefusingVaultKeyStore final : public SecureStore {
public:
    explicit RefusingVaultKeyStore(bool probeToo = false)
        : _probeToo(probeToo)
    {}
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const std::optional<QString> value = _values.contains(key) ? std::optional(_values.value(key)) : std::nullopt;
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (key.contains(QLatin1String(StorageKeys::vaultSecretKey)) ||
            (_probeToo && key.contains(QLatin1String(StorageKeys::vaultSecureStorageCheck))))
            throw SecureStoreError("secure store: write of \"" + key.toStdString() +
                                   "\" failed: Cannot create an item in a locked collection");
        _values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        _values.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> _values;
    bool _probeToo;
};

enum class Store { InMemory, Missing, RefusingVaultKey, LockedKeyring };

} // namespace

Q_DECLARE_METATYPE(Store)

class TestVaultGateFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init() { QVERIFY(_fake.reset()); }
    void cleanup()
    {
        _flow.reset();
        _h.reset();
    }

    // The checks before any work: neither the crypto service nor the account service is asked.
    void checks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<Problem>("problem");
        QTest::addRow("seven characters") << "1234567"
                                          << "1234567" << Problem::passwordTooShort;
        QTest::addRow("eight pass the length check") << "12345678"
                                                     << "12345679" << Problem::passwordsDiffer;
        QTest::addRow("differs in case") << "Password"
                                         << "password" << Problem::passwordsDiffer;
        QTest::addRow("trailing blank") << "password"
                                        << "password " << Problem::passwordsDiffer;
    }

    void checks()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(Problem, problem);
        VaultGateFlow& flow = open(VaultGateMode::create);
        QList<bool> submitting;
        flow.watch(&flow, [&](const VaultGateState& s) { submitting << s.submitting; });
        testwait::await(flow.submit(password, confirmation));
        QCOMPARE(flow.state().problem, problem);
        QCOMPARE(submitting, (QList<bool>{true, false}));
        QVERIFY(bodiesOf(QStringLiteral("/api/auth/vault")).isEmpty());
        QVERIFY(_h->log.contains(QStringLiteral("report:vault/vault.create")));
    }

    // Create: PUT "/auth/vault", unlocked, remembered with the keep flag, and the session rechecked so that the
    // account has its vault (the root then shows the home screen).
    void createStoresUnlocksAndRemembers()
    {
        VaultGateFlow& flow = open(VaultGateMode::create);
        StorageService& storage = _h->registry->read(storageServiceProvider);
        flow.setRemember(true);
        flow.setKeep(true);
        testwait::await(flow.submit(kMaster, kMaster));
        QCOMPARE(flow.state().problem, Problem::none);
        QVERIFY(!flow.state().submitting);
        AuthNotifier& auth = _h->registry->read(authProvider);
        QVERIFY(auth.state().user->vaultSetup);
        QVERIFY(!_h->registry->read(vaultProvider).state().isLocked());
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/vault")).size(), 1);
        QVERIFY(testwait::await(storage.hasRememberedVaultKey()));
        QVERIFY(testwait::await(storage.getKeepVaultAfterLogout()));
        QCOMPARE(testwait::await(storage.getVaultPublicKey()), auth.state().user->publicKey);
    }

    // Unlock: the settings read shows what this device remembers; a wrong password reads as such and leaves the
    // vault locked; the right one with remember off removes the remembered key and stores the keep flag off,
    // whatever it was.
    void unlock()
    {
        makeVault();
        StorageService& storage = _h->registry->read(storageServiceProvider);
        VaultNotifier& vault = _h->registry->read(vaultProvider);
        testwait::await(storage.setVaultKey(QStringLiteral("cHVi"), QStringLiteral("c2Vj")));
        testwait::await(storage.setKeepVaultAfterLogout(true));
        VaultGateFlow& flow = open(VaultGateMode::unlock);
        QVERIFY(flow.state().settingsLoaded && flow.state().remember && flow.state().keep);

        testwait::await(flow.submit(QStringLiteral("wrong horse"), QString()));
        QCOMPARE(flow.state().problem, Problem::incorrectPassword);
        QVERIFY(vault.state().isLocked());

        flow.setRemember(false);
        testwait::await(flow.submit(kMaster, QString()));
        QCOMPARE(flow.state().problem, Problem::none);
        QVERIFY(!vault.state().isLocked());
        QVERIFY(!testwait::await(storage.hasRememberedVaultKey()));
        QVERIFY(!testwait::await(storage.getKeepVaultAfterLogout()));
    }

    // Without a secure store, remember on: unlocking still succeeds; remember goes off and cannot be switched on
    // again; nothing is stored and the keep flag stays as it was.
    void unlockWithoutSecureStore()
    {
        makeVault(Store::Missing);
        StorageService& storage = _h->registry->read(storageServiceProvider);
        testwait::await(storage.setKeepVaultAfterLogout(true));
        VaultGateFlow& flow = open(VaultGateMode::unlock);
        flow.setRemember(true);
        testwait::await(flow.submit(kMaster, QString()));
        QVERIFY(!_h->registry->read(vaultProvider).state().isLocked());
        QCOMPARE(flow.state().problem, Problem::storageUnavailable);
        QVERIFY(!flow.state().secureStorageAvailable && !flow.state().remember && !flow.state().keep);
        flow.setRemember(true);
        QVERIFY(!flow.state().remember);
        QVERIFY(!testwait::await(storage.hasRememberedVaultKey()));
        QVERIFY(testwait::await(storage.getKeepVaultAfterLogout()));
        QVERIFY(_h->log.contains(QStringLiteral("report:vault/vault.unlock")));
    }

    // Without a secure store, remember on, create mode: the store is probed before a vault is made, so no vault
    // is stored; the next try (remember now off) makes exactly one.
    void createWithoutSecureStoreMakesOneVault()
    {
        signIn(Store::Missing);
        VaultGateFlow& flow = open(VaultGateMode::create);
        flow.setRemember(true);
        testwait::await(flow.submit(kMaster, kMaster));
        QCOMPARE(flow.state().problem, Problem::storageUnavailable);
        QVERIFY(bodiesOf(QStringLiteral("/api/auth/vault")).isEmpty());
        QVERIFY(_h->registry->read(vaultProvider).state().isLocked());
        QVERIFY(!flow.state().secureStorageAvailable && !flow.state().remember);

        testwait::await(flow.submit(kMaster, kMaster));
        QCOMPARE(flow.state().problem, Problem::none);
        QVERIFY(_h->registry->read(authProvider).state().user->vaultSetup);
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/vault")).size(), 1);
    }

    // The keyring stays locked when the key is to be remembered (its prompt dismissed: the probe refused, or
    // the key's write after the probe): no failure. The vault is made or opened, the account has its one
    // vault, nothing is remembered or reported, and the gate says why in plain words (keyNotRemembered).
    void lockedKeyringGoesOnWithoutRemembering_data()
    {
        QTest::addColumn<VaultGateMode>("mode");
        QTest::addColumn<Store>("store");
        QTest::addRow("create, the probe refused") << VaultGateMode::create << Store::LockedKeyring;
        QTest::addRow("create, the key refused after the probe") << VaultGateMode::create << Store::RefusingVaultKey;
        QTest::addRow("unlock, the probe refused") << VaultGateMode::unlock << Store::LockedKeyring;
        QTest::addRow("unlock, the key refused after the probe") << VaultGateMode::unlock << Store::RefusingVaultKey;
    }

    void lockedKeyringGoesOnWithoutRemembering()
    {
        QFETCH(VaultGateMode, mode);
        QFETCH(Store, store);
        const bool create = mode == VaultGateMode::create;
        if (create)
            signIn(store);
        else
            makeVault(store);
        StorageService& storage = _h->registry->read(storageServiceProvider);
        VaultGateFlow& flow = open(mode);
        flow.setRemember(true);
        flow.setKeep(true);
        testwait::await(flow.submit(kMaster, kMaster));
        QCOMPARE(flow.state().problem, Problem::none);
        QCOMPARE(flow.state().failure, QString());
        QVERIFY(flow.state().keyNotRemembered);
        QVERIFY(!flow.state().remember && !flow.state().keep);
        QVERIFY(flow.state().secureStorageAvailable); // the keyring is there: remembering can be tried again
        QVERIFY(!_h->registry->read(vaultProvider).state().isLocked());
        QVERIFY(_h->registry->read(authProvider).state().user->vaultSetup);
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/vault")).size(), create ? 1 : 0);
        QVERIFY(!testwait::await(storage.hasRememberedVaultKey()));
        QVERIFY(!testwait::await(storage.getKeepVaultAfterLogout()));
        QVERIFY2(!_h->log.join(' ').contains(QStringLiteral("report:vault")), qPrintable(_h->log.join(' ')));
    }

    // Reset: the account's vault goes and the gate stays busy until the root replaces it.
    void reset()
    {
        makeVault();
        VaultGateFlow& flow = open(VaultGateMode::unlock);
        testwait::await(flow.resetVault());
        QVERIFY(!_h->registry->read(authProvider).state().user->vaultSetup);
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/vault/reset")).size(), 1);
        QVERIFY(flow.state().resetting);
        QCOMPARE(flow.state().problem, Problem::none);
    }

    void classify_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<VaultGateMode>("mode");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<QString>("text");
        QTest::addRow("sodium failure when unlocking")
            << "SodiumException: operation has failed" << VaultGateMode::unlock << Problem::incorrectPassword
            << QString();
        QTest::addRow("key mismatch when unlocking")
            << "Private key does not match the public key" << VaultGateMode::unlock << Problem::incorrectPassword
            << QString();
        QTest::addRow("cipher failure when creating is shown as is")
            << "cipher setup failed" << VaultGateMode::create << Problem::failed << "cipher setup failed";
        QTest::addRow("bad base64") << "FormatException: bad input" << VaultGateMode::unlock << Problem::dataInvalid
                                    << QString();
        QTest::addRow("wrong length") << "Invalid length of nonce" << VaultGateMode::create << Problem::dataInvalid
                                      << QString();
        QTest::addRow("an exception prefix goes")
            << "Exception: Vault already exists" << VaultGateMode::create << Problem::failed << "Vault already exists";
    }

    void classify()
    {
        QFETCH(QString, failure);
        QFETCH(VaultGateMode, mode);
        QFETCH(Problem, problem);
        QFETCH(QString, text);
        QString shown;
        QCOMPARE(VaultGateFlow::classify(failure, mode, &shown), problem);
        QCOMPARE(shown, text);
    }

private:
    void makeHarness(Store store)
    {
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        if (store == Store::Missing)
            _h->secureStore = std::make_unique<AlwaysFailingSecureStore>();
        else if (store == Store::RefusingVaultKey || store == Store::LockedKeyring)
            _h->secureStore = std::make_unique<RefusingVaultKeyStore>(store == Store::LockedKeyring);
        _h->makeRegistry();
    }

    // A signed-in demo account.
    void signIn(Store store = Store::InMemory)
    {
        makeHarness(store);
        AuthNotifier& auth = _h->registry->read(authProvider);
        testwait::await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
    }

    // A signed-in account whose vault was made with kMaster.
    void makeVault(Store store = Store::InMemory)
    {
        signIn(store);
        auto crypto = testwait::await(_h->registry->read(sodiumCryptoServiceProvider).future());
        const VaultSetupPayload payload = testwait::await(crypto->createVault(kMaster));
        testwait::await(_h->registry->read(apiServiceProvider).put(QStringLiteral("/auth/vault"), payload.toJson()));
        AuthNotifier& auth = _h->registry->read(authProvider);
        testwait::await(auth.checkAuth());
        QVERIFY(auth.state().user->vaultSetup);
    }

    // The gate's holder over the signed-in account, with its settings read; the request log starts empty.
    VaultGateFlow& open(VaultGateMode mode)
    {
        if (!_h)
            signIn();
        if (!_fake.clearRequests())
            qWarning("the fake's request log could not be cleared");
        _flow = std::make_unique<VaultGateFlow>(vaultGateFlowDependencies(*_h->registry), mode);
        testwait::await(_flow->loadSettings());
        return *_flow;
    }

    QList<QJsonObject> bodiesOf(const QString& path)
    {
        QList<QJsonObject> bodies;
        for (const QJsonValue& r : _fake.requests()) {
            const QJsonObject request = r.toObject();
            if (request.value(QStringLiteral("path")).toString() == path)
                bodies << QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
        }
        return bodies;
    }

    FakeAccountService _fake;
    std::unique_ptr<StartupHarness> _h;
    std::unique_ptr<VaultGateFlow> _flow;
};

QTEST_MAIN(TestVaultGateFlow)
#include "tst_vaultgateflow.moc"
