// Saved workspace tabs: the JSON of one entry (lenient numbers and keys, creation times counted from 2001),
// reading a stored list (a malformed entry skipped, the key never removed by a read), the store's
// read-modify-writes one after the other, the saving steps of the tab list, and the restore against the fake
// account service (each kind opened once, pruning by workspaces, the legacy merge once, retry after a failure).
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "TabsRig.h"

#include "models/JsonFields.h"
#include "models/PersistedWorkspaceSession.h"
#include "services/WorkspaceTabStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace korvane;
using namespace tabs_rig;

namespace {

// The same text is the token seedWorkspaces registers with the fake service; the two have to
// change together.
const QString kToken = QStringLiteral("saved-tabs-token");
const QString kAccount = QStringLiteral("acct-1");
// For tests that work on stored texts and need no service. savingSteps also counts on requests
// failing here, which gives its SFTP tab a details error.
const QString kNowhere = QStringLiteral("http://127.0.0.1:9/api");

// Lets JSON be written in C++ literals without escapes: {'id':'e1'} becomes {"id":"e1"}. Every
// single quote is replaced, so a test text cannot contain an apostrophe.
QString dq(const char* text)
{
    return QString::fromUtf8(QByteArray(text).replace('\'', '"'));
}

// The brackets make any JSON value a valid document, since QJsonDocument takes only an array or an
// object at the top. Malformed text gives an empty array, and at(0) of that is an undefined value.
QJsonValue jv(const char* text)
{
    return QJsonDocument::fromJson(("[" + dq(text) + "]").toUtf8()).array().at(0);
}

// Where the list of the test account on this device is stored. Tests write it directly to prepare
// a list and read it back to see what the code under test left there.
QString primaryKey()
{
    return WorkspaceTabStore::storageKey(kAccount, kDevice);
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// selection.
QStringList idsOf(const std::vector<PersistedWorkspaceSession>& entries)
{
    QStringList out;
    for (const PersistedWorkspaceSession& e : entries)
        out << e.id;
    return out;
}

// The saved list as stored: "id:title" of each entry, in stored order.
QStringList stored(Preferences& prefs, const QString& key)
{
    QStringList out;
    const std::optional<QString> text = prefs.text(key);
    // A removed key gives this marker and a stored empty list gives an empty result, so a
    // comparison tells the two apart.
    if (!text)
        return {QStringLiteral("<no key>")};
    // Only for lists whose entries all have "id" and "title" as texts: get throws on another type,
    // and parse throws on malformed text.
    for (const Json& e : Json::parse(text->toStdString()))
        out << QString::fromStdString(e["id"].get<std::string>() + ":" + e["title"].get<std::string>());
    return out;
}

// Every read and write answers a turn later, as a store of its own thread would: operations that do not wait
// for each other interleave between their read and their write.
class LaterTexts final : public KeyedTexts {
public:
    // Keeps a reference only, so the preferences have to outlive this object and any operation
    // still waiting in it.
    explicit LaterTexts(Preferences& prefs)
        : _prefs(prefs)
    {}
    // The key is taken by value because the coroutine frame then holds its own copy across the
    // wait; a reference could dangle once the caller has gone on.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Waiting comes before reading, so the answer is what is stored when the coroutine
        // resumes, not what was stored at the call.
        co_await later();
        co_return _prefs.text(key);
    }
    QCoro::Task<> write(QString key, QString text) override
    {
        // Until this wait ends the old text stays visible, and a second operation reading
        // meanwhile would build its change on it.
        co_await later();
        _prefs.setText(key, text);
    }
    QCoro::Task<> remove(QString key) override
    {
        co_await later();
        _prefs.remove(key);
    }

private:
    // Gives control back to the event loop once. The timer lives in the coroutine frame, so it
    // survives the suspension, and it has to be started before the await because QCoro does not
    // suspend on an inactive timer.
    static QCoro::Task<> later()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }
    Preferences& _prefs;
};

} // namespace

