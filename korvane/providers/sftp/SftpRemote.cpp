/*
 * Serves the browser's file operations on a server by handing them to the one SftpSession of an
 * SSH connection. The connector logs in and sends a first request before it wraps the connection
 * in a remote, so a failed login or a refused channel surfaces there and no remote is made. Single
 * requests pass straight to the session. Copies in both directions share one routine that keeps
 * their ids in _running, from which the destructor cancels what is unfinished. Code that goes on
 * after an await tests a QPointer to the session, because the remote can be destroyed meanwhile.
 */
#include "providers/sftp/SftpRemote.h"

#include "services/FailureBoundary.h"
#include "services/ssh/HostKeyGate.h"
#include "services/ssh/SshLogin.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace korvane {

namespace {

// The request is taken by value, so its details and callback stay in the coroutine's frame across
// the awaits.
QCoro::Task<std::unique_ptr<SftpRemote>> connectOverSsh(HostKeyGate* gate, SftpConnectRequest request)
{
    const SshLogin login = SshLogin::from(request.details);
    auto connection = std::make_unique<SshConnection>();
    co_await openSsh(*connection, login, gate->checkFor(login.options.host, login.options.port, request.stillWanted));
    // The SFTP channel opens with its first request.
    co_await SftpSession::of(connection.get())->stat(SftpPath(QByteArrayLiteral(".")));
    co_return std::make_unique<SshSftpRemote>(std::move(connection));
}

// The attributes asked for, or none when the server refused them (nothing there, nothing readable); a lost
// connection fails.
QCoro::Task<std::optional<SftpAttributes>> unlessRefused(QCoro::Task<SftpAttributes> asked)
{
    try {
        co_return co_await std::move(asked);
    } catch (const SshError& e) {
        // Only the kind Sftp, the server's own answer, turns into none. Other kinds, Closed among
        // them, go on to the caller, so a lost connection is not mistaken for a missing file.
        if (e.kind() != SshError::Kind::Sftp)
            throw;
    }
    co_return std::nullopt;
}

} // namespace

SftpConnector sshSftpConnector(HostKeyGate& gate)
{
    // The connector holds the gate's address, so the gate has to outlive the connector and the
    // logins it started.
    return [gate = &gate](SftpConnectRequest request) { return connectOverSsh(gate, std::move(request)); };
}

SshSftpRemote::SshSftpRemote(std::unique_ptr<SshConnection> connection)
    : _connection(std::move(connection))
    , _session(SftpSession::of(_connection.get()))
{}

// Members are destroyed after this body, so the connection still exists while the cancels are
// sent.
SshSftpRemote::~SshSftpRemote()
{
    // The copies stop now: their temporaries are removed and their targets stay as they were.
    if (_session)
        for (quint64 id : std::as_const(_running))
            _session->cancelTransfer(id);
}

QCoro::Task<QList<SftpAttributes>> SshSftpRemote::list(QByteArray path)
{
    co_return co_await _session->list(SftpPath(std::move(path)));
}

// Asks with lstat, which does not follow links: a broken link still counts as an entry here, while
// follow() gives none for it.
QCoro::Task<std::optional<SftpAttributes>> SshSftpRemote::lookup(QByteArray path)
{
    co_return co_await unlessRefused(_session->lstat(SftpPath(std::move(path))));
}

QCoro::Task<std::optional<SftpAttributes>> SshSftpRemote::follow(QByteArray path)
{
    co_return co_await unlessRefused(_session->stat(SftpPath(std::move(path))));
}

QCoro::Task<> SshSftpRemote::mkdir(QByteArray path)
{
    co_await _session->mkdir(SftpPath(std::move(path)));
}

QCoro::Task<> SshSftpRemote::rmdir(QByteArray path)
{
    co_await _session->rmdir(SftpPath(std::move(path)));
}

QCoro::Task<> SshSftpRemote::remove(QByteArray path)
{
    co_await _session->remove(SftpPath(std::move(path)));
}

QCoro::Task<quint64> SshSftpRemote::download(QByteArray remotePath, QString localPath, quint64 transfer, bool replace,
                                             Progress progress)
{
    co_return co_await _transfer(true, std::move(remotePath), std::move(localPath), transfer, replace,
                                 std::move(progress));
}

