#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

// An HTTP exchange that ran into one of fetchBounded's limits; the reply has been aborted.
class FetchLimitError : public std::runtime_error {
public:
    enum class Limit { Deadline, Size };

    FetchLimitError(Limit limit, const std::string& what)
        : std::runtime_error(what)
        , _limit(limit)
    {}
    Limit limit() const noexcept { return _limit; }

private:
    Limit _limit;
};

// What came back within the limits. `status` is empty when no HTTP answer arrived (refused, reset, DNS, TLS,
// aborted from outside); `error` and `errorString` then say why.
struct BoundedResponse {
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray contentType;
    QByteArray body;
};

// One HTTP exchange (connect, send, wait, read) within `deadline` and at most `maxBytes` of body. The body is
// taken as it arrives through a small read buffer, so an answer over the limit is abandoned at the limit (or
// at its Content-Length header) instead of being buffered whole; the network layer reads no further ahead than
// that buffer. Past the deadline or over the limit the reply is aborted (QNetworkReply::abort), which closes its
// connection at once, and FetchLimitError is thrown. The request's own transfer timeout is
// switched off: the deadline covers the whole exchange. `manager` must outlive the call's resumption; an owner
// that goes first aborts its replies on a later turn, which ends the call with a status-less response.
QCoro::Task<BoundedResponse> fetchBounded(QNetworkAccessManager& manager, QNetworkRequest request,
                                          std::chrono::milliseconds deadline, qint64 maxBytes,
                                          QByteArray verb = QByteArrayLiteral("GET"), QByteArray body = {});

// Ends the life of a manager whose fetchBounded calls may still be waiting, from an owner's destructor: when
// replies are running they are aborted on a later turn (their callers resume from the event loop, never from
// inside the destructor) and the manager is deleted after them; otherwise it is deleted at once.
void releaseFetchManager(QNetworkAccessManager* manager);

} // namespace korvane
