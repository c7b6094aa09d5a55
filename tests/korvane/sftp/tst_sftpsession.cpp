// The SFTP session of a connection. Against the real sshd: byte-exact copies both ways, folders and handles,
// errors, the replace rule, local targets that are no plain names, and the server's SFTP process killed in the
// middle of a copy. Against the hostile peer's SFTP modes (tests/fixtures/hostile-ssh): names made to escape
// the folder, a listing of 200,000 entries, endless listings, stalls both ways, files longer or shorter than
// announced, answers longer than asked. The hostile cases bound the memory (peak resident), the UI thread's
// longest stall and the time to the outcome.
#include "services/ssh/SftpSession.h"
#include "services/ssh/SshConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "AwaitTask.h"
#include "HostileSshPeer.h"
#include "SshdFixture.h"
#include "StallingRelay.h"

using namespace korvane;
using testwait::await;

namespace {

constexpr qint64 kMaxPeakMiB = 256;
constexpr qint64 kMaxStallMs = UiStallWatch::kWaitedForPeerMs;
// "At once", for an end that must not wait for the server: close() cuts the socket half a second in, and a
// cancelled or closed transfer ends with it. An end that waited for the server would wait out the 30 s request
// limit; a loaded machine never takes this long for the real thing.
constexpr qint64 kAtOnceMs = 10'000;
// A request limit set lower than the 30 s default ended the operation, not the default (nor nothing at all).
constexpr qint64 kWellUnderTheDefaultLimitMs = 20'000;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray randomBytes(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(out.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i)
        out[i] = char(QRandomGenerator::global()->bounded(256));
    return out;
}

// What the hostile peer serves as file data: the bytes (offset % 251).
QByteArray peerBytes(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(i % 251);
    return out;
}

// Every entry of a folder, hidden ones included.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The temporaries a transfer leaves in a folder when it fails to clean up.
QStringList temporariesIn(const QString& folder)
{
    return entriesOf(folder).filter(QStringLiteral(".korvane-"));
}

// A download from the sftp-stall-read peer into `folder` holds what the peer answers (the first 256 KiB) in its
// temporary: its next read waits for an answer that never comes.
bool stalledAt256KiB(const QString& folder)
{
    const QStringList temporaries = temporariesIn(folder);
    return temporaries.size() == 1 && QFileInfo(QDir(folder).filePath(temporaries.first())).size() >= 256 * 1024;
}

quint32 modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint32(st.st_mode) & 07777 : 0xFFFF;
}

// Gives a file of the sshd's work folder to the account (its SFTP server may then read it whatever its mode).
bool giveTo(const QString& user, const QString& path)
{
    const struct passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    return account && ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

SshConnection::HostKeyCheck trustAll()
{
    return [](SshHostKey) -> QCoro::Task<bool> { co_return true; };
}

// What a failed task threw (kind and text), or nothing when it succeeded.
struct Outcome {
    std::optional<SshError::Kind> kind;
    QString text;
    bool exists = false; // it was SftpTargetExists
};

template <typename T>
Outcome outcomeOf(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    try {
        await(std::move(task), limit);
        return {};
    } catch (const SftpTargetExists& e) {
        return {e.kind(), QString::fromUtf8(e.what()), true};
    } catch (const SshError& e) {
        return {e.kind(), QString::fromUtf8(e.what())};
    }
}

qint64 closeMs(SshConnection& c)
{
    QElapsedTimer t;
    t.start();
    await(c.close(), std::chrono::seconds(10));
    return t.elapsed();
}

std::unique_ptr<HostileSshPeer> startPeer(const QString& mode)
{
    QString why;
    auto peer = HostileSshPeer::start(mode, &why);
    if (!peer)
        qWarning("%s", qPrintable(why));
    return peer;
}

// The processes called `name` below the sshd whose configuration lives in `fixtureFolder` (walking each
// process's parents up to that sshd).
QList<pid_t> processesBelow(const QString& fixtureFolder, const QByteArray& name)
{
    auto parentOf = [](const QString& pid) {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return rest.size() > 1 ? QString::fromLatin1(rest[1]) : QString();
    };
    QList<pid_t> out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit() || readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() != name)
            continue;
        QString up = parentOf(pid);
        for (int depth = 0; depth < 6 && !up.isEmpty() && up != QLatin1String("0"); ++depth, up = parentOf(up)) {
            if (readFile(QStringLiteral("/proc/%1/cmdline").arg(up)).contains(fixtureFolder.toUtf8())) {
                out.append(pid.toInt());
                break;
            }
        }
    }
    return out;
}

// What goes wrong in the middle of a copy.
enum class Fault {
    SftpProcessKilled, // the server's SFTP process alone
    SessionsKilled,    // the server's whole side of the connection
    NetworkStalled,    // nothing more arrives either way, the connection staying open
};

} // namespace

Q_DECLARE_METATYPE(std::optional<SshError::Kind>)
Q_DECLARE_METATYPE(Fault)

class TestSftpSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // against sshd
    void copiesAreByteExact_data();
    void copiesAreByteExact();
    void handlesAndFolders();
    void errorsAreClear();
    void replacing_data();
    void replacing();
    void localTargetMustBeAPlainNameInACleanPath_data();
    void localTargetMustBeAPlainNameInACleanPath();
    void modes_data();
    void modes();
    void killedMidTransferKeepsTheOldFiles_data();
    void killedMidTransferKeepsTheOldFiles();
    void slowNetworkCopiesComplete_data();
    void slowNetworkCopiesComplete();

    // against the hostile peer
    void hostileNamesAreFlaggedAndNeverLeaveTheFolder();
    void listingOf200000Entries();
    void endlessListingStops();
    void fileLongerOrShorterThanAnnounced_data();
    void fileLongerOrShorterThanAnnounced();
    void readAnsweredWithMoreThanAsked();
    void stalledReadFailsAndTheShellFlows();
    void stalledTransferEndsAtOnce_data();
    void stalledTransferEndsAtOnce();
    void stalledUploadFailsAfterTheLimitAndLeavesNoTemporary_data();
    void stalledUploadFailsAfterTheLimitAndLeavesNoTemporary();

private:
    std::unique_ptr<SshConnection> _connected(const SshdFixture& sshd)
    {
        auto c = std::make_unique<SshConnection>();
        SshConnectOptions options{sshd.host(), sshd.port(), sshd.user()};
        await(c->connectToHost(options, {SshIdentity{readFile(sshd.privateKeyPath()), {}}}, trustAll(), {}));
        return c;
    }
    std::unique_ptr<SshConnection> _connected(const HostileSshPeer& peer, SshConnectOptions options = {})
    {
        options.host = peer.host();
        options.port = peer.port();
        options.username = QStringLiteral("tester");
        auto c = std::make_unique<SshConnection>();
        const QString password = peer.password();
        await(c->connectToHost(options, {}, trustAll(),
                               [password]() -> QCoro::Task<std::optional<QString>> { co_return password; }));
        return c;
    }

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
};

void TestSftpSession::initTestCase()
{
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
}

void TestSftpSession::cleanupTestCase()
{
    _sshd.reset();
}

void TestSftpSession::cleanup()
{
    if (_sshd)
        _sshd->printLogIfFailed();
}

void TestSftpSession::copiesAreByteExact_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("name");
    QTest::addRow("empty, a name with blanks") << qsizetype(0) << QStringLiteral("a file with blanks.bin");
    QTest::addRow("1 MiB + 1, a name in Unicode")
        << qsizetype(1024 * 1024 + 1) << QStringLiteral("naïve файл 名前.bin");
    QTest::addRow("larger than the requests in flight (8 MiB both ways), not a multiple of a request")
        << qsizetype(9 * 1024 * 1024 + 12345) << QStringLiteral("big one.bin");
}

void TestSftpSession::copiesAreByteExact()
{
    QFETCH(qsizetype, size);
    QFETCH(QString, name);
    auto c = _connected(*_sshd);
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir local;
    QVERIFY(QDir(local.path()).mkdir(QStringLiteral("down")));
    const QByteArray bytes = randomBytes(size);
    writeFile(local.filePath(name), bytes);
    const QString remoteFolder = _sshd->workDir() + QStringLiteral("/copies");
    QVERIFY(QDir().mkpath(remoteFolder) || QFileInfo(remoteFolder).isDir());
    QFile::setPermissions(remoteFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    const QString remote = remoteFolder + QLatin1Char('/') + name;
    QFile::remove(remote);

    QList<std::pair<quint64, quint64>> progress;
    connect(sftp, &SftpSession::transferProgress, this, [&progress](quint64, quint64 done, quint64 total) {
        progress.append({done, total});
    });
    await(sftp->upload(local.filePath(name), remote, {sftp->newTransferId()}));
    QCOMPARE(readFile(remote), bytes); // what the server holds
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), std::make_pair(quint64(size), quint64(size)));
    progress.clear();
    const QString down = local.filePath(QStringLiteral("down/") + name);
    await(sftp->download(remote, down, {sftp->newTransferId()}));
    QCOMPARE(readFile(down), bytes);
    QCOMPARE(progress.last(), std::make_pair(quint64(size), quint64(size)));
    QCOMPARE(await(sftp->stat(remote)).size, quint64(size));
    QCOMPARE(temporariesIn(remoteFolder), QStringList());
    QCOMPARE(entriesOf(local.filePath(QStringLiteral("down"))), QStringList{name});
    QCOMPARE(sftp->runningTransfers(), 0);
    QFile::remove(remote);
}

