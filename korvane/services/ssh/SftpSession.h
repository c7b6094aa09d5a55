#pragma once

#include "services/ssh/SshConnection.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace korvane {

// A transfer that would replace an existing file and was not told to (SftpTransfer::replace false). Nothing was
// written: the caller asks the user and starts again with replace set.
class SftpTargetExists : public SshError {
public:
    explicit SftpTargetExists(const QString& shownPath);
};

// How one download or upload goes.
struct SftpTransfer {
    // From SftpSession::newTransferId(): names the transfer in transferProgress and for cancelTransfer. 0: an
    // anonymous transfer (no progress signal, cannot be cancelled).
    quint64 id = 0;
    // An existing target is replaced only when this is set; otherwise the transfer fails with SftpTargetExists
    // before anything moves (and again at the very end, should the name have appeared meanwhile).
    bool replace = false;
    // The mode an upload gives the remote file (the server's umask applies). None: a file it replaces keeps its
    // mode, a new one takes the local file's.
    std::optional<quint32> mode;
};

namespace sftpsession {
struct LocalFile;
struct UploadSource;
// An answer of the server to one request.
struct Reply {
    quint8 type = 0;
    QByteArray body; // after the request id
};
} // namespace sftpsession

// The SFTP session of one SSH connection: listings, attributes, folder and file operations, and streamed
// transfers both ways.
//
// Threading: the packets are written and read on the connection's worker thread, on an SFTP channel of its own
// that the worker serves like the shells, so a request the server never answers holds up nothing but itself.
// Every call here is made on the UI thread and returns a QCoro::Task whose result arrives there as a queued
// result; progress arrives as queued signals. A transfer's local file is written and read on a disk thread of the
// session's own. The channel is opened on the first call and again after the server ended it.
//
// Limits: every request is answered within requestLimit() (SshConnectOptions::sftpRequestTimeout, changed
// with setRequestLimit; counted while the SFTP channel carries nothing, so a slow network that keeps the answers
// coming is no time-out), else it fails with SshError{Sftp} "<what>: the server did not answer within N s" and
// a transfer that waited for it ends (a stalled server gives that error, never a hang). A connection that carries
// nothing from the server for that long while requests wait is lost instead (sftpsession::Channel tells the two
// apart with a probe): every request fails with SshError{Closed} and the connection says disconnected(), so a
// transfer over a stalled network fails as the connection's loss about the limit after its last bytes, as a
// cancelled one would (the local temporary removed, the target untouched). A listing stops with
// SshError{Sftp} past SshConnectOptions::sftpListingMaxEntries entries or sftpListingMaxNameBytes of names.
// Errors are SshError{Sftp} naming the path (as SftpPath::display shows it) unless the connection went
// (SshError{Closed}).
//
// Transfers stream: at most 8 MiB of requests are in flight (and, for a download, 8 MiB of data waiting for the
// disk) whatever the file's size; reads and writes are pipelined both ways. The data goes to a temporary name beside the target (".<name>.korvane-<random>",
// created exclusively; locally with O_NOFOLLOW) and is renamed over the target once complete: remotely with
// posix-rename@openssh.com when the server offers it (else a remove and a plain rename), locally with a
// rename in the same folder. On failure or cancel the target is untouched and the temporary removed (remotely
// when the channel still works; a temporary the server kept because the channel broke is removed when the
// channel is next opened on this session). A target that exists is replaced only when SftpTransfer::replace
// says so. The local target's name must be a plain name: no "/" in it, not "", "." or ".."; the temporary and
// the target are made in that path's folder, never elsewhere.
//
// Modes: a file that a transfer replaces keeps its mode (remotely set again after the open, past the server's
// umask). A new local file takes the remote file's mode, never wider than the local umask lets a new file be; a
// new remote file takes the local file's (SftpTransfer::mode overrides both remotely). A local temporary is
// readable by its owner alone until it is complete.
class SftpSession : public QObject {
    Q_OBJECT
public:
    // The session of `connection` (made on first use, owned by the connection and gone with it). The connection
    // must be connected for calls to succeed; before that they fail with SshError{Closed}.
    static SftpSession* of(SshConnection* connection);
    ~SftpSession() override;

    std::chrono::milliseconds requestLimit() const;
    void setRequestLimit(std::chrono::milliseconds limit);

    // Every entry the server sends, "." and ".." among them, with its name's flaw marked.
    QCoro::Task<QList<SftpAttributes>> list(SftpPath path);
    QCoro::Task<SftpAttributes> stat(SftpPath path);  // follows a final symlink
    QCoro::Task<SftpAttributes> lstat(SftpPath path); // does not
    QCoro::Task<> mkdir(SftpPath path, quint32 mode = 0755);
    QCoro::Task<> rmdir(SftpPath path); // a folder that is not empty fails ("failure" from OpenSSH)
    QCoro::Task<> remove(SftpPath path);
    // Fails when `to` exists (the protocol's plain rename), unless `replace`: then posix-rename when offered.
    QCoro::Task<> rename(SftpPath from, SftpPath to, bool replace = false);

