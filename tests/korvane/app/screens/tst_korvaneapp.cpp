// The root view over a real core whose account service cannot be reached (start-up ends signed out): it shows
// the screen the root state holder publishes, replaces the screen widget on every change, follows the theme
// and the interface language, Qt's own texts included, and tells a port forward that stopped by itself over
// whatever screen is shown.

#include "StartupHarness.h"
#include "TestPaths.h"

#include "KorvaneApp.h"
#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/forwarding/ForwardStopNotices.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "screens/auth/ResetPasswordScreen.h"
#include "screens/home/HomeSections.h"
#include "widgets/TerminalTabs.h"
#include "widgets/common/SnackBar.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace korvane;

namespace {

// Port 1 on loopback: every request is refused at once.
const QString kNoService = QStringLiteral("http://127.0.0.1:1/api");

void render(QWidget& view, const QString& name)
{
    view.resize(800, 500);
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/root-view");
    QDir().mkpath(dir);
    view.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class TestKorvaneApp : public QObject {
    Q_OBJECT

private slots:
    // Progress until start-up ends, then the reset screen; its completion leads to sign-in. Each change makes a
    // new screen widget and drops the old one.
    void showsThePublishedScreen()
    {
        StartupHarness h(kNoService);
        const HomeSections sections;
        TerminalTabs terminals;
        KorvaneApp view(*h.registry, sections, terminals.commands);
        QSignalSpy changed(&view, &KorvaneApp::screenChanged);
        QCOMPARE(view.currentScreenWidget()->objectName(), QStringLiteral("progress"));
        render(view, QStringLiteral("progress"));

        h.registry->read(rootStateProvider).start(QStringLiteral("korvane://reset-password?reset_token=rt-1"));
        QVERIFY(waitForStartup(*h.registry));
        QTRY_COMPARE(view.currentScreen(), RootScreen::ResetPassword);
        QPointer<QWidget> reset = view.currentScreenWidget();
        QCOMPARE(reset->objectName(), QStringLiteral("reset-password"));
        render(view, QStringLiteral("reset-password"));

        // The reset screen's completion (its "Go to Login") hands control back to the root.
        QVERIFY(qobject_cast<ResetPasswordScreen*>(reset.data()));
        h.registry->read(rootStateProvider).completeResetPassword();
        QTRY_COMPARE(view.currentScreen(), RootScreen::Login);
        QCOMPARE(view.currentScreenWidget()->objectName(), QStringLiteral("login"));
        QTRY_VERIFY(!reset);
        QCOMPARE(changed.count(), 2);
    }

    // A pushed language changes the view's texts and Qt's own buttons; a pushed theme its palette.
    void followsLanguageAndTheme()
    {
        StartupHarness h(kNoService);
        const HomeSections sections;
        TerminalTabs terminals;
        KorvaneApp view(*h.registry, sections, terminals.commands);
        SettingsMap english;
        english.insert(QStringLiteral("application_language"), QStringLiteral("english"));
        testwait::await(h.registry->read(settingsProvider).applyRemote(english));
        QCOMPARE(korvane::LocalizationScope::nearest(view.currentScreenWidget())->locale().toString(),
                 QStringLiteral("en"));
        QDialogButtonBox englishButtons(QDialogButtonBox::Cancel);
        QCOMPARE(englishButtons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));

        SettingsMap changes;
        changes.insert(QStringLiteral("application_language"), QStringLiteral("german"));
        changes.insert(QStringLiteral("application_theme"), QStringLiteral("light"));
        testwait::await(h.registry->read(settingsProvider).applyRemote(changes));

        QCOMPARE(korvane::LocalizationScope::nearest(view.currentScreenWidget())->locale().toString(),
                 QStringLiteral("de"));
        QDialogButtonBox germanButtons(QDialogButtonBox::Cancel);
        QCOMPARE(germanButtons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(view.palette().color(QPalette::Window), buildLightTheme().colors.background);
        render(view, QStringLiteral("light-german"));
    }

    // A forward that stopped by itself is told on the screen the user is on (here the sign-in screen), in the
    // interface language, and the next one waits for its turn.
    void tellsAStoppedForwardOnAnyScreen()
    {
        StartupHarness h(kNoService);
        const HomeSections sections;
        TerminalTabs terminals;
        KorvaneApp view(*h.registry, sections, terminals.commands);
        view.resize(800, 500);
        view.show();
        h.registry->read(rootStateProvider).start(QString());
        QVERIFY(waitForStartup(*h.registry));
        QTRY_COMPARE(view.currentScreen(), RootScreen::Login);

        ForwardStopNotices& notices = h.registry->read(forwardStopNoticesProvider);
        emit notices.stopped(
            ForwardStop{.ruleId = 3, .label = QStringLiteral("db tunnel"), .reason = ForwardStopReason::signedOut});
        emit notices.stopped(ForwardStop{.ruleId = 4,
                                         .label = QStringLiteral("socks"),
                                         .reason = ForwardStopReason::connectionLost,
                                         .detail = QStringLiteral("Socket error: Connection reset by peer")});
        auto* snack = view.findChild<SnackBar*>(QStringLiteral("snack"));
        QVERIFY(snack);
        QTRY_VERIFY(snack->isVisible());
        QCOMPARE(snack->text(), QStringLiteral("Port forward \"db tunnel\" stopped: you were signed out."));
        QCOMPARE(snack->waiting(),
                 QStringList{"Port forward \"socks\" stopped: the SSH connection was lost (Socket error: Connection "
                             "reset by peer)."});
        QVERIFY(view.currentScreenWidget()->geometry().contains(snack->geometry()));
        render(view, QStringLiteral("forward-stopped-notice"));
    }
};

QTEST_MAIN(TestKorvaneApp)
#include "tst_korvaneapp.moc"
