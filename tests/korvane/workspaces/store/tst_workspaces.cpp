// The workspaces holder against the fake account service. Each row seeds the account's workspaces, runs a
// script of operations and compares what the holder published last and which requests reached the service.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"

#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/ApiService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace korvane;

namespace {

// The seed in init() ties this token to the email, and every row's workspaces are owned by that
// email.
const QString kToken = QStringLiteral("workspaces-test-token");
const QString kEmail = QStringLiteral("ws@korvane.test");

// "id:name/order" rows for seeding.
struct Row {
    // The fields become the id, name and sort_order of a seeded record.
    qint64 id;
    QString name;
    qint64 order;
};
using Rows = QList<Row>;

// One step of a script: "refresh", "create <name>", "rename <id> <name>", "delete <id>", "select <id>",
// "fail <METHOD>" (the next request of that method to /workspaces answers 500 "boom"), "answer <json>" (the
// next PUT answers that record).
using Script = QStringList;

// Joins the workspaces in published order, as in "13:c 11:a 12:b". The sort order value is not
// printed, so it shows through the sequence alone.
QString listed(const WorkspacesState& s)
{
    QStringList out;
    for (const Workspace& w : s.workspaces)
        out << QString::number(w.id) + QLatin1Char(':') + w.name;
    return out.join(QLatin1Char(' '));
}

} // namespace

// Lets QtTest hold the seeded rows in a table column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Rows)

class TstWorkspaces : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;

    // Turns the service's log into short lines such as POST /workspaces {"name":"Ops"}. Requests
    // to other paths are left out, so they cannot disturb the comparison.
    QStringList workspaceRequests()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.requests()) {
            const QJsonObject r = v.toObject();
            const QString path = r.value(QStringLiteral("path")).toString();
            // mid(4) below cuts the leading "/api". The body is added only when there is one, and
            // its spaces are removed so that the JSON layout does not matter.
            if (path.startsWith(QLatin1String("/api/workspaces")))
                out << r.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + path.mid(4) +
                        (r.value(QStringLiteral("body")).toString().isEmpty()
                             ? QString()
                             : QLatin1Char(' ') + r.value(QStringLiteral("body")).toString().remove(' '));
        }
        return out;
    }

