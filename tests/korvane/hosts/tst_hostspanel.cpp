// The hosts panel and its dialogs as a user sees them, against the fake account service and a real sshd:
// sections, list and grid at the layout widths, badges, plain-text names, a malformed colour, collapsing,
// double-click and keyboard connects, and the host dialog's Save following the test. Renders PNGs of the panel
// (list and grid, both themes) and of the dialogs under <build>/test-artifacts/hosts.
#include "HostsFixture.h"
#include "SshdFixture.h"
#include "TestPaths.h"

#include "config/AppTheme.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "providers/hosts/ConnectDialogNotifier.h"
#include "providers/hosts/GroupDialogNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostDialogNotifier.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/tabs/TabsProviders.h"
#include "screens/hosts/ConnectDialog.h"
#include "screens/hosts/DeleteGroupDialog.h"
#include "screens/hosts/GroupDialog.h"
#include "screens/hosts/GroupSelectDialog.h"
#include "screens/hosts/HostDialog.h"
#include "screens/hosts/HostsPanel.h"
#include "screens/hosts/WorkspacePickerDialog.h"
#include "services/HostTestService.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/dialogs/HostKeyDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

using namespace korvane;
using testwait::await;

namespace {

// Test data is written with single quotes, and every one becomes a double quote before parsing:
// {'id':1} is read as {"id":1}. A value therefore cannot hold an apostrophe. Text that does not
// parse gives an empty object and no error, so a typo here shows up later as a host or group with
// missing fields.
QJsonObject jo(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// A device list that changes only when a test calls set(). Its fetch() finishes at once and
// publishes nothing, so a refresh started elsewhere leaves the test's devices in place.
class StaticDevices final : public DevicesNotifier {
public:
    void set(QList<Device> list) { publish(std::move(list)); }
    QCoro::Task<> fetch() override { co_return; }
};

Device device(const QString& ip, bool online)
{
    Device m;
    m.id = QStringLiteral("m-") + ip;
    m.name = QStringLiteral("box");
    m.ipAddresses = {ip};
    m.online = online;
    return m;
}

// A data tag as a file name: "grid at 499 fills the width" -> "grid-at-499-fills-the-width".
QString ThemedWindowSlug(const char* tag)
{
    QString s = QString::fromUtf8(tag).toLower();
    // Lowercasing has to come first, because this pattern drops everything outside a-z, 0-9, space
    // and hyphen. simplified() then closes the gaps that dropped characters leave: "a & b" becomes
    // "a  b", then "a b", and ends as "a-b" without a double hyphen.
    s.remove(QRegularExpression(QStringLiteral("[^a-z0-9 -]")));
    return s.simplified().replace(QLatin1Char(' '), QLatin1Char('-'));
}

// Saves what the widget paints as a PNG; a later image of the same name replaces it. QVERIFY
// returns only from this helper, so a failed save marks the test as failed but the caller carries
// on.
void render(QWidget& widget, const QString& name)
{
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/hosts");
    QDir().mkpath(dir);
    QVERIFY(widget.grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

} // namespace

// The fake service and the sshd live for the whole run, while the core, the window and the panel
// are made anew for each test. The members' order matters: they are destroyed in reverse, so the
// window goes before the core, and the core before the service it was built on.
class TestHostsPanel : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Working directory of the sshd. It is declared before _sshd so that it is removed only after
    // the fixture using it is gone.
    QTemporaryDir _dir;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<HostsCore> _core;
    // Made in init() and handed over to the registry by the provider override, which wraps it in a
    // unique_ptr. The override can therefore serve only one build of the provider per core, and
    // the pointer must not be used once that core is gone.
    StaticDevices* _devices = nullptr;
    std::unique_ptr<QWidget> _window;
    // A child of _window and deleted with it. After _window.reset() the pointer is stale until a
    // new panel is made.
    HostsPanel* _panel = nullptr;

    // The window as the application sets it up, with the panel filling it.
    void showPanel(int width, bool dark = false)
    {
        // Assigning a new window deletes the former one together with its panel and scopes.
        _window = std::make_unique<QWidget>();
        _window->setAutoFillBackground(true);
        // Both scopes exist before the panel is built, so its first build already has a language
        // and a theme. As children of the window they last exactly as long as it does.
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), _window.get());
        auto* layout = new QVBoxLayout(_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        _panel = new HostsPanel(*_core->registry, _window.get());
        layout->addWidget(_panel);
        _window->resize(width, 640);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Five is the number of hosts that init() seeds, so a test with another number of hosts
        // cannot use this helper. The waiting macros return only from showPanel(): after a timeout
        // the test is marked as failed but its body still runs.
        QTRY_VERIFY(_core->registry->read(hostsProvider).state().size() == 5); // the panel's own first fetch
        // The groups come on a read of their own, which may answer after the hosts': the group headers need both.
        QTRY_VERIFY(!_core->registry->read(groupsProvider).state().isEmpty());
        // The state has arrived, but tests look for tiles as soon as this helper returns.
        // Rendering here makes sure the tiles stand for the state just waited for.
        _panel->renderNow();
    }
    // Searches the widget tree on every call. A rebuild replaces the tiles, so callers ask again
    // after a fetch or a toggle and do not keep a pointer.
    QList<HostTile*> tiles() const { return _panel->findChildren<HostTile*>(); }
    // Null means that no tile shows this host, for instance because its group is collapsed. Tests
    // rely on that to check that a host is hidden.
    HostTile* tile(qint64 id) const
    {
        for (HostTile* t : tiles())
            if (t->host().id == id)
                return t;
        return nullptr;
    }
    QString textOf(QWidget* parent, const char* name) const
    {
        auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }

private slots:
    // Runs once, before the first test. When a check fails here Qt Test runs none of the test
    // functions, so a machine without an sshd or the interface fonts gets a failure with the
    // install hint and not a series of unrelated ones.
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        QString why;
        _sshd = SshdFixture::start(_dir.path(), &why);
        QVERIFY2(_sshd, qPrintable(QStringLiteral("no sshd (run scripts/install-deps.sh): ") + why));
        QString missing;
        QVERIFY2(interfaceFontsAvailable(&missing), qPrintable(missing + ": run scripts/install-deps.sh"));
    }
    // Runs before every test function and again for every data row, so no row sees what another
    // one changed. The service is emptied first, then the core is built and the devices are
    // overridden, and the account is filled before any panel makes its first fetch.
    void init()
    {
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake, false, &askHostKeyOverActiveWindow);
        _devices = new StaticDevices;
        // These addresses are the hostnames of hosts 2 and 3 in the seed below. That match is what
        // gives host 2 the online dot and host 3 the offline one.
        _devices->set({device("100.64.0.2", true), device("100.64.0.3", false)});
        _core->registry->override(devicesProvider,
                                  [this](ProviderRegistry&) { return std::unique_ptr<DevicesNotifier>(_devices); });
        // Sealing goes through the core, so it can only be done after the core is built. The
        // sealed fields are copied into host 1 alone, which makes it the one seeded host with
        // stored credentials.
        QJsonObject sealed = _core->sealed(Json{{"password", "pw"}, {"privateKey", nullptr}, {"passphrase", nullptr}});
        QJsonObject web = jo("{'id':1,'label':'web <b>1</b>','hostname':'10.0.0.1','username':'deploy','group_id':10,"
                             "'remote_os':'linux','color':'#22c55e','connections':{'sftp':{'enabled':true}}}");
        for (auto it = sealed.begin(); it != sealed.end(); ++it)
            web.insert(it.key(), it.value());
        // Each host stands for a case of its own, and the group counts follow from them. Hosts 1
        // and 2 make Production(2). Host 4 also names group 10 but is a team host, so it counts
        // with host 5 for Ops(2). Host 3 has no group, and group 11 stays empty.
        QVERIFY(_fake.seed(QJsonObject{
            {"groups",
             QJsonArray{jo("{'id':10,'name':'Production','color':'#ef4444'}"),
                        jo("{'id':11,'name':'Empty <i>x</i>'}")}},
            {"hosts",
             QJsonArray{web,
                        jo("{'id':2,'label':'db','hostname':'100.64.0.2','group_id':10,'remote_os':' Darwin ',"
                           "'network':'private','connections':{'sftp':{'enabled':false}}}"),
                        jo("{'id':3,'label':'legacy','hostname':'100.64.0.3','color':'not-a-colour',"
                           "'network':'private'}"),
                        jo("{'id':4,'label':'shared','hostname':'10.0.0.4','is_team_host':true,'team_id':7,"
                           "'team_name':'Ops','remote_os':'windows','group_id':10}"),
                        jo("{'id':5,'label':'locked','hostname':'10.0.0.5','is_team_host':true,'team_id':7,"
                           "'team_name':'Ops','allow_terminal':false,'allow_sftp':false}")}}}));
        // With a single workspace the picker has one possible choice, which the connect tests
        // confirm without selecting anything.
        _core->workspaces.list = {workspace(1, QStringLiteral("Default"))};
    }
    // The window goes first because its panel holds a reference to the registry inside the core.
    void cleanup()
    {
        _window.reset();
        _core.reset();
    }

    void layouts_data();
    void layouts();
    void badgesAndPlainText();
    void malformedColourShowsDefaultAndIsReportedOnce();
    void hostTextsAreNeverMarkup();
    void badgeColoursComeFromTheTheme_data();
    void badgeColoursComeFromTheTheme();
    void longNamesElideAndTheListNeverScrollsSideways_data();
    void longNamesElideAndTheListNeverScrollsSideways();
    void collapseHidesHostsKeepsHeader();
    void rebuildKeepsScrollAndFocus();
    void doubleClickWithStoredCredentialsOpensTab();
    void enterWithoutCredentialsOpensConnectDialog();
    void doubleClickOpensTabThatLogsIn();
    void everyControlHasKeyboardAndName();
    void hostDialogSaveFollowsTheTest();
    void portErrorKeepsTheRowInLine_data();
    void portErrorKeepsTheRowInLine();
    void closingTheDialogDuringItsTestReportsNothing();
    void dialogsRender_data();
    void dialogsRender();
};

