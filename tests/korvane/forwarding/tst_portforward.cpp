// PortForward against the real sshd: bytes both ways through local, remote and SOCKS forwards to loopback
// peers, the originator sshd sees, a server that refuses remote forwards, curl through the SOCKS server, the
// SOCKS reply table with a raw-byte client, the client limit, a slow reader beside fast ones, and what is
// left after a close.
#include "services/ssh/PortForward.h"

#include "AwaitTask.h"
#include "FixtureLogin.h"
#include "LoopbackPeers.h"
#include "SshdFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace korvane;
using namespace loopback;
using testwait::await;

namespace {

// Lower-case letters only, so the upper-casing echo changes every byte and unprocessed data can't
// pass for an answer. The pattern repeats after 251 * 26 = 6526 bytes. Blocks swapped at a
// distance of 32768 would show, since letters that far apart differ by 4 or 5 places.
QByteArray payload(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    // The i / 251 term breaks the plain 26-byte cycle: index 251 gives 1758 % 26 = 16, 'q', where
    // i * 7 alone would give 'p'.
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char('a' + (i * 7 + i / 251) % 26);
    return out;
}

// localPort keeps its default here, so callers read the port to connect to from boundPort().
PortForward::Options localTo(quint16 port)
{
    PortForward::Options o;
    o.kind = ForwardKind::local;
    o.targetPort = port;
    return o;
}

// The setup limit is a hang's unless a row means to reach it.
PortForward::Options socks(std::chrono::milliseconds limit = std::chrono::minutes(2), int maxClients = 128)
{
    PortForward::Options o;
    // No target port is set: with SOCKS each client names its own target in its request.
    o.kind = ForwardKind::dynamic;
    o.socksSetupLimit = limit;
    o.socksMaxClients = maxClients;
    return o;
}

} // namespace

// Every test logs in on a connection of its own, so the shared state is just the sshd in _sshd.
// Tests that need other server settings, or that kill the server, start a second one. Within a
// test the connection is declared before its forward, so the forward is destroyed first.
class TestPortForward : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    // Declared after _tmp, so it is destroyed before the directory it was started in is removed.
    std::unique_ptr<SshdFixture> _sshd;

    // Null means the shared sshd. The login has finished by the time this returns, so the result
    // can go straight into PortForward::start, and the caller must keep it alive while the forward
    // is used.
    std::unique_ptr<SshConnection> _connected(const SshdFixture* sshd = nullptr)
    {
        auto c = std::make_unique<SshConnection>();
        await(loginWithFixtureKey(*c, sshd ? *sshd : *_sshd));
        return c;
    }

    // The client's end of a forwarded connection to the echo peer, by kind; through SOCKS the handshake is done.
    std::unique_ptr<RawClient> _through(ForwardKind kind, quint16 forwardPort, quint16 echoPort)
    {
        auto client = std::make_unique<RawClient>(forwardPort);
        if (kind == ForwardKind::dynamic) {
            // Greeting and request go out in one write, without waiting for the method answer in
            // between.
            client->send(socksGreeting() + socksConnectIPv4(echoPort));
            // 12 bytes are the 2-byte method answer plus the 10-byte reply to the request. They
            // must be taken off here, or the caller would read them as forwarded data.
            const QByteArray answer = client->read(12);
            // A wrong answer just warns, because a helper returning a client can't use QCOMPARE.
            // The caller's own checks on the data then decide the test.
            if (answer != QByteArray::fromHex("0500") + socksReply(0))
                qWarning() << "SOCKS answer" << answer.toHex();
        }
        return client;
    }

