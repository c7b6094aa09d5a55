// Checks the fake account service through its C++ helper: sign-in and records over REST, injected
// answers, the request log and a pushed live-channel event. The REST client's own tests use the fake
// much further; these rows prove the fake answers as its README says.

#include "FakeAccountService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

class TestFakeAccountService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void signIn_data();
    void signIn();
    void recordsNeedTheBearerToken_data();
    void recordsNeedTheBearerToken();
    void hostCreateListAndErrors();
    void overrideAnswers_data();
    void overrideAnswers();
    void requestLogKeepsHeadersAndBodies();
    void liveChannelDeliversPushedEvent();
    void liveChannelChecksTokenAndDevice_data();
    void liveChannelChecksTokenAndDevice();
    void stateFileSurvivesRestart();
    void newPasswordsNeedSixCharacters_data();
    void newPasswordsNeedSixCharacters();
    void resetCodeStaysValidUntilTheReset();
    void secondVaultReplacesAndResetDeletesSealedRecords();
    void clearSecretsAreRefused_data();
    void clearSecretsAreRefused();
    void putReplacesTheRecord_data();
    void putReplacesTheRecord();
    void teamRecordsAreListedAndReadOnly_data();
    void teamRecordsAreListedAndReadOnly();
    void pushReachesOneAccountOrDevice();
    void sessionEventsReachTheCreatingDeviceOnlyWhenCreated();

private:
    QString openChannelUrl(const QString& token, const QString& deviceId);

    FakeAccountService _fake;
};

static QJsonObject loginBody(const QString& email, const QString& password, const QString& deviceId)
{
    QJsonObject body{{"email", email}, {"password", password}, {"platform", "linux"}};
    if (!deviceId.isEmpty())
        body.insert("deviceId", deviceId);
    return body;
}

void TestFakeAccountService::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
    _fake.expectViolations(true); // the strict mode's own rows send refused bodies on purpose
    QVERIFY(_fake.isRunning());
    QVERIFY(_fake.apiUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
    QVERIFY(_fake.apiUrl().endsWith(QStringLiteral("/api")));
}

void TestFakeAccountService::init()
{
    QVERIFY2(_fake.reset(), qPrintable(_fake.errorString()));
}

void TestFakeAccountService::signIn_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::addRow("seeded account signs in")
        << FakeAccountService::demoEmail() << FakeAccountService::demoPassword() << "dev-1" << 200 << QString();
    QTest::addRow("e-mail case and blanks do not matter")
        << " DEMO@korvane.test" << FakeAccountService::demoPassword() << "dev-1" << 200 << QString();
    QTest::addRow("wrong password is 401") << FakeAccountService::demoEmail() << "wrong"
                                           << "dev-1" << 401 << "Invalid email or password";
    QTest::addRow("missing device id is 400") << FakeAccountService::demoEmail() << FakeAccountService::demoPassword()
                                              << QString() << 400 << "deviceId is required";
}

void TestFakeAccountService::signIn()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, deviceId);
    QFETCH(int, status);
    QFETCH(QString, message);

    const auto reply = _fake.call("POST", "/api/auth/login", loginBody(email, password, deviceId));
    QCOMPARE(reply.status, status);
    const QJsonObject answer = reply.json().toObject();
    if (status == 200) {
        QVERIFY(!answer.value("token").toString().isEmpty());
        QCOMPARE(answer.value("user").toObject().value("email").toString(), FakeAccountService::demoEmail());
        QCOMPARE(answer.value("user").toObject().value("vault_setup").toBool(true), false);
        // The token is what /auth/me accepts.
        const auto me = _fake.call("GET", "/api/auth/me", QJsonValue::Undefined, answer.value("token").toString());
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().toObject().value("email").toString(), FakeAccountService::demoEmail());
    } else {
        QCOMPARE(answer.value("message").toString(), message);
        QVERIFY(!answer.contains("token"));
    }
}

void TestFakeAccountService::recordsNeedTheBearerToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::addRow("no token") << QString() << 401;
    QTest::addRow("unknown token") << "not-a-token" << 401;
    QTest::addRow("signed-in token") << "<signed-in>" << 200;
}

void TestFakeAccountService::recordsNeedTheBearerToken()
{
    QFETCH(QString, token);
    QFETCH(int, status);
    if (token == QLatin1String("<signed-in>"))
        token = _fake.signedInToken();
    const auto reply = _fake.call("GET", "/api/hosts", QJsonValue::Undefined, token);
    QCOMPARE(reply.status, status);
    if (status == 401)
        QCOMPARE(reply.json().toObject().value("message").toString(), QStringLiteral("Unauthorized"));
    else
        QVERIFY(reply.json().isArray());
}

