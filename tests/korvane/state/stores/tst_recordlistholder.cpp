// The record-list holder that every account record store is made of, once for the template: a plain holder of
// host groups (no store hooks) against the fake account service. Every change is followed by a full reread;
// the live refresh (the fetch a push starts) publishes what another device changed; a failed request or an
// answer that is no list fails the operation with its error and leaves the published list as it was.

#include "AwaitTask.h"
#include "FakeAccountService.h"

#include "models/HostGroup.h"
#include "models/JsonFields.h"
#include "providers/state/RecordListHolder.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

using namespace korvane;

namespace {

// The sign-in shared by the fake service and its clients. init() seeds it for the demo account and
// sets it on the ApiService behind the holder; the test with a second device sets it on another
// ApiService, so both clients act on the same account and one can see what the other changed.
const QString kToken = QStringLiteral("record-list-token");

// Reads a fixture written with single quotes. The brackets put around it let any JSON value be
// parsed as a document, and the first element is then taken out again. Each apostrophe becomes a
// double quote, so a fixture text cannot contain one.
QJsonValue jv(const char* text)
{
    return QJsonDocument::fromJson("[" + QByteArray(text).replace('\'', '"') + "]").array().at(0);
}

// The same quoting for the Json type that the holder and ApiService take as a request body.
Json nj(const char* text)
{
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}

// Gives each group as "id:name", for example "201:prod", in list order, so a comparison checks the
// order as well as the contents.
QStringList namesOf(const QList<HostGroup>& groups)
{
    QStringList out;
    for (const HostGroup& g : groups)
        out << QString::number(g.id) + QLatin1Char(':') + g.name;
    return out;
}

using Operation = std::function<QCoro::Task<>(RecordListHolder<HostGroup>&)>;

const std::map<QString, Operation>& operations()
{
    // Built on the first call and kept. The test rows name an operation by its key, and at()
    // throws on an unknown key, so a misspelt row fails instead of testing nothing.
    static const std::map<QString, Operation> all{
        {"fetch", [](RecordListHolder<HostGroup>& h) { return h.fetch(); }},
        {"create", [](RecordListHolder<HostGroup>& h) { return h.create(nj("{'name':'stage'}")); }},
        {"update", [](RecordListHolder<HostGroup>& h) { return h.update(201, nj("{'name':'production'}")); }},
        {"remove", [](RecordListHolder<HostGroup>& h) { return h.remove(201); }},
    };
    return all;
}

} // namespace

// Each test gets a new client and a new holder against one fake server that runs for the whole
// class. The holder is built from the client and the reporter, so both have to outlive it: the
// reporter is declared before it, and cleanup() releases the holder ahead of the client.
class TestRecordListHolder : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    std::unique_ptr<ApiService> _api;
    SentryReporter _reporter{SentryOptions{}, nullptr};
    std::unique_ptr<RecordListHolder<HostGroup>> _holder;