// The widths sit on both sides of each switch: rows are wide from 768 and compact at 767, and
// cards are 180 wide at 500 while at 499 a single card fills the list. Its 479 is the window's 499
// less 20 pixels that are not the card's.
void TestHostsPanel::layouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("cardWidth"); // 0 for rows
    QTest::addRow("list wide light") << "list" << 900 << false << "wide" << 0;
    QTest::addRow("list wide dark") << "list" << 900 << true << "wide" << 0;
    QTest::addRow("list at 768 is wide") << "list" << 768 << false << "wide" << 0;
    QTest::addRow("list at 767 is compact") << "list" << 767 << false << "compact" << 0;
    QTest::addRow("grid light") << "grid" << 900 << false << "card" << 180;
    QTest::addRow("grid dark") << "grid" << 900 << true << "card" << 180;
    QTest::addRow("grid at 500") << "grid" << 500 << false << "card" << 180;
    QTest::addRow("grid at 499 fills the width") << "grid" << 499 << false << "card" << 479;
}

void TestHostsPanel::layouts()
{
    QFETCH(QString, layout);
    QFETCH(int, width);
    QFETCH(bool, dark);
    QFETCH(QString, form);
    QFETCH(int, cardWidth);
    // Set before the panel exists, so that its very first render uses the layout under test.
    _core->registry->read(viewLayoutProvider).set(layout);
    showPanel(width, dark);
    QCOMPARE(tiles().size(), 5);
    for (HostTile* t : tiles()) {
        QCOMPARE(t->property("form").toString(), form);
        // A zero in the data means rows, which have no fixed width to compare. Wide rows are
        // checked for their height of 32; for compact rows the form property is the only check.
        if (cardWidth)
            QCOMPARE(t->width(), cardWidth);
        else if (form == "wide")
            QCOMPARE(t->height(), 32);
    }
    // Team group first, then own groups in list order (a rebuild's old headers go at the next deferred delete).
    const auto headers = [this] {
        // Builds one text per header, such as "Ops(2)", so that a single comparison covers the
        // order, the names and the counts.
        QStringList out;
        for (QWidget* header : _panel->findChildren<QWidget*>(QStringLiteral("group-header")))
            out << textOf(header, "group-name") + QLatin1Char('(') + textOf(header, "group-count") + QLatin1Char(')');
        return out;
    };
    QTRY_COMPARE(headers(), QStringList({"Ops(2)", "Production(2)", "Empty <i>x</i>(0)"}));
    // Only group 11 has no hosts, so exactly one note is expected. It is polled because a note
    // from an earlier build can linger until it is deleted.
    QTRY_COMPARE(_panel->findChildren<QLabel*>(QStringLiteral("group-empty")).size(), 1);
    render(*_window, ThemedWindowSlug(QTest::currentDataTag()));
}

