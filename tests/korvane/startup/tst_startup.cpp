// Start-up of the application core and the root screen choice, against the fake account service with the
// stores in memory (or broken on purpose).

#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "TestPaths.h"

#include "models/User.h"
#include "providers/AppProviders.h"
#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "providers/SettingsNotifier.h"
#include "providers/ThemeNotifier.h"
#include "providers/VaultNotifier.h"
#include "l10n/LocalizationScope.h"
#include "screens/KorvaneApp.h"
#include "screens/PlaceholderScreen.h"
#include "services/NetworkDeviceIdService.h"

#include <QDir>
#include <QRegularExpression>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// _seed() registers this token for the demo user, so storing it makes a start-up end signed in.
// Any other token is unknown to the service.
const QString kKnownToken = QStringLiteral("tok-known-session");

// One row of startupOrder(): what the stores and the service hold before the start, then what the
// log, the requests and the root view must show after it. The rows name their fields with
// designated initialisers, which have to follow the order of declaration, so moving a field here
// breaks rows that use it.
struct Flow {
    QString storedToken;          // empty: none stored
    QString storedTheme;          // empty: none stored
    QString storedLanguage;
    bool preferencesBroken = false;
    bool secureStoreBroken = false;
    QJsonObject overrideSpec;     // one fault of the fake, empty: none
    // Compared as a whole, so an extra entry or a changed order fails the row just as a missing
    // entry does.
    QStringList expected;         // the event log
    QStringList requests;         // REST paths the fake saw, in order
    QString screen;               // root screen after start-up
};

// One row of screenChoice(). Fields left out mean a signed-out start without a vault or a start
// address.
struct Screens {
    QString storedToken;          // "", "known" or "unknown"
    bool brokenUser = false;      // "/auth/me" answers an object that is no user
    bool vaultSetup = false;
    bool unlock = false;          // the vault gets a key pair after start-up
    // Becomes the address the application is started with; a reset token is read from its
    // reset_token query item.
    QString startAddress;
    QString expected;
    QString afterReset;           // screen after the reset screen completes; empty: no reset screen
};

} // namespace

Q_DECLARE_METATYPE(Flow)
Q_DECLARE_METATYPE(Screens)

class TestStartup : public QObject {
    Q_OBJECT

private:
    // Shared by all tests. init() resets it, so users, tokens and faults have to be set up again
    // in each test that needs them.
    FakeAccountService _fake;

    // Gives the service one user and ties kKnownToken to it. With the vault fields the user counts
    // as having a vault and start-up leads to the unlock gate; without them it leads to the create
    // gate. The result is returned because a QVERIFY in here would only leave this helper, not the
    // calling test.
    bool _seed(bool vaultSetup)
    {
        QJsonObject user{{QStringLiteral("email"), FakeAccountService::demoEmail()}};
        if (vaultSetup)
            user.insert(QStringLiteral("vault"), fakeVaultPayload());
        return _fake.seed(QJsonObject{{QStringLiteral("users"), QJsonArray{user}},
                                      {QStringLiteral("tokens"),
                                       QJsonObject{{kKnownToken, FakeAccountService::demoEmail()}}}});
    }

    // Keeps only the path of each recorded request, in the recorded order, so that a row can state
    // its requests as a plain list.
    static QStringList paths(const QJsonArray& requests)
    {
        QStringList out;
        for (const QJsonValue& r : requests)
            out << r.toObject().value(QStringLiteral("path")).toString();
        return out;
    }

    // Returns false if start-up has not ended after 15 seconds.
    static bool waitForStartup(KorvaneApp& app)
    {
        // A spy sees only signals sent after it was made. If start-up had already ended, the wait
        // below would run its full time and report a failure.
        if (app.startupCheckEnded())
            return true;
        QSignalSpy finished(&app, &KorvaneApp::startupFinished);
        return finished.wait(15000);
    }

