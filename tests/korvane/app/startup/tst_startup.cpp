// Start-up of the application core and the root screen choice, against the fake account service with the
// stores in memory (or broken or slow on purpose). No widgets: the screens are what the root state holder
// publishes.

#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "TestPaths.h"

#include "models/User.h"
#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/NetworkDeviceIdService.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace korvane;

namespace {

// Runs the start-up of the whole core and compares what it did: the log of holder events, the REST
// paths the fake saw and the screens the root holder published. The cases that go through the root
// holder prepare faults and stored values first, call start(), then wait with waitForStartup
// before they unlock the vault or push anything. Further cases call the choice function, the
// address reader or single holders directly. This token is the one that _seed() registers for the
// demo user, so storing it means a session the service accepts.
const QString kKnownToken = QStringLiteral("tok-known-session");

// One start-up run: what is stored or broken before it and what must be seen after it. The rows
// name only the fields that differ from the defaults, and designated initialisers have to follow
// the order of declaration, so moving a field here breaks rows that use it.
struct Flow {
    QString storedToken; // empty: none stored
    QString storedTheme; // empty: none stored
    QString storedLanguage;
    bool preferencesBroken = false;
    // Decides which store the harness is built with, as opposed to the preferences, which are
    // broken later on the finished harness.
    bool secureStoreBroken = false;
    QJsonObject overrideSpec; // one fault of the fake, empty: none
    QStringList expected;     // the event log
    QStringList requests;     // REST paths the fake saw, in order
    QString screen;           // root screen after start-up
};

// One row of the screen choice made through the running core. All fields but unlock and afterReset
// describe the state before start() or the first screen expected; those two act on the core after
// start-up.
struct Screens {
    QString storedToken;     // "", "known" or "unknown"
    bool brokenUser = false; // "/auth/me" answers an object that is no user
    bool vaultSetup = false;
    bool unlock = false; // the vault gets a key pair after start-up
    QString startAddress;
    QString expected;
    QString afterReset; // screen after the reset screen completes; empty: no reset screen
};

} // namespace

// The sign-in state with its publication opened up, to publish states that no flow of this build publishes yet
// (a sign-in flow's loading state, a token without a user).
class DrivenAuth final : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    using StateHolder<AuthState>::publish;
};

// Makes the registry build a DrivenAuth with the usual dependencies in place of the plain sign-in
// holder. The cases that cast the holder to DrivenAuth are valid only because they called this
// first, before start-up reads the provider.
void driveAuth(ProviderRegistry& r)
{
    r.override(authProvider, [](ProviderRegistry& r) -> std::unique_ptr<AuthNotifier> {
        return std::make_unique<DrivenAuth>(AuthNotifier::Dependencies{
            .api = r.read(apiServiceProvider),
            .storage = r.read(storageServiceProvider),
            .deviceId = r.read(networkDeviceIdServiceProvider),
            .vault = r.read(vaultProvider),
            .accountId = r.read(workspacePersistenceAccountIdProvider),
            .reporter = r.read(sentryReporterProvider),
        });
    });
}

// Local storage whose start-up reads wait a few turns and then find "light" / "german".
class WaitingStorage final : public StorageService {
public:
    using StorageService::StorageService;
    QCoro::Task<std::optional<QString>> getTheme() override { return _wait(QStringLiteral("light")); }
    QCoro::Task<std::optional<QString>> getLanguage() override { return _wait(QStringLiteral("german")); }
    // Counts the reads that were started, which tells whether a load went on to its next read
    // after its holder had gone.
    int reads = 0;

private:
    // The text is taken by value so that it lives in the coroutine's frame. A reference would
    // point to the caller's temporary, which is gone by the time the timer fires.
    QCoro::Task<std::optional<QString>> _wait(QString value)
    {
        // Counted before the first suspension; after it the coroutine uses nothing but its own
        // frame.
        ++reads;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(20);
        co_await timer;
        co_return value;
    }
};

// These declarations let addColumn and QFETCH carry the row types. They specialise a Qt template
// and so must stand outside the unnamed namespace that holds the structs.
Q_DECLARE_METATYPE(Flow)
Q_DECLARE_METATYPE(Screens)
Q_DECLARE_METATYPE(RootScreenInputs)

class TestStartup : public QObject {
    Q_OBJECT

private:
    FakeAccountService _fake;

    // Gives the fake one user and one token for that user. The vault payload decides the gate
    // after sign-in: with it the account has a vault to unlock, without it the create gate shows.
    // False means the fake did not take the seed.
    bool _seed(bool vaultSetup)
    {
        QJsonObject user{{QStringLiteral("email"), FakeAccountService::demoEmail()}};
        if (vaultSetup)
            user.insert(QStringLiteral("vault"), fakeVaultPayload());
        return _fake.seed(
            QJsonObject{{QStringLiteral("users"), QJsonArray{user}},
                        {QStringLiteral("tokens"), QJsonObject{{kKnownToken, FakeAccountService::demoEmail()}}}});
    }