void TestFakeAccountService::hostCreateListAndErrors()
{
    const QString token = _fake.signedInToken();
    QVERIFY2(!token.isEmpty(), qPrintable(_fake.errorString()));

    const auto created = _fake.call("POST", "/api/hosts",
                                    QJsonObject{{"label", "db1"}, {"hostname", "10.0.0.5"}, {"port", 2222}}, token);
    QCOMPARE(created.status, 201);
    const int id = created.json().toObject().value("id").toInt(-1);
    QVERIFY(id > 0);

    const auto list = _fake.call("GET", "/api/hosts", QJsonValue::Undefined, token);
    QCOMPARE(list.status, 200);
    const QJsonArray hosts = list.json().toArray();
    QCOMPARE(hosts.size(), 1);
    QCOMPARE(hosts.at(0).toObject().value("id").toInt(), id);
    QCOMPARE(hosts.at(0).toObject().value("port").toInt(), 2222);

    // Another account sees none of it.
    QVERIFY(_fake.seed(QJsonObject{
        {"users", QJsonArray{QJsonObject{{"email", "other@korvane.test"}, {"password", "other-password"}}}}}));
    const QString other = _fake.signedInToken("other@korvane.test", "other-password");
    QCOMPARE(_fake.call("GET", "/api/hosts", QJsonValue::Undefined, other).json().toArray().size(), 0);
    QCOMPARE(_fake.call("GET", QStringLiteral("/api/hosts/%1").arg(id), QJsonValue::Undefined, other).status, 404);

    // Errors in the envelope.
    QCOMPARE(_fake.call("GET", "/api/hosts/99999", QJsonValue::Undefined, token).status, 404);
    const auto bad = _fake.call("POST", "/api/hosts", QJsonObject{{"hostname", "x"}, {"port", "22"}}, token);
    QCOMPARE(bad.status, 400);
    QVERIFY(!bad.json().toObject().value("message").toString().isEmpty());

    QCOMPARE(_fake.call("DELETE", QStringLiteral("/api/hosts/%1").arg(id), QJsonValue::Undefined, token).status, 204);
    QCOMPARE(_fake.call("GET", "/api/hosts", QJsonValue::Undefined, token).json().toArray().size(), 0);
}

void TestFakeAccountService::overrideAnswers_data()
{
    QTest::addColumn<QJsonObject>("spec");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    QTest::addRow("device revoked envelope")
        << QJsonObject{{"method", "GET"},
                       {"path", "/api/hosts"},
                       {"status", 403},
                       {"json", QJsonObject{{"code", "DEVICE_REVOKED"}, {"message", "Gone"}}}}
        << 403 << QByteArray(R"({"code": "DEVICE_REVOKED", "message": "Gone"})") << QByteArray("application/json");
    QTest::addRow("HTML in its own charset")
        << QJsonObject{{"path", "/api/hosts"},
                       {"status", 502},
                       {"text", QString::fromUtf8("<p>caf\u00e9</p>")},
                       {"content_type", "text/html; charset=iso-8859-1"}}
        << 502 << QByteArray("<p>caf\xe9</p>") << QByteArray("text/html; charset=iso-8859-1");
    QTest::addRow("body padded to an exact size")
        << QJsonObject{{"path", "/api/hosts"}, {"size", 20}} << 200 << QByteArray(R"({"pad":"xxxxxxxxxx"})")
        << QByteArray("application/json");
    QTest::addRow("padded body sent chunked, in drips")
        << QJsonObject{{"path", "/api/hosts"}, {"size", 20}, {"chunk", 7}, {"drip_ms", 20}} << 200
        << QByteArray(R"({"pad":"xxxxxxxxxx"})") << QByteArray("application/json");
    QTest::addRow("stalled answer never arrives")
        << QJsonObject{{"path", "/api/hosts"}, {"stall", true}} << 0 << QByteArray() << QByteArray();
    QTest::addRow("override for another method leaves GET alone")
        << QJsonObject{{"method", "POST"}, {"path", "/api/hosts"}, {"status", 500}} << 200 << QByteArray("[]")
        << QByteArray("application/json; charset=utf-8");
}

void TestFakeAccountService::overrideAnswers()
{
    QFETCH(QJsonObject, spec);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    const QString token = _fake.signedInToken();
    spec.insert("times", 1);
    QVERIFY2(!_fake.override(spec).isEmpty(), qPrintable(_fake.errorString()));

    // The stalled answer never comes: its call ends at a short limit. Every other answer is waited for.
    const bool stalls = spec.value("stall").toBool();
    const auto reply = stalls ? _fake.call("GET", "/api/hosts", QJsonValue::Undefined, token, 1500)
                              : _fake.call("GET", "/api/hosts", QJsonValue::Undefined, token);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
    QCOMPARE(reply.contentType, contentType);

    // "times": 1 — the next request gets the real answer again.
    const auto next = _fake.call("GET", "/api/hosts", QJsonValue::Undefined, token);
    QCOMPARE(next.status, 200);
    QCOMPARE(next.body, QByteArray("[]"));
}

