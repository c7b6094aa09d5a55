// The decisions of the workspaces section, one row per rule: the default active id of a workspace, the hosts
// the picker offers, what the canvas shows, and the grid's columns and sizes.
#include "providers/workspaces/WorkspaceGridRules.h"

#include <QtTest>

using namespace korvane;

namespace {

// Tabs from a compact description: "ssh@1,shell@1,sftp@2" (type@workspace; "browser"; workspace "-" for none).
std::vector<TerminalTab> tabs(const QString& spec)
{
    // An empty spec gives no tabs, because empty parts are skipped.
    std::vector<TerminalTab> out;
    // One counter runs over the whole spec, not one per type. "ssh@1,sftp@1,shell@1" gives the ids
    // ssh1, sftp2 and shell3, so the number in an id is the tab's position from 1.
    int n = 0;
    for (const QString& part : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A part without "@" has an empty second section, which the step below turns into
        // workspace 1. Rows that need just one workspace can therefore write "sftp,ssh".
        const QString type = part.section(QLatin1Char('@'), 0, 0);
        const QString ws = part.section(QLatin1Char('@'), 1, 1);
        TerminalTab t;
        t.id = type + QString::number(++n);
        // Words other than ssh, shell and sftp give a browser tab, while the id still starts with
        // the word as written.
        t.type = type == QLatin1String("ssh") ? TabKind::ssh
            : type == QLatin1String("shell")  ? TabKind::shell
            : type == QLatin1String("sftp")   ? TabKind::sftp
                                              : TabKind::browser;
        t.group = Section::workspaces;
        // "-" leaves workspaceId as a new TerminalTab has it, which is how a row describes a tab
        // that belongs to no workspace.
        if (ws != QLatin1String("-"))
            t.workspaceId = ws.isEmpty() ? 1 : ws.toLongLong();
        out.push_back(t);
    }
    return out;
}

// Builds a state that lists the ids in the given order. The id also fills the last field of each
// Workspace. The selection is stored without checking that it is among the ids, and nullopt means
// that none is selected.
WorkspacesState workspaces(const QList<qint64>& ids, std::optional<qint64> selected)
{
    WorkspacesState s;
    for (qint64 id : ids)
        s.workspaces << Workspace{id, QStringLiteral("W%1").arg(id), id};
    s.selectedWorkspaceId = selected;
    return s;
}

// Keeps the two grants (terminal, sftp) apart from the two connection switches (sshOn, sftpOn), so
// that a row can turn off one condition at a time.
Host host(qint64 id, bool team, bool terminal, bool sftp, bool sshOn, bool sftpOn)
{
    Host h;
    h.id = id;
    h.label = QStringLiteral("h%1").arg(id);
    h.hostname = h.label;
    h.isTeamHost = team;
    h.allowTerminal = terminal;
    h.allowSftp = sftp;
    // The derived connections replace the whole member, so this must come before the two enabled
    // flags are set; afterwards it would overwrite them.
    h.connections = h.derivedConnections();
    h.connections.ssh.enabled = sshOn;
    h.connections.sftp.enabled = sftpOn;
    return h;
}

} // namespace

// QtTest finds the tests through the private slots. It calls each "_data" slot first to fill a
// table, then runs the slot of the same name once for every row.
class TestWorkspaceRules : public QObject {
    Q_OBJECT

private slots:
    void defaultActiveId_data();
    void defaultActiveId();
    void needsDefault_data();
    void needsDefault();
    void pickerCandidates_data();
    void pickerCandidates();
    void canvasPlan_data();
    void canvasPlan();
    void gridColumns_data();
    void gridColumns();
    void cardHeightIsTheLeast_data();
    void cardHeightIsTheLeast();
    void expandedCard_data();
    void expandedCard();
};

void TestWorkspaceRules::defaultActiveId_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("expected");
    QTest::addRow("grid layout with a terminal: the grid id") << "grid"
                                                              << "sftp,ssh"
                                                              << "grid-workspace-1";
    QTest::addRow("grid layout, a shell counts as a terminal") << "grid"
                                                               << "browser,shell"
                                                               << "grid-workspace-1";
    // Without an ssh or shell tab the grid id is not used even in the grid layout. The sftp tab
    // comes first in the spec, so its id is sftp1.
    QTest::addRow("grid layout, only SFTP and browser: the first tab") << "grid"
                                                                       << "sftp,browser"
                                                                       << "sftp1";
    QTest::addRow("tabs layout: the first tab") << "tabs"
                                                << "shell,ssh"
                                                << "shell1";
    QTest::addRow("no tabs: the empty id") << "grid"
                                           << ""
                                           << "content-workspaces";
}

