// The dashboard's figures: the lenient readers as tables, and its nine reads against the fake account service
// (all in flight together, a failed read reported with its path and counted as empty).
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"

#include "providers/home/DashboardNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace korvane;

namespace {

Json json(const char* text)
{
    // The result is dereferenced without a check, so the text must be JSON that parses. The
    // callers pass the literals of the invitation rows.
    return *parseBoundedJson(text);
}

} // namespace

// Qt Test calls init before each test function and again before each data row, so a row starts
// with its own sink, reporter and API client. The fake service is the part they share: it is
// started once and reset between rows.
class TestDashboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init();
    void newInvitations_data();
    void newInvitations();
    void firstName_data();
    void firstName();
    void load_data();
    void load();
    void readsRunTogether();
    void goneDashboardPublishesNothing();

private:
    // The reports taken since init, as "operation path".
    QStringList reports() const;

    // Declared before the client, so it is destroyed after it: members go in reverse order.
    FakeAccountService _fake;
    // Not owned: it points into the sink that _reporter holds, and init replaces the two together.
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
};

void TestDashboard::init()
{
    QVERIFY(_fake.reset());
    auto sink = std::make_unique<RecordingSentrySink>();
    // The pointer has to be taken before the move below, which leaves the local unique_ptr null.
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _api = std::make_unique<ApiService>(_fake.apiUrl());
    _api->setToken(_fake.signedInToken());
    // A failed sign-in stops the row here, since Qt Test skips the test function when init fails.
    // Otherwise it would surface later as wrong counts.
    QVERIFY(_api->token() && !_api->token()->isEmpty());
}

// Joins operation and path with one space, in the order the sink received the events. An event
// without a path keeps the trailing space, so it cannot equal an expected entry by accident.
QStringList TestDashboard::reports() const
{
    QStringList out;
    for (const SentryEvent& event : _sink->events) {
        const QString path = event.korvaneContext && event.korvaneContext->contains("path")
            ? QString::fromStdString(event.korvaneContext->at("path").get<std::string>())
            : QString();
        out << event.operation.value_or(QString()) + QLatin1Char(' ') + path;
    }
    return out;
}

void TestDashboard::newInvitations_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<int>("expected");
    // Of the four entries the first alone counts: case is ignored, "accepted" is another status,
    // the third has no status, and the last is a bare string instead of an object.
    QTest::addRow("capital NEW, accepted, no status, plain text: one")
        << R"([{"status":"NEW"},{"status":"accepted"},{"id":3},"new"])" << 1;
    QTest::addRow("mixed case counts") << R"([{"status":"New"},{"status":"nEw"}])" << 2;
    // The status is compared untrimmed, so " new " with its spaces is not "new".
    QTest::addRow("spaces around do not") << R"([{"status":" new "}])" << 0;
    QTest::addRow("null status does not") << R"([{"status":null}])" << 0;
    // A lone object gives 0 even though its own status would match: entries are looked for in a
    // list.
    QTest::addRow("not a list") << R"({"status":"new"})" << 0;
}

void TestDashboard::newInvitations()
{
    QFETCH(QString, entries);
    // Just the invitations are filled in; the other results keep their defaults, so the count can
    // come from nowhere else.
    DashboardResults results;
    results.invitations = json(entries.toUtf8().constData());
    QTEST(DashboardData::fromResults(results).newInvitationCount, "expected");
}

void TestDashboard::firstName_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("expected");
    // Leading blanks are skipped and the name ends at the next whitespace, so "Ada" is left,
    // without the tab or the second word.
    QTest::addRow("two words with extra spaces") << std::optional<QString>("  Ada \t  Lovelace  ") << "Ada";
    QTest::addRow("one word") << std::optional<QString>("Grace") << "Grace";
    QTest::addRow("blank") << std::optional<QString>("   ") << "";
    // A missing name gives an empty string, the same as a blank one.
    QTest::addRow("none") << std::optional<QString>() << "";
}

void TestDashboard::firstName()
{
    QFETCH(std::optional<QString>, name);
    QTEST(firstNameOf(name), "expected");
}

