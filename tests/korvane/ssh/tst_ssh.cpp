// The SSH connection against a real sshd: logins, host-key decision, commands, shells, forwarding, and the ends
// of a connection (owner gone, server gone, both in the middle of an SFTP transfer). SFTP itself:
// tests/korvane/sftp.
#include "services/ssh/SftpSession.h"
#include "services/ssh/SshConnection.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include "AwaitTask.h"
#include "HostileSshPeer.h"
#include "SshdFixture.h"

using namespace korvane;
using testwait::await;

namespace {

// What the commands of these tests may take and print.
constexpr std::chrono::seconds kLimit{20};
constexpr qsizetype kCap = 1024 * 1024;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// How many sockets of this process are connected to `port` on the loopback (from /proc: the fds that are
// sockets, matched by inode against the TCP tables).
int socketsTo(quint16 port)
{
    QSet<QByteArray> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        while (!f.atEnd()) {
            const QList<QByteArray> cols = f.readLine().simplified().split(' ');
            if (cols.size() < 10)
                continue;
            const QByteArray& remote = cols[2];
            if (remote.mid(remote.indexOf(':') + 1).toUShort(nullptr, 16) == port)
                inodes.insert("socket:[" + cols[9] + "]");
        }
    }
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && inodes.contains(QByteArray(target)))
            ++count;
    }
    return count;
}

// What a login asked of its caller, in order.
enum class Asked { HostKey, Password };

struct Login {
    std::vector<SshIdentity> identities;
    std::optional<QString> password; // what the password callback answers
    bool acceptKey = true;
};

// Connects with recorded callbacks; rethrows the connection's failure.
QCoro::Task<> connectWith(SshConnection& c, const SshdFixture& sshd, Login login, QList<Asked>* asked,
                          SshHostKey* seen = nullptr)
{
    SshConnectOptions options;
    options.host = sshd.host();
    options.port = sshd.port();
    options.username = sshd.user();
    co_await c.connectToHost(
        options, std::move(login.identities),
        [asked, seen, accept = login.acceptKey](SshHostKey key) -> QCoro::Task<bool> {
            asked->append(Asked::HostKey);
            if (seen)
                *seen = key;
            co_return accept;
        },
        [asked, password = login.password]() -> QCoro::Task<std::optional<QString>> {
            asked->append(Asked::Password);
            co_return password;
        });
}

// Relays one TCP connection to the sshd and cuts both sides once `limit` bytes came from the server.
class CuttingProxy : public QObject {
public:
    CuttingProxy(quint16 target, qint64 limit)
        : _target(target)
        , _limit(limit)
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            _client = _server.nextPendingConnection();
            _upstream = new QTcpSocket(this);
            _upstream->connectToHost(QHostAddress::LocalHost, _target);
            connect(_client, &QTcpSocket::readyRead, this, [this] { _upstream->write(_client->readAll()); });
            connect(_upstream, &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = _upstream->readAll();
                _passed += bytes.size();
                _client->write(bytes);
                if (_passed > _limit) {
                    _client->abort();
                    _upstream->abort();
                }
            });
        });
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
    QPointer<QTcpSocket> _client;
    QPointer<QTcpSocket> _upstream;
    quint16 _target;
    qint64 _limit;
    qint64 _passed = 0;
};

} // namespace

Q_DECLARE_METATYPE(Login)
Q_DECLARE_METATYPE(QList<Asked>)
Q_DECLARE_METATYPE(std::optional<SshError::Kind>)

class TestSsh : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void login_data();
    void login();
    void noPasswordMeansNoAttempt_data();
    void noPasswordMeansNoAttempt();
    void keyboardInteractiveOnly();
    void hostKeyIsReportedAsMd5AndAlgorithm();

    void exec_data();
    void exec();
    void commandTimeLimitClosesTheChannel();
    void commandThatClosedItsOutputHoldsNothingUp();
    void commandOutputIsCapped();
    void floodOfOutputWaitsForABusyUiThread();
    void listenerConnectingLaterMissesNothing_data();
    void listenerConnectingLaterMissesNothing();
    void shellFollowsWindowChange();

    void ownerGoingAwayDuringTheHostKeyQuestion();
    void ownerGoingAwayMidTransferEndsTheTask();
    void serverDroppingMidTransferEndsWithError();
    void endingAConnectionReleasesItsSocket_data();
    void endingAConnectionReleasesItsSocket();