private slots:
    void initTestCase()
    {
        QString why;
        // debug1 shows the originator of every direct-tcpip channel
        _sshd = SshdFixture::start(_tmp.path(), &why, QStringLiteral("LogLevel DEBUG1"));
        // A failure here makes Qt Test skip all the test functions, so none of them has to check
        // _sshd for null.
        QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    }
    void cleanup()
    {
        if (_sshd)
            _sshd->printLogIfFailed();
    }

    void bytesBothWays_data()
    {
        QTest::addColumn<ForwardKind>("kind");
        QTest::addRow("local") << ForwardKind::local;
        QTest::addRow("remote") << ForwardKind::remote;
        QTest::addRow("dynamic") << ForwardKind::dynamic;
    }
    void bytesBothWays()
    {
        QFETCH(ForwardKind, kind);
        Peer echo(Peer::Mode::Upper);
        auto c = _connected();
        PortForward::Options o;
        o.kind = kind;
        if (kind == ForwardKind::local)
            o.targetPort = echo.port();
        // The roles are swapped for a remote forward: localPort is where connections are delivered
        // on our side, and the listening port is the server's. The dynamic kind sets neither port,
        // as its target travels in the SOCKS request.
        if (kind == ForwardKind::remote)
            o.localPort = echo.port(); // the server listens on a free port of its own (0)
        auto forward = await(PortForward::start(*c, o));
        QVERIFY(forward->boundPort() != 0);
        {
            auto client = _through(kind, forward->boundPort(), echo.port());
            // 3145745 bytes: the odd 17 leave a partly filled last block whatever power-of-two
            // buffer size is used on the way.
            const QByteArray sent = payload(3 * 1024 * 1024 + 17);
            // Sending needs its own thread because the echo comes back while we still write.
            // Writing everything before the first read could fill the buffers in both directions
            // and leave both ends blocked.
            std::thread writer([&client, &sent] { client->send(sent); });
            const QByteArray back = client->read(sent.size(), 30000);
            // Joined before any check: a failing QCOMPARE returns from the function, and
            // destroying a thread that is still joinable ends the whole program.
            writer.join();
            QCOMPARE(back.size(), sent.size());
            QVERIFY(back == sent.toUpper());
            // Our end of input reaches the peer, whose close comes back.
            client->shutdownWrite();
            QVERIFY(client->closedByPeer());
        }
        // The count may drop a little after the client has seen the close, so it is polled.
        QTRY_COMPARE_WITH_TIMEOUT(forward->openConnections(), 0, 10000);
        await(forward->close());
        await(c->close());
    }

    void localChannelNamesThePeerAsOriginator()
    {
        Peer echo(Peer::Mode::Upper);
        auto c = _connected();
        auto forward = await(PortForward::start(*c, localTo(echo.port())));
        RawClient client(forward->boundPort());
        client.send("ping");
        // The round trip proves that the channel was opened, so its log line is due. The log is
        // still polled, since another process writes it.
        QCOMPARE(client.read(4), QByteArray("PING"));
        const QString seen = QStringLiteral("originator 127.0.0.1 port %1, target 127.0.0.1 port %2")
                                 .arg(client.localPort())
                                 .arg(echo.port());
        QTRY_VERIFY2_WITH_TIMEOUT(_sshd->logText().contains(seen), qPrintable(seen), 5000);
    }

    void refusedRemoteForward()
    {
        QTemporaryDir dir;
        QString why;
        // This server allows local forwards only, so the login works and just the request for a
        // remote listener is turned down.
        auto strict = SshdFixture::start(dir.path(), &why, QStringLiteral("AllowTcpForwarding local"));
        QVERIFY2(strict, qPrintable(why));
        auto c = _connected(strict.get());
        PortForward::Options o;
        o.kind = ForwardKind::remote;
        // Port 9 needs no peer: the start fails before any connection could be delivered to it.
        o.localPort = 9;
        try {
            await(PortForward::start(*c, o));
            QFAIL("the server took the remote forward");
        } catch (const SshError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Remote SSH server refused remote port forwarding."));
        }
        // The connection itself goes on (its owner closes it).
        QVERIFY(c->isConnected());
    }

    void curlFetchesAPageThroughSocks()
    {
        const QByteArray page = "<html>forwarded page " + payload(5000) + "</html>";
        Peer http(Peer::Mode::Http, 0, page);
        auto c = _connected();
        auto forward = await(PortForward::start(*c, socks()));
        QProcess curl;
        // With --socks5-hostname curl passes the name localhost on for the far side to resolve, so
        // the request carries a host name where the raw clients send an IPv4 address.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                    QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(forward->boundPort()),
                    QStringLiteral("http://localhost:%1/page").arg(http.port())});
        QVERIFY2(curl.waitForStarted(), "curl missing: run scripts/install-deps.sh");
        // QTRY keeps this thread's event loop running while curl works, which a blocking
        // waitForFinished would not. Curl's own limit of 20 seconds ends it before these 30 run
        // out.
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 30000);
        // -sS silences progress but not errors, so any output here is curl's own error message.
        // Checking it first puts the cause in the test report.
        QCOMPARE(curl.readAllStandardError(), QByteArray());
        QCOMPARE(curl.readAllStandardOutput(), page);
    }

    void socksReplies_data()
    {
        QTest::addColumn<QByteArray>("send");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("waitForLimit");
        const QByteArray ok = QByteArray::fromHex("0500");
        // A port nobody listens on: the server cannot open the channel.
        QTest::addRow("no acceptable method: 0xFF")
            << QByteArray::fromHex("050102") << QByteArray::fromHex("05ff") << false;
        QTest::addRow("BIND: command not supported")
            << socksGreeting() + QByteArray::fromHex("050200017f0000010050") << ok + socksReply(0x07) << false;
        QTest::addRow("address type 9: not supported")
            << socksGreeting() + QByteArray::fromHex("050100097f0000010050") << ok + socksReply(0x08) << false;
        QTest::addRow("version 4 in the request: general failure")
            << socksGreeting() + QByteArray::fromHex("040100017f0000010050") << ok + socksReply(0x01) << false;
        QTest::addRow("a refusing target: host unreachable")
            << socksGreeting() + socksConnectIPv4(1) << ok + socksReply(0x04) << false;
        QTest::addRow("greeting only, then silence: TTL expired") << socksGreeting() << ok + socksReply(0x06) << true;
        // No greeting means no method answer, so the reply stands alone: 10 bytes instead of the
        // 12 in the row above.
        QTest::addRow("nothing at all: TTL expired") << QByteArray() << socksReply(0x06) << true;
    }
    void socksReplies()
    {
        QFETCH(QByteArray, send);
        QFETCH(QByteArray, expected);
        QFETCH(bool, waitForLimit);
        auto c = _connected();
        // A short setup limit only for the rows that wait for it: the others end on their own answer (the
        // server's refusal among them), however loaded the machine.
        const std::chrono::milliseconds limit = waitForLimit ? std::chrono::milliseconds(600) : std::chrono::minutes(2);
        auto forward = await(PortForward::start(*c, socks(limit)));
        RawClient client(forward->boundPort());
        QVERIFY(client.connected());
        QVERIFY(client.send(send));
        QElapsedTimer waited;
        waited.start();
        // Reading exactly the expected length and then requiring a close also rules out extra
        // bytes after the reply.
        QCOMPARE(client.read(expected.size()).toHex(), expected.toHex());
        QVERIFY(client.closedByPeer());
        // The timer starts after the connection is made, so the forward's 600 ms may already be
        // running. The check therefore asks for 500 ms, enough to show that the reply was not sent
        // at once.
        if (waitForLimit)
            QVERIFY(waited.elapsed() >= 500);
        QTRY_COMPARE_WITH_TIMEOUT(forward->openConnections(), 0, 5000);
    }

    void socksBytesSentWithTheRequestFollowTheReply()
    {
        Peer echo(Peer::Mode::Upper);
        auto c = _connected();
        auto forward = await(PortForward::start(*c, socks()));
        RawClient client(forward->boundPort());
        // All in one write: greeting, request and the first data.
        client.send(socksGreeting() + socksConnectIPv4(echo.port()) + "early bytes");
        // 2 bytes of method answer, 10 of reply and 11 of echoed data, 23 in all. Data that
        // arrives before the channel is open has to be kept and passed on, and its echo must not
        // overtake the reply.
        QCOMPARE(client.read(2 + 10 + 11), QByteArray::fromHex("0500") + socksReply(0) + "EARLY BYTES");
        client.send("later");
        QCOMPARE(client.read(5), QByteArray("LATER"));
    }

    void socksServesAtMostItsLimit()
    {
        Peer echo(Peer::Mode::Upper);
        auto c = _connected();
        const int limit = 128;
        auto forward = await(PortForward::start(*c, socks(std::chrono::minutes(2), limit)));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < limit; ++i) {
            clients.push_back(std::make_unique<RawClient>(forward->boundPort()));
            clients.back()->send(socksGreeting() + socksConnectIPv4(echo.port()));
        }
        // Every success reply is read before the extra client connects, so all 128 places are
        // surely taken by then.
        for (auto& client : clients)
            QCOMPARE(client->read(12).toHex(), (QByteArray::fromHex("0500") + socksReply(0)).toHex());
        RawClient extra(forward->boundPort());
        extra.send(socksGreeting() + socksConnectIPv4(echo.port()));
        // The client over the limit still gets its method answer. The refusal comes as reply 0x05
        // to its request, followed by a close.
        QCOMPARE(extra.read(12).toHex(), (QByteArray::fromHex("0500") + socksReply(0x05)).toHex());
        QVERIFY(extra.closedByPeer());
        // The first ones keep working.
        clients.front()->send("first");
        clients.back()->send("last");
        QCOMPARE(clients.front()->read(5), QByteArray("FIRST"));
        QCOMPARE(clients.back()->read(4), QByteArray("LAST"));
    }

    void slowReaderHoldsUpNoOtherConnection()
    {
        const qint64 size = 8 * 1024 * 1024;
        Peer source(Peer::Mode::Source, size);
        auto c = _connected();
        auto forward = await(PortForward::start(*c, localTo(source.port())));
        RawClient slow(forward->boundPort());
        // One byte shows that this channel is open and sending. The rest backs up behind it while
        // the others read.
        QCOMPARE(slow.read(1).size(), 1); // started, then left unread
        std::vector<std::unique_ptr<RawClient>> fast;
        for (int i = 0; i < 4; ++i)
            fast.push_back(std::make_unique<RawClient>(forward->boundPort()));
        // All connections share one SSH connection, so if the unread one blocked it, these reads
        // would come up short of 8 MiB.
        for (auto& client : fast)
            QCOMPARE(client->read(size).size(), size);
        // The slow one gets everything too, once it reads.
        QCOMPARE(slow.read(size - 1).size(), size - 1);
    }

    void failedConnectionLeavesTheListenerAccepting()
    {
        auto c = _connected();
        auto forward = await(PortForward::start(*c, localTo(1))); // nothing listens on port 1
        QStringList failures;
        connect(forward.get(), &PortForward::connectionFailed, this,
                [&failures](const QString& why) { failures << why; });
        {
            RawClient refused(forward->boundPort());
            // The client's connect succeeds and is then closed, because the listener accepts
            // before the server has tried the target.
            QVERIFY(refused.closedByPeer());
        }
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 5000);
        QVERIFY2(failures.first().startsWith(QLatin1String("The server refused to open 127.0.0.1:1: ")) &&
                     failures.first().contains(QLatin1String("Connection refused")),
                 qPrintable(failures.first()));
        RawClient again(forward->boundPort());
        QVERIFY(again.connected());
        QVERIFY(again.closedByPeer());
    }

    void portInUseFailsTheStart()
    {
        Peer busy(Peer::Mode::Sink);
        auto c = _connected();
        PortForward::Options o = localTo(busy.port());
        // The peer already listens on this port, so the bind itself fails and the target is never
        // tried.
        o.localPort = busy.port();
        try {
            await(PortForward::start(*c, o));
            QFAIL("bound a port in use");
        } catch (const SshError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Cannot listen on 127.0.0.1:%1: Address already in use").arg(busy.port()));
        }
    }

    void closeLeavesNoListenerAndNoDescriptor_data()
    {
        QTest::addColumn<ForwardKind>("kind");
        QTest::addRow("local") << ForwardKind::local;
        QTest::addRow("dynamic") << ForwardKind::dynamic;
    }
    void closeLeavesNoListenerAndNoDescriptor()
    {
        QFETCH(ForwardKind, kind);
        Peer echo(Peer::Mode::Upper);
        // Counted with the echo peer already listening, so its listener belongs to the baseline
        // and whatever is opened afterwards must be gone at the end.
        const int before = openFdCount();
        quint16 port = 0;
        {
            auto c = _connected();
            PortForward::Options o = kind == ForwardKind::local ? localTo(echo.port()) : socks();
            auto forward = await(PortForward::start(*c, o));
            port = forward->boundPort();
            std::vector<std::unique_ptr<RawClient>> open;
            for (int i = 0; i < 3; ++i) {
                open.push_back(_through(kind, port, echo.port()));
                open.back()->send("x");
                // A round trip on each client makes sure that three working channels exist when
                // the forward is closed.
                QCOMPARE(open.back()->read(1), QByteArray("X"));
            }
            await(forward->close());
            for (auto& client : open)
                QVERIFY(client->closedByPeer()); // every forwarded connection ends with the forward
            await(c->close());
        }
        RawClient late(port);
        QVERIFY(!late.connected());
        // Closed by hand so that the test's own socket is not counted as a leftover below.
        late.close();
        QTRY_VERIFY_WITH_TIMEOUT(openFdCount() <= before, 5000);
    }

    void lostConnectionFreesTheForward()
    {
        Peer echo(Peer::Mode::Upper);
        QTemporaryDir dir;
        QString why;
        auto own = SshdFixture::start(dir.path(), &why);
        QVERIFY2(own, qPrintable(why));
        auto c = _connected(own.get());
        QString lost;
        connect(c.get(), &SshConnection::disconnected, this, [&lost](const QString& why) { lost = why; });
        auto forward = await(PortForward::start(*c, localTo(echo.port())));
        RawClient client(forward->boundPort());
        client.send("a");
        QCOMPARE(client.read(1), QByteArray("A"));
        // A server of its own is used because killing the shared one would fail the tests that
        // come after.
        own.reset(); // sshd and its sessions killed
        // Waits for a reason that is not empty: a disconnected signal with an empty text would
        // count as not received.
        QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 10000);
        QVERIFY(client.closedByPeer());
        // Compared without polling: once the loss is reported and the client closed, the count
        // must already be zero, though nobody called close() on the forward.
        QCOMPARE(forward->openConnections(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPortForward)
#include "tst_portforward.moc"
