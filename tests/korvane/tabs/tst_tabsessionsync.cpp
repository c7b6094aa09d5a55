// SSH tabs and their backend sessions against the fake account service: the requests of connectHost in order
// and the tab's three stages, connection details from the record, the connect dialog or the vault (a locked
// vault stops at "Vault is locked." for sealed credentials and for a linked sealed key alike), a tab closed
// before its session answer deleting that session, one session never giving two tabs (a pending tab filled
// by the live event of this device only, overlapping mirrors), and the start-up rehydration.
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "TabsRig.h"

#include "services/WebSocketService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace korvane;
using namespace tabs_rig;

namespace {

const QString kToken = QStringLiteral("tabs-test-token");
constexpr qint64 kWorkspace = 501;

QJsonValue jv(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + QByteArray(text).replace('\'', '"') + "]").array().at(0);
}

Json nj(const QString& text)
{
    return Json::parse(text.toStdString());
}

// Details as the rows write them: the clear address, then each secret opened from guarded memory (null when
// absent), in the order of the rows' maps.
QString describe(const ConnectionDetails& details)
{
    Json out = details.address();
    const auto opened = [&](HostSecrets::Field field) {
        const std::optional<QString> text = details.secrets()->openText(field);
        return text ? Json(text->toStdString()) : Json(nullptr);
    };
    out["password"] = opened(HostSecrets::Field::password);
    out["privateKey"] = opened(HostSecrets::Field::privateKey);
    out["passphrase"] = opened(HostSecrets::Field::passphrase);
    return QString::fromStdString(out.dump());
}

} // namespace

class TestTabSessionSync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectHost_data();
    void connectHost();
    void tabClosedBeforeSessionAnswerDeletesIt();
    void pendingTabTakesTheSessionOfItsLiveEvent_data();
    void pendingTabTakesTheSessionOfItsLiveEvent();
    void liveEventOfOwnSessionGivesOneTab();
    void overlappingMirrorsGiveOneTab();
    void rehydrateFromBackend();

private:
    QJsonArray requestsTo(const QStringList& prefixes);
    Host host(qint64 id);

    FakeAccountService _fake;
};

void TestTabSessionSync::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
}

void TestTabSessionSync::init()
{
    QVERIFY(_fake.reset());
    QVERIFY(_fake.seed(jv(R"({
        'tokens': {'tabs-test-token': {'email': 'demo@korvane.test', 'deviceId': 'dev-1'}},
        'workspaces': [{'id': 501, 'name': 'Ops'}],
        'hosts': [
            {'id': 11, 'label': 'plain', 'hostname': '10.0.0.1', 'port': 22, 'username': 'root'},
            {'id': 12, 'label': 'sealed', 'hostname': '10.0.0.2', 'port': 2222, 'username': 'ops',
             'encrypted_blob': 'blob-12', 'nonce': 'n12', 'encrypted_host_key': 'k12'},
            {'id': 13, 'label': 'keyed', 'hostname': '10.0.0.3', 'port': 22, 'username': 'dev', 'key_id': 31}],
        'keys': [{'id': 31, 'name': 'deploy', 'encrypted_blob': 'blob-31', 'nonce': 'n31', 'encrypted_key': 'k31'}]
    })")
                           .toObject()));
    QVERIFY(_fake.clearRequests());
}

QJsonArray TestTabSessionSync::requestsTo(const QStringList& prefixes)
{
    QJsonArray out;
    for (const QJsonValue& r : _fake.requests()) {
        const QString path = r[QStringLiteral("path")].toString();
        for (const QString& p : prefixes)
            if (path.startsWith(p)) {
                out.append(r[QStringLiteral("method")].toString() + QLatin1Char(' ') + path + QLatin1Char(' ') +
                           r[QStringLiteral("body")].toString());
                break;
            }
    }
    return out;
}

Host TestTabSessionSync::host(qint64 id)
{
    const FakeAccountService::Reply reply =
        _fake.call("GET", QStringLiteral("/api/hosts/%1").arg(id), QJsonValue(QJsonValue::Undefined), kToken);
    return Host::fromJson(Json::parse(reply.body.toStdString()));
}