void TestWorkspaceRules::defaultActiveId()
{
    QFETCH(QString, layout);
    // The fetched string hides the helper of the same name, so the helper is called as ::tabs
    // below.
    QFETCH(QString, tabs);
    QTEST(defaultWorkspaceActiveTabId(1, ::tabs(tabs), layout == QLatin1String("grid")), "expected");
}

void TestWorkspaceRules::needsDefault_data()
{
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("needs");
    // Workspace 1 is the selected one throughout this table. Here ssh1 lies in workspace 1 and
    // ssh2 in workspace 2, so with ssh2 active a new default is needed.
    QTest::addRow("a tab of another workspace is active") << "ssh@1,ssh@2"
                                                          << "ssh2" << true;
    QTest::addRow("its own tab is active") << "ssh@1,ssh@2"
                                           << "ssh1" << false;
    QTest::addRow("its grid is active") << "ssh@1"
                                        << "grid-workspace-1" << false;
    QTest::addRow("another workspace's grid is active") << "ssh@1,ssh@2"
                                                        << "grid-workspace-2" << true;
    // The only tab belongs to workspace 2, so the selected workspace has nothing to activate and
    // the answer is false.
    QTest::addRow("no tabs: the active id is left alone") << "ssh@2"
                                                          << "content-workspaces" << false;
}

void TestWorkspaceRules::needsDefault()
{
    QFETCH(QString, tabs);
    QFETCH(QString, active);
    TabsState state;
    state.tabs = ::tabs(tabs);
    state.activeTabId = active;
    QTEST(workspaceNeedsDefaultActiveId(workspaces({1, 2}, 1), state), "needs");
}

void TestWorkspaceRules::pickerCandidates_data()
{
    QTest::addColumn<QList<Host>>("hosts");
    QTest::addColumn<bool>("sftp");
    QTest::addColumn<QList<qint64>>("offered");
    // Hosts 1 to 3 vary the grants with both connections on; hosts 4 and 5 have both grants and
    // one connection off. A wrong result therefore points at the condition that was missed.
    const QList<Host> mixed{
        host(1, false, false, false, true, true), // own host: both, whatever the grant fields say
        host(2, true, true, false, true, true),   // team host with the terminal grant only
        host(3, true, false, true, true, true),   // team host with the SFTP grant only
        host(4, false, true, true, false, true),  // SSH connection turned off
        host(5, false, true, true, true, false),  // SFTP connection turned off
    };
    // Host 3 drops out for want of the terminal grant and host 4 because its SSH is off. Host 1
    // stays although its grant fields are false, since it is not a team host.
    QTest::addRow("ssh: terminal allowed and SSH on, in list order") << mixed << false << QList<qint64>{1, 2, 5};
    // The mirror case: host 2 lacks the SFTP grant and host 5 has SFTP off, which leaves 1, 3 and
    // 4.
    QTest::addRow("sftp: SFTP allowed and SFTP on, in list order") << mixed << true << QList<qint64>{1, 3, 4};
    QTest::addRow("no hosts: nothing") << QList<Host>{} << false << QList<qint64>{};
}

void TestWorkspaceRules::pickerCandidates()
{
    QFETCH(QList<Host>, hosts);
    QFETCH(bool, sftp);
    QList<qint64> ids;
    // The ids are gathered in the order returned, so the comparison checks the order as well as
    // the choice.
    for (const Host& h : hostPickerCandidates(hosts, sftp ? TabKind::sftp : TabKind::ssh))
        ids << h.id;
    QTEST(ids, "offered");
}