void TestFakeAccountService::requestLogKeepsHeadersAndBodies()
{
    const QString token = _fake.signedInToken();
    QVERIFY(_fake.clearRequests());
    const QString id = _fake.override({{"path", "/api/settings"}, {"status", 500}});
    QVERIFY(!id.isEmpty());
    QCOMPARE(_fake.call("PUT", "/api/settings?x=1", QJsonObject{{"fontSize", "15"}}, token).status, 500);
    QVERIFY(_fake.removeOverride(id));
    QCOMPARE(_fake.call("PUT", "/api/settings", QJsonObject{{"fontSize", "16"}}, token).status, 200);

    const QJsonArray log = _fake.requests();
    QCOMPARE(log.size(), 2);
    const QJsonObject first = log.at(0).toObject();
    QCOMPARE(first.value("method").toString(), QStringLiteral("PUT"));
    QCOMPARE(first.value("path").toString(), QStringLiteral("/api/settings"));
    QCOMPARE(first.value("query").toObject().value("x").toString(), QStringLiteral("1"));
    QCOMPARE(first.value("headers").toObject().value("Authorization").toString(), "Bearer " + token);
    QCOMPARE(QJsonDocument::fromJson(first.value("body").toString().toUtf8()).object(),
             (QJsonObject{{"fontSize", "15"}}));
    // Only the request that reached the service changed the state.
    const auto settings = _fake.call("GET", "/api/settings", QJsonValue::Undefined, token).json().toObject();
    QCOMPARE(settings.value("fontSize").toString(), QStringLiteral("16"));
}

QString TestFakeAccountService::openChannelUrl(const QString& token, const QString& deviceId)
{
    QUrl url(_fake.wsUrl());
    QUrlQuery query;
    query.addQueryItem("token", token);
    query.addQueryItem("deviceId", deviceId);
    url.setQuery(query);
    return url.toString();
}