    static QStringList paths(const QJsonArray& requests)
    {
        QStringList out;
        for (const QJsonValue& r : requests)
            out << r.toObject().value(QStringLiteral("path")).toString();
        return out;
    }

    // Gives the screen at this moment. To prove that no other screen showed in between, a test
    // needs the list that watchScreens() fills.
    static QString screenOf(StartupHarness& h)
    {
        return rootScreenKey(h.registry->read(rootStateProvider).state().screen);
    }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    void init() { QVERIFY2(_fake.reset(), qPrintable(_fake.errorString())); }

    void startupOrder_data()
    {
        QTest::addColumn<Flow>("flow");
        const QString me = QStringLiteral("/api/auth/me");
        const QString providers = QStringLiteral("/api/auth/providers");

        // Without a token there is nobody to ask about, so "/auth/me" is missing from the requests
        // while the configuration is still fetched.
        QTest::addRow("first start, nothing stored: signed out without asking who the user is") << Flow{
            .expected = {"theme:dark", "runtimeConfig", "auth:signedOut"}, .requests = {providers}, .screen = "login"};
        // The log shows the steps one after the other: the stored theme is applied, then the
        // stored language and theme enter the settings map together, then the configuration
        // arrives and the sign-in check ends. Live channel and device list follow only once the
        // user is signed in.
        QTest::addRow("stored theme, language and a known token: in order, then live channel and devices")
            << Flow{.storedToken = kKnownToken,
                    .storedTheme = "light",
                    .storedLanguage = "german",
                    .expected = {"theme:light", "settings:application_language=german,application_theme=light",
                                 "runtimeConfig", "auth:signedIn", "live:connect", "machines:fetch"},
                    .requests = {providers, me},
                    .screen = "vault-create"};
        QTest::addRow("a token the service does not know is removed and the user signed out")
            << Flow{.storedToken = "tok-forgotten",
                    .expected = {"theme:dark", "runtimeConfig", "report:auth/auth.checkAuth", "auth:signedOut"},
                    .requests = {providers, me},
                    .screen = "login"};
        // The answer has status 200 but holds nothing except an id, so reading the user fails. The
        // log is the same as for a token the service does not know.
        QTest::addRow("\"/auth/me\" answering no user signs out like a rejected token")
            << Flow{.storedToken = kKnownToken,
                    .overrideSpec = {{"path", "/api/auth/me"}, {"json", QJsonObject{{"id", 7}}}},
                    .expected = {"theme:dark", "runtimeConfig", "report:auth/auth.checkAuth", "auth:signedOut"},
                    .requests = {providers, me},
                    .screen = "login"};
        // The state did not change, so the log has a report where the "runtimeConfig" entry would
        // be.
        QTest::addRow("configuration fetch fails: defaults stay, the report does not hold the start-up")
            << Flow{.overrideSpec = {{"path", "/api/auth/providers"}, {"status", 500}},
                    .expected = {"theme:dark", "report:config/runtimeConfig.load", "auth:signedOut"},
                    .requests = {providers},
                    .screen = "login"};
        // The theme step and the settings step each fail and send their own report, and neither
        // publishes anything. The requests are the same as with working preferences, so the local
        // failure does not cut the start-up short.
        QTest::addRow("broken preferences file: both local steps reported, the sign-in check still runs")
            << Flow{.storedToken = kKnownToken,
                    .preferencesBroken = true,
                    .expected = {"report:startup/app.bootstrap", "report:startup/app.bootstrap", "runtimeConfig",
                                 "auth:signedIn", "live:connect", "machines:fetch"},
                    .requests = {providers, me},
                    .screen = "vault-create"};
        // No token could be read, so "/auth/me" is not asked. The sign-in state must still be
        // published, as the root holder would otherwise stay on the progress screen.
        QTest::addRow("secure store broken while reading the token: reported, then signed out, no spinner left")
            << Flow{.secureStoreBroken = true,
                    .expected = {"theme:dark", "runtimeConfig", "report:startup/app.bootstrap", "auth:signedOut"},
                    .requests = {providers},
                    .screen = "login"};
    }