    // Saves a picture for people to look at. Nothing compares it, and a picture that cannot be
    // written does not fail the test.
    static void render(KorvaneApp& app, const QString& name)
    {
        // A fixed size, so that the pictures of different screens can be laid side by side.
        app.resize(800, 500);
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/startup");
        QDir().mkpath(dir);
        app.grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
    }

    // Qt Test runs this before each data row, not just before each test function, so a fault set
    // by one row does not reach the next.
    void init()
    {
        QVERIFY2(_fake.reset(), qPrintable(_fake.errorString()));
    }

    // The order all rows share: the local theme and settings first, then the configuration, then
    // the sign-in check, and the live channel and the device list only once a user is signed in.
    // Steps that publish nothing leave no entry, which is why "settings" shows up only where
    // something was stored.
    void startupOrder_data()
    {
        QTest::addColumn<Flow>("flow");
        const QString me = QStringLiteral("/api/auth/me");
        const QString providers = QStringLiteral("/api/auth/providers");

        QTest::addRow("first start, nothing stored: signed out without asking who the user is")
            << Flow{.expected = {"theme:dark", "runtimeConfig", "auth:signedOut"},
                    .requests = {providers},
                    .screen = "login"};
        // The user seeded for these rows has no vault, so a successful sign-in ends at the create
        // gate.
        QTest::addRow("stored theme, language and a known token: in order, then live channel and devices")
            << Flow{.storedToken = kKnownToken,
                    .storedTheme = "light", .storedLanguage = "german",
                    .expected = {"theme:light", "settings:application_language=german,application_theme=light",
                                 "runtimeConfig", "auth:signedIn", "live:connect", "machines:fetch"},
                    .requests = {providers, me},
                    .screen = "vault-create"};
        // The report follows the sign-out because nobody waits for its delivery. Compare the row
        // with the broken secure store, where it comes first.
        QTest::addRow("a token the service does not know is removed and the user signed out")
            << Flow{.storedToken = "tok-forgotten",
                    .expected = {"theme:dark", "runtimeConfig", "auth:signedOut", "report:auth/auth.checkAuth"},
                    .requests = {providers, me},
                    .screen = "login"};
        // The token is accepted here, but an object with only an id cannot be read as a user. The
        // outcome has to match the rejected token entry for entry.
        QTest::addRow("\"/auth/me\" answering no user signs out like a rejected token")
            << Flow{.storedToken = kKnownToken,
                    .overrideSpec = {{"path", "/api/auth/me"}, {"json", QJsonObject{{"id", 7}}}},
                    .expected = {"theme:dark", "runtimeConfig", "auth:signedOut", "report:auth/auth.checkAuth"},
                    .requests = {providers, me},
                    .screen = "login"};
        // A failed load publishes nothing, so there is no "runtimeConfig" entry, and the report
        // arrives after the sign-out it did not delay.
        QTest::addRow("configuration fetch fails: defaults stay, the report does not hold the start-up")
            << Flow{.overrideSpec = {{"path", "/api/auth/providers"}, {"status", 500}},
                    .expected = {"theme:dark", "auth:signedOut", "report:config/runtimeConfig.load"},
                    .requests = {providers},
                    .screen = "login"};
        // The two reports stand where the theme and settings entries would be. They come before
        // "runtimeConfig", so each is waited for before start-up goes on. The token lives in the
        // other store and is still found.
        QTest::addRow("broken preferences file: both local steps reported, the sign-in check still runs")
            << Flow{.storedToken = kKnownToken, .preferencesBroken = true,
                    .expected = {"report:startup/app.bootstrap", "report:startup/app.bootstrap", "runtimeConfig",
                                 "auth:signedIn", "live:connect", "machines:fetch"},
                    .requests = {providers, me},
                    .screen = "vault-create"};
        // This report is waited for, so it is logged ahead of the sign-out. Without a token there
        // is nothing to ask "/auth/me" about, and only the configuration is requested.
        QTest::addRow("secure store broken while reading the token: reported, then signed out, no spinner left")
            << Flow{.secureStoreBroken = true,
                    .expected = {"theme:dark", "runtimeConfig", "report:startup/app.bootstrap", "auth:signedOut"},
                    .requests = {providers},
                    .screen = "login"};
    }