void TestHostsPanel::badgesAndPlainText()
{
    _core->registry->read(viewLayoutProvider).set(QStringLiteral("list"));
    showPanel(900);
    auto* web = tile(1);
    QVERIFY(web);
    auto* label = web->findChild<QLabel*>(QStringLiteral("host-label"));
    // text() returns the same string for a plain and for a rich label, so comparing it alone would
    // not notice rendered markup. The format check is what shows that the tags appear as typed.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), QStringLiteral("web <b>1</b>"));
    QCOMPARE(textOf(web, "os-badge"), QStringLiteral("Linux"));
    QCOMPARE(textOf(web, "host-address"), QStringLiteral("deploy@10.0.0.1"));
    // Host 1 says nothing about ssh in its connections and still gets the badge, so terminal
    // access is on unless something turns it off. Its sftp badge comes from the explicit enabled
    // flag.
    QVERIFY(web->findChild<QLabel*>(QStringLiteral("capability-ssh")));
    QVERIFY(web->findChild<QLabel*>(QStringLiteral("capability-sftp")));
    QVERIFY(web->findChild<QLabel*>(QStringLiteral("network-public")));
    // The seed holds " Darwin " with blanks and a capital, so this passes only if the name is
    // trimmed and matched without regard to case before it becomes macOS.
    QCOMPARE(textOf(tile(2), "os-badge"), QStringLiteral("macOS"));
    QVERIFY(tile(2)->findChild<QLabel*>(QStringLiteral("network-online")));
    QVERIFY(!tile(2)->findChild<QLabel*>(QStringLiteral("capability-sftp")));
    QVERIFY(tile(3)->findChild<QLabel*>(QStringLiteral("network-offline")));
    QCOMPARE(textOf(tile(3), "os-badge"), QStringLiteral("<none>"));
    QCOMPARE(textOf(tile(4), "team-badge"), QStringLiteral("Ops"));
    QCOMPARE(textOf(tile(4), "os-badge"), QStringLiteral("Windows"));
    // Nothing in the connections of host 5 disables ssh; the team's allow_terminal set to false is
    // enough to take the badge away.
    QVERIFY(!tile(5)->findChild<QLabel*>(QStringLiteral("capability-ssh")));
    for (QLabel* l : _panel->findChildren<QLabel*>(QStringLiteral("group-name")))
        QCOMPARE(l->textFormat(), Qt::PlainText);
}

void TestHostsPanel::malformedColourShowsDefaultAndIsReportedOnce()
{
    showPanel(900);
    QVERIFY(tile(3));
    // The default is put into the host itself when it is read, not merely used for painting, so
    // anything that takes the colour from the host gets a valid one.
    QCOMPARE(tile(3)->host().color, QStringLiteral("#6366f1"));
    // The panel's own fetch has already read the bad colour once. This second read meets it again,
    // and the count must stay at one, so a host that stays wrong does not send a report on every
    // refresh.
    await(_core->registry->read(hostsProvider).fetch());
    QCOMPARE(_core->reportsOf("hosts.readColor").size(), 1);
    _panel->renderNow();
    QCOMPARE(tiles().size(), 5);
}

