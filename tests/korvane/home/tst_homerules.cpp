// The home screen's decisions: which layer shows, the banner, the toast corner, the host grid, the dashboard
// columns, the live-channel notices, the footer status and the key bindings.
#include "providers/home/HomeRules.h"

#include <QtTest>

using namespace korvane;

namespace {

// Feeds literal inputs to the home screen's rule functions and compares the answers with expected
// values, with no widget, window or account service involved. Each check is a pair of slots: the
// one ending in _data fills a table, and Qt Test then runs its partner once per row. Rows that
// need open tabs share one fixed list from sample(), and only the active id changes between them.
// Section names travel through the tables as text and are turned into Section values in the test
// bodies, so these checks also lean on sectionFromText. The slots keep no state between them, so
// they can run alone or in any order.
TerminalTab tab(const QString& id, TabKind type, const QString& group)
{
    TerminalTab t;
    t.id = id;
    t.type = type;
    // value() throws std::bad_optional_access when the text names no section, so a mistyped group
    // stops the test instead of putting the tab in a wrong section.
    t.group = sectionFromText(group).value();
    return t;
}

// hosts section: ssh h1, sftp h2, ssh h3; workspaces: ssh w1, shell w2.
TabsState sample(const QString& active)
{
    TabsState s;
    // The order is part of what the rows expect: h1 is first and w2 last for the wrapping
    // shortcuts, w1 is fourth for Ctrl+4, and five tabs leave Ctrl+6 without a target. Adding or
    // moving a tab means going through the visibility and shortcut tables again.
    s.tabs = {tab("h1", TabKind::ssh, "hosts"), tab("h2", TabKind::sftp, "hosts"), tab("h3", TabKind::ssh, "hosts"),
              tab("w1", TabKind::ssh, "workspaces"), tab("w2", TabKind::shell, "workspaces")};
    // The id is stored without checking that a tab has it. Rows rely on this to pass pseudo ids
    // such as "content-hosts" and "grid-hosts", or "gone" for a tab that no longer exists.
    s.activeTabId = active;
    return s;
}

} // namespace

// Qt Test finds the tests through the meta-object, so each must be a private slot, and a table is
// tied to its test by name alone: visibility_data() fills the rows that visibility() fetches.
// Renaming one of a pair without the other separates them.
class TestHomeRules : public QObject {
    Q_OBJECT

private slots:
    void visibility_data();
    void visibility();
    void banner_data();
    void banner();
    void toastPosition_data();
    void toastPosition();
    void toastShown_data();
    void toastShown();
    void headerControls_data();
    void headerControls();
    void addType_data();
    void addType();
    void sectionText_data();
    void sectionText();
    void grid_data();
    void grid();
    void dashboardColumns_data();
    void dashboardColumns();
    void notices_data();
    void notices();
    void refreshKeys_data();
    void refreshKeys();
    void channelStatus_data();
    void channelStatus();
    void shortcuts_data();
    void shortcuts();
};

