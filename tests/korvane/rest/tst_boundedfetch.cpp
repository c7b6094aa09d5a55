// fetchBounded, the one HTTP exchange under a deadline and a body limit that the REST client and the update
// check share: what it hands back within the limits, and that either limit ends the call with its error and
// aborts the reply, against a loopback server that shapes the answer byte by byte.

#include "services/BoundedFetch.h"

#include "AwaitTask.h"
#include "RawHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QtTest>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// How a fetch ended, in one comparable shape: "200 <body>", "deadline", "size" or "no answer".
QString outcomeOf(QNetworkAccessManager& manager, quint16 port, std::chrono::milliseconds deadline, qint64 maxBytes)
{
    const QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/any").arg(port)));
    try {
        const BoundedResponse response = testwait::await(fetchBounded(manager, request, deadline, maxBytes));
        // A missing status is a normal return, not an exception, so a failed connection stays
        // distinct from both limit errors.
        if (!response.status)
            return QStringLiteral("no answer");
        return QStringLiteral("%1 %2").arg(*response.status).arg(QString::fromLatin1(response.body));
    } catch (const FetchLimitError& e) {
        // Limits other than Deadline read as "size". Exceptions of another type are not caught
        // here and fail the calling test.
        return e.limit() == FetchLimitError::Limit::Deadline ? QStringLiteral("deadline") : QStringLiteral("size");
    }
}

} // namespace

class TestBoundedFetch : public QObject {
    Q_OBJECT

private slots:
    void limits_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("drip");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QString>("outcome");

        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        QTest::addRow("normal answer within both limits")
            << ok + "Content-Length: 5\r\n\r\nhello" << QByteArray() << 100 << 5000 << "200 hello";
        // The limit is inclusive: limits() passes 32 as the maximum and this body has exactly 32
        // bytes.
        QTest::addRow("exactly the byte limit: answered") << ok + "Content-Length: 32\r\n\r\n" + QByteArray(32, 'a')
                                                          << QByteArray() << 100 << 5000 << "200 " + QString(32, u'a');
        // The head carries "d" and the drip the other five bytes, so the announced 6 are complete
        // after roughly 100 ms.
        QTest::addRow("body dripping within the deadline: answered")
            << ok + "Content-Length: 6\r\n\r\nd" << QByteArray("rip") + "s" + "!" << 20 << 5000 << "200 drips!";
        // Fifteen bytes at 200 ms each need about 3 s against a deadline of 500 ms. The full body
        // would be 16 bytes, under the limit of 32, so the size cannot be what ends this call.
        QTest::addRow("body dripping past the deadline: deadline error")
            << ok + "Content-Length: 16\r\n\r\nd" << QByteArray(15, 'x') << 200 << 500 << "deadline";
        // The 40 bytes sent with the head already exceed 32, and with no Content-Length the excess
        // shows only by counting what was read.
        QTest::addRow("body over the limit without a length: size error while reading")
            << ok + "\r\n" + QByteArray(40, 'b') << QByteArray(100, 'c') << 100 << 5000 << "size";
        // With 60 s between drips, one body byte is there before the 5 s deadline. "size" can
        // therefore come only from the announced length.
        QTest::addRow("length over the limit announced: size error from the headers")
            << ok + "Content-Length: 1000000\r\n\r\n{" << QByteArray(10, 'c') << 60'000 << 5000 << "size";
    }
    void limits()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, drip);
        QFETCH(int, intervalMs);
        QFETCH(int, deadlineMs);
        QFETCH(QString, outcome);

        RawHttpServer server;
        server.head = head;
        server.drip = drip;
        server.interval = std::chrono::milliseconds(intervalMs);
        QVERIFY(server.listen());
        QNetworkAccessManager manager;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(outcomeOf(manager, server.port(), std::chrono::milliseconds(deadlineMs), 32), outcome);
        // Four times the longest deadline in the table, which leaves room for a slow machine yet
        // still catches a call that waits for the drip to finish.
        QVERIFY2(clock.elapsed() < 20'000, "a limit did not end the call");
    }

    void refusedConnectionIsNoAnswer()
    {
        // Binding to port 0 makes the system pick a free port. The probe closes at the end of its
        // scope, so nothing listens there when the fetch connects.
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        QNetworkAccessManager manager;
        QCOMPARE(outcomeOf(manager, deadPort, 5s, 32), QStringLiteral("no answer"));
    }
};

QTEST_GUILESS_MAIN(TestBoundedFetch)
#include "tst_boundedfetch.moc"
