// The tab list: the next active tab after a close, the per-section record, closing a host's tabs, remote
// closes and clear.
#include "CrashFixtures.h"

#include "providers/TabsNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"

#include <QtTest>

using namespace korvane;

namespace {

// Arranges a state directly, as the opening operations of the terminal tabs will.
class ArrangedTabs final : public TabsNotifier {
public:
    using TabsNotifier::TabsNotifier;
    void arrange(TabsState s) { publish(std::move(s)); }
};

TerminalTab tab(const char* id, const char* type, const char* group, std::optional<qint64> workspace, qint64 hostId = 1,
                std::optional<QString> sessionId = std::nullopt)
{
    TerminalTab t;
    t.id = QString::fromLatin1(id);
    t.type = QString::fromLatin1(type);
    t.group = QString::fromLatin1(group);
    t.workspaceId = workspace;
    t.hostId = hostId;
    t.sessionId = sessionId;
    return t;
}

QStringList ids(const TabsState& s)
{
    QStringList out;
    for (const TerminalTab& t : s.tabs)
        out << t.id;
    return out;
}

} // namespace

class TestTabs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void removeTab_data();
    void removeTab();
    void closeTabsForHostAndRemoteClose();
    void clearAndSetActive();

private:
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<SentryReporter> _reporter;
    ValueHolder<QString> _layout{QStringLiteral("tabs")};
};

void TestTabs::init()
{
    _api = std::make_unique<ApiService>(QStringLiteral("http://127.0.0.1:9/api"));
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
}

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
    QTest::addRow("workspace grid, only SFTP of another workspace left: content") << "grid"
                                                                                  << "d"
                                                                                  << "d"
                                                                                  << "content-workspaces"
                                                                                  << "workspaces";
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
    QTest::addRow("closing a tab that is not active keeps the active id and records it") << "tabs"
                                                                                         << "a"
                                                                                         << "h1"
                                                                                         << "a"
                                                                                         << "hosts";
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
    _layout.set(layout);
    ArrangedTabs tabs(*_api, _layout, *_reporter);
    TabsState s;
    s.tabs = {tab("a", "ssh", "workspaces", 1),        tab("b", "sftp", "workspaces", 1),
              tab("c", "shell", "workspaces", 1),      tab("d", "sftp", "workspaces", 2),
              tab("h1", "ssh", "hosts", std::nullopt), tab("h2", "sftp", "hosts", std::nullopt)};
    s.activeTabId = active;
    s.tabCounter = 6;
    tabs.arrange(s);

    tabs.removeTab(removed);
    QStringList expectedIds = ids(s);
    expectedIds.removeAll(removed);
    QCOMPARE(ids(tabs.state()), expectedIds);
    QCOMPARE(tabs.state().activeTabId, nextActive);
    QCOMPARE(tabs.state().activeTabPerView.value(section), nextActive);
    QCOMPARE(tabs.state().tabCounter, 6); // ids stay unique: the counter never goes back
}

void TestTabs::closeTabsForHostAndRemoteClose()
{
    ArrangedTabs tabs(*_api, _layout, *_reporter);
    TabsState s;
    s.tabs = {tab("a", "ssh", "workspaces", 1, 7, QStringLiteral("s-a")), tab("b", "sftp", "workspaces", 1, 8),
              tab("c", "ssh", "hosts", std::nullopt, 7, QStringLiteral("s-c")),
              tab("d", "ssh", "workspaces", 2, 8, QStringLiteral("s-d"))};
    s.activeTabId = QStringLiteral("c");
    tabs.arrange(s);

    tabs.closeTabsForHost(7);
    QCOMPARE(ids(tabs.state()), (QStringList{"b", "d"}));
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-hosts"));
    tabs.closeTabsForHost(99); // unknown host: nothing
    QCOMPARE(ids(tabs.state()), (QStringList{"b", "d"}));

    tabs.setActiveTab(QStringLiteral("d"));
    tabs.removeTabRemote(QStringLiteral("s-unknown"));
    QCOMPARE(ids(tabs.state()), (QStringList{"b", "d"}));
    tabs.removeTabRemote(QStringLiteral("s-d"));
    QCOMPARE(ids(tabs.state()), (QStringList{"b"}));
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-workspaces"));
}

void TestTabs::clearAndSetActive()
{
    ArrangedTabs tabs(*_api, _layout, *_reporter);
    TabsState s;
    s.tabs = {tab("a", "ssh", "workspaces", 1)};
    s.activeTabId = QStringLiteral("a");
    s.activeTabPerView.insert(QStringLiteral("workspaces"), QStringLiteral("a"));
    s.tabCounter = 3;
    tabs.arrange(s);
    tabs.setActiveTab(QStringLiteral("grid-workspace-1"));
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("grid-workspace-1"));
    QCOMPARE(tabs.state().activeTabPerView.value(QStringLiteral("workspaces")), QStringLiteral("a"));
    tabs.clear();
    QCOMPARE(tabs.state(), TabsState{});
    QCOMPARE(tabs.state().activeTabId, QStringLiteral("content-hosts"));
    QCOMPARE(tabs.state().activeTabPerView,
             (QMap<QString, QString>{{QStringLiteral("hosts"), QStringLiteral("content-hosts")}}));
}

QTEST_GUILESS_MAIN(TestTabs)
#include "tst_tabs.moc"