// In these rows the panel shows for workspaces, and elsewhere when the active id names no open
// tab; the exception is the grid id in the grid layout, which brings up the grid instead. The tab
// bar is expected in the hosts rows and in no others.
void TestHomeRules::visibility_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QString>("surface"); // the one visible tab surface, or ""
    QTest::addColumn<bool>("tabBar");
    QTest::addRow("workspaces: always the panel") << "workspaces"
                                                  << "tabs"
                                                  << "w1" << false << true << "" << false;
    QTest::addRow("hosts tabs: content") << "hosts"
                                         << "tabs"
                                         << "content-hosts" << false << true << "" << true;
    QTest::addRow("hosts tabs: an SSH tab") << "hosts"
                                            << "tabs"
                                            << "h1" << false << false << "h1" << true;
    QTest::addRow("hosts tabs: an SFTP tab") << "hosts"
                                             << "tabs"
                                             << "h2" << false << false << "h2" << true;
    // The grid needs both the "grid" layout and the id "grid-hosts". With the same id and the
    // layout "tabs", a later row expects the panel, because the id then names no tab.
    QTest::addRow("hosts grid: grid id") << "hosts"
                                         << "grid"
                                         << "grid-hosts" << true << false << "" << true;
    QTest::addRow("hosts grid: an SFTP tab") << "hosts"
                                             << "grid"
                                             << "h2" << false << false << "h2" << true;
    // An SSH tab that is active by its own id in the grid layout shows neither grid, panel nor
    // surface, while the SFTP tab in the row above keeps its surface. Only the tab bar is left.
    QTest::addRow("hosts grid: an SSH tab active, not the grid") << "hosts"
                                                                 << "grid"
                                                                 << "h1" << false << false << "" << true;
    QTest::addRow("hosts tabs: grid id names no tab") << "hosts"
                                                      << "tabs"
                                                      << "grid-hosts" << false << true << "" << true;
    QTest::addRow("hosts: active id of a closed tab") << "hosts"
                                                      << "tabs"
                                                      << "gone" << false << true << "" << true;
    // w1 is an open tab, so the panel does not step in as it does for "gone", but it belongs to
    // workspaces, so the hosts section does not show its surface either. The keys row with h1
    // active follows the same rule.
    QTest::addRow("hosts: a workspace tab active") << "hosts"
                                                   << "tabs"
                                                   << "w1" << false << false << "" << true;
    QTest::addRow("keys: content") << "keys"
                                   << "tabs"
                                   << "content-keys" << false << true << "" << false;
    QTest::addRow("keys: a hosts tab active") << "keys"
                                              << "tabs"
                                              << "h1" << false << false << "" << false;
    QTest::addRow("dashboard: no tab has the id") << "dashboard"
                                                  << "grid"
                                                  << "content-hosts" << false << true << "" << false;
}

void TestHomeRules::visibility()
{
    QFETCH(QString, section);
    QFETCH(QString, layout);
    QFETCH(QString, active);
    QFETCH(bool, grid);
    QFETCH(bool, panel);
    QFETCH(QString, surface);
    QFETCH(bool, tabBar);
    const HomeVisibility v = homeVisibility(sectionFromText(section).value(), layout, sample(active));
    QCOMPARE(v.gridShown, grid);
    QCOMPARE(v.panelVisible, panel);
    QCOMPARE(v.tabBarShown, tabBar);
    // An empty surface has to become an empty set. A set built from the empty string would hold
    // one element and never equal a result with no visible tab.
    QCOMPARE(v.visibleTabs, surface.isEmpty() ? QSet<QString>{} : QSet<QString>{surface});
    // Of the five sample tabs, only h1 and h3 are both SSH and in the hosts section: h2 is SFTP
    // and w1 belongs to workspaces. The lists are compared in order, so the grid must keep the
    // order of the tabs. Rows without the grid expect no ids at all.
    const QStringList expectedGrid = grid ? QStringList{"h1", "h3"} : QStringList{};
    QCOMPARE(v.gridTabIds, expectedGrid);
}

// The rows take the "Window:" part through its forms: "10:00 to 11:00" with both times, the end
// alone when the start is empty, and no such part when both are empty. A severity the rules do not
// know gives Tone::Caution, not an error or an empty banner.
void TestHomeRules::banner_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Tone>("tone");
    QTest::addRow("both times, critical") << "Upgrade"
                                          << "10:00"
                                          << "11:00"
                                          << "critical"
                                          << "Maintenance Notice: Upgrade Window: 10:00 to 11:00" << Tone::Error;
    QTest::addRow("only the end, info") << "Upgrade"
                                        << ""
                                        << "11:00"
                                        << "info"
                                        << "Maintenance Notice: Upgrade Window: 11:00" << Tone::Accent;
    QTest::addRow("no times, unknown severity") << "Upgrade"
                                                << ""
                                                << ""
                                                << "whatever"
                                                << "Maintenance Notice: Upgrade" << Tone::Caution;
}

