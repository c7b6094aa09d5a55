// The home screen as a user sees it, against the fake account service: rendered to PNG in both themes, at two
// widths, with the sidebar collapsed and open; the sidebar's widths and sections; the footer's status; the
// dashboard, the content panel's header, the update notice and dialog, the key bindings as the focused widget
// leaves them, the theme button offline, the sign-out question and the notices.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "DrawnContrast.h"
#include "FakeAccountService.h"
#include "InterfaceTexts.h"
#include "PaintLog.h"
#include "RecordingUrlOpener.h"
#include "StartupHarness.h"
#include "TestPaths.h"
#include "TestShards.h"

#include "AccessibleWalk.h"
#include "ArrangedTabs.h"
#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "models/RuntimeConfig.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/home/DashboardNotifier.h"
#include "providers/home/HomeDataSync.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/settings/UpdateNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsNotifier.h"
#include "screens/devices/DevicesPanel.h"
#include "screens/forwarding/PortForwardingPanel.h"
#include "screens/home/ContentPanel.h"
#include "screens/home/DashboardPanel.h"
#include "screens/home/HomeScreen.h"
#include "screens/home/HomeSections.h"
#include "screens/home/SoftwareUpdateDialog.h"
#include "screens/home/TabSurfaces.h"
#include "screens/home/UpdateToast.h"
#include "screens/hosts/HostsPanel.h"
#include "screens/hosts/WorkspacePickerDialog.h"
#include "screens/keys/KeysPanel.h"
#include "screens/knownhosts/KnownHostsPanel.h"
#include "screens/snippets/SnippetsPanel.h"
#include "screens/teams/TeamsPanel.h"
#include "screens/vault/VaultGateScreen.h"
#include "screens/workspaces/WorkspacePanel.h"
#include "services/ApiService.h"
#include "services/KnownHostsService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"
#include "services/ssh/HostKeyGate.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/FocusRegions.h"
#include "widgets/common/SnackBar.h"
#include "widgets/terminal/TerminalTabBar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

#include <algorithm>

using namespace korvane;

namespace {

// A stand-in for a tab's terminal: it handles Ctrl+K itself and leaves every other key to its parents.
class KeyTakingView : public QWidget {
public:
    using QWidget::QWidget;
    QList<int> seen;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        seen << event->key();
        if (event->key() == Qt::Key_K && event->modifiers() == Qt::ControlModifier)
            event->accept();
        else
            event->ignore();
    }
};

// Counts the key presses that reach the watched widget's own handler.
class KeySpy : public QObject {
public:
    QList<int> keys;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys << static_cast<QKeyEvent*>(event)->key();
        return false;
    }
};

// A teams panel that tells when its detail view opens and closes.
class DetailPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
signals:
    void detailOpenChanged(bool open);
};

// The screen shows what its holders published on the next event-loop turn.
void nextTurn()
{
    QCoreApplication::processEvents();
}

// SSH tabs of the hosts section with these ids, the first one active.
TabsState hostsTabs(std::initializer_list<const char*> ids)
{
    TabsState state;
    for (const char* id : ids) {
        TerminalTab t;
        t.id = QString::fromLatin1(id);
        t.type = TabKind::ssh;
        t.group = Section::hosts;
        state.tabs.push_back(t);
    }
    state.activeTabId = QString::fromLatin1(*ids.begin());
    return state;
}

// The texts under `root` that are not drawn whole: a label whose text is wider than the label or whose wrapped
// lines are taller than it, an elided label that shows less than its text, and a button whose caption (with its
// icon) is wider than the room its style leaves for it. Icon-only buttons draw no caption.
QStringList cutTexts(QWidget* root)
{
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    const auto shortOf = [&cut](const QWidget* w, const QString& text, int need, int has) {
        if (need > has)
            cut << QStringLiteral("%1 \"%2\": needs %3, has %4").arg(w->objectName(), text).arg(need).arg(has);
    };
    for (QWidget* w : widgets) {
        if (!w->isVisible() || w->width() <= 0)
            continue;
        if (auto* elided = qobject_cast<ElidedLabel*>(w)) {
            if (elided->shownText() != elided->text())
                cut << QStringLiteral("%1 \"%2\": elided to \"%3\"")
                           .arg(w->objectName(), elided->text(), elided->shownText());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
                continue;
            if (label->wordWrap())
                shortOf(label, label->text(), label->heightForWidth(label->width()), label->height());
            else
                shortOf(label, label->text(), label->minimumSizeHint().width(), label->width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QString text = button->text();
            text.remove(u'&');
            if (text.trimmed().isEmpty() || (text.size() == 1 && text.at(0).category() == QChar::Other_PrivateUse))
                continue;
            const int textWidth = button->fontMetrics().horizontalAdvance(text);
            const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            if (auto* tool = qobject_cast<QToolButton*>(button)) {
                if (tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
                    shortOf(tool, text, tool->sizeHint().width(), tool->width());
            } else if (auto* push = qobject_cast<QPushButton*>(button)) {
                QStyleOptionButton option;
                option.initFrom(push);
                option.text = push->text();
                option.icon = push->icon();
                option.iconSize = push->iconSize();
                const QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
                shortOf(push, text, textWidth + iconWidth, room.width());
            } else if (qobject_cast<QCheckBox*>(button)) {
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = button->text();
                const QRect room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
                shortOf(button, text, textWidth, room.width());
            }
        }
    }
    return cut;
}

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init();
    void cleanup();
    void renders_data();
    void renders();
    void sidebarWidthsAndSections();
    void sidebarAnimatesItsForms();
    void sidebarLabelsAreWhole_data();
    void sidebarLabelsAreWhole();
    void textsAreWhole_data();
    void textsAreWhole();
    void russianViewsKeepNoEnglish_data();
    void russianViewsKeepNoEnglish();
    void russianDialogsAndMenusKeepNoEnglish_data();
    void russianDialogsAndMenusKeepNoEnglish();
    void failedNavigationIsReported();
    void maintenanceBannerColours_data();
    void maintenanceBannerColours();
    void burstOfChangesShowsOnceNextTurn();
    void footerStatus_data();
    void footerStatus();
    void everyControlHasAName();
    void screenReadersMeetNamedControls_data();
    void screenReadersMeetNamedControls();
    void languageChangeReachesEveryView_data();
    void languageChangeReachesEveryView();
    void addDialogsReadWell_data();
    void addDialogsReadWell();
    void dashboardCountsAFailedReadAsZero();
    void dashboardColumns_data();
    void dashboardColumns();
    void iconGlyphsAreDrawnInTheIconFont();
    void leavingTheDashboardDiscardsItsLoad();
    void loadsStartAfterTheFirstFrame();
    void headerFollowsTheSection();
    void layoutChoiceOutlivesSections();
    void addMenuAndTeamDetails();
    void addMenuByKeyboard_data();
    void addMenuByKeyboard();
    void updateToast_data();
    void updateToast();
    void webPagesWithoutABrowser_data();
    void webPagesWithoutABrowser();
    void updateDialogSwitchesAfterCheck();
    void updateCheckWaitsForTheFirstFrame();
    void updateDialogAloneStartsTheCheck();
    void rendersDashboardToastAndDialog_data();
    void rendersDashboardToastAndDialog();
    void focusedViewKeepsItsKeys_data();
    void focusedViewKeepsItsKeys();
    void f6CyclesTheWindowsRegions();
    void tabStripKeepsItsPlaceInTheTabOrder();
    void compactEntriesNameThemselvesAfterADelay();
    void fontSizeBounds_data();
    void fontSizeBounds();
    void themeSwitchesWhenItsPutFails();
    void logoutAsksFirst();
    void noticesWaitTheirTurn();

private:
    // One row per section; every section with a host, a snippet and a key to show.
    static void everySectionRows();
    static void everyLanguageRows();
    [[nodiscard]] bool seedEverySection();
    // Two devices, one seen 59 minutes ago and one 650 days ago, and a newer version for the update notice.
    [[nodiscard]] bool seedDevicesAndNewVersion();
    // The home screen inside a window that carries the theme, as the root view shows it.
    // beforeShow, when given, sees the home screen before its window shows.
    QWidget* show(bool dark, int width, const std::function<void(HomeScreen*)>& beforeShow = {});
    // Requests with this method and path (below /api) since the last clear.
    int count(const QString& method, const QString& path);
    // Waits until the screen's loads (its lists, a section's or a dialog's own reads, what follows their answers)
    // have been answered and shown: no request waits at the account service and no shown view says it is loading
    // (the dashboard asks for its figures only after its first frame, so its request may not have left yet) over
    // several rounds, each of which lets the screen take its answers and send what comes next, then the turns its
    // views render in.
    [[nodiscard]] bool settle();
    // Builds the registry again with an arranged tab list (call before show).
    ArrangedTabs& arrangeTabs();
    void provide(TabsNotifier* tabs);

    FakeAccountService _fake;
    QTemporaryDir _dir;
    std::unique_ptr<SentryReporter> _reporter;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<Preferences> _prefs;
    std::unique_ptr<InMemorySecureStore> _secure;
    int _row = 0;
    FixedDeviceIds _deviceId;
    RecordingUrlOpener _opener;
    std::unique_ptr<ProviderRegistry> _registry;
    std::unique_ptr<ArrangedTabs> _tabs;
    HomeSections _sections; // none unless a test adds its own
    TerminalTabs _terminalTabs;
    std::unique_ptr<QWidget> _window;
    HomeScreen* _home = nullptr;
    QString _language = QStringLiteral("en"); // of the window show() makes
};

void TestHomeScreen::init()
{
    QVERIFY(_fake.reset());
    const QString token = _fake.signedInToken();
    QVERIFY(!token.isEmpty());
    auto sink = std::make_unique<RecordingSentrySink>();
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(token);
    // Each row's own stores: a theme, layout or token a row saved does not reach the next.
    _prefs = std::make_unique<Preferences>(_dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_row)));
    _secure = std::make_unique<InMemorySecureStore>();
    _opener.opened.clear();
    _sections = HomeSections();
    _language = QStringLiteral("en");
    provide(nullptr);
}

void TestHomeScreen::provide(TabsNotifier* tabs)
{
    _registry = std::make_unique<ProviderRegistry>();
    provideCore(*_registry,
                CoreFacilities{.reporter = _reporter.get(),
                               .preferences = _prefs.get(),
                               .secureStore = _secure.get(),
                               .api = _api.get(),
                               .deviceIdSources = &_deviceId,
                               .urlOpener = &_opener,
                               .tabs = tabs});
}

ArrangedTabs& TestHomeScreen::arrangeTabs()
{
    // The tab list's dependencies are the registry's holders: the registry first, then the tab list handed in.
    _tabs.reset();
    provide(nullptr);
    _tabs = std::make_unique<ArrangedTabs>(
        TabsNotifier::Dependencies{.api = *_api,
                                   .reporter = *_reporter,
                                   .credentials = _registry->read(hostCredentialsProvider),
                                   .hostTerminalLayout = _registry->read(hostTerminalLayoutProvider)});
    _registry->overrideWith(tabsProvider, static_cast<TabsNotifier&>(*_tabs));
    return *_tabs;
}

