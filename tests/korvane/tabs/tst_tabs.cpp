// The tab list without a peer: the next active tab after a close, the per-section record, closing a host's
// tabs, remote closes, clear, opening local shell and browser tabs, renames and addresses, and the assistant
// state of a tab.
#include "TabsRig.h"

#include <QtTest>

using namespace korvane;
using namespace tabs_rig;

namespace {

// Builds a tab from the fields given and leaves the rest at TerminalTab's defaults, so a test that
// needs a title, an address or assistant state sets it afterwards. Host label and name derive from
// the id: host 7 becomes "host 7" at "h7.example". Without further arguments a tab sits on host 1
// and has no session id.
TerminalTab tab(const char* id, TabKind type, const char* group, std::optional<qint64> workspace, qint64 hostId = 1,
                std::optional<QString> sessionId = std::nullopt)
{
    TerminalTab t;
    t.id = QString::fromLatin1(id);
    t.type = type;
    // The text has to be a section name that sectionFromText knows, because value() is taken
    // without a check.
    t.group = sectionFromText(QString::fromLatin1(group)).value();
    t.workspaceId = workspace;
    t.host = Host(hostId, QStringLiteral("host %1").arg(hostId), QStringLiteral("h%1.example").arg(hostId));
    t.sessionId = sessionId;
    return t;
}

// Keeps the list's order, so comparing two results checks the order of the tabs as well as which
// ones are left.
QStringList ids(const TabsState& s)
{
    QStringList out;
    for (const TerminalTab& t : s.tabs)
        out << t.id;
    return out;
}

// Nothing listens there: requests the list sends fail, which it ignores.
const QString kNowhere = QStringLiteral("http://127.0.0.1:9/api");

} // namespace

// QtTest runs each private slot as a test and pairs it by name with its _data slot, which only
// supplies rows, so the two have to be renamed together. Each test builds its own Rig, and each
// row runs the test function anew, so no tab state carries over and the order of the slots does
// not matter.
class TestTabs : public QObject {
    Q_OBJECT

private slots:
    void removeTab_data();
    void removeTab();
    void closeTabsForHostAndRemoteClose();
    void setActiveRecordsItsSection_data();
    void setActiveRecordsItsSection();
    void clear();
    void openWorkspaceTab_data();
    void openWorkspaceTab();
    void renameAndAddressIgnoreBlanks();
    void assistantState();
};

// Each row closes `removed` while `active` is the active tab. `nextActive` is checked twice: as
// the active id and as the record of `section`. That is the section of the closed tab, not of the
// active one. In the first row, closing a leaves the shell c in workspace 1, which is enough for
// the grid to stay.
void TestTabs::removeTab_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("nextActive");
    QTest::addColumn<QString>("section");
    // w1: ssh a, sftp b, shell c; w2: sftp d; hosts section: ssh h1, sftp h2.
    QTest::addRow("workspace grid, a terminal of that workspace left: its grid") << "grid"
                                                                                 << "a"
                                                                                 << "a"
                                                                                 << "grid-workspace-1"
                                                                                 << "workspaces";
    // d is the one tab of workspace 2. Workspace 1 still holds a, b and c, but its grid is not a
    // fallback for another workspace, so the section's own panel is shown.
    QTest::addRow("workspace grid, only SFTP of another workspace left: content") << "grid"
                                                                                  << "d"
                                                                                  << "d"
                                                                                  << "content-workspaces"
                                                                                  << "workspaces";
    // With c gone, workspace 1 holds a and b, and b comes last in the list. It counts here
    // although it is SFTP. d stands later still but belongs to workspace 2, so it is passed over.
    QTest::addRow("tabs layout: the last tab of that workspace") << "tabs"
                                                                 << "c"
                                                                 << "c"
                                                                 << "b"
                                                                 << "workspaces";
    QTest::addRow("hosts grid with an SSH tab left: grid-hosts") << "grid"
                                                                 << "h2"
                                                                 << "h2"
                                                                 << "grid-hosts"
                                                                 << "hosts";
    QTest::addRow("hosts, tabs layout: the last hosts tab") << "tabs"
                                                            << "h2"
                                                            << "h2"
                                                            << "h1"
                                                            << "hosts";
    // Closing h1 writes to the hosts record, since h1 was a hosts tab, and what is written is the
    // current active id. The hosts record therefore ends up as "a", an id from the workspaces
    // section.
    QTest::addRow("closing a tab that is not active keeps the active id and records it") << "tabs"
                                                                                         << "a"
                                                                                         << "h1"
                                                                                         << "a"
                                                                                         << "hosts";
    // The arranged state starts with the default hosts record, "content-hosts", so finding "a"
    // there shows that the call still writes the record although no tab matched.
    QTest::addRow("unknown id: nothing removed, recorded for hosts") << "tabs"
                                                                     << "a"
                                                                     << "zz"
                                                                     << "a"
                                                                     << "hosts";
}