void TestHomeRules::banner()
{
    QFETCH(QString, message);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, severity);
    const BannerContent b = maintenanceBanner(message, start, end, severity);
    // QTEST compares with the current row's column of that name, which is why "text" and "tone"
    // are not fetched above. The column name is a string, so a misspelling shows only when the
    // test runs.
    QTEST(b.text, "text");
    QTEST(b.tone, "tone");
}

void TestHomeRules::toastPosition_data()
{
    QTest::addColumn<std::optional<QString>>("value");
    QTest::addColumn<QString>("expected");
    // The value is wrapped explicitly because the stream operator turns a bare literal into a
    // QString, and a row's value must have exactly the type its column was declared with.
    QTest::addRow("off") << std::optional<QString>("off") << "off";
    QTest::addRow("bottom-left") << std::optional<QString>("bottom-left") << "bottom-left";
    // An unknown corner and a missing setting both end at "top-right", so a bad stored value moves
    // the notice to the default corner and does not switch it off. Only the literal "off" does
    // that.
    QTest::addRow("unknown") << std::optional<QString>("middle") << "top-right";
    QTest::addRow("none") << std::optional<QString>() << "top-right";
}

void TestHomeRules::toastPosition()
{
    QFETCH(std::optional<QString>, value);
    QTEST(normalizeToastPosition(value), "expected");
}

// The notice needs four things at once: an outdated program, a known available version, a position
// other than "off", and a dismissed version that differs from the available one. Each row
// expecting false breaks one of these and keeps the others.
void TestHomeRules::toastShown_data()
{
    QTest::addColumn<bool>("outdated");
    QTest::addColumn<std::optional<QString>>("available");
    QTest::addColumn<std::optional<QString>>("dismissed");
    QTest::addColumn<QString>("position");
    QTest::addColumn<bool>("shown");
    // A named, typed empty optional: streaming std::nullopt itself would put its own type in the
    // row, not the std::optional<QString> the column asks for.
    const std::optional<QString> none;
    const std::optional<QString> v201 = QStringLiteral("2.0.1");
    const std::optional<QString> v202 = QStringLiteral("2.0.2");
    QTest::addRow("outdated, nothing dismissed") << true << v201 << none << "top-right" << true;
    QTest::addRow("up to date") << false << v201 << none << "top-right" << false;
    QTest::addRow("outdated without a version") << true << none << none << "top-right" << false;
    QTest::addRow("that version dismissed") << true << v201 << v201 << "bottom-left" << false;
    // A dismissal counts for one version: with 2.0.1 dismissed, 2.0.2 shows the notice again,
    // while the row above keeps it hidden for 2.0.1.
    QTest::addRow("a newer version than the dismissed one") << true << v202 << v201 << "bottom-left" << true;
    QTest::addRow("notices off") << true << v201 << none << "off" << false;
}

void TestHomeRules::toastShown()
{
    QFETCH(bool, outdated);
    QFETCH(std::optional<QString>, available);
    QFETCH(std::optional<QString>, dismissed);
    QFETCH(QString, position);
    QTEST(updateToastShown(outdated, available, dismissed, position), "shown");
}