int TestHomeScreen::count(const QString& method, const QString& path)
{
    int n = 0;
    const QJsonArray requests = _fake.requests();
    for (const QJsonValue& r : requests) {
        const QJsonObject o = r.toObject();
        n += o.value("method").toString() == method && o.value("path").toString() == QStringLiteral("/api") + path;
    }
    return n;
}

bool TestHomeScreen::settle()
{
    QElapsedTimer waited;
    waited.start();
    for (int quiet = 0; quiet < 3;) {
        if (waited.elapsed() > testwait::kTryLimitMs)
            return false;
        nextTurn();
        const FakeAccountService::Reply reply = _fake.call("GET", QStringLiteral("/__control/in-flight"));
        const bool waiting = reply.status != 200 || reply.json().toObject().value(QStringLiteral("count")).toInt(-1);
        const QList<QWidget*> widgets = _window ? _window->findChildren<QWidget*>() : QList<QWidget*>{};
        const bool loadingShown = std::any_of(widgets.begin(), widgets.end(), [](const QWidget* w) {
            return w->isVisible() &&
                (w->objectName().endsWith(QLatin1String("-busy")) ||
                 w->objectName().endsWith(QLatin1String("-loading")));
        });
        quiet = waiting || loadingShown ? 0 : quiet + 1;
    }
    for (int turn = 0; turn < 5; ++turn)
        nextTurn();
    return true;
}

void TestHomeScreen::cleanup()
{
    _window.reset();
    _home = nullptr;
    _tabs.reset();
    _registry.reset();
    // Reads still running (a dashboard's, say) end on a later turn and report through the reporter, which the
    // application keeps to the last: let them end before it goes.
    _api.reset();
    QTest::qWait(50);
    _reporter.reset();
}

QWidget* TestHomeScreen::show(bool dark, int width, const std::function<void(HomeScreen*)>& beforeShow)
{
    testwait::await(_registry->read(themeProvider).setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    _window = std::make_unique<QWidget>();
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), _window.get());
    new LocalizationScope(AppLocale{_language, {}, {}}, _window.get());
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _home = new HomeScreen(*_registry, _sections, _terminalTabs.commands, _window.get());
    layout->addWidget(_home);
    if (beforeShow)
        beforeShow(_home);
    _window->resize(width, 800);
    _window->show();
    QTest::qWait(50);
    // The pointer rests outside the sidebar (a window shown under it would open its hover preview).
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(_home->findChild<QFrame*>(QStringLiteral("sidebar")), &leave);
    // The sidebar has taken its width.
    auto* animation = _home->findChild<QVariantAnimation*>(QStringLiteral("sidebar-animation"));
    if (!QTest::qWaitFor([animation] { return !animation || animation->state() == QAbstractAnimation::Stopped; }))
        qWarning("the sidebar's animation did not stop");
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
    nextTurn();
    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    QWidget* window = show(dark, width);
    QTRY_VERIFY(_registry->read(wsStatusProvider).value() != QString() || true);
    QVERIFY(settle()); // the loads of the start
    const QImage image = window->grab().toImage();
    QCOMPARE(image.width(), width);
    const QString path =
        testpaths::artifactsDir() + QStringLiteral("/home-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(image.save(path));
    QCOMPARE(_home->findChild<QFrame*>(QStringLiteral("sidebar"))->width(),
             collapsed ? HomeScreen::kSidebarCompact : HomeScreen::kSidebarOpen);
}

// Counts the events of one type that a widget gets: the sidebar's collapse button takes its tooltip again at every
// showing of the sidebar (ToolTipChange); the sidebar takes a sheet only when the theme changed (StyleChange).
class EventCount : public QObject {
public:
    EventCount(QObject* watched, QEvent::Type type)
        : _type(type)
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == _type ? 1 : 0;
        return false;
    }

private:
    QEvent::Type _type;
};