// There is no per-test init slot: tests that talk to the fake service call seedWorkspaces first,
// and those on kNowhere work without it. Each test builds its own Rig, while the fake service is
// shared by all of them.
class TestWorkspaceSessions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void entryJson_data();
    void entryJson();
    void load_data();
    void load();
    void changesOfOneKeyNeverLoseEachOther();
    void savingSteps();
    void restoreOpensEachKindOnce();
    void legacyListMergedOnce();
    void noWorkspacesPrunesNothing();
    void failedRestoreIsTriedAgain();

private:
    void seedWorkspaces();

    FakeAccountService _fake;
};

// Runs once before all tests. If the service does not start, Qt Test skips the test functions
// instead of letting each of them fail.
void TestWorkspaceSessions::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
}

// Comes before a test's own override and before its Rig, so that both meet a freshly reset
// service.
void TestWorkspaceSessions::seedWorkspaces()
{
    QVERIFY(_fake.reset());
    // Workspaces 501 and 502 exist and 999 does not; host 11 exists, 77 and 78 do not. The restore
    // tests choose their entries by these gaps.
    QVERIFY(_fake.seed(jv(R"({
        'tokens': {'saved-tabs-token': {'email': 'demo@korvane.test', 'deviceId': 'dev-1'}},
        'workspaces': [{'id': 501, 'name': 'Ops'}, {'id': 502, 'name': 'Lab'}],
        'hosts': [{'id': 11, 'label': 'db', 'hostname': '10.0.0.1', 'port': 22, 'username': 'root'}]
    })")
                           .toObject()));
    // Leaves the log empty, so the requests counted in noWorkspacesPrunesNothing are those of the
    // test itself.
    QVERIFY(_fake.clearRequests());
}

// Each row gives an entry as it might be stored and the exact text it is written back as. Reading
// is lenient about key names and numbers, writing uses one form only.
void TestWorkspaceSessions::entryJson_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written"); // "error" when the entry cannot be read
    QTest::addRow("workspace id as the text \"7\"")
        << dq("{'id':'e1','kind':'localTerminal','workspace_id':'7','title':'T','created_at':'2024-01-01T10:00:00.000'"
              "}")
        << dq("{'id':'e1','kind':'localTerminal','workspace_id':7,'title':'T','created_at':'2024-01-01T10:00:00.000'}");
    // 3.9 is cut to 3, not rounded to 4, and the texts "42" and "2222" become numbers. A creation
    // time given as text is kept as it is, even when it is no date, like "A".
    QTest::addRow("older key names, fractional and text numbers, empty texts left out")
        << dq("{'id':'e2','kind':'sftp','workspaceID':3.9,'hostID':'42','port':'2222','title':'x','label':'',"
              "'hostname':'h','username':'u','createdAt':'A'}")
        << dq("{'id':'e2','kind':'sftp','workspace_id':3,'title':'x','host_id':42,'username':'u','hostname':'h',"
              "'port':2222,'created_at':'A'}");
    QTest::addRow("created_at 0 is the first instant of 2001, UTC")
        << dq("{'id':'e3','kind':'browser','workspace_id':1,'title':'t','url':'https://a','created_at':0}")
        << dq("{'id':'e3','kind':'browser','workspace_id':1,'title':'t','url':'https://a',"
              "'created_at':'2001-01-01T00:00:00.000Z'}");
    // 86400 seconds are one day, so the date moves to January 2nd, and the remaining .25 becomes
    // 250 milliseconds.
    QTest::addRow("created_at in fractional seconds")
        << dq("{'id':'e4','kind':'browser','workspace_id':1,'title':'t','created_at':86400.25}")
        << dq("{'id':'e4','kind':'browser','workspace_id':1,'title':'t','created_at':'2001-01-02T00:00:00.250Z'}");
    // Null counts as absent here. The missing title is written as an empty text, whereas the empty
    // label two rows further up in e2 is left out altogether.
    QTest::addRow("null created_at falls back to createdAt")
        << dq("{'id':'e5','kind':'browser','workspace_id':1,'created_at':null,'createdAt':'B'}")
        << dq("{'id':'e5','kind':'browser','workspace_id':1,'title':'','created_at':'B'}");
    QTest::addRow("a kind this build does not know is written back unchanged")
        << dq("{'id':'e8','kind':'terminal','workspace_id':1,'title':'t','created_at':'C'}")
        << dq("{'id':'e8','kind':'terminal','workspace_id':1,'title':'t','created_at':'C'}");
    // The leniency goes one way: a text may stand for a number, but a number does not stand for a
    // title.
    QTest::addRow("a number where a text belongs: unreadable")
        << dq("{'id':'e6','kind':'browser','workspace_id':1,'title':5}") << "error";
    // 1e300 is a valid JSON number but no date can hold that many seconds, so the entry is refused
    // instead of getting a wrong time.
    QTest::addRow("created_at number out of range: unreadable")
        << dq("{'id':'e7','kind':'browser','workspace_id':1,'created_at':1e300}") << "error";
}

