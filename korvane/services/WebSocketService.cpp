/*
 * Keeps a web socket to the account service open and turns its messages into Qt signals.
 * connect(), reconnect() and the back-off timer lead to _doConnect(), which fetches the device id
 * and a one-time token, waits for the handshake and then installs the socket as _channel. From
 * there _onText() parses and _decode() emits, while a close goes through _handleSocketClosed() to
 * _scheduleReconnect() and back to _doConnect(). Shared state ties these together: _token says a
 * channel is wanted, _generation tells the current attempt from a replaced one, and _retryCount
 * picks the delay and the status.
 */
#include "services/WebSocketService.h"

#include "models/JsonFields.h"
#include "services/FailureBoundary.h"
#include "services/LogRedaction.h"
#include "services/SentryReporter.h"
#include "utils/PathSegments.h"

#include <QCoroWebSocket>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <stdexcept>

namespace korvane {

Q_LOGGING_CATEGORY(lcWs, "korvane.websocket")

namespace {

constexpr char kRevokedText[] = "This device has been revoked.";

// A message that breaks the event format: reported and skipped.
class EventFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text field: absent (or null) gives none; present but not a text fails the message.
std::optional<QString> textField(const Json& event, const char* key)
{
    try {
        return json_fields::optionalText(event, key);
    } catch (const JsonTypeError&) {
        throw EventFormatError(std::string("\"") + key + "\" is not a text");
    }
}

QString textOrEmpty(const Json& event, const char* key)
{
    return textField(event, key).value_or(QString());
}

} // namespace

std::chrono::milliseconds WebSocketService::reconnectDelay(int retryCount)
{
    static constexpr int kDelays[] = {1000, 2000, 4000, 8000, 15000};
    // Three failures give index 3, so 8000 ms; a count of 7 is clamped to index 4 and gives 15000
    // ms.
    return std::chrono::milliseconds(kDelays[std::clamp(retryCount, 0, 4)]);
}

WebSocketService::WebSocketService(QObject* parent)
    : QObject(parent)
{}

// _ownClock is declared before _clock in the class, so it is already built when _clock takes its
// pointer; swapping the two declarations would break the null-clock case.
WebSocketService::WebSocketService(WebSocketSources sources, SentryReporter& reporter, TimerClock* clock,
                                   QObject* parent)
    : QObject(parent)
    , _sources(std::move(sources))
    , _reporter(&reporter)
    , _ownClock(clock ? nullptr : std::make_unique<QtTimerClock>())
    , _clock(clock ? clock : _ownClock.get())
{}

WebSocketService::~WebSocketService()
{
    if (_clock)
        _cancelTimers();
    if (_channel) {
        // Cut off first because abort() can emit disconnected at once, which would run
        // _handleSocketClosed() on an object being destroyed. The socket is a child of this object
        // and is deleted with it.
        _channel->disconnect(this);
        _channel->abort();
    }
}

QUrl WebSocketService::channelAddress(const QString& configured, const QString& token, const QString& deviceId)
{
    QUrl url(configured, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        throw std::invalid_argument("The live channel address is not a ws or wss address");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), queryValue(token));
    query.addQueryItem(QStringLiteral("deviceId"), queryValue(deviceId));
    url.setQuery(query);
    return url;
}

QString WebSocketService::redactUri(const QUrl& address)
{
    return redactSecretQueries(address.toString());
}

QString WebSocketService::securedAddress(const QString& configured, const QString& apiBaseUrl)
{
    const QUrl api(apiBaseUrl);
    QUrl ws(configured);
    if (api.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        ws.scheme().compare(QLatin1String("ws"), Qt::CaseInsensitive) == 0) {
        const int port = ws.port();
        ws.setScheme(QStringLiteral("wss"));
        // An explicit port 80 is the default of plain ws and would be wrong for wss; -1 removes it
        // so that the wss default, 443, applies. A port such as 8080 is kept.
        if (port == 80)
            ws.setPort(-1);
        return ws.toString();
    }
    return configured;
}