void TestWorkspaceRules::canvasPlan_data()
{
    using C = WorkspaceCanvasPlan::Content;
    QTest::addColumn<WorkspacesState>("workspaces");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("active");
    // The enum travels as an int; the test casts the plan's content in the same way before
    // comparing.
    QTest::addColumn<int>("content");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    // These two states list no workspaces and differ just in the flag or the error. The plan has
    // to tell them apart from an account that really has none.
    WorkspacesState loading;
    loading.isLoading = true;
    WorkspacesState failed;
    failed.error = QStringLiteral("offline");
    QTest::addRow("first load: a progress indicator and no surface")
        << loading << "ssh@1"
        << "tabs"
        << "ssh1" << int(C::loading) << QStringList{} << QStringList{};
    QTest::addRow("failed with no list: the error and no surface")
        << failed << "ssh@1"
        << "tabs"
        << "ssh1" << int(C::loadFailed) << QStringList{} << QStringList{};
    // shell2 is written with "-", so it has no workspace id and appears in neither list. Only ssh1
    // is kept as hidden.
    QTest::addRow("no workspace: every section tab stays alive underneath")
        << workspaces({}, std::nullopt) << "ssh@1,shell@-"
        << "tabs"
        << "ssh1" << int(C::noWorkspaces) << QStringList{} << QStringList{"ssh1"};
    // Workspace 2 is selected but both tabs belong to workspace 1. The active id ssh1 therefore
    // does not bring its tab onto the canvas.
    QTest::addRow("empty workspace: the other workspace's tabs stay alive")
        << workspaces({1, 2}, 2) << "ssh@1,shell@1"
        << "tabs"
        << "ssh1" << int(C::emptyWorkspace) << QStringList{} << QStringList{"ssh1", "shell2"};
    // The ids are ssh1, sftp2, shell3 and shell4, the last in workspace 2. The hidden list mixes
    // the selected workspace's SFTP tab with the other workspace's terminal, in tab order.
    QTest::addRow("grid: the workspace's terminals, SFTP hidden")
        << workspaces({1, 2}, 1) << "ssh@1,sftp@1,shell@1,shell@2"
        << "grid"
        << "grid-workspace-1" << int(C::grid) << QStringList{"ssh1", "shell3"} << QStringList{"sftp2", "shell4"};
    // The grid id names no tab, so in the tabs layout it falls back to the first one, sftp1,
    // although a terminal exists.
    QTest::addRow("grid id in the tabs layout: the first tab")
        << workspaces({1}, 1) << "sftp@1,ssh@1"
        << "tabs"
        << "grid-workspace-1" << int(C::single) << QStringList{"sftp1"} << QStringList{"ssh2"};
    QTest::addRow("only SFTP in the grid layout: never the grid")
        << workspaces({1}, 1) << "sftp@1,browser@1"
        << "grid"
        << "grid-workspace-1" << int(C::single) << QStringList{"sftp1"} << QStringList{"browser2"};
    QTest::addRow("the active tab in the tabs layout")
        << workspaces({1}, 1) << "ssh@1,shell@1"
        << "tabs"
        << "shell2" << int(C::single) << QStringList{"shell2"} << QStringList{"ssh1"};
}

void TestWorkspaceRules::canvasPlan()
{
    QFETCH(WorkspacesState, workspaces);
    QFETCH(QString, tabs);
    QFETCH(QString, layout);
    QFETCH(QString, active);
    TabsState state;
    state.tabs = ::tabs(tabs);
    state.activeTabId = active;
    // The layout is passed as a flag: "grid" gives true and any other text gives false.
    const WorkspaceCanvasPlan plan = workspaceCanvasPlan(workspaces, state, layout == QLatin1String("grid"));
    QTEST(int(plan.content), "content");
    QTEST(plan.shownIds, "shown");
    // Both lists are compared with their order, so moving a tab within either one fails the row.
    QTEST(plan.hiddenIds, "hidden");
}

void TestWorkspaceRules::gridColumns_data()
{
    QTest::addColumn<double>("usable");
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("tabCount");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("cardWidth");
    // With the setting at 0 the column count steps up at 820 and at 1500 usable. The rows sit on
    // both sides of each step, so an off-by-one in a comparison shows.
    QTest::addRow("819 usable: one automatic column") << 819.0 << 0 << 4 << 1 << 819.0;
    // Card width is the usable width less the gaps of 10 between columns, shared equally: (820 -
    // 10) / 2 = 405.
    QTest::addRow("820 usable: two") << 820.0 << 0 << 4 << 2 << 405.0;
    QTest::addRow("1499 usable: two") << 1499.0 << 0 << 4 << 2 << 744.5;
    // Three columns have two gaps, so 1500 - 20 = 1480 is divided by 3. The result has no exact
    // decimal form and is left as an expression.
    QTest::addRow("1500 usable: three") << 1500.0 << 0 << 4 << 3 << 1480.0 / 3;
    // The tab count caps the setting: four columns are asked for but two tabs fill only two, and
    // (1000 - 10) / 2 = 495.
    QTest::addRow("setting 4 with two tabs: two, (usable - spacing) / 2") << 1000.0 << 4 << 2 << 2 << 495.0;
    // 1600 is wide enough for three automatic columns, yet the single tab caps the count at one
    // and no gap is taken off.
    QTest::addRow("one tab, automatic: the whole usable width") << 1600.0 << 0 << 1 << 1 << 1600.0;
    QTest::addRow("a negative setting counts as automatic") << 900.0 << -3 << 3 << 2 << 445.0;
}