void TestTabs::removeTab()
{
    QFETCH(QString, layout);
    QFETCH(QString, active);
    QFETCH(QString, removed);
    QFETCH(QString, nextActive);
    QFETCH(QString, section);
    Rig rig(kNowhere);
    // Has to come before the close, because the layout decides what follows it: closing h2 leads
    // to "grid-hosts" in the grid layout and to the tab h1 in the tabs layout.
    rig.setLayout(layout);
    TabsState s;
    s.tabs = {tab("a", TabKind::ssh, "workspaces", 1),        tab("b", TabKind::sftp, "workspaces", 1),
              tab("c", TabKind::shell, "workspaces", 1),      tab("d", TabKind::sftp, "workspaces", 2),
              tab("h1", TabKind::ssh, "hosts", std::nullopt), tab("h2", TabKind::sftp, "hosts", std::nullopt)};
    s.activeTabId = active;
    s.tabCounter = 6;
    rig.tabs->arrange(s);

    rig.tabs->removeTab(removed);
    // Derived from the arranged list, so the survivors must also keep their order. For the unknown
    // id removeAll finds nothing and the full list is expected.
    QStringList expectedIds = ids(s);
    expectedIds.removeAll(removed);
    QCOMPARE(ids(rig.tabs->state()), expectedIds);
    QCOMPARE(rig.tabs->state().activeTabId, nextActive);
    // value() gives an empty string for a section without a record, and no row expects an empty
    // id, so a record that was not written fails here.
    QCOMPARE(rig.tabs->state().activeTabPerView.value(sectionFromText(section).value()), nextActive);
    QCOMPARE(rig.tabs->state().tabCounter, 6); // ids stay unique: the counter never goes back
}

void TestTabs::closeTabsForHostAndRemoteClose()
{
    Rig rig(kNowhere);
    TabsState s;
    // Host 7 has a tab in each section, a and c, so closing by host has to reach across sections.
    // b has no session id, and d is the tab closed by its session id further down.
    s.tabs = {tab("a", TabKind::ssh, "workspaces", 1, 7, QStringLiteral("s-a")),
              tab("b", TabKind::sftp, "workspaces", 1, 8),
              tab("c", TabKind::ssh, "hosts", std::nullopt, 7, QStringLiteral("s-c")),
              tab("d", TabKind::ssh, "workspaces", 2, 8, QStringLiteral("s-d"))};
    s.activeTabId = QStringLiteral("c");
    rig.tabs->arrange(s);

    // The active tab c goes together with a. No hosts tab is left to take over, so the active id
    // becomes the panel of c's section, although b and d remain under workspaces.
    rig.tabs->closeTabsForHost(7);
    QCOMPARE(ids(rig.tabs->state()), (QStringList{"b", "d"}));
    QCOMPARE(rig.tabs->state().activeTabId, QStringLiteral("content-hosts"));
    rig.tabs->closeTabsForHost(99); // unknown host: nothing
    QCOMPARE(ids(rig.tabs->state()), (QStringList{"b", "d"}));

    // d is made active first so that its remote close also has to choose a new active id.
    rig.tabs->setActiveTab(QStringLiteral("d"));
    rig.sessions->removeTabRemote(QStringLiteral("s-unknown"));
    QCOMPARE(ids(rig.tabs->state()), (QStringList{"b", "d"}));
    // The remote close finds the tab by session id, not by tab id. b survives but belongs to
    // workspace 1 while d was in workspace 2, so the active id falls back to the section's panel.
    rig.sessions->removeTabRemote(QStringLiteral("s-d"));
    QCOMPARE(ids(rig.tabs->state()), (QStringList{"b"}));
    QCOMPARE(rig.tabs->state().activeTabId, QStringLiteral("content-workspaces"));
}

