#include "ApiService.h"

#include "models/JsonFields.h"
#include "services/BoundedFetch.h"
#include "utils/Json.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <initializer_list>

namespace korvane {

namespace {

const QString kInvalidResponse = QStringLiteral("Server returned an invalid response");
const QString kNonJsonResponse = QStringLiteral("Server returned a non-JSON response");
const QString kNonListResponse = QStringLiteral("Server returned a non-list response");
const QString kRequestFailed = QStringLiteral("Request failed");
const QString kDeviceRevoked = QStringLiteral("This device has been revoked.");
const QString kNoWebSocketToken = QStringLiteral("Server did not return a WebSocket token");

// The requests that sign a device in: a revoked device may still try them, so they never signal revocation.
bool signsDeviceIn(const QString& path)
{
    return path == u"/auth/login" || path == u"/auth/google" || path == u"/auth/register";
}

QString stripTrailingSlashes(QString url)
{
    url = url.trimmed();
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// Parses a body as JSON; an empty body is the empty object, an unparsable or too deeply nested one is
// "no value" (discarded).
Json parseBody(const QString& body)
{
    if (body.isEmpty())
        return Json::object();
    const QByteArray utf8 = body.toUtf8();
    std::optional<Json> parsed = parseBoundedJson(std::string_view(utf8.constData(), size_t(utf8.size())));
    return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}

// A field of the error envelope: absent and null are none; a present value must be a text.
std::optional<QString> envelopeText(const Json& object, const char* key)
{
    try {
        return json_fields::optionalText(object, key);
    } catch (const JsonTypeError&) {
        throw ApiFormatException(QStringLiteral("The server's \"%1\" field is not a text").arg(QLatin1String(key)));
    }
}

QString firstEnvelopeText(const Json& object, std::initializer_list<const char*> keys, const QString& fallback)
{
    for (const char* key : keys) {
        if (auto text = envelopeText(object, key))
            return *text;
    }
    return fallback;
}

QByteArray encodeBody(const Json& body)
{
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

ApiException::ApiException(int statusCode, const QString& message)
    : ApiError(message.toStdString())
    , _statusCode(statusCode)
    , _message(message)
{}

ApiTimeoutException::ApiTimeoutException(std::chrono::milliseconds limit)
    : ApiError(
          QStringLiteral("The server did not answer within %1 s").arg(double(limit.count()) / 1000.0).toStdString())
{}

ApiTransportException::ApiTransportException(int networkError, const QString& message)
    : ApiError(message.toStdString())
    , _networkError(networkError)
{}

ApiFormatException::ApiFormatException(const QString& message)
    : ApiError(message.toStdString())
{}

QString decodeResponseBody(const QByteArray& bytes, const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        charset = param.mid(eq + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        break;
    }
    if (charset.isEmpty())
        charset = mediaType == "application/json" ? QByteArray("utf-8") : QByteArray("iso-8859-1");

    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        throw ApiFormatException(QStringLiteral("The server's answer uses an unknown character set"));
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ApiFormatException(
            QStringLiteral("The server's answer is not valid %1 text").arg(QString::fromLatin1(charset)));
    return text;
}

ApiService::ApiService(QString baseUrl, QObject* parent)
    : QObject(parent)
    , _baseUrl(stripTrailingSlashes(std::move(baseUrl)))
    , _nam(new QNetworkAccessManager)
{
    // Redirects are answers the caller must see (they fail the call), never followed silently.
    _nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiService::~ApiService()
{
    // Calls still running are aborted on the next turn, not here: their callers resume from the event loop
    // (and find this service gone), never from inside this destructor. The manager lives until then.
    releaseFetchManager(_nam);
}

QCoro::Task<ApiService::Response> ApiService::_send(QByteArray verb, QString path, std::optional<QByteArray> body)
{
    const QUrl url(_baseUrl + path);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    if (_token)
        request.setRawHeader("Authorization", "Bearer " + _token->toUtf8());

    const QPointer<ApiService> self(this);
    const std::chrono::milliseconds limit = _timeout;
    BoundedResponse answer;
    try {
        answer = co_await fetchBounded(*_nam, request, limit, kMaxBodyBytes, verb, body.value_or(QByteArray()));
    } catch (const FetchLimitError& e) {
        if (e.limit() == FetchLimitError::Limit::Deadline)
            throw ApiTimeoutException(limit);
        throw ApiFormatException(
            QStringLiteral("The server's answer is larger than %1 MiB").arg(kMaxBodyBytes / (1024 * 1024)));
    }
    if (!self)
        throw ApiTransportException(int(QNetworkReply::OperationCanceledError),
                                    QStringLiteral("The REST client was closed before the server answered"));

    const QNetworkReply::NetworkError error = answer.error;
    // Errors below 100 are the network layer's (refused, reset, DNS, TLS); a partial answer is no answer.
    if (!answer.status || (error != QNetworkReply::NoError && error < 100)) {
        const QString address = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        QString text = answer.errorString;
        for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())})
            text.replace(form, address);
        throw ApiTransportException(int(error), QStringLiteral("Could not reach %1: %2").arg(address, text));
    }

    Response response;
    response.status = *answer.status;
    response.body = decodeResponseBody(answer.body, answer.contentType);
    co_return response;
}

Json ApiService::_handleResponse(const Response& response, bool signalRevocation)
{
    Json parsed = parseBody(response.body);
    const bool isObject = parsed.is_object();
    const Json data = isObject
        ? std::move(parsed)
        : Json{{"error", (response.status < 400 ? kInvalidResponse : kNonJsonResponse).toStdString()}};

    const std::optional<QString> code = envelopeText(data, "code");
    if (signalRevocation && response.status == 403 && code == QStringLiteral("DEVICE_REVOKED")) {
        // On the next turn: the call below fails at its caller first, and nobody's sign-out runs inside it.
        const QString message = firstEnvelopeText(data, {"message", "error"}, kDeviceRevoked);
        QMetaObject::invokeMethod(
            this, [this, message] { emit deviceRevoked(message); }, Qt::QueuedConnection);
    }

    if (response.status >= 400)
        throw ApiException(response.status, firstEnvelopeText(data, {"message", "error"}, kRequestFailed));
    // A redirect, or a success whose body is something other than an object, is not an answer we can use:
    // reporting it as success would hide a misconfigured base address or a broken server.
    if (response.status >= 300 || !isObject)
        throw ApiException(response.status, kInvalidResponse);
    return data;
}

QCoro::Task<Json> ApiService::get(QString path)
{
    const Response response = co_await _send("GET", path, std::nullopt);
    co_return _handleResponse(response, true);
}

QCoro::Task<Json> ApiService::getList(QString path)
{
    const Response response = co_await _send("GET", path, std::nullopt);
    // Any status from 300 on fails in the answer rules (with revocation as usual); other 2xx go on to the
    // list check, so a list under 201 is still a list.
    if (response.status >= 300)
        _handleResponse(response, true);
    Json parsed = parseBody(response.body);
    if (!parsed.is_array())
        throw ApiException(response.status, kNonListResponse);
    co_return parsed;
}

QCoro::Task<Json> ApiService::post(QString path, std::optional<Json> body)
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = encodeBody(*body);
    const bool signal = !signsDeviceIn(path);
    const Response response = co_await _send("POST", path, std::move(bytes));
    co_return _handleResponse(response, signal);
}

QCoro::Task<Json> ApiService::put(QString path, Json body)
{
    const Response response = co_await _send("PUT", path, encodeBody(body));
    co_return _handleResponse(response, true);
}

QCoro::Task<Json> ApiService::deleteResource(QString path)
{
    const Response response = co_await _send("DELETE", path, std::nullopt);
    co_return _handleResponse(response, true);
}

QCoro::Task<QString> ApiService::websocketToken()
{
    const Json answer = co_await post(QStringLiteral("/auth/websocket-token"), Json::object());
    const std::optional<QString> channelToken = envelopeText(answer, "token");
    if (!channelToken || channelToken->isEmpty())
        throw ApiException(500, kNoWebSocketToken);
    co_return *channelToken;
}

} // namespace korvane