void TestWorkspaceRules::gridColumns()
{
    QFETCH(double, usable);
    QFETCH(int, setting);
    QFETCH(int, tabCount);
    QStringList ids;
    for (int i = 0; i < tabCount; ++i)
        ids << QStringLiteral("t%1").arg(i);
    WorkspaceGridMetrics metrics;
    metrics.columns = setting;
    // The width passed in is 38 more than the usable width the geometry must report. The height of
    // 700 has no part in the expected columns, and nullopt means that no card is expanded.
    const WorkspaceGridGeometry g = workspaceGridGeometry(ids, usable + 38, 700, metrics, std::nullopt);
    QCOMPARE(g.usable, usable);
    QTEST(g.columns, "columns");
    QTEST(g.cardWidth, "cardWidth");
    // A failed comparison leaves the test here, so the loop below cannot index past the end of the
    // cards.
    QCOMPARE(g.cards.size(), tabCount);
    // The cards flow in rows of `columns`, 10 apart, from the left margin.
    const int columns = g.columns;
    for (int i = 0; i < tabCount; ++i) {
        // With two columns of 405, card 3 is in column 1 of row 1, so x = 10 + 1 * 415 = 425. The
        // integer division in the next check gives the row.
        QCOMPARE(g.cards[i].x, 10 + (i % columns) * (g.cardWidth + 10));
        QCOMPARE(g.cards[i].y, 10 + (i / columns) * (g.cardHeight + 10));
        QCOMPARE(g.cards[i].height, g.cardHeight);
    }
}

// The card height setting is the least height of a card: the cards share the list's height row by row (the
// margins of 10 above and below and the row gaps taken off) while each gets at least the setting; past it every
// card takes the setting and the list scrolls. Every card's place and size follow.
void TestWorkspaceRules::cardHeightIsTheLeast_data()
{
    // For r rows the shared height is (height - 20 - (r - 1) * 10) / r, and a card gets the larger
    // of that and the setting. The content height is then 20 + r * cardHeight + (r - 1) * 10.
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("tabCount");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("setting");
    QTest::addColumn<double>("cardHeight");
    QTest::addColumn<double>("contentHeight");
    QTest::addRow("one card, setting 400: the whole height") << 800.0 << 1 << 0 << 400.0 << 780.0 << 800.0;
    QTest::addRow("one card, setting 520 on a short list: 520, scrolling")
        << 400.0 << 1 << 0 << 520.0 << 520.0 << 540.0;
    // Two rows share 860 - 20 - 10 = 830, which is 415 each and above the setting of 400. The
    // content fits the list exactly.
    QTest::addRow("four cards in two columns, setting 400: two rows share the height")
        << 860.0 << 4 << 2 << 400.0 << 415.0 << 860.0;
    // The same list with a setting just above the shared 415: each card takes 420 and the content
    // grows to 20 + 840 + 10 = 870, 10 more than the list.
    QTest::addRow("four cards in two columns, setting 420: 420, scrolling")
        << 860.0 << 4 << 2 << 420.0 << 420.0 << 870.0;
    QTest::addRow("six cards in two columns, setting 390") << 800.0 << 6 << 2 << 390.0 << 390.0 << 1210.0;
    QTest::addRow("six cards in two columns, setting 400") << 800.0 << 6 << 2 << 400.0 << 400.0 << 1240.0;
    QTest::addRow("six cards in two columns, setting 520") << 800.0 << 6 << 2 << 520.0 << 520.0 << 1600.0;
    // The column count decides the rows: six cards in three columns make two rows, and (500 - 30)
    // / 2 = 235 beats the setting of 180.
    QTest::addRow("six cards in three columns, setting 180: two rows share the height")
        << 500.0 << 6 << 3 << 180.0 << 235.0 << 500.0;
    QTest::addRow("twelve cards in two columns, setting 180: 180, scrolling")
        << 800.0 << 12 << 2 << 180.0 << 180.0 << 10 + 6 * 180.0 + 5 * 10 + 10;
    QTest::addRow("a stored 525 is used unchanged") << 800.0 << 4 << 2 << 525.0 << 525.0 << 1080.0;
    // Six rows would share 730 / 6, about 121.7 each. That is above the stored 100 but below 180,
    // so this row shows that the floor of 180 applies and not the share.
    QTest::addRow("a stored 100 counts as the least the grid allows, 180")
        << 800.0 << 12 << 2 << 100.0 << 180.0 << 10 + 6 * 180.0 + 5 * 10 + 10;
}

