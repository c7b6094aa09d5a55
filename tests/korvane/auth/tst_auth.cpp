// The sign-in state against the fake account service, each flow checked as the list of what was published:
// sign-in with and without the challenge, registration, the checks at start, logout, revocation, a user
// switch, and the remembered-key restore.
#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/LocalUserVerification.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SodiumCryptoService.h"

#include <QJsonArray>
#include <QtTest>

using namespace korvane;

namespace {

QString describe(const AuthState& s)
{
    QString text = s.token && s.user ? QStringLiteral("auth:in:%1").arg(s.user->email) : QStringLiteral("auth:out");
    if (s.loading)
        text += QStringLiteral("+loading");
    if (s.error)
        text += u':' + *s.error;
    return text;
}

// Logs the sign-in state, the vault and the tab list, beside the harness's live channel and reports.
void watch(StartupHarness& h)
{
    ProviderRegistry& r = *h.registry;
    // The sign-in notifier serves as context for all three watches. The callbacks hold the harness
    // by reference and append to its log, so it has to outlive them.
    QObject* context = &r.read(authProvider);
    r.read(authProvider).watch(context, [&h](const AuthState& s) { h.log << describe(s); });
    r.read(vaultProvider).watch(context, [&h](const VaultState& v) {
        h.log << (v.isLocked() ? QStringLiteral("vault:locked") : QStringLiteral("vault:unlocked"));
    });
    // Only a change to the default, empty tab state is logged. Other tab changes leave no entry
    // and need no place in the expected lists.
    r.read(tabsProvider).watch(context, [&h](const TabsState& t) {
        if (t == TabsState{})
            h.log << QStringLiteral("tabs:clear");
    });
}

// The second account, seeded by init() with the password "secret-2"; the user switch signs in with
// it.
const QString kOther = QStringLiteral("other@korvane.test");

} // namespace

using Act = std::function<QCoro::Task<>(AuthNotifier&)>;
// Lets a whole flow be a column of a data table: signInFlows_data() stores coroutines as Act
// values and signInFlows() fetches and runs them.
Q_DECLARE_METATYPE(Act)

class TestAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init();

    // Qt Test pairs each slot with the one of the same name plus "_data" and runs it once for each
    // row, so the two names must change together.
    void signInFlows_data();
    void signInFlows();
    void registrationStoresTheTokenBeforePublishing_data();
    void registrationStoresTheTokenBeforePublishing();
    void passwordRecovery();
    void resetVault();
    void startupCheck_data();
    void startupCheck();
    void logoutKeepsOrForgetsTheVaultKey_data();
    void logoutKeepsOrForgetsTheVaultKey();
    void failingLaterCheckTearsDown();
    void userSwitchLocksTheVault();
    void rememberedKeyRestore_data();
    void rememberedKeyRestore();

private:
    // One service process state is shared by all tests; init() puts it back before each row, so
    // nothing a test seeds or registers reaches the next.
    FakeAccountService _fake;
};

// Runs before each row, not just once for each test function. The demo account is not seeded here;
// the tests sign in to it after the reset alone. The two extra accounts serve the two-factor rows
// and the user switch.
void TestAuth::init()
{
    QVERIFY(_fake.reset());
    QVERIFY(_fake.seed(QJsonObject{{"users",
                                    QJsonArray{QJsonObject{{"email", "2fa@korvane.test"},
                                                           {"password", "secret-1"},
                                                           {"two_factor_code", "123456"},
                                                           {"recovery_codes", QJsonArray{"RC-1"}}},
                                               QJsonObject{{"email", kOther}, {"password", "secret-2"}}}}}));
}