void TestSftpSession::handlesAndFolders()
{
    auto c = _connected(*_sshd);
    SftpSession* sftp = SftpSession::of(c.get());
    const QString base = _sshd->workDir() + QStringLiteral("/tree");
    await(sftp->mkdir(base));
    await(sftp->mkdir(base + QStringLiteral("/sub")));

    const int h = await(
        sftp->open(base + QStringLiteral("/a.txt"), SftpOpen::Create | SftpOpen::Write | SftpOpen::Truncate, 0600));
    await(sftp->write(h, 0, QByteArray("hello world")));
    await(sftp->write(h, 6, QByteArray("WORLD")));
    await(sftp->close(h));
    const int r = await(sftp->open(base + QStringLiteral("/a.txt"), SftpOpen::Read));
    QCOMPARE(await(sftp->read(r, 6, 100)), QByteArray("WORLD"));
    QCOMPARE(await(sftp->read(r, 100, 10)), QByteArray()); // past the end: nothing, no error
    await(sftp->close(r));
    // A read of many requests (as the viewer's first 2 MiB): in order, and up to the end of the file.
    const QByteArray big = randomBytes(3 * 1024 * 1024 + 7);
    writeFile(base + QStringLiteral("/big.bin"), big);
    const int b = await(sftp->open(base + QStringLiteral("/big.bin"), SftpOpen::Read));
    QCOMPARE(await(sftp->read(b, 0, 2 * 1024 * 1024)), big.left(2 * 1024 * 1024));
    QCOMPARE(await(sftp->read(b, 2 * 1024 * 1024 + 5, 2 * 1024 * 1024)), big.mid(2 * 1024 * 1024 + 5));
    await(sftp->close(b));
    await(sftp->remove(base + QStringLiteral("/big.bin")));

    const SftpAttributes attrs = await(sftp->stat(base + QStringLiteral("/a.txt")));
    QCOMPARE(attrs.size, quint64(11));
    QCOMPARE(attrs.permissions & 0777, 0600u);
    QVERIFY(!attrs.isDirectory);
    QVERIFY(QFile::link(base + QStringLiteral("/a.txt"), base + QStringLiteral("/link")));
    QVERIFY(await(sftp->lstat(base + QStringLiteral("/link"))).isSymlink);
    QVERIFY(!await(sftp->stat(base + QStringLiteral("/link"))).isSymlink);
    await(sftp->remove(base + QStringLiteral("/link")));

    await(sftp->rename(base + QStringLiteral("/a.txt"), base + QStringLiteral("/sub/b.txt")));
    // The listing holds what the server sends, "." and ".." marked among it.
    auto plain = [](const QList<SftpAttributes>& all) {
        QList<SftpAttributes> out;
        for (const SftpAttributes& a : all)
            if (a.nameFlaw == SftpNameFlaw::None)
                out.append(a);
        return out;
    };
    QList<SftpAttributes> listing = plain(await(sftp->list(base)));
    QCOMPARE(listing.size(), 1);
    QCOMPARE(listing[0].name, QStringLiteral("sub"));
    QVERIFY(listing[0].isDirectory);
    listing = plain(await(sftp->list(base + QStringLiteral("/sub"))));
    QCOMPARE(listing.size(), 1);
    QCOMPARE(listing[0].name, QStringLiteral("b.txt"));

    await(sftp->remove(base + QStringLiteral("/sub/b.txt")));
    await(sftp->rmdir(base + QStringLiteral("/sub")));
    await(sftp->rmdir(base));
    QVERIFY(!QFile::exists(base));
}

void TestSftpSession::errorsAreClear()
{
    auto c = _connected(*_sshd);
    SftpSession* sftp = SftpSession::of(c.get());
    const QString missing = _sshd->workDir() + QStringLiteral("/missing");
    const QString full = _sshd->workDir() + QStringLiteral("/full");
    await(sftp->mkdir(full));
    await(sftp->mkdir(full + QStringLiteral("/inside")));
    struct Case {
        Outcome outcome;
        QString text;
    };
    const QList<Case> cases = {
        {outcomeOf(sftp->stat(missing)), QStringLiteral("Cannot read attributes of %1: no such file").arg(missing)},
        {outcomeOf(sftp->list(missing)), QStringLiteral("Cannot list %1: no such file").arg(missing)},
        {outcomeOf(sftp->open(QStringLiteral("/root/forbidden"), SftpOpen::Read)),
         QStringLiteral("Cannot open /root/forbidden: permission denied")},
        {outcomeOf(sftp->rmdir(full)), QStringLiteral("Cannot remove folder %1: failure").arg(full)},
        {outcomeOf(sftp->rename(full + QStringLiteral("/inside"), full)),
         QStringLiteral("Cannot rename %1/inside: failure").arg(full)},
    };
    for (const Case& one : cases) {
        QCOMPARE(one.outcome.kind, std::optional(SshError::Kind::Sftp));
        QCOMPARE(one.outcome.text, one.text);
    }
    // The session goes on after errors.
    QVERIFY(await(sftp->stat(_sshd->workDir())).isDirectory);
    await(sftp->rmdir(full + QStringLiteral("/inside")));
    await(sftp->rmdir(full));
}

void TestSftpSession::replacing_data()
{
    QTest::addColumn<bool>("download");
    QTest::addColumn<bool>("replace");
    QTest::addRow("download onto an existing file, not told to replace: asks, keeps the old") << true << false;
    QTest::addRow("download onto an existing file, told to replace") << true << true;
    QTest::addRow("upload onto an existing file, not told to replace: asks, keeps the old") << false << false;
    QTest::addRow("upload onto an existing file, told to replace") << false << true;
}

void TestSftpSession::replacing()
{
    QFETCH(bool, download);
    QFETCH(bool, replace);
    auto c = _connected(*_sshd);
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir local;
    const QString remoteFolder = _sshd->workDir();
    const QString remoteFile = remoteFolder + QStringLiteral("/replace-me.txt");
    const QString localFile = local.filePath(QStringLiteral("replace-me.txt"));
    const QString& source = download ? remoteFile : localFile;
    const QString& target = download ? localFile : remoteFile;
    writeFile(source, randomBytes(3 * 1024 * 1024));
    writeFile(target, "old contents");
    const QByteArray fresh = readFile(source);

    const Outcome outcome = download
        ? outcomeOf(sftp->download(remoteFile, localFile, {sftp->newTransferId(), replace}))
        : outcomeOf(sftp->upload(localFile, remoteFile, {sftp->newTransferId(), replace}));
    if (replace) {
        QCOMPARE(outcome.kind, std::nullopt);
        QCOMPARE(readFile(target), fresh);
    } else {
        QVERIFY(outcome.exists);
        QCOMPARE(outcome.text, QStringLiteral("%1 already exists").arg(target));
        QCOMPARE(readFile(target), QByteArray("old contents"));
    }
    QCOMPARE(readFile(source), fresh);
    QCOMPARE(temporariesIn(remoteFolder), QStringList());
    QCOMPARE(temporariesIn(local.path()), QStringList());
    QFile::remove(remoteFile);
}