// Fields a row does not name keep the defaults of HeaderControls, so changing a default there
// changes what these rows expect. Designated initializers must follow the order in which the
// struct declares its fields, so a new field goes in at its declared place.
void TestHomeRules::headerControls_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("addGroupGiven");
    QTest::addColumn<bool>("hideCreateTeam");
    QTest::addColumn<HeaderControls>("expected");
    using H = HeaderControls;
    QTest::addRow("dashboard: no header at all") << "dashboard" << false << false << H{.header = false};
    QTest::addRow("workspaces: no header at all") << "workspaces" << false << false << H{.header = false};
    QTest::addRow("hosts: title, add menu, toggle")
        << "hosts" << true << false
        << H{.titleKey = "hosts", .addMenu = true, .layoutToggle = true, .addLabelKey = "addHost"};
    // Without the add-group action the menu goes, and no plain add icon takes its place. The label
    // key stays "addHost", so a label key alone does not mean that a control is shown.
    QTest::addRow("hosts without add-group action: no add control")
        << "hosts" << false << false << H{.titleKey = "hosts", .layoutToggle = true, .addLabelKey = "addHost"};
    QTest::addRow("snippets: add icon, toggle")
        << "snippets" << false << false
        << H{.titleKey = "snippets", .addIcon = true, .layoutToggle = true, .addLabelKey = "addSnippet"};
    QTest::addRow("keys: add icon, toggle")
        << "keys" << false << false
        << H{.titleKey = "sshKeys", .addIcon = true, .layoutToggle = true, .addLabelKey = "addSshKey"};
    QTest::addRow("port forwarding: add icon, toggle")
        << "portForwarding" << false << false
        << H{.titleKey = "portForwarding", .addIcon = true, .layoutToggle = true, .addLabelKey = "addRule"};
    QTest::addRow("machines: add icon, toggle, refresh") << "machines" << false << false
                                                         << H{.titleKey = "myNetwork",
                                                              .addIcon = true,
                                                              .layoutToggle = true,
                                                              .deviceRefresh = true,
                                                              .addLabelKey = "addDevice"};
    QTest::addRow("known hosts: title and toggle only")
        << "knownHosts" << false << false << H{.titleKey = "knownHosts", .layoutToggle = true};
    QTest::addRow("teams: Create Team, no toggle")
        << "teams" << false << false << H{.titleKey = "teams", .addLabelKey = "createTeam", .addButton = true};
    // Hiding Create Team clears addButton and nothing else; title and label key stay as in the row
    // above. The next row passes the same flag for keys and expects the usual keys header.
    QTest::addRow("teams with details open: Create Team hidden")
        << "teams" << false << true << H{.titleKey = "teams", .addLabelKey = "createTeam"};
    QTest::addRow("hidden flag outside teams changes nothing")
        << "keys" << false << true
        << H{.titleKey = "sshKeys", .addIcon = true, .layoutToggle = true, .addLabelKey = "addSshKey"};
}

void TestHomeRules::headerControls()
{
    QFETCH(QString, section);
    QFETCH(bool, addGroupGiven);
    QFETCH(bool, hideCreateTeam);
    QFETCH(HeaderControls, expected);
    // Inside this class the bare name finds the test slot first and the lookup stops there. The
    // leading :: starts at global scope, where the using-directive makes the function of korvane
    // visible.
    const HeaderControls got = ::headerControls(sectionFromText(section).value(), addGroupGiven, hideCreateTeam);
    // Spelling out the fields lets a failed row say which control was wrong, where a bare
    // comparison would only say that the two values differ.
    QVERIFY2(got == expected,
             qPrintable(QStringLiteral("title %1 menu %2 icon %3 toggle %4 refresh %5 label %6 button %7")
                            .arg(got.titleKey)
                            .arg(got.addMenu)
                            .arg(got.addIcon)
                            .arg(got.layoutToggle)
                            .arg(got.deviceRefresh)
                            .arg(got.addLabelKey)
                            .arg(got.addButton)));
}

// The dialog type is not always the section's name: "machines" opens "addDevice" and
// "portForwarding" opens "portForward". An empty string means that the section has nothing to add.
void TestHomeRules::addType_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("type");
    QTest::addRow("hosts") << "hosts"
                           << "host";
    QTest::addRow("machines") << "machines"
                              << "addDevice";
    QTest::addRow("portForwarding") << "portForwarding"
                                    << "portForward";
    QTest::addRow("dashboard opens nothing") << "dashboard"
                                             << "";
    QTest::addRow("knownHosts opens nothing") << "knownHosts"
                                              << "";
}