QMap<QString, QString> WebSocketService::stringMap(const Json* value)
{
    QMap<QString, QString> out;
    if (!value || !value->is_object())
        return out;
    for (auto it = value->begin(); it != value->end(); ++it)
        out.insert(QString::fromStdString(it.key()),
                   it.value().is_null() ? QString() : json_fields::textForm(it.value()));
    return out;
}

// ---- lifecycle

void WebSocketService::connect(const QString& token)
{
    // _channel is set after a successful handshake, so a call during a running attempt passes this
    // check and starts a newer attempt, which makes the older one give way. With a channel open
    // the new token is not stored.
    if (_channel)
        return;
    _token = token;
    runDetached(*_reporter, QStringLiteral("websocket"), QStringLiteral("websocket.connect"),
                [this, self = QPointer<WebSocketService>(this)]() -> QCoro::Task<> {
                    if (self)
                        co_await _doConnect();
                });
}

void WebSocketService::reconnect()
{
    if (!_token)
        return;
    // Raised before the drop so that an attempt still in its handshake finds itself replaced. The
    // zeroed count makes the new attempt show "connecting" and, if it succeeds at once, emit no
    // reconnected(), since that signal needs a count above 0.
    ++_generation;
    _dropChannel();
    _retryCount = 0;
    runDetached(*_reporter, QStringLiteral("websocket"), QStringLiteral("websocket.connect"),
                [this, self = QPointer<WebSocketService>(this)]() -> QCoro::Task<> {
                    if (self)
                        co_await _doConnect();
                });
}

void WebSocketService::disconnect()
{
    // An attempt waiting on its handshake holds the old number and closes its own socket when it
    // resumes. Timers and token go before the socket so that no retry is left pending, and the
    // status comes last, when listeners find the state already cleared.
    ++_generation;
    _cancelTimers();
    _token.reset();
    _dropChannel();
    _deviceId.reset();
    _retryCount = 0;
    _setStatus(QStringLiteral("disconnected"));
}