private:
    SshIdentity _key(const QString& path, const QString& passphrase = {}) const
    {
        return SshIdentity{readFile(path), passphrase.toUtf8()};
    }
    std::unique_ptr<SshConnection> _connected()
    {
        auto c = std::make_unique<SshConnection>();
        QList<Asked> asked;
        await(connectWith(*c, *_sshd, Login{{_key(_sshd->privateKeyPath())}, {}, true}, &asked));
        return c;
    }

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
};

void TestSsh::initTestCase()
{
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
}

void TestSsh::cleanupTestCase()
{
    _sshd.reset();
}

void TestSsh::cleanup()
{
    if (_sshd)
        _sshd->printLogIfFailed();
}

void TestSsh::login_data()
{
    QTest::addColumn<QString>("keyPath"); // "" none, else which of the fixture's keys
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<std::optional<QString>>("password"); // "$" stands for the right one
    QTest::addColumn<QList<Asked>>("expectedAsks");
    QTest::addColumn<std::optional<SshError::Kind>>("expectedError");

    using K = SshError::Kind;
    const std::optional<QString> right = QStringLiteral("$");
    QTest::addRow("ed25519 key in OpenSSH form")
        << "ed25519"
        << "" << std::optional<QString>() << QList{Asked::HostKey} << std::optional<K>();
    QTest::addRow("RSA key in PEM form") << "rsa-pem"
                                         << "" << std::optional<QString>() << QList{Asked::HostKey}
                                         << std::optional<K>();
    QTest::addRow("key with its passphrase")
        << "encrypted"
        << "$" << std::optional<QString>() << QList{Asked::HostKey} << std::optional<K>();
    QTest::addRow("wrong passphrase fails before any login attempt")
        << "encrypted"
        << "not it" << right << QList{Asked::HostKey} << std::optional<K>(K::Key);
    QTest::addRow("encrypted key without passphrase fails the same way")
        << "encrypted"
        << "" << right << QList{Asked::HostKey} << std::optional<K>(K::Key);
    QTest::addRow("password") << ""
                              << "" << right << QList{Asked::HostKey, Asked::Password} << std::optional<K>();
    QTest::addRow("wrong password") << ""
                                    << "" << std::optional<QString>(QStringLiteral("wrong"))
                                    << QList{Asked::HostKey, Asked::Password} << std::optional<K>(K::Auth);
    QTest::addRow("no password known: no attempt, a failure")
        << ""
        << "" << std::optional<QString>() << QList{Asked::HostKey, Asked::Password} << std::optional<K>(K::Auth);
}

void TestSsh::login()
{
    QFETCH(QString, keyPath);
    QFETCH(QString, passphrase);
    QFETCH(std::optional<QString>, password);
    QFETCH(QList<Asked>, expectedAsks);
    QFETCH(std::optional<SshError::Kind>, expectedError);

    Login login;
    const QString path = keyPath == QLatin1String("ed25519") ? _sshd->privateKeyPath()
        : keyPath == QLatin1String("rsa-pem")                ? _sshd->rsaPemKeyPath()
        : keyPath == QLatin1String("encrypted")              ? _sshd->encryptedKeyPath()
                                                             : QString();
    if (!path.isEmpty())
        login.identities.push_back(_key(path, passphrase == QLatin1String("$") ? _sshd->keyPassphrase() : passphrase));
    if (password)
        login.password = *password == QLatin1String("$") ? _sshd->password() : *password;

    const qsizetype logBefore = _sshd->logText().size();
    SshConnection c;
    QList<Asked> asked;
    std::optional<SshError::Kind> error;
    try {
        await(connectWith(c, *_sshd, login, &asked));
    } catch (const SshError& e) {
        error = e.kind();
    }
    QCOMPARE(asked, expectedAsks);
    QCOMPARE(error, expectedError);
    QCOMPARE(c.isConnected(), !expectedError.has_value());
    if (!expectedError) {
        const SshExecResult r = await(c.exec(QStringLiteral("whoami"), kLimit, kCap));
        QCOMPARE(r.stdoutBytes.trimmed(), _sshd->user().toUtf8());
    }
    // A key that cannot be read never reaches the server as an attempt.
    if (error == SshError::Kind::Key) {
        QTest::qWait(200); // sshd writes its log line asynchronously
        const QString log = _sshd->logText().mid(logBefore);
        QVERIFY2(!log.contains(QLatin1String("Failed password")), qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("Failed publickey")), qPrintable(log));
    }
}