namespace {

// What a tooltip shows: Qt reads a text that looks like markup as rich text.
QString shownToolTip(const QString& tip)
{
    // Follows the choice Qt makes for a tooltip. A raw "web <b>1</b>" would go through the
    // document and come out as "web 1", which fails the comparison, while an escaped text comes
    // out with its tags as the user typed them.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

// A label, a group name or an "&" typed by the user is shown as typed: never as markup, never as a shortcut.
void TestHostsPanel::hostTextsAreNeverMarkup()
{
    _core->registry->read(viewLayoutProvider).set(QStringLiteral("list"));
    showPanel(900);
    QCOMPARE(shownToolTip(tile(1)->findChild<QLabel*>(QStringLiteral("host-label"))->toolTip()),
             QStringLiteral("web <b>1</b>"));
    // The groups arrive by a fetch of their own, which can answer after the hosts.
    const auto groupTips = [this] {
        QStringList tips;
        for (QLabel* l : _panel->findChildren<QLabel*>(QStringLiteral("group-name")))
            tips << shownToolTip(l->toolTip());
        return tips;
    };
    // The tips are collected anew on every poll, so the check also succeeds when the groups arrive
    // late. On a timeout the message lists the tips that were found.
    QTRY_VERIFY2_WITH_TIMEOUT(groupTips().contains(QStringLiteral("Empty <i>x</i>")),
                              qPrintable(groupTips().join(", ")), 60000);

    // The dialog lives on the stack although it has a parent. It is destroyed at the end of this
    // function and leaves its parent then, before cleanup() deletes the window.
    GroupSelectDialog picker(tile(3)->host(),
                             {HostGroup{20, QStringLiteral("R&D"), QStringLiteral("#22c55e")},
                              HostGroup{21, QStringLiteral("Ops <b>eu</b>"), QStringLiteral("#ef4444")}},
                             _window.get());
    auto* rnd = picker.findChild<QPushButton*>(QStringLiteral("group-choice-20"));
    QVERIFY(rnd);
    // On a button a single "&" marks the next letter as a shortcut, so "R&D" would show as "RD"
    // and answer to Alt+D. The button has to hold "R&&D", and the next check undoes the doubling
    // to compare with the typed name.
    QCOMPARE(QKeySequence::mnemonic(rnd->text()), QKeySequence()); // no Alt+D
    QCOMPARE(rnd->text().replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("R&D"));
    QCOMPARE(shownToolTip(picker.findChild<QPushButton*>(QStringLiteral("group-choice-21"))->toolTip()),
             QStringLiteral("Ops <b>eu</b>"));
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    render(picker, QStringLiteral("group-select-ampersand"));
}

void TestHostsPanel::badgeColoursComeFromTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

// The device dots are drawn in the theme's colours for good and bad news, which differ between the themes.
void TestHostsPanel::badgeColoursComeFromTheTheme()
{
    QFETCH(bool, dark);
    // Built from the same flag that showPanel() receives, so the expected colours belong to the
    // theme on screen.
    const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
    showPanel(900, dark);
    // Takes the pixel in the middle of the dot, away from its smoothed edge, where the colour is
    // mixed with the background. The size is read from the image and not from the widget, so the
    // point stays in the middle on a scaled display too.
    const auto centre = [](QWidget* w) {
        const QImage image = w->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    QCOMPARE(centre(tile(2)->findChild<QLabel*>(QStringLiteral("network-online"))),
             textRoleColor(theme, TextRole::Success));
    QCOMPARE(centre(tile(3)->findChild<QLabel*>(QStringLiteral("network-offline"))),
             textRoleColor(theme, TextRole::Error));
}

void TestHostsPanel::longNamesElideAndTheListNeverScrollsSideways_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("width");
    QTest::addRow("list wide") << "list" << 900;
    // 700 lies below the 768 at which rows become wide, so this row covers the compact form.
    QTest::addRow("list compact") << "list" << 700;
    QTest::addRow("grid") << "grid" << 900;
}

// A 309-character group name and a 10,000-character label: every row keeps its badge and menu in sight, the
// list only scrolls down, and the long texts end in an ellipsis.
void TestHostsPanel::longNamesElideAndTheListNeverScrollsSideways()
{
    QFETCH(QString, layout);
    QFETCH(int, width);
    const QString groupName = QString(QStringLiteral("Production ")).repeated(28).left(309);
    const QString label = QString(10000, QLatin1Char('x'));
    // These hosts reuse the ids 3 and 4 and group 10 from init(). showPanel() still waits for five
    // hosts, so they have to take the place of the seeded ones and leave the others as they are.
    QJsonObject host = jo("{'id':3,'hostname':'100.64.0.3','color':'not-a-colour','network':'private',"
                          "'group_id':10}");
    host.insert("label", label);
    host.insert("username", QString(200, QLatin1Char('u')));
    QJsonObject group = jo("{'id':10,'color':'#ef4444'}");
    group.insert("name", groupName);
    // A team host whose team has a long name: its badge elides too.
    const QString teamName = QString(QStringLiteral("Night Operations ")).repeated(12);
    QJsonObject teamHost = jo("{'id':4,'label':'shared','hostname':'10.0.0.4','username':'u','is_team_host':true,"
                              "'team_id':7}");
    teamHost.insert("team_name", teamName);
    QVERIFY(_fake.seed(QJsonObject{{"groups", QJsonArray{group}}, {"hosts", QJsonArray{host, teamHost}}}));
    _core->registry->read(viewLayoutProvider).set(layout);
    showPanel(width);
    // Compares the label's full text, which an eliding label keeps unchanged; only shownText()
    // holds the shortened form. This tells the long group name apart from the "Production" seeded
    // earlier under the same id.
    const auto longGroupShown = [this, &groupName] {
        for (QWidget* header : _panel->findChildren<QWidget*>(QStringLiteral("group-header")))
            if (header->property("groupId").toLongLong() == 10)
                return textOf(header, "group-name") == groupName;
        return false;
    };
    QTRY_VERIFY(tile(3) && tile(3)->host().label == label && tile(4) && longGroupShown()); // both lists read
    // Lets pending layout work finish, since all that follows measures widths.
    QCoreApplication::processEvents();
    auto* scroll = _panel->findChild<QScrollArea*>(QStringLiteral("hosts-scroll"));
    // The viewport's width leaves out the vertical scroll bar, so content that reached under the
    // bar would count as too wide.
    const int visible = scroll->viewport()->width();
    QVERIFY2(scroll->widget()->width() <= visible,
             qPrintable(QStringLiteral("content %1 wide in %2").arg(scroll->widget()->width()).arg(visible)));
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    // Every menu is inside the list's width.
    QList<QToolButton*> menus = _panel->findChildren<QToolButton*>(QStringLiteral("host-menu"));
    menus << _panel->findChildren<QToolButton*>(QStringLiteral("group-menu"));
    for (QToolButton* menu : menus) {
        // The menu's place is converted to viewport coordinates. QRect::right() is the last pixel
        // inside, left + width - 1: a menu 24 wide at 876 ends at 899 and just fits a viewport of
        // 900, hence the strict comparison.
        const QRect at(menu->mapTo(scroll->viewport(), QPoint(0, 0)), menu->size());
        QVERIFY2(at.left() >= 0 && at.right() < visible,
                 qPrintable(QStringLiteral("a menu at %1..%2 of %3").arg(at.left()).arg(at.right()).arg(visible)));
    }
    // The long texts end in an ellipsis inside their label.
    QStringList names{"host-label", "host-address", "team-badge"};
    // Runs parallel to the names: entry i is the widget that holds the label called names[i]. The
    // group header is added to both lists below, and the size check of 4 makes sure that exactly
    // one header was found for group 10.
    QList<QWidget*> owners{tile(3), tile(3), tile(4)};
    for (QWidget* header : _panel->findChildren<QWidget*>(QStringLiteral("group-header")))
        if (header->property("groupId").toLongLong() == 10) {
            names << "group-name";
            owners << header;
        }
    QCOMPARE(names.size(), 4);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The cast gives null for a plain QLabel and also when no label was found, so either case
        // ends in the message below and not in a crash.
        auto* shown = qobject_cast<ElidedLabel*>(owners[i]->findChild<QLabel*>(names[i]));
        QVERIFY2(shown, qPrintable(names[i] + " does not elide"));
        QVERIFY2(shown->shownText().endsWith(QChar(0x2026)), qPrintable(names[i] + ": " + shown->shownText().left(40)));
        // An ellipsis alone proves little if the label still clips it. The shortened text,
        // measured in the label's own font, must fit the space the label has for it.
        QVERIFY(shown->fontMetrics().horizontalAdvance(shown->shownText()) <= shown->contentsRect().width());
        QVERIFY(shown->width() < visible);
    }
    render(*_window, QStringLiteral("long-names-") + ThemedWindowSlug(QTest::currentDataTag()));
}

void TestHostsPanel::collapseHidesHostsKeepsHeader()
{
    _core->registry->read(viewLayoutProvider).set(QStringLiteral("list"));
    showPanel(900);
    // Looks the header up on each call, because toggling a group rebuilds the list and an old
    // header pointer may no longer be valid.
    const auto headerOf = [this](qint64 id) -> QWidget* {
        for (QWidget* h : _panel->findChildren<QWidget*>(QStringLiteral("group-header")))
            if (h->property("groupId").toLongLong() == id)
                return h;
        return nullptr;
    };
    QTest::mouseClick(headerOf(10)->findChild<QToolButton*>(QStringLiteral("group-toggle")), Qt::LeftButton);
    // The list is not rebuilt within the click, so the first check waits. Host 2 is in the same
    // group and goes in the same rebuild, so it needs no wait of its own.
    QTRY_VERIFY(!tile(1));
    QVERIFY(!tile(2));
    // The count gives the group's hosts, not the visible rows, so it stays at 2 while both are
    // hidden.
    QCOMPARE(textOf(headerOf(10), "group-count"), QStringLiteral("2"));
    QVERIFY(headerOf(10)->findChild<QLabel*>(QStringLiteral("chevron-collapsed")));
    // A team group keeps its state across a reread of the hosts.
    const qint64 team = -100007;
    QVERIFY(headerOf(team));
    _panel->toggleGroup(team);
    // The reread delivers the team hosts again and the panel builds their group anew. The
    // collapsed state has to survive that by group id; host 3, which is in no group, shows that
    // the rest of the list stays.
    await(_core->registry->read(hostsProvider).fetch());
    QTRY_VERIFY(!tile(4));
    QVERIFY(tile(3));
    QVERIFY(_panel->collapsedGroupIds().contains(team));
    // Collapsing the empty group hides its note too.
    _panel->toggleGroup(11);
    QTRY_COMPARE(_panel->findChildren<QLabel*>(QStringLiteral("group-empty")).size(), 0);
}

void TestHostsPanel::rebuildKeepsScrollAndFocus()
{
    _core->registry->read(viewLayoutProvider).set(QStringLiteral("list"));
    showPanel(900);
    _window->resize(900, 120); // a few rows in view: the list scrolls
    auto* scroll = _panel->findChild<QScrollArea*>(QStringLiteral("hosts-scroll"));
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // The position is read back, because the bar's maximum is the reference to compare with after
    // the rebuild.
    const int scrolled = scroll->verticalScrollBar()->value();
    tile(3)->findChild<QToolButton*>(QStringLiteral("host-menu"))->setFocus();
    // Focus reaches the application only once the window is active, which can take a few turns of
    // the event loop.
    QTRY_VERIFY(QApplication::focusWidget() == tile(3)->findChild<QToolButton*>(QStringLiteral("host-menu")));

    // A reread of the hosts rebuilds the list: same place, same control focused.
    HostTile* before = tile(3);
    await(_core->registry->read(hostsProvider).fetch());
    // The old pointer is only compared and never followed, since the tile it names may already be
    // deleted. A different address shows that the rebuild has taken place, so the scroll and focus
    // checks below really test what it kept.
    QTRY_VERIFY(tile(3) != before);
    QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);
    QCOMPARE(QApplication::focusWidget(), tile(3)->findChild<QToolButton*>(QStringLiteral("host-menu")));