// The ids are of three kinds: tabs in the list, grids and section panels. The last two have no
// entry in the list, so their section has to come from the id itself.
void TestTabs::setActiveRecordsItsSection_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("section"); // whose record becomes `id`; empty: no record changes
    QTest::addRow("the workspace grid after a layout switch") << "grid-workspace-1"
                                                              << "workspaces";
    // The text "w2" names no section, so the record can only be chosen by looking up the tab and
    // taking its group.
    QTest::addRow("a workspace tab picked in the strip") << "w2"
                                                         << "workspaces";
    QTest::addRow("a hosts tab") << "h1"
                                 << "hosts";
    QTest::addRow("the hosts grid") << "grid-hosts"
                                    << "hosts";
    // Snippets has neither a tab nor a record in the arranged state, so this row expects a third
    // record to be added beside the two existing ones.
    QTest::addRow("a section's panel") << "content-snippets"
                                       << "snippets";
    // The id still becomes the active one; only the records stay as they were.
    QTest::addRow("an id naming no section") << "nothing-known"
                                             << "";
}

// Coming back to a section shows what was last shown there: the sidebar activates the section's record.
void TestTabs::setActiveRecordsItsSection()
{
    QFETCH(QString, id);
    QFETCH(QString, section);
    Rig rig(kNowhere);
    TabsState s;
    s.tabs = {tab("w1", TabKind::shell, "workspaces", 1), tab("w2", TabKind::ssh, "workspaces", 1),
              tab("h1", TabKind::ssh, "hosts", std::nullopt)};
    s.activeTabId = QStringLiteral("w1");
    // Both records differ from the ids that the rows activate for these sections, so a write that
    // did not happen shows up.
    s.activeTabPerView = {{Section::workspaces, QStringLiteral("w1")},
                          {Section::hosts, QStringLiteral("content-hosts")}};
    rig.tabs->arrange(s);

    rig.tabs->setActiveTab(id);
    QCOMPARE(rig.tabs->state().activeTabId, id);
    // Starts as a copy of the arranged records and changes at most one entry. Comparing whole maps
    // therefore also catches a write to the wrong section. The empty section is skipped because it
    // has no Section value to look up.
    QMap<Section, QString> want = s.activeTabPerView;
    if (!section.isEmpty())
        want.insert(sectionFromText(section).value(), id);
    QCOMPARE(rig.tabs->state().activeTabPerView, want);
}

// The arranged state has a tab, another active id, an extra record and a raised counter, so that
// the reset has something to undo.
void TestTabs::clear()
{
    Rig rig(kNowhere);
    TabsState s;
    s.tabs = {tab("a", TabKind::ssh, "workspaces", 1)};
    s.activeTabId = QStringLiteral("a");
    s.activeTabPerView.insert(Section::workspaces, QStringLiteral("a"));
    s.tabCounter = 3;
    rig.tabs->arrange(s);
    rig.tabs->clear();
    QCOMPARE(rig.tabs->state(), TabsState{});
    // Spelled out besides the comparison with TabsState{}, which would still pass if the defaults
    // themselves changed. Other tests here rely on these defaults where they arrange a state
    // without an active id.
    QCOMPARE(rig.tabs->state().activeTabId, QStringLiteral("content-hosts"));
    QCOMPARE(rig.tabs->state().activeTabPerView,
             (QMap<Section, QString>{{Section::hosts, QStringLiteral("content-hosts")}}));
}