QCoro::Task<quint64> SshSftpRemote::upload(QString localPath, QByteArray remotePath, quint64 transfer, bool replace,
                                           Progress progress)
{
    co_return co_await _transfer(false, std::move(remotePath), std::move(localPath), transfer, replace,
                                 std::move(progress));
}

QCoro::Task<quint64> SshSftpRemote::_transfer(bool down, QByteArray remotePath, QString localPath, quint64 transfer,
                                              bool replace, Progress progress)
{
    // This copy of the pointer lives in the coroutine's frame. After the await the remote itself
    // may be gone, so its member could not be read to find that out.
    QPointer<SftpSession> session = _session;
    if (!session)
        throw SshError(SshError::Kind::Closed, QStringLiteral("the connection was closed"));
    _running.insert(transfer);
    quint64 last = 0;
    // Several copies can share the session, so the handler sorts out its own by id. The session is
    // also the context object, which ends the connection when the session is destroyed.
    const QMetaObject::Connection watch =
        QObject::connect(session, &SftpSession::transferProgress, session,
                         [transfer, progress, &last](quint64 id, quint64 done, quint64 total) {
                             if (id != transfer)
                                 return;
                             last = done;
                             if (progress)
                                 progress(done, total);
                         });
    const quint64 localSize = down ? 0 : quint64(QFileInfo(localPath).size());
    const SftpTransfer how{.id = transfer, .replace = replace};
    // settle holds a failure back until the handler, which writes to the local `last`, is
    // disconnected and the id has left _running; only then is it thrown on.
    const Caught moved = co_await settle(down ? session->download(SftpPath(std::move(remotePath)), localPath, how)
                                              : session->upload(localPath, SftpPath(std::move(remotePath)), how));
    // The session goes with the connection, and the connection with this remote: nothing of it is touched then.
    if (!session) {
        if (moved)
            moved.rethrow();
        throw SshError(SshError::Kind::Closed, QStringLiteral("the connection was closed"));
    }
    QObject::disconnect(watch);
    _running.remove(transfer);
    if (moved)
        moved.rethrow();
    // A download is measured by the finished local file. An upload gives the larger of the size at
    // the start and the last report: 1000 bytes with a last report of 600 give 1000.
    co_return down ? quint64(QFileInfo(localPath).size()) : std::max(localSize, last);
}

QCoro::Task<SftpRemote::Head> SshSftpRemote::readHead(QByteArray path, quint32 maxBytes)
{
    QPointer<SftpSession> session = _session;
    Head head;
    const int handle = co_await session->open(SftpPath(path), SftpOpen::Read);
    // The lambda refers to locals of this frame and is itself a temporary, so it has to be awaited
    // within this same statement.
    const Caught read = co_await settle([&]() -> QCoro::Task<> {
        const SftpAttributes attrs = co_await session->stat(SftpPath(path));
        head.size = attrs.size;
        while (session && quint32(head.bytes.size()) < maxBytes) {
            // Asks for at most 64 KiB at a time and never past the limit: with maxBytes 150000 and
            // full answers the requests are 65536, 65536 and 18928 bytes. A short answer only
            // moves the next offset; an empty one ends the loop.
            const quint32 want = std::min<quint32>(64 * 1024, maxBytes - quint32(head.bytes.size()));
            const QByteArray chunk = co_await session->read(handle, quint64(head.bytes.size()), want);
            if (chunk.isEmpty())
                break;
            head.bytes += chunk.left(want);
        }
    }());
    // The handle is closed either way; a failed close counts only after a read that went well.
    if (session) {
        const Caught closed = co_await settle(session->close(handle));
        if (closed && !read)
            closed.rethrow();
    }
    if (read)
        read.rethrow();
    co_return head;
}

QCoro::Task<> SshSftpRemote::writeAll(QByteArray path, QByteArray bytes, bool replace)
{
    if (!_session)
        throw SshError(SshError::Kind::Closed, QStringLiteral("the connection was closed"));
    co_await _session->uploadBytes(std::move(bytes), SftpPath(std::move(path)), SftpTransfer{.replace = replace});
}

} // namespace korvane