void WebSocketService::_dropChannel()
{
    if (!_channel)
        return;
    // _channel is cleared and the signals cut before abort(), so this deliberate close does not
    // reach _handleSocketClosed() and start a retry. deleteLater() is needed because a revocation
    // event gets here from inside the socket's own textMessageReceived signal; deleting at once
    // would destroy the sender mid-call.
    QWebSocket* socket = _channel;
    _channel = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void WebSocketService::_cancelTimers()
{
    if (_reconnectTimer)
        _clock->cancel(*std::exchange(_reconnectTimer, std::nullopt));
    if (_pingTimer)
        _clock->cancel(*std::exchange(_pingTimer, std::nullopt));
}

QCoro::Task<> WebSocketService::_doConnect()
{
    if (!_token)
        co_return;
    // Tested after the waits below: the coroutine can outlive the service, and then no member may
    // be touched.
    QPointer<WebSocketService> self(this);
    // The attempt starting now replaces any pending one: two channels are never opened side by side.
    if (_reconnectTimer)
        _clock->cancel(*std::exchange(_reconnectTimer, std::nullopt));
    _setStatus(_retryCount == 0 ? QStringLiteral("connecting") : QStringLiteral("reconnecting"));
    const quint64 generation = ++_generation;

    QPointer<QWebSocket> socket;
    std::optional<QString> deviceId;
    bool superseded = false; // a newer attempt or a disconnect owns the channel now
    const auto openChannel = [&]() -> QCoro::Task<> {
        deviceId = co_await _sources.deviceId();
        if (!self)
            co_return;
        _deviceId = deviceId;
        const QString token = co_await _sources.oneTimeToken();
        if (!self)
            co_return;
        const QUrl address = channelAddress(_sources.address(), token, *deviceId);
        qCDebug(lcWs).noquote() << "[WS] connecting to:" << redactUri(address);
        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        // Qt would take in a single message of 2 GiB; a hostile or broken peer must not size our memory.
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
        // The frame limit alone would not bound a message split over many small frames, so the
        // whole message has its own limit, set before open() lets data in.
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
        const bool opened = co_await qCoro(socket.data()).open(address, kHandshakeLimit);
        if (!self)
            co_return;
        // Replaced while waiting: the attempt closes the socket it made and leaves with no report,
        // status change or retry, because those now belong to whatever replaced it.
        if (generation != _generation || !_token) {
            superseded = true;
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
            co_return;
        }
        if (!opened || !socket || socket->state() != QAbstractSocket::ConnectedState)
            throw std::runtime_error(socket ? socket->errorString().toStdString() : "the channel went away");
    };
    // settle() hands a throw back as a value, so the test for a gone service or a replaced attempt
    // comes before the failure path touches members.
    const Caught failure = co_await settle(openChannel());
    if (!self || superseded)
        co_return;

    if (failure) {
        if (const std::exception* e = failure.exception())
            qCDebug(lcWs).noquote() << "[WS] connect failed:" << e->what();
        // Reported before _scheduleReconnect() raises the count: the first attempt reports 0, and
        // the last one before "failed" reports 5.
        _reporter->captureCaught(failure.failure, QStringLiteral("websocket"), QStringLiteral("websocket.connect"), {},
                                 {{QStringLiteral("retry_count"), _retryCount},
                                  {QStringLiteral("device_id_present"), deviceId && !deviceId->isEmpty()}});
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
        // A throw while fetching the id or the token skips the generation test inside openChannel,
        // so it is repeated here; otherwise a failed old attempt would schedule a retry beside the
        // current one.
        if (generation == _generation && _token)
            _scheduleReconnect();
        co_return;
    }

    _channel = socket;
    QWebSocket* raw = socket.data();
    QObject::connect(raw, &QWebSocket::textMessageReceived, this, &WebSocketService::_onText);
    QObject::connect(raw, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) { _onBinary(); });
    QObject::connect(raw, &QWebSocket::disconnected, this, [this, raw] { _handleSocketClosed(raw); });
    // Read before the reset below, which would hide that this success followed failures.
    // reconnected() goes out once the status is "connected" and the ping timer runs.
    const bool wasRetrying = _retryCount > 0;
    _retryCount = 0;
    _setStatus(QStringLiteral("connected"));
    _startPing();
    if (wasRetrying)
        emit reconnected();
}

void WebSocketService::_handleSocketClosed(QWebSocket* socket)
{
    // A late close from a socket that is no longer the channel must not disturb the current one.
    if (socket != _channel.data())
        return;
    _channel = nullptr;
    socket->disconnect(this);
    // Destruction waits for the event loop, so closeCode() can still be read below.
    socket->deleteLater();
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        qCDebug(lcWs).noquote() << "[WS] a message over the size limit closed the channel";
        _reporter->captureCaught(EventFormatError("a live-channel message over the size limit closed the channel"),
                                 QStringLiteral("websocket"), QStringLiteral("websocket.handleMessage"), {},
                                 {{QStringLiteral("limit_bytes"), qint64(kMaxIncomingMessageBytes)}});
    }
    if (_pingTimer)
        _clock->cancel(*std::exchange(_pingTimer, std::nullopt));
    if (!_token)
        _setStatus(QStringLiteral("disconnected"));
    else
        _scheduleReconnect();
}

void WebSocketService::_scheduleReconnect()
{
    // Counts 0 to 4 give waits of 1, 2, 4, 8 and 15 s, 30 s in total; count 5 ends in "failed".
    // _token is kept then, so reconnect() can still start over.
    if (_retryCount >= kMaxRetries) {
        _setStatus(QStringLiteral("failed"));
        return;
    }
    _setStatus(QStringLiteral("reconnecting"));
    const std::chrono::milliseconds delay = reconnectDelay(_retryCount);
    ++_retryCount;
    if (_reconnectTimer)
        _clock->cancel(*_reconnectTimer);
    _reconnectTimer = _clock->start(delay, false, [this, self = QPointer<WebSocketService>(this)] {
        if (!self)
            return;
        // The timer has fired, so its id is forgotten before _doConnect() would try to cancel it.
        _reconnectTimer.reset();
        runDetached(*_reporter, QStringLiteral("websocket"), QStringLiteral("websocket.connect"),
                    [this, self]() -> QCoro::Task<> {
                        if (self)
                            co_await _doConnect();
                    });
    });
}