void TestHomeRules::addType()
{
    QFETCH(QString, section);
    QTEST(addTypeForSection(sectionFromText(section).value()), "type");
}

void TestHomeRules::sectionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<Section>>("section");
    // The rows come from the list of sections itself, so a section added to kSidebarSections is
    // checked in both directions without touching this table. The fixed rows below cover texts
    // that must be refused, among them "Hosts", since matching respects case.
    for (const Section section : kSidebarSections)
        QTest::addRow("%s", qPrintable(sectionToText(section))) << sectionToText(section) << std::optional(section);
    QTest::addRow("settings is no sidebar section") << "settings" << std::optional<Section>();
    QTest::addRow("another case") << "Hosts" << std::optional<Section>();
    QTest::addRow("empty") << "" << std::optional<Section>();
}

void TestHomeRules::sectionText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<Section>, section);
    QCOMPARE(sectionFromText(text), section);
    // The way back is checked only where a section was expected; dereferencing an empty optional
    // would be undefined behaviour.
    if (section)
        QCOMPARE(sectionToText(*section), text);
}

// The expected ratios follow from a margin of 10 on each side and gaps of 10 between cells. Five
// tabs in 1620 x 920 leave 1600 x 900; three columns are (1600 - 20) / 3 = 1580 / 3 wide, two rows
// are (900 - 10) / 2 = 445 high, and the ratio is width over height.
void TestHomeRules::grid_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<std::optional<QString>>("limit");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("ratio");
    const std::optional<QString> autoLimit("auto");
    QTest::addRow("one tab: its whole space") << 1 << 1620 << 920 << autoLimit << 1 << 1 << 1600.0 / 900.0;
    QTest::addRow("five at 1600, auto") << 5 << 1620 << 920 << autoLimit << 3 << 2 << (1580.0 / 3) / 445.0;
    // A limit below what the width allows wins: two columns of (1600 - 10) / 2 = 795, so five tabs
    // need three rows of (900 - 20) / 3 = 880 / 3. The limit of 4 in the next row does not raise
    // the count above the three that fit.
    QTest::addRow("five at 1600, limit 2")
        << 5 << 1620 << 920 << std::optional<QString>("2") << 2 << 3 << 795.0 / (880.0 / 3);
    QTest::addRow("five at 1600, limit 4 = auto")
        << 5 << 1620 << 920 << std::optional<QString>("4") << 3 << 2 << (1580.0 / 3) / 445.0;
    QTest::addRow("two at 1600: clamped to the tabs") << 2 << 1620 << 920 << autoLimit << 2 << 1 << 795.0 / 900.0;
    // This row and the three after it sit on both sides of the width steps: two columns begin at
    // 840 and three at 1520, measured on the full width before the margins come off.
    QTest::addRow("width 839: one column") << 2 << 839 << 420 << autoLimit << 1 << 2 << 819.0 / 195.0;
    QTest::addRow("width 840: two columns") << 2 << 840 << 420 << autoLimit << 2 << 1 << 405.0 / 400.0;
    QTest::addRow("width 1519: two") << 3 << 1519 << 420 << autoLimit << 2 << 2 << 744.5 / 195.0;
    QTest::addRow("width 1520: three") << 3 << 1520 << 420 << autoLimit << 3 << 1 << (1480.0 / 3) / 400.0;
    QTest::addRow("limit 0 is auto") << 3 << 1520 << 420 << std::optional<QString>("0") << 3 << 1
                                     << (1480.0 / 3) / 400.0;
    QTest::addRow("limit abc is auto") << 3 << 1520 << 420 << std::optional<QString>("abc") << 3 << 1
                                       << (1480.0 / 3) / 400.0;
    // A height of 25 leaves 5 inside the margins, and taking off the gap between two rows makes
    // the cell height (5 - 10) / 2, below zero. No ratio can come from that, so the fixed 1.45 is
    // expected, while columns and rows are still counted.
    QTest::addRow("too low for the rows: 1.45") << 4 << 859 << 25 << autoLimit << 2 << 2 << 1.45;
    QTest::addRow("no tabs: nothing") << 0 << 1620 << 920 << autoLimit << 0 << 0 << 0.0;
    QTest::addRow("unbounded: nothing") << 2 << -1 << 920 << autoLimit << 0 << 0 << 0.0;
    // A width of 20 is used up by the two margins, so the result is all zeros, the same as for no
    // tabs or a width of -1. Callers must expect zero columns.
    QTest::addRow("no room: nothing") << 2 << 20 << 920 << autoLimit << 0 << 0 << 0.0;
}