    void startupOrder()
    {
        QFETCH(Flow, flow);
        // The user has no vault here, which is why the signed-in rows all end at "vault-create".
        QVERIFY(_seed(false));
        if (!flow.overrideSpec.isEmpty())
            QVERIFY(!_fake.override(flow.overrideSpec).isEmpty());
        // Anything recorded during the preparation goes, so the paths compared below are those of
        // the start-up.
        QVERIFY(_fake.clearRequests());

        StartupHarness h(_fake.apiUrl(),
                         flow.secureStoreBroken ? StartupHarness::Store::Broken : StartupHarness::Store::InMemory);
        if (!flow.storedToken.isEmpty())
            h.storeToken(flow.storedToken);
        if (!flow.storedTheme.isEmpty())
            h.storePreference(StorageKeys::theme, flow.storedTheme);
        if (!flow.storedLanguage.isEmpty())
            h.storePreference(StorageKeys::language, flow.storedLanguage);
        if (flow.preferencesBroken)
            h.breakPreferences();
        // Must come before start(), or the first events would be missing from the log.
        h.watchHolders();

        h.watchScreens();
        h.registry->read(rootStateProvider).start(QString());
        // No event loop turn has passed since start(), so the check cannot have ended yet.
        QCOMPARE(screenOf(h), QStringLiteral("progress"));
        QVERIFY(waitForStartup(*h.registry));
        // The last entries, such as the connection or a report, may come after the check itself
        // has ended, so the log gets up to five seconds to reach the expected one.
        QTRY_COMPARE_WITH_TIMEOUT(h.log, flow.expected, 5000);
        QCOMPARE(paths(_fake.requests()), flow.requests);
        // One choice when the check has ended, nothing in between.
        QCOMPARE(h.screens, QStringList{flow.screen});

        const AuthState& auth = h.registry->read(authProvider).state();
        QVERIFY(!auth.loading);
        QCOMPARE(auth.error, std::optional<QString>());
        const auto& accountId = h.registry->read(workspacePersistenceAccountIdProvider).value();
        // The screen compared above already fixes which rows are signed in, so this branch cannot
        // hide a wrong outcome. It checks that the REST client, the live channel and the account
        // id all agree with the sign-in state.
        if (auth.user) {
            QCOMPARE(h.api->token(), std::optional<QString>(kKnownToken));
            QCOMPARE(h.live.lastToken, kKnownToken);
            QCOMPARE(accountId, std::optional<QString>(AuthNotifier::workspaceAccountId(*auth.user)));
        } else {
            QCOMPARE(h.api->token(), std::optional<QString>());
            QCOMPARE(accountId, std::optional<QString>());
            // A broken store cannot be read back, so that row makes no statement about the stored
            // token.
            if (!flow.secureStoreBroken) {
                const auto stored = testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token)));
                QCOMPARE(stored, std::optional<QString>()); // a rejected token does not survive
            }
        }
        // Looks through the reports of the failing rows as well, since an error text built from a
        // request could easily take the token along.
        for (const SentryEvent& e : h.transport->events)
            QVERIFY2(!e.exceptionValue.contains(kKnownToken), "a report carries the session token");
    }

    void screenChoice_data()
    {
        QTest::addColumn<Screens>("row");
        const QString reset = QStringLiteral("korvane://reset-password?reset_token=rt-123");

        // The numbers in the row names are those of the rules that rootChoice_data lists one by
        // one.
        QTest::addRow("1/3 no stored token: sign-in") << Screens{.expected = "login"};
        QTest::addRow("3 token the service rejects: sign-in") << Screens{.storedToken = "unknown", .expected = "login"};
        QTest::addRow("\"/auth/me\" answering no user: signed out, so sign-in by rule 3")
            << Screens{.storedToken = "known", .brokenUser = true, .expected = "login"};
        QTest::addRow("5 signed in, no vault: create gate")
            << Screens{.storedToken = "known", .expected = "vault-create"};
        // The key pair is unlocked although the account has no vault, so rule 5 has to be asked
        // before the lock state.
        QTest::addRow("5 no vault wins over an unlocked key pair: create gate, never unlock or home")
            << Screens{.storedToken = "known", .unlock = true, .expected = "vault-create"};
        QTest::addRow("6 vault set up and locked: unlock gate")
            << Screens{.storedToken = "known", .vaultSetup = true, .expected = "vault-unlock"};
        QTest::addRow("7 vault set up and unlocked: home")
            << Screens{.storedToken = "known", .vaultSetup = true, .unlock = true, .expected = "home"};
        QTest::addRow("2 reset token wins over a signed-in user with an open vault, then home")
            << Screens{.storedToken = "known",
                       .vaultSetup = true,
                       .unlock = true,
                       .startAddress = reset,
                       .expected = "reset-password",
                       .afterReset = "home"};
        QTest::addRow("2 reset token while signed out, then sign-in")
            << Screens{.startAddress = reset, .expected = "reset-password", .afterReset = "login"};
        // Signed out, an empty token treated as a real one would show the reset screen in place of
        // the sign-in.
        QTest::addRow("empty reset_token is no reset token")
            << Screens{.startAddress = "korvane://reset-password?reset_token=", .expected = "login"};
        QTest::addRow("a web address with reset_token is no reset token")
            << Screens{.startAddress = "https://app.example/reset-password?reset_token=rt-123", .expected = "login"};
        QTest::addRow("start address without a query is no reset token") << Screens{
            .storedToken = "known", .startAddress = "https://app.example/reset-password", .expected = "vault-create"};
    }

    void screenChoice()
    {
        QFETCH(Screens, row);
        QVERIFY(_seed(row.vaultSetup));
        if (row.brokenUser)
            QVERIFY(!_fake.override({{"path", "/api/auth/me"}, {"json", QJsonObject{{"id", 1}}}}).isEmpty());

        StartupHarness h(_fake.apiUrl());
        if (row.storedToken == QLatin1String("known"))
            h.storeToken(kKnownToken);
        else if (row.storedToken == QLatin1String("unknown"))
            h.storeToken(QStringLiteral("tok-unknown"));

        RootStateNotifier& root = h.registry->read(rootStateProvider);
        root.start(row.startAddress);
        QVERIFY(waitForStartup(*h.registry));
        // Comes after the start-up check for the reason given in tokenWithoutUserShowsSignIn:
        // signing in would lock the vault again.
        if (row.unlock)
            h.registry->read(vaultProvider).unlock(randomKeyPair());
        QTRY_COMPARE(screenOf(h), row.expected);

        if (row.afterReset.isEmpty()) {
            QCOMPARE(root.state().pendingResetToken, std::optional<QString>());
            return;
        }
        QCOMPARE(root.state().pendingResetToken, std::optional<QString>(QStringLiteral("rt-123")));
        // Completing the reset drops the pending token, and the remaining rules then decide:
        // "home" for the user with the open vault, "login" for the one who is signed out.
        root.completeResetPassword();
        QTRY_COMPARE(screenOf(h), row.afterReset);
        QCOMPARE(root.state().pendingResetToken, std::optional<QString>());
    }

    // One row per rule of the choice, each built so that only that rule gives its screen (the rule after it
    // would give another).
    void rootChoice_data()
    {
        QTest::addColumn<RootScreenInputs>("in");
        QTest::addColumn<RootScreen>("expected");
        // The state in which no earlier rule applies. The rows start from it and spoil what their
        // own rule looks at.
        const RootScreenInputs home{
            .startupCheckEnded = true, .hasToken = true, .hasUser = true, .vaultSetup = true, .vaultLocked = false};
        // Changes a copy, so no row sees the change of another.
        auto with = [home](auto change) {
            RootScreenInputs in = home;
            change(in);
            return in;
        };
        // The pending reset token is set on purpose: if the first rule were skipped, rule 2 would
        // answer ResetPassword and the row would fail.
        QTest::addRow("1 check not ended: progress, whatever else holds") << with([](auto& in) {
            in.startupCheckEnded = false;
            in.resetTokenPending = true;
        }) << RootScreen::Progress;
        QTest::addRow("2 reset token pending: reset, even signed in with an open vault")
            << with([](auto& in) { in.resetTokenPending = true; }) << RootScreen::ResetPassword;
        QTest::addRow("3 no token: sign-in, even with a user")
            << with([](auto& in) { in.hasToken = false; }) << RootScreen::Login;
        // Everything else still says home, so without this rule a session that has no user would
        // open the home screen.
        QTest::addRow("4 a token but no user: sign-in, not the home screen")
            << with([](auto& in) { in.hasUser = false; }) << RootScreen::Login;
        // The vault stays unlocked in this row, so neither the unlock rule nor a missing check for
        // the vault could give the expected screen.
        QTest::addRow("5 no vault: create, even unlocked")
            << with([](auto& in) { in.vaultSetup = false; }) << RootScreen::VaultCreate;
        QTest::addRow("6 locked: unlock") << with([](auto& in) { in.vaultLocked = true; }) << RootScreen::VaultUnlock;
        QTest::addRow("7 otherwise: home") << home << RootScreen::Home;
    }

    void rootChoice()
    {
        QFETCH(RootScreenInputs, in);
        QFETCH(RootScreen, expected);
        QCOMPARE(chooseRootScreen(in), expected);
    }

    // Rule 4 through the holder: from the home screen, a session with a token but no user shows sign-in.
    void tokenWithoutUserShowsSignIn()
    {
        QVERIFY(_seed(true));
        StartupHarness h(_fake.apiUrl());
        h.storeToken(kKnownToken);
        driveAuth(*h.registry);
        h.registry->read(rootStateProvider).start(QString());
        QVERIFY(waitForStartup(*h.registry));
        // Unlocked once signed in: a sign-in starts with the vault locked unless the pair is the account's.
        h.registry->read(vaultProvider).unlock(randomKeyPair());
        // Home has to be reached first; only then is "login" a change that the list below can
        // record.
        QTRY_COMPARE(screenOf(h), QStringLiteral("home"));
        auto& auth = static_cast<DrivenAuth&>(h.registry->read(authProvider));
        // A token stays in the state on purpose, so the sign-in screen can only come from the
        // missing user.
        auth.publish(AuthState{.token = QStringLiteral("tok"), .user = std::nullopt, .loading = false});
        // Watching starts after publish() and still catches "login", because the root holder makes
        // its choice on a later turn and not inside publish().
        h.watchScreens();
        QTRY_COMPARE(h.screens, QStringList{"login"});
    }

    // Until the start-up sign-in check ends nothing but the progress indicator shows, reset token or not.
    void progressUntilTheCheckEnds()
    {
        QVERIFY(_seed(true));
        // The sign-in check takes at least 600 ms, so the look at the screen after 250 ms falls
        // well inside it.
        QVERIFY(!_fake.override({{"path", "/api/auth/me"}, {"delay_ms", 600}}).isEmpty());
        StartupHarness h(_fake.apiUrl());
        h.storeToken(kKnownToken);
        driveAuth(*h.registry);
        h.watchScreens();
        RootStateNotifier& root = h.registry->read(rootStateProvider);
        root.start(QStringLiteral("korvane://reset-password?reset_token=abc"));
        QTest::qWait(250);
        QCOMPARE(root.state().screen, RootScreen::Progress);
        QVERIFY(waitForStartup(*h.registry));
        QTRY_COMPARE(h.screens, QStringList{"reset-password"});

        // The reset screen is still up, so unlocking changes nothing visible. With the vault
        // already open, completing the reset leads straight to home and the unlock gate never
        // appears in the list.
        h.registry->read(vaultProvider).unlock(randomKeyPair());
        root.completeResetPassword();
        QTRY_COMPARE(h.screens, (QStringList{"reset-password", "home"}));
        // The loading state a sign-in flow publishes later does not bring the indicator back.
        auto& auth = static_cast<DrivenAuth&>(h.registry->read(authProvider));
        QVERIFY(auth.state().user);
        // The copy differs from the current state in its loading flag, the one thing a sign-in
        // flow would change at this point.
        auth.publish(auth.state().copyWith(true));
        QVERIFY(auth.state().loading);
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
        // wrong screen change the time to show up.
        QTest::qWait(50);
        QCOMPARE(h.screens, (QStringList{"reset-password", "home"}));
        QCOMPARE(root.state().screen, RootScreen::Home);
    }

    void deviceRevoked_data()
    {
        QTest::addColumn<bool>("throughRest");
        QTest::addRow("REST answer 403 DEVICE_REVOKED") << true;
        QTest::addRow("live channel's revocation event") << false;
    }

    // Whichever way the revocation comes, the session ends in memory at once (with the vault locked in the same
    // turn), so the screens go from home straight to sign-in: never the unlock gate while the keyring removes
    // the token.
    void deviceRevoked()
    {
        QFETCH(bool, throughRest);
        QVERIFY(_seed(true));
        // With the slow store the removal of the token takes a while. An implementation that
        // locked the vault first and ended the session after the removal would show the unlock
        // gate in that gap.
        StartupHarness h(_fake.apiUrl(), StartupHarness::Store::Slow);
        h.storeToken(kKnownToken);
        // A remembered vault key, which revocation must keep.
        h.storePreference(StorageKeys::vaultPublicKey, QStringLiteral("cHVi"));
        testwait::await(h.secureStore->write(QString::fromLatin1(StorageKeys::vaultSecretKey), QStringLiteral("c2Vj")));
        h.registry->read(rootStateProvider).start(QString());
        QVERIFY(waitForStartup(*h.registry));
        // Makes sure that a device id exists and is stored, so that its absence at the end proves
        // a removal.
        testwait::await(h.registry->read(networkDeviceIdServiceProvider).getID());
        QVERIFY(h.preferences->text(QString::fromLatin1(StorageKeys::privateDeviceId)).has_value());
        // The test keeps its own handle on the pair, to ask after the revocation whether the
        // secret was released.
        auto pair = randomKeyPair();
        h.registry->read(vaultProvider).unlock(pair);
        QTRY_COMPARE(screenOf(h), QStringLiteral("home"));
        h.watchHolders();
        h.watchScreens();
        // Clears what start-up and the unlock left behind, so the log compared below begins with
        // the revocation.
        h.log.clear();

        if (throughRest) {
            QVERIFY(!_fake
                         .override(
                             {{"path", "/api/hosts"},
                              {"status", 403},
                              {"json",
                               QJsonObject{{"message", "This device has been revoked."}, {"code", "DEVICE_REVOKED"}}}})
                         .isEmpty());
            // The caller still gets the exception for its own request; ending the session happens
            // beside it and does not replace it.
            QVERIFY_THROWS_EXCEPTION(ApiException, testwait::await(h.api->getList(QStringLiteral("/hosts"))));
        } else {
            emit h.live.deviceRevoked(QStringLiteral("revoked elsewhere"));
        }

        // The same list holds for both ways. The live channel sends the text "revoked elsewhere",
        // yet the sign-in state carries the fixed sentence, so the channel's own text is not what
        // the user reads.
        const QStringList expected{"live:disconnect", "tabs:clear", "vault:locked",
                                   "auth:signedOut:This device has been revoked."};
        QTRY_COMPARE_WITH_TIMEOUT(h.log, expected, 5000);
        // The stores are done after the session has ended.
        QTRY_VERIFY(!h.preferences->text(QString::fromLatin1(StorageKeys::privateDeviceId)).has_value());
        // The removal runs through the slow store and may finish after the log is complete, so the
        // read is repeated until the token has gone.
        QTRY_COMPARE(testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token))),
                     std::optional<QString>());
        // A single entry: no "vault-unlock" came between home and sign-in, although the vault was
        // locked before the sign-in state changed.
        QCOMPARE(h.screens, QStringList{"login"});
        QVERIFY(pair->isReleased());
        QCOMPARE(h.api->token(), std::optional<QString>());
        QCOMPARE(h.registry->read(workspacePersistenceAccountIdProvider).value(), std::optional<QString>());
        // The secure store held both the token and this key, so revocation has to remove its own
        // entries by name and cannot empty the store.
        QCOMPARE(testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::vaultSecretKey))),
                 std::optional<QString>(QStringLiteral("c2Vj")));
        QCOMPARE(h.preferences->text(QString::fromLatin1(StorageKeys::vaultPublicKey)),
                 std::optional<QString>(QStringLiteral("cHVi")));
        // Nothing was posted on the device's behalf.
        for (const QJsonValue& r : _fake.requests())
            QVERIFY(
                !r.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/api/auth/logout")));
    }

    // The live channel's pushes: settings go through the settings holder (stored and applied) on a later turn,
    // a notice replaces only the notice.
    void pushedSettingsAndNotice()
    {
        StartupHarness h(_fake.apiUrl());
        h.registry->read(rootStateProvider).start(QString());
        QVERIFY(waitForStartup(*h.registry));
        const RuntimeConfig before = h.registry->read(runtimeConfigProvider).state();

        emit h.live.settingsChanged({{QStringLiteral("application_theme"), QStringLiteral("light")},
                                     {QStringLiteral("application_language"), QStringLiteral("german")},
                                     {QStringLiteral("terminalDefaultLayout"), QStringLiteral("grid")}});
        // Read in the same turn as the signal, the mode is still the old one. The push is handed
        // on, not applied inside the signal.
        QCOMPARE(h.registry->read(themeProvider).mode(), ThemeMode::Dark);
        // This is the only wait for the settings. The checks below read directly, so locale,
        // stored theme and layout must be in place once the mode is seen as light.
        QTRY_COMPARE(h.registry->read(themeProvider).mode(), ThemeMode::Light);
        QCOMPARE(h.registry->read(appLocaleProvider).value(), korvane::AppLocale::fromTag(u"de"));
        QCOMPARE(h.preferences->text(QString::fromLatin1(StorageKeys::theme)),
                 std::optional<QString>(QStringLiteral("light")));
        QCOMPARE(h.registry->read(hostTerminalLayoutProvider).value(), QStringLiteral("grid"));

        emit h.live.maintenanceNoticeChanged(Json{{"enabled", true}, {"message", "Upgrade at 10"}});
        // No wait here: unlike the settings, a notice takes effect before the signal returns.
        const RuntimeConfig after = h.registry->read(runtimeConfigProvider).state();
        QVERIFY(after.maintenanceNotice && after.maintenanceNotice->enabled);
        QCOMPARE(after.maintenanceNotice->message, QStringLiteral("Upgrade at 10"));
        // With the old notice put back the configuration must equal the one from start-up, so the
        // push changed no other compared field.
        QCOMPARE(after.copyWith(before.maintenanceNotice), before);
    }

    // Only the password-reset link sets a token; any other address, whatever its query holds, is ignored with
    // a log line that names its scheme and nothing else of it.
    void resetTokenOfStartAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("token"); // empty: none
        // Separates two kinds of no token: an address that is not the reset link gives a warning,
        // while the link itself with an empty or missing token is accepted silently.
        QTest::addColumn<bool>("ignored");
        QTest::addRow("the reset link") << "korvane://reset-password?reset_token=rt-1"
                                        << "rt-1" << false;
        // Scheme and host of an address do not depend on case, so the action, which stands in the
        // place of the host, must not either.
        QTest::addRow("scheme and action in capitals") << "KORVANE://Reset-Password?reset_token=rt-1"
                                                       << "rt-1" << false;
        QTest::addRow("a slash before the query") << "korvane://reset-password/?reset_token=rt-1"
                                                  << "rt-1" << false;
        // "%2F" becomes a slash and "%20" a space, so "ab%2Fc%20d" is read as "ab/c d". The
        // service has to get the token in its decoded form.
        QTest::addRow("an escaped token is decoded") << "korvane://reset-password?reset_token=ab%2Fc%20d"
                                                     << "ab/c d" << false;
        QTest::addRow("other parameters and a fragment beside it")
            << "korvane://reset-password?lang=de&reset_token=rt-1#top"
            << "rt-1" << false;
        QTest::addRow("an empty token") << "korvane://reset-password?reset_token="
                                        << "" << false;
        QTest::addRow("no token") << "korvane://reset-password"
                                  << "" << false;
        QTest::addRow("a web page") << "https://app.test/reset-password?reset_token=rt-1"
                                    << "" << true;
        // Here the host is the right action, so the scheme alone has to rule the address out.
        QTest::addRow("a web page named like the action") << "http://reset-password/?reset_token=rt-1"
                                                          << "" << true;
        QTest::addRow("a file") << "file:///tmp/reset-password?reset_token=rt-1"
                                << "" << true;
        QTest::addRow("a script") << "javascript:alert(1)?reset_token=rt-1"
                                  << "" << true;
        QTest::addRow("another action of this program") << "korvane://open-host?reset_token=rt-1"
                                                        << "" << true;
        // Without the slashes "reset-password" is the path and the host is empty, so a check that
        // looked at the path would wrongly accept it.
        QTest::addRow("the action without its slashes") << "korvane:reset-password?reset_token=rt-1"
                                                        << "" << true;
        QTest::addRow("a deeper path") << "korvane://reset-password/more?reset_token=rt-1"
                                       << "" << true;
        QTest::addRow("user info before the action") << "korvane://someone@reset-password?reset_token=rt-1"
                                                     << "" << true;
        QTest::addRow("a port") << "korvane://reset-password:8080?reset_token=rt-1"
                                << "" << true;
        // The host has to match as a whole; a comparison of its ending would let this one through.
        QTest::addRow("the action as a suffix") << "korvane://evil.reset-password?reset_token=rt-1"
                                                << "" << true;
    }

    void resetTokenOfStartAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(bool, ignored);
        // Anchored at both ends and with room for the scheme alone, so a line that also named the
        // host, path or query would not match.
        const QRegularExpression ignoredLine(QStringLiteral("^The start address is not a password-reset link "
                                                            "\\(scheme \"[^\"]*\"\\): ignored$"));
        // An expected message that never comes fails the test, so the ignored rows do require the
        // warning. In the other rows the same line counts as a failure.
        if (ignored)
            QTest::ignoreMessage(QtWarningMsg, ignoredLine);
        else
            QTest::failOnWarning(ignoredLine);
        const std::optional<QString> expected = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
        QCOMPARE(RootStateNotifier::resetTokenOf(address), expected);
    }

    // A start address that is no address is reported as the start-up says; the token stays none and start-up
    // goes on. The report never carries the address (it may hold a token).
    void unreadableStartAddress_data()
    {
        QTest::addColumn<QString>("address");
        // The three addresses fail to parse for different reasons, and each carries "rt-secret" so
        // that a report quoting the address is noticed.
        QTest::addRow("an unclosed IPv6 host") << "korvane://[::1/reset?reset_token=rt-secret";
        QTest::addRow("a space in the host") << "korvane://reset password?reset_token=rt-secret";
        QTest::addRow("a broken percent escape") << "korvane://reset/%zz?reset_token=rt-secret";
    }

    void unreadableStartAddress()
    {
        QFETCH(QString, address);
        StartupHarness h(_fake.apiUrl());
        RootStateNotifier& root = h.registry->read(rootStateProvider);
        root.start(address);
        // Compared without an event loop turn, so the report is made inside start(). The holders
        // are not watched here, which keeps their changes out of the log.
        QCOMPARE(h.log, QStringList{"report:auth/resetToken.parse"});
        QVERIFY(waitForStartup(*h.registry));
        QCOMPARE(root.state().pendingResetToken, std::optional<QString>());
        // Start-up went on to its normal end: nobody is signed in, and the bad address left
        // neither the progress screen nor the reset screen behind.
        QCOMPARE(root.state().screen, RootScreen::Login);
        for (const SentryEvent& e : h.transport->events)
            QVERIFY2(!e.exceptionValue.contains(QLatin1String("rt-secret")), qPrintable(e.exceptionValue));
    }

    // The window closes while start-up waits for the account service and a crash report is still on its way
    // to a service that never answers: the composition root goes, and nothing touches what it freed (run
    // under the address sanitizer). Start-up stops where it was.
    void closingDuringStartupWithAReportPending()
    {
        QTcpServer silent; // takes the report's connection and never answers
        // The sockets belong to the server, which is declared before the harness and so outlives
        // it. Their connections stay open while the core is taken down.
        QList<QTcpSocket*> held;
        QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held << socket;
        });
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Start-up waits for the account service until the window closes, however long the report takes.
        QVERIFY(!_fake.override({{"path", "/api/auth/providers"}, {"stall", true}}).isEmpty());
        QVERIFY(_fake.clearRequests());

        StartupHarness h(_fake.apiUrl());
        // The client must not give up on the stalled request by itself, as start-up would then go
        // on before the core is destroyed.
        h.api->setTimeout(std::chrono::minutes(10));
        h.storeToken(kKnownToken);
        h.breakPreferences(); // the first two steps fail and are reported
        // A real reporter aimed at the silent server takes the place of the harness's own, so that
        // an actual network request is open when the core goes.
        h.useReporter(std::make_unique<SentryReporter>(SentryOptions{
            QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/1").arg(silent.serverPort())}));
        h.registry->read(rootStateProvider).start(QString());
        QTRY_VERIFY(!held.isEmpty()); // a report is on its way and will never be answered

        // Two things are pending at this point: the configuration request that the fake stalls and
        // the report that the silent server holds.
        h.destroyCore();
        // Gives callbacks left over from the destroyed core the chance to run, which is when a use
        // of freed memory would show.
        QTest::qWait(100);
        // A token is stored, so start-up would have asked for the user next if it had got past the
        // configuration.
        QVERIFY(!paths(_fake.requests()).contains(QStringLiteral("/api/auth/me"))); // start-up stopped
    }

    // A holder destroyed while its start-up load waits touches nothing of itself afterwards.
    void holderGoneWhileTheLoadWaits_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addRow("theme mode") << false;
        QTest::addRow("stored language and theme") << true;
    }

    void holderGoneWhileTheLoadWaits()
    {
        QFETCH(bool, settings);
        StartupHarness h(_fake.apiUrl());
        WaitingStorage storage(*h.preferences, *h.secureStore);
        ValueHolder<QString> layout(QStringLiteral("grid"));
        auto theme = std::make_unique<ThemeNotifier>(storage);
        QSignalSpy themeChanged(theme.get(), &StateHolderBase::changed);
        if (settings) {
            // Uses the waiting storage and a layout holder owned by the test, so both can still be
            // examined after the settings holder has gone.
            auto notifier = std::make_unique<SettingsNotifier>(*h.api, storage, *theme, layout, *h.reporter);
            auto load = notifier->loadLocal();
            // The load is suspended in the storage's 20 ms timer when its holder is destroyed; it
            // resumes later without one.
            notifier.reset();
        } else {
            auto load = theme->loadTheme();
            theme.reset();
        }
        // Five times the storage's delay, so the suspended read has finished before anything is
        // checked.
        QTest::qWait(100);
        // For the settings row this means that the load stopped after its first read: with the
        // holder gone it must not go on to the second stored value.
        QCOMPARE(storage.reads, 1);
        // A sync would have put the layout back to its default, as a change without
        // terminalDefaultLayout does in the settings tests.
        QCOMPARE(layout.value(), QStringLiteral("grid")); // the settings holder did not sync the layout
        // In the theme row the holder itself was destroyed and there is nothing left to look at.
        // In the settings row the theme holder is still alive and must not have received the
        // stored "light".
        if (theme)
            QCOMPARE(themeChanged.count(), 0);
    }

    // The holder owns the secret key it holds: replacing and locking release it; locking a locked vault
    // publishes nothing.
    void vaultHolder()
    {
        VaultNotifier vault;
        QSignalSpy changed(&vault, &StateHolderBase::changed);
        QVERIFY(vault.state().isLocked());
        QCOMPARE(vault.state().publicKey(), std::optional<QString>());
        auto first = randomKeyPair();
        auto second = randomKeyPair();
        vault.unlock(first);
        QCOMPARE(vault.state().publicKey(), std::optional<QString>(first->publicKeyBase64()));
        vault.unlock(second);
        // Handing over a second pair releases the first at once, without a lock() in between,
        // while the new one stays usable.
        QVERIFY(first->isReleased());
        QVERIFY(!second->isReleased());
        vault.lock();
        QVERIFY(second->isReleased());
        QVERIFY(vault.state().isLocked());
        vault.lock();
        // Two unlocks and the first lock make three changes; the second lock finds the vault
        // locked and adds none.
        QCOMPARE(changed.count(), 3);
        auto third = randomKeyPair();
        {
            // The holder leaves its scope while unlocked, so releasing the third pair is up to its
            // destructor.
            VaultNotifier gone;
            gone.unlock(third);
        }
        QVERIFY(third->isReleased());
        // The public part has 31 bytes and the secret part 32. A pair of the wrong size is refused
        // when it is built, so a holder never gets to see it.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, VaultKeyPair(QByteArray(31, 'p'), QByteArray(32, 's')));
    }

    void accountId_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("expected");
        QTest::addRow("a non-empty uid wins") << "u-abc" << 42 << "u-abc";
        QTest::addRow("empty uid, id 42") << "" << 42 << "user-42";
        // An id of 0 counts as no id, so the result is the address and not "user-0".
        QTest::addRow("empty uid, id 0: the e-mail") << "" << 0 << "a@b.test";
    }

    void accountId()
    {
        QFETCH(QString, uid);
        QFETCH(int, id);
        QFETCH(QString, expected);
        User user;
        user.id = id;
        user.uid = uid;
        user.email = QStringLiteral("a@b.test");
        // startupOrder compares the published account id with this same function, so only these
        // rows pin down the text itself. Stored workspaces are tied to an account by it, and a
        // different text would point to a different account.
        QCOMPARE(AuthNotifier::workspaceAccountId(user), expected);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