    // Collapsing a group by keyboard keeps the focus on that group's toggle.
    QToolButton* toggle = nullptr;
    for (QWidget* h : _panel->findChildren<QWidget*>(QStringLiteral("group-header")))
        if (h->property("groupId").toLongLong() == 10)
            toggle = h->findChild<QToolButton*>(QStringLiteral("group-toggle"));
    QVERIFY(toggle);
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    QTRY_VERIFY(_panel->collapsedGroupIds().contains(10));
    QTRY_VERIFY(!tile(1));
    // The toggle clicked above may have been replaced in the rebuild, so the test asks which
    // widget has the focus now and identifies it by its name and its header's group id.
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused && focused->objectName() == QStringLiteral("group-toggle"));
    QCOMPARE(focused->parentWidget()->property("groupId").toLongLong(), 10);

    // A focused host that goes leaves the focus in the list, not outside the panel.
    _panel->toggleGroup(10);
    QTRY_VERIFY(tile(1));
    tile(1)->setFocus();
    QTRY_VERIFY(QApplication::focusWidget() == tile(1));
    _panel->toggleGroup(10);
    QTRY_VERIFY(!tile(1));
    // With the tile gone there is no matching control to return to, so the scroll area itself
    // takes the focus. Keys then still reach the list and Tab continues from there.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(scroll));
}