private slots:
    // Runs once before all rows; if the fake service does not start, no row runs.
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
    }
    void init()
    {
        // Runs before every row. The reset comes first so that the account and token seeded next
        // are the only ones the row starts with.
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"email", kEmail}, {"workspace", false}}}},
                                       {"tokens", QJsonObject{{kToken, kEmail}}}}));
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        // A new client for each row keeps the token and any other client state from passing
        // between rows.
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
    }
    void cleanup() { _api.reset(); }

    void script_data()
    {
        QTest::addColumn<Rows>("seeded");
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("list");     // "id:name" in published order
        // Selected is the stored id; effective is the workspace that selectedWorkspace() resolves
        // it to. They differ when the stored id is not in the list.
        QTest::addColumn<qint64>("selected");  // -1: none
        QTest::addColumn<qint64>("effective"); // selectedWorkspace(); -1: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("requests"); // after the seeding refresh, if any

        // Seeded out of order on purpose. c has order 0 and comes first; a and b tie at 1, so the
        // lower id 11 goes before 12, giving 13, 11, 12.
        const Rows three{{12, "b", 1}, {11, "a", 1}, {13, "c", 0}};
        QTest::newRow("refresh: sort order, then id; first selected")
            << three << Script{"refresh"} << "13:c 11:a 12:b" << qint64(13) << qint64(13) << ""
            << QStringList{"GET /workspaces"};
        QTest::newRow("refresh keeps a selection still listed")
            << three << Script{"refresh", "select 12", "refresh"} << "13:c 11:a 12:b" << qint64(12) << qint64(12) << ""
            << QStringList{"GET /workspaces", "GET /workspaces"};
        // The refresh replaces the stored 99 with 13, the first listed id, because 99 is not in
        // the new list.
        QTest::newRow("refresh without the selected one selects the first")
            << three << Script{"refresh", "select 99", "refresh"} << "13:c 11:a 12:b" << qint64(13) << qint64(13) << ""
            << QStringList{"GET /workspaces", "GET /workspaces"};
        // Without a second refresh the stored id stays 99 and only the lookup falls back to 13.
        // Selecting sends no request.
        QTest::newRow("select of an id not listed: the first is the effective one")
            << three << Script{"refresh", "select 99"} << "13:c 11:a 12:b" << qint64(99) << qint64(13) << ""
            << QStringList{"GET /workspaces"};
        QTest::newRow("refresh of an empty account clears the selection")
            << Rows{} << Script{"select 5", "refresh"} << "" << qint64(-1) << qint64(-1) << ""
            << QStringList{"GET /workspaces"};
        // The step passes "  Ops  " to create. The log has its spaces removed, so it is the
        // published "4:Ops" that shows the trimming. The fake service gives the new record the id
        // 4.
        QTest::newRow("create trims, sorts and selects the new one even when it sorts last")
            << Rows{{3, "x", 0}} << Script{"refresh", "create   Ops  "} << "3:x 4:Ops" << qint64(4) << qint64(4) << ""
            << QStringList{"GET /workspaces", "POST /workspaces {\"name\":\"Ops\"}"};
        QTest::newRow("create with a blank name: error, no request")
            << Rows{{3, "x", 0}} << Script{"refresh", "create    "} << "3:x" << qint64(3) << qint64(3)
            << "Workspace name is required." << QStringList{"GET /workspaces"};
        // After the id, the name is a single space, which counts as blank just as it does for
        // create.
        QTest::newRow("rename with a blank name: error, no request")
            << Rows{{3, "x", 0}} << Script{"refresh", "rename 3  "} << "3:x" << qint64(3) << qint64(3)
            << "Workspace name is required." << QStringList{"GET /workspaces"};
        // The answer carries sort order 9, which would put workspace 3 after workspace 4 with its
        // 5. The list still starts with 3, so a rename replaces the entry in place without sorting
        // again.
        QTest::newRow("rename keeps the order although the answer sorts elsewhere")
            << Rows{{3, "x", 0}, {4, "y", 5}}
            << Script{"refresh", "answer {\"id\":3,\"name\":\"first\",\"sort_order\":9}", "rename 3 first"}
            << "3:first 4:y" << qint64(3) << qint64(3) << ""
            << QStringList{"GET /workspaces", "PUT /workspaces/3 {\"name\":\"first\"}"};
        // With 11 gone the list is 13, 12, so the selection moves to 13, the first entry and not
        // the neighbour of the deleted one.
        QTest::newRow("delete of the selected one selects the first remaining")
            << three << Script{"refresh", "select 11", "delete 11"} << "13:c 12:b" << qint64(13) << qint64(13) << ""
            << QStringList{"GET /workspaces", "DELETE /workspaces/11"};
        QTest::newRow("delete of another keeps the selection")
            << three << Script{"refresh", "select 12", "delete 13"} << "11:a 12:b" << qint64(12) << qint64(12) << ""
            << QStringList{"GET /workspaces", "DELETE /workspaces/13"};
        QTest::newRow("delete of the last one: error, no request")
            << Rows{{3, "x", 0}} << Script{"refresh", "delete 3"} << "3:x" << qint64(3) << qint64(3)
            << "The last workspace cannot be deleted." << QStringList{"GET /workspaces"};
        // The failed GET still reaches the service, so it is in the expected requests. The error
        // text is the message field of the 500 answer.
        QTest::newRow("a failed refresh keeps list and selection and shows the service's message")
            << three << Script{"refresh", "select 12", "fail GET", "refresh"} << "13:c 11:a 12:b" << qint64(12)
            << qint64(12) << "boom" << QStringList{"GET /workspaces", "GET /workspaces"};
        QTest::newRow("a failed create changes nothing but the error")
            << Rows{{3, "x", 0}} << Script{"refresh", "fail POST", "create ops"} << "3:x" << qint64(3) << qint64(3)
            << "boom" << QStringList{"GET /workspaces", "POST /workspaces {\"name\":\"ops\"}"};
        QTest::newRow("a failed delete keeps the workspace")
            << three << Script{"refresh", "fail DELETE", "delete 13"} << "13:c 11:a 12:b" << qint64(13) << qint64(13)
            << "boom" << QStringList{"GET /workspaces", "DELETE /workspaces/13"};
        // The blank create sets the error without a POST, which is why none is logged. The
        // successful rename then leaves the error empty.
        QTest::newRow("the next success clears the error; select alone does not")
            << Rows{{3, "x", 0}, {4, "y", 0}} << Script{"refresh", "create  ", "select 4", "rename 4 z"} << "3:x 4:z"
            << qint64(4) << qint64(4) << "" << QStringList{"GET /workspaces", "PUT /workspaces/4 {\"name\":\"z\"}"};
    }
    void script()
    {
        QFETCH(Rows, seeded);
        QFETCH(Script, script);
        QFETCH(QString, list);
        QFETCH(qint64, selected);
        QFETCH(qint64, effective);
        QFETCH(QString, error);
        QFETCH(QStringList, requests);

        QJsonArray rows;
        // user_email ties each record to the account the token belongs to.
        for (const Row& r : seeded)
            rows.append(QJsonObject{{"id", r.id}, {"name", r.name}, {"sort_order", r.order}, {"user_email", kEmail}});
        QVERIFY(_fake.seed(QJsonObject{{"workspaces", rows}}));
        // The log starts empty here, so the expected list holds every workspace request the script
        // makes, its refreshes included.
        QVERIFY(_fake.clearRequests());

        WorkspacesNotifier holder(*_api, *_reporter);
        QList<bool> loading;
        // Records isLoading at each publication, so that the short loading phases can be counted
        // after the script has ended.
        holder.watch(&holder, [&](const WorkspacesState& s) { loading << s.isLoading; });
        // Returns a copy, so the argument stays valid while an operation changes the list. An id
        // that is not listed gives a Workspace with just the id set, which is how "select 99" and
        // the "select 5" before any refresh work.
        auto byId = [&](qint64 id) {
            for (const Workspace& w : holder.state().workspaces)
                if (w.id == id)
                    return w;
            Workspace w;
            w.id = id;
            return w;
        };
        // Once set, this stays set for the rest of the script, so a script should have no
        // successful create after "fail POST".
        bool failingPost = false;
        for (const QString& step : script) {
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            // Everything after the first space is kept as it is, further spaces included, so
            // "create    " yields three spaces and tests the blank check.
            const QString rest = step.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("refresh")) {
                // Each operation is awaited before the next step, so requests are logged in script
                // order.
                testwait::await(holder.refresh());
            } else if (verb == QLatin1String("create")) {
                // create reports success only for a name that is not blank and a POST that was not
                // told to fail.
                const bool expected = !rest.trimmed().isEmpty() && !failingPost;
                QCOMPARE(testwait::await(holder.create(rest)), expected);
            } else if (verb == QLatin1String("rename")) {
                const qint64 id = rest.section(QLatin1Char(' '), 0, 0).toLongLong();
                const QString name = rest.section(QLatin1Char(' '), 1);
                // Success is expected for every name that is not blank, so a script with "fail
                // PUT" would need another condition here.
                QCOMPARE(testwait::await(holder.rename(byId(id), name)), !name.trimmed().isEmpty());
            } else if (verb == QLatin1String("delete")) {
                // The result is not compared; a refused or failed delete shows in the list, the
                // error and the requests.
                testwait::await(holder.remove(byId(rest.toLongLong())));
            } else if (verb == QLatin1String("select")) {
                holder.select(byId(rest.toLongLong()));
            } else if (verb == QLatin1String("answer")) {
                // The pattern ends in "*" so that it also covers paths with an id, such as
                // /api/workspaces/3. It is used once, so the step must come before the rename it
                // is meant for.
                QVERIFY(!_fake
                             .override(QJsonObject{{"method", "PUT"},
                                                   {"path", "/api/workspaces*"},
                                                   {"status", 200},
                                                   {"json", QJsonDocument::fromJson(rest.toUtf8()).object()},
                                                   {"times", 1}})
                             .isEmpty());
            } else if (verb == QLatin1String("fail")) {
                failingPost = failingPost || rest == QLatin1String("POST");
                // Like "answer", this arms a single reply and must come before the step that
                // should fail; later requests are answered normally again.
                QVERIFY(!_fake
                             .override(QJsonObject{{"method", rest},
                                                   {"path", "/api/workspaces*"},
                                                   {"status", 500},
                                                   {"json", QJsonObject{{"message", "boom"}}},
                                                   {"times", 1}})
                             .isEmpty());
            } else {
                // A misspelt verb fails the row, where skipping it could let the row pass without
                // the step.
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }

        const WorkspacesState& s = holder.state();
        QCOMPARE(listed(s), list);
        // -1 and the empty string stand for "none" in the table, so unset values are mapped to
        // them before comparing.
        QCOMPARE(s.selectedWorkspaceId.value_or(-1), selected);
        QCOMPARE(s.selectedWorkspace() ? s.selectedWorkspace()->id : -1, effective);
        QCOMPARE(s.error.value_or(QString()), error);
        QVERIFY(!s.isLoading);
        QCOMPARE(workspaceRequests(), requests);
        // isLoading is set only around a refresh: every refresh publishes true then false.
        const auto refreshes = script.count(QStringLiteral("refresh"));
        // Failed refreshes count too. Any other operation that published isLoading as true would
        // push the count above the number of refresh steps.
        QCOMPARE(loading.count(true), refreshes);
    }

    void copyFlagsWinOverValues()
    {
        WorkspacesState s;
        s.selectedWorkspaceId = 4;
        s.error = QStringLiteral("old");
        // A plain unset value means "keep", so clearing needs flags of its own. Given both a value
        // and its flag, the flag wins: neither 9 nor "new" is stored.
        const WorkspacesState next = s.copyWith({.selectedWorkspaceId = 9,
                                                 .error = QStringLiteral("new"),
                                                 .clearSelectedWorkspace = true,
                                                 .clearError = true});
        QVERIFY(!next.selectedWorkspaceId);
        QVERIFY(!next.error);
        // Only isLoading is given, so the selection 4 and the error "old" carry over from the
        // source state.
        const WorkspacesState kept = s.copyWith({.isLoading = true});
        QCOMPARE(kept.selectedWorkspaceId, std::optional<qint64>(4));
        QCOMPARE(kept.error, std::optional<QString>(QStringLiteral("old")));
        QVERIFY(kept.isLoading);
    }
};

// The guiless main creates a core application, enough for the event loop, so the test runs without
// a display.
QTEST_GUILESS_MAIN(TstWorkspaces)
#include "tst_workspaces.moc"