void TestWorkspaceSessions::entryJson()
{
    QFETCH(QString, input);
    QFETCH(QString, written);
    const Json in = Json::parse(input.toStdString());
    if (written == QLatin1String("error")) {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, PersistedWorkspaceSession::fromJson(in));
        // Nothing was read, and the code below would throw on the same input again.
        return;
    }
    const PersistedWorkspaceSession entry = PersistedWorkspaceSession::fromJson(in);
    // The expected text is parsed and dumped too, so spacing in a row does not matter. The order
    // of keys does, as Json keeps the order in which they were added.
    QCOMPARE(QString::fromStdString(entry.toJson().dump()),
             QString::fromStdString(Json::parse(written.toStdString()).dump()));
    // What is written reads back to the same text.
    QCOMPARE(QString::fromStdString(PersistedWorkspaceSession::fromJson(entry.toJson()).toJson().dump()),
             QString::fromStdString(entry.toJson().dump()));
}

void TestWorkspaceSessions::load_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids"); // as loaded, sorted by creation time
    QTest::addColumn<int>("reports");
    // The text breaks off in the middle of an entry, so the whole list is lost and this gives one
    // report.
    QTest::addRow("not JSON: nothing, reported") << "[{\"id\":" << QStringList{} << 1;
    // Valid JSON of the wrong shape is treated as an empty list, without a report.
    QTest::addRow("an object instead of a list: nothing") << "{}" << QStringList{} << 0;
    // Stored as b, bad, a. The title 7 makes "bad" unreadable and costs one report; the other two
    // come out by creation time, "2024-01" before "2024-02".
    QTest::addRow("one malformed entry among good ones: skipped, the others kept")
        << dq("[{'id':'b','kind':'browser','workspace_id':1,'title':'B','created_at':'2024-02'},"
              "{'id':'bad','kind':'browser','workspace_id':1,'title':7,'created_at':'2024-01'},"
              "{'id':'a','kind':'localTerminal','workspace_id':2,'title':'A','created_at':'2024-01'}]")
        << QStringList{"a", "b"} << 1;
    // Five items go silently: one without id, one with workspace 0, one without workspace, a
    // number and a text. "ok" stays although it has neither kind nor title, and its workspace "4"
    // is read as 4.
    QTest::addRow("no id, workspace 0 or none, and non-objects are dropped")
        << dq("[{'kind':'browser','workspace_id':1},{'id':'z','workspace_id':0},{'id':'y'},3,'x',"
              "{'id':'ok','workspace_id':'4','created_at':'2024'}]")
        << QStringList{"ok"} << 0;
}

