// Settings opened on a machine with no browser: the one-time address (its token) reaches only the caller, which
// offers it in the address dialog, never stderr. The opening runs in a child process under the host's application
// object, with the desktop's browser (QDesktopServices) and a PATH that finds none, on a private X server
// (tests/fixtures/with-xvfb.sh) and without a display; the test reads what the child wrote to stderr.
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "HostApplication.h"

#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"
#include "services/WebPortalService.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <cstdio>

using namespace korvane;

namespace {

const QString kChildFlag = QStringLiteral("--open-settings");

// The child: opens the settings page as the sidebar does and prints the address the failure holds (what the
// address dialog shows), or why there is none.
int openSettings(const QString& apiUrl, const QString& sessionToken)
{
    ApiService api(apiUrl);
    api.setToken(sessionToken);
    SentryReporter reporter{SentryOptions{}};
    DesktopUrlOpener browser;
    WebPortalService portal(api, browser, reporter);
    try {
        testwait::await(portal.open(QStringLiteral("settings"), QString()));
        std::printf("opened\n");
    } catch (const WebPortalOpenError& e) {
        std::printf("%s\n", qPrintable(e.address().toString()));
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
    }
    return 0;
}

} // namespace

class TestBrowserless : public QObject {
    Q_OBJECT

private slots:
    void settingsTokenStaysOffStderr_data();
    void settingsTokenStaysOffStderr();
};

// Each platform says in its own words that it could not open the page, naming the address.
void TestBrowserless::settingsTokenStaysOffStderr_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addRow("X11: no web browser detected") << "xcb";
    QTest::addRow("no display: the platform opens no address") << "offscreen";
}

void TestBrowserless::settingsTokenStaysOffStderr()
{
    QFETCH(QString, platform);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server: run through tests/fixtures/with-xvfb.sh");
    FakeAccountService fake;
    QVERIFY2(fake.start(), qPrintable(fake.errorString()));
    const QString session = fake.signedInToken();
    QVERIFY(!session.isEmpty());

    // No browser to be found: a PATH of one empty folder (no xdg-open, no browser), no browser named by the
    // environment, no desktop that brings its own opener.
    QTemporaryDir emptyBin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), emptyBin.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        env.remove(QString::fromLatin1(name));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {kChildFlag, fake.apiUrl(), session});
    QVERIFY(child.waitForStarted());
    QVERIFY2(QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 120000), "the child hung");
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitCode(), 0);

    // The page did not open, and the failure holds the one-time address for the dialog.
    const QUrl address(out);
    QCOMPARE(address.path(), QStringLiteral("/web/settings"));
    const QString token = QUrlQuery(address).queryItemValue(QStringLiteral("token"));
    QVERIFY2(!token.isEmpty(), qPrintable(out));
    // Qt told why on stderr (so the case is the one meant), without the token.
    QVERIFY2(!err.contains(token), qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("token=[REDACTED]")), qPrintable(err));
}

int main(int argc, char** argv)
{
    HostApplication app(argc, argv);
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == kChildFlag)
        return openSettings(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestBrowserless test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserless.moc"