void TestAuth::signInFlows_data()
{
    // Each row gives a flow, the text of the exception it should end with, and the complete log in
    // order. An entry too many fails a row just as a missing one does.
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("failure"); // empty: the flow succeeds
    QTest::addColumn<QStringList>("expected");
    const QString demo = FakeAccountService::demoEmail();
    QTest::addRow("login without challenge: published, then the channel and the device list")
        << Act([demo](AuthNotifier& a) { return a.login(demo, FakeAccountService::demoPassword()); }) << QString()
        << QStringList{"auth:out+loading", "auth:in:" + demo, "live:connect", "machines:fetch"};
    // The challenge arrives as an exception, yet it is no error of the state: the second entry is
    // a plain "auth:out" without text, and no report is logged.
    QTest::addRow("login with challenge: loading ends without an error, nothing connects")
        << Act([](AuthNotifier& a) { return a.login(QStringLiteral("2fa@korvane.test"), QStringLiteral("secret-1")); })
        << QStringLiteral("Two-factor authentication required") << QStringList{"auth:out+loading", "auth:out"};
    // Two calls make one log. The first two entries come from the login that stops at the
    // challenge, the other four from the answer to it.
    QTest::addRow("challenge answered with the code") << Act([](AuthNotifier& a) -> QCoro::Task<> {
        QString challenge;
        try {
            co_await a.login(QStringLiteral("2fa@korvane.test"), QStringLiteral("secret-1"));
        } catch (const TwoFactorRequired& e) {
            // The challenge is copied out because the exception is gone once the handler ends, and
            // C++ does not allow co_await inside a handler. The answer is therefore sent after the
            // try block.
            challenge = e.loginChallenge();
        }
        co_await a.verifyTwoFactorLogin(challenge, QStringLiteral("123456"));
    }) << QString() << QStringList{"auth:out+loading",         "auth:out",     "auth:out+loading",
                                   "auth:in:2fa@korvane.test", "live:connect", "machines:fetch"};
    QTest::addRow("challenge answered with a recovery code") << Act([](AuthNotifier& a) -> QCoro::Task<> {
        QString challenge;
        try {
            co_await a.login(QStringLiteral("2fa@korvane.test"), QStringLiteral("secret-1"));
        } catch (const TwoFactorRequired& e) {
            challenge = e.loginChallenge();
        }
        // The seeded code is "RC-1" and the lower-case spelling is sent on purpose: a recovery
        // code has to be accepted whatever its case.
        co_await a.verifyTwoFactorRecovery(challenge, QStringLiteral("rc-1"));
    }) << QString() << QStringList{"auth:out+loading",         "auth:out",     "auth:out+loading",
                                   "auth:in:2fa@korvane.test", "live:connect", "machines:fetch"};
    // The report comes before the state with the error text, so the order of these two entries is
    // part of what is checked.
    QTest::addRow("wrong password: the service's text, reported")
        << Act([demo](AuthNotifier& a) { return a.login(demo, QStringLiteral("nope")); })
        << QStringLiteral("Invalid email or password")
        << QStringList{"auth:out+loading", "report:auth/auth.login", "auth:out:Invalid email or password"};
    // The tag must go on beginning with "revoked": signInFlows() looks at that word to decide
    // whether to revoke the device. No "live:disconnect" or "tabs:clear" is expected, unlike the
    // revocation row of startupCheck_data().
    QTest::addRow("revoked device at sign-in: the answer's text, no revocation flow")
        << Act([demo](AuthNotifier& a) { return a.login(demo, FakeAccountService::demoPassword()); })
        << QStringLiteral("This device has been revoked.")
        << QStringList{"auth:out+loading", "report:auth/auth.login", "auth:out:This device has been revoked."};
}

