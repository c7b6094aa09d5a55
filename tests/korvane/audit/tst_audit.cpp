// The runtime audit recorder: only team hosts with a grant send events; the event body's key order, the
// blank-message rule and the metadata override as the service receives them; a failing post completes
// quietly with exactly one report.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"

#include "models/Host.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

// init() seeds this value in the fake service as the demo account's token and gives the same value
// to the ApiService, so the two sides must keep sharing this constant.
const QString kToken = QStringLiteral("audit-test-token");

// Lets JSON be written with single quotes, so {'a':1} becomes {"a":1}. Every single quote is
// replaced, so the text passed in cannot contain an apostrophe.
QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// The id 7, label "db" and hostname "db.internal" reappear as host_id, host_label and hostname in
// the expected bodies below, so a change here has to be made there too.
Host teamHost(bool isTeamHost, std::optional<qint64> grantId)
{
    Host host(7, QStringLiteral("db"), QStringLiteral("db.internal"));
    host.isTeamHost = isTeamHost;
    host.teamHostAccessId = grantId;
    return host;
}

} // namespace

class TestAudit : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Not owned: the sink belongs to _reporter, so this pointer dangles from cleanup() until the
    // next init() sets it again.
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<TeamRuntimeAuditService> _audit;

    // "<grant id> <body as sent>" of every event the service kept.
    QStringList received()
    {
        // The body is kept as the raw text that arrived instead of being parsed, because a
        // QJsonObject sorts its keys and the order under test would be lost.
        QStringList out;
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("runtime_audit")).toArray()) {
            const QJsonObject entry = v.toObject();
            out << QString::number(entry.value(QStringLiteral("grant_id")).toInteger()) + QLatin1Char(' ') +
                    entry.value(QStringLiteral("raw_body")).toString();
        }
        return out;
    }

