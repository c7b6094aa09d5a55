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
struct AbandonReply {
    void operator()(QNetworkReply* reply) const
    {
        if (!reply)
            return;
        reply->disconnect();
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
    reply->setReadBufferSize(kReadBufferBytes);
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