void TestAuth::signInFlows()
{
    QFETCH(Act, act);
    QFETCH(QString, failure);
    QFETCH(QStringList, expected);
    StartupHarness h(_fake.apiUrl());
    AuthNotifier& auth = h.registry->read(authProvider);
    // The id is read from the harness's own registry before the sign-in, so that the revoked row
    // can name exactly the device that is about to sign in.
    const QString deviceId = testwait::await(h.registry->read(networkDeviceIdServiceProvider).getID());
    if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("revoked")))
        QVERIFY(_fake.seed(QJsonObject{{"revoked_devices", QJsonArray{deviceId}}}));
    auth.endFailedStartupCheck(); // signed out, as after a start without a token
    watch(h);
    // Drops what the set-up and the subscribing may have logged, so that the list holds the
    // entries of the flow alone.
    h.log.clear();
    try {
        testwait::await(act(auth));
        // Reached only when the flow did not throw, which is wrong for a row that names a failure.
        // The opposite case, an unexpected exception, fails in the handler, where its text is
        // compared with the empty string and so gets printed.
        QVERIFY2(failure.isEmpty(), "the flow did not fail");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
    }
    // Retried because the entries for the live channel and the device list may come after the
    // flow's own task has finished.
    QTRY_COMPARE(h.log, expected);
    if (failure.isEmpty()) {
        // A successful sign-in must also give the API client the published token and put the
        // sidebar on the dashboard.
        QCOMPARE(h.api->token(), auth.state().token);
        QCOMPARE(h.registry->read(sidebarViewProvider).value(), Section::dashboard);
        // The session is stored in the background.
        QTRY_COMPARE(testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token))), auth.state().token);
    }
}

void TestAuth::registrationStoresTheTokenBeforePublishing_data()
{
    // The rows differ only in whether the secure store accepts writes. In both the account is
    // registered and the user ends up signed in.
    QTest::addColumn<bool>("keyringRefuses");
    QTest::addRow("stored, then published") << false;
    // The service has made the account: a dismissed keyring prompt keeps the session in memory for the run.
    QTest::addRow("keyring refuses: signed in for this run, refusal reported") << true;
}

void TestAuth::registrationStoresTheTokenBeforePublishing()
{
    QFETCH(bool, keyringRefuses);
    StartupHarness h(_fake.apiUrl(),
                     keyringRefuses ? StartupHarness::Store::RefusesWrites : StartupHarness::Store::InMemory);
    AuthNotifier& auth = h.registry->read(authProvider);
    auth.endFailedStartupCheck();
    // Each row registers its own address, and the loop below finds the mailed code by that
    // address.
    const QString email = keyringRefuses ? QStringLiteral("locked@korvane.test") : QStringLiteral("new@korvane.test");
    const QString password = QStringLiteral("      "); // six blanks are a valid new password
    testwait::await(auth.requestRegistrationCode(QStringLiteral("New"), email, password));
    QCOMPARE(auth.state(), AuthState::signedOut()); // the state is not touched
    QString code;
    for (const QJsonValue& m : _fake.state().value(QStringLiteral("outbox")).toArray())
        if (m.toObject().value(QStringLiteral("to")).toString() == email)
            code = m.toObject().value(QStringLiteral("code")).toString();
    // Without this check a missing mail would show up later as a failed registration, which points
    // at the wrong place.
    QVERIFY(!code.isEmpty());

    // The stored token as seen at the moment each state is published.
    QList<std::optional<QString>> storedAtPublication;
    // The store is read inside the callback, while the state is being published. A read after
    // registerAccount() returned could not tell whether the token was stored before or after the
    // publication.
    auth.watch(&auth, [&](const AuthState&) {
        storedAtPublication << testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token)));
    });
    // Clears the log so that a report found in it at the end belongs to the registration.
    h.log.clear();
    testwait::await(auth.registerAccount(QStringLiteral("New"), email, password, code));
    QVERIFY(auth.state().token);
    QCOMPARE(auth.state().user->email, email);
    QVERIFY(!auth.state().error);
    if (!keyringRefuses) {
        // Two publications are expected: the first, with nothing stored yet, and the signed-in
        // one, by which time the token is there. Publishing before storing would give an empty
        // second value.
        QCOMPARE(storedAtPublication, (QList<std::optional<QString>>{std::nullopt, auth.state().token}));
        return;
    }
    // The secure store refused the write, yet the storage service still returns the token, so
    // callers that read it during this run go on working. The refusal itself shows only as a
    // report.
    QCOMPARE(testwait::await(h.registry->read(storageServiceProvider).getToken()), auth.state().token);
    QVERIFY2(h.log.join(u'\n').contains(QLatin1String("auth.persistSession")), qPrintable(h.log.join(u'\n')));
}