void TestWorkspaceSessions::load()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QFETCH(int, reports);
    Rig rig(kNowhere);
    rig.preferences->setText(primaryKey(), text);
    // Asks the store directly, so no restore, pruning or merge takes part in what is read.
    const auto entries = testwait::await(rig.saved->workspaceTabStore().load(kAccount, kDevice));
    QCOMPARE(idsOf(entries), ids);
    QCOMPARE(rig.reports().size(), reports);
    for (const QString& r : rig.reports())
        QVERIFY2(r.startsWith(QStringLiteral("workspaces/workspaceSessions.load")), qPrintable(r));
    // A read never removes or rewrites what is stored.
    QCOMPARE(rig.preferences->text(primaryKey()), std::optional<QString>(text));
}

void TestWorkspaceSessions::changesOfOneKeyNeverLoseEachOther()
{
    Rig rig(kNowhere);
    LaterTexts texts(*rig.preferences);
    // Built on the delayed texts, not the rig's own store, because the interleaving this test
    // provokes needs a gap between read and write.
    WorkspaceTabStore store(texts, *rig.reporter);
    std::vector<QCoro::Task<>> running;
    // All appends are started before any is awaited. If they did not queue, each would read the
    // list before the others had written, and the last write would leave a single entry instead of
    // four.
    for (int i = 1; i <= 4; ++i) {
        PersistedWorkspaceSession e;
        e.id = QStringLiteral("e%1").arg(i);
        e.kind = TabKind::shell;
        e.workspaceId = 1;
        e.title = QStringLiteral("t%1").arg(i);
        e.createdAt = QStringLiteral("2024-01-0%1").arg(i);
        running.push_back(store.append(e, kAccount, kDevice));
    }
    // Depends on the order of the calls: e1 is stored only once its append has run, and an update
    // that came earlier would find no such id and change nothing.
    running.push_back(store.updateTitle(kAccount, kDevice, QStringLiteral("e1"), QStringLiteral("renamed")));
    running.push_back(store.remove(kAccount, kDevice, QStringLiteral("e3")));
    for (QCoro::Task<>& t : running)
        testwait::await(t);
    QCOMPARE(stored(*rig.preferences, primaryKey()), (QStringList{"e1:renamed", "e2:t2", "e4:t4"}));

    // An update of an id that is not there writes nothing; removing the last entries removes the key.
    const std::optional<QString> before = rig.preferences->text(primaryKey());
    testwait::await(store.updateUrl(kAccount, kDevice, QStringLiteral("nope"), QStringLiteral("https://x")));
    QCOMPARE(rig.preferences->text(primaryKey()), before);
    // The set names the workspaces to keep. The three entries left all belong to workspace 1, so
    // none survives and the key goes with them.
    testwait::await(store.prune(kAccount, kDevice, {2}));
    QVERIFY(!rig.preferences->contains(primaryKey()));
}