void TestFakeAccountService::liveChannelDeliversPushedEvent()
{
    const auto login =
        _fake.call("POST", "/api/auth/login",
                   loginBody(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(), "dev-ws"));
    const QString token = login.json().toObject().value("token").toString();
    const auto channelToken = _fake.call("POST", "/api/auth/websocket-token", QJsonObject{}, token);
    QCOMPARE(channelToken.status, 200);

    QWebSocket socket;
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    socket.open(QUrl(openChannelUrl(channelToken.json().toObject().value("token").toString(), "dev-ws")));
    QTRY_COMPARE(connected.count(), 1);

    const QJsonObject event{{"type", "session-created"}, {"sessionId", "s-1"}, {"hostId", 5}, {"hostLabel", "db1"}};
    QCOMPARE(_fake.push(event), 1);
    // The helper's blocking call runs an event loop, so the message may already be in.
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    QCOMPARE(QJsonDocument::fromJson(messages.at(0).at(0).toString().toUtf8()).object(), event);

    // The client's ping is answered and recorded.
    socket.sendTextMessage(QStringLiteral("{\"type\":\"ping\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 5000);
    QCOMPARE(QJsonDocument::fromJson(messages.at(1).at(0).toString().toUtf8()).object(),
             (QJsonObject{{"type", "pong"}}));
    const QJsonObject info = _fake.channelInfo();
    QCOMPARE(info.value("open").toArray().size(), 1);
    QCOMPARE(info.value("received").toArray().last().toObject().value("text").toString(),
             QStringLiteral("{\"type\":\"ping\"}"));

    // The upgrade is in the request log with its query.
    bool logged = false;
    for (const auto& r : _fake.requests()) {
        const QJsonObject o = r.toObject();
        if (o.value("path").toString() == QLatin1String("/ws"))
            logged = o.value("query").toObject().value("deviceId").toString() == QLatin1String("dev-ws");
    }
    QVERIFY(logged);

    QVERIFY(_fake.channel("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
    QCOMPARE(_fake.push(event), 0);
}

void TestFakeAccountService::liveChannelChecksTokenAndDevice_data()
{
    QTest::addColumn<QString>("tokenKind");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("opens");

    QTest::addRow("fresh token, its device") << "fresh"
                                             << "dev-a" << false << true;
    QTest::addRow("token used twice") << "used"
                                      << "dev-a" << false << false;
    QTest::addRow("token of another device") << "fresh"
                                             << "dev-b" << false << false;
    QTest::addRow("made-up token") << "made-up"
                                   << "dev-a" << false << false;
    QTest::addRow("refusing channel") << "fresh"
                                      << "dev-a" << true << false;
}

void TestFakeAccountService::liveChannelChecksTokenAndDevice()
{
    QFETCH(QString, tokenKind);
    QFETCH(QString, deviceId);
    QFETCH(bool, refuse);
    QFETCH(bool, opens);

    const QString session =
        _fake
            .call("POST", "/api/auth/login",
                  loginBody(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(), "dev-a"))
            .json()
            .toObject()
            .value("token")
            .toString();
    QString token = _fake.call("POST", "/api/auth/websocket-token", QJsonObject{}, session)
                        .json()
                        .toObject()
                        .value("token")
                        .toString();
    QVERIFY(!token.isEmpty());
    if (tokenKind == QLatin1String("made-up"))
        token = QStringLiteral("made-up");
    if (tokenKind == QLatin1String("used")) {
        QWebSocket first;
        QSignalSpy firstConnected(&first, &QWebSocket::connected);
        first.open(QUrl(openChannelUrl(token, deviceId)));
        QTRY_COMPARE(firstConnected.count(), 1);
    }
    if (refuse)
        QVERIFY(_fake.channel("refuse"));

    QWebSocket socket;
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy failed(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
    socket.open(QUrl(openChannelUrl(token, deviceId)));
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() + failed.count() > 0, 5000);
    QCOMPARE(connected.count() == 1, opens);
}

void TestFakeAccountService::stateFileSurvivesRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("state.json");
    QString token;
    {
        FakeAccountService first;
        QVERIFY2(first.start(file), qPrintable(first.errorString()));
        token = first.signedInToken();
        QCOMPARE(
            first.call("POST", "/api/hosts", QJsonObject{{"label", "kept"}, {"hostname", "10.1.1.1"}}, token).status,
            201);
    }
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray content = saved.readAll();
    QVERIFY(content.contains("\"kept\""));
    QVERIFY2(!content.contains(token.toUtf8()), "the session token must not be stored in the clear");
    QVERIFY2(!content.contains(FakeAccountService::demoPassword().toUtf8()), "nor the password");

    FakeAccountService second;
    QVERIFY2(second.start(file), qPrintable(second.errorString()));
    const auto hosts = second.call("GET", "/api/hosts", QJsonValue::Undefined, token);
    QCOMPARE(hosts.status, 200);
    QCOMPARE(hosts.json().toArray().size(), 1);
    QCOMPARE(hosts.json().toArray().at(0).toObject().value("label").toString(), QStringLiteral("kept"));
}

void TestFakeAccountService::newPasswordsNeedSixCharacters_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addRow("six blanks") << "      " << 200;
    QTest::addRow("six characters") << "abcdef" << 200;
    QTest::addRow("five characters") << "abcde" << 400;
}

void TestFakeAccountService::newPasswordsNeedSixCharacters()
{
    QFETCH(QString, password);
    QFETCH(int, status);
    QCOMPARE(_fake
                 .call("POST", "/api/auth/register/request-code",
                       QJsonObject{{"name", "N"}, {"email", "new@korvane.test"}, {"password", password}})
                 .status,
             status);
}

void TestFakeAccountService::resetCodeStaysValidUntilTheReset()
{
    QCOMPARE(
        _fake.call("POST", "/api/auth/forgot-password", QJsonObject{{"email", FakeAccountService::demoEmail()}}).status,
        200);
    QString code;
    for (const QJsonValue& m : _fake.state().value("outbox").toArray())
        if (m.toObject().value("kind").toString() == QLatin1String("password-reset"))
            code = m.toObject().value("code").toString();
    QVERIFY(!code.isEmpty());
    const QJsonObject verify{{"email", FakeAccountService::demoEmail()}, {"code", code}};
    const auto first = _fake.call("POST", "/api/auth/reset-password/verify-code", verify);
    QCOMPARE(first.status, 200);
    // "Back to Code" sends the same digits again.
    const auto second = _fake.call("POST", "/api/auth/reset-password/verify-code", verify);
    QCOMPARE(second.status, 200);
    const QString resetToken = second.json().toObject().value("resetToken").toString();
    QCOMPARE(_fake.call("POST", "/api/auth/reset-password", QJsonObject{{"token", resetToken}, {"password", "  new "}})
                 .status,
             200);
    // Used for the reset itself: gone.
    QCOMPARE(_fake.call("POST", "/api/auth/reset-password/verify-code", verify).status, 400);
}

void TestFakeAccountService::secondVaultReplacesAndResetDeletesSealedRecords()
{
    const QString token = _fake.signedInToken();
    const auto b64 = [](int n, char c) { return QString::fromLatin1(QByteArray(n, c).toBase64()); };
    const auto vault = [&](char c) {
        return QJsonObject{{"public_key", b64(32, c)},
                           {"encrypted_private_key", b64(48, c)},
                           {"private_key_salt", b64(16, c)},
                           {"private_key_nonce", b64(24, c)}};
    };
    QCOMPARE(_fake.call("PUT", "/api/auth/vault", vault('a'), token).status, 200);
    const auto replaced = _fake.call("PUT", "/api/auth/vault", vault('b'), token);
    QCOMPARE(replaced.status, 200);
    QCOMPARE(replaced.json().toObject().value("public_key").toString(), b64(32, 'b'));

    QCOMPARE(_fake.call("POST", "/api/hosts", QJsonObject{{"hostname", "h"}}, token).status, 201);
    QCOMPARE(_fake.call("POST", "/api/hosts/groups", QJsonObject{{"name", "g"}}, token).status, 201);
    QCOMPARE(_fake.call("POST", "/api/snippets", QJsonObject{{"name", "s"}}, token).status, 201);
    const auto reset = _fake.call("POST", "/api/auth/vault/reset", QJsonValue::Undefined, token);
    QCOMPARE(reset.status, 200);
    QCOMPARE(reset.json().toObject().value("vault_setup").toBool(true), false);
    QCOMPARE(_fake.call("GET", "/api/hosts", QJsonValue::Undefined, token).json().toArray().size(), 0);
    QCOMPARE(_fake.call("GET", "/api/snippets", QJsonValue::Undefined, token).json().toArray().size(), 0);
    QCOMPARE(_fake.call("GET", "/api/hosts/groups", QJsonValue::Undefined, token).json().toArray().size(), 1);
}

// One record of each kind, for the rows that change one.
static QJsonObject sealedRecords()
{
    const QJsonObject triple{{"encrypted_blob", "YmxvYg=="}, {"nonce", "bm9uY2U="}};
    auto sealed = [&](QJsonObject record, const char* keyField) {
        for (auto it = triple.begin(); it != triple.end(); ++it)
            record.insert(it.key(), it.value());
        record.insert(QLatin1String(keyField), "a2V5");
        return record;
    };
    return QJsonObject{
        {"groups", QJsonArray{QJsonObject{{"id", 900}, {"name", "prod"}}}},
        {"hosts",
         QJsonArray{sealed(QJsonObject{{"id", 901},
                                       {"label", "db1"},
                                       {"hostname", "10.0.0.5"},
                                       {"port", 2222},
                                       {"username", "alice"},
                                       {"group_id", 900},
                                       {"network", "private"}},
                           "encrypted_host_key")}},
        {"keys",
         QJsonArray{sealed(QJsonObject{{"id", 902}, {"name", "deploy"}, {"public_key", "ssh-ed25519 AAAA"}},
                           "encrypted_key")}},
        {"snippets",
         QJsonArray{sealed(QJsonObject{{"id", 903}, {"name", "disk"}, {"confirm_before_run", true}},
                           "encrypted_snippet_key")}},
        {"port_forwarding",
         QJsonArray{sealed(
             QJsonObject{{"id", 904}, {"label", "pg"}, {"type", "local"}, {"host_id", 901}, {"local_port", 5432}},
             "encrypted_port_forward_key")}},
        {"workspaces", QJsonArray{QJsonObject{{"id", 905}, {"name", "Ops"}, {"sort_order", 3}}}},
    };
}

// A record body that carries a secret in the clear is refused, kept as a violation (names only) and stores
// nothing; the same record sealed, with its secret fields null or empty, is taken.
void TestFakeAccountService::clearSecretsAreRefused_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QStringList>("fields"); // in the body's order (the helper sends keys sorted); empty: accepted

    const QJsonObject sshPassword{{"ssh", QJsonObject{{"enabled", true}, {"password", "hunter2"}}}};
    QTest::addRow("host password") << QByteArray("POST") << "/api/hosts"
                                   << QJsonObject{{"hostname", "h"}, {"password", "hunter2"}}
                                   << QStringList{"password"};
    QTest::addRow("host password inside connections, on update")
        << QByteArray("PUT") << "/api/hosts/901" << QJsonObject{{"hostname", "h"}, {"connections", sshPassword}}
        << QStringList{"connections.ssh.password"};
    QTest::addRow("host private key and passphrase")
        << QByteArray("POST") << "/api/hosts"
        << QJsonObject{{"hostname", "h"}, {"privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----"}, {"passphrase", "pw"}}
        << QStringList{"passphrase", "privateKey"};
    QTest::addRow("key private key") << QByteArray("POST") << "/api/keys"
                                     << QJsonObject{{"name", "k"},
                                                    {"private_key", "-----BEGIN OPENSSH PRIVATE KEY-----"}}
                                     << QStringList{"private_key"};
    QTest::addRow("key passphrase, on update")
        << QByteArray("PUT") << "/api/keys/902" << QJsonObject{{"name", "k"}, {"passphrase", "pw"}}
        << QStringList{"passphrase"};
    QTest::addRow("snippet command") << QByteArray("POST") << "/api/snippets"
                                     << QJsonObject{{"name", "s"}, {"command", "mysql -psecret"}}
                                     << QStringList{"command"};
    QTest::addRow("snippet description, on update")
        << QByteArray("PUT") << "/api/snippets/903" << QJsonObject{{"name", "s"}, {"description", "prod db"}}
        << QStringList{"description"};
    QTest::addRow("forwarding target") << QByteArray("POST") << "/api/port-forwarding"
                                       << QJsonObject{{"label", "pg"},
                                                      {"host_id", 901},
                                                      {"remote_host", "db.internal"},
                                                      {"remote_port", 5432},
                                                      {"bind_address", "127.0.0.1"}}
                                       << QStringList{"bind_address", "remote_host", "remote_port"};
    QTest::addRow("forwarding target port alone, on update")
        << QByteArray("PUT") << "/api/port-forwarding/904" << QJsonObject{{"label", "pg"}, {"remote_port", 0}}
        << QStringList{"remote_port"};

    QTest::addRow("host sealed, password null")
        << QByteArray("POST") << "/api/hosts"
        << QJsonObject{{"hostname", "h"}, {"password", QJsonValue::Null}, {"encrypted_blob", "YmxvYg=="}}
        << QStringList{};
    QTest::addRow("key with its public key only")
        << QByteArray("POST") << "/api/keys"
        << QJsonObject{{"name", "k"}, {"public_key", "ssh-ed25519 AAAA"}, {"private_key", QJsonValue::Null}}
        << QStringList{};
    // The strict mode the tests run the fake in: a key's or snippet's secret field is null, never an empty text.
    QTest::addRow("snippet sealed, empty command (strict)") << QByteArray("PUT") << "/api/snippets/903"
                                                            << QJsonObject{{"name", "s"},
                                                                           {"command", ""},
                                                                           {"description", QJsonValue::Null},
                                                                           {"encrypted_blob", "YmxvYg=="}}
                                                            << QStringList{"command"};
    QTest::addRow("key sealed, empty passphrase (strict)")
        << QByteArray("POST") << "/api/keys"
        << QJsonObject{{"name", "k"}, {"private_key", QJsonValue::Null}, {"passphrase", ""}}
        << QStringList{"passphrase"};
    QTest::addRow("snippet sealed, command and description null") << QByteArray("PUT") << "/api/snippets/903"
                                                                  << QJsonObject{{"name", "s"},
                                                                                 {"command", QJsonValue::Null},
                                                                                 {"description", QJsonValue::Null},
                                                                                 {"encrypted_blob", "YmxvYg=="}}
                                                                  << QStringList{};
    QTest::addRow("host sealed, empty password (strict covers keys and snippets only)")
        << QByteArray("POST") << "/api/hosts" << QJsonObject{{"hostname", "h"}, {"password", ""}} << QStringList{};
    QTest::addRow("forwarding rule of its seven keys") << QByteArray("PUT") << "/api/port-forwarding/904"
                                                       << QJsonObject{{"label", "pg"},
                                                                      {"type", "local"},
                                                                      {"host_id", 901},
                                                                      {"local_port", 5432},
                                                                      {"encrypted_blob", "YmxvYg=="},
                                                                      {"nonce", "bm9uY2U="},
                                                                      {"encrypted_port_forward_key", "a2V5"}}
                                                       << QStringList{};
    QTest::addRow("secret names in a group are plain")
        << QByteArray("POST") << "/api/hosts/groups" << QJsonObject{{"name", "g"}, {"password", "not a field"}}
        << QStringList{};
}

void TestFakeAccountService::clearSecretsAreRefused()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QStringList, fields);

    QVERIFY(_fake.seed(sealedRecords()));
    const QString token = _fake.signedInToken();
    const QJsonObject before = _fake.state();
    const auto reply = _fake.call(method, path, body, token);
    const QJsonArray violations = _fake.violations();
    if (fields.isEmpty()) {
        QCOMPARE(reply.status, method == "POST" ? 201 : 200);
        QCOMPARE(violations.size(), 0);
        return;
    }
    QCOMPARE(reply.status, 400);
    const QJsonObject answer = reply.json().toObject();
    QCOMPARE(answer.value("code").toString(), QStringLiteral("CLEAR_SECRET"));
    QCOMPARE(answer.value("message").toString(),
             QStringLiteral("Secrets must be sealed, not sent in the clear: ") + fields.join(QStringLiteral(", ")));
    QCOMPARE(violations.size(), 1);
    const QJsonObject violation = violations.at(0).toObject();
    QCOMPARE(violation.value("method").toString(), QString::fromLatin1(method));
    QCOMPARE(violation.value("path").toString(), path);
    QCOMPARE(violation.value("fields").toVariant().toStringList(), fields);
    QVERIFY2(!QJsonDocument(violation).toJson().contains("hunter2"), "a violation keeps names, never values");
    // Nothing stored: the records are as they were.
    for (const char* list : {"hosts", "keys", "snippets", "port_forwarding"})
        QCOMPARE(_fake.state().value(QLatin1String(list)), before.value(QLatin1String(list)));
    QVERIFY(_fake.reset());
    QCOMPARE(_fake.violations().size(), 0);
}