// Walks the whole recovery on one harness: mail, code, reset token, new password, sign-in. The log
// stays empty until that last step.
void TestAuth::passwordRecovery()
{
    StartupHarness h(_fake.apiUrl());
    AuthNotifier& auth = h.registry->read(authProvider);
    auth.endFailedStartupCheck();
    watch(h);
    h.log.clear();
    const QString email = FakeAccountService::demoEmail();
    testwait::await(auth.forgotPassword(email));
    QString code;
    // The mail is picked by its kind, not by its address. That is enough because init() has reset
    // the service and this test asks for one reset only.
    for (const QJsonValue& m : _fake.state().value(QStringLiteral("outbox")).toArray())
        if (m.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("password-reset"))
            code = m.toObject().value(QStringLiteral("code")).toString();
    QVERIFY(!code.isEmpty());
    // The first token is only checked for being there; the reset uses the second. A code spent by
    // its first check would fail at the second call.
    const QString first = testwait::await(auth.verifyPasswordResetCode(email, code));
    // "Back to Code" sends the same digits again.
    const QString resetToken = testwait::await(auth.verifyPasswordResetCode(email, code));
    QVERIFY(!first.isEmpty() && !resetToken.isEmpty());
    testwait::await(auth.resetPasswordWithToken(resetToken, QStringLiteral("new-pw")));
    QVERIFY_THROWS_EXCEPTION(ApiException,
                             testwait::await(auth.verifyPasswordResetCode(email, QStringLiteral("000000"))));
    QCOMPARE(h.log, QStringList{}); // none of them touches the state or reports
    // Signing in with the new password shows that the reset reached the account and was not merely
    // answered with success.
    testwait::await(auth.login(email, QStringLiteral("new-pw")));
    QVERIFY(auth.state().token);
}

void TestAuth::resetVault()
{
    // Gives the demo account a vault before it signs in, so that there is something to reset. The
    // entry names no password, and the demo password below still works.
    QVERIFY(_fake.seed(QJsonObject{
        {"users",
         QJsonArray{QJsonObject{{"email", FakeAccountService::demoEmail()}, {"vault", fakeVaultPayload()}}}}}));
    StartupHarness h(_fake.apiUrl());
    AuthNotifier& auth = h.registry->read(authProvider);
    auth.endFailedStartupCheck();
    // The count at the end of the test covers this call too: had it sent a request, the total
    // would be 2 instead of 1.
    testwait::await(auth.resetVault()); // signed out: no request
    testwait::await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
    QVERIFY(auth.state().user->vaultSetup);
    StorageService& storage = h.registry->read(storageServiceProvider);
    // This key pair is never used to open anything. It is stored only so that its removal, and
    // that of the keep flag set next, can be seen after the reset.
    testwait::await(storage.setVaultKey(QStringLiteral("cHVi"), QStringLiteral("c2Vj")));
    testwait::await(storage.setKeepVaultAfterLogout(true));
    // The vault has to be open beforehand, since the expected list begins with its locking.
    h.registry->read(vaultProvider).unlock(randomKeyPair());
    watch(h);
    h.log.clear();

    testwait::await(auth.resetVault());
    // The vault is locked and the tabs are cleared before the account without a vault is
    // published, so watchers of that state find nothing left of the old vault. There is no
    // "live:disconnect": the session itself goes on.
    QCOMPARE(
        h.log,
        (QStringList{"vault:locked", "tabs:clear", "auth:in:" + FakeAccountService::demoEmail(), "machines:fetch"}));
    QVERIFY(!auth.state().user->vaultSetup); // the root shows the vault gate in create mode
    QVERIFY(!testwait::await(storage.hasRememberedVaultKey()));
    QVERIFY(!testwait::await(storage.getKeepVaultAfterLogout()));
    int resets = 0;
    // Each comparison adds 0 or 1, which counts the posts to the reset path over the whole test,
    // the signed-out call included.
    for (const QJsonValue& r : _fake.requests())
        resets += r.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/api/auth/vault/reset");
    QCOMPARE(resets, 1);
}

