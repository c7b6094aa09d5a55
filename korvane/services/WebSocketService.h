#pragma once

#include "services/TimerClock.h"
#include "utils/Json.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace korvane {

class SentryReporter;

// Where the channel's inputs come from; each is read afresh by every connect attempt.
struct WebSocketSources {
    std::function<QString()> address;                   // the runtime configuration's channel address
    std::function<int()> pingIntervalSeconds;           // the runtime configuration's ping interval
    std::function<QCoro::Task<QString>()> oneTimeToken; // POST "/auth/websocket-token"
    std::function<QCoro::Task<QString>()> deviceId;     // this computer's device id
};

// The one live channel to the account service.
//
// connect(token) keeps the sign-in token as wanted and opens the channel (nothing while one is open); the
// address gets exactly the query "token" (a one-time token) and "deviceId". The handshake may take 8 s. While
// a token is wanted a dropped or failed channel is tried again after 1, 2, 4, 8 and 15 s; when the fifth of
// these fails too the status is "failed" until the next connect or reconnect. A successful connect sends
// {"type":"ping"} every ping interval and resets the count. disconnect() stops everything.
//
// Every attempt raises a generation counter and compares it after each wait: an attempt that a newer one,
// a reconnect or a disconnect has replaced only closes its own channel. A pending reconnect timer is cancelled
// whenever an attempt starts and on disconnect, so at most one channel is ever open.
//
// Events pushed by the account service are decoded and emitted as the signals below, synchronously while the
// message is read; a message that is not a text JSON object, or has a field of the wrong kind, is reported
// ("websocket" / "websocket.handleMessage") and skipped. No event comes near 1 MiB: a frame or a message past
// kMaxIncomingMessageBytes is refused as its header announces it (nothing of it is held), the channel is closed
// with the close code "too much data", the refusal is reported ("websocket" / "websocket.handleMessage",
// {"limit_bytes"}) and the channel reconnects as after any drop. UI thread only.
//
// Note for implementers: the member `connect` hides QObject::connect inside this class; write QObject::connect.
class WebSocketService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kHandshakeLimit{8000};
    static constexpr int kMaxRetries = 5;
    // The largest frame and the largest message the channel takes in, in bytes.
    static constexpr quint64 kMaxIncomingMessageBytes = 1024 * 1024;
    // The back-off before attempt n + 1 after n failures (clamped to the last).
    static std::chrono::milliseconds reconnectDelay(int retryCount);

    // `clock` null: a QtTimerClock of its own. The reporter (and a given clock) must outlive the service.
    WebSocketService(WebSocketSources sources, SentryReporter& reporter, TimerClock* clock = nullptr,
                     QObject* parent = nullptr);
    ~WebSocketService() override;

    virtual void connect(const QString& token);
    // Nothing without a wanted token; otherwise closes the channel and starts again with the count at 0.
    void reconnect();
    virtual void disconnect();

    // "disconnected", "connecting", "reconnecting", "connected" or "failed".
    const QString& status() const noexcept { return _status; }

    // The channel address of one attempt: `configured` with its whole query replaced by "token" and
    // "deviceId". Throws std::invalid_argument when `configured` is not a ws/wss address.
    static QUrl channelAddress(const QString& configured, const QString& token, const QString& deviceId);
    // `address` as text with its secret query values replaced by "[REDACTED]" (redactSecretQueries).
    static QString redactUri(const QUrl& address);
    // The configured channel address as used with this API base: "wss" whenever the API base is https, so
    // the one-time token never travels in the clear.
    static QString securedAddress(const QString& configured, const QString& apiBaseUrl);
    // The text form of every key and value of an object (null -> ""); anything else gives the empty map.
    static QMap<QString, QString> stringMap(const Json* value);

signals:
    void statusChanged(const QString& status);
    // A connect succeeded after failed ones.
    void reconnected();
    void vpnStatus(const QString& status, const QString& ip, const QString& hostname, const QString& reason,
                   const QString& profileId);
    void dataChanged(const QString& resource);
    // The account's settings changed elsewhere; `settings` holds the pushed values in text form.
    void settingsChanged(const QMap<QString, QString>& settings);
    // The maintenance notice changed; `notice` is the pushed JSON object.
    void maintenanceNoticeChanged(const Json& notice);
    void hostAccessRevoked(qint64 hostId, const QString& hostLabel);
    void hostAccessGranted(qint64 hostId, const QString& hostLabel);
    // `resource` is "keys" or "snippets".
    void accessGranted(const QString& resource, qint64 id, const QString& name);
    void accessRevoked(const QString& resource, qint64 id, const QString& name);
    void portForwardingRulesRemoved(qint64 hostId, const QString& hostLabel, qint64 count);
    // `deviceId`: the device that created the session, empty when the event names none.
    void sessionCreated(const QString& sessionId, qint64 hostId, const QString& hostLabel,
                        std::optional<qint64> workspaceId, const QString& deviceId);
    void sessionDestroyed(const QString& sessionId);
    void accountUpdatedByAdmin(const QString& type, const Json& event);
    // The account service revoked this device; `message` is its text. The channel is stopped right after.
    void deviceRevoked(const QString& message);

protected:
    // For test doubles that record connect() and disconnect() instead of opening a channel.
    explicit WebSocketService(QObject* parent = nullptr);

private:
    QCoro::Task<> _doConnect();
    void _handleSocketClosed(QWebSocket* socket);
    void _scheduleReconnect();
    void _startPing();
    void _send(const Json& message);
    void _setStatus(const QString& status);
    void _onText(const QString& text);
    void _onBinary();
    void _decode(const Json& event);
    void _cancelTimers();
    void _dropChannel();

    WebSocketSources _sources;
    SentryReporter* _reporter = nullptr;
    std::unique_ptr<QtTimerClock> _ownClock;
    TimerClock* _clock = nullptr;
    QPointer<QWebSocket> _channel;
    std::optional<QString> _token;
    std::optional<QString> _deviceId;
    int _retryCount = 0;
    std::optional<int> _reconnectTimer;
    std::optional<int> _pingTimer;
    quint64 _generation = 0;
    QString _status = QStringLiteral("disconnected");
};

} // namespace korvane