// A team's key or snippet seeded into an account's list comes back in the list order with its flag and team name,
// and the member can neither change nor delete it; the account's own record beside it stays changeable.
void TestFakeAccountService::teamRecordsAreListedAndReadOnly_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QJsonObject>("body");
    QTest::addRow("keys") << "keys"
                          << "is_team_key" << QJsonObject{{"name", "k"}};
    QTest::addRow("snippets") << "snippets"
                              << "is_team_snippet" << QJsonObject{{"name", "s"}};
}

void TestFakeAccountService::teamRecordsAreListedAndReadOnly()
{
    QFETCH(QString, list);
    QFETCH(QString, flag);
    QFETCH(QJsonObject, body);
    QVERIFY(_fake.seed(
        QJsonObject{{list,
                     QJsonArray{QJsonObject{{"id", 950}, {"name", "deploy"}, {flag, true}, {"team_name", "Ops"}},
                                QJsonObject{{"id", 951}, {"name", "mine"}},
                                QJsonObject{{"id", 952}, {"name", "shared"}, {flag, true}}}}}));
    const QString token = _fake.signedInToken();
    const QJsonArray rows = _fake.call("GET", "/api/" + list, {}, token).json().toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].toObject().value("team_name").toString(), QStringLiteral("Ops"));
    QCOMPARE(rows[0].toObject().value(flag).toBool(), true);
    QCOMPARE(rows[1].toObject().value(flag).toBool(), false); // an own record carries the flag as false
    QVERIFY(rows[2].toObject().value("team_name").isUndefined());
    QCOMPARE(_fake.call("PUT", "/api/" + list + "/950", body, token).status, 403);
    QCOMPARE(_fake.call("DELETE", "/api/" + list + "/952", {}, token).status, 403);
    QCOMPARE(_fake.call("PUT", "/api/" + list + "/951", body, token).status, 200);
    QCOMPARE(_fake.call("GET", "/api/" + list, {}, token).json().toArray().size(), 3);
    // A flag that is not a boolean is a seeding mistake, refused whole.
    QVERIFY(!_fake.seed(QJsonObject{{list, QJsonArray{QJsonObject{{"name", "x"}, {flag, "yes"}}}}}));
}