void TestHostsPanel::doubleClickWithStoredCredentialsOpensTab()
{
    showPanel(900);
    QTest::mouseDClick(tile(1), Qt::LeftButton);
    WorkspacePickerDialog* picker = nullptr;
    // The assignment is part of the polled expression: the search is repeated until the picker
    // exists, and the pointer is set when the wait ends. The same pattern is used for the other
    // dialogs that open by themselves.
    QTRY_VERIFY((picker = _panel->findChild<WorkspacePickerDialog*>()) != nullptr);
    QCOMPARE(picker->windowTitle(), QStringLiteral("Open SSH in Workspace"));
    QCOMPARE(picker->list()->currentText(), QStringLiteral("Default"));
    QTest::mouseClick(picker->primaryButton(), Qt::LeftButton);
    // The log line names host 1 and workspace 1. It has no "with credentials" ending as in the
    // connect dialog's test, because the stored ones are used and no password is asked for.
    QTRY_COMPARE(_core->tabs.log, QStringList{"ssh 1 in 1"});
    QCOMPARE(_core->registry->read(sidebarViewProvider).value(), Section::workspaces);
}

// Through the application's own tab list and workspaces state: the tab holds the stored credentials opened
// from the vault, and they log in to the sshd.
void TestHostsPanel::doubleClickOpensTabThatLogsIn()
{
    // Replaces what init() prepared: the window before the core it refers to, then the five seeded
    // hosts. The new core is built with true, and the result is read from the registry's tab state
    // and not from the log of calls.
    _window.reset();
    _core.reset();
    QVERIFY(_fake.reset());
    _core = std::make_unique<HostsCore>(_fake, true);
    QJsonObject host = jo("{'id':90,'label':'local sshd','connections':{'ssh':{'last_test_status':'success'}}}");
    host.insert("hostname", _sshd->host());
    host.insert("port", int(_sshd->port()));
    host.insert("username", _sshd->user());
    const QJsonObject sealed = _core->sealed(
        Json{{"password", _sshd->password().toStdString()}, {"privateKey", nullptr}, {"passphrase", nullptr}});
    // The sealed fields come from the new core, the same one that has to open them again when the
    // tab is made.
    for (auto it = sealed.begin(); it != sealed.end(); ++it)
        host.insert(it.key(), it.value());
    QVERIFY(_fake.seed(QJsonObject{{"hosts", QJsonArray{host}}}));
    // The window is built by hand because showPanel() waits for five hosts and at least one group,
    // and this account has one host and no group.
    _window = std::make_unique<QWidget>();
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
    new ThemeScope(buildLightTheme(), _window.get());
    auto* layout = new QVBoxLayout(_window.get());
    _panel = new HostsPanel(*_core->registry, _window.get());
    layout->addWidget(_panel);
    _window->resize(900, 600);
    _window->show();
    QTRY_VERIFY(tile(90));
    QTest::mouseDClick(tile(90), Qt::LeftButton);
    WorkspacePickerDialog* picker = nullptr;
    QTRY_VERIFY((picker = _panel->findChild<WorkspacePickerDialog*>()) != nullptr);
    QCOMPARE(picker->list()->currentText(), QStringLiteral("Default")); // the account's own workspace
    QTest::mouseClick(picker->primaryButton(), Qt::LeftButton);
    TabsNotifier& tabs = _core->registry->read(tabsProvider);
    QTRY_COMPARE(tabs.state().tabs.size(), size_t(1));
    const TerminalTab& opened = tabs.state().tabs.front();
    QCOMPARE(opened.type, TabKind::ssh);
    QCOMPARE(opened.title, QStringLiteral("local sshd"));
    QCOMPARE(_core->registry->read(sidebarViewProvider).value(), Section::workspaces);
    QTRY_VERIFY_WITH_TIMEOUT(tabs.state().tabs.front().credentials.has_value(), 10000);
    // The tab is read from the state again and not through the earlier reference, because the
    // credentials arrive in a later update that may have replaced the list of tabs.
    const ConnectionDetails& details = *tabs.state().tabs.front().credentials;
    const Json& creds = details.address();
    const std::optional<QString> password = details.secrets()->openText(HostSecrets::Field::password);
    QCOMPARE(password, std::optional<QString>(_sshd->password()));
    // The login uses only what the opened tab holds, not the values of the fixture. It succeeds
    // only if address, port, user name and password all came through the vault and the tab intact.
    HostTestRequest login;
    login.host = QString::fromStdString(creds["host"].get<std::string>());
    login.port = creds["port"].get<int>();
    login.username = QString::fromStdString(creds["username"].get<std::string>());
    login.password = *password;
    // The callback accepts the sshd's key without asking; this test is about the credentials, and
    // the trust question has its own part in the host dialog's test.
    const HostTestResult result =
        await(_core->registry->read(hostTestServiceProvider).test(login, [](SshHostKey) -> QCoro::Task<bool> {
            co_return true;
        }));
    QCOMPARE(result.os, QStringLiteral("linux"));
}

void TestHostsPanel::enterWithoutCredentialsOpensConnectDialog()
{
    showPanel(900);
    // Host 2 has no sealed fields in the seed, so after the workspace is chosen the way leads to
    // the connect dialog and not straight to a tab.
    tile(2)->setFocus();
    QTest::keyClick(tile(2), Qt::Key_Return);
    WorkspacePickerDialog* picker = nullptr;
    QTRY_VERIFY((picker = _panel->findChild<WorkspacePickerDialog*>()) != nullptr);
    QTest::keyClick(picker->primaryButton(), Qt::Key_Space);
    ConnectDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = _panel->findChild<ConnectDialog*>()) != nullptr);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Connect to db"));
    // No tab may be opened while the password is still being asked for.
    QCOMPARE(_core->tabs.log, QStringList());
    QTest::keyClicks(dialog->passwordField(), QStringLiteral("secret"));
    QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    // A second Return directly after the first must not open another tab: the log has to end with
    // a single entry.
    QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    QTRY_COMPARE(_core->tabs.log, QStringList{"ssh 2 in 1 with credentials"});
}

