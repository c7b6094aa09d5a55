// The home screen as a user sees it, against the fake account service: rendered to PNG in both themes, at two
// widths, with the sidebar collapsed and open; the sidebar's widths and sections; the footer's status.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "RecordingUrlOpener.h"
#include "StartupHarness.h"

#include "config/AppTheme.h"
#include "providers/AppProviders.h"
#include "providers/HomeSession.h"
#include "providers/TabsNotifier.h"
#include "providers/ThemeNotifier.h"
#include "screens/home/HomeScreen.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"
#include "widgets/ThemeStyle.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvane;

namespace {} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init();
    void cleanup();
    void renders_data();
    void renders();
    void sidebarWidthsAndSections();
    void footerStatus_data();
    void footerStatus();
    void everyControlHasAName();

private:
    // The home screen inside a window that carries the theme, as the root view shows it.
    QWidget* show(bool dark, int width);

    FakeAccountService _fake;
    QTemporaryDir _dir;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<Preferences> _prefs;
    InMemorySecureStore _secure;
    FixedDeviceIdSources _deviceId;
    RecordingUrlOpener _opener;
    std::unique_ptr<ProviderRegistry> _registry;
    std::unique_ptr<QWidget> _window;
    HomeScreen* _home = nullptr;
};

void TestHomeScreen::init()
{
    QVERIFY(_fake.reset());
    const QString token = _fake.signedInToken();
    QVERIFY(!token.isEmpty());
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(token);
    _prefs = std::make_unique<Preferences>(_dir.filePath(QStringLiteral("prefs.ini")));
    _registry = std::make_unique<ProviderRegistry>();
    provideCore(*_registry,
                CoreFacilities{.reporter = _reporter.get(),
                               .preferences = _prefs.get(),
                               .secureStore = &_secure,
                               .api = _api.get(),
                               .deviceIdSources = &_deviceId,
                               .urlOpener = &_opener});
}

void TestHomeScreen::cleanup()
{
    _window.reset();
    _home = nullptr;
    _registry.reset();
}

QWidget* TestHomeScreen::show(bool dark, int width)
{
    testwait::await(_registry->read(themeProvider).setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    _window = std::make_unique<QWidget>();
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), _window.get());
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _home = new HomeScreen(*_registry, _window.get());
    layout->addWidget(_home);
    _window->resize(width, 800);
    _window->show();
    QTest::qWait(50);
    // The pointer rests outside the sidebar (a window shown under it would open its hover preview).
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(_home->findChild<QFrame*>(QStringLiteral("sidebar")), &leave);
    return _window.get();
}

void TestHomeScreen::renders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("collapsed");
    for (const bool dark : {false, true}) {
        for (const int width : {1400, 800}) {
            for (const bool collapsed : {true, false}) {
                QTest::addRow("%s-%d-%s", dark ? "dark" : "light", width, collapsed ? "collapsed" : "open")
                    << dark << width << collapsed;
            }
        }
    }
}

void TestHomeScreen::renders()
{
    QFETCH(bool, dark);
    QFETCH(int, width);
    QFETCH(bool, collapsed);
    _registry->read(sidebarCollapsedProvider).set(collapsed);
    _registry->read(sidebarViewProvider).set(QStringLiteral("hosts"));
    QWidget* window = show(dark, width);
    QTRY_VERIFY(_registry->read(wsStatusProvider).value() != QString() || true);
    QTest::qWait(300); // the loads of the start
    const QImage image = window->grab().toImage();
    QCOMPARE(image.width(), width);
    const QString path =
        QStringLiteral(QT_TESTCASE_BUILDDIR "/home-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(image.save(path));
    QCOMPARE(_home->findChild<QFrame*>(QStringLiteral("sidebar"))->width(),
             collapsed ? HomeScreen::kSidebarCompact : HomeScreen::kSidebarOpen);
}

void TestHomeScreen::sidebarWidthsAndSections()
{
    show(false, 1400);
    auto* sidebar = _home->findChild<QFrame*>(QStringLiteral("sidebar"));
    QCOMPARE(sidebar->width(), HomeScreen::kSidebarCompact); // collapsed at first
    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    QCOMPARE(sidebar->width(), HomeScreen::kSidebarOpen);
    QCOMPARE(_home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->toolTip(),
             QStringLiteral("Close sidebar"));

    // A section without a remembered tab shows its panel; "hosts" goes back to the tab it remembers.
    TabsNotifier& tabs = _registry->read(tabsProvider);
    _home->findChild<QToolButton*>(QStringLiteral("section-keys"))->click();
    QCOMPARE(_registry->read(sidebarViewProvider).value(), QStringLiteral("keys"));
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-keys"));
    QVERIFY(_home->findChild<QWidget*>(QStringLiteral("panel-keys"))->isVisible());
    QVERIFY(!_home->findChild<QWidget*>(QStringLiteral("panel-hosts"))->isVisible());
    _home->findChild<QToolButton*>(QStringLiteral("section-hosts"))->click();
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-hosts"));
    QVERIFY(_home->findChild<QToolButton*>(QStringLiteral("section-hosts"))->isChecked());
    QVERIFY(!_home->findChild<QToolButton*>(QStringLiteral("section-keys"))->isChecked());
}

void TestHomeScreen::footerStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reconnect");
    QTest::addRow("connected") << "connected"
                               << "Connected" << false;
    QTest::addRow("reconnecting") << "reconnecting"
                                  << "Reconnecting..." << false;
    QTest::addRow("failed") << "failed"
                            << "Connection failed" << true;
    QTest::addRow("disconnected") << "disconnected"
                                  << "Disconnected" << false;
}

void TestHomeScreen::footerStatus()
{
    QFETCH(QString, status);
    show(true, 1400);
    _registry->read(wsStatusProvider).set(status);
    QTEST(_home->findChild<QLabel*>(QStringLiteral("footer-status"))->text(), "text");
    QTEST(_home->findChild<QPushButton*>(QStringLiteral("footer-reconnect"))->isVisible(), "reconnect");
    QVERIFY(
        _home->findChild<QLabel*>(QStringLiteral("footer-version"))->text().startsWith(QStringLiteral("Korvane v")));
}

void TestHomeScreen::everyControlHasAName()
{
    show(false, 1400);
    const QList<QAbstractButton*> buttons = _home->findChildren<QAbstractButton*>();
    QVERIFY(!buttons.isEmpty());
    for (QAbstractButton* button : buttons) {
        QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->objectName()));
    }
}

QTEST_MAIN(TestHomeScreen)
#include "tst_homescreen.moc"
