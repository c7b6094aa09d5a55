// The record stores against the fake account service: every change followed by a full reread in the order
// the requests were made, rows that cannot be read left out of every list (reported once, counted) while the
// others show, an answer that is no list keeping the previous list, tabs closed before a deleted host's
// reread, snippets opened (or marked) by the vault's state, the copy of a sealed snippet, the device list's
// live updates, and ids written as one path segment.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "VaultFixtures.h"

#include "models/JsonFields.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/VaultItemOpener.h"
#include "utils/PathSegments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using namespace korvane;

namespace {

// Signs the stores' client in to the account whose records are seeded. seedRecords() gives it to
// the fake service and init() sets it on the ApiService that the stores share, so the stores read
// and change the seeded rows over real requests.
const QString kToken = QStringLiteral("stores-test-token");

// JSON written with single quotes, for readable fixtures.
QByteArray dq(const char* text)
{
    // Replaces each apostrophe, including one inside a text, so a fixture cannot contain an
    // apostrophe of its own.
    return QByteArray(text).replace('\'', '"');
}
// Wraps the fixture in an array so that any JSON value can be parsed as a document, then returns
// its single element.
QJsonValue jv(const char* text)
{
    const QJsonDocument doc = QJsonDocument::fromJson("[" + dq(text) + "]");
    return doc.array().at(0);
}
Json nj(const char* text)
{
    return Json::parse(dq(text).toStdString());
}

// Records every tab close together with the host ids the host list held at that moment.
class RecordingTabs final : public HostTabsCloser {
public:
    // Set by init() after the host store exists. The store takes a pointer to this object when it
    // is built, so the link back to its list has to be added later.
    std::function<QList<qint64>()> listedIds;
    QStringList log;
    void closeTabsForHost(qint64 hostId) override
    {
        // Asked for at the moment of the call, not afterwards. The ids therefore show whether the
        // reread had already replaced the list.
        QStringList listed;
        for (qint64 id : listedIds())
            listed << QString::number(id);
        // With hosts 101 and 102 listed, closing for 101 writes "close 101 while listed
        // [101,102]". A close after the reread would show [102].
        log << QStringLiteral("close %1 while listed [%2]").arg(hostId).arg(listed.join(QLatin1Char(',')));
    }
};

QStringList idsOf(const QList<Host>& hosts)
{
    QStringList out;
    for (const Host& h : hosts)
        out << QString::number(h.id);
    return out;
}

} // namespace