    // Whole-file transfers (see the class comment). Progress: transferProgress(id, done, total) about every MiB
    // and once at the end; `total` is the size announced at the start (the file may turn out longer or
    // shorter: what is there is copied). Cancel: cancelTransfer(id) ends the transfer at once with SshError{Sftp}
    // "Transfer of <path> cancelled".
    QCoro::Task<> download(SftpPath remotePath, QString localPath, SftpTransfer transfer = {});
    QCoro::Task<> upload(QString localPath, SftpPath remotePath, SftpTransfer transfer = {});
    // The bytes as the remote file's content, the way an upload goes (a new file gets mode 0644).
    QCoro::Task<> uploadBytes(QByteArray bytes, SftpPath remotePath, SftpTransfer transfer = {});
    quint64 newTransferId() { return ++_lastTransfer; }
    void cancelTransfer(quint64 id);
    // Transfers under way (started, not yet ended).
    int runningTransfers() const { return int(_running.size()); }

    // Files by handle, for reading and writing pieces (small numbers owned by this session).
    QCoro::Task<int> open(SftpPath path, int flags, quint32 mode = 0644);
    // Reads up to `length` bytes (at most 64 KiB per request are asked of the server); fewer at the end.
    QCoro::Task<QByteArray> read(int handle, quint64 offset, quint32 length);
    QCoro::Task<> write(int handle, quint64 offset, QByteArray bytes);
    QCoro::Task<> close(int handle);

    // The remote temporaries of transfers that failed while the channel was broken, not yet removed (each is tried
    // again when the channel next opens). A connection that was lost keeps them: the next connection to the server
    // removes them with removeLeftovers.
    QByteArrayList leftovers() const;
    // Removes temporaries that an earlier session left, the way this session removes its own.
    void removeLeftovers(const QByteArrayList& paths);

    // The extensions the server announced ("posix-rename@openssh.com", ...); empty until the channel is open.
    QByteArrayList extensions() const { return _extensions; }

signals:
    void transferProgress(quint64 id, quint64 done, quint64 total);

private:
    friend class SshConnection;
    using Reply = sftpsession::Reply;
    explicit SftpSession(SshConnection* connection);

    QCoro::Task<> _ready();
    QFuture<Reply> _send(quint8 type, QByteArray fields, QString what, quint64 transfer = 0);
    QFuture<Reply> _sendFrom(std::shared_ptr<sftpsession::LocalFile> file, QString path, QByteArray handle,
                             quint64 offset, quint32 length, QString what, quint64 transfer);
    QFuture<void> _drained();
    QFuture<void> _diskDrained();
    // Asks for the server's limits when it offers limits@openssh.com (read with serverLimits).
    std::optional<QFuture<Reply>> _askLimits(QString what, quint64 transfer);
    QCoro::Task<Reply> _request(quint8 type, QByteArray fields, QString what, quint64 transfer = 0);
    QCoro::Task<QByteArray> _handle(quint8 type, QByteArray fields, QString what, quint64 transfer = 0);
    QCoro::Task<> _statusOnly(quint8 type, QByteArray fields, QString what, quint64 transfer = 0);
    QCoro::Task<SftpAttributes> _attributes(quint8 type, SftpPath path);
    QCoro::Task<> _renameOver(SftpPath from, SftpPath to, bool replace, QString what, quint64 transfer);
    QCoro::Task<> _upload(sftpsession::UploadSource source, SftpPath remotePath, SftpTransfer transfer);
    void _closeQuietly(QByteArray handle);
    void _removeQuietly(QByteArray path);
    QByteArray _fileHandle(int handle) const;
    void _ended(quint64 ending); // the channel ended: the worker's count of endings (queued from the worker)

    QPointer<SshConnection> _connection;
    std::optional<std::chrono::milliseconds> _limit;  // set by setRequestLimit, else the connection's
    std::optional<QFuture<QByteArrayList>> _starting; // the channel's start, shared by the requests waiting
    quint64 _startedAfter = 0;                        // the worker's count of channel endings when _starting was asked
    QByteArrayList _extensions;
    QHash<int, QByteArray> _files;
    int _nextFile = 1;
    quint64 _lastTransfer = 0;
    QSet<quint64> _running;
    QSet<quint64> _cancelled;
    QSet<QByteArray> _leftovers; // remote temporaries not yet removed
    // Writes a download's data to its local file, and reads an upload's, on a thread of its own: the worker goes on
    // with the network while the disk works. Going, the session waits for the job under way, not for those queued.
    QThreadPool _disk;
};

} // namespace korvane