private slots:
    // Runs once. If the server does not start, QtTest skips the remaining tests instead of letting
    // each fail on its own.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    void init()
    {
        // Clears what the previous test left on the shared server before the two groups are
        // seeded. Without it, created or renamed groups would leak into the next test.
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{
            {QStringLiteral("tokens"), QJsonObject{{kToken, FakeAccountService::demoEmail()}}},
            {QStringLiteral("groups"),
             jv("[{'id':201,'name':'prod','color':'#ef4444'},{'id':202,'name':'lab','color':'#22c55e'}]")},
        }));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        // The path is given without "/api"; the fake records the request as "/api/hosts/groups".
        _holder = std::make_unique<RecordListHolder<HostGroup>>(*_api, _reporter, QStringLiteral("/hosts/groups"),
                                                                QStringLiteral("groups"));
        // Empties the request log last, so that a test sees just the requests it caused itself.
        QVERIFY(_fake.clearRequests());
    }

    void cleanup()
    {
        // The holder goes first because it was built on a reference to the client released next.
        _holder.reset();
        _api.reset();
    }

    // Each operation's requests, in order, and the list published after it (once, after the reread).
    void operationsRereadTheList_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("listed");
        QTest::addRow("fetch reads the list in the service's order")
            << "fetch" << QStringList{"GET /api/hosts/groups"} << QStringList{"201:prod", "202:lab"};
        // The new group appears as 203, after the seeded 201 and 202. Its id and place can only
        // come from the reread, since the posted body holds nothing but a name.
        QTest::addRow("create posts, then rereads")
            << "create" << QStringList{"POST /api/hosts/groups", "GET /api/hosts/groups"}
            << QStringList{"201:prod", "202:lab", "203:stage"};
        QTest::addRow("update puts to the record, then rereads")
            << "update" << QStringList{"PUT /api/hosts/groups/201", "GET /api/hosts/groups"}
            << QStringList{"201:production", "202:lab"};
        QTest::addRow("remove deletes the record, then rereads")
            << "remove" << QStringList{"DELETE /api/hosts/groups/201", "GET /api/hosts/groups"}
            << QStringList{"202:lab"};
    }

    void operationsRereadTheList()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, listed);
        // Created before the operation, so it counts each publication the operation causes.
        QSignalSpy published(_holder.get(), &StateHolderBase::changed);
        testwait::await(operations().at(operation)(*_holder));
        QCOMPARE(_fake.requestLines(), requests);
        // A create, update or remove makes two requests but publishes once: the list is not
        // published in between, after the change and before the reread.
        QCOMPARE(published.count(), 1);
        QCOMPARE(namesOf(_holder->state()), listed);
    }

    // The live channel's push starts a fetch: what another device changed is published whole.
    void theLiveRefreshPublishesAnotherDevicesChange()
    {
        testwait::await(_holder->fetch());
        // Shares ownership of the list as it is now, so it stays readable after the holder has
        // moved on to a newer one.
        const std::shared_ptr<const QList<HostGroup>> before = _holder->snapshot();
        ApiService otherDevice(_fake.apiUrl());
        otherDevice.setToken(kToken);
        // Goes straight to the service and past the holder, which cannot know of the change until
        // it fetches again.
        testwait::await(otherDevice.put(QStringLiteral("/hosts/groups/202"), nj("{'name':'lab-2'}")));
        // Attached after the first fetch, so only the refresh is counted.
        QSignalSpy published(_holder.get(), &StateHolderBase::changed);
        testwait::await(_holder->fetch());
        QCOMPARE(published.count(), 1);
        QCOMPARE(namesOf(_holder->state()), (QStringList{"201:prod", "202:lab-2"}));
        QCOMPARE(namesOf(*before), (QStringList{"201:prod", "202:lab"})); // a reader's snapshot is never edited
    }

    // A failure fails the operation with the service's error and publishes nothing; the list stays as it was.
    void aFailureLeavesTheListUnchanged_data()
    {
        // The columns method, path, status and answer describe the one request that the fake will
        // answer differently; operation is what the test runs, and error is the text it must
        // catch.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::addRow("fetch refused") << "fetch"
                                       << "GET"
                                       << "/api/hosts/groups" << 500 << "{\"error\":\"groups are down\"}"
                                       << "ApiException 500: groups are down";
        QTest::addRow("create refused") << "create"
                                        << "POST"
                                        << "/api/hosts/groups" << 422 << "{\"error\":\"name taken\"}"
                                        << "ApiException 422: name taken";
        QTest::addRow("update of a missing record") << "update"
                                                    << "PUT"
                                                    << "/api/hosts/groups/201" << 404 << "{\"error\":\"Not found\"}"
                                                    << "ApiException 404: Not found";
        QTest::addRow("remove refused") << "remove"
                                        << "DELETE"
                                        << "/api/hosts/groups/201" << 403 << "{\"error\":\"not yours\"}"
                                        << "ApiException 403: not yours";
        // Here the POST goes through and the reread gets the bad answer. Its status is 200 but the
        // body is an object instead of a list, so the expected error carries no status or message.
        QTest::addRow("reread answers no list") << "create"
                                                << "GET"
                                                << "/api/hosts/groups" << 200 << "{\"groups\":[]}"
                                                << "ApiException";
    }

    void aFailureLeavesTheListUnchanged()
    {
        QFETCH(QString, operation);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        // Fetched before the override is set, so there is a filled list that the failure could
        // damage; with an empty one the last check would prove little.
        testwait::await(_holder->fetch());
        const QStringList before = namesOf(_holder->state());
        // The call's result must not be empty. This makes sure the override was accepted before
        // anything relies on it.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", method},
                                           {"path", path},
                                           {"status", status},
                                           {"text", answer},
                                           {"content_type", "application/json"}})
                     .isEmpty());
        QSignalSpy published(_holder.get(), &StateHolderBase::changed);
        QString caught;
        try {
            testwait::await(operations().at(operation)(*_holder));
        } catch (const ApiException& e) {
            caught = QStringLiteral("ApiException");
            // A 200 means the request succeeded and the shape of the answer was at fault, so the
            // type name alone is recorded. A refusal adds both parts, for example "ApiException
            // 422: name taken".
            if (e.statusCode() != 200)
                caught += QStringLiteral(" %1: %2").arg(e.statusCode()).arg(e.message());
        } catch (const JsonTypeError&) {
            // Recorded under its own name, so that an error of this type cannot pass for the
            // ApiException that the rows expect.
            caught = QStringLiteral("JsonTypeError");
        }
        QCOMPARE(caught, error);
        QCOMPARE(published.count(), 0);
        QCOMPARE(namesOf(_holder->state()), before);
    }

    // The holder goes while a request is on its way: the request ends, nothing is published, nothing crashes.
    void aHolderGoneMidRequestPublishesNothing()
    {
        // A QCoro task starts running when it is called, so the update is already under way when
        // the holder is destroyed on the next line.
        QCoro::Task<> running = _holder->update(201, nj("{'name':'late'}"));
        _holder.reset();
        testwait::await(std::move(running));
        // The PUT stands alone in the log: with the holder gone, the usual reread must not be
        // sent.
        QCOMPARE(_fake.requestLines(), QStringList{"PUT /api/hosts/groups/201"});
    }
};

QTEST_GUILESS_MAIN(TestRecordListHolder)
#include "tst_recordlistholder.moc"