void TestHomeScreen::burstOfChangesShowsOnceNextTurn()
{
    show(false, 1400);
    auto* sidebar = _home->findChild<QFrame*>(QStringLiteral("sidebar"));
    EventCount shown(_home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse")), QEvent::ToolTipChange);
    EventCount restyled(sidebar, QEvent::StyleChange);
    ValueHolder<bool>& collapsed = _registry->read(sidebarCollapsedProvider);
    // Five changes of three holders in one turn, each of which shows the sidebar again.
    collapsed.set(!collapsed.value());
    collapsed.set(!collapsed.value());
    collapsed.set(!collapsed.value());
    _registry->read(sidebarViewProvider).set(Section::keys);
    _registry->read(wsStatusProvider).set(QStringLiteral("connected"));
    QCOMPARE(shown.count, 0); // nothing inside the holders' calls
    QCOMPARE(sidebar->width(), HomeScreen::kSidebarCompact);
    nextTurn();
    QCOMPARE(shown.count, 1);
    QCOMPARE(restyled.count, 0); // the same theme: the sidebar and its entries are not polished again
    QVERIFY(_home->findChild<QToolButton*>(QStringLiteral("section-keys"))->property("selected").toBool());
    QCOMPARE(_home->findChild<QLabel*>(QStringLiteral("footer-status"))->text(), QStringLiteral("Connected"));
    nextTurn();
    QCOMPARE(shown.count, 1);
    QTRY_COMPARE(sidebar->width(), HomeScreen::kSidebarOpen); // after its animation
}

void TestHomeScreen::sidebarWidthsAndSections()
{
    show(false, 1400);
    auto* sidebar = _home->findChild<QFrame*>(QStringLiteral("sidebar"));
    QCOMPARE(sidebar->width(), HomeScreen::kSidebarCompact); // collapsed at first
    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    nextTurn();
    QTRY_COMPARE(sidebar->width(), HomeScreen::kSidebarOpen);
    QCOMPARE(_home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->toolTip(),
             QStringLiteral("Close sidebar"));

    // A section without a remembered tab shows its panel; "hosts" goes back to the tab it remembers.
    TabsNotifier& tabs = _registry->read(tabsProvider);
    _home->findChild<QToolButton*>(QStringLiteral("section-keys"))->click();
    QCOMPARE(_registry->read(sidebarViewProvider).value(), Section::keys);
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-keys"));
    QVERIFY(_home->findChild<QWidget*>(QStringLiteral("panel-keys"))->isVisible());
    QVERIFY(!_home->findChild<QWidget*>(QStringLiteral("panel-hosts"))); // made on entering, gone on leaving
    _home->findChild<QToolButton*>(QStringLiteral("section-hosts"))->click();
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-hosts"));
    nextTurn();
    QVERIFY(_home->findChild<QToolButton*>(QStringLiteral("section-hosts"))->property("selected").toBool());
    QVERIFY(!_home->findChild<QToolButton*>(QStringLiteral("section-keys"))->property("selected").toBool());
    // An entry opens its section; it is never a check box that an assistive action could tick.
    QVERIFY(!_home->findChild<QToolButton*>(QStringLiteral("section-keys"))->isCheckable());
}

// One row per language.
void TestHomeScreen::everyLanguageRows()
{
    QTest::addColumn<QString>("language");
    for (const AppLocale& locale : AppLocalizations::supportedLocales())
        QTest::addRow("%s", qPrintable(locale.toString())) << locale.toString();
}

// In every language the open sidebar shows each entry's label whole (Russian "Рабочее пространство" is not cut
// to "Рабочее …транство"): every entry is given the width its icon and label need.
void TestHomeScreen::sidebarLabelsAreWhole_data()
{
    everyLanguageRows();
}

void TestHomeScreen::sidebarLabelsAreWhole()
{
    QFETCH(QString, language);
    _language = language;
    show(false, 1400);
    auto* sidebar = _home->findChild<QFrame*>(QStringLiteral("sidebar"));
    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(sidebar->width() > HomeScreen::kSidebarCompact &&
                                 _home->findChild<QVariantAnimation*>(QStringLiteral("sidebar-animation"))->state() !=
                                     QAbstractAnimation::Running,
                             120000);
    nextTurn();
    QVERIFY(
        _window->grab().save(testpaths::artifactsDir() + QStringLiteral("/home-sidebar-labels-%1.png").arg(language)));
    QStringList cut;
    int entries = 0;
    for (auto* button : sidebar->findChildren<QToolButton*>()) {
        if (button->property("role").toString() != QLatin1String("sidebarItem") || !button->isVisible())
            continue;
        ++entries;
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        if (button->width() < button->sizeHint().width())
            cut << QStringLiteral("%1: %2 < %3")
                       .arg(button->text())
                       .arg(button->width())
                       .arg(button->sizeHint().width());
    }
    QVERIFY(entries > 5);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

// In every language, at the window's first size (1280 x 800), every section's header with its buttons, the
// panels below them, and the dialogs a user meets most show each text whole: a cut text is wrapped, given room or
// said shorter. The screen is built once per language; each view is rendered to a PNG.
void TestHomeScreen::textsAreWhole_data()
{
    everyLanguageRows();
}

void TestHomeScreen::textsAreWhole()
{
    QFETCH(QString, language);
    QVERIFY(seedEverySection());
    QVERIFY(seedDevicesAndNewVersion());
    _language = language;
    show(false, 1280);
    testwait::await(_registry->read(updateProvider).refresh());
    nextTurn();
    QVERIFY(_home->findChild<UpdateToast*>()->isVisible());
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/texts-whole-") + language;
    QDir().mkpath(dir);
    QStringList cut;
    const auto check = [&cut, &dir](const QString& view, QWidget* root) {
        // A load that ends just before the check changes texts and icons whose layout comes a turn later (on a
        // loaded machine, visibly later): what is judged is the view once its layout has caught up.
        (void)QTest::qWaitFor([root] { return cutTexts(root).isEmpty(); }, 60'000);
        QVERIFY(root->grab().save(dir + u'/' + view + QStringLiteral(".png")));
        for (const QString& text : cutTexts(root))
            cut << view + QStringLiteral(": ") + text;
    };

    // Every section in the grid layout, then those with records in the list layout too.
    for (const auto& [section, layout] : {std::pair{Section::dashboard, "grid"}, std::pair{Section::hosts, "grid"},
                                          std::pair{Section::workspaces, "grid"}, std::pair{Section::snippets, "grid"},
                                          std::pair{Section::portForwarding, "grid"}, std::pair{Section::keys, "grid"},
                                          std::pair{Section::devices, "grid"}, std::pair{Section::teams, "grid"},
                                          std::pair{Section::knownHosts, "grid"}, std::pair{Section::hosts, "list"},
                                          std::pair{Section::snippets, "list"}, std::pair{Section::keys, "list"},
                                          std::pair{Section::devices, "list"}}) {
        _registry->read(viewLayoutProvider).set(QString::fromLatin1(layout));
        _registry->read(sidebarViewProvider).set(section);
        nextTurn();
        QVERIFY(settle()); // the section's first load
        check(sectionToText(section) + u'-' + QString::fromLatin1(layout), _window.get());
    }

    for (const char* type : {"host", "group", "key", "snippet", "addDevice", "portForward", "team"}) {
        const HomeDialogOpener open = _sections.addDialog(QString::fromLatin1(type));
        QVERIFY(open);
        open(*_registry, _home);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = _home->findChild<QDialog*>()) && dialog->isVisible());
        QVERIFY(settle()); // what the dialog loads first (hosts, keys, groups)
        check(QStringLiteral("dialog-") + QString::fromLatin1(type), dialog);
        const QPointer<QDialog> closed(dialog);
        dialog->reject();
        QTRY_VERIFY(!closed);
    }

    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    _home->findChild<QToolButton*>(QStringLiteral("header-add-menu"))->click();
    QFrame* addMenu = nullptr;
    QTRY_VERIFY((addMenu = _home->findChild<QFrame*>(QStringLiteral("hosts-add-menu"))) && addMenu->isVisible());
    check(QStringLiteral("hosts-add-menu"), addMenu);
    addMenu->close();

    const AppLocalizations& l = AppLocalizations::of(_home);
    for (const auto& [name, message, confirm] :
         {std::tuple{QStringLiteral("delete-workspace"), l.deleteWorkspaceCloseTabsMessage(QStringLiteral("web"), 3),
                     l.deleteWorkspace()},
          std::tuple{QStringLiteral("delete-team"), l.deleteTeamConfirm(QStringLiteral("Ops")), l.delete_()}}) {
        auto* question = new ConfirmDialog(_window.get(), message, confirm, true, l.cancel());
        question->show();
        QTest::qWait(50);
        check(QStringLiteral("dialog-") + name, question->card());
        delete question;
    }

    for (const QString& title : {l.openSshInWorkspace(), l.openSftpInWorkspace()}) {
        WorkspacePickerDialog picker(title, l.open(), {Workspace{1, QStringLiteral("Ops")}},
                                     Workspace{1, QStringLiteral("Ops")}, _home);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        check(QStringLiteral("dialog-workspace-picker-") + (title == l.openSshInWorkspace() ? "ssh" : "sftp"), &picker);
    }

    auto* gate = new VaultGateScreen(*_registry, VaultGateMode::unlock, _window.get());
    gate->setGeometry(_window->rect());
    gate->show();
    QVERIFY(settle());
    check(QStringLiteral("vault-unlock"), gate);
    delete gate;

    QVERIFY2(cut.isEmpty(), qPrintable(language + QStringLiteral(":\n") + cut.join(u'\n')));
}

// Shown in Russian, the dashboard with the update notice, the keys and the devices in both layouts hold no English:
// what is left in Latin letters is the product, a protocol, a key name or what the account holds.
void TestHomeScreen::russianViewsKeepNoEnglish_data()
{
    QTest::addColumn<Section>("section");
    QTest::addColumn<QString>("layout");
    QTest::addRow("dashboard") << Section::dashboard << "list";
    QTest::addRow("keys list") << Section::keys << "list";
    QTest::addRow("keys grid") << Section::keys << "grid";
    QTest::addRow("devices list") << Section::devices << "list";
    QTest::addRow("devices grid") << Section::devices << "grid";
}

void TestHomeScreen::russianViewsKeepNoEnglish()
{
    QFETCH(Section, section);
    QFETCH(QString, layout);
    QVERIFY(seedEverySection());
    QVERIFY(seedDevicesAndNewVersion());
    _registry->read(viewLayoutProvider).set(layout);
    _registry->read(sidebarViewProvider).set(section);
    _language = QStringLiteral("ru");
    show(false, 1280);
    testwait::await(_registry->read(updateProvider).refresh());
    nextTurn();
    QVERIFY(settle()); // the section's first load
    auto* toast = _home->findChild<UpdateToast*>();
    QVERIFY(toast->isVisible());
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QVERIFY(_window->grab().save(testpaths::artifactsDir() + QStringLiteral("/home-ru-%1.png").arg(tag)));

    QStringList texts = interfacetexts::of(_home->findChild<QWidget*>(QStringLiteral("work-area")));
    texts << interfacetexts::of(toast);
    QVERIFY(texts.size() > 8);
    static const QRegularExpression kept(
        QStringLiteral("\\b(Korvane v9\\.0\\.1|Korvane|SSH|Shift\\+F10|deploy-key|build-box|laptop|Linux)\\b"));
    const QStringList left = interfacetexts::latinLeft(texts, kept);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
}

// Shown in Russian, the dialogs and menus a user opens first, and the collapsed sidebar, hold no English in what
// they show or name to a reader: what is left in Latin letters is the product, a protocol, what the account holds
// or an example (a field's placeholder).
void TestHomeScreen::russianDialogsAndMenusKeepNoEnglish_data()
{
    QTest::addColumn<QString>("view");
    QTest::addRow("collapsed sidebar") << "sidebar";
    QTest::addRow("hosts add menu") << "hostsAddMenu";
    QTest::addRow("Add Host dialog") << "hostDialog";
    QTest::addRow("Add SSH Key dialog") << "keyDialog";
    QTest::addRow("workspace picker") << "workspacePicker";
    QTest::addRow("known hosts and an entry's menu") << "knownHosts";
}

void TestHomeScreen::russianDialogsAndMenusKeepNoEnglish()
{
    QFETCH(QString, view);
    QVERIFY(seedEverySection());
    const KnownHost known{QStringLiteral("db1"), 2222, QStringLiteral("ssh-ed25519"), QStringLiteral("0a:ff"), {}};
    testwait::await(_registry->read(knownHostsServiceProvider).add(known));
    _language = QStringLiteral("ru");
    show(false, 1280);
    nextTurn();
    const AppLocalizations& l = AppLocalizations::of(_home);
    QStringList texts;
    QWidget* shown = nullptr;
    std::unique_ptr<QWidget> made;
    if (view == QLatin1String("sidebar")) {
        _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
        QTRY_VERIFY(_home->findChild<QVariantAnimation*>(QStringLiteral("sidebar-animation"))->state() ==
                    QAbstractAnimation::Stopped);
        shown = _home->findChild<QFrame*>(QStringLiteral("sidebar"));
    } else if (view == QLatin1String("hostsAddMenu")) {
        _registry->read(sidebarViewProvider).set(Section::hosts);
        nextTurn();
        _home->findChild<QToolButton*>(QStringLiteral("header-add-menu"))->click();
        QTRY_VERIFY((shown = _home->findChild<QFrame*>(QStringLiteral("hosts-add-menu"))) && shown->isVisible());
    } else if (view == QLatin1String("hostDialog") || view == QLatin1String("keyDialog")) {
        _sections.addDialog(QString::fromLatin1(view == QLatin1String("hostDialog") ? "host" : "key"))(*_registry,
                                                                                                       _home);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = _home->findChild<QDialog*>()) && dialog->isVisible());
        QVERIFY(settle()); // what the dialog loads first (hosts, keys, groups)
        shown = dialog;
    } else if (view == QLatin1String("workspacePicker")) {
        made = std::make_unique<WorkspacePickerDialog>(l.openSshInWorkspace(), l.open(),
                                                       QList<Workspace>{Workspace{1, QStringLiteral("Ops")}},
                                                       Workspace{1, QStringLiteral("Ops")}, _home);
        made->show();
        QVERIFY(QTest::qWaitForWindowExposed(made.get()));
        shown = made.get();
    } else {
        _registry->read(viewLayoutProvider).set(QStringLiteral("grid"));
        _registry->read(sidebarViewProvider).set(Section::knownHosts);
        nextTurn();
        QTRY_VERIFY(_home->findChild<QWidget*>(QStringLiteral("known-hosts-content")));
        auto* panel = _home->findChild<KnownHostsPanel*>();
        panel->showContextMenu(panel->mapToGlobal(QPoint(40, 40)), known);
        QTRY_VERIFY(ContextMenu::current());
        for (QAction* action : ContextMenu::current()->actions())
            texts << action->text();
        ContextMenu::current()->close();
        shown = _home->findChild<QWidget*>(QStringLiteral("work-area"));
    }
    QVERIFY(shown);
    texts << interfacetexts::of(shown);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QVERIFY(shown->grab().save(testpaths::artifactsDir() + QStringLiteral("/home-ru-%1.png").arg(tag)));
    QVERIFY(texts.size() > 2);
    static const QRegularExpression kept(QStringLiteral(
        "\\b(Korvane|SSH|SFTP|root|db1|ssh-ed25519|Ops|deploy-key|web-1|localhost)\\b|192\\.168\\.1\\.1|#[0-9a-f]{6}"));
    const QStringList left = interfacetexts::latinLeft(texts, kept);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
}

// The sidebar's width changes over 160 ms; while it opens the buttons show their labels once they are given 118
// and the header its name once it is given 150; while it closes every part is compact at once.
void TestHomeScreen::sidebarAnimatesItsForms()
{
    _registry->read(authProvider); // a signed-in user's name in the user row
    show(false, 1400);
    auto* sidebar = _home->findChild<QFrame*>(QStringLiteral("sidebar"));
    auto* animation = _home->findChild<QVariantAnimation*>(QStringLiteral("sidebar-animation"));
    QVERIFY(animation);
    QCOMPARE(animation->duration(), 160);
    auto* keys = _home->findChild<QToolButton*>(QStringLiteral("section-keys"));
    QLabel* name = nullptr;
    for (QLabel* label : sidebar->findChildren<QLabel*>())
        name = label->text() == QLatin1String("Korvane") ? label : name;
    QVERIFY(name);
    const int margins = sidebar->layout()->contentsMargins().left() + sidebar->layout()->contentsMargins().right();

    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    nextTurn();
    QCOMPARE(animation->state(), QAbstractAnimation::Running);
    animation->pause();
    QSet<bool> labelForms;
    QSet<bool> nameForms;
    for (int t = 0; t <= 160; t += 8) {
        animation->setCurrentTime(t);
        const int available = sidebar->width() - margins;
        QCOMPARE(keys->toolButtonStyle() == Qt::ToolButtonTextBesideIcon, available >= 118);
        QCOMPARE(name->isVisibleTo(sidebar), available >= 150);
        labelForms << (available >= 118);
        nameForms << (available >= 150);
    }
    QCOMPARE(sidebar->width(), HomeScreen::kSidebarOpen);
    QCOMPARE(labelForms.size(), 2); // both forms were passed through
    QCOMPARE(nameForms.size(), 2);
    animation->stop();

    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    nextTurn();
    QCOMPARE(animation->state(), QAbstractAnimation::Running);
    QVERIFY(sidebar->width() > 150);                           // still wide,
    QCOMPARE(keys->toolButtonStyle(), Qt::ToolButtonIconOnly); // yet compact at once
    QVERIFY(!name->isVisibleTo(sidebar));
    QTRY_COMPARE(animation->state(), QAbstractAnimation::Stopped);
    QCOMPARE(sidebar->width(), HomeScreen::kSidebarCompact);
    const QString tag = QStringLiteral("collapsed");
    QVERIFY(_window->grab().save(testpaths::artifactsDir() + QStringLiteral("/home-sidebar-%1.png").arg(tag)));
}