void TestTabSessionSync::connectHost_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<qint64>("hostId");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QString>("override"); // JSON, empty for none
    QTest::addColumn<QString>("details");  // JSON of the expected details, empty when none arrive
    QTest::addColumn<QString>("report");   // expected crash report, empty for none

    const QString plain = R"({"host":"10.0.0.1","port":22,"username":"root","password":null,"privateKey":null,)"
                          R"("passphrase":null})";
    QTest::addRow("plain host, tabs layout: session, then the record's details")
        << "tabs" << qint64(11) << false << "" << plain << "";
    QTest::addRow("grid layout: the workspace grid becomes active")
        << "grid" << qint64(11) << false << "" << plain << "";
    const QString typed = R"({"host":"10.9.9.9","port":22,"username":"me","password":"typed","privateKey":null,)"
                          R"("passphrase":null})";
    QTest::addRow("connect dialog's details replace the record's")
        << "tabs" << qint64(11) << false << typed << typed << "";
    QTest::addRow("sealed credentials, vault unlocked: opened")
        << "tabs" << qint64(12) << true << ""
        << R"({"host":"10.0.0.2","port":2222,"username":"ops","password":"pw12","privateKey":null,"passphrase":null})"
        << "";
    QTest::addRow("sealed credentials, vault locked: no details")
        << "tabs" << qint64(12) << false << ""
        << ""
        << "terminal/tabs.connectHost.credentials: Vault is locked.";
    QTest::addRow("linked sealed key, vault unlocked: the opened key")
        << "tabs" << qint64(13) << true << ""
        << R"({"host":"10.0.0.3","port":22,"username":"dev","password":null,"privateKey":"KEY31","passphrase":"pp"})"
        << "";
    QTest::addRow("linked sealed key, vault locked: never the sealed text")
        << "tabs" << qint64(13) << false << ""
        << ""
        << "terminal/tabs.connectHost.credentials: Vault is locked.";
}