void TestDashboard::load_data()
{
    QTest::addColumn<QJsonArray>("overrides");
    QTest::addColumn<DashboardData>("expected");
    QTest::addColumn<QStringList>("reported");
    // The seeded account below: 2 hosts, 1 snippet, 3 keys, 1 device, 2 rules, 1 team, invitations 1 new of 2,
    // 1 accepted, 4 unread.
    const DashboardData all{.teamCount = 1,
                            .newInvitationCount = 1,
                            .acceptedInvitationCount = 1,
                            .unreadMessageCount = 4,
                            .hostCount = 2,
                            .snippetCount = 1,
                            .deviceCount = 1,
                            .keyCount = 3,
                            .forwardingRuleCount = 2};
    // Takes a pointer to a member and returns a copy of `all` with that count at 0. For hostCount
    // the hosts go from 2 to 0 while the 3 keys and the rest stay, so a row also proves that one
    // failed read leaves the other counts alone.
    auto without = [&](auto field) {
        DashboardData d = all;
        d.*field = 0;
        return d;
    };
    QTest::addRow("every read answers") << QJsonArray{} << all << QStringList{};
    // The override names the full path, the report the path below /api.
    QTest::addRow("/hosts fails: 0 hosts and one report with its path")
        << QJsonArray{QJsonObject{{"path", "/api/hosts"}, {"status", 500}}} << without(&DashboardData::hostCount)
        << QStringList{"dashboard.safeList /hosts"};
    // Valid JSON of the wrong shape is a failed read too: the two entries inside the object are
    // not counted, and the seeded 3 keys do not show.
    QTest::addRow("/keys answers an object")
        << QJsonArray{QJsonObject{{"path", "/api/keys"}, {"json", QJsonObject{{"keys", QJsonArray{1, 2}}}}}}
        << without(&DashboardData::keyCount) << QStringList{"dashboard.safeList /keys"};
    QTest::addRow("/messages/unread answers a list")
        << QJsonArray{QJsonObject{{"path", "/api/messages/unread"}, {"json", QJsonArray{1}}}}
        << without(&DashboardData::unreadMessageCount) << QStringList{"dashboard.safeMap /messages/unread"};
    // The text "4" is read as the number 4, which equals the seeded count, so the expected data is
    // unchanged and nothing is reported.
    QTest::addRow("unread_count as text")
        << QJsonArray{QJsonObject{{"path", "/api/messages/unread"}, {"json", QJsonObject{{"unread_count", "4"}}}}}
        << all << QStringList{};
    // An object is the right shape, so a missing count is a plain 0 without a report, unlike the
    // list above.
    QTest::addRow("unread object without the count")
        << QJsonArray{QJsonObject{{"path", "/api/messages/unread"}, {"json", QJsonObject{}}}}
        << without(&DashboardData::unreadMessageCount) << QStringList{};
    QTest::addRow("/port-forwarding is not JSON")
        << QJsonArray{QJsonObject{{"path", "/api/port-forwarding"}, {"text", "<html>"}}}
        << without(&DashboardData::forwardingRuleCount) << QStringList{"dashboard.safeList /port-forwarding"};
}