void WebSocketService::_startPing()
{
    if (_pingTimer)
        _clock->cancel(*_pingTimer);
    // Without a source the interval is 25 s, and 0 or a negative value becomes 1 s. It is read as
    // the channel opens, so a changed setting takes effect on the next connect.
    const int seconds = std::max(1, _sources.pingIntervalSeconds ? _sources.pingIntervalSeconds() : 25);
    _pingTimer = _clock->start(std::chrono::seconds(seconds), true, [this, self = QPointer<WebSocketService>(this)] {
        if (self)
            _send(Json{{"type", "ping"}});
    });
}

void WebSocketService::_send(const Json& message)
{
    if (!_channel)
        return;
    catchAndReport(*_reporter, QStringLiteral("websocket"), QStringLiteral("websocket.send"),
                   [&] { _channel->sendTextMessage(QString::fromStdString(message.dump())); },
                   {{QStringLiteral("message_type"), QString::fromStdString(message.value("type", std::string()))}});
}

void WebSocketService::_setStatus(const QString& status)
{
    // Stored before the signal so that a slot calling status() sees the new value. Equal values
    // are emitted too: a retry announces "reconnecting" when scheduled and again when it starts.
    _status = status;
    emit statusChanged(status);
}

// ---- events

void WebSocketService::_onBinary()
{
    catchAndReport(*_reporter, QStringLiteral("websocket"), QStringLiteral("websocket.handleMessage"),
                   [] { throw EventFormatError("a binary message is not an event"); });
}

void WebSocketService::_onText(const QString& text)
{
    catchAndReport(*_reporter, QStringLiteral("websocket"), QStringLiteral("websocket.handleMessage"), [&] {
        const std::optional<Json> parsed = parseBoundedJson(text.toStdString());
        if (!parsed || !parsed->is_object())
            throw EventFormatError("an event must be a JSON object");
        _decode(*parsed);
    });
}