void TestTabSessionSync::connectHost()
{
    QFETCH(QString, layout);
    QFETCH(qint64, hostId);
    QFETCH(bool, unlocked);
    QFETCH(QString, override);
    QFETCH(QString, details);
    QFETCH(QString, report);
    Rig rig(_fake.apiUrl(), kToken);
    rig.setLayout(layout);
    rig.vault.unlocked = unlocked;
    rig.vault.items.insert(QStringLiteral("blob-12"), R"({"password":"pw12"})");
    rig.vault.items.insert(QStringLiteral("blob-31"), R"({"private_key":"KEY31","passphrase":"pp"})");
    const Host target = host(hostId);
    QVERIFY(_fake.clearRequests());

    // The stages every publication shows of the new tab.
    QStringList stages;
    // What every publication carries in the clear: never a secret (those stay in guarded memory).
    QStringList clearDetails;
    QSet<const HostSecrets*> secretBlocks; // one set of guarded blocks, handed on by every publication
    rig.tabs->watch(rig.tabs.get(), [&](const TabsState& s) {
        if (s.tabs.empty())
            return;
        const TerminalTab& t = s.tabs.back();
        stages
            << QStringLiteral("session:%1 details:%2").arg(t.sessionId ? "yes" : "no", t.credentials ? "yes" : "no") +
                (t.credentialsError ? QStringLiteral(" error:") + *t.credentialsError : QString());
        if (t.credentials) {
            clearDetails << QString::fromStdString(t.credentials->address().dump());
            secretBlocks.insert(t.credentials->secrets().get());
        }
    });
    testwait::await(rig.sessions->connectHost(target, kWorkspace,
                                              override.isEmpty() ? std::nullopt : std::optional<Json>(nj(override))));

    const TabsState& s = rig.tabs->state();
    QCOMPARE(s.tabs.size(), std::size_t(1));
    const TerminalTab& tab = s.tabs[0];
    QVERIFY2(tab.id.startsWith(QStringLiteral("tab-")) && tab.id.endsWith(QStringLiteral("-1")), qPrintable(tab.id));
    QCOMPARE(tab.type, TabKind::ssh);
    QCOMPARE(tab.group, Section::workspaces);
    QCOMPARE(tab.title, target.label);
    QCOMPARE(tab.host, target);
    const QString active = layout == QLatin1String("grid") ? QStringLiteral("grid-workspace-501") : tab.id;
    QCOMPARE(s.activeTabId, active);
    QCOMPARE(s.activeTabPerView.value(Section::workspaces), active);

    const QJsonArray sessions = _fake.state()[QStringLiteral("sessions")].toArray();
    QCOMPARE(sessions.size(), 1);
    const QString sessionId = sessions[0][QStringLiteral("session_id")].toString();
    QCOMPARE(tab.sessionId, std::optional<QString>(sessionId));
    QCOMPARE(
        requestsTo({"/api/sessions", "/api/hosts"}),
        (QJsonArray{QStringLiteral("POST /api/sessions {\"host_id\":%1,\"deviceId\":\"dev-1\",\"workspace_id\":501}")
                        .arg(hostId),
                    QStringLiteral("GET /api/hosts/%1 ").arg(hostId)}));

    if (details.isEmpty()) {
        // The tab says why its details will not come (its connection shows it as a failed attempt).
        QCOMPARE(tab.credentials, std::nullopt);
        QCOMPARE(stages,
                 (QStringList{"session:no details:no", "session:yes details:no",
                              "session:yes details:no error:" + report.section(QStringLiteral(": "), 1)}));
    } else {
        QVERIFY(tab.credentials);
        QCOMPARE(describe(*tab.credentials), QString::fromStdString(nj(details).dump()));
        QCOMPARE(secretBlocks, QSet<const HostSecrets*>{tab.credentials->secrets().get()});
        for (const QString& clear : clearDetails) {
            for (const char* secret : {"password", "privateKey", "passphrase", "pw12", "KEY31", "typed"})
                QVERIFY2(!clear.contains(QLatin1String(secret)), qPrintable(clear));
        }
        QCOMPARE(stages, (QStringList{"session:no details:no", "session:yes details:no", "session:yes details:yes"}));
    }
    QCOMPARE(rig.reports(), report.isEmpty() ? QStringList{} : QStringList{report});
    for (const QString& r : rig.reports()) // the report names the host, never its secrets
        QVERIFY(!r.contains(QStringLiteral("pw12")) && !r.contains(QStringLiteral("KEY31")));

    // Closing it on this device deletes its backend session.
    rig.tabs->removeTab(tab.id);
    QTRY_VERIFY(_fake.state()[QStringLiteral("sessions")].toArray().isEmpty());
    QVERIFY(requestsTo({"/api/sessions/"}).contains(QStringLiteral("DELETE /api/sessions/%1 ").arg(sessionId)));
}

void TestTabSessionSync::tabClosedBeforeSessionAnswerDeletesIt()
{
    Rig rig(_fake.apiUrl(), kToken);
    QVERIFY(!_fake.override(QJsonObject{{"method", "POST"}, {"path", "/api/sessions"}, {"delay_ms", 400}}).isEmpty());
    const Host target = host(11);
    QVERIFY(_fake.clearRequests());
    QCoro::Task<> connecting = rig.sessions->connectHost(target, kWorkspace);
    QCOMPARE(rig.tabs->state().tabs.size(), std::size_t(1));
    rig.tabs->removeTab(rig.tabs->state().tabs[0].id);
    testwait::await(connecting);

    QVERIFY(rig.tabs->state().tabs.empty()); // never brought back
    QTRY_VERIFY(_fake.state()[QStringLiteral("sessions")].toArray().isEmpty());
    const QJsonArray log = requestsTo({"/api/sessions", "/api/hosts/"});
    QCOMPARE(log.size(), 2); // the POST and its DELETE; no host read for a closed tab
    QVERIFY(log[1].toString().startsWith(QStringLiteral("DELETE /api/sessions/s-")));
    QVERIFY(rig.reports().isEmpty());

    // The session's live event arriving after that does not mirror it either.
    const QString sessionId = log[1].toString().section(QLatin1Char('/'), 3).trimmed();
    testwait::await(rig.sessions->addRemoteTab(sessionId, 11, QStringLiteral("plain"), kWorkspace));
    QVERIFY(rig.tabs->state().tabs.empty());
}