private slots:
    // The server is started once for the whole class; init() then resets it before each test row.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    void init()
    {
        // The reset has to come before the seeding, which adds the token to a fresh state.
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"tokens", QJsonObject{{kToken, FakeAccountService::demoEmail()}}}}));
        auto sink = std::make_unique<RecordingSentrySink>();
        // The raw pointer must be taken before the move on the next line, which leaves the local
        // unique_ptr null.
        _sink = sink.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        _audit = std::make_unique<TeamRuntimeAuditService>(*_api, *_reporter);
    }

    void cleanup()
    {
        // Torn down in reverse order of construction, since the audit service was built from
        // references to the other two.
        _audit.reset();
        _api.reset();
        _reporter.reset();
    }

    void onlyTeamHostsWithAGrantSend_data()
    {
        QTest::addColumn<bool>("isTeamHost");
        QTest::addColumn<qint64>("grantId"); // 0: none
        QTest::addColumn<bool>("sends");
        QTest::addRow("own host") << false << qint64(0) << false;
        // This row and the next each meet just one of the two conditions, so a check that dropped
        // either condition would fail here.
        QTest::addRow("own host that carries a grant id") << false << qint64(55) << false;
        QTest::addRow("team host without a grant id") << true << qint64(0) << false;
        QTest::addRow("team host with a grant") << true << qint64(55) << true;
    }

    void onlyTeamHostsWithAGrantSend()
    {
        QFETCH(bool, isTeamHost);
        QFETCH(qint64, grantId);
        QFETCH(bool, sends);
        // A grant id of 0 in the table becomes an empty optional, so the rows cover a missing id,
        // not an id whose value is 0.
        const Host host = teamHost(isTeamHost, grantId ? std::optional(grantId) : std::nullopt);
        testwait::await(_audit->record(host, QStringLiteral("sftp_opened"), QStringLiteral("SFTP session opened")));
        testwait::await(_audit->policyBlocked(host, QStringLiteral("clipboard_paste")));
        // One event from record() plus one from policyBlocked() makes 2, so both entry points must
        // apply the same rule.
        QCOMPARE(received().size(), sends ? 2 : 0);
        if (!sends) {
            // Stricter than an empty event list: a post that the service refused would also leave
            // no event, but it would show up here as a request.
            QVERIFY(_fake.requests().isEmpty());
        }
    }

    void theEventAsReceived_data()
    {
        QTest::addColumn<QString>("kind"); // "record" or "policy"
        QTest::addColumn<QString>("name"); // event type or policy
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("caller metadata after the host's, hostname replaced in place")
            << "record"
            << "command_entered"
            << "Command entered"
            << "info" << dq("{'session_id':'s-1','hostname':'10.9.9.9','command':'ls'}")
            << dq("{'event_type':'command_entered','status':'info','message':'Command entered','metadata':"
                  "{'host_id':7,'host_label':'db','hostname':'10.9.9.9','session_id':'s-1','command':'ls'}}");
        // Three spaces count as blank, so the message key is absent, not empty. Null metadata
        // still yields the three host keys.
        QTest::addRow("blank message left out") << "record"
                                                << "sftp_opened"
                                                << "   "
                                                << "info" << QByteArray("null")
                                                << dq("{'event_type':'sftp_opened','status':'info','metadata':"
                                                      "{'host_id':7,'host_label':'db','hostname':'db.internal'}}");
        // Blankness decides only whether the message is sent; the text itself is not trimmed. An
        // empty metadata object gives the same result as null above.
        QTest::addRow("padded message sent with its blanks")
            << "record"
            << "ai_diagnostic_completed"
            << " done "
            << "success" << QByteArray("{}")
            << dq("{'event_type':'ai_diagnostic_completed','status':'success','message':' done ','metadata':"
                  "{'host_id':7,'host_label':'db','hostname':'db.internal'}}");
        // Policy rows leave the status column empty because policyBlocked() takes no status; the
        // event carries "blocked". The policy key sits between the host's keys and the caller's.
        QTest::addRow("refused forward with the default message")
            << "policy"
            << "port_forward_dynamic"
            << ""
            << "" << dq("{'rule_id':3,'forward_type':'dynamic'}")
            << dq("{'event_type':'policy_blocked','status':'blocked',"
                  "'message':'port_forward_dynamic is not allowed for this shared host.','metadata':"
                  "{'host_id':7,'host_label':'db','hostname':'db.internal','policy':'port_forward_dynamic',"
                  "'rule_id':3,'forward_type':'dynamic'}}");
        QTest::addRow("refused command with the caller's message")
            << "policy"
            << "command_restrictions"
            << "Command blocked by Command Restrictions: ssh."
            << "" << dq("{'command':'ssh x','matched':'ssh','pattern':'ssh'}")
            << dq("{'event_type':'policy_blocked','status':'blocked',"
                  "'message':'Command blocked by Command Restrictions: ssh.','metadata':"
                  "{'host_id':7,'host_label':'db','hostname':'db.internal','policy':'command_restrictions',"
                  "'command':'ssh x','matched':'ssh','pattern':'ssh'}}");
    }

    void theEventAsReceived()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QByteArray, metadata);
        QFETCH(QByteArray, expected);
        const Host host = teamHost(true, 55);
        const Json meta = Json::parse(metadata.toStdString());
        if (kind == QLatin1String("record"))
            testwait::await(_audit->record(host, name, message, status, meta));
        else
            testwait::await(_audit->policyBlocked(host, name, message, meta));
        // Comparing the whole list also proves that exactly one event arrived, filed under grant
        // 55.
        QCOMPARE(received(), QStringList{QStringLiteral("55 ") + QString::fromUtf8(expected)});
        // The path carries the grant id 55, not the host id 7, which appears only in the body.
        QCOMPARE(_fake.requests().first().toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("/api/teams/host-access/55/runtime-audit"));
    }

    void aFailingPostCompletesWithOneReport_data()
    {
        QTest::addColumn<QJsonObject>("override");
        QTest::addRow("server error") << QJsonObject{{"path", "/api/teams/host-access/55/runtime-audit"},
                                                     {"status", 500}};
        // With the request stalled, only the client's timeout can end it.
        QTest::addRow("no answer within the deadline")
            << QJsonObject{{"path", "/api/teams/host-access/55/runtime-audit"}, {"stall", true}};
    }

    void aFailingPostCompletesWithOneReport()
    {
        QFETCH(QJsonObject, override);
        // An empty result fails the test here, before a post that might succeed could blur the
        // cause.
        QVERIFY(!_fake.override(override).isEmpty());
        // Keeps the stalled row short. The setting does not leak into other rows, because init()
        // builds a new ApiService for each.
        _api->setTimeout(std::chrono::milliseconds(300));
        testwait::await(_audit->record(teamHost(true, 55), QStringLiteral("terminal_opened"),
                                       QStringLiteral("SSH terminal opened"), QStringLiteral("info"),
                                       Json{{"session_id", "s-1"}}));
        // Also guards the first() call below, since a failed QCOMPARE returns from the test
        // function.
        QCOMPARE(_sink->events.size(), 1);
        const SentryEvent& report = _sink->events.first();
        QCOMPARE(report.feature, std::optional<QString>(QStringLiteral("teams")));
        QCOMPARE(report.operation, std::optional<QString>(QStringLiteral("teamRuntimeAudit.record")));
        // The report says only that metadata was present: the session_id value "s-1" and the
        // message text must not appear in it.
        QCOMPARE(QString::fromStdString(report.korvaneContext->dump()),
                 QString::fromUtf8(dq("{'host_id':7,'event_type':'terminal_opened','status':'info',"
                                      "'has_metadata':true}")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAudit)
#include "tst_audit.moc"
