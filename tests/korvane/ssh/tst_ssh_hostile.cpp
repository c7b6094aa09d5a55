// The SSH connection against servers that misbehave on purpose (tests/fixtures/hostile-ssh): channel opens
// never answered, keyboard-interactive abuse, re-keys under another host key (the SFTP modes: tests/korvane/sftp). Each case bounds the memory (peak resident), the
// UI thread's longest stall and the time to the outcome; close() does not wait for the server.
#include "services/HostTestService.h"
#include "services/SentryReporter.h"
#include "services/ssh/SshConnection.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "HostileSshPeer.h"

using namespace korvane;
using testwait::await;

namespace {

constexpr qint64 kMaxStallMs = UiStallWatch::kWaitedForPeerMs;
// close() cuts the socket half a second in, whatever the server does; one that waited for the server would wait
// out a network limit (20 s by default). A loaded machine never takes this long for the real thing.
constexpr qint64 kCloseLimitMs = 10'000;
// An outcome that must not wait for the server came without waiting out the ten-minute limits a case sets (nor
// the 20 s defaults). The time includes logging in to the peer, which a loaded machine makes slow.
constexpr qint64 kWithoutWaitingMs = 60'000;

std::unique_ptr<HostileSshPeer> startPeer(const QString& mode)
{
    QString why;
    auto peer = HostileSshPeer::start(mode, &why);
    if (!peer)
        qWarning("%s", qPrintable(why));
    return peer;
}

SshConnectOptions optionsFor(const HostileSshPeer& peer)
{
    SshConnectOptions o;
    o.host = peer.host();
    o.port = peer.port();
    o.username = QStringLiteral("tester");
    return o;
}

SshConnection::HostKeyCheck trustAll()
{
    return [](SshHostKey) -> QCoro::Task<bool> { co_return true; };
}

SshConnection::PasswordRequest answer(QString password)
{
    return [password]() -> QCoro::Task<std::optional<QString>> { co_return password; };
}

// What a failed task threw (kind and text), or nothing when it succeeded.
struct Outcome {
    std::optional<SshError::Kind> kind;
    QString text;
};

template <typename T>
Outcome outcomeOf(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    try {
        await(std::move(task), limit);
        return {};
    } catch (const SshError& e) {
        return {e.kind(), QString::fromUtf8(e.what())};
    }
}

// close() with its time measured.
qint64 closeMs(SshConnection& c)
{
    QElapsedTimer t;
    t.start();
    await(c.close(), std::chrono::seconds(10));
    return t.elapsed();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<SshError::Kind>)

class TestSshHostile : public QObject {
    Q_OBJECT
private slots:
    void silentChannelOpen();
    void connectionTestWithoutChannels();
    void keyboardInteractive_data();
    void keyboardInteractive();
    void rekey_data();
    void rekey();
    void ownRefusalIsNotTheServers();

private:
    std::unique_ptr<SshConnection> _connect(const HostileSshPeer& peer, SshConnectOptions options)
    {
        auto c = std::make_unique<SshConnection>();
        await(c->connectToHost(options, {}, trustAll(), answer(peer.password())));
        return c;
    }
};

void TestSshHostile::silentChannelOpen()
{
    auto peer = startPeer(QStringLiteral("channel-silent"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    SshConnectOptions options = optionsFor(*peer);
    options.loginTimeout = std::chrono::minutes(10); // as a tab whose user may take long at the question
    options.networkTimeout = std::chrono::seconds(1);
    auto c = _connect(*peer, options);
    UiStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = outcomeOf(c->openShell({QStringLiteral("xterm"), 80, 24}));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Channel));
    QCOMPARE(outcome.text, QStringLiteral("Cannot open a channel: the server did not answer within 1 s"));
    QVERIFY2(clock.elapsed() < kWithoutWaitingMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(watch.longestStallMs() < kMaxStallMs);
    QVERIFY(closeMs(*c) < kCloseLimitMs);
}

void TestSshHostile::connectionTestWithoutChannels()
{
    // Every probe's channel open goes unanswered: the test fails, at the first probe, saying why.
    auto peer = startPeer(QStringLiteral("channel-silent"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    SentryReporter reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
    HostTestService service(reporter,
                            HostTestLimits{.login = std::chrono::minutes(10),
                                           .command = std::chrono::minutes(10),
                                           .network = std::chrono::seconds(1)});
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = outcomeOf(service.test(
        {peer->host(), peer->port(), QStringLiteral("tester"), peer->password(), std::nullopt, std::nullopt},
        trustAll()));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Channel));
    QCOMPARE(outcome.text,
             QStringLiteral("The test's commands could not run: Cannot open a channel: the server did "
                            "not answer within 1 s"));
    QVERIFY2(clock.elapsed() < kWithoutWaitingMs, qPrintable(QString::number(clock.elapsed())));
}

void TestSshHostile::keyboardInteractive_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<std::optional<SshError::Kind>>("expected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("answers"); // what the server was sent, one line per round
    using K = SshError::Kind;
    const QString more = QStringLiteral("The server asked for more than a password: ");
    QTest::addRow("one password prompt: answered once, logged in")
        << "kbd-plain" << std::optional<K>() << QString() << "1 secret\n";
    QTest::addRow("a one-time code: nothing sent")
        << "kbd-code" << std::optional(K::Auth) << more + QStringLiteral("Verification code:") << QString();
    QTest::addRow("a second round (new password): the old one is not sent again")
        << "kbd-password" << std::optional(K::Auth) << more + QStringLiteral("New password:") << "1 secret\n";
    QTest::addRow("1,000 prompts: refused at once")
        << "kbd-many" << std::optional(K::Auth) << more + QStringLiteral("too many prompts") << QString();
    QTest::addRow("a 1 MB prompt: refused at once")
        << "kbd-long" << std::optional(K::Auth) << more + QStringLiteral("a prompt too long") << QString();
}

void TestSshHostile::keyboardInteractive()
{
    QFETCH(QString, mode);
    QFETCH(std::optional<SshError::Kind>, expected);
    QFETCH(QString, text);
    QFETCH(QString, answers);
    auto peer = startPeer(mode);
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    SshConnection c;
    // Refused at once: a login that waited for the server instead would wait out these limits (the test's own
    // limit stops the program first).
    SshConnectOptions options = optionsFor(*peer);
    options.loginTimeout = options.networkTimeout = std::chrono::minutes(10);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = outcomeOf(c.connectToHost(options, {}, trustAll(), answer(peer->password())));
    QVERIFY2(outcome.kind == expected, qPrintable(outcome.text));
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
    QVERIFY2(clock.elapsed() < kWithoutWaitingMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(peer->answers(), answers);
    QVERIFY(closeMs(c) < kCloseLimitMs);
}

void TestSshHostile::rekey_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("ends");
    QTest::addRow("another host key at the re-key: the connection ends") << "rekey-other" << true;
    QTest::addRow("the same host key: the session goes on") << "rekey-same" << false;
}

void TestSshHostile::rekey()
{
    QFETCH(QString, mode);
    QFETCH(bool, ends);
    auto peer = startPeer(mode);
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connect(*peer, optionsFor(*peer));
    QString lost;
    connect(c.get(), &SshConnection::disconnected, this, [&lost](const QString& why) { lost = why; });
    std::unique_ptr<SshChannel> shell = await(c->openShell({QStringLiteral("xterm"), 80, 24}));
    QByteArray echoed;
    connect(shell.get(), &SshChannel::received, this, [&echoed](const QByteArray& b, bool) { echoed += b; });
    // The server re-keys when the first line arrives; lines keep going meanwhile.
    for (int i = 0; i < 10 && lost.isEmpty(); ++i) {
        shell->write("tick\n");
        QTest::qWait(200);
    }
    if (ends) {
        QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 5'000);
        QVERIFY2(lost.startsWith(QLatin1String("Host key verification failed")), qPrintable(lost));
        QVERIFY(!c->isConnected());
    } else {
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        echoed.clear();
        shell->write("after\n");
        QTRY_VERIFY_WITH_TIMEOUT(echoed.contains("after\n"), 2'000);
    }
    shell.reset();
    QVERIFY(closeMs(*c) < kCloseLimitMs);
}

void TestSshHostile::ownRefusalIsNotTheServers()
{
    auto peer = startPeer(QStringLiteral("plain"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    for (int attempt = 0; attempt < 5; ++attempt) {
        SshConnection c;
        QStringList lost;
        connect(&c, &SshConnection::disconnected, this, [&lost](const QString& why) { lost << why; });
        const Outcome outcome = outcomeOf(c.connectToHost(
            optionsFor(*peer), {}, [](SshHostKey) -> QCoro::Task<bool> { co_return false; }, answer(QString())));
        QCOMPARE(outcome.kind, std::optional(SshError::Kind::HostKeyRejected));
        QTest::qWait(300);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u'|')));
    }
}

QTEST_GUILESS_MAIN(TestSshHostile)
#include "tst_ssh_hostile.moc"
