#include "services/BoundedFetch.h"

#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace korvane {

namespace {

// How much of an answer the network layer holds before it waits for the client to read.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// The reply's handlers refer to the waiting call's locals: when the call ends (or is abandoned while it
// waits), they are cut off before anything else can reach them, and a transfer still under way is stopped.
// Only the signals the call listens to are cut (its own handlers and the wait for `finished`): the reply's
// other signals carry the abort to the network thread, which then closes the connection. Without them an
// aborted answer went on being read, without end for an endless one, and a stalled one kept its connection.
struct AbandonReply {
    void operator()(QNetworkReply* reply) const
    {
        if (!reply)
            return;
        QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::metaDataChanged, nullptr, nullptr);
        reply->abort();
        reply->deleteLater();
    }
};

QString deadlineText(std::chrono::milliseconds deadline)
{
    return QStringLiteral("%1 s").arg(double(deadline.count()) / 1000.0);
}

} // namespace

QCoro::Task<BoundedResponse> fetchBounded(QNetworkAccessManager& manager, QNetworkRequest request,
                                          std::chrono::milliseconds deadline, qint64 maxBytes, QByteArray verb,
                                          QByteArray body)
{
    request.setTransferTimeout(0); // the deadline below covers the whole exchange
    std::unique_ptr<QNetworkReply, AbandonReply> reply(manager.sendCustomRequest(request, verb, body));

    // Both handlers below abort last: abort() finishes the reply, which resumes this coroutine at once, and
    // it may end before the handler returns.
    // The network thread holds back the answer beyond the read buffer only when it knows the buffer's size before
    // the answer comes; a size set later leaves it reading the socket without end into memory. A request without
    // a body is handed to that thread inside sendCustomRequest, so the size set here reaches it in time; one with
    // a body is handed over on the next turn, and only a size set after that reaches it: set it then too.
    reply->setReadBufferSize(kReadBufferBytes);
    QMetaObject::invokeMethod(
        reply.get(), [r = reply.get()] { r->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
    QByteArray bytes;
    bool tooLarge = false;
    const auto takeBody = [&bytes, &tooLarge, maxBytes, r = reply.get()] {
        if (tooLarge || !r->isOpen()) // an aborted reply is closed
            return;
        bytes += r->read(maxBytes + 1 - bytes.size());
        if (bytes.size() > maxBytes) {
            tooLarge = true;
            r->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&tooLarge, maxBytes, r = reply.get()] {
        const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
        if (!tooLarge && announced.isValid() && announced.toLongLong() > maxBytes) {
            tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), takeBody);

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    timer.start(deadline);

    co_await reply.get();
    timer.stop();
    takeBody(); // whatever arrived with the end of the answer

    if (timedOut)
        throw FetchLimitError(FetchLimitError::Limit::Deadline,
                              "No complete answer within " + deadlineText(deadline).toStdString());
    if (tooLarge)
        throw FetchLimitError(FetchLimitError::Limit::Size,
                              "The answer is larger than " + std::to_string(maxBytes) + " bytes");

    BoundedResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        response.status = status.toInt();
    response.error = reply->error();
    response.errorString = reply->errorString();
    response.contentType = reply->rawHeader("Content-Type");
    response.body = std::move(bytes);
    co_return response;
}

void releaseFetchManager(QNetworkAccessManager* manager)
{
    const auto replies = manager->findChildren<QNetworkReply*>();
    if (replies.isEmpty()) {
        delete manager;
        return;
    }
    for (QNetworkReply* reply : replies)
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    manager->deleteLater();
}

} // namespace korvane