void TestDashboard::load()
{
    QFETCH(QJsonArray, overrides);
    QFETCH(DashboardData, expected);
    QFETCH(QStringList, reported);
    // One invitation is "new" and one "declined", which gives the expected 1 new; the accepted
    // ones come from a list of their own.
    QVERIFY(_fake.seed(QJsonObject{
        {"hosts", QJsonArray{QJsonObject{{"label", "a"}}, QJsonObject{{"label", "b"}}}},
        {"snippets", QJsonArray{QJsonObject{{"name", "s"}}}},
        {"keys", QJsonArray{QJsonObject{{"name", "k1"}}, QJsonObject{{"name", "k2"}}, QJsonObject{{"name", "k3"}}}},
        {"machines", QJsonArray{QJsonObject{{"name", "m"}}}},
        {"port_forwarding", QJsonArray{QJsonObject{{"name", "r1"}}, QJsonObject{{"name", "r2"}}}},
        {"teams", QJsonArray{QJsonObject{{"name", "t"}}}},
        {"team_invitations", QJsonArray{QJsonObject{{"status", "new"}}, QJsonObject{{"status", "declined"}}}},
        {"team_invitations_accepted", QJsonArray{QJsonObject{{"status", "accepted"}}}},
        {"unread_messages", QJsonObject{{FakeAccountService::demoEmail(), 4}}},
    }));
    // An empty answer means the override was not taken; the row stops rather than run without its
    // fault.
    for (const QJsonValue& o : overrides)
        QVERIFY(!_fake.override(o.toObject()).isEmpty());

    DashboardNotifier dashboard(*_api, *_reporter);
    // The state is already loading before load() is called, so zeros are not shown as figures
    // first.
    QVERIFY(dashboard.state().loading);
    testwait::await(dashboard.load());
    const DashboardState& state = dashboard.state();
    QVERIFY(!state.loading);
    QCOMPARE(state.error, std::nullopt); // a failed read shows no error
    QVERIFY(state.data == expected);
    QCOMPARE(reports(), reported);
}

void TestDashboard::readsRunTogether()
{
    // Every read stalls until the time limit. Read one after another, a single request would reach the service
    // before the first time-out; started together, the client's six connections to one host fill up at once
    // (Qt's HTTP/1.1 limit; the other three wait in its queue), and all nine end at the same time limit. The
    // limit leaves a loaded machine time to send all six; what is counted is what the service holds when the
    // first read gives up, not how soon.
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/*"}, {"stall", true}}).isEmpty());
    // Cleared last, so the count below holds the dashboard's requests and none from the setup.
    QVERIFY(_fake.clearRequests());
    _api->setTimeout(std::chrono::seconds(10));
    DashboardNotifier dashboard(*_api, *_reporter);
    QList<bool> loadingSeen;
    dashboard.watch(&dashboard, [&](const DashboardState& s) { loadingSeen << s.loading; });
    QCoro::Task<> load = dashboard.load();
    QTRY_VERIFY(!reports().isEmpty());
    const qsizetype sent = _fake.requests().size();
    QVERIFY2(sent >= 6, qPrintable(QString::number(sent)));
    testwait::await(std::move(load));
    // One change to loading and one at the end: the nine results are published together, not one
    // by one.
    QCOMPARE(loadingSeen, (QList<bool>{true, false}));
    QVERIFY(dashboard.state().data == DashboardData{});
    // The reads may end in any order, so the reports are sorted before they are compared.
    QStringList reported = reports();
    reported.sort();
    QCOMPARE(reported,
             (QStringList{"dashboard.safeList /hosts", "dashboard.safeList /keys", "dashboard.safeList /machines",
                          "dashboard.safeList /port-forwarding", "dashboard.safeList /snippets",
                          "dashboard.safeList /teams", "dashboard.safeList /teams/invitations",
                          "dashboard.safeList /teams/invitations/accepted", "dashboard.safeMap /messages/unread"}));
}

void TestDashboard::goneDashboardPublishesNothing()
{
    // The delay keeps the reads in flight while the dashboard is destroyed below; they still
    // answer normally.
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/*"}, {"delay_ms", 300}}).isEmpty());
    int published = 0;
    {
        auto dashboard = std::make_unique<DashboardNotifier>(*_api, *_reporter);
        QObject::connect(dashboard.get(), &StateHolderBase::changed, [&] { ++published; });
        // The coroutine runs up to its first wait inside this call, so the loading state is
        // published before load() returns.
        QCoro::Task<> load = dashboard->load();
        QCOMPARE(published, 1); // loading
        dashboard.reset();      // the view went while its reads ran
        // The task outlives its dashboard. Awaiting it lets the reads finish and the coroutine run
        // to its end with the object gone.
        testwait::await(std::move(load));
    }
    QCOMPARE(published, 1);
    QVERIFY(_sink->events.isEmpty()); // the reads themselves succeeded
}

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