void WebSocketService::_decode(const Json& event)
{
    // A missing type becomes an empty text and, like an unknown type, matches no branch below and
    // is ignored without a report; a type that is not a text throws.
    const std::optional<QString> typeField = textField(event, "type");
    const QString type = typeField.value_or(QString());

    if (type == QLatin1String("device-revoked") ||
        (type == QLatin1String("error") && textField(event, "code") == QStringLiteral("DEVICE_REVOKED"))) {
        // A "deviceIds" array limits the revocation to the devices it lists, so an empty array, or
        // one met while _deviceId is unset, is ignored. Without an array the event is taken as
        // meant for this device.
        const Json* ids = json_fields::find(event, "deviceIds");
        if (ids && ids->is_array()) {
            bool mine = false;
            for (const Json& id : *ids)
                mine = mine ||
                    (_deviceId && id.is_string() && QString::fromStdString(id.get<std::string>()) == *_deviceId);
            if (!mine)
                return;
        }
        const QString message = textField(event, "data").value_or(QString::fromLatin1(kRevokedText));
        emit deviceRevoked(message);
        // Clears _token as well, so the close is not followed by a retry.
        disconnect();
        return;
    }
    if (type == QLatin1String("session-created")) {
        const std::optional<QString> sessionId = textField(event, "sessionId");
        const std::optional<qint64> hostId = json_fields::exactIntAt(event, "hostId");
        const QString hostLabel = textOrEmpty(event, "hostLabel");
        if (sessionId && hostId)
            emit sessionCreated(*sessionId, *hostId, hostLabel,
                                json_fields::lenientInt(json_fields::find(event, "workspaceId")),
                                textOrEmpty(event, "deviceId"));
        return;
    }
    if (type == QLatin1String("session-destroyed")) {
        if (const std::optional<QString> sessionId = textField(event, "sessionId"))
            emit sessionDestroyed(*sessionId);
        return;
    }
    if (type == QLatin1String("data-changed")) {
        const QString resource = textOrEmpty(event, "resource");
        // The pushed values go out first, so they are already emitted when dataChanged("settings")
        // follows; with no values just dataChanged is emitted.
        if (resource == QLatin1String("settings")) {
            const QMap<QString, QString> settings = stringMap(json_fields::find(event, "settings"));
            if (!settings.isEmpty())
                emit settingsChanged(settings);
        }
        emit dataChanged(resource);
        return;
    }
    if (type == QLatin1String("maintenance-notice-changed")) {
        const Json* notice = json_fields::find(event, "maintenanceNotice");
        if (notice && notice->is_object())
            emit maintenanceNoticeChanged(*notice);
        return;
    }
    if (type == QLatin1String("account-updated-by-admin")) {
        emit accountUpdatedByAdmin(type, event);
        return;
    }
    if (type == QLatin1String("host-access-revoked") || type == QLatin1String("host-access-granted")) {
        const std::optional<qint64> hostId = json_fields::exactIntAt(event, "hostId");
        const QString hostLabel = textOrEmpty(event, "hostLabel");
        if (!hostId)
            return;
        if (type == QLatin1String("host-access-revoked"))
            emit hostAccessRevoked(*hostId, hostLabel);
        else
            emit hostAccessGranted(*hostId, hostLabel);
        return;
    }
    const bool keyEvent = type == QLatin1String("key-access-granted") || type == QLatin1String("key-access-revoked");
    const bool snippetEvent =
        type == QLatin1String("snippet-access-granted") || type == QLatin1String("snippet-access-revoked");
    if (keyEvent || snippetEvent) {
        const std::optional<qint64> id = json_fields::exactIntAt(event, keyEvent ? "keyId" : "snippetId");
        const QString name = textOrEmpty(event, keyEvent ? "keyName" : "snippetName");
        if (!id)
            return;
        const QString resource = keyEvent ? QStringLiteral("keys") : QStringLiteral("snippets");
        // The four names tested above end in "-granted" or "-revoked", so one test is enough. For
        // example "snippet-access-revoked" reads "snippetId" and "snippetName" and emits
        // accessRevoked for "snippets".
        if (type.endsWith(QLatin1String("-granted")))
            emit accessGranted(resource, *id, name);
        else
            emit accessRevoked(resource, *id, name);
        return;
    }
    if (type == QLatin1String("port-forwarding-rules-removed")) {
        const std::optional<qint64> hostId = json_fields::exactIntAt(event, "hostId");
        const std::optional<qint64> count = json_fields::exactIntAt(event, "count");
        const QString hostLabel = textOrEmpty(event, "hostLabel");
        // Both numbers are required, while a missing label is passed on as an empty text.
        if (hostId && count)
            emit portForwardingRulesRemoved(*hostId, hostLabel, *count);
        return;
    }
    if (type == QLatin1String("vpn-status")) {
        // Absent fields arrive as empty texts, so a listener cannot tell a missing reason from an
        // empty one.
        const QString status = textOrEmpty(event, "status");
        const QString ip = textOrEmpty(event, "ip");
        const QString hostname = textOrEmpty(event, "hostname");
        const QString reason = textOrEmpty(event, "reason");
        const QString profileId = textOrEmpty(event, "profileId");
        qCDebug(lcWs).noquote() << "[WS] vpn-status: " + status + " reason=" + reason + " profile=" + profileId +
                " ip=" + ip + " hostname=" + hostname;
        emit vpnStatus(status, ip, hostname, reason, profileId);
    }
}

} // namespace korvane