void TestHomeRules::grid()
{
    QFETCH(int, tabs);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(std::optional<QString>, limit);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(double, ratio);
    const GridGeometry g = hostGridGeometry(tabs, width, height, limit);
    QCOMPARE(g.columns, columns);
    QCOMPARE(g.rows, rows);
    // The ratios come from divisions by three, so exact equality would be too strict. An absolute
    // tolerance also suits the rows that expect 0.0, where one relative to the value would shrink
    // to nothing.
    QVERIFY2(qAbs(g.ratio - ratio) < 1e-9, qPrintable(QString::number(g.ratio)));
}

// 719 and 720, then 1099 and 1100, pin the steps to the exact pixel: a step belongs to the wider
// layout.
void TestHomeRules::dashboardColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addRow("719") << 719 << 1;
    QTest::addRow("720") << 720 << 2;
    QTest::addRow("1099") << 1099 << 2;
    QTest::addRow("1100") << 1100 << 3;
    QTest::addRow("1400") << 1400 << 4;
}

void TestHomeRules::dashboardColumns()
{
    QFETCH(int, width);
    // The namespace is written out because the slot of the same name would otherwise hide the
    // function.
    QTEST(korvane::dashboardColumns(width), "columns");
}

void TestHomeRules::notices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The notice functions run here, while the table is being built, so the "text" column already
    // holds their result and the test body only compares two strings.
    QTest::addRow("host granted") << hostAccessNotice("web", true) << "Access to \"web\" was added.";
    QTest::addRow("host granted, no label") << hostAccessNotice("", true) << "Access to \"a host\" was added.";
    QTest::addRow("host revoked, no label") << hostAccessNotice("", false) << "Access to \"this host\" was removed.";
    QTest::addRow("key revoked, no name")
        << itemAccessNotice("keys", "", false) << "Access to key \"item\" was removed.";
    QTest::addRow("snippet granted") << itemAccessNotice("snippets", "deploy", true)
                                     << "Access to snippet \"deploy\" was added.";
    QTest::addRow("other resource says snippet")
        << itemAccessNotice("x", "n", true) << "Access to snippet \"n\" was added.";
    QTest::addRow("one rule") << rulesRemovedNotice(1, "db") << "1 port forwarding rule was removed for \"db\".";
    // Only a count of one takes the singular; zero reads "0 port forwarding rules were removed",
    // like three.
    QTest::addRow("no rules") << rulesRemovedNotice(0, "db") << "0 port forwarding rules were removed for \"db\".";
    QTest::addRow("three rules, no label")
        << rulesRemovedNotice(3, "") << "3 port forwarding rules were removed for \"this host\".";
    QTest::addRow("account") << accountUpdatedNotice() << "Your account was updated by an admin.";
}

void TestHomeRules::notices()
{
    QFETCH(QString, text);
    QTEST(text, "expected");
}