void TestWorkspaceSessions::savingSteps()
{
    Rig rig(kNowhere);
    // Signed out: nothing is saved.
    rig.tabs->openLocalTerminal(5);
    // The tab appears some turns after the call, hence the retrying check.
    QTRY_VERIFY(rig.tabs->state().tabs.size() == 1);
    QVERIFY(!rig.saved->savedEntryId(rig.tabs->state().tabs[0].id));

    rig.setAccount(kAccount);
    // From here on tabs are saved. The terminal opened while signed out is not saved afterwards:
    // four tabs end up with three entries.
    rig.tabs->openLocalTerminal(5);
    rig.tabs->openBrowser(5);
    Host host(11, QStringLiteral("db"), QStringLiteral("10.0.0.1"));
    host.port = 2200;
    host.username = QStringLiteral("ops");
    QCoro::Task<> sftp = rig.tabs->openSftp(host, 6); // its details fail to load here: reported, tab kept
    testwait::await(sftp);
    // A copy, because the ids are still needed while the loop at the end removes these tabs from
    // the live state. Index 0 is the unsaved terminal, then come terminal, browser and SFTP.
    const std::vector<TerminalTab> tabs = rig.tabs->state().tabs;
    QCOMPARE(tabs.size(), std::size_t(4));
    // The tab says why its details will not arrive, so its browser shows that instead of waiting for good.
    QVERIFY(tabs[3].credentialsError && !tabs[3].credentialsError->isEmpty());
    QVERIFY(!tabs[3].credentials);
    // Saving finishes after the open calls have returned, so the list is polled until all three
    // entries are there.
    QTRY_COMPARE(stored(*rig.preferences, primaryKey()).size(), 3);

    const Json list = Json::parse(rig.preferences->text(primaryKey())->toStdString());
    QCOMPARE(QString::fromStdString(list[0]["kind"]), QStringLiteral("localTerminal"));
    QCOMPARE(QString::fromStdString(list[0]["title"]), QStringLiteral("Local Terminal"));
    QCOMPARE(QString::fromStdString(list[1]["kind"]), QStringLiteral("browser"));
    // A browser tab opened without an address has no "url" key at all, not an empty one.
    QVERIFY(!list[1].contains("url"));
    const Json& s = list[2];
    // Compares only what precedes "created_at", since the time differs on each run. This fixes the
    // order of the keys as well as their values.
    QCOMPARE(
        QString::fromStdString(s.dump()).section(QStringLiteral(",\"created_at\""), 0, 0),
        QStringLiteral("{\"id\":\"%1\",\"kind\":\"sftp\",\"workspace_id\":6,\"title\":\"db (SFTP)\",\"host_id\":11,"
                       "\"label\":\"db\",\"username\":\"ops\",\"hostname\":\"10.0.0.1\",\"port\":2200")
            .arg(*rig.saved->savedEntryId(tabs[3].id)));
    // No "Z" or offset at the end: a new entry carries local time, unlike times converted from
    // numbers, which are written in UTC. Three or six fractional digits are accepted.
    const QRegularExpression localTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"));
    QVERIFY(localTime.match(QString::fromStdString(s["created_at"])).hasMatch());
    QVERIFY(QString::fromStdString(s["id"]).startsWith(QStringLiteral("workspace-")));
    QCOMPARE(rig.reports().size(), 1);
    QVERIFY(rig.reports()[0].startsWith(QStringLiteral("sftp/tabs.openSftp.credentials")));

    // Renaming and re-addressing change the saved entry; closing removes it; the last one takes the key.
    rig.tabs->renameTab(tabs[1].id, QStringLiteral(" shell 2 "));
    rig.tabs->updateBrowserTabUrl(tabs[2].id, QStringLiteral(" https://example.org "));
    QTRY_VERIFY(rig.preferences->text(primaryKey())->contains(QStringLiteral("https://example.org")));
    QTRY_VERIFY(stored(*rig.preferences, primaryKey()).first().endsWith(QStringLiteral(":shell 2")));
    // Starts at 1 because tab 0 was opened while signed out and has no entry to remove.
    for (int i = 1; i < 4; ++i)
        rig.tabs->removeTab(tabs[i].id);
    QTRY_VERIFY(!rig.preferences->contains(primaryKey()));
}