// Each row opens one tab in workspace 3, next to an SSH tab already there. Empty strings stand for
// "not given" in the inputs and for "none" in the expected address.
void TestTabs::openWorkspaceTab_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("focus");
    QTest::addColumn<QString>("title");      // given title, empty for none
    QTest::addColumn<QString>("initialUrl"); // browser only
    QTest::addColumn<QString>("active");     // "<tab>" for the new tab's id
    QTest::addColumn<QString>("wantTitle");
    QTest::addColumn<QString>("wantUrl"); // empty: none
    QTest::addRow("shell, tabs layout: the tab is active") << "shell"
                                                           << "tabs" << true << ""
                                                           << ""
                                                           << "<tab>"
                                                           << "Local Terminal"
                                                           << "";
    // The tab is still created, but focus goes to the grid that shows it. The grid's id is built
    // from the workspace id, here 3.
    QTest::addRow("shell, grid layout: the workspace grid is active") << "shell"
                                                                      << "grid" << true << ""
                                                                      << ""
                                                                      << "grid-workspace-3"
                                                                      << "Local Terminal"
                                                                      << "";
    // Without focus the active id stays at the state's default, "content-hosts", and no workspaces
    // record is written.
    QTest::addRow("shell in the background keeps the active id") << "shell"
                                                                 << "tabs" << false << "build box"
                                                                 << ""
                                                                 << "content-hosts"
                                                                 << "build box"
                                                                 << "";
    // The spaces around the address are there to show that it is trimmed before it is stored.
    QTest::addRow("browser, grid layout: the tab itself, never a grid") << "browser"
                                                                        << "grid" << true << ""
                                                                        << "  https://example.org/a  "
                                                                        << "<tab>"
                                                                        << "New tab"
                                                                        << "https://example.org/a";
    QTest::addRow("browser with a blank address has none") << "browser"
                                                           << "tabs" << true << "Docs"
                                                           << "   "
                                                           << "<tab>"
                                                           << "Docs"
                                                           << "";
}

void TestTabs::openWorkspaceTab()
{
    QFETCH(QString, kind);
    QFETCH(QString, layout);
    QFETCH(bool, focus);
    QFETCH(QString, title);
    QFETCH(QString, initialUrl);
    QFETCH(QString, active);
    QFETCH(QString, wantTitle);
    QFETCH(QString, wantUrl);
    Rig rig(kNowhere);
    rig.setLayout(layout);
    TabsState s;
    s.tabs = {tab("a", TabKind::ssh, "workspaces", 3)};
    // The counter is deliberately not the number of tabs. The new id has to end in "-5", from 4 +
    // 1; a suffix taken from the list's size would give "-2".
    s.tabCounter = 4;
    rig.tabs->arrange(s);

    TabsNotifier::OpenOptions options{.focus = focus, .persist = false};
    // An empty title leaves the option unset, so the row exercises the default title of that kind
    // of tab and not a title that happens to be blank.
    if (!title.isEmpty())
        options.title = title;
    options.initialUrl = initialUrl;
    if (kind == QLatin1String("shell"))
        rig.tabs->openLocalTerminal(3, options);
    else
        rig.tabs->openBrowser(3, options);

    // `made` refers into this state, so no call that changes the tabs may be put between here and
    // the last check.
    const TabsState& now = rig.tabs->state();
    QCOMPARE(now.tabs.size(), std::size_t(2));
    const TerminalTab& made = now.tabs.back();
    const QString prefix = kind == QLatin1String("shell") ? QStringLiteral("local-") : QStringLiteral("browser-");
    // Only the kind prefix and the counter suffix are fixed; whatever stands between them is left
    // open.
    QVERIFY2(made.id.startsWith(prefix) && made.id.endsWith(QStringLiteral("-5")), qPrintable(made.id));
    QCOMPARE(now.tabCounter, 5);
    QCOMPARE(made.type, kind == QLatin1String("shell") ? TabKind::shell : TabKind::browser);
    QCOMPARE(made.group, Section::workspaces);
    QCOMPARE(made.workspaceId, std::optional<qint64>(3));
    QCOMPARE(made.host, TerminalTab::localHost());
    // The literal is checked as well, because the comparison with localHost() would hold for
    // whatever id that function returned.
    QCOMPARE(made.host.id, qint64(-1));
    QCOMPARE(made.title, wantTitle);
    QCOMPARE(made.browserUrl, wantUrl.isEmpty() ? std::nullopt : std::optional<QString>(wantUrl));
    QCOMPARE(made.sessionId, std::nullopt);
    QCOMPARE(made.aiState, TerminalAiState{});
    // The new tab's id is not known when the rows are written, so the "<tab>" marker is replaced
    // by it only now.
    const QString wantActive = active == QLatin1String("<tab>") ? made.id : active;
    QCOMPARE(now.activeTabId, wantActive);
    // The record follows the active id and not the new tab: with a shell in the grid layout it
    // holds "grid-workspace-3". Without focus an empty string is expected, which is what value()
    // gives for a missing record.
    QCOMPARE(now.activeTabPerView.value(Section::workspaces), focus ? wantActive : QString());
}