void TestSftpSession::localTargetMustBeAPlainNameInACleanPath_data()
{
    QTest::addColumn<QString>("tail"); // joined to the pane's folder with a "/"
    QTest::addRow("..") << QStringLiteral("..");
    QTest::addRow(".") << QStringLiteral(".");
    QTest::addRow("empty") << QString();
    QTest::addRow("back\\slash") << QStringLiteral("back\\slash");
    QTest::addRow("../../.bashrc") << QStringLiteral("../../.bashrc");
    QTest::addRow("sub/../../escaped") << QStringLiteral("sub/../../escaped");
    QTest::addRow("./x") << QStringLiteral("./x");
}

void TestSftpSession::localTargetMustBeAPlainNameInACleanPath()
{
    QFETCH(QString, tail);
    auto c = _connected(*_sshd);
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir sandbox;
    const QString pane = sandbox.filePath(QStringLiteral("a/pane"));
    QVERIFY(QDir().mkpath(pane + QStringLiteral("/sub")));
    const QString remote = _sshd->workDir() + QStringLiteral("/source.txt");
    writeFile(remote, "payload");
    const Outcome outcome = outcomeOf(sftp->download(remote, pane + QLatin1Char('/') + tail, {0, true}));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QVERIFY2(outcome.text.endsWith(QLatin1String(": not a file name")), qPrintable(outcome.text));
    QCOMPARE(entriesOf(sandbox.path()), QStringList{QStringLiteral("a")});
    QCOMPARE(entriesOf(sandbox.filePath(QStringLiteral("a"))), QStringList{QStringLiteral("pane")});
    QCOMPARE(entriesOf(pane), QStringList{QStringLiteral("sub")});
    QCOMPARE(entriesOf(pane + QStringLiteral("/sub")), QStringList());
    QFile::remove(remote);
}

void TestSftpSession::modes_data()
{
    QTest::addColumn<bool>("download");
    QTest::addColumn<quint32>("source");   // the mode of the file copied
    QTest::addColumn<quint32>("replaced"); // the mode of the file it replaces; 0: a new file
    QTest::addColumn<quint32>("umask");    // the local one
    QTest::addColumn<quint32>("expected");
    QTest::addRow("download, new: a 0755 script stays executable") << true << 0755u << 0u << 022u << 0755u;
    QTest::addRow("download, new: a 0600 key stays private") << true << 0600u << 0u << 022u << 0600u;
    QTest::addRow("download, new: never wider than the umask") << true << 0666u << 0u << 027u << 0640u;
    QTest::addRow("download replacing a 0755 script: it keeps 0755") << true << 0644u << 0755u << 022u << 0755u;
    QTest::addRow("download replacing a 0600 key: it keeps 0600") << true << 0644u << 0600u << 022u << 0600u;
    QTest::addRow("upload, new: a 0755 script stays executable") << false << 0755u << 0u << 022u << 0755u;
    QTest::addRow("upload, new: a 0600 key stays private") << false << 0600u << 0u << 022u << 0600u;
    QTest::addRow("upload replacing a 0755 script: it keeps 0755") << false << 0644u << 0755u << 022u << 0755u;
    QTest::addRow("upload replacing a 0600 key: it keeps 0600") << false << 0644u << 0600u << 022u << 0600u;
    QTest::addRow("upload replacing a 0775 file: kept past the server's umask")
        << false << 0644u << 0775u << 022u << 0775u;
}

// A replaced file keeps its mode; a new one takes the source's (a download's never wider than the local umask).
void TestSftpSession::modes()
{
    QFETCH(bool, download);
    QFETCH(quint32, source);
    QFETCH(quint32, replaced);
    QFETCH(quint32, umask);
    QFETCH(quint32, expected);
    auto c = _connected(*_sshd);
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir local;
    const QString remoteFile = _sshd->workDir() + QStringLiteral("/moded.sh");
    const QString localFile = local.filePath(QStringLiteral("moded.sh"));
    QFile::remove(remoteFile);
    const QString& from = download ? remoteFile : localFile;
    const QString& to = download ? localFile : remoteFile;
    writeFile(from, "#!/bin/sh\necho new\n");
    QVERIFY(::chmod(QFile::encodeName(from).constData(), mode_t(source)) == 0);
    if (replaced) {
        writeFile(to, "#!/bin/sh\necho old\n");
        QVERIFY(::chmod(QFile::encodeName(to).constData(), mode_t(replaced)) == 0);
    }
    if (QFileInfo::exists(remoteFile))
        QVERIFY(giveTo(_sshd->user(), remoteFile));
    const mode_t before = ::umask(mode_t(umask));
    const Outcome outcome = download
        ? outcomeOf(sftp->download(remoteFile, localFile, {sftp->newTransferId(), replaced != 0}))
        : outcomeOf(sftp->upload(localFile, remoteFile, {sftp->newTransferId(), replaced != 0}));
    ::umask(before);
    QVERIFY2(!outcome.kind, qPrintable(outcome.text));
    QCOMPARE(readFile(to), QByteArray("#!/bin/sh\necho new\n"));
    QCOMPARE(QString::number(modeOf(to), 8), QString::number(expected, 8));
    QCOMPARE(QString::number(modeOf(from), 8), QString::number(source, 8));
    QCOMPARE(temporariesIn(_sshd->workDir()), QStringList());
    QCOMPARE(entriesOf(local.path()), QStringList{QStringLiteral("moded.sh")});
    QFile::remove(remoteFile);
}