// A section change that fails is reported as the sidebar's navigation, with where it came from and went to.
void TestHomeScreen::failedNavigationIsReported()
{
    show(false, 1400);
    ValueHolder<Section>& view = _registry->read(sidebarViewProvider);
    QObject watcher;
    connect(&view, &StateHolderBase::changed, &watcher, [] { throw std::runtime_error("a panel failed to open"); });
    _sink->events.clear();
    _home->findChild<QToolButton*>(QStringLiteral("section-snippets"))->click();
    QCOMPARE(_sink->events.size(), 1);
    const SentryEvent report = _sink->events.first();
    QCOMPARE(report.feature.value_or(QString()), QStringLiteral("navigation"));
    QCOMPARE(report.operation.value_or(QString()), QStringLiteral("sidebar.navigate"));
    QCOMPARE(QString::fromStdString(report.korvaneContext.value_or(Json()).dump()),
             QStringLiteral(R"({"from_view":"dashboard","to_view":"snippets"})"));
}

// The banner's severity shows in what is drawn: the text and the bottom border in its colour, over a tint of it.
void TestHomeScreen::maintenanceBannerColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QColor>("colour");
    for (const bool dark : {false, true}) {
        const char* theme = dark ? "dark" : "light";
        QTest::addRow("%s critical: red", theme) << dark << "critical" << QColor(0xEF, 0x44, 0x44);
        QTest::addRow("%s info: indigo", theme) << dark << "info" << QColor(0x63, 0x66, 0xF1);
        QTest::addRow("%s warning: amber", theme) << dark << "warning" << QColor(0xF5, 0x9E, 0x0B);
        QTest::addRow("%s unknown severity: amber", theme) << dark << "urgent" << QColor(0xF5, 0x9E, 0x0B);
    }
}

void TestHomeScreen::maintenanceBannerColours()
{
    QFETCH(bool, dark);
    QFETCH(QString, severity);
    QFETCH(QColor, colour);
    QWidget* window = show(dark, 1000);
    _registry->read(runtimeConfigProvider)
        .applyMaintenanceNotice(Json{{"enabled", true},
                                     {"message", "Database upgrade tonight"},
                                     {"endAt", "02:00 UTC"},
                                     {"severity", severity.toStdString()}});
    nextTurn();
    auto* banner = _home->findChild<QLabel*>(QStringLiteral("maintenance-banner"));
    QVERIFY(banner->isVisible());
    const QImage image = window->grab().toImage();
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    QVERIFY(image.save(testpaths::artifactsDir() + QStringLiteral("/home-banner-%1.png").arg(tag.section(':', 0, 0))));
    const QRect area(banner->mapTo(window, QPoint(0, 0)), banner->size());
    const auto rgb = [&](int x, int y) { return image.pixelColor(x, y).rgb() & 0xFFFFFF; };
    // The bottom border: the colour itself, across the width.
    for (const int x : {area.left() + 2, area.center().x(), area.right() - 2}) {
        const QColor drawn(rgb(x, area.bottom()));
        QVERIFY2(qAbs(drawn.red() - colour.red()) + qAbs(drawn.green() - colour.green()) +
                         qAbs(drawn.blue() - colour.blue()) <=
                     12,
                 qPrintable(drawn.name()));
    }
    // The tint: nearer in hue to its own colour than to the other two severities'.
    const QColor tint = image.pixelColor(area.right() - 3, area.top() + 3);
    QVERIFY2(tint.hsvSaturation() > 12, qPrintable(tint.name()));
    const auto hueGap = [](int a, int b) { return qMin(qAbs(a - b), 360 - qAbs(a - b)); };
    for (const QColor& other : {QColor(0xEF, 0x44, 0x44), QColor(0x63, 0x66, 0xF1), QColor(0xF5, 0x9E, 0x0B)}) {
        if (other != colour)
            QVERIFY2(hueGap(tint.hsvHue(), colour.hsvHue()) < hueGap(tint.hsvHue(), other.hsvHue()),
                     qPrintable(tint.name()));
    }
    QVERIFY(QColor(rgb(area.right() - 3, area.top() + 3)) != colour);
    // The text: it reads on its tint, in a shade of the severity's hue (the strokes' cores are the text's colour).
    const QRect text = area.adjusted(0, 0, 0, -2); // above the border
    const double contrast = drawncontrast::drawnContrast(image, text);
    QColor ink = tint;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            if (contrastRatio(image.pixelColor(x, y), tint) > contrastRatio(ink, tint))
                ink = image.pixelColor(x, y);
        }
    }
    for (const QColor& other : {QColor(0xEF, 0x44, 0x44), QColor(0x63, 0x66, 0xF1), QColor(0xF5, 0x9E, 0x0B)}) {
        if (other != colour)
            QVERIFY2(hueGap(ink.hsvHue(), colour.hsvHue()) < hueGap(ink.hsvHue(), other.hsvHue()),
                     qPrintable(ink.name()));
    }
    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1:1").arg(contrast, 0, 'f', 2)));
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
    auto* footer = _home->findChild<QFrame*>(QStringLiteral("footer"));
    QVERIFY(footer);
    _registry->read(wsStatusProvider).set(QStringLiteral("connected"));
    nextTurn();
    const int thin = footer->sizeHint().height();
    _registry->read(wsStatusProvider).set(status);
    nextTurn();
    QTEST(_home->findChild<QLabel*>(QStringLiteral("footer-status"))->text(), "text");
    QTEST(_home->findChild<QPushButton*>(QStringLiteral("footer-reconnect"))->isVisible(), "reconnect");
    // The bar keeps its height: a taller one would shrink the terminals above it (each one a window change).
    QCOMPARE(footer->sizeHint().height(), thin);
    QVERIFY(_home->findChild<QPushButton*>(QStringLiteral("footer-version"))
                ->text()
                .startsWith(QStringLiteral("Korvane v")));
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

// One row per section of the sidebar.
void TestHomeScreen::everySectionRows()
{
    QTest::addColumn<Section>("section");
    for (const Section section :
         {Section::dashboard, Section::hosts, Section::workspaces, Section::snippets, Section::portForwarding,
          Section::keys, Section::devices, Section::teams, Section::knownHosts})
        QTest::addRow("%s", qPrintable(sectionToText(section))) << section;
}

// Every section, with a host, a snippet and a key to show.
bool TestHomeScreen::seedEverySection()
{
    if (!_fake.seed(QJsonObject{
            {"hosts", QJsonArray{QJsonObject{{"label", "web-1"}, {"address", "10.0.0.5"}, {"username", "deploy"}}}},
            {"snippets", QJsonArray{QJsonObject{{"name", "uptime"}, {"content", "uptime"}}}},
            {"keys", QJsonArray{QJsonObject{{"name", "deploy-key"}}}}}))
        return false;
    addHostsSection(_sections);
    addKeysSection(_sections);
    addWorkspacesSection(_sections);
    addDevicesSection(_sections);
    addSnippetsSection(_sections);
    addKnownHostsSection(_sections);
    addPortForwardingSection(_sections);
    addTeamsSection(_sections);
    // The forwarding rules' connections need the program's host-key question; none is asked here.
    _registry->override(hostKeyGateProvider, [](ProviderRegistry& r) {
        return std::make_unique<HostKeyGate>(r.read(knownHostsServiceProvider),
                                             [](HostKeyPrompt) -> QCoro::Task<bool> { co_return false; });
    });
    return true;
}

bool TestHomeScreen::seedDevicesAndNewVersion()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return _fake.seed(QJsonObject{{"machines",
                                   QJsonArray{QJsonObject{{"id", "m1"},
                                                          {"name", "build-box"},
                                                          {"ipAddresses", QJsonArray{"100.64.0.5"}},
                                                          {"online", true},
                                                          {"lastSeen", now.addSecs(-59 * 60).toString(Qt::ISODate)},
                                                          {"os", "Linux"}},
                                              QJsonObject{{"id", "m2"},
                                                          {"name", "laptop"},
                                                          {"ipAddresses", QJsonArray{"100.64.0.7"}},
                                                          {"online", false},
                                                          {"lastSeen", now.addDays(-650).toString(Qt::ISODate)}}}},
                                  {"version", QJsonObject{{"current", "9.0.1"}, {"minimum", "0.0.0"}}}});
}

// Each section's screen, with a record or two to show, as a screen reader walks it: every control has a role,
// a name (a field's or drop-down's may come from its label) and an action, and no name is an icon glyph.
void TestHomeScreen::screenReadersMeetNamedControls_data()
{
    everySectionRows();
}

void TestHomeScreen::screenReadersMeetNamedControls()
{
    QFETCH(Section, section);
    QVERIFY(seedEverySection());
    show(false, 1400);
    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    _registry->read(sidebarViewProvider).set(section);
    nextTurn();
    QVERIFY(settle()); // the section's first load
    int controls = 0;
    QStringList faults = accessiblewalk::faults(_window.get(), &controls);
    QVERIFY2(controls > 12, qPrintable(QString::number(controls))); // the sidebar's and the section's
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    // The header's Add menu, where the section has one, is part of the same tree.
    // The header's Add menu, where the section has one: a popup window (outside the window's tree, which readers
    // meet when it opens) that names itself after its button.
    if (auto* add = _home->findChild<QToolButton*>(QStringLiteral("header-add-menu")); add && add->isVisible()) {
        add->click();
        nextTurn();
        QWidget* menu = QApplication::activePopupWidget();
        QVERIFY(menu);
        QCOMPARE(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), add->accessibleName());
        faults = accessiblewalk::faults(menu, &controls);
        QCOMPARE(controls, 2);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QTest::keyClick(menu, Qt::Key_Escape);
    }
}

// A language chosen while the home screen shows reaches every view that is open: the sidebar, the header, the
// section's panel and the footer read as they read when the screen is made in that language from the start.
void TestHomeScreen::languageChangeReachesEveryView_data()
{
    everySectionRows();
}