void TestAuth::startupCheck_data()
{
    // The rows separate a rejection from a missing answer. A 401, a revoked device or an answer
    // that is no user removes the stored token; a 502 or no connection keeps it for the next
    // start.
    QTest::addColumn<QJsonObject>("meOverride"); // empty: the real answer; {"offline": true}: no service
    QTest::addColumn<bool>("tokenKept");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("known token") << QJsonObject{} << true
                                 << QStringList{"auth:in:" + FakeAccountService::demoEmail(), "live:connect",
                                                "machines:fetch"};
    QTest::addRow("401: token removed") << QJsonObject{{"status", 401},
                                                       {"json", QJsonObject{{"message", "Unauthorized"}}}}
                                        << false << QStringList{"report:auth/auth.checkAuth", "auth:out"};
    QTest::addRow("answer that is no user: token removed")
        << QJsonObject{{"status", 200}, {"json", QJsonObject{{"id", "x"}}}} << false
        << QStringList{"report:auth/auth.checkAuth", "auth:out"};
    // Signed out is published twice: first plainly by the failed check, then with the service's
    // text once the revocation has closed the channel and cleared the tabs.
    QTest::addRow("DEVICE_REVOKED at /auth/me: the revocation flow")
        << QJsonObject{{"status", 403},
                       {"json", QJsonObject{{"message", "This device has been revoked."}, {"code", "DEVICE_REVOKED"}}}}
        << false
        << QStringList{"report:auth/auth.checkAuth", "auth:out", "live:disconnect", "tabs:clear",
                       "auth:out:This device has been revoked."};
    QTest::addRow("server error (502) is no rejection: signed out for this run, token kept")
        << QJsonObject{{"status", 502}, {"json", QJsonObject{{"message", "Bad gateway"}}}} << true
        << QStringList{"report:auth/auth.checkAuth", "auth:out"};
    // Started without a network: nothing answers at all. No rejection either: the next start signs in again.
    QTest::addRow("offline (no answer): signed out for this run, token kept")
        << QJsonObject{{"offline", true}} << true << QStringList{"report:auth/auth.checkAuth", "auth:out"};
}

void TestAuth::startupCheck()
{
    QFETCH(QJsonObject, meOverride);
    QFETCH(bool, tokenKept);
    QFETCH(QStringList, expected);
    const bool offline = meOverride.value(QStringLiteral("offline")).toBool();
    // Offline: an address where nothing listens (port 1 of loopback refuses at once).
    StartupHarness h(offline ? QStringLiteral("http://127.0.0.1:1/api") : _fake.apiUrl());
    // The token is issued by the fake and put in the store before the check, as an earlier run
    // would have left it.
    const QString token = _fake.signedInToken();
    h.storeToken(token);
    // The rows hold only the answer; the path is added here. The offline row is left out because
    // its key is a mark for this test, not an answer to give.
    if (!meOverride.isEmpty() && !offline) {
        meOverride.insert(QStringLiteral("path"), QStringLiteral("/api/auth/me"));
        QVERIFY(!_fake.override(meOverride).isEmpty());
    }
    watch(h);
    h.log.clear();
    testwait::await(h.registry->read(authProvider).checkAuth());
    QTRY_COMPARE(h.log, expected);
    // The retry above stops at the first match and would miss an entry that comes later. Waiting
    // 50 ms and comparing again catches a second publication or a late connect.
    QTest::qWait(50);
    QCOMPARE(h.log, expected);
    // Reads the secure store itself, so the check is about what the next start will find, not
    // about the session in memory.
    QCOMPARE(testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token))),
             tokenKept ? std::optional<QString>(token) : std::nullopt);
}

void TestAuth::logoutKeepsOrForgetsTheVaultKey_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addRow("keep after sign-out: the remembered key stays") << true;
    QTest::addRow("not kept: secret key, public key and both flags go") << false;
}