void TestTabSessionSync::pendingTabTakesTheSessionOfItsLiveEvent_data()
{
    QTest::addColumn<QString>("device");   // the event's "deviceId", empty for none
    QTest::addColumn<QString>("answered"); // the POST's "session_id", empty for the service's own
    QTest::addColumn<bool>("filled");      // the event filled the pending tab
    QTest::addColumn<int>("tabsAtEnd");
    QTest::addRow("this device's event fills its pending tab") << kDevice << "" << true << 1;
    QTest::addRow("another device's event: a tab of its own, the pending tab keeps waiting") << "dev-2"
                                                                                             << "" << false << 2;
    QTest::addRow("an event naming no device: a tab of its own") << ""
                                                                 << "" << false << 2;
    QTest::addRow("an unnamed event of this device's session: its mirror goes when the answer names it")
        << ""
        << "s-event" << false << 1;
}

void TestTabSessionSync::pendingTabTakesTheSessionOfItsLiveEvent()
{
    QFETCH(QString, device);
    QFETCH(QString, answered);
    QFETCH(bool, filled);
    QFETCH(int, tabsAtEnd);
    Rig rig(_fake.apiUrl(), kToken);
    QJsonObject slow{{"method", "POST"}, {"path", "/api/sessions"}, {"delay_ms", 400}};
    if (!answered.isEmpty()) {
        slow.insert("status", 201);
        slow.insert("json", QJsonObject{{"session_id", answered}});
    }
    QVERIFY(!_fake.override(slow).isEmpty());
    const Host target = host(11);
    QVERIFY(_fake.clearRequests());
    QCoro::Task<> connecting = rig.sessions->connectHost(target, kWorkspace);
    const QString pendingId = rig.tabs->state().tabs.at(0).id;

    // The event of a session of the same host and workspace overtakes the POST's answer.
    testwait::await(
        rig.sessions->addRemoteTab(QStringLiteral("s-event"), 11, QStringLiteral("plain"), kWorkspace, device));
    const auto& afterEvent = rig.tabs->state().tabs;
    QCOMPARE(afterEvent.size(), std::size_t(filled ? 1 : 2));
    QCOMPARE(afterEvent[0].id, pendingId);
    QCOMPARE(afterEvent[0].sessionId,
             filled ? std::optional<QString>(QStringLiteral("s-event")) : std::optional<QString>());
    // Filled in place: no host record read for a second tab.
    QCOMPARE(requestsTo({"/api/hosts/"}).isEmpty(), filled);
    testwait::await(connecting);
    const auto& atEnd = rig.tabs->state().tabs;
    QCOMPARE(int(atEnd.size()), tabsAtEnd);
    QCOMPARE(atEnd[0].id, pendingId);
    QVERIFY(atEnd[0].credentials);
    QVERIFY(atEnd[0].sessionId);
    if (!filled && answered.isEmpty())
        QVERIFY(*atEnd[0].sessionId != QStringLiteral("s-event")); // its own session, not the other device's

    // An event for a session id a tab already carries is ignored.
    const QString carried = *atEnd[0].sessionId;
    testwait::await(rig.sessions->addRemoteTab(carried, 11, QStringLiteral("plain"), kWorkspace, kDevice));
    QCOMPARE(int(rig.tabs->state().tabs.size()), tabsAtEnd);
}

