// The vault belongs to the session that opened it. Each row starts a vault opening for one account (the gate's
// unlock or create, or the remembered-key restore), ends that session while the opening waits, lets the
// opening finish and signs another account in. That account must meet the vault gate: no key pair of the first
// account is held (every pair that was ever published has been wiped), nothing was stored with any account,
// and no key is remembered for the ended session. Against the fake account service, without widgets.
#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"

#include <QJsonArray>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace korvane;

namespace {

const QString kMaster = QStringLiteral("correct horse");
const QString kOther = QStringLiteral("other@korvane.test");
const QString kOtherPassword = QStringLiteral("secret-2");

// A secure store in memory whose operations on keys containing `heldKey` wait while `held` is set, so a test
// can end a session at exactly that wait.
class HeldSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await _waitFor(key);
        std::optional<QString> value = co_await _values.read(key);
        if (key == heldKey)
            ++heldDone;
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await _waitFor(key);
        co_await _values.write(key, std::move(value));
        if (key == heldKey)
            ++heldDone;
    }
    QCoro::Task<> remove(QString key) override { co_await _values.remove(std::move(key)); }

    QString heldKey;
    bool held = false;
    int heldStarted = 0; // held-key operations that have begun
    int heldDone = 0;    // and that have ended

private:
    QCoro::Task<> _waitFor(const QString& key)
    {
        if (key == heldKey)
            ++heldStarted;
        while (held && key == heldKey) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5);
            co_await timer;
        }
    }
    InMemorySecureStore _values;
};

enum class Opening {
    unlock,  // the gate in unlock mode, remember on
    create,  // the gate in create mode, remember on
    restore, // the remembered key read at sign-in (kept after the sign-out)
};

// Where the session ends: while the master key is derived (the next account signs in after the opening has
// finished), or while the secure store answers (the next account signs in before it answers).
enum class EndsDuring { derivation, secureStore };

QString secretOf(const VaultKeyPair& pair)
{
    GuardedBytes::ReadAccess r(pair.secretKey());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<qsizetype>(r.size())).toBase64());
}

} // namespace

Q_DECLARE_METATYPE(Opening)
Q_DECLARE_METATYPE(EndsDuring)

class TestVaultSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init() { QVERIFY(_fake.reset()); }

    void openingOutlivesItsSession_data()
    {
        QTest::addColumn<Opening>("opening");
        QTest::addColumn<EndsDuring>("endsDuring");
        QTest::addRow("unlock: signed out while the key is derived, then another account")
            << Opening::unlock << EndsDuring::derivation;
        QTest::addRow("create: signed out while the key is derived, then another account")
            << Opening::create << EndsDuring::derivation;
        QTest::addRow("create: another account signs in while the secure store is probed")
            << Opening::create << EndsDuring::secureStore;
        QTest::addRow("restore: another account signs in while the remembered key is read")
            << Opening::restore << EndsDuring::secureStore;
    }

    void openingOutlivesItsSession()
    {
        QFETCH(Opening, opening);
        QFETCH(EndsDuring, endsDuring);

        SodiumCryptoService crypto;
        const std::shared_ptr<VaultKeyPair> remembered = crypto.randomBoxKeyPair();
        QJsonObject demo{{"email", FakeAccountService::demoEmail()}};
        if (opening == Opening::restore) {
            QJsonObject vault = fakeVaultPayload();
            vault.insert(QStringLiteral("public_key"), remembered->publicKeyBase64());
            demo.insert(QStringLiteral("vault"), vault);
        }
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{
                 demo, QJsonObject{{"email", kOther}, {"password", kOtherPassword}, {"vault", fakeVaultPayload()}}}}}));

        StartupHarness h(_fake.apiUrl());
        auto store = std::make_unique<HeldSecureStore>();
        HeldSecureStore& held = *store;
        h.secureStore = std::move(store);
        h.realKeyDerivation = true; // the session must end while the key is being derived
        h.makeRegistry();
        ProviderRegistry& r = *h.registry;
        AuthNotifier& auth = r.read(authProvider);
        VaultNotifier& vault = r.read(vaultProvider);
        StorageService& storage = r.read(storageServiceProvider);
        RootStateNotifier& root = r.read(rootStateProvider);
        const auto cryptoService = testwait::await(r.read(sodiumCryptoServiceProvider).future());

        // Every pair the vault ever holds: all of them must be wiped at the end.
        QList<std::shared_ptr<VaultKeyPair>> published;
        vault.watch(&vault, [&](const VaultState& s) {
            if (s.keyPair)
                published << s.keyPair;
        });

        if (opening == Opening::restore) {
            h.storeToken(_fake.signedInToken());
            testwait::await(storage.setVaultKey(remembered->publicKeyBase64(), secretOf(*remembered)));
            testwait::await(storage.setKeepVaultAfterLogout(true));
            held.heldKey = QString::fromLatin1(StorageKeys::vaultSecretKey);
            held.held = true;
        }
        root.start(QString());
        QVERIFY(waitForStartup(r));

        std::unique_ptr<VaultGateFlow> flow;
        std::optional<QCoro::Task<>> submission;
        if (opening == Opening::restore) {
            QVERIFY(auth.state().user);
            QTRY_COMPARE(held.heldStarted, 1);
            QCOMPARE(held.heldDone, 0);
        } else {
            testwait::await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
            if (opening == Opening::unlock) {
                const VaultSetupPayload payload = testwait::await(cryptoService->createVault(kMaster));
                testwait::await(r.read(apiServiceProvider).put(QStringLiteral("/auth/vault"), payload.toJson()));
                testwait::await(auth.checkAuth());
                QVERIFY(auth.state().user->vaultSetup);
            }
            QVERIFY(_fake.clearRequests());
            const VaultGateMode mode = opening == Opening::create ? VaultGateMode::create : VaultGateMode::unlock;
            flow = std::make_unique<VaultGateFlow>(vaultGateFlowDependencies(r), mode);
            testwait::await(flow->loadSettings());
            flow->setRemember(true);
            if (endsDuring == EndsDuring::secureStore) {
                held.heldKey = QString::fromLatin1(StorageKeys::vaultSecureStorageCheck);
                held.held = true;
            }
            submission.emplace(flow->submit(kMaster, kMaster));
            QVERIFY(flow->state().submitting);
            if (endsDuring == EndsDuring::secureStore)
                QTRY_COMPARE(held.heldStarted, 1);
        }

        testwait::await(auth.logout());
        QVERIFY(vault.state().isLocked());
        if (endsDuring == EndsDuring::derivation) {
            testwait::await(std::move(*submission));
            testwait::await(auth.login(kOther, kOtherPassword));
        } else {
            testwait::await(auth.login(kOther, kOtherPassword));
            held.held = false;
            if (submission)
                testwait::await(std::move(*submission));
            else // the first account's read, then the new account's own attempt
                QTRY_COMPARE(held.heldDone, 2);
        }
        QTRY_VERIFY(!testwait::await(storage.hasRememberedVaultKey()));
        QTest::qWait(50); // a few turns for anything still on its way

        QCOMPARE(auth.state().user->email, kOther);
        QVERIFY(vault.state().isLocked());
        QTRY_COMPARE(rootScreenKey(root.state().screen), QStringLiteral("vault-unlock"));
        for (const auto& pair : published)
            QVERIFY2(pair->isReleased(), "a key pair of the ended session is still held");
        for (const QJsonValue& request : _fake.requests())
            QVERIFY2(request.toObject().value(QStringLiteral("path")).toString() != QLatin1String("/api/auth/vault"),
                     "a vault was sent for a session that had ended");
        if (flow) {
            QVERIFY(!flow->state().submitting);
            QCOMPARE(flow->state().problem, VaultGateState::Problem::none);
        }
        QVERIFY(!h.log.contains(QStringLiteral("report:vault/vault.unlock")));
        QVERIFY(!h.log.contains(QStringLiteral("report:vault/vault.create")));
    }

    // The rule of a new session on its own: a pair held when another account signs in is dropped unless it is
    // that account's own.
    void newSessionStartsLocked_data()
    {
        QTest::addColumn<bool>("ownKey");
        QTest::addRow("a pair of another vault is wiped") << false;
        QTest::addRow("the account's own pair stays") << true;
    }

    void newSessionStartsLocked()
    {
        QFETCH(bool, ownKey);
        SodiumCryptoService crypto;
        const std::shared_ptr<VaultKeyPair> pair = crypto.randomBoxKeyPair();
        QJsonObject vault = fakeVaultPayload();
        if (ownKey)
            vault.insert(QStringLiteral("public_key"), pair->publicKeyBase64());
        QVERIFY(_fake.seed(QJsonObject{
            {"users", QJsonArray{QJsonObject{{"email", kOther}, {"password", kOtherPassword}, {"vault", vault}}}}}));
        StartupHarness h(_fake.apiUrl());
        VaultNotifier& vaultHolder = h.registry->read(vaultProvider);
        AuthNotifier& auth = h.registry->read(authProvider);
        testwait::await(auth.checkAuth()); // signed out
        vaultHolder.unlock(pair);          // as a late opening would
        testwait::await(auth.login(kOther, kOtherPassword));
        QCOMPARE(vaultHolder.state().isLocked(), !ownKey);
        QCOMPARE(pair->isReleased(), !ownKey);
    }

private:
    FakeAccountService _fake;
};

QTEST_GUILESS_MAIN(TestVaultSession)
#include "tst_vaultsession.moc"