// The key is not always the resource's own name: "hosts" maps to "hosts-groups" and "profile" to
// "auth". An empty or unknown resource gives an empty key, which stands for no refresh.
void TestHomeRules::refreshKeys_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("key");
    QTest::addRow("hosts refetch groups too") << "hosts"
                                              << "hosts-groups";
    QTest::addRow("profile checks the session") << "profile"
                                                << "auth";
    QTest::addRow("portForwarding") << "portForwarding"
                                    << "port-forwarding";
    QTest::addRow("knownHosts") << "knownHosts"
                                << "known-hosts-refresh";
    QTest::addRow("empty is ignored") << ""
                                      << "";
    QTest::addRow("unknown is ignored") << "bogus"
                                        << "";
}

void TestHomeRules::refreshKeys()
{
    QFETCH(QString, resource);
    QTEST(refreshKeyForResource(resource), "key");
}

void TestHomeRules::channelStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tone");
    QTest::addColumn<bool>("reconnect");
    QTest::addRow("connected") << "connected"
                               << "Connected"
                               << "success" << false;
    QTest::addRow("connecting") << "connecting"
                                << "Connecting..."
                                << "warning" << false;
    QTest::addRow("reconnecting") << "reconnecting"
                                  << "Reconnecting..."
                                  << "warning" << false;
    QTest::addRow("failed offers Reconnect") << "failed"
                                             << "Connection failed"
                                             << "danger" << true;
    // A status outside the four named ones falls back to "Disconnected" in the muted tone and
    // offers no Reconnect; of these rows, only "failed" does.
    QTest::addRow("anything else") << "closed"
                                   << "Disconnected"
                                   << "muted" << false;
}

void TestHomeRules::channelStatus()
{
    QFETCH(QString, status);
    const ChannelStatusView v = channelStatusView(status);
    QTEST(v.text, "text");
    QTEST(v.tone, "tone");
    QTEST(v.reconnect, "reconnect");
}