void TestTabSessionSync::liveEventOfOwnSessionGivesOneTab()
{
    Rig rig(_fake.apiUrl(), kToken);
    WebSocketService channel(WebSocketSources{
                                 .address = [this] { return _fake.wsUrl(); },
                                 .pingIntervalSeconds = [] { return 25; },
                                 .oneTimeToken = [&rig] { return rig.api->websocketToken(); },
                                 .deviceId = []() -> QCoro::Task<QString> { co_return kDevice; },
                             },
                             *rig.reporter);
    int events = 0;
    std::vector<QCoro::Task<>> mirrors;
    connect(&channel, &WebSocketService::sessionCreated, this,
            [&](const QString& sessionId, qint64 hostId, const QString& label, std::optional<qint64> workspaceId,
                const QString& device) {
                ++events;
                mirrors.push_back(rig.sessions->addRemoteTab(sessionId, hostId, label, workspaceId, device));
            });
    channel.connect(kToken);
    QTRY_COMPARE(channel.status(), QStringLiteral("connected"));

    testwait::await(rig.sessions->connectHost(host(11), kWorkspace));
    QTRY_COMPARE(events, 1);
    for (QCoro::Task<>& m : mirrors)
        testwait::await(m);
    QCOMPARE(rig.tabs->state().tabs.size(), std::size_t(1));
    QCOMPARE(
        rig.tabs->state().tabs[0].sessionId,
        std::optional<QString>(_fake.state()[QStringLiteral("sessions")][0][QStringLiteral("session_id")].toString()));
    channel.disconnect();
}

void TestTabSessionSync::overlappingMirrorsGiveOneTab()
{
    Rig rig(_fake.apiUrl(), kToken);
    QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/hosts/11"}, {"delay_ms", 300}}).isEmpty());
    // The start-up rehydration and a live event for the same session, both waiting for the host record.
    QCoro::Task<> first = rig.sessions->addRemoteTab(QStringLiteral("s-9"), 11, QString(), std::nullopt);
    QCoro::Task<> second = rig.sessions->addRemoteTab(QStringLiteral("s-9"), 11, QString(), std::nullopt);
    testwait::await(first);
    testwait::await(second);
    QCOMPARE(rig.tabs->state().tabs.size(), std::size_t(1));
    const TerminalTab& t = rig.tabs->state().tabs[0];
    QCOMPARE(t.group, Section::hosts); // no workspace: a tab of the hosts view
    QCOMPARE(t.title, QStringLiteral("plain"));
    QCOMPARE(rig.tabs->state().activeTabId, QStringLiteral("content-hosts"));
}

void TestTabSessionSync::rehydrateFromBackend()
{
    Rig rig(_fake.apiUrl(), kToken);
    QVERIFY(!_fake
                 .override(QJsonObject{{"method", "GET"}, {"path", "/api/sessions"}, {"json", jv(R"([
        {'session_id': 's-a', 'host_id': 11, 'workspace_id': '12'},
        {'session_id': 's-b', 'host_id': '13', 'host_label': 'text id'},
        {'session_id': 's-c', 'host_id': 11, 'host_label': 'Lab', 'workspace_id': null},
        {'host_id': 12},
        7,
        {'session_id': 's-d', 'host_id': 12}])")}})
                 .isEmpty());
    testwait::await(rig.sessions->rehydrateFromBackend());

    const TabsState& s = rig.tabs->state();
    QCOMPARE(s.tabs.size(), std::size_t(2)); // s-b (a text host id) and the id-less item skipped; 7 ends it
    QCOMPARE(s.tabs[0].sessionId, std::optional<QString>(QStringLiteral("s-a")));
    QCOMPARE(s.tabs[0].workspaceId, std::optional<qint64>(12));
    QCOMPARE(s.tabs[0].group, Section::workspaces);
    QCOMPARE(s.tabs[0].title, QStringLiteral("plain")); // no label given: the record's
    QCOMPARE(s.tabs[1].sessionId, std::optional<QString>(QStringLiteral("s-c")));
    QCOMPARE(s.tabs[1].group, Section::hosts);
    QCOMPARE(s.tabs[1].workspaceId, std::nullopt);
    QCOMPARE(s.tabs[1].title, QStringLiteral("Lab"));
    QCOMPARE(s.activeTabId, QStringLiteral("content-hosts"));
    QCOMPARE(rig.reports().size(), 1);
    QVERIFY2(rig.reports()[0].startsWith(QStringLiteral("terminal/tabs.rehydrateFromBackend")),
             qPrintable(rig.reports()[0]));
}

QTEST_GUILESS_MAIN(TestTabSessionSync)
#include "tst_tabsessionsync.moc"