void TestSsh::noPasswordMeansNoAttempt_data()
{
    QTest::addColumn<std::optional<QString>>("password");
    QTest::addRow("none known") << std::optional<QString>();
    QTest::addRow("empty") << std::optional<QString>(QString());
}

void TestSsh::noPasswordMeansNoAttempt()
{
    QFETCH(std::optional<QString>, password);
    // On this server one counted failure ends the login with a log line ("none" does not count), so any
    // password attempt shows, also an empty one, which sshd does not log as a failed password.
    QTemporaryDir dir;
    QString why;
    auto strict = SshdFixture::start(dir.path(), &why, QStringLiteral("MaxAuthTries 1"));
    QVERIFY2(strict, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    SshConnection c;
    QList<Asked> asked;
    std::optional<SshError::Kind> error;
    try {
        await(connectWith(c, *strict, Login{{}, password, true}, &asked), std::chrono::seconds(60));
    } catch (const SshError& e) {
        error = e.kind();
    }
    QCOMPARE(asked, (QList{Asked::HostKey, Asked::Password}));
    QCOMPARE(error, std::optional<SshError::Kind>(SshError::Kind::Auth));
    // Wait for sshd's own account of how the login ended.
    QTRY_VERIFY_WITH_TIMEOUT(strict->logText().contains(QLatin1String("authenticating user")), 10'000);
    const QString log = strict->logText();
    QVERIFY2(!log.contains(QLatin1String("maximum authentication attempts exceeded")), qPrintable(log));
    strict->printLogIfFailed();
}

void TestSsh::keyboardInteractiveOnly()
{
    QTemporaryDir dir;
    QString why;
    auto kbd =
        SshdFixture::start(dir.path(), &why,
                           QStringLiteral("UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\n"
                                          "AuthenticationMethods keyboard-interactive"));
    QVERIFY2(kbd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    for (const auto& [password, ok] : {std::pair{kbd->password(), true}, std::pair{QStringLiteral("wrong"), false}}) {
        SshConnection c;
        QList<Asked> asked;
        bool connected = true;
        try {
            await(connectWith(c, *kbd, Login{{}, password, true}, &asked), std::chrono::seconds(60));
        } catch (const SshError& e) {
            connected = false;
            QCOMPARE(e.kind(), SshError::Kind::Auth);
        }
        QCOMPARE(connected, ok);
        QCOMPARE(asked, (QList{Asked::HostKey, Asked::Password}));
    }
    kbd->printLogIfFailed();
}

void TestSsh::hostKeyIsReportedAsMd5AndAlgorithm()
{
    // The fixture names its host key by SHA-256; ours is MD5 of the same blob: compare through ssh-keygen.
    SshConnection c;
    QList<Asked> asked;
    SshHostKey key;
    bool rejected = false;
    try {
        await(connectWith(c, *_sshd, Login{{_key(_sshd->privateKeyPath())}, {}, false}, &asked, &key));
    } catch (const SshError& e) {
        rejected = e.kind() == SshError::Kind::HostKeyRejected;
    }
    QVERIFY(rejected);
    QCOMPARE(asked, QList{Asked::HostKey}); // refusal ends it before any credential is used
    QCOMPARE(key.algorithm, QStringLiteral("ssh-ed25519"));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("md5"), QStringLiteral("-f"),
                  _sshd->folder() + QStringLiteral("/ssh_host_ed25519_key.pub")});
    QVERIFY(keygen.waitForFinished(120'000));
    const QString expected = QString::fromLatin1(keygen.readAllStandardOutput()).section(u' ', 1, 1);
    QCOMPARE(QStringLiteral("MD5:") + QString::fromLatin1(key.md5.toHex(':')), expected);
}

void TestSsh::exec_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addRow("streams apart, exit status kept")
        << "echo out; echo err >&2; exit 3" << 3 << QByteArray("out\n") << QByteArray("err\n");
    QTest::addRow("silent success") << "true" << 0 << QByteArray() << QByteArray();
    QTest::addRow("unknown command") << "no-such-command-here" << 127 << QByteArray() << QByteArray("not found");
    QTest::addRow("output larger than one read")
        << "head -c 300000 /dev/zero | tr '\\0' a" << 0 << QByteArray(300000, 'a') << QByteArray();
    // -1: no exit status, SshError{NoExitStatus}.
    QTest::addRow("killed by a signal: no exit status, an error of its own")
        << "echo before; kill -9 $$" << -1 << QByteArray() << QByteArray();
}

void TestSsh::exec()
{
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    auto c = _connected();
    if (exitCode < 0) {
        try {
            const SshExecResult r = await(c->exec(command, kLimit, kCap));
            QFAIL(qPrintable(QStringLiteral("read as exit status %1").arg(r.exitCode)));
        } catch (const SshError& e) {
            QCOMPARE(int(e.kind()), int(SshError::Kind::NoExitStatus));
            QCOMPARE(QString::fromUtf8(e.what()), command + QStringLiteral(" ended without an exit status"));
        }
        return;
    }
    const SshExecResult r = await(c->exec(command, kLimit, kCap));
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.stdoutBytes, out);
    if (err.isEmpty())
        QCOMPARE(r.stderrBytes, err);
    else
        QVERIFY2(r.stderrBytes.contains(err), r.stderrBytes.constData());
}

void TestSsh::commandTimeLimitClosesTheChannel()
{
    auto c = _connected();
    bool timedOut = false;
    try {
        await(c->exec(QStringLiteral("sleep 30"), std::chrono::milliseconds(300), kCap));
    } catch (const SshError& e) {
        timedOut = e.kind() == SshError::Kind::Timeout;
    }
    QVERIFY(timedOut);
    // The connection still serves commands afterwards.
    QCOMPARE(await(c->exec(QStringLiteral("echo ok"), kLimit, kCap)).stdoutBytes, QByteArray("ok\n"));
}

// A command that closed its output and runs on holds up no other command of the connection.
void TestSsh::commandThatClosedItsOutputHoldsNothingUp()
{
    auto c = _connected();
    auto closedOutput = c->exec(QStringLiteral("exec >&- 2>&-; sleep 60"), std::chrono::seconds(90), kCap);
    // Starts after the first one's output has ended; its time limit is far above its second, and below the
    // 20 s the connection gives a network step (what a wait for the first one's exit status would take).
    QCOMPARE(await(c->exec(QStringLiteral("sleep 1; echo ok"), std::chrono::seconds(10), kCap)).stdoutBytes,
             QByteArray("ok\n"));
}

void TestSsh::commandOutputIsCapped()
{
    // Output without end: reading stops at the cap, the command ends with a clear error, memory stays flat and
    // the UI thread is never held. Reading on past the cap would never end (the test's own limit stops it).
    auto c = _connected();
    resetPeakResident();
    UiStallWatch watch;
    std::optional<SshError> error;
    try {
        await(c->exec(QStringLiteral("cat /dev/zero"), std::chrono::minutes(10), 64 * 1024));
    } catch (const SshError& e) {
        error = e;
    }
    QVERIFY(error);
    QCOMPARE(error->kind(), SshError::Kind::TooMuchOutput);
    QCOMPARE(QString::fromUtf8(error->what()), QStringLiteral("The output of cat /dev/zero passed 65536 bytes"));
    QVERIFY2(watch.longestStallMs() < UiStallWatch::kWaitedForPeerMs,
             qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY2(peakResidentMiB() < 256, qPrintable(QString::number(peakResidentMiB())));
    // The connection serves the next command.
    QCOMPARE(await(c->exec(QStringLiteral("echo ok"), kLimit, kCap)).stdoutBytes, QByteArray("ok\n"));
}

void TestSsh::floodOfOutputWaitsForABusyUiThread()
{
    auto c = _connected();
    std::unique_ptr<SshChannel> ch = await(c->startCommand(QStringLiteral("head -c 200000000 /dev/zero"), {}));
    qint64 received = 0;
    int status = -2;
    connect(ch.get(), &SshChannel::received, this, [&received](const QByteArray& b, bool) { received += b.size(); });
    connect(ch.get(), &SshChannel::finished, this, [&status](int s) { status = s; });
    // The UI thread is busy (no events handled) while the server keeps sending.
    for (int i = 0; i < 10; ++i) {
        QThread::msleep(100);
        QVERIFY2(c->undeliveredBytes() <= 5 * 1024 * 1024, QByteArray::number(c->undeliveredBytes()).constData());
    }
    ch.reset(); // nothing more is wanted: closing it ends the command early
    QTRY_COMPARE(c->undeliveredBytes(), qint64(0));
    QVERIFY(received < 200000000);
    QCOMPARE(await(c->exec(QStringLiteral("echo still here"), kLimit, kCap)).stdoutBytes, QByteArray("still here\n"));
}

void TestSsh::listenerConnectingLaterMissesNothing_data()
{
    QTest::addColumn<int>("turnsBeforeListening"); // event-loop turns between getting the channel and listening
    QTest::addColumn<bool>("finishedFirst");       // finished() connected before received()
    QTest::addRow("at once") << 0 << false;
    QTest::addRow("after one turn") << 1 << false;
    QTest::addRow("after the command has ended") << -1 << false;
    QTest::addRow("after the command has ended, end listened to first") << -1 << true;
}

void TestSsh::listenerConnectingLaterMissesNothing()
{
    // An owner may take turns of the event loop between getting a channel and connecting to it (a wait of its own
    // with a time limit, a second step): a quick command's output and exit status must wait for it.
    QFETCH(int, turnsBeforeListening);
    QFETCH(bool, finishedFirst);
    auto c = _connected();
    std::unique_ptr<SshChannel> ch =
        await(c->startCommand(QStringLiteral("echo out; echo err >&2; exit 7"), std::nullopt));
    if (turnsBeforeListening < 0) // the event loop turns meanwhile: the command's end comes in
        QCOMPARE(await(c->exec(QStringLiteral("sleep 0.3"), kLimit, kCap)).exitCode, 0);
    for (int i = 0; i < turnsBeforeListening; ++i)
        QCoreApplication::processEvents();
    QByteArray out, err;
    int status = -2;
    const auto listenToOutput = [&] {
        connect(ch.get(), &SshChannel::received, this,
                [&](const QByteArray& b, bool isStderr) { (isStderr ? err : out) += b; });
    };
    if (!finishedFirst)
        listenToOutput();
    connect(ch.get(), &SshChannel::finished, this, [&status](int s) { status = s; });
    if (finishedFirst)
        listenToOutput();
    QVERIFY(!ch->isFinished()); // handed over on the next turn, never during the connect
    QTRY_COMPARE_WITH_TIMEOUT(status, 7, 5000);
    QCOMPARE(out, QByteArray("out\n"));
    QCOMPARE(err, QByteArray("err\n"));
}

void TestSsh::shellFollowsWindowChange()
{
    auto c = _connected();
    std::unique_ptr<SshChannel> shell = await(c->openShell({QStringLiteral("xterm-256color"), 80, 24}));
    QByteArray seen;
    connect(shell.get(), &SshChannel::received, this, [&seen](const QByteArray& b, bool) { seen += b; });
    shell->write("stty size; echo $TERM\n");
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("24 80\r\nxterm-256color"), 10'000);
    shell->resizePty(132, 43);
    seen.clear();
    shell->write("stty size\n");
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("43 132"), 10'000);
    int status = -2;
    connect(shell.get(), &SshChannel::finished, this, [&status](int s) { status = s; });
    shell->write("exit 7\n");
    QTRY_COMPARE_WITH_TIMEOUT(status, 7, 10'000);
}

void TestSsh::ownerGoingAwayDuringTheHostKeyQuestion()
{
    // The tab closes while its dialog is open: the answer that comes later reaches no freed connection.
    auto* c = new SshConnection;
    bool asked = false;
    auto connecting = c->connectToHost({_sshd->host(), _sshd->port(), _sshd->user()}, {_key(_sshd->privateKeyPath())},
                                       [c, &asked](SshHostKey) -> QCoro::Task<bool> {
                                           asked = true;
                                           QTimer::singleShot(0, c, [c] { delete c; });
                                           co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                                           co_return true;
                                       },
                                       {});
    bool closed = false;
    try {
        await(std::move(connecting));
    } catch (const SshError& e) {
        closed = e.kind() == SshError::Kind::Closed;
    }
    QVERIFY(asked);
    QVERIFY(closed);
}

void TestSsh::ownerGoingAwayMidTransferEndsTheTask()
{
    const QString remote = _sshd->workDir() + QStringLiteral("/big.bin");
    {
        QFile f(remote);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(64 * 1024 * 1024));
    }
    QTemporaryDir local;
    auto* c = _connected().release();
    std::unique_ptr<SshChannel> shell = await(c->openShell({QStringLiteral("xterm"), 80, 24}));
    int shellEnd = -2;
    connect(shell.get(), &SshChannel::finished, this, [&shellEnd](int s) { shellEnd = s; });
    SftpSession* sftp = SftpSession::of(c);
    auto transfer = sftp->download(remote, local.filePath(QStringLiteral("big")), {sftp->newTransferId()});
    connect(
        sftp, &SftpSession::transferProgress, c, [c] { c->deleteLater(); }, Qt::SingleShotConnection);
    bool closed = false;
    try {
        await(std::move(transfer));
    } catch (const SshError& e) {
        closed = e.kind() == SshError::Kind::Closed || e.kind() == SshError::Kind::Sftp;
    }
    QVERIFY(closed);
    QTRY_COMPARE(shellEnd, -1); // the channel hears of the end on a later turn
    shell.reset();              // destroying a channel after its connection is gone is fine
    QFile::remove(remote);
}

void TestSsh::serverDroppingMidTransferEndsWithError()
{
    const QString remote = _sshd->workDir() + QStringLiteral("/drop.bin");
    {
        QFile f(remote);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(16 * 1024 * 1024));
    }
    CuttingProxy proxy(_sshd->port(), 4 * 1024 * 1024);
    SshConnection c;
    QString lostWhy;
    connect(&c, &SshConnection::disconnected, this, [&lostWhy](const QString& why) { lostWhy = why; });
    SshConnectOptions options{_sshd->host(), proxy.port(), _sshd->user()};
    await(c.connectToHost(options, {_key(_sshd->privateKeyPath())},
                          [](SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));
    QTemporaryDir local;
    bool failed = false;
    try {
        await(SftpSession::of(&c)->download(remote, local.filePath(QStringLiteral("part"))));
    } catch (const SshError& e) {
        failed = true;
        QVERIFY2(e.kind() == SshError::Kind::Closed || e.kind() == SshError::Kind::Sftp, e.what());
    }
    QVERIFY(failed);
    QTRY_VERIFY(!lostWhy.isEmpty());
    QVERIFY(!c.isConnected());
    // Later work fails at once instead of waiting on a dead socket.
    bool refused = false;
    try {
        await(c.exec(QStringLiteral("true"), kLimit, kCap), std::chrono::seconds(5));
    } catch (const SshError& e) {
        refused = e.kind() == SshError::Kind::Closed;
    }
    QVERIFY(refused);
    QFile::remove(remote);
}

void TestSsh::endingAConnectionReleasesItsSocket_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::addColumn<bool>("ranCommand");
    QTest::addRow("closed") << true << false;
    QTest::addRow("closed after a command") << true << true;
    QTest::addRow("destroyed while connected") << false << false;
    QTest::addRow("destroyed after a command") << false << true;
}

void TestSsh::endingAConnectionReleasesItsSocket()
{
    QFETCH(bool, closeFirst);
    QFETCH(bool, ranCommand);
    QCOMPARE(socketsTo(_sshd->port()), 0);
    std::unique_ptr<SshConnection> c = _connected();
    QCOMPARE(socketsTo(_sshd->port()), 1);
    if (ranCommand)
        QCOMPARE(await(c->exec(QStringLiteral("true"), kLimit, kCap)).exitCode, 0);
    if (closeFirst) {
        await(c->close());
        QCOMPARE(socketsTo(_sshd->port()), 0);
    }
    c.reset();
    // Each connection left open would keep a session of the server alive until the program ends.
    QCOMPARE(socketsTo(_sshd->port()), 0);
}

QTEST_GUILESS_MAIN(TestSsh)
#include "tst_ssh.moc"