// Keys, modifiers and kinds are stored as plain integers, so each is cast when it goes into a row
// and the test body turns the modifiers back into flags. In rows that expect ShortcutKind::None,
// the tab id must be empty and the amount 0 as well.
void TestHomeRules::shortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("empty"); // no tabs at all
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("tabId");
    QTest::addColumn<int>("amount");
    const int ctrl = Qt::ControlModifier;
    const int none = int(ShortcutKind::None);
    const int activate = int(ShortcutKind::ActivateTab);
    QTest::addRow("Ctrl+] wraps last to first")
        << int(Qt::Key_BracketRight) << ctrl << false << "w2" << false << activate << "h1" << 0;
    QTest::addRow("Ctrl+[ wraps first to last")
        << int(Qt::Key_BracketLeft) << ctrl << false << "h1" << false << activate << "w2" << 0;
    // A pseudo id has no place in the tab list, so there is no neighbour to step to, and both
    // directions go to the first tab. Ctrl+[ does not wrap to the last one here.
    QTest::addRow("Ctrl+[ from a pseudo id: first")
        << int(Qt::Key_BracketLeft) << ctrl << false << "content-keys" << false << activate << "h1" << 0;
    QTest::addRow("Ctrl+] from a pseudo id: first")
        << int(Qt::Key_BracketRight) << ctrl << false << "grid-hosts" << false << activate << "h1" << 0;
    QTest::addRow("Ctrl+PageDown wraps last to first")
        << int(Qt::Key_PageDown) << ctrl << false << "w2" << false << activate << "h1" << 0;
    QTest::addRow("Ctrl+PageUp wraps first to last")
        << int(Qt::Key_PageUp) << ctrl << false << "h1" << false << activate << "w2" << 0;
    QTest::addRow("Ctrl+] with no tabs") << int(Qt::Key_BracketRight) << ctrl << false << "content-hosts" << true
                                         << none << "" << 0;
    // Digits count from one over the whole list, across sections: the fourth tab is w1 of
    // workspaces, although h1 of hosts is active.
    QTest::addRow("Ctrl+4 reaches the fourth")
        << int(Qt::Key_4) << ctrl << false << "h1" << false << activate << "w1" << 0;
    QTest::addRow("Ctrl+6 beyond five tabs") << int(Qt::Key_6) << ctrl << false << "h1" << false << none << "" << 0;
    QTest::addRow("Ctrl+1 with no tabs") << int(Qt::Key_1) << ctrl << false << "content-hosts" << true << none << ""
                                         << 0;
    QTest::addRow("Ctrl+W closes the active tab")
        << int(Qt::Key_W) << ctrl << false << "h2" << false << int(ShortcutKind::CloseTab) << "h2" << 0;
    QTest::addRow("Ctrl+W on a pseudo id")
        << int(Qt::Key_W) << ctrl << false << "content-hosts" << false << none << "" << 0;
    // Modifiers must match exactly: an extra Shift turns Ctrl+W into nothing, so the tab stays
    // open.
    QTest::addRow("Ctrl+Shift+W is ignored")
        << int(Qt::Key_W) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << "h1" << false << none << "" << 0;
    QTest::addRow("Alt+W is ignored") << int(Qt::Key_W) << int(Qt::AltModifier) << false << "h1" << false << none << ""
                                      << 0;
    // The font and settings rows run with no tabs and an empty active id, which shows that these
    // shortcuts do not depend on an open tab.
    QTest::addRow("Ctrl+= bumps up") << int(Qt::Key_Equal) << ctrl << false << "" << true << int(ShortcutKind::FontBump)
                                     << "" << 1;
    QTest::addRow("Ctrl+- bumps down") << int(Qt::Key_Minus) << ctrl << false << "" << true
                                       << int(ShortcutKind::FontBump) << "" << -1;
    // The keypad flag alone separates this row from the one above: same key code and modifier, but
    // no font change.
    QTest::addRow("keypad minus does nothing") << int(Qt::Key_Minus) << ctrl << true << "" << true << none << "" << 0;
    QTest::addRow("Ctrl+0 resets") << int(Qt::Key_0) << ctrl << false << "" << true << int(ShortcutKind::FontReset)
                                   << "" << 0;
    QTest::addRow("Ctrl+K on an SSH tab")
        << int(Qt::Key_K) << ctrl << false << "h1" << false << int(ShortcutKind::ClearTerminal) << "h1" << 0;
    QTest::addRow("Ctrl+K on a shell tab") << int(Qt::Key_K) << ctrl << false << "w2" << false << none << "" << 0;
    // The amount carries the direction: -10 for PageUp. With Ctrl in place of Shift, the same key
    // changes tabs, as in the rows further up.
    QTest::addRow("Shift+PageUp on an SSH tab") << int(Qt::Key_PageUp) << int(Qt::ShiftModifier) << false << "w1"
                                                << false << int(ShortcutKind::ScrollTerminal) << "w1" << -10;
    QTest::addRow("Shift+PageDown on SFTP")
        << int(Qt::Key_PageDown) << int(Qt::ShiftModifier) << false << "h2" << false << none << "" << 0;
    QTest::addRow("Ctrl+, opens settings")
        << int(Qt::Key_Comma) << ctrl << false << "" << true << int(ShortcutKind::OpenSettings) << "" << 0;
}

void TestHomeRules::shortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, keypad);
    QFETCH(QString, active);
    QFETCH(bool, empty);
    QFETCH(int, kind);
    QFETCH(QString, tabId);
    QFETCH(int, amount);
    TabsState s = sample(active);
    // Only the tabs go; the active id stays. That is how a row gets "content-hosts" as the active
    // id with nothing open.
    if (empty)
        s.tabs.clear();
    const ShortcutAction a = resolveShortcut(key, Qt::KeyboardModifiers(modifiers), keypad, s);
    QCOMPARE(int(a.kind), kind);
    QCOMPARE(a.tabId, tabId);
    QCOMPARE(a.amount, amount);
}

// The guiless main creates a QCoreApplication, so this test needs no display. The generated moc
// file is included after it because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestHomeRules)
#include "tst_homerules.moc"