void TestAuth::logoutKeepsOrForgetsTheVaultKey()
{
    QFETCH(bool, keep);
    StartupHarness h(_fake.apiUrl());
    h.storeToken(_fake.signedInToken());
    StorageService& storage = h.registry->read(storageServiceProvider);
    testwait::await(storage.setVaultKey(QStringLiteral("cHVi"), QStringLiteral("c2Vj")));
    testwait::await(storage.setKeepVaultAfterLogout(keep));
    AuthNotifier& auth = h.registry->read(authProvider);
    testwait::await(auth.checkAuth());
    h.registry->read(vaultProvider).unlock(randomKeyPair());
    watch(h);
    // Removes the requests of the start-up check, so that the search below sees only what the
    // sign-out sends.
    _fake.clearRequests();
    h.log.clear();

    testwait::await(auth.logout());
    // The signed-out state comes last, after the channel, the tabs and the vault. The vault is
    // locked in both rows: the keep flag decides about the stored key, not about the open one.
    QCOMPARE(h.log, (QStringList{"live:disconnect", "tabs:clear", "vault:locked", "auth:out"}));
    QCOMPARE(h.api->token(), std::nullopt);
    QCOMPARE(testwait::await(storage.getToken()), std::nullopt);
    // The secret key is read as well as the flag that says one is remembered, so a key left behind
    // under a cleared flag would fail the second row. The keep flag has to follow: still on in the
    // first row, off in the second.
    QCOMPARE(testwait::await(storage.hasRememberedVaultKey()), keep);
    QCOMPARE(testwait::await(storage.getVaultSecretKey()).has_value(), keep);
    QCOMPARE(testwait::await(storage.getKeepVaultAfterLogout()), keep);
    // The remote sign-out goes in the background with the old token and this device's id.
    QTRY_VERIFY([&] {
        // The log is fetched anew on each retry, because the request is sent in the background.
        // The first sign-out found decides, by whether its body names the device id.
        for (const QJsonValue& r : _fake.requests())
            if (r.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/api/auth/logout"))
                return r.toObject().value(QStringLiteral("body")).toString().contains(QLatin1String("deviceId"));
        return false;
    }());

    // Signed out already: everything is cleared again and nothing is posted.
    _fake.clearRequests();
    testwait::await(auth.logout());
    // Absence can only be checked after giving a background request time to arrive. The count
    // covers requests of every path, not just the sign-out.
    QTest::qWait(100);
    QCOMPARE(_fake.requests().size(), 0);
}

void TestAuth::failingLaterCheckTearsDown()
{
    StartupHarness h(_fake.apiUrl());
    h.storeToken(_fake.signedInToken());
    AuthNotifier& auth = h.registry->read(authProvider);
    testwait::await(auth.checkAuth());
    // An open vault makes the teardown visible: it must stay open through the first failure and be
    // locked by the second.
    h.registry->read(vaultProvider).unlock(randomKeyPair());
    watch(h);
    h.log.clear();

    // A later check the service does not answer keeps the session.
    QVERIFY(!_fake.override(QJsonObject{{"path", "/api/auth/me"}, {"status", 503}}).isEmpty());
    testwait::await(auth.checkAuth());
    // The report is the sole entry, so no state was published, the vault stayed open and the
    // channel was not touched.
    QCOMPARE(h.log, (QStringList{"report:auth/auth.checkAuth"}));
    QVERIFY(auth.state().token);

    // A later check the service rejects ends the session with the full teardown.
    QVERIFY(!_fake.override(QJsonObject{{"path", "/api/auth/me"}, {"status", 401}}).isEmpty());
    h.log.clear();
    testwait::await(auth.checkAuth());
    // A 401 at the start logs only the report and "auth:out". Here a session is running, so the
    // channel, the tabs and the vault are taken down before the signed-out state is published.
    QCOMPARE(h.log,
             (QStringList{"report:auth/auth.checkAuth", "live:disconnect", "tabs:clear", "vault:locked", "auth:out"}));
}

void TestAuth::userSwitchLocksTheVault()
{
    StartupHarness h(_fake.apiUrl());
    AuthNotifier& auth = h.registry->read(authProvider);
    auth.endFailedStartupCheck();
    testwait::await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
    // The pair is kept in a variable of the test so that it can still be asked about its memory
    // after the vault has let go of it.
    const auto pair = randomKeyPair();
    h.registry->read(vaultProvider).unlock(pair);
    watch(h);
    h.log.clear();

    // Another account signs in over this one: the previous vault key pair, tabs and channel must not carry over.
    testwait::await(auth.login(kOther, QStringLiteral("secret-2")));
    // The first account is still shown, with loading, while the second signs in. The teardown
    // stands between the two: were the new account published first, its watchers could meet the
    // old tabs and the old key.
    QTRY_COMPARE(h.log,
                 (QStringList{"auth:in:" + FakeAccountService::demoEmail() + "+loading", "live:disconnect",
                              "tabs:clear", "vault:locked", "auth:in:" + kOther, "live:connect", "machines:fetch"}));
    // The channel must have been opened again with the new account's token, which the log entry
    // "live:connect" alone does not show.
    QCOMPARE(h.live.lastToken, h.registry->read(authProvider).state().token.value_or(QString()));
    // Locking must release the key memory itself, not just drop the vault's hold on it, since the
    // test still holds the pair.
    QVERIFY(pair->isReleased());
}

void TestAuth::rememberedKeyRestore_data()
{
    // The columns vary three things: whose public key is stored, whether the secret key belongs to
    // it, and how the system's verification answers. A key shown to be wrong is removed; a refused
    // or failed verification says nothing about the key, so it stays.
    QTest::addColumn<QString>("storedPublicKey"); // "account": the account's own
    QTest::addColumn<bool>("otherSecret");
    QTest::addColumn<QString>("verification"); // "none" (nothing to ask with), "verified", "refused", "failed"
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<bool>("keyKept");
    QTest::addRow("matching remembered key: unlocked without a prompt") << "account" << false << "none" << true << true;
    QTest::addRow("public key of another vault: removed, stays locked") << "other" << false << "none" << false << false;
    // The public key equals the account's, so comparing public keys is not enough to find this
    // one. The secret key has to be checked against it as well.
    QTest::addRow("secret key of another pair: reported and removed") << "account" << true << "none" << false << false;
    QTest::addRow("verified: unlocked") << "account" << false << "verified" << true << true;
    QTest::addRow("verification refused: locked, key kept") << "account" << false << "refused" << false << true;
    QTest::addRow("verification failed: reported, locked, key kept") << "account" << false << "failed" << false << true;
    // A prompt is expected here although the stored key belongs to another vault, and a granted
    // verification does not save that key from removal.
    QTest::addRow("verified, then another vault's public key: removed")
        << "other" << false << "verified" << false << false;
}

namespace {

// The operating system's verification as a test arranges it; counts the prompts and keeps their reason.
class ScriptedVerification final : public LocalUserVerification {
public:
    explicit ScriptedVerification(QString answer)
        : _answer(std::move(answer))
    {}
    QStringList prompts;

    // With "none" both questions are answered no, which stands for a system that has nothing to
    // ask with. With the other three answers both say yes, so the prompt is reached.
    QCoro::Task<bool> canCheckBiometrics() override { co_return _answer != QLatin1String("none"); }
    QCoro::Task<bool> isDeviceSupported() override { co_return _answer != QLatin1String("none"); }
    QCoro::Task<bool> authenticate(QString reason) override
    {
        // Recorded before the answer is looked at, so a prompt that fails is counted like one that
        // is granted or refused.
        prompts << reason;
        // A verification that breaks throws, while a refused one returns false. The restore has to
        // tell them apart: only the first is reported.
        if (_answer == QLatin1String("failed"))
            throw std::runtime_error("the verification service is not running");
        co_return _answer == QLatin1String("verified");
    }

private:
    QString _answer;
};

} // namespace

void TestAuth::rememberedKeyRestore()
{
    QFETCH(QString, storedPublicKey);
    QFETCH(bool, otherSecret);
    QFETCH(QString, verification);
    QFETCH(bool, unlocked);
    QFETCH(bool, keyKept);
    SodiumCryptoService crypto;
    const auto pair = crypto.randomBoxKeyPair();
    const auto other = crypto.randomBoxKeyPair();
    // The secret key can be read only through an access object, which has to live until the bytes
    // are copied. The returned Base64 text is a copy of its own and stays valid after the access
    // ends.
    const auto secretOf = [](const VaultKeyPair& p) {
        GuardedBytes::ReadAccess r(p.secretKey());
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r.data()), 32).toBase64());
    };
    QJsonObject vault = fakeVaultPayload();
    // The account's vault gets the public key of the first pair, so that pair is the matching one
    // in the rows below.
    vault.insert(QStringLiteral("public_key"), pair->publicKeyBase64());
    QVERIFY(_fake.seed(
        QJsonObject{{"users", QJsonArray{QJsonObject{{"email", FakeAccountService::demoEmail()}, {"vault", vault}}}}}));

    StartupHarness h(_fake.apiUrl());
    ScriptedVerification verifier(verification);
    // The scripted verification has to be in place before the start-up begins, because the restore
    // asks for it on its own.
    h.registry->overrideWith(localUserVerificationProvider, static_cast<LocalUserVerification&>(verifier));
    h.storeToken(_fake.signedInToken());
    StorageService& storage = h.registry->read(storageServiceProvider);
    // Public and secret key are chosen separately. With "account" and otherSecret set, the public
    // key of one pair is stored with the secret key of the other.
    testwait::await(storage.setVaultKey(storedPublicKey == QLatin1String("account") ? pair->publicKeyBase64()
                                                                                    : other->publicKeyBase64(),
                                        secretOf(otherSecret ? *other : *pair)));
    h.watchScreens();
    // The restore is not called directly here: it has to follow from the ordinary start with a
    // stored token.
    h.registry->read(rootStateProvider).start(QString());
    QVERIFY(waitForStartup(*h.registry));
    VaultNotifier& vaultHolder = h.registry->read(vaultProvider);
    // The attempt runs on after the start-up check: each outcome is waited for (a locked vault and a kept key
    // are there from the start, the prompt and the reports come when the attempt gets to them).
    const QStringList asked = verification == QLatin1String("none")
        ? QStringList()
        : QStringList{QStringLiteral("Authenticate to unlock your vault in Korvane.")};
    QTRY_COMPARE(verifier.prompts, asked);
    QTRY_COMPARE(vaultHolder.state().isLocked(), !unlocked);
    QTRY_COMPARE(testwait::await(storage.hasRememberedVaultKey()), keyKept);
    if (otherSecret)
        QTRY_VERIFY(h.log.contains(QStringLiteral("report:vault/vault.restorePersistedKey")));
    if (verification == QLatin1String("failed"))
        QTRY_VERIFY(h.log.contains(QStringLiteral("report:vault/vault.localAuth")));
    // Checks that the vault was opened with the account's own pair and not just with some pair.
    if (unlocked)
        QCOMPARE(vaultHolder.state().publicKey(), std::optional<QString>(pair->publicKeyBase64()));
    // And nothing after it: no unlock later, no second prompt, no report of a step that did not fail.
    QTest::qWait(100);
    QCOMPARE(vaultHolder.state().isLocked(), !unlocked);
    QCOMPARE(verifier.prompts, asked);
    // Compared in both directions: the report has to be there after a failed verification and must
    // be missing after a refused one.
    QCOMPARE(h.log.contains(QStringLiteral("report:vault/vault.localAuth")), verification == QLatin1String("failed"));

    // Once per sign-in: locking again (or a refusal) does not bring a second restore or prompt.
    vaultHolder.lock();
    // Asks for the restore directly, with the vault locked and, in the rows that kept it, the key
    // still stored. Only the memory of the earlier attempt can keep the vault shut here.
    testwait::await(h.registry->read(rootStateProvider).tryRestorePersistedVault());
    QTest::qWait(100);
    QVERIFY(vaultHolder.state().isLocked());
    QCOMPARE(verifier.prompts, asked);
}

// Runs the tests under a plain QCoreApplication, so nothing exercised here may need a GUI
// application object.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