void TestWorkspaceRules::cardHeightIsTheLeast()
{
    QFETCH(double, height);
    QFETCH(int, tabCount);
    QFETCH(int, columns);
    QFETCH(double, setting);
    QFETCH(double, cardHeight);
    QStringList ids;
    for (int i = 0; i < tabCount; ++i)
        ids << QStringLiteral("t%1").arg(i);
    const WorkspaceGridMetrics metrics{.columns = columns, .cardHeight = setting};
    const WorkspaceGridGeometry g = workspaceGridGeometry(ids, 1238, height, metrics, std::nullopt);
    // The expected height was fetched because the rectangles below are built from it, so it is
    // compared directly.
    QCOMPARE(g.cardHeight, cardHeight);
    QTEST(g.contentHeight, "contentHeight");
    // The setting is 0 just in the one-card rows, so one column is right for them. A row with 0
    // and more cards would need the automatic count worked out here.
    const int shownColumns = columns > 0 ? std::min(columns, tabCount) : 1; // 1200 usable: one automatic column
    QCOMPARE(g.columns, shownColumns);
    // 1238 less 38 leaves 1200 usable. Two columns give (1200 - 10) / 2 = 595, three give 1180 /
    // 3.
    const double cardWidth = (1200.0 - (shownColumns - 1) * 10) / shownColumns;
    QCOMPARE(g.cards.size(), tabCount);
    for (int i = 0; i < tabCount; ++i) {
        const WorkspaceGridCard& card = g.cards[i];
        const QRectF expected(10 + (i % shownColumns) * (cardWidth + 10), 10 + (i / shownColumns) * (cardHeight + 10),
                              cardWidth, cardHeight);
        QCOMPARE(QRectF(card.x, card.y, card.width, card.height), expected);
    }
}

void TestWorkspaceRules::expandedCard_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("expanded");
    QTest::addColumn<double>("expandedHeight"); // 0: no card is expanded
    QTest::addColumn<QList<bool>>("hidden");
    // The expanded card covers the list less the margins of 10 above and below: 900 - 20 = 880.
    // The other two cards are flagged hidden but stay in the card list.
    QTest::addRow("tall list: the height less 20") << 900.0 << "t1" << 880.0 << QList<bool>{true, false, true};
    // 300 - 20 = 280 is less than the card height of 400 under the default metrics, so the
    // expanded card keeps 400.
    QTest::addRow("short list: the card height") << 300.0 << "t1" << 400.0 << QList<bool>{true, false, true};
    // "gone" matches none of t0, t1 and t2. A leftover expanded id must not leave the grid blank.
    QTest::addRow("a removed tab hides nothing") << 900.0 << "gone" << 0.0 << QList<bool>{false, false, false};
}

void TestWorkspaceRules::expandedCard()
{
    QFETCH(double, height);
    QFETCH(QString, expanded);
    QFETCH(double, expandedHeight);
    const WorkspaceGridGeometry g =
        workspaceGridGeometry({"t0", "t1", "t2"}, 1238, height, WorkspaceGridMetrics{}, expanded);
    QList<bool> hidden;
    for (const WorkspaceGridCard& card : g.cards)
        hidden << card.hidden;
    // This also proves that there are three cards before index 1 is read below.
    QTEST(hidden, "hidden");
    if (expandedHeight == 0) {
        // An id that matches no card must be dropped from the geometry, not handed back. There is
        // no expanded card to measure, so the row ends here.
        QVERIFY(!g.expandedId);
        return;
    }
    // Both rows that reach this point expand t1, which is the card at index 1.
    const WorkspaceGridCard& card = g.cards[1];
    QVERIFY(card.expanded);
    QCOMPARE(card.width, 1200.0); // the usable width
    QCOMPARE(card.height, expandedHeight);
    // In the plain grid, t1 would be in the second of two columns at x = 10 + 605 = 615. Expanded,
    // it moves to the top left margin.
    QCOMPARE(QPointF(card.x, card.y), QPointF(10, 10));
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code is included
// after it.
QTEST_MAIN(TestWorkspaceRules)
#include "tst_workspacerules.moc"