// A PUT replaces the record: what the body leaves out is gone, but the fields only the service sets stay.
void TestFakeAccountService::putReplacesTheRecord_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("expected"); // key -> value after the PUT (refused: as it was); Null: absent
    const QJsonValue gone = QJsonValue::Null;

    QTest::addRow("host: port, user, group and sealed triple gone; network stays, label from the hostname")
        << "/api/hosts/901" << QJsonObject{{"hostname", "10.0.0.9"}} << 200
        << QJsonObject{{"id", 901},          {"hostname", "10.0.0.9"}, {"label", "10.0.0.9"},
                       {"port", gone},       {"username", gone},       {"group_id", gone},
                       {"group_name", gone}, {"encrypted_blob", gone}, {"network", "private"}};
    QTest::addRow("host without its hostname is refused") << "/api/hosts/901" << QJsonObject{{"label", "renamed"}}
                                                          << 400 << QJsonObject{{"label", "db1"}, {"port", 2222}};
    QTest::addRow("key: sealed triple gone")
        << "/api/keys/902" << QJsonObject{{"name", "renamed"}} << 200
        << QJsonObject{{"name", "renamed"}, {"public_key", gone}, {"encrypted_blob", gone}, {"encrypted_key", gone}};
    QTest::addRow("snippet: confirm flag and triple gone")
        << "/api/snippets/903" << QJsonObject{{"name", "renamed"}} << 200
        << QJsonObject{{"name", "renamed"}, {"confirm_before_run", gone}, {"encrypted_snippet_key", gone}};
    QTest::addRow("forwarding rule: kind and triple gone")
        << "/api/port-forwarding/904" << QJsonObject{{"label", "renamed"}, {"host_id", 901}, {"local_port", 6543}}
        << 200
        << QJsonObject{
               {"label", "renamed"}, {"local_port", 6543}, {"type", gone}, {"nonce", gone}, {"host_label", "db1"}};
    QTest::addRow("forwarding rule without its host is refused")
        << "/api/port-forwarding/904" << QJsonObject{{"label", "renamed"}, {"local_port", 6543}} << 400
        << QJsonObject{{"label", "pg"}, {"local_port", 5432}, {"host_id", 901}};
    QTest::addRow("workspace rename keeps its order") << "/api/workspaces/905" << QJsonObject{{"name", " Night "}}
                                                      << 200 << QJsonObject{{"name", "Night"}, {"sort_order", 3}};
}