void TestHostsPanel::everyControlHasKeyboardAndName()
{
    showPanel(900);
    // The dialogs are never shown. Focus policy and accessible name are set on the widgets
    // themselves, so building the dialogs is enough to check them.
    HostDialog hostDialog(*_core->registry, {}, _window.get());
    GroupDialog groupDialog(*_core->registry, std::nullopt, _window.get());
    ConnectDialog connectDialog(*_core->registry, tile(2)->host(), 1, _window.get());
    for (QWidget* root : {static_cast<QWidget*>(_panel), static_cast<QWidget*>(&hostDialog),
                          static_cast<QWidget*>(&groupDialog), static_cast<QWidget*>(&connectDialog)}) {
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                qobject_cast<QComboBox*>(w) || qobject_cast<HostTile*>(w);
            if (!control)
                continue;
            // The policy is a set of bits. StrongFocus (11) contains TabFocus (1) and passes,
            // while ClickFocus (2) does not, so a control reached only by mouse fails here.
            QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName() + " takes no keyboard focus"));
            QVERIFY2(!w->accessibleName().isEmpty(),
                     qPrintable(QStringLiteral("%1 (%2) has no accessible name")
                                    .arg(w->objectName(), w->metaObject()->className())));
        }
    }
}

void TestHostsPanel::hostDialogSaveFollowsTheTest()
{
    showPanel(900);
    HostDialog dialog(*_core->registry, {}, _window.get());
    dialog.show();
    // The host-key question opens over the active window, and further down the test looks for it
    // among this dialog's children. Without the activation it would not be found there.
    QApplication::setActiveWindow(&dialog); // the offscreen platform activates nothing by itself
    QVERIFY(!dialog.saveButton()->isEnabled());
    auto field = [&dialog](const char* name) { return dialog.findChild<QLineEdit*>(QString::fromLatin1(name)); };
    QTest::keyClicks(field("host-label"), QStringLiteral("local"));
    QTest::keyClicks(field("host-hostname"), _sshd->host());
    // The field is emptied first, as typing adds to whatever it already holds; the user name below
    // is treated the same way.
    field("host-port")->clear();
    QTest::keyClicks(field("host-port"), QString::number(_sshd->port()));
    field("host-username")->clear();
    QTest::keyClicks(field("host-username"), _sshd->user());
    QTest::keyClicks(field("host-password"), _sshd->password());
    // All fields are filled in and Save is still off: complete input is not enough, only a
    // successful test turns it on.
    QVERIFY(!dialog.saveButton()->isEnabled());
    QTest::mouseClick(dialog.testButton(), Qt::LeftButton);
    // The sshd's key is new to this device: the shared trust question comes first.
    HostKeyDialog* trust = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((trust = dialog.findChild<HostKeyDialog*>()) != nullptr, 30000);
    QCOMPARE(trust->titleLabel()->text().contains(QStringLiteral("Unknown Host")), true);
    QTest::mouseClick(trust->acceptButton(), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(dialog.saveButton()->isEnabled(), qPrintable(dialog.statusLabel()->text()), 30000);
    QVERIFY(dialog.statusLabel()->text().startsWith(QStringLiteral("Test successful: linux")));
    // The outcome is in sight although the form is taller than the dialog (the window is 640 high).
    QVERIFY(dialog.findChild<QScrollArea*>()->verticalScrollBar()->maximum() > 0);
    // The visible region equals the whole label only when no part of it is scrolled away or
    // clipped, which is stricter than isVisible().
    QCOMPARE(dialog.statusLabel()->visibleRegion().boundingRect(), dialog.statusLabel()->rect());
    render(dialog, QStringLiteral("host-dialog-tested"));
    // Removes the last digit of the port, and the lines below type it again: 2222 becomes 222 and
    // then 2222. Save stays off even though the value is the tested one, so any edit voids the
    // result and a new test is needed.
    QTest::keyClick(field("host-port"), Qt::Key_Backspace);
    QVERIFY(!dialog.saveButton()->isEnabled());
    QTest::keyClicks(field("host-port"), QString::number(_sshd->port()).right(1));
    QVERIFY(!dialog.saveButton()->isEnabled());
    QTest::mouseClick(dialog.testButton(), Qt::LeftButton);
    // Nobody answers a trust question this time, so Save can only come on if the key accepted in
    // the first test was remembered.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.saveButton()->isEnabled(), 30000);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    // The five seeded hosts and the new one.
    QTRY_COMPARE(_core->registry->read(hostsProvider).state().size(), 6);
}

// The port column is narrow: its error goes under the port and username row on one line, and the Username caption
// and field stay level with the port's.
void TestHostsPanel::portErrorKeepsTheRowInLine_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("host port error light") << false;
    QTest::addRow("host port error dark") << true;
}

void TestHostsPanel::portErrorKeepsTheRowInLine()
{
    QFETCH(bool, dark);
    showPanel(900, dark);
    HostDialog dialog(*_core->registry, {}, _window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto field = [&dialog](const char* name) { return dialog.findChild<QWidget*>(QString::fromLatin1(name)); };
    // The fields may sit in different parent widgets, so their own y values cannot be compared.
    // Mapping to the dialog gives all of them one origin.
    const auto top = [&dialog](QWidget* w) { return w->mapTo(&dialog, QPoint(0, 0)).y(); };
    QWidget* port = field("host-port");
    QWidget* username = field("host-username");
    // The same comparison is repeated after the error appears; passing here first shows that the
    // row was level to begin with.
    QCOMPARE(top(username), top(port));
    auto* portEdit = qobject_cast<QLineEdit*>(port);
    portEdit->clear();
    // One more than 65535 would do as well; 70000 has five digits like a valid port but lies above
    // the range, so the range check has to refuse it.
    QTest::keyClicks(portEdit, QStringLiteral("70000"));
    QTest::mouseClick(dialog.testButton(), Qt::LeftButton); // checks the fields first
    QLabel* error = dialog.findChild<QLabel*>(QStringLiteral("host-port-field-error"));
    QVERIFY(error);
    QTRY_VERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("Enter a valid port number (1-65535)"));
    QTRY_VERIFY2(top(error) >= top(port) + port->height(), "the error is under the row"); // once laid out
    QTRY_COMPARE(port->height(), port->sizeHint().height()); // the taller form scrolls, nothing is squeezed
    QCOMPARE(top(username), top(port));
    QCOMPARE(top(field("host-port-field")), top(field("host-username-field")));
    // One line of text is about one line spacing high and two lines are at least twice that. With
    // a spacing of 16, a label 16 high passes and a wrapped one of 32 fails.
    QVERIFY2(error->height() < 2 * error->fontMetrics().lineSpacing(), "the error fits on one line");
    render(dialog, ThemedWindowSlug(QTest::currentDataTag()));
}