    void startupOrder()
    {
        QFETCH(Flow, flow);
        QVERIFY(_seed(false));
        if (!flow.overrideSpec.isEmpty())
            QVERIFY(!_fake.override(flow.overrideSpec).isEmpty());
        // Done after seeding and setting the fault, so that the list compared below starts with
        // the start-up.
        QVERIFY(_fake.clearRequests());

        StartupHarness h(_fake.apiUrl(), flow.secureStoreBroken ? StartupHarness::Store::Broken
                                                                : StartupHarness::Store::InMemory);
        if (!flow.storedToken.isEmpty())
            h.storeToken(flow.storedToken);
        if (!flow.storedTheme.isEmpty())
            h.storePreference(StorageKeys::theme, flow.storedTheme);
        if (!flow.storedLanguage.isEmpty())
            h.storePreference(StorageKeys::language, flow.storedLanguage);
        if (flow.preferencesBroken)
            h.breakPreferences();
        // Has to come before the application is made, or the first publications would be missing
        // from the log. The stores are filled by then, because this call already creates the
        // holders.
        h.watchHolders();

        KorvaneApp app(*h.registry, QUrl());
        // No events have been processed yet, so the sign-in check cannot have ended and the
        // indicator must still be showing.
        QCOMPARE(app.currentScreen(), RootScreen::Progress);
        QVERIFY(waitForStartup(app));
        // Retried for up to five seconds, since reports may be delivered after start-up has
        // finished.
        QTRY_COMPARE_WITH_TIMEOUT(h.log, flow.expected, 5000);
        QCOMPARE(paths(_fake.requests()), flow.requests);
        QCOMPARE(rootScreenKey(app.currentScreen()), flow.screen);
        // The choice and the widget are checked apart: the first is what the application decided,
        // the second what it really shows.
        QCOMPARE(app.currentScreenWidget()->objectName(), flow.screen);

        const AuthState& auth = h.registry->read(authProvider).state();
        QVERIFY(!auth.loading);
        // Being signed out by a failed start-up check is no error for the user, so the sign-in
        // screen opens without a message, even in the rows that send a report.
        QCOMPARE(auth.error, std::optional<QString>());
        const auto& accountId = h.registry->read(workspacePersistenceAccountIdProvider).value();
        // The log compared above has already settled which branch is due. What follows checks that
        // the REST client, the live channel and the account id agree with it.
        if (auth.user) {
            QCOMPARE(h.api->token, std::optional<QString>(kKnownToken));
            QCOMPARE(h.live.lastToken, kKnownToken);
            QCOMPARE(accountId, std::optional<QString>(AuthNotifier::workspaceAccountId(*auth.user)));
        } else {
            QCOMPARE(h.api->token, std::optional<QString>());
            QCOMPARE(accountId, std::optional<QString>());
            // Reading the broken store fails, so it cannot be asked what it still holds.
            if (!flow.secureStoreBroken) {
                const auto stored = testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token)));
                QCOMPARE(stored, std::optional<QString>()); // a rejected token does not survive
            }
        }
        for (const SentryEvent& e : h.transport->events)
            QVERIFY2(!e.exceptionValue.contains(kKnownToken), "a report carries the session token");
    }

    // The numbers in the row names give the order in which the rules are tried: a reset token (2)
    // comes before the sign-in screen (3, 4), that before the create gate (5), the unlock gate (6)
    // and home (7). The text before the colon also names the saved picture, so it should differ
    // from row to row.
    void screenChoice_data()
    {
        QTest::addColumn<Screens>("row");
        const QString reset = QStringLiteral("korvane://reset-password?reset_token=rt-123");

        QTest::addRow("1/3 no stored token: sign-in") << Screens{.expected = "login"};
        QTest::addRow("3 token the service rejects: sign-in") << Screens{.storedToken = "unknown", .expected = "login"};
        QTest::addRow("4 token accepted but no user: sign-in")
            << Screens{.storedToken = "known", .brokenUser = true, .expected = "login"};
        QTest::addRow("5 signed in, no vault: create gate")
            << Screens{.storedToken = "known", .expected = "vault-create"};
        // A key pair is unlocked although the service knows of no vault. The user record decides,
        // not the state of the vault holder.
        QTest::addRow("5 no vault wins over an unlocked key pair: create gate, never unlock or home")
            << Screens{.storedToken = "known", .unlock = true, .expected = "vault-create"};
        QTest::addRow("6 vault set up and locked: unlock gate")
            << Screens{.storedToken = "known", .vaultSetup = true, .expected = "vault-unlock"};
        QTest::addRow("7 vault set up and unlocked: home")
            << Screens{.storedToken = "known", .vaultSetup = true, .unlock = true, .expected = "home"};
        // The vault is unlocked while the reset screen is showing. That must not close the screen;
        // home follows only when the reset is completed.
        QTest::addRow("2 reset token wins over a signed-in user with an open vault, then home")
            << Screens{.storedToken = "known", .vaultSetup = true, .unlock = true, .startAddress = reset,
                       .expected = "reset-password", .afterReset = "home"};
        QTest::addRow("2 reset token while signed out, then sign-in")
            << Screens{.startAddress = reset, .expected = "reset-password", .afterReset = "login"};
        QTest::addRow("empty reset_token is no reset token")
            << Screens{.startAddress = "korvane://reset-password?reset_token=", .expected = "login"};
        QTest::addRow("start address without a query is no reset token")
            << Screens{.storedToken = "known", .startAddress = "https://app.example/reset-password",
                       .expected = "vault-create"};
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

        KorvaneApp app(*h.registry, QUrl(row.startAddress));
        QVERIFY(waitForStartup(app));
        // Done after start-up, as a user would. The next line checks the screen without waiting,
        // so the choice has to be made again within this call.
        if (row.unlock)
            h.registry->read(vaultProvider).unlock(randomKeyPair());
        QCOMPARE(rootScreenKey(app.currentScreen()), row.expected);
        QCOMPARE(app.currentScreenWidget()->objectName(), row.expected);
        // Takes the row name up to its first colon and turns each run of other characters into one
        // dash: "1/3 no stored token: sign-in" is saved as "1-3-no-stored-token".
        render(app, QString::fromLatin1(QTest::currentDataTag()).section(u':', 0, 0).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-")));

        // Rows without a reset screen must not hold a token either, which includes the address
        // with an empty reset_token.
        if (row.afterReset.isEmpty()) {
            QCOMPARE(app.pendingResetToken(), std::optional<QString>());
            return;
        }
        QCOMPARE(app.pendingResetToken(), std::optional<QString>(QStringLiteral("rt-123")));
        auto* resetScreen = qobject_cast<PlaceholderScreen*>(app.currentScreenWidget());
        // The cast gives null for any other kind of screen, so both pointers are checked before
        // the click uses them.
        QVERIFY(resetScreen && resetScreen->actionButton());
        // Completing the reset drops the token, and the screen is then chosen by the remaining
        // rules: home with an open vault, sign-in without a user.
        QTest::mouseClick(resetScreen->actionButton(), Qt::LeftButton);
        QCOMPARE(rootScreenKey(app.currentScreen()), row.afterReset);
        QCOMPARE(app.pendingResetToken(), std::optional<QString>());
    }

    // Until the start-up sign-in check ends nothing but the progress indicator shows, reset token or not.
    void progressUntilTheCheckEnds()
    {
        QVERIFY(_seed(true));
        // The answer takes 600 ms and the screen is checked after 250 ms, while the sign-in check
        // is still waiting for it.
        QVERIFY(!_fake.override({{"path", "/api/auth/me"}, {"delay_ms", 600}}).isEmpty());
        StartupHarness h(_fake.apiUrl());
        h.storeToken(kKnownToken);
        KorvaneApp app(*h.registry, QUrl(QStringLiteral("korvane://x?reset_token=abc")));
        // Made after the application, so it counts only the changes that follow the first screen.
        QSignalSpy changed(&app, &KorvaneApp::screenChanged);
        QTest::qWait(250);
        QCOMPARE(app.currentScreen(), RootScreen::Progress);
        QCOMPARE(app.currentScreenWidget()->objectName(), QStringLiteral("progress"));
        render(app, QStringLiteral("progress"));
        QVERIFY(waitForStartup(app));
        QCOMPARE(app.currentScreen(), RootScreen::ResetPassword);
        // A single change: the view goes straight from the indicator to the reset screen, with no
        // gate or home flashing up in between.
        QCOMPARE(changed.count(), 1);
        // A later loading state (a sign-in flow) does not bring the indicator back.
        h.registry->read(vaultProvider).unlock(randomKeyPair());
        // The vault was opened behind the reset screen, so completing the reset leads home and not
        // to the unlock gate.
        app.completeResetPassword();
        QCOMPARE(app.currentScreen(), RootScreen::Home);
    }

    // The two ways a revocation is learned of. Both rows share one expected log, because the
    // clean-up must not depend on the way.
    void deviceRevoked_data()
    {
        QTest::addColumn<bool>("throughRest");
        QTest::addRow("REST answer 403 DEVICE_REVOKED") << true;
        QTest::addRow("live channel's revocation event") << false;
    }

    void deviceRevoked()
    {
        QFETCH(bool, throughRest);
        QVERIFY(_seed(true));
        StartupHarness h(_fake.apiUrl());
        h.storeToken(kKnownToken);
        // A remembered vault key, which revocation must keep.
        h.storePreference(StorageKeys::vaultPublicKey, QStringLiteral("cHVi"));
        testwait::await(h.secureStore->write(QString::fromLatin1(StorageKeys::vaultSecretKey), QStringLiteral("c2Vj")));
        KorvaneApp app(*h.registry, QUrl());
        QVERIFY(waitForStartup(app));
        // Asked for so that the preferences hold a private device id; the check further down can
        // then show that revocation removes it.
        const QString deviceId = testwait::await(h.registry->read(networkDeviceIdServiceProvider).getID());
        QVERIFY(h.preferences->text(QString::fromLatin1(StorageKeys::privateDeviceId)).has_value());
        // The test keeps its own reference, so it can still ask the pair whether it was released
        // after the holder has let go of it.
        auto pair = randomKeyPair();
        h.registry->read(vaultProvider).unlock(pair);
        QCOMPARE(app.currentScreen(), RootScreen::Home);
        h.watchHolders();
        // Drops what start-up logged, such as "live:connect", so that the log begins with the
        // revocation.
        h.log.clear();

        if (throughRest) {
            QVERIFY(!_fake.override({{"path", "/api/hosts"},
                                     {"status", 403},
                                     {"json", QJsonObject{{"message", "This device has been revoked."},
                                                          {"code", "DEVICE_REVOKED"}}}})
                         .isEmpty());
            // The caller still gets its exception; handling the revocation comes on top of it and
            // does not swallow the failed request.
            QVERIFY_THROWS_EXCEPTION(ApiException, testwait::await(h.api->getList(QStringLiteral("/hosts"))));
        } else {
            QVERIFY(h.live.onDeviceRevoked);
            // The text passed here is not the one shown. The expected sign-out below carries the
            // same fixed message for both rows.
            h.live.onDeviceRevoked(QStringLiteral("revoked elsewhere"));
        }

        // The order matters: the live channel is cut, the tabs are closed and the vault is locked
        // before the sign-out is published, so whoever reacts to the sign-out finds the rest
        // already gone.
        const QStringList expected{"live:disconnect", "tabs:clear", "vault:locked",
                                   "auth:signedOut:This device has been revoked."};
        QTRY_COMPARE_WITH_TIMEOUT(h.log, expected, 5000);
        // Locking does more than forget the pair, it releases the key, which shows here because
        // the test still holds the object.
        QVERIFY(pair->isReleased());
        QCOMPARE(h.api->token, std::optional<QString>());
        QCOMPARE(h.registry->read(workspacePersistenceAccountIdProvider).value(), std::optional<QString>());
        QCOMPARE(testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::token))), std::optional<QString>());
        // The private device id goes together with the session. The vault key stored above stays,
        // as the next checks show.
        QVERIFY(!h.preferences->text(QString::fromLatin1(StorageKeys::privateDeviceId)).has_value());
        QCOMPARE(testwait::await(h.secureStore->read(QString::fromLatin1(StorageKeys::vaultSecretKey))),
                 std::optional<QString>(QStringLiteral("c2Vj")));
        QCOMPARE(h.preferences->text(QString::fromLatin1(StorageKeys::vaultPublicKey)),
                 std::optional<QString>(QStringLiteral("cHVi")));
        QCOMPARE(app.currentScreen(), RootScreen::Login);
        // Nothing was posted on the device's behalf.
        for (const QJsonValue& r : _fake.requests())
            QVERIFY(!r.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/api/auth/logout")));
        Q_UNUSED(deviceId);
    }

    // The root view's live-channel handlers: pushed settings go through the settings holder (stored and
    // applied), a pushed notice replaces only the notice; after the view is gone both do nothing.
    void pushedSettingsAndNotice()
    {
        StartupHarness h(_fake.apiUrl());
        // On the heap, so that the view can be destroyed before the harness, whose live channel
        // still holds the handlers.
        auto app = std::make_unique<KorvaneApp>(*h.registry, QUrl());
        QVERIFY(waitForStartup(*app));
        QVERIFY(h.live.onSettingsChanged && h.live.onMaintenanceNoticeChanged);
        const RuntimeConfig before = h.registry->read(runtimeConfigProvider).state();

        h.live.onSettingsChanged({{QStringLiteral("application_theme"), QStringLiteral("light")},
                                  {QStringLiteral("application_language"), QStringLiteral("german")},
                                  {QStringLiteral("terminalDefaultLayout"), QStringLiteral("grid")}});
        // The handler returns before the settings are applied, so the first effect is waited for.
        QTRY_COMPARE(h.registry->read(themeProvider).mode(), ThemeMode::Light);
        // The window's texts follow the language.
        QCOMPARE(korvane::LocalizationScope::nearest(app->currentScreenWidget())->locale().toString(), QStringLiteral("de"));
        QCOMPARE(h.preferences->text(QString::fromLatin1(StorageKeys::theme)), std::optional<QString>(QStringLiteral("light")));
        QCOMPARE(h.registry->read(hostTerminalLayoutProvider).value(), QStringLiteral("grid"));

        h.live.onMaintenanceNoticeChanged(nlohmann::ordered_json{{"enabled", true}, {"message", "Upgrade at 10"}});
        const RuntimeConfig after = h.registry->read(runtimeConfigProvider).state();
        QVERIFY(after.maintenanceNotice && after.maintenanceNotice->enabled);
        QCOMPARE(after.maintenanceNotice->message, QStringLiteral("Upgrade at 10"));
        // With the earlier notice put back the configuration equals the old one, so the push
        // changed no other field.
        QCOMPARE(after.copyWith(before.maintenanceNotice), before);

        app.reset();
        // The handlers can still be called after the view is gone and must not touch it. Both
        // values are the opposite of the current ones, so an effect would show.
        h.live.onSettingsChanged({{QStringLiteral("application_theme"), QStringLiteral("dark")}});
        h.live.onMaintenanceNoticeChanged(nlohmann::ordered_json{{"enabled", false}});
        // Lets pending events run, so that an effect arriving late would be seen by the checks
        // below.
        QTest::qWait(50);
        QCOMPARE(h.registry->read(themeProvider).mode(), ThemeMode::Light);
        QVERIFY(h.registry->read(runtimeConfigProvider).state().maintenanceNotice->enabled);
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
        // Replacing the pair releases the old one at once, although the test still refers to it.
        vault.unlock(second);
        QVERIFY(first->isReleased());
        QVERIFY(!second->isReleased());
        vault.lock();
        QVERIFY(second->isReleased());
        QVERIFY(vault.state().isLocked());
        vault.lock();
        // Two unlocks and the first lock make three; the second lock finds the vault locked and
        // publishes nothing.
        QCOMPARE(changed.count(), 3);
        auto third = randomKeyPair();
        {
            // Leaving the block destroys a holder that is still unlocked, which has to release the
            // key just as lock() does.
            VaultNotifier gone;
            gone.unlock(third);
        }
        QVERIFY(third->isReleased());
        // A first key one byte short is refused by the constructor, so no pair of the wrong size
        // gets as far as the holder.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, VaultKeyPair(QByteArray(31, 'p'), QByteArray(32, 's')));
    }

    // The id is picked in the order uid, then "user-" and the number, then the e-mail. A number of
    // 0 counts as not given; otherwise such users would all share "user-0".
    void accountId_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("expected");
        QTest::addRow("a non-empty uid wins") << "u-abc" << 42 << "u-abc";
        QTest::addRow("empty uid, id 42") << "" << 42 << "user-42";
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
        // Set in every row, so the first two also show that the e-mail is not used while something
        // better is there.
        user.email = QStringLiteral("a@b.test");
        QCOMPARE(AuthNotifier::workspaceAccountId(user), expected);
    }

    // Some fields are strict and some lenient. A wrong type in id, email or role fails the whole
    // record, while vault_setup is true only for the JSON value true and otherwise reads as false.
    void userRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<bool>("vaultSetup");
        QTest::addRow("without vault_setup: no vault") << QByteArray(R"({"id":1,"email":"a@b"})") << true << false;
        QTest::addRow("vault_setup true") << QByteArray(R"({"id":1,"email":"a@b","vault_setup":true})") << true << true;
        QTest::addRow("vault_setup as the text true: no vault")
            << QByteArray(R"({"id":1,"email":"a@b","vault_setup":"true"})") << true << false;
        QTest::addRow("email null fails") << QByteArray(R"({"id":1,"email":null})") << false << false;
        // 1.0 is a floating-point number to the JSON parser even though its value is whole, so it
        // is not accepted as an id.
        QTest::addRow("id as a fraction fails") << QByteArray(R"({"id":1.0,"email":"a@b"})") << false << false;
        QTest::addRow("role of the wrong type fails") << QByteArray(R"({"id":1,"email":"a@b","role":3})") << false << false;
        QTest::addRow("two_factor_enabled is not type-checked")
            << QByteArray(R"({"id":1,"email":"a@b","two_factor_enabled":"yes"})") << true << false;
    }

    void userRecord()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        QFETCH(bool, vaultSetup);
        // Parsed outside the exception check. The text of every row is valid JSON, so the
        // exception expected below can only come from reading the record.
        const auto parsed = RecordJson::parse(json.toStdString());
        if (!reads) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, User::fromJson(parsed));
            return;
        }
        QCOMPARE(User::fromJson(parsed).vaultSetup, vaultSetup);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