void TestFakeAccountService::putReplacesTheRecord()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QJsonObject, expected);

    QVERIFY(_fake.seed(sealedRecords()));
    const QString token = _fake.signedInToken();
    const auto reply = _fake.call("PUT", path, body, token);
    QCOMPARE(reply.status, status);
    const auto reread = _fake.call("GET", path, QJsonValue::Undefined, token);
    QCOMPARE(reread.status, 200);
    const QJsonObject stored = reread.json().toObject();
    if (status == 200)
        QCOMPARE(reply.json().toObject(), stored);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(stored.value(it.key()) == it.value() || (it.value().isNull() && stored.value(it.key()).isUndefined()),
                 qPrintable(it.key() + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(stored).toJson())));
    QVERIFY(!stored.value("created_at").toString().isEmpty());
}

void TestFakeAccountService::pushReachesOneAccountOrDevice()
{
    QVERIFY(_fake.seed(QJsonObject{
        {"users", QJsonArray{QJsonObject{{"email", "other@korvane.test"}, {"password", "other-password"}}}}}));
    struct Open {
        QString email, password, device;
    };
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    for (const Open& o : {Open{FakeAccountService::demoEmail(), FakeAccountService::demoPassword(), "d1"},
                          Open{FakeAccountService::demoEmail(), FakeAccountService::demoPassword(), "d2"},
                          Open{"other@korvane.test", "other-password", "d3"}}) {
        const QString token = _fake.signedInToken(o.email, o.password, o.device);
        const QString one = _fake.call("POST", "/api/auth/websocket-token", QJsonObject{}, token)
                                .json()
                                .toObject()
                                .value("token")
                                .toString();
        auto ws = std::make_unique<QWebSocket>();
        ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2&deviceId=%3").arg(_fake.port()).arg(one, o.device)));
        QTRY_COMPARE(ws->state(), QAbstractSocket::ConnectedState);
        sockets.push_back(std::move(ws));
    }
    const QJsonObject event{{"type", "data-changed"}};
    QCOMPARE(_fake.pushBody({{"event", event}}), 3);
    QCOMPARE(_fake.pushBody({{"event", event}, {"user", FakeAccountService::demoEmail()}}), 2);
    QCOMPARE(_fake.pushBody({{"event", event}, {"deviceId", "d2"}}), 1);
}