void TestWorkspaceSessions::restoreOpensEachKindOnce()
{
    seedWorkspaces();
    Rig rig(_fake.apiUrl(), kToken);
    // One entry per case. Three open no tab: w-nohost has an unknown host and no saved hostname to
    // rebuild it from, w-other belongs to a missing workspace, and w-odd has an unknown kind. Only
    // w-other is deleted, since failing to open is no reason to drop an entry.
    rig.preferences->setText(primaryKey(), dq(R"([
        {'id':'w-local','kind':'localTerminal','workspace_id':501,'title':'Local Terminal','created_at':'2024-01-01'},
        {'id':'w-sftp','kind':'sftp','workspace_id':501,'title':'','host_id':11,'created_at':'2024-01-02'},
        {'id':'w-gone','kind':'sftp','workspace_id':502,'title':'old box','host_id':77,'hostname':' 10.9.9.9 ',
         'port':2222,'username':'u','created_at':'2024-01-03'},
        {'id':'w-nohost','kind':'sftp','workspace_id':502,'title':'x','host_id':78,'created_at':'2024-01-04'},
        {'id':'w-page','kind':'browser','workspace_id':502,'title':'New tab','created_at':'2024-01-05'},
        {'id':'w-web','kind':'browser','workspace_id':502,'title':'Docs','url':'https://docs','created_at':'2024-01-06'},
        {'id':'w-other','kind':'browser','workspace_id':999,'title':'deleted ws','created_at':'2024-01-07'},
        {'id':'w-odd','kind':'terminal','workspace_id':501,'title':'?','created_at':'2024-01-08'}])"));
    rig.setAccount(kAccount);
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    QTRY_COMPARE(rig.tabs->state().tabs.size(), std::size_t(5));
    // Were this call to restore again, the tab list compared below would hold duplicates.
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount)); // once per sign-in

    QStringList opened;
    for (const TerminalTab& t : rig.tabs->state().tabs)
        opened << QStringLiteral("%1 %2 %3 %4 %5 %6")
                      .arg(tabKindToJson(t.type), t.title)
                      .arg(*t.workspaceId)
                      .arg(t.host.hostname, t.browserUrl.value_or(QStringLiteral("-")),
                           rig.saved->savedEntryId(t.id).value_or(QStringLiteral("?")));
    // The order is that of creation times. The empty title of w-sftp is filled from the host's
    // label as "db (SFTP)", the saved hostname of w-gone loses its spaces, and "-" marks a tab
    // without an address.
    QCOMPARE(opened,
             (QStringList{"localTerminal Local Terminal 501 localhost - w-local",
                          "sftp db (SFTP) 501 10.0.0.1 - w-sftp", "sftp old box 502 10.9.9.9 - w-gone",
                          "browser New tab 502 localhost - w-page", "browser Docs 502 localhost https://docs w-web"}));
    QCOMPARE(rig.tabs->state().tabs[2].host.port, qint64(2222)); // rebuilt from the saved fields
    QCOMPARE(rig.tabs->state().tabs[2].host.id, qint64(77));
    QCOMPARE(rig.tabs->state().activeTabId, QStringLiteral("content-hosts")); // restored tabs are not focused
    // Restored tabs advance the counter like newly opened ones: five tabs, counter 5.
    QCOMPARE(rig.tabs->state().tabCounter, 5);
    // The entry of the deleted workspace is pruned; restored tabs are not saved again.
    QCOMPARE(stored(*rig.preferences, primaryKey()),
             (QStringList{"w-local:Local Terminal", "w-sftp:", "w-gone:old box", "w-nohost:x", "w-page:New tab",
                          "w-web:Docs", "w-odd:?"}));
    // The SFTP tab of an existing host gets its details.
    QTRY_VERIFY(rig.tabs->state().tabs[1].credentials.has_value());
}

