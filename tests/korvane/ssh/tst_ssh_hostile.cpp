// The SSH connection against servers that misbehave on purpose (tests/fixtures/hostile-ssh): stalled and
// endless SFTP, names that are no plain names, answers longer than asked, channel opens never answered,
// keyboard-interactive abuse, re-keys under another host key. Each case bounds the memory (peak resident), the
// UI thread's longest stall and the time to the outcome; close() returns within a second.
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

constexpr qint64 kMaxPeakMiB = 256;
constexpr qint64 kMaxStallMs = 100;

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
    void stalledSftpReadFailsAndTheShellFlows();
    void stalledTransferEndsAtOnce_data();
    void stalledTransferEndsAtOnce();
    void endlessListingStops();
    void namesKeepTheirBytes();
    void readAnsweredWithMoreThanAsked();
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

void TestSshHostile::stalledSftpReadFailsAndTheShellFlows()
{
    auto peer = startPeer(QStringLiteral("sftp-stall-read"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    SshConnectOptions options = optionsFor(*peer);
    options.sftpRequestTimeout = std::chrono::seconds(3);
    auto c = _connect(*peer, options);
    std::unique_ptr<SshChannel> shell = await(c->openShell({QStringLiteral("xterm"), 80, 24}));
    QByteArray echoed;
    connect(shell.get(), &SshChannel::received, this, [&echoed](const QByteArray& b, bool) { echoed += b; });

    QTemporaryDir local;
    resetPeakResident();
    UiStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    Outcome outcome;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await c->download(QStringLiteral("/stalled.bin"), local.filePath(QStringLiteral("part")));
        } catch (const SshError& e) {
            outcome = {e.kind(), QString::fromUtf8(e.what())};
        }
        done = true;
    };
    auto running = runner();
    // While the read waits for its answer, the shell on the same connection answers every line.
    QTest::qWait(500);
    for (int i = 0; i < 4; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + "\n";
        shell->write(line);
        QTRY_VERIFY_WITH_TIMEOUT(echoed.contains(line), 1'000);
        QVERIFY(!done);
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 10'000);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QVERIFY2(outcome.text.contains(QLatin1String("/stalled.bin")) &&
                 outcome.text.contains(QLatin1String("did not answer within 3 s")),
             qPrintable(outcome.text));
    QVERIFY2(elapsed < 8'000, qPrintable(QString::number(elapsed)));
    QVERIFY2(watch.longestStallMs() < kMaxStallMs, qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY(peakResidentMiB() < kMaxPeakMiB);
    // The connection goes on: the shell still answers, and close() is quick.
    shell->write("after\n");
    QTRY_VERIFY_WITH_TIMEOUT(echoed.contains("after\n"), 2'000);
    shell.reset();
    QVERIFY(closeMs(*c) < 1'000);
}

void TestSshHostile::stalledTransferEndsAtOnce_data()
{
    QTest::addColumn<bool>("byCancel");
    QTest::addColumn<std::optional<SshError::Kind>>("expected");
    QTest::addRow("close() ends it: the connection was closed") << false << std::optional(SshError::Kind::Closed);
    QTest::addRow("Cancel ends it: cancelled, the connection stays") << true << std::optional(SshError::Kind::Sftp);
}

void TestSshHostile::stalledTransferEndsAtOnce()
{
    QFETCH(bool, byCancel);
    QFETCH(std::optional<SshError::Kind>, expected);
    auto peer = startPeer(QStringLiteral("sftp-stall-read"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connect(*peer, optionsFor(*peer)); // the full 30 s request limit: it must not be waited out
    QTemporaryDir local;
    const quint64 transfer = c->newTransferId();
    bool done = false;
    Outcome outcome;
    QElapsedTimer ended;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await c->download(QStringLiteral("/stalled.bin"), local.filePath(QStringLiteral("part")), transfer);
        } catch (const SshError& e) {
            outcome = {e.kind(), QString::fromUtf8(e.what())};
        }
        done = true;
    };
    auto running = runner();
    QTest::qWait(1'000); // the reads past 256 KiB wait
    QVERIFY(!done);
    ended.start();
    if (byCancel) {
        c->cancelTransfer(transfer);
    } else {
        QVERIFY(closeMs(*c) < 1'000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 5'000);
    QVERIFY2(ended.elapsed() < 1'000, qPrintable(QString::number(ended.elapsed())));
    QCOMPARE(outcome.kind, expected);
    if (byCancel) {
        QVERIFY2(outcome.text.contains(QLatin1String("Transfer of /stalled.bin cancelled")), qPrintable(outcome.text));
        QCOMPARE(await(c->exec(QStringLiteral("still"), std::chrono::seconds(10), 1024)).stdoutBytes,
                 QByteArray("ran: still\n"));
        QVERIFY(closeMs(*c) < 1'000);
    }
}

void TestSshHostile::endlessListingStops()
{
    auto peer = startPeer(QStringLiteral("sftp-endless-list"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connect(*peer, optionsFor(*peer)); // the default bounds
    resetPeakResident();
    UiStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = outcomeOf(c->sftpList(QStringLiteral("/endless")));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QVERIFY2(outcome.text.contains(QLatin1String("Cannot list /endless: the listing passed 250000 entries")),
             qPrintable(outcome.text));
    QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(watch.longestStallMs() < kMaxStallMs, qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY2(peakResidentMiB() < kMaxPeakMiB, qPrintable(QString::number(peakResidentMiB())));
    QVERIFY(closeMs(*c) < 1'000);
}

void TestSshHostile::namesKeepTheirBytes()
{
    auto peer = startPeer(QStringLiteral("sftp-names"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connect(*peer, optionsFor(*peer));
    const QList<SftpAttributes> listing = await(c->sftpList(QStringLiteral("/odd")));
    struct Expected {
        QByteArray bytes;
        SftpNameFlaw flaw;
        QString shown;
    };
    const QList<Expected> expected = {
        {QByteArray("nul\0byte", 8), SftpNameFlaw::Nul, QStringLiteral("nul\uFFFDbyte")},
        {QByteArray("\xff\xfeinvalid"), SftpNameFlaw::None, QStringLiteral("\uFFFD\uFFFDinvalid")},
        {QByteArray("../../../../tmp/escaped"), SftpNameFlaw::Slash, QStringLiteral("../../../../tmp/escaped")},
        {QByteArray("sub/dir/name"), SftpNameFlaw::Slash, QStringLiteral("sub/dir/name")},
        {QByteArray(""), SftpNameFlaw::Empty, QString()},
        {QByteArray("."), SftpNameFlaw::Dot, QStringLiteral(".")},
        {QByteArray(".."), SftpNameFlaw::DotDot, QStringLiteral("..")},
        {QByteArray("plain.txt"), SftpNameFlaw::None, QStringLiteral("plain.txt")},
    };
    QCOMPARE(listing.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(listing[i].nameBytes, expected[i].bytes);
        QCOMPARE(listing[i].nameFlaw, expected[i].flaw);
        QCOMPARE(listing[i].name, expected[i].shown);
        QCOMPARE(listing[i].size, quint64(7));
    }
    QVERIFY(closeMs(*c) < 1'000);
}

void TestSshHostile::readAnsweredWithMoreThanAsked()
{
    auto peer = startPeer(QStringLiteral("sftp-overlong"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connect(*peer, optionsFor(*peer));
    QTemporaryDir local;
    const Outcome outcome =
        outcomeOf(c->download(QStringLiteral("/overlong.bin"), local.filePath(QStringLiteral("x"))));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QCOMPARE(
        outcome.text,
        QStringLiteral("Read of /overlong.bin failed: the server sent 66536 bytes where at most 65536 were asked"));
    QVERIFY(closeMs(*c) < 1'000);
}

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
    QVERIFY2(clock.elapsed() < 5'000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(watch.longestStallMs() < kMaxStallMs);
    QVERIFY(closeMs(*c) < 1'000);
}

void TestSshHostile::connectionTestWithoutChannels()
{
    // Every probe's channel open goes unanswered: the test fails, at the first probe, saying why.
    auto peer = startPeer(QStringLiteral("channel-silent"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    SentryReporter reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
    HostTestService service(reporter, HostTestLimits{.network = std::chrono::seconds(1)});
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = outcomeOf(service.test(
        {peer->host(), peer->port(), QStringLiteral("tester"), peer->password(), std::nullopt, std::nullopt},
        trustAll()));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Channel));
    QCOMPARE(outcome.text,
             QStringLiteral("The test's commands could not run: Cannot open a channel: the server did "
                            "not answer within 1 s"));
    QVERIFY2(clock.elapsed() < 5'000, qPrintable(QString::number(clock.elapsed())));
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
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = outcomeOf(c.connectToHost(optionsFor(*peer), {}, trustAll(), answer(peer->password())));
    QVERIFY2(outcome.kind == expected, qPrintable(outcome.text));
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
    QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed()))); // not the 20 s limit
    QCOMPARE(peer->answers(), answers);
    QVERIFY(closeMs(c) < 1'000);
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
    // The server re-keys half a second after the channel opened; lines keep going meanwhile.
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
    QVERIFY(closeMs(*c) < 1'000);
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