// Runs the stores against one fake server. init() builds a new set of stores around a shared
// client, reporter and fake vault, and cleanup() takes them apart again; the vault's state and the
// recorded tab closes are also reset each time, so the tests do not depend on their order.
class TestStores : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Points into the sink that the reporter owns. It is valid while _reporter lives and is set
    // again by each init().
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    // Outlives the key and snippet stores built on it. Tests change its unlocked flag and its
    // items directly.
    FakeVault _vault;
    RecordingTabs _tabs;
    std::unique_ptr<HostsNotifier> _hosts;
    std::unique_ptr<GroupsNotifier> _groups;
    std::unique_ptr<KeysNotifier> _keys;
    std::unique_ptr<SnippetsNotifier> _snippets;
    std::unique_ptr<DevicesNotifier> _devices;

    // Returns the body of the newest request made with the given method. A change is followed by a
    // GET, so the last request in the log is not the one wanted. The recorded body is a text and
    // is parsed again here; with no matching request the result is an empty object.
    QJsonObject lastBody(const QString& method)
    {
        const QJsonArray all = _fake.requests();
        // qsizetype is signed, so the loop can run down past 0 and stop, also for an empty log.
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].toObject().value(QStringLiteral("method")).toString() == method)
                return QJsonDocument::fromJson(all[i].toObject().value(QStringLiteral("body")).toString().toUtf8())
                    .object();
        return {};
    }

    // Collects the context of each report of one operation as JSON text. A report without a
    // context counts as "{}", so the size of the result is the number of reports.
    QStringList reportsOf(const QString& operation) const
    {
        QStringList out;
        for (const SentryEvent& e : _sink->events)
            if (e.operation == operation)
                out << QString::fromStdString(e.korvaneContext ? e.korvaneContext->dump() : std::string("{}"));
        return out;
    }

    // The records every test starts from.
    bool seedRecords()
    {
        // The rows are chosen for their differences. Key 301 is in the clear, 302 can be opened,
        // 303 names an item the vault does not hold, 304 has an empty item key, and 305 opens to a
        // list. Host 102 has a colour that is not in the usual form, and one machine id contains a
        // slash and a blank.
        return _fake.seed(QJsonObject{
            {QStringLiteral("tokens"), QJsonObject{{kToken, FakeAccountService::demoEmail()}}},
            {QStringLiteral("groups"), jv("[{'id':201,'name':'prod','color':'#ef4444'}]")},
            {QStringLiteral("keys"),
             jv("[{'id':301,'name':'plain','private_key':'PLAIN-KEY'},"
                "{'id':302,'name':'sealed','encrypted_blob':'key-blob','nonce':'kn','encrypted_key':'kk'},"
                "{'id':303,'name':'broken','encrypted_blob':'unknown-blob','nonce':'kn','encrypted_key':'kk'},"
                "{'id':304,'name':'half','encrypted_blob':'key-blob','nonce':'kn','encrypted_key':''},"
                "{'id':305,'name':'listed','encrypted_blob':'list-blob','nonce':'kn','encrypted_key':'kk'}]")},
            {QStringLiteral("hosts"),
             jv("[{'id':101,'label':'web','hostname':'10.0.0.1','group_id':201},"
                "{'id':102,'label':'db','hostname':'10.0.0.2','color':'teal'}]")},
            {QStringLiteral("snippets"),
             jv("[{'id':401,'name':'plain','command':'uptime'},"
                "{'id':402,'name':'sealed','encrypted_blob':'snip-blob','nonce':'sn','encrypted_snippet_key':'sk',"
                "'confirm_before_run':true},"
                "{'id':403,'name':'broken','encrypted_blob':'unknown-blob','nonce':'sn','encrypted_snippet_key':'sk'}"
                "]")},
            {QStringLiteral("machines"),
             jv("[{'id':'node-1','name':'Laptop','ipAddresses':['100.64.0.1']},"
                "{'id':'a/b c','name':'odd id','ipAddresses':[]}]")},
        });
    }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    void init()
    {
        // The server keeps its data between tests, so it is emptied before the same records are
        // seeded again.
        QVERIFY(_fake.reset());
        QVERIFY(seedRecords());
        // The raw pointer has to be taken before the sink is moved into the reporter; afterwards
        // the local pointer is null.
        auto sink = std::make_unique<RecordingSentrySink>();
        _sink = sink.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        // Back to a new vault without items, in the locked state that the snippet test relies on
        // at its start.
        _vault = {};
        // Items are looked up by the name of their blob. "unknown-blob" is not inserted, which
        // makes key 303 and snippet 403 impossible to open.
        _vault.items.insert(QStringLiteral("key-blob"), dq("{'private_key':'OPENED-KEY','passphrase':'pw'}"));
        // Valid JSON, but an array. It opens without trouble and then fails as a key, which is a
        // different case from an unknown blob.
        _vault.items.insert(QStringLiteral("list-blob"), dq("['OPENED-KEY']"));
        _vault.items.insert(QStringLiteral("snip-blob"), dq("{'command':'df -h','description':'disk'}"));
        _tabs.log.clear();
        _hosts = std::make_unique<HostsNotifier>(*_api, *_reporter, &_tabs);
        // Reads _hosts through this when it is called, so it follows the store built for the
        // current test.
        _tabs.listedIds = [this] {
            QList<qint64> ids;
            for (const Host& h : _hosts->state())
                ids << h.id;
            return ids;
        };
        _groups = std::make_unique<GroupsNotifier>(*_api, *_reporter);
        _keys = std::make_unique<KeysNotifier>(*_api, *_reporter, _vault);
        _snippets = std::make_unique<SnippetsNotifier>(*_api, *_reporter, _vault);
        _devices = std::make_unique<DevicesNotifier>(*_api, *_reporter);
        // Building and seeding are done; from here the request log belongs to the test.
        QVERIFY(_fake.clearRequests());
    }

    // The stores go first because they were built on references to the client and the reporter,
    // which are released last.
    void cleanup()
    {
        _devices.reset();
        _snippets.reset();
        _keys.reset();
        _groups.reset();
        _hosts.reset();
        _api.reset();
        _reporter.reset();
    }

    void changesRereadTheList_data()
    {
        QTest::addColumn<QString>("operation");
        // The two requests expected, in this order: the change itself, then the read of the list
        // it belongs to.
        QTest::addColumn<QStringList>("requests");
        QTest::addRow("host create") << "hosts.create" << QStringList{"POST /api/hosts", "GET /api/hosts"};
        QTest::addRow("host update") << "hosts.update" << QStringList{"PUT /api/hosts/101", "GET /api/hosts"};
        // Deletes 102, while the update row uses 101; each row starts from newly seeded records,
        // so the rows do not affect one another.
        QTest::addRow("host delete") << "hosts.delete" << QStringList{"DELETE /api/hosts/102", "GET /api/hosts"};
        QTest::addRow("group create") << "groups.create"
                                      << QStringList{"POST /api/hosts/groups", "GET /api/hosts/groups"};
        QTest::addRow("group update") << "groups.update"
                                      << QStringList{"PUT /api/hosts/groups/201", "GET /api/hosts/groups"};
        QTest::addRow("group delete") << "groups.delete"
                                      << QStringList{"DELETE /api/hosts/groups/201", "GET /api/hosts/groups"};
        QTest::addRow("key create") << "keys.create" << QStringList{"POST /api/keys", "GET /api/keys"};
        QTest::addRow("key update") << "keys.update" << QStringList{"PUT /api/keys/301", "GET /api/keys"};
        QTest::addRow("key delete") << "keys.delete" << QStringList{"DELETE /api/keys/301", "GET /api/keys"};
        QTest::addRow("snippet create") << "snippets.create" << QStringList{"POST /api/snippets", "GET /api/snippets"};
        QTest::addRow("snippet update") << "snippets.update"
                                        << QStringList{"PUT /api/snippets/401", "GET /api/snippets"};
        QTest::addRow("snippet delete") << "snippets.delete"
                                        << QStringList{"DELETE /api/snippets/401", "GET /api/snippets"};
        // The id "a/b c" must arrive as "a%2Fb%20c". An unescaped slash would split it into two
        // path segments and address something else.
        QTest::addRow("device rename, id as one segment")
            << "machines.rename" << QStringList{"PUT /api/machines/a%2Fb%20c/rename", "GET /api/machines"};
        QTest::addRow("device delete, id as one segment")
            << "machines.delete" << QStringList{"DELETE /api/machines/a%2Fb%20c", "GET /api/machines"};
    }

    void changesRereadTheList()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, requests);
        // The lambdas let each row choose one call by name. Nothing is sent until the chosen one
        // is called, and at() throws if a row names an operation that is not here.
        const std::map<QString, std::function<QCoro::Task<>()>> run{
            {"hosts.create", [&] { return _hosts->create(nj("{'hostname':'10.0.0.9'}")); }},
            {"hosts.update", [&] { return _hosts->update(101, nj("{'label':'web-2','hostname':'10.0.0.1'}")); }},
            {"hosts.delete", [&] { return _hosts->remove(102); }},
            {"groups.create", [&] { return _groups->create(nj("{'name':'stage'}")); }},
            {"groups.update", [&] { return _groups->update(201, nj("{'name':'production'}")); }},
            {"groups.delete", [&] { return _groups->remove(201); }},
            {"keys.create", [&] { return _keys->create(nj("{'name':'new'}")); }},
            {"keys.update", [&] { return _keys->update(301, nj("{'name':'renamed'}")); }},
            {"keys.delete", [&] { return _keys->remove(301); }},
            {"snippets.create",
             [&] {
                 return _snippets->create(
                     nj("{'name':'ls','encrypted_blob':'b','nonce':'n','encrypted_snippet_key':'k'}"));
             }},
            {"snippets.update", [&] { return _snippets->update(401, nj("{'name':'up'}")); }},
            {"snippets.delete", [&] { return _snippets->remove(401); }},
            {"machines.rename", [&] { return _devices->rename(QStringLiteral("a/b c"), QStringLiteral("renamed")); }},
            {"machines.delete", [&] { return _devices->remove(QStringLiteral("a/b c")); }},
        };
        // The first pair of parentheses after at() starts the operation; await() then waits for
        // the change and its reread to end.
        testwait::await(run.at(operation)());
        QCOMPARE(_fake.requestLines(), requests);
        for (const SentryEvent& e : _sink->events) // only the seeded host's colour may be reported
            QCOMPARE(e.operation, std::optional<QString>(QStringLiteral("hosts.readColor")));
    }

    void deletingAHostClosesItsTabsBeforeTheReread()
    {
        // Fills the list first. Without it the recorded ids would be empty and would say nothing
        // about the order of close and reread.
        testwait::await(_hosts->fetch());
        testwait::await(_hosts->remove(101));
        QCOMPARE(_tabs.log, QStringList{QStringLiteral("close 101 while listed [101,102]")});
        // The reread has happened by now: the deleted host is gone and 102 remains.
        QCOMPARE(idsOf(_hosts->state()), QStringList{QStringLiteral("102")});
        testwait::await(_groups->remove(201));
        QCOMPARE(_tabs.log.size(), 1); // a group's delete closes nothing
    }

    // Each list leaves out the rows it cannot read, each reported once with its id (or place) and the field at
    // fault, and says how many; every other row shows, in the service's order. A record of a kind this build does
    // not know (an unknown auth type, forward type or operating system) is read and shown.
    void unreadableRowsAreLeftOut_data()
    {
        // The list column selects an entry of the store table in the test below; answer is the raw
        // body that the fake sends in place of the real list.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("reported"); // "<record_id or row>: <why>", in row order
        // A row with an id is reported by that id, one without by its place, counted from 0: the
        // host without an id is the third row, hence "row 2". Ports 70000 and 0 fall outside 1 to
        // 65535. The unknown auth type is no fault, so host 5 is shown.
        QTest::addRow("hosts") << "hosts"
                               << dq("[{'id':1,'label':'web','hostname':'10.0.0.1'},"
                                     "{'id':2,'label':'bad port','hostname':'10.0.0.2','port':70000},"
                                     "{'label':'no id','hostname':'10.0.0.3'},"
                                     "{'id':4,'label':'wrong type','hostname':4},"
                                     "{'id':5,'label':'unknown auth','hostname':'10.0.0.5','auth_type':'kerberos'},"
                                     "'not a host',"
                                     "{'id':7,'label':'port zero','hostname':'10.0.0.7','port':0},"
                                     "{'id':8,'label':'last','hostname':'10.0.0.8','port':2222}]")
                               << QStringList{"1", "5", "8"}
                               << QStringList{"record_id 2: Field \"port\" must be a port number (1-65535)",
                                              "row 2: Field \"id\" is missing",
                                              "record_id 4: Field \"hostname\" must be a text",
                                              "row 5: A host must be a JSON object",
                                              "record_id 7: Field \"port\" must be a port number (1-65535)"};
        // The id '203' is a text and makes its row unreadable, yet it is still good enough to name
        // the row in the report. A strange colour does not remove a group, so 205 stays.
        QTest::addRow("groups") << "groups"
                                << dq("[{'id':201,'name':'prod'},{'name':'no id'},{'id':'203','name':'text id'},"
                                      "{'id':204,'name':['x']},{'id':205,'name':'odd colour','color':'ultraviolet'},"
                                      "null]")
                                << QStringList{"201", "205"}
                                << QStringList{"row 1: Field \"id\" is missing",
                                               "record_id 203: Field \"id\" must be an integer",
                                               "record_id 204: Field \"name\" must be a text",
                                               "row 5: Expected a JSON object"};
        // The text 'yes' is not accepted as a boolean. A bare number in the list has no id to
        // report, so it is named by its place, row 4.
        QTest::addRow("keys")
            << "keys"
            << dq("[{'id':301,'name':'ok'},{'id':302,'name':'team?','is_team_key':'yes'},"
                  "{'name':'no id'},{'id':304,'name':'x','public_key':5},9,{'id':306,'name':'ok too'}]")
            << QStringList{"301", "306"}
            << QStringList{"record_id 302: Field \"is_team_key\" must be a boolean", "row 2: Field \"id\" is missing",
                           "record_id 304: Field \"public_key\" must be a text", "row 4: Expected a JSON object"};
        // A fault inside a nested value counts against the whole snippet: 404 goes because a host
        // within it lacks an id. In contrast, 405 stays although its confirm_before_run is a text.
        QTest::addRow("snippets") << "snippets"
                                  << dq("[{'id':401,'name':'ok','command':'uptime'},{'id':402,'host_ids':['a']},"
                                        "{'command':'no id'},{'id':404,'hosts':[{'label':'x'}]},"
                                        "{'id':405,'name':'maybe','command':'df','confirm_before_run':'maybe'}]")
                                  << QStringList{"401", "405"}
                                  << QStringList{"record_id 402: Field \"host_ids\" must be an integer",
                                                 "row 2: Field \"id\" is missing",
                                                 "record_id 404: Field \"id\" is missing"};
        // A port written as a text is refused, not converted. Type 'tunnel' is unknown but is a
        // text, so rule 504 is shown; type 7 is no text, so 505 is not.
        QTest::addRow("forwarding rules")
            << "rules"
            << dq("[{'id':501,'label':'ok','type':'local','host_id':1,'local_port':8080},"
                  "{'id':502,'label':'port as text','local_port':'8080'},{'label':'no id'},"
                  "{'id':504,'label':'tunnel','type':'tunnel','local_port':1},{'id':505,'type':7},[]]")
            << QStringList{"501", "504"}
            << QStringList{"record_id 502: Field \"local_port\" must be an integer", "row 2: Field \"id\" is missing",
                           "record_id 505: Field \"type\" must be a text", "row 5: Expected a JSON object"};
        // Workspace 14 is left out for its creation time alone, although its name and id can be
        // read: a wrong type in a lesser field is enough.
        QTest::addRow("workspaces")
            << "workspaces"
            << dq("[{'id':11,'name':'Dev','sort_order':1},{'name':'no id'},{'id':13,'name':7},"
                  "{'id':14,'name':'Ops','created_at':5},'x',{'id':16,'name':'Lab','sort_order':2}]")
            << QStringList{"11", "16"}
            << QStringList{"row 1: Field \"id\" is missing", "record_id 13: Field \"name\" must be a text",
                           "record_id 14: Field \"created_at\" must be a text",
                           "row 4: A workspace must be a JSON object"};
        // Device ids are texts, but a number is accepted as well: the id 9 is shown as "9". An
        // unknown operating system does not hide the device.
        QTest::addRow("devices") << "devices"
                                 << dq("[{'id':'node-1','name':'Laptop'},{'name':'no id'},5,"
                                       "{'id':'n3','name':'Plan','os':'plan9'},{'id':9,'name':'number id'}]")
                                 << QStringList{"node-1", "n3", "9"}
                                 << QStringList{"row 1: Machine row is missing id",
                                                "row 2: Machine row is not an object"};
    }

    void unreadableRowsAreLeftOut()
    {
        QFETCH(QString, list);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, reported);
        // These two stores are used in this test alone, so they are built here instead of in
        // init(). They are locals and go before the client and reporter they refer to.
        PortForwardingNotifier rules(*_api, *_reporter, _vault);
        WorkspacesNotifier workspaces(*_api, *_reporter);
        // Filled by the rules store's signal during the fetch, and checked at the end for the
        // rules row.
        QSet<qint64> listedRules;
        connect(&rules, &PortForwardingNotifier::listed, this,
                [&listedRules](const QSet<qint64>& ids) { listedRules = ids; });
        // The same five things for each store, so that one test body can serve stores whose method
        // names and state types differ.
        struct Store {
            QString path;
            QString operation;
            std::function<QCoro::Task<>()> fetch;
            std::function<QStringList()> ids;
            std::function<int()> unreadable;
        };
        // Takes a list of any record type. QVariant turns both whole-number ids and text ids into
        // text, so 201 and "node-1" can be compared in the same way.
        const auto idsOfList = [](const auto& records) {
            QStringList out;
            for (const auto& r : records)
                out << QVariant(r.id).toString();
            return out;
        };
        // Most entries differ in path and operation name alone. Workspaces are read with
        // refresh(), and their rows and their count of unreadable ones are both part of one state.
        const std::map<QString, Store> stores{
            {"hosts",
             {"/api/hosts", "hosts.readRecord", [&] { return _hosts->fetch(); },
              [&] { return idsOfList(_hosts->state()); }, [&] { return int(_hosts->unreadable().size()); }}},
            {"groups",
             {"/api/hosts/groups", "groups.readRecord", [&] { return _groups->fetch(); },
              [&] { return idsOfList(_groups->state()); }, [&] { return int(_groups->unreadable().size()); }}},
            {"keys",
             {"/api/keys", "keys.readRecord", [&] { return _keys->fetch(); }, [&] { return idsOfList(_keys->state()); },
              [&] { return int(_keys->unreadable().size()); }}},
            {"snippets",
             {"/api/snippets", "snippets.readRecord", [&] { return _snippets->fetch(); },
              [&] { return idsOfList(_snippets->state()); }, [&] { return int(_snippets->unreadable().size()); }}},
            {"rules",
             {"/api/port-forwarding", "portForwarding.readRecord", [&] { return rules.fetch(); },
              [&] { return idsOfList(rules.state()); }, [&] { return int(rules.unreadable().size()); }}},
            {"workspaces",
             {"/api/workspaces", "workspaces.readRecord", [&] { return workspaces.refresh(); },
              [&] { return idsOfList(workspaces.state().workspaces); }, [&] { return workspaces.state().unreadable; }}},
            {"devices",
             {"/api/machines", "machines.parseRow", [&] { return _devices->fetch(); },
              [&] { return idsOfList(_devices->state()); }, [&] { return int(_devices->unreadable().size()); }}},
        };
        const Store& store = stores.at(list);
        // Stays in place for both fetches below, so the second one receives exactly the same rows.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "GET"},
                                           {"path", store.path},
                                           {"status", 200},
                                           {"text", QString::fromUtf8(answer)},
                                           {"content_type", "application/json"}})
                     .isEmpty());
        // Rebuilds the reports in the form used by the data rows, such as "row 2: Field "id" is
        // missing". It is called after each fetch, because the sink keeps collecting.
        const auto reports = [&] {
            QStringList out;
            for (const SentryEvent& e : _sink->events) {
                // Skips other kinds of report, such as those about a host's colour.
                if (e.operation != store.operation)
                    continue;
                const Json& context = *e.korvaneContext;
                // The context names either the record's id or its place; the id is preferred when
                // it is there.
                out << (context.contains("record_id")
                            ? "record_id " + QString::fromStdString(context["record_id"].get<std::string>())
                            : "row " + QString::number(context["row"].get<int>())) +
                        QStringLiteral(": ") + e.exceptionValue;
                // mid(4) drops the leading "/api", so "/api/hosts" is compared as "/hosts". A
                // mismatch adds an extra entry, which makes the comparison with the expected
                // reports fail.
                if (QString::fromStdString(context["list"].get<std::string>()) != store.path.mid(4))
                    out << QStringLiteral("(reported for another list)");
            }
            return out;
        };
        testwait::await(store.fetch());
        QCOMPARE(store.ids(), shown);
        // The expected count is the number of expected reports, since each row that is left out is
        // reported once.
        QCOMPARE(store.unreadable(), int(reported.size()));
        QCOMPARE(reports(), reported);
        // The next read of the same rows reports nothing again, and still leaves them out.
        testwait::await(store.fetch());
        QCOMPARE(store.ids(), shown);
        // The count describes the latest read and is not added up: it is the same after the second
        // fetch, although nothing new was reported.
        QCOMPARE(store.unreadable(), int(reported.size()));
        QCOMPARE(reports(), reported);
        // A rule that cannot be read is still the account's: its running forward is not stopped for it.
        if (list == QLatin1String("rules"))
            QCOMPARE(listedRules, (QSet<qint64>{501, 504, 502, 505}));
    }

    // An answer that is no list fails the read; the previous list stays, and so does a failed change's.
    void anAnswerThatIsNoListKeepsThePreviousList_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("failure");
        QTest::addRow("not a list") << dq("{'hosts':[]}") << "ApiException";
    }

    void anAnswerThatIsNoListKeepsThePreviousList()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, failure);
        // Loads the two seeded hosts first, so that there is a previous list to keep.
        testwait::await(_hosts->fetch());
        const QStringList before = idsOf(_hosts->state());
        QCOMPARE(before.size(), 2);
        // Replaces the GET alone. The PUT sent later in this test still reaches the service and is
        // carried out.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "GET"},
                                           {"path", "/api/hosts"},
                                           {"status", 200},
                                           {"text", QString::fromUtf8(answer)},
                                           {"content_type", "application/json"}})
                     .isEmpty());
        // Attached after the good fetch, so the expected count is zero.
        QSignalSpy published(_hosts.get(), &StateHolderBase::changed);
        QString caught;
        try {
            // Caught by type, so that the row can state which of the two errors a wrong answer
            // must raise.
            testwait::await(_hosts->fetch());
        } catch (const JsonTypeError&) {
            caught = QStringLiteral("JsonTypeError");
        } catch (const ApiException&) {
            caught = QStringLiteral("ApiException");
        }
        QCOMPARE(caught, failure);
        QCOMPARE(published.count(), 0);
        QCOMPARE(idsOf(_hosts->state()), before);
        // The change is made although its reread fails; the operation fails all the same.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 testwait::await(_hosts->update(101, nj("{'label':'changed','hostname':'10.0.0.1'}"))));
        // The store still shows the old label, because its list changes through a reread and that
        // reread failed.
        QCOMPARE(_hosts->state().first().label, QStringLiteral("web"));
        // Looks at the service's own data, where the new label has arrived.
        const QJsonArray stored = _fake.state().value(QStringLiteral("hosts")).toArray();
        QCOMPARE(stored.first().toObject().value(QStringLiteral("label")).toString(), QStringLiteral("changed"));
    }

    // The group goes; its host keeps naming it, and can still be saved with everything it says.
    void aDeletedGroupStaysOnItsHosts()
    {
        testwait::await(_groups->remove(201));
        QVERIFY(_groups->state().isEmpty());
        // Reads the hosts after the group has gone, so the group id checked below is what the
        // service still sends.
        testwait::await(_hosts->fetch());
        // A copy, because the update below replaces the list that this host came from.
        const Host web = _hosts->state().first();
        QCOMPARE(web.groupId, std::optional<qint64>(201));
        // Starts from the whole record and changes one field. The stale group id is sent back with
        // it, and the service must accept that.
        Json body = web.toJson();
        body["label"] = "web-renamed";
        testwait::await(_hosts->update(web.id, body));
        QCOMPARE(_hosts->state().first().label, QStringLiteral("web-renamed"));
        QCOMPARE(_hosts->state().first().groupId, std::optional<qint64>(201));
    }

    // A colour the views cannot show reads as the default colour and is reported once, not on every read.
    void aMalformedColourIsReportedOnce()
    {
        testwait::await(_hosts->fetch());
        testwait::await(_hosts->fetch());
        // The second seeded host has the colour 'teal', which is replaced in the list by this
        // default.
        QCOMPARE(_hosts->state().at(1).color, QStringLiteral("#6366f1"));
        // Two fetches have read the same bad colour, yet there is one report, holding the host's
        // id and the value that was received.
        QCOMPARE(reportsOf(QStringLiteral("hosts.readColor")),
                 QStringList{QString::fromUtf8(dq("{'host_id':102,'color':'teal'}"))});
    }

    void snippetsFollowTheVault()
    {
        // The vault is still locked here. The list has to load all the same, with the sealed
        // snippets marked instead of left out.
        testwait::await(_snippets->fetch());
        const QList<Snippet> locked = _snippets->state();
        QCOMPARE(locked.size(), 3);
        QCOMPARE(locked[0].command, QStringLiteral("uptime"));
        QVERIFY(!locked[0].decryptError);
        QCOMPARE(locked[1].command, QString());
        QCOMPARE(locked[1].decryptError, std::optional<QString>(QStringLiteral("vault_locked")));
        QCOMPARE(locked[2].decryptError, std::optional<QString>(QStringLiteral("vault_locked")));
        // With the vault locked, the store does not even try to open an item.
        QVERIFY(_vault.opened.isEmpty());
        // A locked vault is a normal state, so it is marked on the snippet and not reported as an
        // error.
        QVERIFY(_sink->events.isEmpty());

        _vault.unlocked = true;
        // Fetches again after the unlocking, so that the sealed snippets are read while the vault
        // can open them.
        testwait::await(_snippets->fetch());
        const QList<Snippet> open = _snippets->state();
        QCOMPARE(open[0].command, QStringLiteral("uptime"));
        QCOMPARE(open[1].command, QStringLiteral("df -h"));
        QCOMPARE(open[1].description, std::optional<QString>(QStringLiteral("disk")));
        QVERIFY(!open[1].decryptError);
        // The mark holds the type of the exception, which sets a failed opening apart from
        // "vault_locked".
        QCOMPARE(open[2].decryptError, std::optional<QString>(QStringLiteral("std::invalid_argument")));
        // Recorded as blob, key and nonce. The snippet stored in the clear is missing, because it
        // has nothing to open.
        QCOMPARE(_vault.opened, QStringList({"snip-blob/sk/sn", "unknown-blob/sk/sn"}));
        // One report, for the item that could not be opened. It says which parts the snippet had,
        // not what they contained.
        QCOMPARE(
            reportsOf(QStringLiteral("snippets.decryptSnippet")),
            QStringList{QString::fromUtf8(dq("{'snippet_id':403,'is_team_snippet':false,"
                                             "'has_encrypted_blob':true,'has_nonce':true,'has_encrypted_key':true}"))});
    }

    // A copy carries its content only sealed: an opened sealed snippet's copy shares its item, a snippet stored in
    // the clear gets a new item (the service refuses a command in the clear), and with the vault locked the
    // clear one is not copied at all.
    void duplicateSendsTheContentOnlySealed()
    {
        _vault.unlocked = true;
        testwait::await(_snippets->fetch());
        // Drops the GET of the fetch, so that the next check sees the requests of the copy alone.
        QVERIFY(_fake.clearRequests());
        testwait::await(_snippets->duplicate(402));
        QCOMPARE(_fake.requestLines(), QStringList({"POST /api/snippets", "GET /api/snippets"}));
        // QJsonObject keeps its keys sorted, so the expected text lists them alphabetically. The
        // blob, key and nonce are those of the original, and confirm_before_run is carried over as
        // true.
        QCOMPARE(QJsonDocument(lastBody(QStringLiteral("POST"))).toJson(QJsonDocument::Compact),
                 dq("{'command':null,'confirm_before_run':true,'description':null,'encrypted_blob':'snip-blob',"
                    "'encrypted_snippet_key':'sk','name':'sealed (Copy)','nonce':'sn'}"));
        testwait::await(_snippets->duplicate(401));
        // This snippet had no item to share, so the vault sealed a new one, whose three names
        // appear here. The command itself is sent as null.
        QCOMPARE(QJsonDocument(lastBody(QStringLiteral("POST"))).toJson(QJsonDocument::Compact),
                 dq("{'command':null,'confirm_before_run':false,'description':null,'encrypted_blob':'sealed-1',"
                    "'encrypted_snippet_key':'key-1','name':'plain (Copy)','nonce':'nonce-1'}"));
        // The command has gone into the new item instead, together with the missing description as
        // null.
        QCOMPARE(_vault.items.value(QStringLiteral("sealed-1")), dq("{'command':'uptime','description':null}"));
        // Three seeded snippets and two copies.
        QCOMPARE(_snippets->state().size(), 5);
        QCOMPARE(_snippets->state().last().name, QStringLiteral("plain (Copy)"));
        QCOMPARE(_snippets->state().last().command, QStringLiteral("uptime")); // opened from the new item
        QCOMPARE(_fake.violations(), QJsonArray());

        QVERIFY(_fake.clearRequests());
        // The id is not in the list, so the copy fails before anything is sent; the request log is
        // checked at the end of the test.
        QVERIFY_THROWS_EXCEPTION(RecordNotFoundError, testwait::await(_snippets->duplicate(999)));
        // Locked after the list was loaded. The clear command is still known to the store, but it
        // can no longer be sealed for the copy.
        _vault.unlocked = false;
        try {
            testwait::await(_snippets->duplicate(401));
            QFAIL("a clear snippet was copied with the vault locked");
        } catch (const VaultLockedError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unlock your vault before saving snippets."));
        }
        // Covers both refused copies: neither a POST nor a reread went out since the log was
        // cleared.
        QVERIFY(_fake.requestLines().isEmpty());
    }

    void keyById_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<QString>("privateKey");
        // The number of reports expected. A locked vault or a key without a usable item gives 0,
        // and a failed opening gives 1.
        QTest::addColumn<int>("reports");
        QTest::addRow("unsealed key as sent") << qint64(301) << true << "PLAIN-KEY" << 0;
        QTest::addRow("sealed key, vault locked: unopened") << qint64(302) << false << "<none>" << 0;
        QTest::addRow("sealed key opened") << qint64(302) << true << "OPENED-KEY" << 0;
        QTest::addRow("item that cannot be opened: unopened, one report") << qint64(303) << true << "<none>" << 1;
        // All three parts are needed for a key to count as sealed. With the item key empty, the
        // vault is not involved and nothing is reported.
        QTest::addRow("empty item key: not sealed, unopened") << qint64(304) << true << "<none>" << 0;
        // The item opens, but its content is a list and not an object, so no private key can be
        // taken from it.
        QTest::addRow("item holding no object: unopened, one report") << qint64(305) << true << "<none>" << 1;
    }

    void keyById()
    {
        QFETCH(qint64, id);
        QFETCH(bool, unlocked);
        QFETCH(QString, privateKey);
        QFETCH(int, reports);
        _vault.unlocked = unlocked;
        // The key is returned even when it cannot be opened; only its private part is missing
        // then.
        const SshKey key = testwait::await(_keys->getById(id));
        QCOMPARE(key.id, id);
        // The placeholder makes a missing private key visibly different from an empty one.
        QCOMPARE(key.privateKey.value_or(QStringLiteral("<none>")), privateKey);
        QCOMPARE(reportsOf(QStringLiteral("keys.decryptKey")).size(), reports);
        // A single request for the one record, without reading the list, whatever the vault's
        // state.
        QCOMPARE(_fake.requestLines(), QStringList{QStringLiteral("GET /api/keys/%1").arg(id)});
        QVERIFY(_keys->state().isEmpty()); // the list is not touched
    }

    // A failed reread inside a device change is reported twice: as the reread and as the change.
    void deviceFailuresAreReportedAndRethrown()
    {
        // Fails the GET alone: the rename's PUT succeeds, and its reread then runs into the 500.
        // This is how one call comes to be reported under two operations.
        QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/machines"}, {"status", 500}}).isEmpty());
        QVERIFY_THROWS_EXCEPTION(ApiException, testwait::await(_devices->rename(QStringLiteral("node-1"), "x")));
        QCOMPARE(reportsOf(QStringLiteral("machines.fetch")).size(), 1);
        QCOMPARE(reportsOf(QStringLiteral("machines.rename")),
                 QStringList{QString::fromUtf8(dq("{'machine_id':'node-1'}"))});
        // Leaves the method out, so the row does not depend on which one the call uses.
        QVERIFY(!_fake.override(QJsonObject{{"path", "/api/machines/auth-key"}, {"status", 503}}).isEmpty());
        QVERIFY_THROWS_EXCEPTION(ApiException, testwait::await(_devices->generateAuthKey()));
        QCOMPARE(reportsOf(QStringLiteral("machines.generateAuthKey")).size(), 1);
    }

    // The registry builds the stores from the core's facilities: the tab list closes a deleted host's tabs and the
    // key and snippet stores open and seal items with the vault holder's pair, only while it is unlocked.
    void providersBuildTheStores()
    {
        ProviderRegistry registry;
        // Hands in the reporter and the client alone, so the vault opener and the tab list read
        // below are the registry's own.
        provideCore(registry, CoreFacilities{.reporter = _reporter.get(), .api = _api.get()});
        HostsNotifier& hosts = registry.read(hostsProvider);
        testwait::await(hosts.remove(102)); // the real tab list: no tab of the host is open
        QCOMPARE(idsOf(hosts.state()), QStringList{QStringLiteral("101")});
        QVERIFY(&registry.read(groupsProvider) == &registry.read(groupsProvider));

        // Taken once and used throughout. The same opener has to follow the vault as it is
        // unlocked and locked, without being read again.
        VaultItemOpener& opener = registry.read(vaultItemOpenerProvider);
        const SodiumCryptoService crypto;
        const std::shared_ptr<VaultKeyPair> pair = crypto.randomBoxKeyPair();
        const Json item = Json{{"name", "deploy"}, {"privateKey", "secret text"}};
        // Sealed with the real cryptography to the public half of the pair, outside the registry,
        // so it needs no unlocked vault.
        const SealedItem sealed = crypto.encryptVaultItem(item, pair->publicKeyBase64());
        const auto openSealed = [&] {
            // The sealed parts are optional values; encryptVaultItem() has just filled them, so
            // they can be read directly.
            return testwait::await(opener.openItem(*sealed.blob, *sealed.key, *sealed.nonce));
        };
        // Used before the unlocking and again after the locking, so both locked states must give
        // the same refusal.
        const auto expectLocked = [&] {
            QVERIFY(!opener.isUnlocked());
            try {
                openSealed();
                QFAIL("a locked vault opened an item");
            } catch (const std::exception& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Vault is locked."));
            }
        };
        expectLocked();
        QVERIFY_THROWS_EXCEPTION(VaultLockedError, testwait::await(opener.sealItem(item)));
        // Hands the pair to the vault's holder, not to the opener. The checks that follow show
        // that the opener takes its keys from there.
        registry.read(vaultProvider).unlock(pair);
        QVERIFY(opener.isUnlocked());
        QCOMPARE(openSealed(), item);
        // A new item is sealed to the vault's own key: the pair opens it.
        const SealedItem resealed = testwait::await(opener.sealItem(item));
        // Sealing the same content twice must not give the same blob, or equal items could be
        // recognised without opening them.
        QVERIFY(resealed.blob != sealed.blob);
        // Opened directly with the pair, past the opener, to show which key the item was sealed
        // to.
        QCOMPARE(crypto.decryptVaultItem(*resealed.blob, *resealed.key, *resealed.nonce, *pair), item);
        registry.read(vaultProvider).lock();
        expectLocked();
        QVERIFY(&registry.read(keysProvider) == &registry.read(keysProvider));

        // A second registry, because an override is refused once a provider has been read, and the
        // first one has already made its opener.
        ProviderRegistry wired;
        provideCore(wired, CoreFacilities{.reporter = _reporter.get(), .api = _api.get()});
        // Converted to the interface that the provider stands for, since the fake is of a derived
        // type.
        wired.overrideWith(vaultItemOpenerProvider, static_cast<VaultItemOpener&>(_vault));
        wired.overrideWith(hostTabsCloserProvider, static_cast<HostTabsCloser&>(_tabs));
        testwait::await(wired.read(keysProvider).fetch());
        // All five seeded keys are listed: one that cannot be opened is still a row that can be
        // read.
        QCOMPARE(wired.read(keysProvider).state().size(), 5);
        testwait::await(wired.read(hostsProvider).remove(101));
        // The recording tab list was called once, so the store was built with the override and not
        // with the registry's own tab list.
        QCOMPARE(_tabs.log.size(), 1);
    }

    void identifiersAsOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        // The same id is written in two ways, as a path segment and as a query value; the rows
        // show where the two differ.
        QTest::addColumn<QString>("query");
        QTest::addRow("plain") << "node-1_a~"
                               << "node-1_a~"
                               << "node-1_a~";
        // The dots are escaped in the path, where ".." would mean the parent folder. In a query
        // value dots have no such meaning and stay, while the slashes are escaped in both.
        QTest::addRow("slash and dot segments") << "../a/b"
                                                << "%2E%2E%2Fa%2Fb"
                                                << "..%2Fa%2Fb";
        QTest::addRow("query and fragment marks") << "x?y#z"
                                                  << "x%3Fy%23z"
                                                  << "x%3Fy%23z";
        // Unescaped, the "&" and "=" would end the value and start a second field named target.
        QTest::addRow("another query field") << "c1&target=settings"
                                             << "c1%26target%3Dsettings"
                                             << "c1%26target%3Dsettings";
        // The plus sign must become %2B, since many readers of a query take a bare plus for a
        // blank.
        QTest::addRow("blank, plus and percent") << "1 +%"
                                                 << "1%20%2B%25"
                                                 << "1%20%2B%25";
        // The letter takes two bytes in UTF-8, C3 and BC, and each byte is escaped separately.
        QTest::addRow("non-ASCII as UTF-8") << QStringLiteral("\u00fc") << "%C3%BC"
                                            << "%C3%BC";
    }

    void identifiersAsOneSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        QFETCH(QString, query);
        QCOMPARE(pathSegment(id), segment);
        QCOMPARE(queryValue(id), query);
    }

    void vpnUpdates_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("devices"); // "name:online" after the update; "-" when nothing was published
        QTest::addRow("status by exact name") << "connected"
                                              << "Laptop"
                                              << ""
                                              << "Laptop:1,odd id:0";
        // Without an address the name has to match exactly, so no device goes online. The list is
        // still published, which is why the row expects the devices and not "-".
        QTest::addRow("name in another case changes nothing") << "connected"
                                                              << "laptop"
                                                              << ""
                                                              << "Laptop:0,odd id:0";
        // The name does not match in this case, but the address does, and that is enough to set
        // the device online.
        QTest::addRow("status by address") << "connected"
                                           << "laptop"
                                           << "100.64.0.1"
                                           << "Laptop:1,odd id:0";
        // Unlike a status update, a removal ignores case and the blanks around the name.
        QTest::addRow("remove by name in any case") << "remove"
                                                    << " LAPTOP "
                                                    << ""
                                                    << "odd id:0";
        QTest::addRow("remove by address") << "remove"
                                           << ""
                                           << " 100.64.0.1 "
                                           << "odd id:0";
        // Both are empty once trimmed. They must not match the second device, which has no
        // address, so nothing is removed.
        QTest::addRow("remove with both blank publishes nothing") << "remove"
                                                                  << " "
                                                                  << " "
                                                                  << "-";
    }

    void vpnUpdates()
    {
        QFETCH(QString, operation);
        QFETCH(QString, hostname);
        QFETCH(QString, ip);
        QFETCH(QString, devices);
        // Loads the two seeded devices, both offline at first.
        testwait::await(_devices->fetch());
        QSignalSpy published(_devices.get(), &StateHolderBase::changed);
        if (operation == QLatin1String("remove"))
            _devices->removeVpnDevice(hostname, ip);
        else
            _devices->updateVpnStatus(hostname, operation, ip);
        // In the status rows the operation's name is itself the status handed to updateVpnStatus()
        // above.
        QStringList shown;
        for (const Device& m : _devices->state())
            shown << m.name + (m.online ? QStringLiteral(":1") : QStringLiteral(":0"));
        // The dash stands for no publication at all, so a list published unchanged can be told
        // from one not published.
        QCOMPARE(published.count() == 0 ? QStringLiteral("-") : shown.join(QLatin1Char(',')), devices);
    }
};

QTEST_GUILESS_MAIN(TestStores)
#include "tst_stores.moc"
