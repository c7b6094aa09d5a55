#pragma once

#include "utils/Json.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

// The one client of the account service's REST interface.
//
// Every call composes its address as `baseUrl + path` (the path begins with "/" and may carry a query the
// caller has built), sends "Content-Type: application/json" and, while a token is set, "Authorization:
// Bearer <token>", and limits the whole exchange (connect, send, wait, read) to one deadline, 12 s unless a
// test shortens it. Answers are decoded with the character set their content type names (JSON without one
// is UTF-8, anything else without one ISO-8859-1), then turned into a JSON object.
//
// Outcomes:
//   - status < 300 with an empty body                -> the empty object
//   - status < 300 with a JSON object                -> that object
//   - status < 300 with any other body, or any 3xx   -> ApiException(status, "Server returned an invalid response")
//   - status >= 400                                  -> ApiException(status, "message" | "error" | "Request failed"),
//                                                      "Server returned a non-JSON response" when the body is no object
//   - no answer within the deadline                  -> ApiTimeoutException
//   - no HTTP answer at all (refused, DNS, reset)    -> ApiTransportException
//   - body bytes invalid for their character set, or "code"/"message"/"error" present but not a text
//                                                    -> ApiFormatException
//   - a body larger than kMaxBodyBytes               -> ApiFormatException ("... larger than 16 MiB"); the
//                                                      transfer is abandoned as soon as the size is known
//                                                      (from Content-Length or while reading)
// A body that nests arrays and objects deeper than kMaxJsonNesting (utils/Json.h) counts as a body that
// is not JSON, with the same outcome as any other unparsable body.
// A 403 whose "code" is exactly "DEVICE_REVOKED" emits deviceRevoked, except for the three requests that sign a
// device in: POST "/auth/login", "/auth/google", "/auth/register". The signal comes on the event-loop turn after
// the answer, so the failing call has reached its caller before anyone starts signing out.
//
// Every failure derives from ApiError, so a caller that does not care which one it was catches one type.
//
// Threading: UI thread only. Any number of calls may run at once; there is no queue, retry or cache. A call
// keeps the token it was built with. Calls still running when the service is destroyed fail on a later turn
// with ApiTransportException (never from inside the destructor); their callers must check that they still
// exist before touching themselves.
// Secrets: the token is never logged and never part of an exception text; transport errors name the address
// without its query.

// The common base of every failure of a REST call.
class ApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The failure of a REST call that the server answered: its status and the text to show the user.
class ApiException : public ApiError {
public:
    ApiException(int statusCode, const QString& message);

    int statusCode() const noexcept { return _statusCode; }
    const QString& message() const noexcept { return _message; }

private:
    int _statusCode;
    QString _message;
};

// The exchange did not complete within the deadline.
class ApiTimeoutException : public ApiError {
public:
    explicit ApiTimeoutException(std::chrono::milliseconds limit);
};

// No HTTP answer at all: connection refused, name not found, connection reset, TLS failure, ...
class ApiTransportException : public ApiError {
public:
    ApiTransportException(int networkError, const QString& message);
    int networkError() const noexcept { return _networkError; }

private:
    int _networkError;
};

// The answer could not be read: bytes invalid in the named character set, an unknown character set, or a
// field of the error envelope that is present but not a text.
class ApiFormatException : public ApiError {
public:
    explicit ApiFormatException(const QString& message);
};

class ApiService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{12'000};
    // The largest answer body read, after any transfer encoding and compression are undone.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    // `baseUrl` is the API base (AppConfig::apiUrl() in the application); trailing "/" are removed.
    explicit ApiService(QString baseUrl, QObject* parent = nullptr);
    ~ApiService() override;

    // The sign-in token; none while signed out. A set but empty token still sends "Bearer ".
    void setToken(std::optional<QString> token) { _token = std::move(token); }
    const std::optional<QString>& token() const noexcept { return _token; }

    const QString& baseUrl() const noexcept { return _baseUrl; }

    // The whole-exchange deadline; tests shorten it.
    void setTimeout(std::chrono::milliseconds limit) { _timeout = limit; }
    std::chrono::milliseconds timeout() const noexcept { return _timeout; }

    QCoro::Task<Json> get(QString path);
    // Returns the JSON array of a list endpoint; anything else fails with
    // ApiException(status, "Server returned a non-list response").
    QCoro::Task<Json> getList(QString path);
    // Without a body nothing is sent after the headers.
    QCoro::Task<Json> post(QString path, std::optional<Json> body = std::nullopt);
    QCoro::Task<Json> put(QString path, Json body);
    // DELETE ("delete" is a C++ keyword).
    QCoro::Task<Json> deleteResource(QString path);
    // POST "/auth/websocket-token" {} and return the one-time live-channel token.
    QCoro::Task<QString> websocketToken();

signals:
    // The account service says this device was revoked; `message` is its text (or the fixed revocation text).
    void deviceRevoked(const QString& message);

private:
    // A decoded answer, before it is judged.
    struct Response {
        int status = 0;
        QString body; // decoded text
    };
    // Applies the answer rules above to `response`; `signalRevocation` false for the sign-in requests.
    Json _handleResponse(const Response& response, bool signalRevocation);
    QCoro::Task<Response> _send(QByteArray verb, QString path, std::optional<QByteArray> body);

    QString _baseUrl;
    std::optional<QString> _token;
    std::chrono::milliseconds _timeout = kDefaultTimeout;
    // Owned; handed to deleteLater when calls are still running at destruction, so that their replies can
    // end on a later turn instead of inside the destructor.
    QNetworkAccessManager* _nam;
};

// Decodes `bytes` with the character set named by `contentType` (see above). Throws ApiFormatException.
QString decodeResponseBody(const QByteArray& bytes, const QByteArray& contentType);

} // namespace korvane