// Blank input must leave the old value alone, and other input is stored trimmed. The tab starts
// with a title but no address, so both "keeps what was there" and "stays unset" are covered.
void TestTabs::renameAndAddressIgnoreBlanks()
{
    Rig rig(kNowhere);
    TabsState s;
    s.tabs = {tab("a", TabKind::browser, "workspaces", 1)};
    s.tabs[0].title = QStringLiteral("New tab");
    rig.tabs->arrange(s);

    rig.tabs->renameTab(QStringLiteral("a"), QStringLiteral("   "));
    rig.tabs->updateBrowserTabUrl(QStringLiteral("a"), QStringLiteral(" \t"));
    QCOMPARE(rig.tabs->state().tabs[0].title, QStringLiteral("New tab"));
    QCOMPARE(rig.tabs->state().tabs[0].browserUrl, std::nullopt);

    rig.tabs->renameTab(QStringLiteral("a"), QStringLiteral("  Docs  "));
    // The address is kept as typed apart from the trimming; no scheme is put in front of
    // "example.org".
    rig.tabs->updateBrowserTabUrl(QStringLiteral("a"), QStringLiteral(" example.org "));
    QCOMPARE(rig.tabs->state().tabs[0].title, QStringLiteral("Docs"));
    QCOMPARE(rig.tabs->state().tabs[0].browserUrl, std::optional<QString>(QStringLiteral("example.org")));
    rig.tabs->renameTab(QStringLiteral("gone"), QStringLiteral("x")); // unknown: nothing, no failure
    QCOMPARE(rig.tabs->state().tabs.size(), std::size_t(1));
}