void TestWorkspaceSessions::legacyListMergedOnce()
{
    seedWorkspaces();
    Rig rig(_fake.apiUrl(), kToken);
    const QString legacyKey = WorkspaceTabStore::storageKey(kAccount, QStringLiteral("old-dev"));
    // This preference names the earlier device id, and through it the restore finds the list
    // stored under legacyKey.
    rig.preferences->setText(QStringLiteral("kqt-device-id"), QStringLiteral("old-dev"));
    rig.preferences->setText(primaryKey(), dq(R"([
        {'id':'both','kind':'localTerminal','workspace_id':501,'title':'current','created_at':'2024-01-02'}])"));
    // "both" is in the two lists under different titles, to show which copy wins; "old" is only in
    // this one.
    const QString legacyText = dq(R"([
        {'id':'both','kind':'localTerminal','workspace_id':501,'title':'legacy copy','created_at':'2024-01-02'},
        {'id':'old','kind':'browser','workspace_id':501,'title':'from before','created_at':'2024-01-01'}])");
    rig.preferences->setText(legacyKey, legacyText);

    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    QStringList titles;
    for (const TerminalTab& t : rig.tabs->state().tabs)
        titles << t.title;
    // The current copy of "both" wins over the legacy one, and "from before" comes first because
    // its creation time is a day earlier.
    QCOMPARE(titles, (QStringList{"from before", "current"}));
    QCOMPARE(stored(*rig.preferences, primaryKey()), (QStringList{"old:from before", "both:current"}));
    QCOMPARE(rig.preferences->text(legacyKey), std::optional<QString>(legacyText)); // left as it was

    // A later start (after sign-out and in again) finds both in the current list and merges nothing more.
    rig.tabs->clear();
    // After clear the same account is restored again, whereas a repeated call without it does
    // nothing. Two tabs and two entries show that the legacy list, still stored, adds no
    // duplicates.
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    QCOMPARE(rig.tabs->state().tabs.size(), std::size_t(2));
    QCOMPARE(stored(*rig.preferences, primaryKey()).size(), 2);
    QCOMPARE(rig.preferences->text(legacyKey), std::optional<QString>(legacyText));
}

void TestWorkspaceSessions::noWorkspacesPrunesNothing()
{
    seedWorkspaces();
    // The service answers successfully but with no workspaces, which is a different case from the
    // failing read in failedRestoreIsTriedAgain.
    QVERIFY(
        !_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/workspaces"}, {"json", QJsonArray{}}}).isEmpty());
    Rig rig(_fake.apiUrl(), kToken);
    const QString text =
        dq("[{'id':'w1','kind':'localTerminal','workspace_id':501,'title':'Local Terminal','created_at':'2024'}]");
    rig.preferences->setText(primaryKey(), text);
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    // Workspace 501 is not in the answer, so its tab stays closed. The entry stays stored all the
    // same: pruning against an empty list would wipe everything saved.
    QVERIFY(rig.tabs->state().tabs.empty());
    QCOMPARE(rig.preferences->text(primaryKey()), std::optional<QString>(text));
    int workspaceReads = 0;
    // The comparison adds 1 for a matching path and 0 otherwise.
    for (const QJsonValue& r : _fake.requests())
        workspaceReads += r[QStringLiteral("path")].toString() == QLatin1String("/api/workspaces");
    QCOMPARE(workspaceReads, 1); // the restore counts as done
}

void TestWorkspaceSessions::failedRestoreIsTriedAgain()
{
    seedWorkspaces();
    // The id is kept because the override has to be taken away again for the second attempt.
    const QString failing =
        _fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/workspaces"}, {"status", 500}});
    QVERIFY(!failing.isEmpty());
    Rig rig(_fake.apiUrl(), kToken);
    rig.preferences->setText(
        primaryKey(),
        dq("[{'id':'w1','kind':'localTerminal','workspace_id':501,'title':'Local Terminal','created_at':'2024'}]"));
    // The failed read does not throw out of the restore; it shows only in the report and in the
    // missing tab.
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    QVERIFY(rig.tabs->state().tabs.empty());
    // Reported once, by the workspaces store the restore reads through.
    QCOMPARE(rig.reports().size(), 1);
    QVERIFY2(rig.reports()[0].startsWith(QStringLiteral("workspaces/workspaces.refresh")),
             qPrintable(rig.reports()[0]));

    QVERIFY(_fake.removeOverride(failing));
    // Same account, no clear in between: a failed restore does not count as done, so this call
    // reads the workspaces again and opens w1.
    testwait::await(rig.saved->restoreWorkspaceSessionsFromLocalDevice(kAccount));
    QCOMPARE(rig.tabs->state().tabs.size(), std::size_t(1));
}

// No window is needed, so a core application suffices; its event loop drives the timers, the
// network and the awaited tasks.
QTEST_GUILESS_MAIN(TestWorkspaceSessions)
#include "tst_workspacesessions.moc"