void TestSftpSession::slowNetworkCopiesComplete_data()
{
    QTest::addColumn<bool>("download");
    QTest::addRow("download") << true;
    QTest::addRow("upload") << false;
}

// Over a network slower than what a copy keeps on the way (the whole 5 MiB is asked for at once, and takes about
// 10 s at 512 KiB/s), a request waits for the ones before it far longer than the request limit, while the server
// answers all along: the copy completes, byte for byte.
void TestSftpSession::slowNetworkCopiesComplete()
{
    QFETCH(bool, download);
    QString why;
    auto relay = StallingRelay::start(_sshd->host(), _sshd->port(), &why);
    QVERIFY2(relay, qPrintable(why));
    SshConnectOptions options{relay->host(), relay->port(), _sshd->user()};
    // Well under the time the copy takes; long enough that a server slowed down by a busy machine is not taken for
    // a silent one.
    options.sftpRequestTimeout = std::chrono::seconds(4);
    SshConnection c;
    await(c.connectToHost(options, {SshIdentity{readFile(_sshd->privateKeyPath()), {}}}, trustAll(), {}));
    QStringList disconnected;
    connect(&c, &SshConnection::disconnected, this, [&](const QString& text) { disconnected << text; });
    SftpSession* sftp = SftpSession::of(&c);
    QTemporaryDir local;
    const QString name = QStringLiteral("slow-%1.bin").arg(QLatin1String(QTest::currentDataTag()));
    const QString remoteFile = _sshd->workDir() + u'/' + name;
    const QString localFile = local.filePath(name);
    const QByteArray bytes = randomBytes(5 * 1024 * 1024);
    writeFile(download ? remoteFile : localFile, bytes);
    await(sftp->stat(_sshd->workDir())); // the channel is open
    relay->limitRate(512 * 1024);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = download ? outcomeOf(sftp->download(remoteFile, localFile), std::chrono::minutes(3))
                                     : outcomeOf(sftp->upload(localFile, remoteFile), std::chrono::minutes(3));
    QVERIFY2(!outcome.kind, qPrintable(outcome.text));
    QVERIFY2(clock.elapsed() > 8'000, qPrintable(QString::number(clock.elapsed()))); // the network was slow
    QVERIFY(readFile(download ? localFile : remoteFile) == bytes);
    QCOMPARE(disconnected, QStringList());
    QFile::remove(remoteFile);
}

void TestSftpSession::killedMidTransferKeepsTheOldFiles_data()
{
    QTest::addColumn<bool>("download");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<std::optional<SshError::Kind>>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addRow("download, the SFTP process killed: the server ended SFTP")
        << true << Fault::SftpProcessKilled << std::optional(SshError::Kind::Sftp)
        << QStringLiteral("the server ended the SFTP session");
    QTest::addRow("upload, the SFTP process killed: the server ended SFTP")
        << false << Fault::SftpProcessKilled << std::optional(SshError::Kind::Sftp)
        << QStringLiteral("the server ended the SFTP session");
    QTest::addRow("download, the connection dropped: the connection was lost")
        << true << Fault::SessionsKilled << std::optional(SshError::Kind::Closed)
        << QStringLiteral("the connection was lost");
    QTest::addRow("download, the network stalled: the connection was lost past the stall limit")
        << true << Fault::NetworkStalled << std::optional(SshError::Kind::Closed)
        << QStringLiteral("the connection was lost");
    QTest::addRow("upload, the network stalled: the connection was lost past the stall limit")
        << false << Fault::NetworkStalled << std::optional(SshError::Kind::Closed)
        << QStringLiteral("the connection was lost");
}

// The server's SFTP process is killed while a copy runs (a server of its own whose SFTP is a process apart, so
// the connection outlives it), or the server's whole side of the connection, or the network stops carrying
// anything (a relay that passes 4 MiB more and then nothing; the stall limit is the request limit, made short): the
// copy fails, saying which went, the file it would have replaced is intact on both sides, and no local temporary
// is left. The remote one is removed on a channel opened anew while the connection lives; a lost connection
// keeps it among its leftovers, for the next connection to remove.
void TestSftpSession::killedMidTransferKeepsTheOldFiles()
{
    QFETCH(bool, download);
    QFETCH(Fault, fault);
    QFETCH(std::optional<SshError::Kind>, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString why;
    auto sshd = SshdFixture::start(dir.path(), &why, QStringLiteral("ForceCommand /usr/lib/openssh/sftp-server"));
    QVERIFY2(sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    std::unique_ptr<StallingRelay> relay;
    std::unique_ptr<SshConnection> c;
    if (fault == Fault::NetworkStalled) {
        relay = StallingRelay::start(sshd->host(), sshd->port(), &why);
        QVERIFY2(relay, qPrintable(why));
        SshConnectOptions options{relay->host(), relay->port(), sshd->user()};
        // Short, so that the test ends soon after the stall; long enough that a server slowed down by a busy
        // machine is not taken for one.
        options.sftpRequestTimeout = std::chrono::seconds(10);
        c = std::make_unique<SshConnection>();
        await(c->connectToHost(options, {SshIdentity{readFile(sshd->privateKeyPath()), {}}}, trustAll(), {}));
    } else {
        c = _connected(*sshd);
    }
    QStringList disconnected;
    connect(c.get(), &SshConnection::disconnected, this, [&](const QString& text) { disconnected << text; });
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir local;
    const QString remoteFile = sshd->workDir() + QStringLiteral("/kept.bin");
    const QString localFile = local.filePath(QStringLiteral("kept.bin"));
    const QString& source = download ? remoteFile : localFile;
    const QString& target = download ? localFile : remoteFile;
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(256 * 1024 * 1024)); // sparse: large enough to be killed in the middle
    }
    const QByteArray old = randomBytes(100'000);
    writeFile(target, old);

    int killed = 0;
    connect(sftp, &SftpSession::transferProgress, this, [&] {
        if (killed > 0)
            return;
        if (fault == Fault::SessionsKilled)
            killed = sshd->killSessions();
        else if (fault == Fault::SftpProcessKilled)
            for (pid_t pid : processesBelow(sshd->folder(), "sftp-server"))
                killed += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
    });
    if (relay) {
        await(sftp->stat(remoteFile)); // the channel is open
        relay->stallAfter(4 << 20);
    }
    const quint64 id = sftp->newTransferId();
    const Outcome outcome = download ? outcomeOf(sftp->download(remoteFile, localFile, {id, true}))
                                     : outcomeOf(sftp->upload(localFile, remoteFile, {id, true}));
    QVERIFY2(relay ? relay->stalled() : killed > 0, qPrintable(outcome.text));
    QCOMPARE(outcome.kind, kind);
    QVERIFY2(outcome.text.endsWith(reason), qPrintable(outcome.text));
    QCOMPARE(readFile(target), old);
    QCOMPARE(temporariesIn(local.path()), QStringList());
    if (relay) {
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 60'000);
        QVERIFY2(disconnected.first().startsWith(QLatin1String("The server stopped answering")),
                 qPrintable(disconnected.first()));
        const QByteArray temporary = sshd->workDir().toUtf8() + "/.kept.bin.korvane-";
        QCOMPARE(sftp->leftovers().size(), download ? 0 : 1);
        QVERIFY(download || sftp->leftovers().first().startsWith(temporary));
    }
    if (fault != Fault::SftpProcessKilled) {
        // Nothing goes on: every later request fails as the connection's loss.
        const Outcome later = outcomeOf(sftp->stat(remoteFile));
        QVERIFY2(later.kind == std::optional(SshError::Kind::Closed), qPrintable(later.text));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(temporariesIn(sshd->workDir()), QStringList(), 60'000);
    // The session goes on, on a channel of its own.
    QCOMPARE(await(sftp->stat(remoteFile)).size, download ? quint64(256 * 1024 * 1024) : quint64(old.size()));
    QFile::remove(remoteFile);
}

void TestSftpSession::hostileNamesAreFlaggedAndNeverLeaveTheFolder()
{
    auto peer = startPeer(QStringLiteral("sftp-hostile"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer);
    SftpSession* sftp = SftpSession::of(c.get());
    const QList<SftpAttributes> listing = await(sftp->list(QStringLiteral("/odd")));
    const QList<std::pair<QByteArray, SftpNameFlaw>> expected = {
        {"../../.bashrc", SftpNameFlaw::Slash},
        {"", SftpNameFlaw::Empty},
        {".", SftpNameFlaw::Dot},
        {"..", SftpNameFlaw::DotDot},
        {"/", SftpNameFlaw::Slash},
        {"a/b", SftpNameFlaw::Slash},
        {"back\\slash", SftpNameFlaw::Backslash},
        {QByteArray("nul\0inside", 10), SftpNameFlaw::Nul},
        {QByteArray(65536, 'n'), SftpNameFlaw::None},
        {"line\nfeed", SftpNameFlaw::None},
        {"esc\x1b[31mred\x1b]0;title\x07", SftpNameFlaw::None},
        {"plain.txt", SftpNameFlaw::None},
    };
    QCOMPARE(listing.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(listing[i].nameBytes, expected[i].first);
        QCOMPARE(listing[i].nameFlaw, expected[i].second);
        for (QChar ch : listing[i].name) // control characters never reach the screen as such
            QVERIFY2(!ch.isNull() && ch != QLatin1Char('\n') && ch != QChar(0x1b) && ch != QChar(0x07),
                     qPrintable(QString::number(i)));
    }
    // Each name joined to the pane's folder as a careless caller would: whatever the layer does, it writes
    // nothing outside that folder.
    QTemporaryDir sandbox;
    const QString pane = sandbox.filePath(QStringLiteral("a/pane"));
    QVERIFY(QDir().mkpath(pane));
    QStringList written;
    for (const SftpAttributes& entry : listing) {
        const QString local = pane + QLatin1Char('/') + QString::fromUtf8(entry.nameBytes);
        const Outcome outcome = outcomeOf(sftp->download(QByteArray("/odd/") + entry.nameBytes, local, {0, true}));
        if (!outcome.kind)
            written.append(QFileInfo(local).fileName());
    }
    QCOMPARE(entriesOf(sandbox.path()), QStringList{QStringLiteral("a")});
    QCOMPARE(entriesOf(sandbox.filePath(QStringLiteral("a"))), QStringList{QStringLiteral("pane")});
    written.sort();
    QCOMPARE(entriesOf(pane), written);
    // Names that hold no path reach the folder, the 64 KiB one excepted (longer than a file name may be).
    QCOMPARE(written,
             (QStringList{QStringLiteral("esc\x1b[31mred\x1b]0;title\x07"), QStringLiteral("line\nfeed"),
                          QStringLiteral("plain.txt")}));
    QCOMPARE(readFile(pane + QStringLiteral("/plain.txt")), peerBytes(1024 * 1024));
    QVERIFY(closeMs(*c) < kAtOnceMs);
}

void TestSftpSession::listingOf200000Entries()
{
    auto peer = startPeer(QStringLiteral("sftp-many"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer);
    resetPeakResident();
    const qint64 before = peakResidentMiB();
    UiStallWatch watch;
    const QList<SftpAttributes> listing =
        await(SftpSession::of(c.get())->list(QStringLiteral("/many")), std::chrono::seconds(120));
    QCOMPARE(listing.size(), 200'000);
    QCOMPARE(listing.last().nameBytes, QByteArray("file-199999"));
    QVERIFY2(watch.longestStallMs() < kMaxStallMs, qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY2(peakResidentMiB() - before < kMaxPeakMiB, qPrintable(QString::number(peakResidentMiB() - before)));
    QVERIFY(closeMs(*c) < kAtOnceMs);
}

void TestSftpSession::endlessListingStops()
{
    auto peer = startPeer(QStringLiteral("sftp-endless-list"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer); // the default bounds
    resetPeakResident();
    UiStallWatch watch;
    // The listing must end at its bound; the limit only catches one that never ends (a quarter of a million
    // entries take seconds here, and much longer on a loaded machine).
    const Outcome outcome =
        outcomeOf(SftpSession::of(c.get())->list(QStringLiteral("/endless")), std::chrono::minutes(5));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QVERIFY2(outcome.text.contains(QLatin1String("Cannot list /endless: the listing passed 250000 entries")),
             qPrintable(outcome.text));
    QVERIFY2(watch.longestStallMs() < kMaxStallMs, qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY2(peakResidentMiB() < kMaxPeakMiB, qPrintable(QString::number(peakResidentMiB())));
    QVERIFY(closeMs(*c) < kAtOnceMs);
}

void TestSftpSession::fileLongerOrShorterThanAnnounced_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<qsizetype>("held");
    QTest::addRow("announced 1 MiB, holds 1.5 MiB") << QStringLiteral("sftp-longer") << qsizetype(1536 * 1024);
    QTest::addRow("announced 1 MiB, ends at 600,000 bytes") << QStringLiteral("sftp-shorter") << qsizetype(600'000);
}

// What is there is copied, whatever was announced; progress is told against the announced size.
void TestSftpSession::fileLongerOrShorterThanAnnounced()
{
    QFETCH(QString, mode);
    QFETCH(qsizetype, held);
    auto peer = startPeer(mode);
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer);
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir local;
    std::pair<quint64, quint64> last;
    connect(sftp, &SftpSession::transferProgress, this, [&last](quint64, quint64 done, quint64 total) {
        last = {done, total};
    });
    await(sftp->download(QStringLiteral("/file.bin"), local.filePath(QStringLiteral("file.bin")),
                         {sftp->newTransferId()}));
    QCOMPARE(readFile(local.filePath(QStringLiteral("file.bin"))), peerBytes(held));
    QCOMPARE(last, std::make_pair(quint64(held), quint64(1024 * 1024)));
    QCOMPARE(entriesOf(local.path()), QStringList{QStringLiteral("file.bin")});
}

void TestSftpSession::readAnsweredWithMoreThanAsked()
{
    auto peer = startPeer(QStringLiteral("sftp-overlong"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer);
    QTemporaryDir local;
    const Outcome outcome = outcomeOf(
        SftpSession::of(c.get())->download(QStringLiteral("/overlong.bin"), local.filePath(QStringLiteral("x"))));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QCOMPARE(
        outcome.text,
        QStringLiteral("Read of /overlong.bin failed: the server sent 66536 bytes where at most 65536 were asked"));
    QCOMPARE(entriesOf(local.path()), QStringList());
    QVERIFY(closeMs(*c) < kAtOnceMs);
}

void TestSftpSession::stalledReadFailsAndTheShellFlows()
{
    auto peer = startPeer(QStringLiteral("sftp-stall-read"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    SshConnectOptions options;
    // Long enough for four lines through the shell on a loaded machine while the read waits.
    options.sftpRequestTimeout = std::chrono::seconds(10);
    auto c = _connected(*peer, options);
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
            co_await SftpSession::of(c.get())->download(QStringLiteral("/stalled.bin"),
                                                        local.filePath(QStringLiteral("part")));
        } catch (const SshError& e) {
            outcome = {e.kind(), QString::fromUtf8(e.what())};
        }
        done = true;
    };
    auto running = runner();
    // While the read waits for its answer, the shell on the same connection answers every line.
    QTRY_VERIFY(stalledAt256KiB(local.path()));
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
                 outcome.text.contains(QLatin1String("did not answer within 10 s")),
             qPrintable(outcome.text));
    QVERIFY2(elapsed < kWellUnderTheDefaultLimitMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(watch.longestStallMs() < kMaxStallMs, qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY(peakResidentMiB() < kMaxPeakMiB);
    QCOMPARE(entriesOf(local.path()), QStringList());
    // The connection goes on: the shell still answers, and close() is quick.
    shell->write("after\n");
    QTRY_VERIFY_WITH_TIMEOUT(echoed.contains("after\n"), 2'000);
    shell.reset();
    QVERIFY(closeMs(*c) < kAtOnceMs);
}

void TestSftpSession::stalledTransferEndsAtOnce_data()
{
    QTest::addColumn<bool>("byCancel");
    QTest::addColumn<std::optional<SshError::Kind>>("expected");
    QTest::addRow("close() ends it: the connection was closed") << false << std::optional(SshError::Kind::Closed);
    QTest::addRow("Cancel ends it: cancelled, the connection stays") << true << std::optional(SshError::Kind::Sftp);
}

void TestSftpSession::stalledTransferEndsAtOnce()
{
    QFETCH(bool, byCancel);
    QFETCH(std::optional<SshError::Kind>, expected);
    auto peer = startPeer(QStringLiteral("sftp-stall-read"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer); // the full 30 s request limit: it must not be waited out
    SftpSession* sftp = SftpSession::of(c.get());
    QTemporaryDir local;
    const quint64 transfer = sftp->newTransferId();
    bool done = false;
    Outcome outcome;
    QElapsedTimer ended;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await sftp->download(QStringLiteral("/stalled.bin"), local.filePath(QStringLiteral("part")), {transfer});
        } catch (const SshError& e) {
            outcome = {e.kind(), QString::fromUtf8(e.what())};
        }
        done = true;
    };
    auto running = runner();
    QTRY_VERIFY(stalledAt256KiB(local.path()));
    QVERIFY(!done);
    QCOMPARE(sftp->runningTransfers(), 1);
    ended.start();
    if (byCancel) {
        sftp->cancelTransfer(transfer);
    } else {
        QVERIFY(closeMs(*c) < kAtOnceMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 5'000);
    QVERIFY2(ended.elapsed() < kAtOnceMs, qPrintable(QString::number(ended.elapsed())));
    QCOMPARE(outcome.kind, expected);
    QCOMPARE(entriesOf(local.path()), QStringList());
    if (byCancel) {
        QVERIFY2(outcome.text.contains(QLatin1String("Transfer of /stalled.bin cancelled")), qPrintable(outcome.text));
        QCOMPARE(sftp->runningTransfers(), 0);
        QCOMPARE(await(c->exec(QStringLiteral("still"), std::chrono::seconds(10), 1024)).stdoutBytes,
                 QByteArray("ran: still\n"));
        QVERIFY(closeMs(*c) < kAtOnceMs);
    }
}

void TestSftpSession::stalledUploadFailsAfterTheLimitAndLeavesNoTemporary_data()
{
    QTest::addColumn<bool>("fromMemory");
    QTest::addRow("a local file") << false;
    QTest::addRow("bytes in memory (pasted text)") << true;
}

void TestSftpSession::stalledUploadFailsAfterTheLimitAndLeavesNoTemporary()
{
    QFETCH(bool, fromMemory);
    auto peer = startPeer(QStringLiteral("sftp-stall-write"));
    QVERIFY2(peer, "python3-paramiko missing: run scripts/install-deps.sh");
    auto c = _connected(*peer);
    SftpSession* sftp = SftpSession::of(c.get());
    // The server answers the connection's probe while it holds the writes back: the write fails on its own
    // limit and the connection stays. Half the limit is the probe's answer time, which a loaded machine needs
    // in seconds.
    sftp->setRequestLimit(std::chrono::seconds(10));
    QTemporaryDir local;
    const QByteArray bytes = randomBytes(4 * 1024 * 1024);
    writeFile(local.filePath(QStringLiteral("up.bin")), bytes);
    resetPeakResident();
    UiStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = fromMemory
        ? outcomeOf(sftp->uploadBytes(bytes, QStringLiteral("/in/target.bin")))
        : outcomeOf(sftp->upload(local.filePath(QStringLiteral("up.bin")), QStringLiteral("/in/target.bin")));
    QCOMPARE(outcome.kind, std::optional(SshError::Kind::Sftp));
    QCOMPARE(outcome.text, QStringLiteral("Write of /in/target.bin failed: the server did not answer within 10 s"));
    QVERIFY2(clock.elapsed() < kWellUnderTheDefaultLimitMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(watch.longestStallMs() < kMaxStallMs, qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY(peakResidentMiB() < kMaxPeakMiB);
    QCOMPARE(readFile(local.filePath(QStringLiteral("up.bin"))), bytes);
    // The data went to a temporary beside the target, which is removed; the target was never touched.
    QTRY_VERIFY_WITH_TIMEOUT(peer->sftpLog().contains(QLatin1String("remove b'/in/.target.bin.korvane-")), 5'000);
    const QStringList log = peer->sftpLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[0].startsWith(QLatin1String("open b'/in/.target.bin.korvane-")), qPrintable(log[0]));
    QCOMPARE(log[1].mid(7), log[0].mid(5));
    QVERIFY(closeMs(*c) < kAtOnceMs);
}

QTEST_GUILESS_MAIN(TestSftpSession)
#include "tst_sftpsession.moc"