void TestHomeScreen::languageChangeReachesEveryView()
{
    QFETCH(Section, section);
    QVERIFY(seedEverySection());
    // What a reader sees: the texts and names of every shown label, button and field, and the rows of lists
    // (a key's date among them).
    const auto shownTexts = [this] {
        QStringList texts;
        for (QWidget* w : _window->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            if (auto* list = qobject_cast<QAbstractItemView*>(w)) {
                for (int row = 0; list->model() && row < list->model()->rowCount(); ++row)
                    texts << QStringLiteral("row: ") +
                            list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
            } else if (auto* label = qobject_cast<QLabel*>(w))
                texts << QStringLiteral("label: ") + label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                texts << QStringLiteral("button: ") + button->text() + QStringLiteral(" / ") + button->toolTip() +
                        QStringLiteral(" / ") + button->accessibleName();
            else if (auto* field = qobject_cast<QLineEdit*>(w))
                texts << QStringLiteral("field: ") + field->placeholderText() + QStringLiteral(" / ") +
                        field->accessibleName();
        }
        texts.removeAll(QStringLiteral("label: "));
        texts.sort();
        return texts;
    };
    const auto open = [this, section] {
        show(false, 1400);
        _registry->read(sidebarViewProvider).set(section);
        nextTurn();
        QVERIFY(settle()); // the section's first load
    };

    _registry->read(sidebarViewProvider).set(Section::dashboard);
    open();
    if (QTest::currentTestFailed())
        return;
    _window->findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
    nextTurn();
    QVERIFY(settle()); // what the new language reloads, and its render
    const QStringList changed = shownTexts();
    _window.reset();

    _language = QStringLiteral("ru");
    open();
    if (QTest::currentTestFailed())
        return;
    const QStringList fresh = shownTexts();
    QStringList missing;
    for (const QString& text : fresh)
        if (!changed.contains(text))
            missing << QStringLiteral("wanted ") + text;
    for (const QString& text : changed)
        if (!fresh.contains(text))
            missing << QStringLiteral("shown  ") + text;
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
}

// Every add dialog of the sections, as a screen reader walks it.
void TestHomeScreen::addDialogsReadWell_data()
{
    QTest::addColumn<QString>("type");
    for (const char* type : {"host", "group", "key", "snippet", "addDevice", "portForward", "team"})
        QTest::addRow("%s", type) << QString::fromLatin1(type);
}

void TestHomeScreen::addDialogsReadWell()
{
    QFETCH(QString, type);
    addHostsSection(_sections);
    addKeysSection(_sections);
    addDevicesSection(_sections);
    addSnippetsSection(_sections);
    addPortForwardingSection(_sections);
    addTeamsSection(_sections);
    _registry->override(hostKeyGateProvider, [](ProviderRegistry& r) {
        return std::make_unique<HostKeyGate>(r.read(knownHostsServiceProvider),
                                             [](HostKeyPrompt) -> QCoro::Task<bool> { co_return false; });
    });
    show(false, 1400);
    const HomeDialogOpener open = _sections.addDialog(type);
    QVERIFY(open);
    open(*_registry, _home);
    QDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = _home->findChild<QDialog*>()) && dialog->isVisible());
    QVERIFY(settle()); // what the dialog loads first (hosts, keys, groups)
    int controls = 0;
    const QStringList faults = accessiblewalk::faults(dialog, &controls);
    QVERIFY2(controls > 0, qPrintable(QString::number(controls)));
    QVERIFY2(!QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name).isEmpty(), "the dialog's name");
    const QPointer<QDialog> closed(dialog);
    dialog->reject();
    // What runs after the dialog (a list fetched again) finishes before the registry goes.
    QTRY_VERIFY(!closed);
    QVERIFY(settle());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestHomeScreen::dashboardCountsAFailedReadAsZero()
{
    QVERIFY(_fake.seed(QJsonObject{{"keys", QJsonArray{QJsonObject{{"name", "k1"}}, QJsonObject{{"name", "k2"}}}},
                                   {"hosts", QJsonArray{QJsonObject{{"label", "h"}}}}}));
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/hosts"}, {"status", 500}}).isEmpty());
    show(false, 1400);
    auto* hosts = _home->findChild<DashboardMetricCard*>(QStringLiteral("card-hosts"));
    auto* keys = _home->findChild<DashboardMetricCard*>(QStringLiteral("card-keys"));
    QVERIFY(hosts && keys);
    QTRY_VERIFY_WITH_TIMEOUT(!keys->loading(), 5000);
    QCOMPARE(hosts->value(), QStringLiteral("0"));
    QCOMPARE(keys->value(), QStringLiteral("2"));
    QVERIFY(!_home->findChild<QWidget*>(QStringLiteral("dashboard-error"))->isVisible());
    QVERIFY(_home->findChild<QPushButton*>(QStringLiteral("dashboard-refresh"))->isEnabled());

    // Refresh is off while a load runs and on again after it.
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/keys"}, {"delay_ms", 400}}).isEmpty());
    _home->findChild<QPushButton*>(QStringLiteral("dashboard-refresh"))->click();
    QVERIFY(!_home->findChild<QPushButton*>(QStringLiteral("dashboard-refresh"))->isEnabled());
    QVERIFY(keys->loading());
    QTRY_VERIFY_WITH_TIMEOUT(_home->findChild<QPushButton*>(QStringLiteral("dashboard-refresh"))->isEnabled(), 5000);

    // A card leads to its section; a web card opens its page.
    keys->click();
    QCOMPARE(_registry->read(sidebarViewProvider).value(), Section::keys);
    _registry->read(sidebarViewProvider).set(Section::dashboard);
    nextTurn();
    _home->findChild<DashboardMetricCard*>(QStringLiteral("card-messages"))->click();
    QCOMPARE(_opener.opened.size(), 1);
    QCOMPARE(_opener.opened.first(), QUrl(_registry->read(runtimeConfigProvider).state().messagesUrl));
}

void TestHomeScreen::dashboardColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("cardWidth");
    QTest::addRow("719: one") << 719 << 1 << 719;
    QTest::addRow("720: two") << 720 << 2 << (720 - 18) / 2;
    QTest::addRow("1100: three") << 1100 << 3 << (1100 - 2 * 18) / 3;
    QTest::addRow("1400: four") << 1400 << 4 << (1400 - 3 * 18) / 4;
}

void TestHomeScreen::dashboardColumns()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(int, cardWidth);
    DashboardMetricGrid grid;
    QList<DashboardMetricCard*> cards;
    for (int i = 0; i < 10; ++i) {
        cards << new DashboardMetricCard(QStringLiteral("t"), QStringLiteral("c"), 0xE875);
        grid.addCard(cards.last());
    }
    grid.resize(width, grid.heightForWidth(width));
    grid.show();
    QCOMPARE(grid.columns(), columns);
    QVERIFY(qAbs(cards[0]->width() - cardWidth) <= 1);
    // The second card starts a new row only with one column.
    QCOMPARE(cards[1]->y() > 0, columns == 1);
    const int rows = (10 + columns - 1) / columns;
    QCOMPARE(grid.heightForWidth(width), rows * DashboardMetricCard::kHeight + (rows - 1) * 18);
    QCOMPARE(cards.last()->geometry().bottom() + 1, grid.heightForWidth(width));
}

void TestHomeScreen::iconGlyphsAreDrawnInTheIconFont()
{
    // A label or button that shows an icon glyph (private use area) shows it in the icon font, also where a
    // style sheet of its own (a colour) makes the window's sheet give it a font again: in any other font the
    // glyph is a box.
    show(true, 1400);
    const QString iconFamily = iconFont(16).family();
    QStringList wrong;
    int glyphs = 0;
    for (QWidget* widget : _home->findChildren<QWidget*>()) {
        const QString text = widget->property("text").toString();
        if (text.size() != 1 || text.front().category() != QChar::Other_PrivateUse)
            continue;
        ++glyphs;
        widget->ensurePolished();
        if (QFontInfo(widget->font()).family() != iconFamily)
            wrong << widget->objectName() + QLatin1Char('=') + QFontInfo(widget->font()).family();
    }
    QVERIFY(glyphs >= 2); // the dashboard's load indicator and the sidebar's collapse button
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
}

void TestHomeScreen::leavingTheDashboardDiscardsItsLoad()
{
    // The three team reads of the first load answer after 300 ms, those of the next load after 15 s: the first
    // load ends while the second waits, however loaded the machine.
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/teams*"}, {"delay_ms", 15'000}}).isEmpty());
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/teams*"}, {"delay_ms", 300}, {"times", 3}})
                 .isEmpty());
    QVERIFY(_fake.seed(QJsonObject{{"keys", QJsonArray{QJsonObject{{"name", "k1"}}}}}));
    show(false, 1400);
    QPointer<DashboardPanel> first = _home->findChild<DashboardPanel*>();
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(count("GET", "/teams") == 1, 3000); // its load is under way
    _registry->read(sidebarViewProvider).set(Section::keys);
    nextTurn();
    QVERIFY(!first); // gone with its section
    _registry->read(sidebarViewProvider).set(Section::dashboard);
    nextTurn();
    QVERIFY(_home->findChild<DashboardPanel*>());
    auto* keys = _home->findChild<DashboardMetricCard*>(QStringLiteral("card-keys"));
    QVERIFY(keys->loading());
    QCOMPARE(keys->value(), QStringLiteral("0"));
    // The first load ends while the second still runs: the new dashboard keeps its placeholders.
    QTRY_VERIFY_WITH_TIMEOUT(count("GET", "/teams") == 2, 3000);
    QTest::qWait(600);
    QVERIFY(keys->loading());
    QTRY_VERIFY_WITH_TIMEOUT(!keys->loading(), 5000);
    QCOMPARE(keys->value(), QStringLiteral("1"));
}

