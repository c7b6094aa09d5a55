#include "services/ssh/SftpSession.h"

#include "services/FailureBoundary.h"
#include "services/ssh/SftpChannel.h"
#include "services/ssh/SftpWire.h"

#include <QFile>
#include <QPromise>
#include <QRandomGenerator>
#include <QtEndian>

#include <QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane {

namespace sftpsession {

// An open local file whose reads and writes run on the session's disk thread (a disk that holds a write up, as the
// kernel does to a writer of much data, would otherwise hold up the UI thread, and the connection's worker goes on
// with the network meanwhile); closed once the last job that holds it is done.
struct LocalFile {
    int fd = -1;
    std::atomic<int> error{0};     // errno of the first write that failed
    std::atomic<qint64> queued{0}; // bytes handed to the disk thread and not yet written
    ~LocalFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void writeAt(const QByteArray& data, quint64 offset) { writeAt(data.constData(), data.size(), offset); }
    void writeAt(const char* data, qsizetype size, quint64 offset)
    {
        qsizetype done = 0;
        while (done < size && error.load() == 0) {
            const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), off_t(offset + quint64(done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : ENOSPC;
            else
                done += n;
        }
    }
};

} // namespace sftpsession

using sftpsession::LocalFile;

namespace sftpsession {

// What an upload sends: a descriptor read on the worker as the packets are made, the size when the copy started,
// and the mode a new remote file takes.
struct UploadSource {
    std::shared_ptr<LocalFile> file;
    QString shown; // names the source in errors
    quint64 size = 0;
    quint32 mode = 0644;
};

} // namespace sftpsession

namespace {

constexpr quint32 kReadRequest = 64 * 1024; // one pipelined read request
constexpr int kReadsInFlight = 64;          // reads of a handle: 4 MiB on the way
// A transfer keeps 8 MiB of requests on the way, which lasts the server a 25 ms turn of the UI thread on the
// loopback (a busy machine gives it such turns) before it runs out of work. The answers are taken by the worker
// meanwhile; it raises the channel's receive window itself.
constexpr quint64 kBytesInFlight = 8 * 1024 * 1024;
// A download asks for larger pieces when the server says it serves them (limits@openssh.com): fewer requests and
// answers for the same bytes.
constexpr quint64 kLargestRead = 256 * 1024;
constexpr quint32 kWriteRequest = 128 * 1024; // below the servers' 256 KiB packet limit
// An upload writes in larger pieces when the server says it takes them (limits@openssh.com). What is on the way is
// more than the receive window OpenSSH gives a channel (2 MiB): when the server widens the window, the next writes
// are already queued on the worker instead of waiting for the answers to the last ones to come back through the UI
// thread, so the window alone sets the pace.
constexpr quint64 kLargestWrite = 256 * 1024;
constexpr quint64 kProgressStep = 1024 * 1024;
// A download's data waiting for the disk: past this, it reads no further until the disk has caught up.
constexpr qint64 kDiskBacklog = 8 * 1024 * 1024;
constexpr qsizetype kTemporaryNameKept = 100; // bytes of the target's name kept in its temporary's name

[[noreturn]] void fail(const QString& message)
{
    throw SshError(SshError::Kind::Sftp, message);
}

[[noreturn]] void statusError(const QString& what, const QByteArray& body)
{
    const auto status = sftpwire::readStatus(body);
    if (!status)
        fail(what + QStringLiteral(": the server's answer is malformed"));
    fail(what + QStringLiteral(": ") + sftpwire::statusText(status->code));
}

[[noreturn]] void unexpected(const QString& what, quint8 type)
{
    fail(what + QStringLiteral(": the server answered with packet type %1").arg(type));
}

void expectOk(const QString& what, const sftpsession::Reply& reply)
{
    if (reply.type != sftpwire::Status)
        unexpected(what, reply.type);
    const auto status = sftpwire::readStatus(reply.body);
    if (!status || status->code != sftpwire::Ok)
        statusError(what, reply.body);
}

// A reply to a request that reads in steps (READ, READDIR): true at the end of the data, the expected packet
// type goes on, anything else fails naming `what`.
bool endOfData(const QString& what, quint8 expected, const sftpsession::Reply& reply)
{
    if (reply.type == sftpwire::Status) {
        const auto status = sftpwire::readStatus(reply.body);
        if (status && status->code == sftpwire::Eof)
            return true;
        statusError(what, reply.body);
    }
    if (reply.type != expected)
        unexpected(what, reply.type);
    return false;
}

// The largest read and write a server takes, from its answer to limits@openssh.com; 0 where it names none (or the
// answer is not one).
struct ServerLimits {
    quint64 read = 0;
    quint64 write = 0;
};
ServerLimits serverLimits(const sftpsession::Reply& reply)
{
    // Packet, read, write and handle limits.
    sftpwire::Reader r(reply.body);
    r.u64();
    const quint64 read = r.u64();
    const quint64 write = r.u64();
    if (reply.type != sftpwire::ExtendedReply || !r.ok())
        return {};
    return {read, write};
}

// The length of a transfer's requests: the server's limit when it names one, up to `largest`; else `otherwise`.
quint32 pieceLength(quint64 limit, quint32 otherwise, quint64 largest)
{
    return limit > 0 ? quint32(std::min(limit, largest)) : otherwise;
}

QByteArray randomSuffix()
{
    const quint64 r = QRandomGenerator::system()->generate64();
    return QByteArray::number(r, 16).rightJustified(16, '0');
}

// The temporary's name beside a target called `name`.
QByteArray temporaryName(const QByteArray& name)
{
    return '.' + name.left(kTemporaryNameKept) + ".korvane-" + randomSuffix();
}

// A target path the layer writes to: its last part is a plain name, and no part is empty, "." or ".." (so the
// folder it names is the one written, however the path was joined).
bool isPlainTarget(const QByteArray& path)
{
    const QList<QByteArray> parts = path.split('/');
    for (qsizetype i = path.startsWith('/') ? 1 : 0; i < parts.size(); ++i)
        if (parts[i].isEmpty() || parts[i] == "." || parts[i] == "..")
            return false;
    return sftpNameFlaw(parts.last()) == SftpNameFlaw::None;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A local file being written under a temporary name in the target's folder, renamed over the target by
// commit(); until then, going away removes it. Everything is done relative to the folder opened once, so the
// data lands in that folder whatever happens to the path meanwhile, and the temporary is created exclusively
// and never through a symlink. The temporary is readable by its owner alone while the data arrives; commit()
// gives it its mode.
class LocalTemporary {
public:
    LocalTemporary(const QString& localPath, bool replace)
        : _shown(localPath)
    {
        const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QStringLiteral(".")
            : slash == 0                 ? QStringLiteral("/")
                                         : localPath.left(slash);
        _name = QFile::encodeName(localPath.mid(slash + 1));
        if (!isPlainTarget(QFile::encodeName(localPath)))
            fail(QStringLiteral("Cannot write %1: not a file name").arg(localPath));
        _dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (_dir < 0)
            fail(QStringLiteral("Cannot write %1: %2").arg(localPath, systemError(errno)));
        try {
            _create(replace);
        } catch (...) {
            ::close(_dir); // no destructor runs for an object that was not made
            throw;
        }
    }
    ~LocalTemporary()
    {
        if (!_committed && !_temporary.isEmpty())
            ::unlinkat(_dir, _temporary.constData(), 0);
        if (_dir >= 0)
            ::close(_dir);
    }
    LocalTemporary(const LocalTemporary&) = delete;
    LocalTemporary& operator=(const LocalTemporary&) = delete;

    // The file the data goes to (written on the worker).
    const std::shared_ptr<LocalFile>& file() const { return _file; }
    // Fails when a write failed.
    void check() const
    {
        if (const int e = _file->error.load())
            fail(QStringLiteral("Cannot write %1: %2").arg(_shown, systemError(e)));
    }

    // Once every write ran: the temporary gets its mode and takes the target's name. A file it replaces keeps its
    // mode; a new one takes `sourcePermissions` (the remote file's; 0 when the server gave none: 0666), never
    // wider than a new file in that folder may be (the umask).
    void commit(bool replace, quint32 sourcePermissions)
    {
        check();
        quint32 mode = (sourcePermissions ? sourcePermissions & 0777 : 0666) & _newFileMode;
        struct stat target {};
        if (replace && ::fstatat(_dir, _name.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode))
            mode = target.st_mode & 0777;
        _setMode(mode);
        if (replace) {
            if (::renameat(_dir, _temporary.constData(), _dir, _name.constData()) != 0)
                fail(QStringLiteral("Cannot write %1: %2").arg(_shown, systemError(errno)));
        } else if (::renameat2(_dir, _temporary.constData(), _dir, _name.constData(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                throw SftpTargetExists(_shown);
            if (errno != EINVAL && errno != ENOSYS)
                fail(QStringLiteral("Cannot write %1: %2").arg(_shown, systemError(errno)));
            // a file system without the flag: a link fails just the same when the name is taken
            if (::linkat(_dir, _temporary.constData(), _dir, _name.constData(), 0) != 0) {
                if (errno == EEXIST)
                    throw SftpTargetExists(_shown);
                fail(QStringLiteral("Cannot write %1: %2").arg(_shown, systemError(errno)));
            }
            ::unlinkat(_dir, _temporary.constData(), 0);
        }
        _committed = true;
    }

private:
    void _create(bool replace)
    {
        struct stat st {};
        if (!replace && ::fstatat(_dir, _name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            throw SftpTargetExists(_shown);
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 8; ++tries) {
            _temporary = temporaryName(_name);
            // Asked for every permission, the file gets what the umask (or the folder's default ACL) lets a new
            // file have: the most a downloaded file may get here. It is empty while it is that open.
            fd = ::openat(_dir, _temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
            fail(QStringLiteral("Cannot write %1: %2").arg(_shown, systemError(errno)));
        _file->fd = fd;
        if (::fstat(fd, &st) == 0)
            _newFileMode = st.st_mode & 0777;
        _setMode(_newFileMode & 0600);
    }

    // The file's own descriptor on a file system that keeps modes never refuses; one that keeps none (FAT, ...)
    // may, and its files are then what its mount makes them.
    void _setMode(quint32 mode) { [[maybe_unused]] const int refused = ::fchmod(_file->fd, mode_t(mode)); }

    QString _shown;
    QByteArray _name;
    QByteArray _temporary;
    int _dir = -1;
    quint32 _newFileMode = 0666;
    std::shared_ptr<LocalFile> _file = std::make_shared<LocalFile>();
    bool _committed = false;
};

} // namespace

SftpTargetExists::SftpTargetExists(const QString& shownPath)
    : SshError(Kind::Sftp, QStringLiteral("%1 already exists").arg(shownPath))
{}

SftpNameFlaw sftpNameFlaw(const QByteArray& name)
{
    if (name.isEmpty())
        return SftpNameFlaw::Empty;
    if (name == ".")
        return SftpNameFlaw::Dot;
    if (name == "..")
        return SftpNameFlaw::DotDot;
    if (name.contains('\0'))
        return SftpNameFlaw::Nul;
    if (name.contains('/'))
        return SftpNameFlaw::Slash;
    if (name.contains('\\'))
        return SftpNameFlaw::Backslash;
    return SftpNameFlaw::None;
}

QString SftpPath::display() const
{
    return sftpwire::displayName(bytes);
}

SftpSession::SftpSession(SshConnection* connection)
    : QObject(connection)
    , _connection(connection)
{
    _disk.setMaxThreadCount(1); // one write after the other, in the order given
}

SftpSession::~SftpSession()
{
    _disk.clear(); // the writes not yet begun: their files are gone with their transfers
}

SftpSession* SftpSession::of(SshConnection* connection)
{
    return connection->sftp();
}

std::chrono::milliseconds SftpSession::requestLimit() const
{
    if (_limit)
        return *_limit;
    return _connection ? _connection->_options.sftpRequestTimeout : SshConnectOptions().sftpRequestTimeout;
}

void SftpSession::setRequestLimit(std::chrono::milliseconds limit)
{
    _limit = limit;
    if (_connection)
        _connection->_postSftp([limit](sftpsession::Channel* c) {
            if (c)
                c->limit = limit;
        });
}

QCoro::Task<> SftpSession::_ready()
{
    if (!_connection || !_connection->_worker)
        throw SshError(SshError::Kind::Closed, QStringLiteral("Not connected"));
    // A failure seen before the worker's queued word of the end: the channel is gone all the same.
    if (const quint64 endings = _connection->_sftpEndings(); _starting && endings > _startedAfter)
        _ended(endings);
    if (!_starting) {
        auto started = std::make_shared<QPromise<QByteArrayList>>();
        started->start();
        _starting = started->future();
        _startedAfter = _connection->_sftpEndings();
        _connection->_postSftp([started, limit = requestLimit()](sftpsession::Channel* c) {
            try {
                if (!c)
                    throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
                c->limit = limit; // set before the connection was made, or changed since
                c->start(started);
            } catch (...) {
                if (c)
                    c->noteEnded();
                started->setException(std::current_exception());
                started->finish();
            }
        });
        QPointer<SftpSession> self(this);
        const QByteArrayList extensions = co_await *_starting;
        if (self) {
            _extensions = extensions;
            for (const QByteArray& leftover : QSet<QByteArray>(_leftovers))
                _removeQuietly(leftover);
        }
        co_return;
    }
    const QFuture<QByteArrayList> started = *_starting;
    co_await started;
}

void SftpSession::_ended(quint64 ending)
{
    if (ending <= _startedAfter)
        return; // a channel before the one started last
    _starting.reset();
    _files.clear();
}

QFuture<SftpSession::Reply> SftpSession::_send(quint8 type, QByteArray fields, QString what, quint64 transfer)
{
    auto promise = std::make_shared<QPromise<Reply>>();
    promise->start();
    QFuture<Reply> future = promise->future();
    if (!_connection || !_connection->_worker) {
        sftpsession::Channel::fail(promise, SshError(SshError::Kind::Closed, what + QStringLiteral(": not connected")));
        return future;
    }
    _connection->_postSftp(
        [promise, type, fields = std::move(fields), what = std::move(what), transfer](sftpsession::Channel* c) {
            if (!c)
                return sftpsession::Channel::fail(
                    promise, SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed")));
            c->send(type, fields, promise, what, transfer);
        });
    return future;
}

// A write of `length` bytes of `file` from `offset`, read on the disk thread as the packet is made.
QFuture<SftpSession::Reply> SftpSession::_sendFrom(std::shared_ptr<LocalFile> file, QString path, QByteArray handle,
                                                   quint64 offset, quint32 length, QString what, quint64 transfer)
{
    auto promise = std::make_shared<QPromise<Reply>>();
    promise->start();
    QFuture<Reply> future = promise->future();
    if (!_connection || !_connection->_worker) {
        sftpsession::Channel::fail(promise, SshError(SshError::Kind::Closed, what + QStringLiteral(": not connected")));
        return future;
    }
    // The file is read on the disk thread, which hands the packet on to the worker: the worker goes on sending
    // meanwhile. One disk thread keeps the writes in their order.
    _disk.start([=, post = _connection->_sftpPoster()] {
        // The packet is made whole here and the file read straight into it: head, handle, offset, then the data
        // as a string.
        const qsizetype dataAt = sftpsession::Channel::kHead + 4 + handle.size() + 8 + 4;
        QByteArray packet(dataAt + qsizetype(length), Qt::Uninitialized);
        char* p = packet.data() + sftpsession::Channel::kHead;
        qToBigEndian<quint32>(quint32(handle.size()), p);
        std::memcpy(p + 4, handle.constData(), size_t(handle.size()));
        qToBigEndian<quint64>(offset, p + 4 + handle.size());
        qsizetype got = 0;
        while (got < qsizetype(length)) {
            const ssize_t n =
                ::pread(file->fd, packet.data() + dataAt + got, size_t(length) - size_t(got), off_t(offset) + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return sftpsession::Channel::fail(
                    promise,
                    SshError(SshError::Kind::Sftp, QStringLiteral("Cannot read %1: %2").arg(path, systemError(errno))));
            if (n == 0)
                break; // the file got shorter: what is there goes
            got += n;
        }
        packet.truncate(dataAt + got);
        qToBigEndian<quint32>(quint32(got), packet.data() + dataAt - 4);
        post([promise, packet = std::move(packet), what, transfer](sftpsession::Channel* c) mutable {
            if (!c)
                return sftpsession::Channel::fail(
                    promise, SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed")));
            c->sendPacket(sftpwire::Write, std::move(packet), promise, what, transfer);
        });
    });
    return future;
}

// Done once every job posted to the worker before it ran.
QFuture<void> SftpSession::_drained()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (!_connection) {
        promise->finish();
        return future;
    }
    _connection->_postSftp([promise](sftpsession::Channel*) { promise->finish(); });
    return future;
}

// Done once every write handed to the disk thread before it ran.
QFuture<void> SftpSession::_diskDrained()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    _disk.start([promise] { promise->finish(); });
    return future;
}

QCoro::Task<SftpSession::Reply> SftpSession::_request(quint8 type, QByteArray fields, QString what, quint64 transfer)
{
    QPointer<SftpSession> self(this);
    co_await _ready();
    if (!self)
        throw SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed"));
    const Reply reply = co_await _send(type, std::move(fields), what, transfer);
    co_return reply;
}

QCoro::Task<QByteArray> SftpSession::_handle(quint8 type, QByteArray fields, QString what, quint64 transfer)
{
    const Reply reply = co_await _request(type, std::move(fields), what, transfer);
    if (reply.type == sftpwire::Status)
        statusError(what, reply.body);
    if (reply.type != sftpwire::Handle)
        unexpected(what, reply.type);
    sftpwire::Reader r(reply.body);
    const QByteArray handle = r.str();
    if (!r.ok() || handle.isEmpty() || handle.size() > 256)
        fail(what + QStringLiteral(": the server's handle is malformed"));
    co_return handle;
}

QCoro::Task<> SftpSession::_statusOnly(quint8 type, QByteArray fields, QString what, quint64 transfer)
{
    expectOk(what, co_await _request(type, std::move(fields), what, transfer));
}

std::optional<QFuture<SftpSession::Reply>> SftpSession::_askLimits(QString what, quint64 transfer)
{
    if (!_extensions.contains("limits@openssh.com"))
        return std::nullopt;
    return _send(sftpwire::Extended, sftpwire::Writer().str("limits@openssh.com").bytes(), std::move(what), transfer);
}

void SftpSession::_closeQuietly(QByteArray handle)
{
    if (_connection && _connection->_worker && _starting)
        _send(sftpwire::Close, sftpwire::Writer().str(handle).bytes(), QStringLiteral("Close"));
}

// Removes a remote temporary without waiting for it (on a channel opened anew when the old one broke); until the
// server confirmed, it stays among the leftovers and is tried again when the channel is next opened.
void SftpSession::_removeQuietly(QByteArray path)
{
    _leftovers.insert(path);
    [](QPointer<SftpSession> self, QByteArray path) -> QCoro::Task<> {
        try {
            // After the jobs already queued: a channel that broke meanwhile is known to be gone, and a new one
            // is opened for the removal.
            if (self)
                co_await self->_drained();
            if (!self)
                co_return;
            const Reply reply = co_await self->_request(sftpwire::Remove, sftpwire::Writer().str(path).bytes(),
                                                        QStringLiteral("Remove"));
            const auto status = sftpwire::readStatus(reply.body);
            if (self && reply.type == sftpwire::Status && status &&
                (status->code == sftpwire::Ok || status->code == sftpwire::NoSuchFile))
                self->_leftovers.remove(path);
        } catch (const std::exception&) {
            // tried again when the channel is next opened
        }
    }(QPointer<SftpSession>(this), path);
}

QByteArrayList SftpSession::leftovers() const
{
    return QByteArrayList(_leftovers.begin(), _leftovers.end());
}

void SftpSession::removeLeftovers(const QByteArrayList& paths)
{
    for (const QByteArray& path : paths)
        if (!_leftovers.contains(path))
            _removeQuietly(path);
}

QByteArray SftpSession::_fileHandle(int handle) const
{
    const auto it = _files.find(handle);
    if (it == _files.end())
        fail(QStringLiteral("Unknown file handle"));
    return *it;
}

void SftpSession::cancelTransfer(quint64 id)
{
    if (id == 0 || !_running.contains(id))
        return;
    _cancelled.insert(id);
    if (_connection)
        _connection->_postSftp([id](sftpsession::Channel* c) {
            if (c)
                c->cancel(id);
        });
}

QCoro::Task<int> SftpSession::open(SftpPath path, int flags, quint32 mode)
{
    QPointer<SftpSession> self(this);
    const QString what = QStringLiteral("Cannot open %1").arg(path.display());
    const int access = flags &
        (SftpOpen::Read | SftpOpen::Write | SftpOpen::Append | SftpOpen::Create | SftpOpen::Truncate |
         SftpOpen::Exclusive);
    const QByteArray handle = co_await _handle(
        sftpwire::Open, sftpwire::Writer().str(path.bytes).u32(quint32(access)).mode(mode).bytes(), what);
    if (!self)
        throw SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed"));
    const int number = _nextFile++;
    _files.insert(number, handle);
    co_return number;
}

QCoro::Task<QByteArray> SftpSession::read(int handle, quint64 offset, quint32 length)
{
    QPointer<SftpSession> self(this);
    const QByteArray h = _fileHandle(handle);
    const QString what = QStringLiteral("Read failed");
    co_await _ready();
    // The requests go out together (up to the pipeline's depth); the answers are taken in order, and the first
    // short one ends the data.
    std::deque<std::pair<QFuture<Reply>, quint32>> inFlight; // answer, bytes asked
    quint32 asked = 0;
    QByteArray out;
    for (;;) {
        while (asked < length && inFlight.size() < size_t(kReadsInFlight)) {
            const quint32 ask = std::min<quint32>(length - asked, kReadRequest);
            inFlight.emplace_back(
                _send(sftpwire::Read, sftpwire::Writer().str(h).u64(offset + asked).u32(ask).bytes(), what), ask);
            asked += ask;
        }
        if (inFlight.empty())
            break;
        auto [answer, ask] = std::move(inFlight.front());
        inFlight.pop_front();
        const Reply reply = co_await answer;
        if (!self)
            throw SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed"));
        if (endOfData(what, sftpwire::Data, reply))
            break;
        sftpwire::Reader r(reply.body);
        const QByteArray data = r.str();
        if (!r.ok())
            fail(what + QStringLiteral(": the server's answer is malformed"));
        if (quint32(data.size()) > ask)
            fail(what +
                 QStringLiteral(": the server sent %1 bytes where at most %2 were asked").arg(data.size()).arg(ask));
        out += data;
        if (quint32(data.size()) < ask)
            break;
    }
    co_return out;
}

QCoro::Task<> SftpSession::write(int handle, quint64 offset, QByteArray bytes)
{
    const QByteArray h = _fileHandle(handle);
    co_await _ready();
    const QString what = QStringLiteral("Write failed");
    std::deque<QFuture<Reply>> inFlight;
    for (qsizetype done = 0; done < bytes.size(); done += kWriteRequest)
        inFlight.push_back(_send(
            sftpwire::Write,
            sftpwire::Writer().str(h).u64(offset + quint64(done)).str(bytes.mid(done, kWriteRequest)).bytes(), what));
    for (QFuture<Reply>& answer : inFlight)
        expectOk(what, co_await answer);
}

QCoro::Task<> SftpSession::close(int handle)
{
    const QByteArray h = _fileHandle(handle);
    _files.remove(handle);
    co_await _statusOnly(sftpwire::Close, sftpwire::Writer().str(h).bytes(), QStringLiteral("Close failed"));
}

QCoro::Task<QList<SftpAttributes>> SftpSession::list(SftpPath path)
{
    QPointer<SftpSession> self(this);
    const QString what = QStringLiteral("Cannot list %1").arg(path.display());
    const qsizetype maxEntries = _connection ? _connection->_options.sftpListingMaxEntries : 0;
    const qsizetype maxNameBytes = _connection ? _connection->_options.sftpListingMaxNameBytes : 0;
    const QByteArray handle = co_await _handle(sftpwire::Opendir, sftpwire::Writer().str(path.bytes).bytes(), what);
    // Entries gather by answer and are put together at the end: a list grown entry by entry would copy itself
    // over and over, tens of MB at a time for a large folder, on the UI thread.
    std::vector<QList<SftpAttributes>> batches;
    qsizetype entries = 0;
    qsizetype nameBytes = 0;
    const auto listing = [&]() -> QCoro::Task<> {
        for (;;) {
            if (!self)
                throw SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed"));
            const Reply reply = co_await _send(sftpwire::Readdir, sftpwire::Writer().str(handle).bytes(), what);
            if (endOfData(what, sftpwire::Name, reply))
                break;
            sftpwire::Reader r(reply.body);
            const quint32 count = r.u32();
            QList<SftpAttributes>& batch = batches.emplace_back();
            batch.reserve(qsizetype(std::min<quint32>(count, 4096)));
            for (quint32 i = 0; i < count && r.ok(); ++i) {
                SftpAttributes entry;
                entry.nameBytes = r.str();
                r.str(); // the long form, as `ls -l` would print it
                if (!r.attrs(&entry))
                    break;
                nameBytes += entry.nameBytes.size();
                if (entries >= maxEntries || nameBytes > maxNameBytes)
                    fail(what +
                         QStringLiteral(": the listing passed %1")
                             .arg(entries >= maxEntries ? QStringLiteral("%1 entries").arg(maxEntries)
                                                        : QStringLiteral("%1 bytes of names").arg(maxNameBytes)));
                entry.name = sftpwire::displayName(entry.nameBytes);
                entry.nameFlaw = sftpNameFlaw(entry.nameBytes);
                batch.append(std::move(entry));
                ++entries;
            }
            if (!r.ok())
                fail(what + QStringLiteral(": the server's answer is malformed"));
        }
    };
    const Caught failure = co_await settle(listing());
    if (self)
        _closeQuietly(handle);
    if (failure) {
        // A listing cut at its bound holds a few hundred thousand entries: they are freed on the worker, which
        // takes a tenth of a second the UI thread must not spend.
        if (self && _connection)
            _connection->_postSftp([dead = std::make_shared<decltype(batches)>(std::move(batches))](auto*) {});
        failure.rethrow();
    }
    // Put together on the worker: moving a few hundred thousand entries takes the UI thread too long.
    auto assembled = std::make_shared<QPromise<QList<SftpAttributes>>>();
    assembled->start();
    const QFuture<QList<SftpAttributes>> done = assembled->future();
    auto parts = std::make_shared<decltype(batches)>(std::move(batches));
    auto assemble = [assembled, parts, entries](sftpsession::Channel*) {
        QList<SftpAttributes> out;
        out.reserve(entries);
        for (QList<SftpAttributes>& batch : *parts)
            for (SftpAttributes& entry : batch)
                out.append(std::move(entry));
        parts->clear();
        assembled->addResult(std::move(out));
        assembled->finish();
    };
    if (self && _connection)
        _connection->_postSftp(assemble);
    else
        assemble(nullptr);
    co_return co_await done;
}

QCoro::Task<> SftpSession::mkdir(SftpPath path, quint32 mode)
{
    co_await _statusOnly(sftpwire::Mkdir, sftpwire::Writer().str(path.bytes).mode(mode).bytes(),
                         QStringLiteral("Cannot make folder %1").arg(path.display()));
}

QCoro::Task<> SftpSession::rmdir(SftpPath path)
{
    co_await _statusOnly(sftpwire::Rmdir, sftpwire::Writer().str(path.bytes).bytes(),
                         QStringLiteral("Cannot remove folder %1").arg(path.display()));
}

QCoro::Task<> SftpSession::remove(SftpPath path)
{
    co_await _statusOnly(sftpwire::Remove, sftpwire::Writer().str(path.bytes).bytes(),
                         QStringLiteral("Cannot remove %1").arg(path.display()));
}

QCoro::Task<SftpAttributes> SftpSession::_attributes(quint8 type, SftpPath path)
{
    const QString what = QStringLiteral("Cannot read attributes of %1").arg(path.display());
    const Reply reply = co_await _request(type, sftpwire::Writer().str(path.bytes).bytes(), what);
    if (reply.type == sftpwire::Status)
        statusError(what, reply.body);
    if (reply.type != sftpwire::Attrs)
        unexpected(what, reply.type);
    SftpAttributes out;
    const qsizetype slash = path.bytes.lastIndexOf('/');
    out.nameBytes = slash < 0 ? path.bytes : path.bytes.mid(slash + 1);
    out.name = sftpwire::displayName(out.nameBytes);
    out.nameFlaw = sftpNameFlaw(out.nameBytes);
    sftpwire::Reader r(reply.body);
    if (!r.attrs(&out))
        fail(what + QStringLiteral(": the server's answer is malformed"));
    co_return out;
}

QCoro::Task<SftpAttributes> SftpSession::stat(SftpPath path)
{
    co_return co_await _attributes(sftpwire::Stat, std::move(path));
}

QCoro::Task<SftpAttributes> SftpSession::lstat(SftpPath path)
{
    co_return co_await _attributes(sftpwire::Lstat, std::move(path));
}

QCoro::Task<> SftpSession::rename(SftpPath from, SftpPath to, bool replace)
{
    const QString what = QStringLiteral("Cannot rename %1").arg(from.display());
    co_await _renameOver(std::move(from), std::move(to), replace, what, 0);
}

// The protocol's rename refuses a name that is taken (OpenSSH links, then unlinks). Replacing uses
// posix-rename@openssh.com when the server has it, else removes the target first.
QCoro::Task<> SftpSession::_renameOver(SftpPath from, SftpPath to, bool replace, QString what, quint64 transfer)
{
    co_await _ready();
    if (replace && _extensions.contains("posix-rename@openssh.com")) {
        co_await _statusOnly(sftpwire::Extended,
                             sftpwire::Writer().str("posix-rename@openssh.com").str(from.bytes).str(to.bytes).bytes(),
                             what, transfer);
        co_return;
    }
    if (replace) {
        const Reply removed =
            co_await _request(sftpwire::Remove, sftpwire::Writer().str(to.bytes).bytes(), what, transfer);
        const auto status = sftpwire::readStatus(removed.body);
        if (removed.type != sftpwire::Status || !status ||
            (status->code != sftpwire::Ok && status->code != sftpwire::NoSuchFile))
            statusError(what, removed.body);
    }
    co_await _statusOnly(sftpwire::Rename, sftpwire::Writer().str(from.bytes).str(to.bytes).bytes(), what, transfer);
}

namespace {

// A transfer's bookkeeping on its session: counted as running while it lives; goOn() between its steps (the
// session is still there, the transfer not cancelled); end() rethrows its failure, which reads as the
// cancellation when it came while the transfer was being cancelled.
class Run {
public:
    Run(SftpSession* session, QSet<quint64>& running, QSet<quint64>& cancelled, quint64 id, QString shown, QString what)
        : _session(session)
        , _running(running)
        , _cancelled(cancelled)
        , _id(id)
        , _shown(std::move(shown))
        , what(std::move(what))
    {
        if (_id != 0)
            _running.insert(_id);
    }
    ~Run()
    {
        if (_session && _id != 0) {
            _running.remove(_id);
            _cancelled.remove(_id);
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool sessionGone() const { return !_session; }
    void goOn() const
    {
        if (!_session)
            throw SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was closed"));
        if (_id != 0 && _cancelled.contains(_id))
            throw _cancellation();
    }
    void end(const Caught& failure) const
    {
        if (!failure)
            return;
        if (_session && _id != 0 && _cancelled.contains(_id))
            throw _cancellation();
        failure.rethrow();
    }

private:
    SshError _cancellation() const
    {
        return SshError(SshError::Kind::Sftp, QStringLiteral("Transfer of %1 cancelled").arg(_shown));
    }
    QPointer<SftpSession> _session;
    QSet<quint64>& _running; // the session's: touched only while it is there
    QSet<quint64>& _cancelled;
    quint64 _id;
    QString _shown;

public:
    const QString what; // the failure's words for the transfer's reads or writes
};

} // namespace

QCoro::Task<> SftpSession::download(SftpPath remotePath, QString localPath, SftpTransfer transfer)
{
    const quint64 id = transfer.id;
    const QString shown = remotePath.display();
    const Run run(this, _running, _cancelled, id, shown, QStringLiteral("Read of %1 failed").arg(shown));
    const QString& what = run.what;
    auto goOn = [&run] { run.goOn(); };
    QByteArray handle;
    std::deque<std::pair<QFuture<Reply>, quint64>> inFlight; // answer, offset
    std::optional<LocalTemporary> local;
    const auto readRemote = [&]() -> QCoro::Task<> {
        local.emplace(localPath, transfer.replace);
        handle = co_await _handle(sftpwire::Open,
                                  sftpwire::Writer().str(remotePath.bytes).u32(SftpOpen::Read).noAttrs().bytes(),
                                  QStringLiteral("Cannot open %1").arg(shown), id);
        goOn();
        quint64 total = 0;
        quint32 permissions = 0; // the remote file's mode, for a new local file
        const QFuture<Reply> attrsAnswer = _send(sftpwire::Fstat, sftpwire::Writer().str(handle).bytes(), what, id);
        // Asked beside the attributes: no round trip of its own.
        const std::optional<QFuture<Reply>> limitsAnswer = _askLimits(what, id);
        const Reply attrs = co_await attrsAnswer;
        goOn();
        if (attrs.type == sftpwire::Attrs) {
            SftpAttributes a;
            sftpwire::Reader r(attrs.body);
            if (r.attrs(&a)) {
                total = a.size;
                permissions = a.permissions;
            }
        }
        const ServerLimits limits = limitsAnswer ? serverLimits(co_await *limitsAnswer) : ServerLimits();
        goOn();
        const quint32 readLength = pieceLength(limits.read, kReadRequest, kLargestRead);
        const size_t readsInFlight = size_t(std::max<quint64>(1, kBytesInFlight / readLength));
        quint64 nextOffset = 0;
        quint64 written = 0;
        quint64 reported = 0;
        bool eof = false;
        while (!eof || !inFlight.empty()) {
            while (!eof && inFlight.size() < readsInFlight) {
                inFlight.emplace_back(_send(sftpwire::Read,
                                            sftpwire::Writer().str(handle).u64(nextOffset).u32(readLength).bytes(),
                                            what, id),
                                      nextOffset);
                nextOffset += readLength;
            }
            auto [answer, offset] = std::move(inFlight.front());
            inFlight.pop_front();
            const Reply reply = co_await answer;
            goOn();
            if (reply.type == sftpwire::Status) {
                const auto status = sftpwire::readStatus(reply.body);
                if (!status || status->code != sftpwire::Eof)
                    statusError(what, reply.body);
                eof = true; // the later answers say the same
                inFlight.clear();
                continue;
            }
            if (reply.type != sftpwire::Data)
                unexpected(what, reply.type);
            // The data stays in the answer (a length, then the bytes) and is written from there, on the worker.
            sftpwire::Reader r(reply.body);
            const quint32 size = r.u32();
            if (!r.ok() || qsizetype(size) > reply.body.size() - 4)
                fail(what + QStringLiteral(": the server's answer is malformed"));
            if (size > readLength)
                fail(
                    what +
                    QStringLiteral(": the server sent %1 bytes where at most %2 were asked").arg(size).arg(readLength));
            if (offset != written)
                continue; // an answer past a short read: dropped, reading resumed where the data ended
            local->check();
            const std::shared_ptr<LocalFile>& file = local->file();
            file->queued += qsizetype(size);
            _disk.start([file, body = reply.body, size, offset] {
                file->writeAt(body.constData() + 4, qsizetype(size), offset);
                file->queued -= qsizetype(size);
            });
            written += size;
            if (file->queued.load() > kDiskBacklog) {
                // The disk is slower than the network: no more reads until it has caught up.
                co_await _diskDrained();
                goOn();
            }
            if (size < readLength) {
                // A short read: what was asked after it answers for offsets that are no longer next.
                if (size == 0)
                    eof = true;
                inFlight.clear();
                nextOffset = written;
            }
            if (written - reported >= kProgressStep && id != 0) {
                reported = written;
                emit transferProgress(id, written, total);
            }
        }
        const QByteArray closing = std::exchange(handle, QByteArray());
        _closeQuietly(closing);
        co_await _diskDrained();
        goOn();
        local->commit(transfer.replace, permissions);
        if (id != 0)
            emit transferProgress(id, written, total);
    };
    const Caught failure = co_await settle(readRemote());
    local.reset(); // the temporary goes unless it was committed
    if (!run.sessionGone() && !handle.isEmpty())
        _closeQuietly(handle);
    run.end(failure);
}

QCoro::Task<> SftpSession::upload(QString localPath, SftpPath remotePath, SftpTransfer transfer)
{
    sftpsession::UploadSource source{std::make_shared<LocalFile>(), localPath};
    source.file->fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (source.file->fd < 0 || ::fstat(source.file->fd, &st) != 0)
        fail(QStringLiteral("Cannot read %1: %2").arg(localPath, systemError(errno)));
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("Cannot read %1: %2").arg(localPath, systemError(EISDIR)));
    source.size = quint64(st.st_size); // what is copied: the size when the copy started
    source.mode = quint32(st.st_mode) & 0777;
    co_await _upload(std::move(source), std::move(remotePath), transfer);
}

QCoro::Task<> SftpSession::uploadBytes(QByteArray bytes, SftpPath remotePath, SftpTransfer transfer)
{
    // The bytes go the way a file's do, from a file in memory that no folder shows.
    sftpsession::UploadSource source{std::make_shared<LocalFile>(), QStringLiteral("the text to upload")};
    source.file->fd = ::memfd_create("korvane-upload", MFD_CLOEXEC);
    if (source.file->fd < 0)
        fail(QStringLiteral("Cannot keep %1: %2").arg(source.shown, systemError(errno)));
    source.file->writeAt(bytes, 0);
    if (const int e = source.file->error.load())
        fail(QStringLiteral("Cannot keep %1: %2").arg(source.shown, systemError(e)));
    source.size = quint64(bytes.size());
    source.mode = 0644;
    co_await _upload(std::move(source), std::move(remotePath), transfer);
}

QCoro::Task<> SftpSession::_upload(sftpsession::UploadSource source, SftpPath remotePath, SftpTransfer transfer)
{
    const quint64 id = transfer.id;
    const QString shown = remotePath.display();
    const Run run(this, _running, _cancelled, id, shown, QStringLiteral("Write of %1 failed").arg(shown));
    const QString& what = run.what;
    auto goOn = [&run] { run.goOn(); };
    QByteArray handle;
    QByteArray temporary;
    const auto writeRemote = [&]() -> QCoro::Task<> {
        const qsizetype slash = remotePath.bytes.lastIndexOf('/');
        const QByteArray name = remotePath.bytes.mid(slash + 1);
        if (!isPlainTarget(remotePath.bytes))
            fail(QStringLiteral("Cannot write %1: not a file name").arg(shown));
        const std::shared_ptr<LocalFile>& in = source.file;
        const quint64 total = source.size;
        // The target as it is: a file that is replaced keeps its mode.
        std::optional<quint32> kept;
        const Reply existing =
            co_await _request(sftpwire::Lstat, sftpwire::Writer().str(remotePath.bytes).bytes(), what, id);
        goOn();
        if (existing.type == sftpwire::Attrs) {
            if (!transfer.replace)
                throw SftpTargetExists(shown);
            SftpAttributes a;
            sftpwire::Reader r(existing.body);
            if (r.attrs(&a) && (a.permissions & S_IFMT) == S_IFREG)
                kept = a.permissions & 0777;
        } else {
            const auto status = sftpwire::readStatus(existing.body);
            if (existing.type != sftpwire::Status || !status || status->code != sftpwire::NoSuchFile)
                statusError(what, existing.body);
        }
        const quint32 mode = transfer.mode.value_or(kept.value_or(source.mode));
        const QByteArray candidate = remotePath.bytes.left(slash + 1) + temporaryName(name);
        // Asked beside the open: no round trip of its own.
        const std::optional<QFuture<Reply>> limitsAnswer = _askLimits(what, id);
        handle = co_await _handle(sftpwire::Open,
                                  sftpwire::Writer()
                                      .str(candidate)
                                      .u32(SftpOpen::Write | SftpOpen::Create | SftpOpen::Exclusive)
                                      .mode(mode)
                                      .bytes(),
                                  QStringLiteral("Cannot open %1").arg(shown), id);
        temporary = candidate;
        goOn();
        if (kept && !transfer.mode) {
            // The mode asked at the open went through the server's umask; the replaced file's is set as it was.
            // A server that refuses leaves the file at most as wide as that.
            co_await _send(sftpwire::Fsetstat, sftpwire::Writer().str(handle).mode(*kept).bytes(), what, id);
            goOn();
        }
        const ServerLimits limits = limitsAnswer ? serverLimits(co_await *limitsAnswer) : ServerLimits();
        goOn();
        const quint32 writeLength = pieceLength(limits.write, kWriteRequest, kLargestWrite);
        const size_t writesInFlight = size_t(std::max<quint64>(1, kBytesInFlight / writeLength));
        std::deque<std::pair<QFuture<Reply>, quint32>> inFlight; // answer, length
        quint64 sent = 0;
        quint64 done = 0;
        quint64 reported = 0;
        bool atEnd = false;
        while (!atEnd || !inFlight.empty()) {
            while (!atEnd && inFlight.size() < writesInFlight) {
                if (sent == total) {
                    atEnd = true;
                    break;
                }
                const quint32 length = quint32(std::min<quint64>(total - sent, writeLength));
                inFlight.emplace_back(_sendFrom(in, source.shown, handle, sent, length, what, id), length);
                sent += length;
            }
            if (inFlight.empty())
                break;
            auto [answer, length] = std::move(inFlight.front());
            inFlight.pop_front();
            const Reply reply = co_await answer;
            goOn();
            expectOk(what, reply);
            done += length;
            if (done - reported >= kProgressStep && id != 0) {
                reported = done;
                emit transferProgress(id, done, total);
            }
        }
        const QString closingWhat = QStringLiteral("Closing %1 failed").arg(shown);
        const QByteArray closing = std::exchange(handle, QByteArray());
        expectOk(closingWhat,
                 co_await _send(sftpwire::Close, sftpwire::Writer().str(closing).bytes(), closingWhat, id));
        goOn();
        const Caught renamed = co_await settle(_renameOver(temporary, remotePath, transfer.replace, what, id));
        if (renamed) {
            const auto* refused = dynamic_cast<const SshError*>(renamed.exception());
            if (!refused || transfer.replace || refused->kind() != SshError::Kind::Sftp || run.sessionGone())
                renamed.rethrow();
            // The name may have been taken meanwhile: say so if it was.
            const Reply existing =
                co_await _request(sftpwire::Lstat, sftpwire::Writer().str(remotePath.bytes).bytes(), what, id);
            if (existing.type == sftpwire::Attrs)
                throw SftpTargetExists(shown);
            renamed.rethrow();
        }
        temporary.clear();
        if (id != 0)
            emit transferProgress(id, sent, total);
    };
    const Caught failure = co_await settle(writeRemote());
    if (!run.sessionGone()) {
        if (!handle.isEmpty())
            _closeQuietly(handle);
        if (!temporary.isEmpty())
            _removeQuietly(temporary);
    }
    run.end(failure);
}

} // namespace korvane