// A created session is announced to every device, its creator too (which fills in its pending tab); a
// deleted one only to the others.
void TestFakeAccountService::sessionEventsReachTheCreatingDeviceOnlyWhenCreated()
{
    QVERIFY(_fake.reset());
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QString creatorToken;
    for (const char* device : {"d-creator", "d-other"}) {
        const QString token = _fake.signedInToken(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(),
                                                  QString::fromLatin1(device));
        if (creatorToken.isEmpty())
            creatorToken = token;
        const QString one = _fake.call("POST", "/api/auth/websocket-token", QJsonObject{}, token)
                                .json()
                                .toObject()
                                .value("token")
                                .toString();
        auto ws = std::make_unique<QWebSocket>();
        spies.push_back(std::make_unique<QSignalSpy>(ws.get(), &QWebSocket::textMessageReceived));
        ws->open(QUrl(openChannelUrl(one, QString::fromLatin1(device))));
        QTRY_COMPARE(ws->state(), QAbstractSocket::ConnectedState);
        sockets.push_back(std::move(ws));
    }
    const auto host =
        _fake.call("POST", "/api/hosts", QJsonObject{{"label", "db1"}, {"hostname", "10.0.0.5"}}, creatorToken);
    QCOMPARE(host.status, 201);
    // The host's own data-changed goes to the other device only.
    QTRY_COMPARE_WITH_TIMEOUT(spies[1]->count(), 1, 5000);
    const auto created = _fake.call(
        "POST", "/api/sessions",
        QJsonObject{{"host_id", host.json().toObject().value("id")}, {"deviceId", "d-creator"}}, creatorToken);
    QCOMPARE(created.status, 201);
    const QString sessionId = created.json().toObject().value("session_id").toString();
    QTRY_COMPARE_WITH_TIMEOUT(spies[0]->count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(spies[1]->count(), 2, 5000);
    for (const auto& spy : spies) {
        const QJsonObject event = QJsonDocument::fromJson(spy->last().at(0).toString().toUtf8()).object();
        QCOMPARE(event.value("type").toString(), QStringLiteral("session-created"));
        QCOMPARE(event.value("sessionId").toString(), sessionId);
        QCOMPARE(event.value("deviceId").toString(), QStringLiteral("d-creator"));
    }
    QCOMPARE(_fake.call("DELETE", "/api/sessions/" + sessionId, QJsonValue::Undefined, creatorToken).status, 204);
    QTRY_COMPARE_WITH_TIMEOUT(spies[1]->count(), 3, 5000);
    QCOMPARE(spies[0]->count(), 1);
}

QTEST_GUILESS_MAIN(TestFakeAccountService)
#include "tst_fakeaccountservice.moc"