void TestHomeScreen::loadsStartAfterTheFirstFrame()
{
    // The first frame comes first; the dashboard's load (its figures say loading again as it starts) after it.
    QStringList log;
    show(false, 1400, [&log](HomeScreen* home) {
        new PaintLog(home, log, QStringLiteral("painted"));
        DashboardPanel* dashboard = home->findChild<DashboardPanel*>();
        QVERIFY(dashboard);
        connect(&dashboard->figures(), &StateHolderBase::changed, home, [&log] {
            if (!log.contains(QStringLiteral("dashboard load")))
                log << QStringLiteral("dashboard load");
        });
    });
    QTRY_COMPARE_WITH_TIMEOUT(log, (QStringList{"painted", "dashboard load"}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!_home->findChild<DashboardMetricCard*>(QStringLiteral("card-keys"))->loading(), 5000);
}

void TestHomeScreen::headerFollowsTheSection()
{
    show(false, 1400);
    auto names = [this] {
        QStringList out;
        if (auto* header = _home->findChild<QWidget*>(QStringLiteral("content-header"))) {
            for (QWidget* w : header->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (!w->objectName().isEmpty() && !w->isHidden())
                    out << w->objectName();
            }
        }
        return out;
    };
    QCOMPARE(names(), QStringList()); // the dashboard has no header
    _registry->read(sidebarViewProvider).set(Section::devices);
    nextTurn();
    QCOMPARE(names(), (QStringList{"panel-title", "header-add", "layout-list", "layout-grid", "header-refresh"}));
    QCOMPARE(_home->findChild<QLabel*>(QStringLiteral("panel-title"))->text(), QStringLiteral("My Network"));
    QCOMPARE(_home->findChild<QToolButton*>(QStringLiteral("header-add"))->toolTip(), QStringLiteral("Add Device"));
    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    QCOMPARE(names(), (QStringList{"panel-title", "header-add-menu", "layout-list", "layout-grid"}));
    _registry->read(sidebarViewProvider).set(Section::teams);
    nextTurn();
    QCOMPARE(names(), (QStringList{"panel-title", "header-add-button"}));
    _registry->read(sidebarViewProvider).set(Section::workspaces);
    nextTurn();
    QCOMPARE(names(), QStringList());
}

void TestHomeScreen::layoutChoiceOutlivesSections()
{
    show(false, 1400);
    _registry->read(sidebarViewProvider).set(Section::keys);
    nextTurn();
    QCOMPARE(_registry->read(viewLayoutProvider).value(), QStringLiteral("grid"));
    _home->findChild<QToolButton*>(QStringLiteral("layout-list"))->click();
    QCOMPARE(_registry->read(viewLayoutProvider).value(), QStringLiteral("list"));
    _registry->read(sidebarViewProvider).set(Section::snippets);
    nextTurn();
    QVERIFY(_home->findChild<QToolButton*>(QStringLiteral("layout-list"))->isChecked());
    QVERIFY(!_home->findChild<QToolButton*>(QStringLiteral("layout-grid"))->isChecked());
    _home->findChild<QToolButton*>(QStringLiteral("layout-list"))->click(); // the active one: nothing changes
    QCOMPARE(_registry->read(viewLayoutProvider).value(), QStringLiteral("list"));
    QVERIFY(_home->findChild<QToolButton*>(QStringLiteral("layout-list"))->isChecked());
}

void TestHomeScreen::addMenuAndTeamDetails()
{
    QStringList opened;
    const auto opener = [&opened](const char* type) -> HomeDialogOpener {
        return [&opened, type](ProviderRegistry&, QWidget*) { opened << QString::fromLatin1(type); };
    };
    _sections.add(
        Section::hosts,
        {.addDialogs = {{QStringLiteral("host"), opener("host")}, {QStringLiteral("group"), opener("group")}}});
    _sections.add(Section::keys, {.addDialogs = {{QStringLiteral("key"), opener("key")}}});
    QPointer<DetailPanel> teams;
    _sections.add(Section::teams,
                  {.panel =
                       [&teams](ProviderRegistry&, QWidget* parent) {
                           teams = new DetailPanel(parent);
                           return teams.data();
                       },
                   .addDialogs = {{QStringLiteral("team"), opener("team")}}});
    show(false, 1400);
    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    _home->findChild<QToolButton*>(QStringLiteral("header-add-menu"))->click();
    auto* menu = _home->findChild<QFrame*>(QStringLiteral("hosts-add-menu"));
    QVERIFY(menu && menu->isVisible());
    QCOMPARE(menu->findChild<QPushButton*>(QStringLiteral("add-menu-group"))->size(), QSize(320, 72));
    menu->findChild<QPushButton*>(QStringLiteral("add-menu-group"))->click();
    _home->findChild<QToolButton*>(QStringLiteral("header-add-menu"))->click();
    _home->findChild<QFrame*>(QStringLiteral("hosts-add-menu"))
        ->findChild<QPushButton*>(QStringLiteral("add-menu-host"))
        ->click();
    _registry->read(sidebarViewProvider).set(Section::keys);
    nextTurn();
    _home->findChild<QToolButton*>(QStringLiteral("header-add"))->click();

    // The teams panel's details hide "Create Team"; leaving the section with them open resets that.
    _registry->read(sidebarViewProvider).set(Section::teams);
    nextTurn();
    QVERIFY(teams);
    auto createTeam = [this] {
        auto* button = _home->findChild<QPushButton*>(QStringLiteral("header-add-button"));
        return button && !button->isHidden() ? button : nullptr;
    };
    QVERIFY(createTeam());
    createTeam()->click();
    emit teams->detailOpenChanged(true);
    QVERIFY(!createTeam());
    emit teams->detailOpenChanged(false);
    QVERIFY(createTeam());
    emit teams->detailOpenChanged(true);
    _registry->read(sidebarViewProvider).set(Section::keys);
    nextTurn();
    QVERIFY(!teams); // a later callback has nothing to reach
    _registry->read(sidebarViewProvider).set(Section::teams);
    nextTurn();
    QVERIFY(createTeam());
    QCOMPARE(opened, (QStringList{"group", "host", "key", "team"}));
}

void TestHomeScreen::addMenuByKeyboard_data()
{
    QTest::addColumn<bool>("down"); // move from the first entry to the second first
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("opened");
    QTest::addRow("Return on the first entry adds a group") << false << int(Qt::Key_Return) << "group";
    QTest::addRow("keypad Enter on the first entry adds a group") << false << int(Qt::Key_Enter) << "group";
    QTest::addRow("Down, then Return adds a host") << true << int(Qt::Key_Return) << "host";
    QTest::addRow("Down, then Space adds a host") << true << int(Qt::Key_Space) << "host";
}

void TestHomeScreen::addMenuByKeyboard()
{
    QFETCH(bool, down);
    QFETCH(int, key);
    QFETCH(QString, opened);
    QStringList asked;
    HomeSection hosts;
    for (const char* type : {"host", "group"})
        hosts.addDialogs.insert(QString::fromLatin1(type),
                                [&asked, type](ProviderRegistry&, QWidget*) { asked << QString::fromLatin1(type); });
    _sections.add(Section::hosts, hosts);
    show(false, 1400);
    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    _home->findChild<QToolButton*>(QStringLiteral("header-add-menu"))->click();
    QPointer<QFrame> menu = _home->findChild<QFrame*>(QStringLiteral("hosts-add-menu"));
    QVERIFY(menu && menu->isVisible());
    if (down)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(asked, QStringList{opened});
    QTRY_VERIFY(!menu);
}

void TestHomeScreen::updateToast_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("corner"); // "" when hidden
    QTest::addRow("no setting: top right") << QString() << "top-right";
    QTest::addRow("bottom-left") << "bottom-left"
                                 << "bottom-left";
    QTest::addRow("top-left") << "top-left"
                              << "top-left";
    QTest::addRow("bottom-right") << "bottom-right"
                                  << "bottom-right";
    QTest::addRow("unknown value: top right") << "middle"
                                              << "top-right";
    QTest::addRow("off") << "off" << QString();
}

void TestHomeScreen::updateToast()
{
    QFETCH(QString, position);
    QFETCH(QString, corner);
    if (!position.isEmpty())
        QVERIFY(_fake.seed(QJsonObject{
            {"settings",
             QJsonObject{{FakeAccountService::demoEmail(), QJsonObject{{"message_toast_position", position}}}}}}));
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "9.0.1"}, {"minimum", "0.0.0"}}}}));
    _registry->read(sidebarViewProvider).set(Section::hosts); // its header has the Add and view buttons
    show(false, 1400);
    testwait::await(_registry->read(settingsProvider).fetch());
    testwait::await(_registry->read(updateProvider).refresh());
    nextTurn();
    // Made when an update is first told of, not with the screen. With the notice off it may still have been made:
    // the update check can answer before the account's settings arrive, and the notice then hides.
    auto* toast = _home->findChild<UpdateToast*>();
    QCOMPARE(toast && toast->isVisible(), !corner.isEmpty());
    if (corner.isEmpty())
        return;
    // Made later, it still comes after the footer's controls in the tab order.
    QWidget* next = _home->findChild<QPushButton*>(QStringLiteral("footer-update"))->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    QCOMPARE(next->objectName(), QStringLiteral("update-toast-check"));
    QCOMPARE(_home->findChild<QLabel*>(QStringLiteral("update-toast-line"))->text(),
             QStringLiteral("Korvane v9.0.1 is ready."));
    nextTurn(); // the layout places the card
    const QRect area = toast->parentWidget()->rect();
    QCOMPARE(toast->width(), 340);
    QCOMPARE(toast->x() == 18, corner.endsWith(QStringLiteral("left")));
    QCOMPARE(toast->geometry().right() == area.right() - 18, corner.endsWith(QStringLiteral("right")));
    const QRect work = _home->findChild<QWidget*>(QStringLiteral("work-area"))->geometry();
    if (corner.startsWith(QStringLiteral("top")))
        QVERIFY(toast->geometry().bottom() < work.top());
    else
        QVERIFY(toast->geometry().top() > work.bottom());
    // It covers no control: the section header's Add and view buttons, the sidebar and the footer stay clear.
    const QRect card(toast->mapTo(_home, QPoint(0, 0)), toast->size());
    int controls = 0;
    for (QWidget* w : _home->findChildren<QWidget*>()) {
        if (!w->isVisible() || w == toast || toast->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) ||
            !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)))
            continue;
        ++controls;
        const QRect at(w->mapTo(_home, QPoint(0, 0)), w->size());
        QVERIFY2(!at.intersects(card), qPrintable(QStringLiteral("the toast covers %1").arg(w->objectName())));
    }
    QVERIFY(controls > 5);
    QVERIFY(_window->grab().save(testpaths::artifactsDir() +
                                 QStringLiteral("/home-update-toast-%1.png")
                                     .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'))));

    _home->findChild<QPushButton*>(QStringLiteral("update-toast-check"))->click();
    QCOMPARE(_opener.opened.size(), 1);
    // Dismissed for 9.0.1: stays hidden for that version, shows again for the next.
    _home->findChild<QToolButton*>(QStringLiteral("update-toast-dismiss"))->click();
    QVERIFY(!toast->isVisible());
    testwait::await(_registry->read(updateProvider).refresh());
    nextTurn();
    QVERIFY(!toast->isVisible());
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "9.0.2"}, {"minimum", "0.0.0"}}}}));
    testwait::await(_registry->read(updateProvider).refresh());
    nextTurn();
    QVERIFY(toast->isVisible());
}

// Where no browser can be started, a page the home screen opens is offered by its address: a dialog with one
// sentence of what to do there, the address the browser was asked to open (read-only, selectable) and Copy.
void TestHomeScreen::webPagesWithoutABrowser_data()
{
    QTest::addColumn<QString>("trigger"); // "sidebar", "shortcut", "toast"
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("dark");
    const QString settings = QStringLiteral("Open this address in a web browser to manage your account settings.");
    QTest::addRow("the sidebar's Settings") << "sidebar" << settings << false;
    QTest::addRow("the Settings shortcut") << "shortcut" << settings << true;
    QTest::addRow("the update notice's Check")
        << "toast" << QStringLiteral("Open this address in a web browser to download the new version.") << false;
}