void TestTabs::assistantState()
{
    Rig rig(kNowhere);
    TabsState s;
    // Only a is worked on. b is there to show at the end that the assistant calls stay with the
    // tab whose id they are given.
    s.tabs = {tab("a", TabKind::ssh, "workspaces", 4, 9, QStringLiteral("s-1")),
              tab("b", TabKind::ssh, "workspaces", 4, 10)};
    // These host facts have no parameter in tab(), so they are set directly, before the panel
    // opens and the context is built from them.
    s.tabs[0].host.remoteOs = QStringLiteral("linux");
    s.tabs[0].host.isTeamHost = true;
    s.tabs[0].host.teamName = QStringLiteral("ops");
    s.tabs[0].host.connections.ssh.port = 2222;
    s.tabs[0].host.connections.ssh.username = QStringLiteral("deploy");
    rig.tabs->arrange(s);
    const QString a = QStringLiteral("a");

    rig.assistant->setAiPanelOpen(a, true);
    // A copy, not a reference: the later checks compare the state with it after further changes,
    // and a reference could end up being compared with itself.
    const std::optional<TerminalAiContext> built = rig.tabs->state().tabs[0].aiState.terminalContext;
    // Ends the test here if there is no context, since the lines below dereference it.
    QVERIFY(built);
    QCOMPARE(built->hostId, std::optional<qint64>(9));
    QCOMPARE(built->port, qint64(2222));
    QCOMPARE(built->username, QStringLiteral("deploy"));
    QCOMPARE(built->connectionType, TabKind::ssh);
    QCOMPARE(built->terminalType, QStringLiteral("ssh"));
    QCOMPARE(built->remoteOs, std::optional<QString>(QStringLiteral("linux")));
    QCOMPARE(built->teamName, std::optional<QString>(QStringLiteral("ops")));
    QCOMPARE(built->sessionId, std::optional<QString>(QStringLiteral("s-1")));
    QCOMPARE(built->workspaceId, std::optional<qint64>(4));
    QCOMPARE(built->tabId, a);

    // Built once: a later change of the tab's facts does not reach it, closing keeps it.
    TabsState changed = rig.tabs->state();
    // The copied state still contains the context built above, so arranging it changes the session
    // id on the tab alone. After the panel is closed and reopened, the context must still say
    // "s-1" while the tab says "s-2".
    changed.tabs[0].sessionId = QStringLiteral("s-2");
    rig.tabs->arrange(changed);
    rig.assistant->setAiPanelOpen(a, false);
    rig.assistant->setAiPanelOpen(a, true);
    QCOMPARE(rig.tabs->state().tabs[0].aiState.terminalContext, built);

    rig.assistant->setAiSelectedModel(a, QStringLiteral("m1"));
    rig.assistant->setAiAccessMode(a, AiAccessMode::fullAccess);
    rig.assistant->setAiConversationId(a, QStringLiteral("c1"));
    rig.assistant->appendAiMessage(a, AiAgentMessage{"1-user", "user", "hi"});
    rig.assistant->appendAiMessage(a, AiAgentMessage{"2-assistant", "assistant", "hello"});
    QCOMPARE(rig.tabs->state().tabs[0].aiState.messages.size(), std::size_t(2));
    QCOMPARE(rig.tabs->state().tabs[0].aiState.messages[1].content, QStringLiteral("hello"));

    // No model is passed, so the conversation changes to c2 while the chosen "m1" stays. The next
    // restore does pass one, and "m2" replaces it.
    rig.assistant->restoreAiConversation(QStringLiteral("c2"), {AiAgentMessage{"3-user", "user", "x"}}, std::nullopt,
                                         a);
    QCOMPARE(rig.tabs->state().tabs[0].aiState.conversationId, std::optional<QString>(QStringLiteral("c2")));
    QCOMPARE(rig.tabs->state().tabs[0].aiState.selectedModel, std::optional<QString>(QStringLiteral("m1")));
    rig.assistant->restoreAiConversation(QStringLiteral("c3"), {}, QStringLiteral("m2"), a);
    QCOMPARE(rig.tabs->state().tabs[0].aiState.selectedModel, std::optional<QString>(QStringLiteral("m2")));

    // c3 was restored without messages, so one is added to give the clearing something to remove.
    rig.assistant->appendAiMessage(a, AiAgentMessage{"4-user", "user", "y"});
    rig.assistant->clearAiMessages(a);
    // Clearing ends the conversation but not the setup around it: the messages and the
    // conversation id go, while the open panel, access mode, model and context stay.
    const TerminalAiState& after = rig.tabs->state().tabs[0].aiState;
    QVERIFY(after.messages.empty());
    QCOMPARE(after.conversationId, std::nullopt);
    QVERIFY(after.panelOpen);
    QCOMPARE(after.accessMode, AiAccessMode::fullAccess);
    QCOMPARE(after.selectedModel, std::optional<QString>(QStringLiteral("m2")));
    QCOMPARE(after.terminalContext, built);

    // The other tab was never touched.
    QCOMPARE(rig.tabs->state().tabs[1].aiState, TerminalAiState{});
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTabs)
#include "tst_tabs.moc"