// The user closes the host dialog while its test waits for the answer to the host-key question: the test ends
// quietly. Nothing failed, so no crash report is sent.
void TestHostsPanel::closingTheDialogDuringItsTestReportsNothing()
{
    _window.reset();
    _core.reset();
    // The core below needs its callback before the dialog exists, so the callback gets a reference
    // to this pointer, which is null until the dialog is made and again after it is deleted.
    QPointer<HostDialog> dialog;
    int asked = 0;
    // The callback refers to local variables, so the connection test must be over before this
    // function returns. Waiting for testing to turn false further down takes care of that.
    _core = std::make_unique<HostsCore>(_fake, false, [&dialog, &asked](HostKeyPrompt) -> QCoro::Task<bool> {
        ++asked;
        if (dialog)
            dialog->reject(); // the question goes with the dialog: not trusted
        co_return false;
    });
    _window = std::make_unique<QWidget>();
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
    new ThemeScope(buildLightTheme(), _window.get());
    dialog = new HostDialog(*_core->registry, {}, _window.get());
    dialog->show();
    auto field = [&dialog](const char* name) { return dialog->findChild<QLineEdit*>(QString::fromLatin1(name)); };
    QTest::keyClicks(field("host-label"), QStringLiteral("local"));
    QTest::keyClicks(field("host-hostname"), _sshd->host());
    field("host-port")->setText(QString::number(_sshd->port()));
    field("host-username")->setText(_sshd->user());
    QTest::keyClicks(field("host-password"), _sshd->password());
    QTest::mouseClick(dialog->testButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 30000);
    QVERIFY(!dialog->isVisible());
    // reject() only hides the dialog, so its notifier can still be read. The wait is needed before
    // looking at the reports: an empty list proves nothing while the test is still running.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->notifier().state().testing, 30000);
    QCOMPARE(_core->reportsOf("hosts.testConnection"), QStringList());
    // Refusing the key has ended the test, yet no message is left behind, neither success nor
    // failure.
    QCOMPARE(dialog->notifier().state().testMessage, std::optional<QString>());
    // Deletes the dialog while the core it refers to still exists. It also leaves its parent
    // window, so cleanup() does not delete it a second time.
    delete dialog;
}

void TestHostsPanel::dialogsRender_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("dark");
    // Six dialogs in two themes give twelve rows. The tag also becomes the file name, so "host-new
    // light" is saved as host-new-light.png.
    for (const char* which : {"host-new", "host-edit", "group", "connect", "picker", "delete-group"}) {
        QTest::addRow("%s light", which) << QString::fromLatin1(which) << false;
        QTest::addRow("%s dark", which) << QString::fromLatin1(which) << true;
    }
}

void TestHostsPanel::dialogsRender()
{
    QFETCH(QString, which);
    QFETCH(bool, dark);
    showPanel(900, dark);
    // Owns the dialog although the window is its parent. It is released when this function ends,
    // before cleanup() deletes the window, so it is deleted only once.
    std::unique_ptr<QDialog> dialog;
    if (which == "host-new") {
        dialog = std::make_unique<HostDialog>(*_core->registry, HostDialog::Options{}, _window.get());
        QVERIFY(!static_cast<HostDialog*>(dialog.get())->saveButton()->isEnabled());
    } else if (which == "host-edit") {
        dialog =
            std::make_unique<HostDialog>(*_core->registry, HostDialog::Options{tile(1)->host(), {}, {}}, _window.get());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Host"));
    } else if (which == "group") {
        dialog = std::make_unique<GroupDialog>(*_core->registry, std::nullopt, _window.get());
        auto* g = static_cast<GroupDialog*>(dialog.get());
        // Return with an empty name is refused, and waiting for the error puts the message into
        // the saved image.
        QTest::keyClick(g->nameField(), Qt::Key_Return);
        QTRY_VERIFY(g->notifier().state().nameError.has_value());
    } else if (which == "connect") {
        dialog = std::make_unique<ConnectDialog>(*_core->registry, tile(3)->host(), 1, _window.get());
    } else if (which == "picker") {
        dialog = std::make_unique<WorkspacePickerDialog>(
            QStringLiteral("Open SSH in Workspace"), QStringLiteral("Open"),
            QList<Workspace>{workspace(1, QStringLiteral("Default")), workspace(2, QStringLiteral("Ops"))},
            workspace(2, QStringLiteral("Ops")), _window.get());
        // The preselected workspace is the second of the list, so the check would notice a picker
        // that simply starts at the first entry.
        QCOMPARE(static_cast<WorkspacePickerDialog*>(dialog.get())->chosen()->id, 2);
    } else {
        auto* d = new DeleteGroupDialog(HostGroup{10, QStringLiteral("Production"), QStringLiteral("#ef4444")}, 2,
                                        _window.get());
        dialog.reset(d);
        // The dialog is not shown yet, so isVisible() would be false in any case. isVisibleTo()
        // tells whether the note would appear with the dialog, and ticking the box below has to
        // hide it.
        QVERIFY(d->note()->isVisibleTo(d));
        d->deleteHostsBox()->setChecked(true);
        QVERIFY(!d->note()->isVisibleTo(d));
    }
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    render(*dialog, ThemedWindowSlug(QTest::currentDataTag()));
}

// Provides main() with the application object that widgets need. The class with Q_OBJECT is
// declared in this source file and not in a header, so its generated moc code has to be included
// here, after the class.
QTEST_MAIN(TestHostsPanel)
#include "tst_hostspanel.moc"