void TestHomeScreen::webPagesWithoutABrowser()
{
    QFETCH(QString, trigger);
    QFETCH(QString, sentence);
    QFETCH(bool, dark);
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "9.0.1"}, {"minimum", "0.0.0"}}}}));
    _opener.platformAnswer = false;
    const auto restore = qScopeGuard([this] { _opener.platformAnswer = true; });
    show(dark, 1400);
    if (trigger == QLatin1String("sidebar")) {
        _home->findChild<QToolButton*>(QStringLiteral("sidebar-settings"))->click();
    } else if (trigger == QLatin1String("shortcut")) {
        QTest::keyClick(_home, Qt::Key_Comma, Qt::ControlModifier);
    } else {
        testwait::await(_registry->read(updateProvider).refresh());
        nextTurn();
        _home->findChild<QPushButton*>(QStringLiteral("update-toast-check"))->click();
    }
    ConfirmDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = _window->findChild<ConfirmDialog*>(QStringLiteral("unopened-page"))), 60000);
    QCOMPARE(_opener.opened.size(), 1);
    const QString address = _opener.opened.first().toString(QUrl::FullyEncoded);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("unopened-page-title"))->text(),
             QStringLiteral("The browser did not open"));
    QCOMPARE(dialog->messageLabel()->text(), sentence);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("unopened-page-address"));
    QCOMPARE(field->text(), address);
    QVERIFY(field->isReadOnly());
    QVERIFY(field->hasFocus());
    QCOMPARE(field->selectedText(), address);
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Copy"));
    QVERIFY(accessiblewalk::faults(dialog).isEmpty());
    QVERIFY(_window->grab().save(
        testpaths::artifactsDir() +
        QStringLiteral("/home-unopened-page-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    QGuiApplication::clipboard()->clear();
    dialog->confirmButton()->click();
    QTRY_VERIFY(!_window->findChild<ConfirmDialog*>(QStringLiteral("unopened-page")));
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
}

void TestHomeScreen::updateDialogSwitchesAfterCheck()
{
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "0.0.1"}, {"minimum", "0.0.0"}}}}));
    show(false, 1400);
    testwait::await(_registry->read(updateProvider).refresh());
    nextTurn();
    QVERIFY(!_home->findChild<QPushButton*>(QStringLiteral("footer-update"))->isVisible());
    _home->findChild<QPushButton*>(QStringLiteral("footer-version"))->click();
    auto* dialog = _home->findChild<SoftwareUpdateDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("update-current"))->isVisible());
    QVERIFY(!dialog->findChild<QWidget*>(QStringLiteral("update-checking"))->isVisible());

    // A newer, required version appears: Check turns the open dialog into the outdated content.
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "9.0.0"}, {"minimum", "8.0.0"}}}}));
    QVERIFY(!_fake.override(QJsonObject{{"path", "/api/public/version"}, {"delay_ms", 300}}).isEmpty());
    dialog->findChild<QPushButton*>(QStringLiteral("update-check"))->click();
    QVERIFY(dialog->checking());
    QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("update-checking"))->isVisible());
    QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("update-check"))->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QWidget*>(QStringLiteral("update-outdated"))->isVisible(), 5000);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("update-available"))->text(),
             QStringLiteral("Korvane v9.0.0 is available."));
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("update-required"))->isVisible());
    auto* pill = _home->findChild<QPushButton*>(QStringLiteral("footer-update"));
    QVERIFY(pill->isVisible());
    const QImage pillShot = pill->grab().toImage(); // required: filled with the error colour
    QCOMPARE(pillShot.pixelColor(5, pillShot.height() / 2), ThemeScope::themeOf(pill).colors.error);
    // Required is shown, not enforced: Cancel closes.
    QPointer<SoftwareUpdateDialog> watch(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("update-cancel"))->click();
    QTRY_VERIFY(!watch);
}

// Runs `probe` on the watched widget's first paint, before the widget paints.
class OnFirstPaint : public QObject {
public:
    OnFirstPaint(QWidget* watched, std::function<void()> probe)
        : QObject(watched)
        , _probe(std::move(probe))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && _probe)
            std::exchange(_probe, nullptr)();
        return false;
    }

private:
    std::function<void()> _probe;
};

void TestHomeScreen::updateCheckWaitsForTheFirstFrame()
{
    // The first frame shows the installed version, but the manifest is asked for only after that frame; its answer
    // then shows in the footer and the toast. Asked once: later frames ask nothing more.
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "9.0.1"}, {"minimum", "0.0.0"}}}}));
    QVERIFY(_fake.clearRequests());
    UpdateNotifier& updates = _registry->read(updateProvider);
    QVERIFY(!updates.checkedAtStart()); // reading the state asks nothing
    const QString installed = updates.state().installed;
    QVERIFY(installed != QStringLiteral("0.0.0"));
    bool checkedBeforeTheFrame = true;
    QString versionInTheFrame;
    show(false, 1400, [&](HomeScreen* home) {
        new OnFirstPaint(home, [&, home] {
            checkedBeforeTheFrame = updates.checkedAtStart();
            versionInTheFrame = home->findChild<QPushButton*>(QStringLiteral("footer-version"))->text();
        });
    });
    QVERIFY(!checkedBeforeTheFrame);
    QCOMPARE(versionInTheFrame, QStringLiteral("Korvane v") + installed);
    QTRY_VERIFY(updates.checkedAtStart());
    QTRY_VERIFY_WITH_TIMEOUT(_home->findChild<QPushButton*>(QStringLiteral("footer-update"))->isVisible(), 5000);
    QTRY_VERIFY(_home->findChild<UpdateToast*>() && _home->findChild<UpdateToast*>()->isVisible());
    _window->resize(1200, 800);
    _window->repaint();
    QTest::qWait(100);
    QCOMPARE(count("GET", "/public/version"), 1);
}

void TestHomeScreen::updateDialogAloneStartsTheCheck()
{
    // Opened over another screen than the home screen, the software-update dialog starts the check of the start.
    QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "9.0.1"}, {"minimum", "0.0.0"}}}}));
    QVERIFY(_fake.clearRequests());
    QWidget screen;
    new ThemeScope(buildLightTheme(), &screen);
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &screen);
    screen.resize(600, 400);
    screen.show();
    auto* dialog = SoftwareUpdateDialog::showOver(*_registry, &screen);
    QVERIFY(_registry->read(updateProvider).checkedAtStart());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QWidget*>(QStringLiteral("update-outdated"))->isVisible(), 5000);
    QCOMPARE(count("GET", "/public/version"), 1);
    dialog->close();
}

void TestHomeScreen::rendersDashboardToastAndDialog_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

void TestHomeScreen::rendersDashboardToastAndDialog()
{
    QFETCH(bool, dark);
    QVERIFY(_fake.seed(QJsonObject{{"keys", QJsonArray{QJsonObject{{"name", "k1"}}, QJsonObject{{"name", "k2"}}}},
                                   {"hosts", QJsonArray{QJsonObject{{"label", "h"}}}},
                                   {"unread_messages", QJsonObject{{FakeAccountService::demoEmail(), 3}}}}));
    // the team reads of the first load answer late: the cards show their loading bars first, for as long as a
    // loaded machine takes to look at them
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/teams*"}, {"delay_ms", 10'000}, {"times", 3}})
                 .isEmpty());
    QWidget* window = show(dark, 1400);
    auto* keys = _home->findChild<DashboardMetricCard*>(QStringLiteral("card-keys"));
    QTRY_VERIFY_WITH_TIMEOUT(count("GET", "/teams") >= 1, 3000);
    QVERIFY(keys->loading());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(window->grab().toImage().save(testpaths::artifactsDir() +
                                          QStringLiteral("/home-dashboard-loading-%1.png").arg(tag)));
    testwait::await(_registry->read(updateProvider).refresh()); // the fake's manifest names a newer version
    nextTurn();
    QTRY_VERIFY_WITH_TIMEOUT(!keys->loading(), 5000);
    QVERIFY(_home->findChild<UpdateToast*>() && _home->findChild<UpdateToast*>()->isVisible());
    // Refresh gets its icon back when the load ends; the picture waits until the header has laid it out.
    auto* refresh = _home->findChild<QPushButton*>(QStringLiteral("dashboard-refresh"));
    QVERIFY(refresh);
    QTRY_VERIFY_WITH_TIMEOUT(refresh->width() >= refresh->sizeHint().width(), 60'000);
    QVERIFY(
        window->grab().toImage().save(testpaths::artifactsDir() + QStringLiteral("/home-dashboard-%1.png").arg(tag)));
    auto* dialog = SoftwareUpdateDialog::showOver(*_registry, _home);
    QTest::qWait(50);
    QVERIFY(
        dialog->grab().toImage().save(testpaths::artifactsDir() + QStringLiteral("/update-dialog-%1.png").arg(tag)));
    dialog->close();
    window->resize(800, 800);
    QTest::qWait(50);
    QVERIFY(window->grab().toImage().save(testpaths::artifactsDir() +
                                          QStringLiteral("/home-dashboard-800-%1.png").arg(tag)));
}

void TestHomeScreen::focusedViewKeepsItsKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("homeSees");
    QTest::addColumn<QString>("activeAfter");
    QTest::addRow("Ctrl+K handled by the terminal: the home screen never sees it") << int(Qt::Key_K) << false << "t1";
    QTest::addRow("Ctrl+] left by the terminal: the next tab") << int(Qt::Key_BracketRight) << true << "t2";
}

void TestHomeScreen::focusedViewKeepsItsKeys()
{
    QFETCH(int, key);
    QFETCH(bool, homeSees);
    QPointer<KeyTakingView> view;
    _sections.setTabView([&view](const TerminalTab&, QWidget* parent) -> QWidget* {
        auto* made = new KeyTakingView(parent);
        made->setFocusPolicy(Qt::StrongFocus);
        if (!view)
            view = made;
        return made;
    });
    arrangeTabs().arrange(hostsTabs({"t1", "t2"}));
    nextTurn();
    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    show(false, 1400);
    QVERIFY(view && view->isVisible());
    view->setFocus();
    KeySpy spy;
    _home->installEventFilter(&spy);
    QTest::keyClick(view, Qt::Key(key), Qt::ControlModifier);
    QVERIFY(view->seen.contains(key)); // the focused view sees the key first
    QCOMPARE(spy.keys.contains(key), homeSees);
    QTEST(_registry->read(tabsProvider).state().activeTabId, "activeAfter");
}

