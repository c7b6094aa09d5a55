// The sign-in screens in the root view against the fake account service, as a new user meets them: sign in,
// create the vault, reach home; sign out, sign in again and unlock.

#include "ScreenHost.h"
#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "KorvaneApp.h"
#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/auth/AuthNotifier.h"
#include "screens/auth/LoginScreen.h"
#include "screens/home/HomeSections.h"
#include "screens/vault/VaultGateScreen.h"
#include "widgets/TerminalTabs.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace korvane;

namespace {

// Walks one user through the whole root view: login, vault creation, home, logout, login again and
// vault unlock. Every step is checked through the view's current screen, while input goes to the
// widgets of that screen, found by object name. The steps form a single test because each builds
// on the last: the vault made in the first pass is what turns the second sign-in towards unlock
// instead of create.
QLineEdit* edit(QWidget* screen, const char* name)
{
    return screen->findChild<QLineEdit*>(QString::fromLatin1(name) + QStringLiteral("-edit"));
}

} // namespace

class TestSignInFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    void signInCreateVaultSignOutUnlock()
    {
        QVERIFY(_fake.reset());
        StartupHarness h(_fake.apiUrl());
        ScreenHost host;
        const HomeSections sections; // the home screen's own parts only: no section panels, no tab views
        TerminalTabs terminals;
        auto* view = host.make<KorvaneApp>(*h.registry, sections, terminals.commands);
        QVERIFY(host.show(view));
        // Startup is begun by hand once the view is on screen, and has to finish before the login
        // screen is expected.
        h.registry->read(rootStateProvider).start(QString());
        QVERIFY(waitForStartup(*h.registry));
        QTRY_COMPARE(view->currentScreen(), RootScreen::Login);

        // Looks up the current screen on every call, so the second sign-in types into the screen
        // shown after logout and not through a pointer from the first.
        auto signIn = [&] {
            QWidget* login = view->currentScreenWidget();
            QVERIFY(qobject_cast<LoginScreen*>(login));
            // Keyboard focus may arrive only after the event loop has run, so this is polled
            // before any key is sent.
            QTRY_VERIFY(edit(login, "login-email")->hasFocus());
            QTest::keyClicks(edit(login, "login-email"), FakeAccountService::demoEmail());
            QTest::keyClicks(edit(login, "login-password"), FakeAccountService::demoPassword());
            QTest::keyClick(edit(login, "login-password"), Qt::Key_Return);
        };
        signIn();
        QTRY_COMPARE(view->currentScreen(), RootScreen::VaultCreate);
        QWidget* gate = view->currentScreenWidget();
        QTRY_VERIFY(edit(gate, "vault-password")->hasFocus());
        edit(gate, "vault-password")->setText(QStringLiteral("correct horse"));
        edit(gate, "vault-confirm")->setText(QStringLiteral("correct horse"));
        QTest::mouseClick(gate->findChild<QPushButton*>("vault-submit"), Qt::LeftButton);
        // Up to 20 seconds instead of the macro's default five, because the vault has to be made
        // before home appears.
        QTRY_COMPARE_WITH_TIMEOUT(view->currentScreen(), RootScreen::Home, 20000);
        // One submit must reach the service as exactly one vault request.
        QCOMPARE(bodiesOf(_fake, QStringLiteral("/api/auth/vault")).size(), 1);

        testwait::await(h.registry->read(authProvider).logout());
        QTRY_COMPARE(view->currentScreen(), RootScreen::Login);
        signIn();
        QTRY_COMPARE(view->currentScreen(), RootScreen::VaultUnlock);
        // The earlier pointer belongs to the create screen, so the gate has to be fetched again.
        gate = view->currentScreenWidget();
        // A null result is the point here: the unlock form has no confirmation field.
        QVERIFY(!edit(gate, "vault-confirm"));
        edit(gate, "vault-password")->setText(QStringLiteral("correct horse"));
        QTest::mouseClick(gate->findChild<QPushButton*>("vault-submit"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view->currentScreen(), RootScreen::Home, 20000);
    }

private:
    FakeAccountService _fake;
};

QTEST_MAIN(TestSignInFlow)
#include "tst_signinflow.moc"
