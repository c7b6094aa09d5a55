#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Starts tests/fakes/account_service.py on a free loopback port and drives its control interface.
//
// The fake speaks the account service's REST interface under apiUrl() and the live channel at wsUrl();
// the helpers below talk to its "/__control/" interface. Every helper blocks on a local event loop with a
// time limit (test code only) and reports failures through QTest (QWARN text) plus its return value, so a
// test can write
//
//     FakeAccountService fake;
//     QVERIFY2(fake.start(), qPrintable(fake.errorString()));
//     const QString id = fake.override({{"path", "/api/hosts"}, {"status", 500}});
//
// The process is owned by this object: stop() (also run by the destructor) terminates it and waits.
// A missing python3 or python3-aiohttp makes start() fail with
// "python3-aiohttp missing: run scripts/install-deps.sh".
class FakeAccountService {
public:
    FakeAccountService();
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // Starts the program (optionally keeping its state in stateFile) and waits until it listens.
    // Returns false with errorString() set when it cannot start. Calling it again restarts the fake.
    [[nodiscard]] bool start(const QString& stateFile = QString());
    void stop();
    [[nodiscard]] bool isRunning() const;
    // Why the last start() or control call failed; includes the fake's stderr when it died.
    QString errorString() const { return _error; }

    quint16 port() const { return _port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString apiUrl() const;  // baseUrl() + "/api"
    QString wsUrl() const;   // "ws://127.0.0.1:<port>/ws"

    // The seeded account, present after start() and after every reset().
    static QString demoEmail() { return QStringLiteral("demo@korvane.test"); }
    static QString demoPassword() { return QStringLiteral("korvane-demo"); }

    // Control interface. Each returns false / an empty value (and sets errorString()) when the call failed.
    bool reset();
    // Body as the fake documents it: method, path, status, json | text | body_base64 | size, content_type,
    // headers, delay_ms, stall, chunk, drip_ms, times. Returns the override's id, empty on failure.
    QString override(const QJsonObject& spec);
    bool removeOverride(const QString& id);
    QJsonArray requests();
    // "METHOD raw-path" of every request since the last clear, in order ("DELETE /api/hosts/7").
    QStringList requestLines();
    bool clearRequests();
    // Sends the event to every open live channel; returns how many received it, -1 on failure.
    int push(const QJsonObject& event);
    // The whole push body: {"event": any JSON value}, {"binary_base64"} or {"large": {"bytes", "frames",
    // "header_only"}} (raw text frames of a padded "data-changed" event), optionally "user" and "deviceId".
    int pushBody(const QJsonObject& body);
    bool channel(const QString& action); // "drop", "refuse" or "accept"
    // {"open": [{"user_id", "deviceId"}], "refusing", "received": [{"deviceId", "text"}]}: the open live
    // channels and every message the clients sent on them (pings included), in order.
    QJsonObject channelInfo();
    bool seed(const QJsonObject& state);
    QJsonObject state();
    // The record bodies the fake refused for carrying a secret in the clear since the last reset, in order (the fake
    // runs in its strict mode: a key's or snippet's secret field must be null, an empty text is refused too):
    // [{"method", "path", "resource", "fields": ["connections.ssh.password", ...]}]. Names only, never values.
    QJsonArray violations();
    // Unless a test expects refusals (the fake's own test), a refused body fails the test program: reset() and
    // stop() (the destructor too) end it with the list when the client sent a clear secret since the last reset.
    void expectViolations(bool expected) { _violationsExpected = expected; }

    // Signs email in over the REST interface (POST /api/auth/login, as device deviceId on platform
    // "linux") and returns the session token, empty on failure. Defaults: the seeded account.
    QString signedInToken(const QString& email = demoEmail(), const QString& password = demoPassword(),
                          const QString& deviceId = QStringLiteral("test-device"));

    // A plain HTTP exchange with the fake; path is relative to baseUrl() ("/api/hosts?x=1"). The body is
    // sent as JSON when it is not Undefined. For tests of the fake itself and for arranging state. The default
    // limit only catches a hang: a program under valgrind on a loaded machine waits for its answer for seconds.
    struct Reply {
        int status = 0; // 0 when no HTTP answer arrived
        QByteArray body;
        QByteArray contentType;  // the answer's Content-Type header as sent
        QJsonValue json() const; // the body parsed as JSON (Undefined when it is not JSON)
    };
    Reply call(const QByteArray& method, const QString& path,
               const QJsonValue& body = QJsonValue(QJsonValue::Undefined), const QString& bearerToken = QString(),
               int timeoutMs = 120'000);

private:
    void _failOnViolations();
    Reply _control(const QByteArray& method, const QString& path,
                   const QJsonValue& body = QJsonValue(QJsonValue::Undefined));

    std::unique_ptr<QProcess> _process;
    QTemporaryDir _tmp;
    quint16 _port = 0;
    QString _error;
    bool _violationsExpected = false;
};