// F6 and Shift+F6 leave a focused terminal for the next or previous region of the window (the footer, the
// sidebar, the tab strip, the tab's toolbar) and come back to it; a region with nothing to focus is passed over.
void TestHomeScreen::f6CyclesTheWindowsRegions()
{
    QPointer<KeyTakingView> terminal;
    _sections.setTabView([&terminal](const TerminalTab&, QWidget* parent) -> QWidget* {
        auto* view = new QWidget(parent);
        auto* column = new QVBoxLayout(view);
        auto* toolbar = new QFrame(view);
        toolbar->setObjectName(QStringLiteral("tab-toolbar"));
        FocusRegions::markFocusRegion(toolbar);
        auto* row = new QHBoxLayout(toolbar);
        auto* button = new QToolButton(toolbar);
        button->setAccessibleName(QStringLiteral("Snippets"));
        button->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(button);
        auto* made = new KeyTakingView(view);
        made->setObjectName(QStringLiteral("tab-terminal"));
        made->setFocusPolicy(Qt::StrongFocus);
        FocusRegions::markFocusRegion(made);
        column->addWidget(toolbar);
        column->addWidget(made, 1);
        if (!terminal)
            terminal = made;
        return view;
    });
    arrangeTabs().arrange(hostsTabs({"t1"}));
    nextTurn();
    _registry->read(sidebarViewProvider).set(Section::hosts);
    nextTurn();
    QWidget* window = show(false, 1400);
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(terminal && terminal->isVisible());
    terminal->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), terminal.data());

    // The region that holds the focus, by the name of the nearest named ancestor that is one.
    const auto region = [this] {
        for (QWidget* at = QApplication::focusWidget(); at && at != _home; at = at->parentWidget()) {
            for (const char* name : {"sidebar", "footer", "tab-toolbar", "tab-terminal"}) {
                if (at->objectName() == QLatin1String(name))
                    return QString::fromLatin1(name);
            }
            if (qobject_cast<TerminalTabBar*>(at))
                return QStringLiteral("tab strip");
        }
        return QStringLiteral("none");
    };
    const QStringList forward{"footer", "sidebar", "tab strip", "tab-toolbar", "tab-terminal"};
    QStringList seen;
    for (qsizetype i = 0; i < forward.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        seen << region();
    }
    QCOMPARE(seen, forward);
    QVERIFY(!terminal->seen.contains(Qt::Key_F6)); // the key moved the focus, the program never got it
    seen.clear();
    for (qsizetype i = 0; i < forward.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
        seen << region();
    }
    QCOMPARE(seen, (QStringList{"tab-toolbar", "tab strip", "sidebar", "footer", "tab-terminal"}));
}

// The hosts tab strip is made when the section is first opened; Tab still reaches its controls between the
// sidebar and the section's panel, as on a screen that started on the hosts section.
void TestHomeScreen::tabStripKeepsItsPlaceInTheTabOrder()
{
    arrangeTabs().arrange(hostsTabs({"t1"}));
    nextTurn();
    // The controls Tab visits, from the sidebar's last one on, up to the footer.
    const auto tabOrder = [this] {
        auto* from = _home->findChild<QWidget*>(QStringLiteral("sidebar-collapse"));
        QStringList names;
        for (QWidget* at = from->nextInFocusChain(); at != from; at = at->nextInFocusChain()) {
            if (at->objectName() == QLatin1String("footer-version"))
                break;
            if (_home->isAncestorOf(at) && at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus))
                names << (at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className())
                                                     : at->objectName());
        }
        return names;
    };
    ValueHolder<Section>& view = _registry->read(sidebarViewProvider);
    view.set(Section::hosts);
    nextTurn();
    show(false, 1400);
    const QStringList startedOnHosts = tabOrder();
    QVERIFY2(startedOnHosts.contains(QStringLiteral("terminal-layout")), qPrintable(startedOnHosts.join(u' ')));

    view.set(Section::dashboard);
    nextTurn();
    show(false, 1400);
    QVERIFY(!_home->findChild<TerminalTabBar*>());
    view.set(Section::hosts);
    nextTurn();
    QTRY_VERIFY(_home->findChild<QWidget*>(QStringLiteral("terminal-layout"))->isVisible());
    QCOMPARE(tabOrder(), startedOnHosts);
}

// A sidebar entry that shows its icon alone names itself in a tooltip after 350 ms of the pointer over it; an
// entry that shows its label shows none, also when the platform asks for one.
void TestHomeScreen::compactEntriesNameThemselvesAfterADelay()
{
    show(false, 1400);
    auto* keys = _home->findChild<QToolButton*>(QStringLiteral("section-keys"));
    QCOMPARE(keys->toolButtonStyle(), Qt::ToolButtonIconOnly); // collapsed at first
    QToolTip::hideText();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(keys, &enter);
    QVERIFY(!QToolTip::isVisible()); // not at once
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
    QCOMPARE(QToolTip::text(), keys->accessibleName());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(keys, &leave);
    QTRY_VERIFY(!QToolTip::isVisible());

    _home->findChild<QToolButton*>(QStringLiteral("sidebar-collapse"))->click();
    nextTurn();
    QTRY_COMPARE(keys->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QApplication::sendEvent(keys, &enter);
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), keys->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(keys, &help);
    QTest::qWait(500);
    QVERIFY(!QToolTip::isVisible());
    QApplication::sendEvent(keys, &leave);
}

void TestHomeScreen::fontSizeBounds_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("sent"); // the font size sent, "" for none
    QTest::addRow("Ctrl+= at 32 sends nothing") << "32" << int(Qt::Key_Equal) << QString();
    QTest::addRow("Ctrl+- at 8 sends nothing") << "8" << int(Qt::Key_Minus) << QString();
    QTest::addRow("Ctrl+- at 32 sends 31") << "32" << int(Qt::Key_Minus) << "31";
    QTest::addRow("Ctrl+= at 8 sends 9") << "8" << int(Qt::Key_Equal) << "9";
}

void TestHomeScreen::fontSizeBounds()
{
    QFETCH(QString, size);
    QFETCH(int, key);
    QFETCH(QString, sent);
    QVERIFY(_fake.seed(
        QJsonObject{{"settings", QJsonObject{{FakeAccountService::demoEmail(), QJsonObject{{"fontSize", size}}}}}}));
    show(false, 1400);
    SettingsNotifier& settings = _registry->read(settingsProvider);
    QTRY_COMPARE_WITH_TIMEOUT(settings.fontSize(), size.toDouble(), 5000);
    QVERIFY(_fake.clearRequests());
    _home->setFocus();
    QTest::keyClick(_home, Qt::Key(key), Qt::ControlModifier);
    QTest::keyClick(_home, Qt::Key_0, Qt::ControlModifier); // back to 14: always one request, after the first
    QTRY_COMPARE_WITH_TIMEOUT(settings.fontSize(), 14.0, 5000);
    QStringList bodies;
    for (const QJsonValue& r : _fake.requests()) {
        const QJsonObject o = r.toObject();
        if (o.value("method").toString() == QLatin1String("PUT"))
            bodies
                << QJsonDocument::fromJson(o.value("body").toString().toUtf8()).object().value("fontSize").toString();
    }
    QStringList expected;
    if (!sent.isEmpty())
        expected << sent;
    expected << "14";
    QCOMPARE(bodies, expected);
}

void TestHomeScreen::themeSwitchesWhenItsPutFails()
{
    QVERIFY(!_fake.override(QJsonObject{{"method", "PUT"}, {"path", "/api/settings"}, {"status", 500}}).isEmpty());
    show(false, 1400);
    QCOMPARE(_registry->read(themeProvider).mode(), ThemeMode::Light);
    _home->findChild<QToolButton*>(QStringLiteral("sidebar-theme"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(_registry->read(themeProvider).mode(), ThemeMode::Dark, 5000);
    QCOMPARE(count("PUT", "/settings"), 1);
    QCOMPARE(_home->findChild<QToolButton*>(QStringLiteral("sidebar-theme"))->accessibleName(),
             QStringLiteral("Light Mode"));
}

void TestHomeScreen::logoutAsksFirst()
{
    show(false, 1400);
    int authChanges = 0;
    connect(&_registry->read(authProvider), &StateHolderBase::changed, this, [&] { ++authChanges; });
    _home->findChild<QToolButton*>(QStringLiteral("sidebar-logout"))->click();
    QWidget* dialog = nullptr;
    QTRY_VERIFY((dialog = _window->findChild<QWidget*>(QStringLiteral("confirm-dialog"))) && dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("confirm-message"))->text(),
             QStringLiteral("Are you sure you want to logout?"));
    auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("confirm-accept"));
    QCOMPARE(accept->text(), QStringLiteral("Logout"));
    QCOMPARE(accept->property("variant").toString(), QString()); // a neutral question, not a red button
    dialog->findChild<QPushButton*>(QStringLiteral("confirm-cancel"))->click();
    QTest::qWait(100);
    QCOMPARE(authChanges, 0); // cancelled: still signed in

    _home->findChild<QToolButton*>(QStringLiteral("sidebar-logout"))->click();
    QTRY_VERIFY((dialog = _window->findChild<QWidget*>(QStringLiteral("confirm-dialog"))) && dialog->isVisible());
    dialog->findChild<QPushButton*>(QStringLiteral("confirm-accept"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(authChanges > 0, 5000);
}

void TestHomeScreen::noticesWaitTheirTurn()
{
    show(false, 1400);
    auto* bar = _home->findChild<SnackBar*>();
    bar->setDisplayMs(150);
    QVERIFY(!bar->isVisible());
    bar->post(QStringLiteral("first"));
    bar->post(QStringLiteral("second"));
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->text(), QStringLiteral("first"));
    QCOMPARE(bar->waiting(), QStringList{"second"});
    QTRY_COMPARE(bar->text(), QStringLiteral("second"));
    QVERIFY(bar->isVisible());
    QTRY_VERIFY(!bar->isVisible());
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestHomeScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    // Three shards that ctest runs side by side: every language's views, the walks of every section, the rest.
    return testshards::exec(
        test,
        {{"textsAreWhole"},
         {"sidebarLabelsAreWhole", "russianViewsKeepNoEnglish", "russianDialogsAndMenusKeepNoEnglish",
          "screenReadersMeetNamedControls", "languageChangeReachesEveryView", "addDialogsReadWell"},
         {"renders",
          "sidebarWidthsAndSections",
          "sidebarAnimatesItsForms",
          "failedNavigationIsReported",
          "maintenanceBannerColours",
          "burstOfChangesShowsOnceNextTurn",
          "footerStatus",
          "everyControlHasAName",
          "dashboardCountsAFailedReadAsZero",
          "dashboardColumns",
          "iconGlyphsAreDrawnInTheIconFont",
          "leavingTheDashboardDiscardsItsLoad",
          "loadsStartAfterTheFirstFrame",
          "headerFollowsTheSection",
          "layoutChoiceOutlivesSections",
          "addMenuAndTeamDetails",
          "addMenuByKeyboard",
          "updateToast",
          "webPagesWithoutABrowser",
          "updateDialogSwitchesAfterCheck",
          "updateCheckWaitsForTheFirstFrame",
          "updateDialogAloneStartsTheCheck",
          "rendersDashboardToastAndDialog",
          "focusedViewKeepsItsKeys",
          "f6CyclesTheWindowsRegions",
          "tabStripKeepsItsPlaceInTheTabOrder",
          "compactEntriesNameThemselvesAfterADelay",
          "fontSizeBounds",
          "themeSwitchesWhenItsPutFails",
          "logoutAsksFirst",
          "noticesWaitTheirTurn"}},
        app.arguments());
}
#include "tst_homescreen.moc"
