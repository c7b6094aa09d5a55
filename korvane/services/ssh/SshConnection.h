#pragma once

#include "models/GuardedBytes.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QFuture>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <vector>

struct ssh_session_struct;

namespace korvane {

// One SSH-2 connection (with its SFTP session and channels) over libssh.
//
// Threading: the libssh session lives on a worker thread of its own, started by connectToHost() and joined by
// close() or the destructor. Every operation is a job queued to that thread; its result comes back as a
// QCoro::Task on the UI thread. Streams (shells, commands) are SshChannel objects on the UI
// thread, fed by queued calls; port forwards (PortForward) move their bytes on the worker itself (SshWorkerPart). No application state is shared with the worker; the UI thread never waits on
// the network. Destroying the connection stops the worker at once (the socket is shut down, so a blocked
// libssh call returns), fails the jobs still queued with SshError::Closed (delivered on a later turn, never
// inside the destructor) and joins the thread. close() returns within a second whatever the server does.
//
// SFTP is spoken by SftpSession (SftpWire for the packets) over a channel that the worker reads and writes
// without ever waiting on it, like the shells: a request the server never answers holds up nothing else, and
// fails after its own limit. While SFTP requests wait, a connection that brings nothing from the server for that
// limit (and leaves a keepalive probe unanswered) is lost: disconnected() with "The server stopped answering...".
// Libssh's SFTP client would block the worker for as long as the server is silent, and it reads names as C
// strings.
//
// Outcomes of connectToHost():
//   TCP connection not made within connectTimeout        SshError{Connect}
//   key exchange fails / server is not SSH                SshError{Connect}
//   hostKeyCheck answers false                           SshError{HostKeyRejected}; nothing is authenticated
//   a private key that cannot be read (bad passphrase)   SshError{Key}, before any login attempt
//   no method succeeded                                   SshError{Auth}
//   keyboard-interactive asks for more than a password   SshError{Auth} "The server asked for more than a
//                                                         password: <prompt>" (nothing is sent for it)
//   the login's network steps took longer than loginTimeout    SshError{Timeout}
// Time limits: each network step (key exchange, one login attempt, a channel open) ends within networkTimeout;
// the login as a whole within loginTimeout, not counting the time the caller's callbacks take (the user at the
// host-key question). After the login, every later key exchange must present the accepted host key, else the
// connection ends with disconnected("The host key changed during the session ...").
// The password callback is asked only when the server offers "password" or "keyboard-interactive" and the keys
// (if any) were refused; when it gives none, no password attempt is made (an empty one counts as a failure on
// servers). A "keyboard-interactive" login answers one round of exactly one hidden prompt that reads as a
// password prompt, with that password; any other request ends the attempt.

class SshError : public std::runtime_error {
public:
    enum class Kind {
        Connect,
        HostKeyRejected,
        Key,
        Auth,
        Timeout,
        Channel,
        Sftp,
        Closed,
        TooMuchOutput,
        NoExitStatus
    };
    SshError(Kind kind, const QString& message);
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

struct SshHostKey {
    QString algorithm; // the key's type name, e.g. "ssh-ed25519"
    QByteArray md5;    // 16 bytes: MD5 of the key blob
    QByteArray sha256; // 32 bytes: SHA-256 of the key blob
};

// A private key given as text (OpenSSH or PEM form), with its passphrase (empty when none). Copies share the
// texts; the last holder to go wipes them.
struct SshIdentity {
    QByteArray privateKey;
    QByteArray passphrase;
    ~SshIdentity()
    {
        secureWipe(privateKey);
        secureWipe(passphrase);
    }
};

struct SshConnectOptions {
    QString host;
    quint16 port = 22;
    QString username;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds loginTimeout{std::chrono::seconds(20)};
    // Each network step's own limit (libssh's session time-out): the key exchange, one login attempt, a
    // channel open, a command or subsystem request.
    std::chrono::milliseconds networkTimeout{std::chrono::seconds(20)};
    // Every SFTP request is answered within this, else it fails with an SFTP error naming its path. It is also
    // the connection's stall limit while SFTP requests wait: nothing from the server for this long (a probe
    // unanswered after half of it) and the connection is lost.
    std::chrono::milliseconds sftpRequestTimeout{std::chrono::seconds(30)};
    // A listing stops with an error past either bound (it would otherwise grow with whatever the server sends).
    qsizetype sftpListingMaxEntries = 250'000;
    qsizetype sftpListingMaxNameBytes = 64 * 1024 * 1024;
};

struct SshExecResult {
    int exitCode = 0; // as the server reported it: a command without one is an error (execExitStatus)
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
};

// The exit status of a finished command from what its channel reported (SshChannel::finished, -1 for none).
// A command that ended without one (killed by a signal, or the channel closed before the server sent it) is
// no answer of the command at all: SshError{NoExitStatus}, never a status that reads like a failure.
int execExitStatus(int reported, const QString& command);

// What is wrong with an entry's name as a name inside its folder. Such entries are listed as they came; the
// browser flags them (and does not join them to a path blindly).
enum class SftpNameFlaw {
    None,
    Empty,
    Dot,       // "."
    DotDot,    // ".."
    Slash,     // holds "/": names another place
    Backslash, // holds "\\": names another place on Windows
    Nul,       // holds a NUL byte
};
SftpNameFlaw sftpNameFlaw(const QByteArray& name);

// A remote path as bytes, the way the server addresses files. Made from text (as UTF-8) or from the bytes of
// names as a listing gave them.
struct SftpPath {
    SftpPath(const QString& text)
        : bytes(text.toUtf8())
    {}
    SftpPath(const char* text)
        : bytes(text)
    {}
    SftpPath(QByteArray raw)
        : bytes(std::move(raw))
    {}
    QString display() const; // for messages: malformed UTF-8 and control characters as U+FFFD
    QByteArray bytes;
};

struct SftpAttributes {
    QByteArray nameBytes; // the name exactly as the server sent it (any bytes, NUL included): use it to address
    QString name;         // its display form (see SftpPath::display)
    SftpNameFlaw nameFlaw = SftpNameFlaw::None;
    quint64 size = 0;
    quint32 permissions = 0; // mode bits including the file type
    qint64 modified = 0;     // seconds since the epoch
    bool isDirectory = false;
    bool isSymlink = false;
};

// SFTP open flags as the protocol numbers them.
namespace SftpOpen {
inline constexpr int Read = 0x01;
inline constexpr int Write = 0x02;
inline constexpr int Append = 0x04;
inline constexpr int Create = 0x08;
inline constexpr int Truncate = 0x10;
inline constexpr int Exclusive = 0x20;
} // namespace SftpOpen

class SshConnection;
class SftpSession;
struct SshWorker;
namespace sftpsession {
struct Channel;
}

// Work that a connection's worker thread runs beside its channels, with the session (a port forward: its
// listener, sockets and channels live on that thread and move their bytes there). Every call comes on the
// worker thread, never two at once. attach may throw (SshError) and must then leave nothing open; detach frees
// everything the part holds (`alive`: the session may still be spoken to; else only free). After detach no
// call comes again.
class SshWorkerPart {
public:
    virtual ~SshWorkerPart() = default;
    virtual void attach(ssh_session_struct* session) = 0;
    // Adds the part's descriptors and the events it waits for to the worker's wait.
    virtual void addPollFds(ssh_session_struct* session, std::vector<pollfd>& fds) = 0;
    // Moves what can move without waiting; true when anything moved.
    virtual bool pump(ssh_session_struct* session) = 0;
    virtual void detach(ssh_session_struct* session, bool alive) = 0;
};

// A channel of a connection, on the UI thread: a shell or a command. Bytes arrive
// through received(); finished() comes once, after the last bytes, with the exit status (-1 when none).
// Nothing is lost before someone listens: what arrives until the first connection to received() or finished()
// is kept and handed over on the turn after it, so an owner may take a turn or more before it connects.
// Destroying the object closes the channel. Outlives nothing: when its
// connection goes, it finishes with -1.
class SshChannel : public QObject {
    Q_OBJECT
public:
    ~SshChannel() override;
    int id() const { return _id; }
    bool isFinished() const { return _finished; }

    void write(QByteArray bytes);
    void sendEof();
    void resizePty(int columns, int rows);
    void close();

signals:
    void received(const QByteArray& bytes, bool isStderr);
    void finished(int exitStatus);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    friend class SshConnection;
    struct Backlog {
        QList<std::pair<QByteArray, bool>> chunks;
        std::optional<int> ended;
    };
    SshChannel(SshConnection* connection, int id);
    void _finish(int exitStatus);
    void _flushBacklog();

    QPointer<SshConnection> _connection;
    int _id;
    bool _finished = false;
    std::unique_ptr<Backlog> _backlog; // kept until the first listener; then null, and everything goes straight out
    bool _handOverQueued = false;
};

class SshConnection : public QObject {
    Q_OBJECT
public:
    using HostKeyCheck = std::function<QCoro::Task<bool>(SshHostKey)>;
    using PasswordRequest = std::function<QCoro::Task<std::optional<QString>>()>;
    // The password of a host's opened secrets, read from guarded memory only when the server asks for one;
    // none (no secrets, or an empty password) makes no password attempt.
    static PasswordRequest passwordFrom(std::shared_ptr<const class HostSecrets> secrets);

    explicit SshConnection(QObject* parent = nullptr);
    ~SshConnection() override;
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    QCoro::Task<> connectToHost(SshConnectOptions options, std::vector<SshIdentity> identities,
                                HostKeyCheck hostKeyCheck, PasswordRequest passwordRequest);
    bool isConnected() const { return _connected; }
    // Channel output read from the server and not yet handed to its SshChannel (queued for the UI thread).
    // Bounded: past 4 MiB the worker reads no more until the UI thread catches up.
    qint64 undeliveredBytes() const;

    // Runs a command to its end and collects both streams apart. The limit covers the whole command; when it
    // passes the channel is closed and SshError{Timeout} is thrown. `maxOutput` bounds the two streams
    // together: past it nothing more is read, the channel is closed and SshError{TooMuchOutput} "The output of
    // <command> passed <n> bytes" is thrown. A command that ends without an exit status throws
    // SshError{NoExitStatus} (execExitStatus).
    QCoro::Task<SshExecResult> exec(QString command, std::chrono::milliseconds limit, qsizetype maxOutput);

    struct Pty {
        QString term;
        int columns = 80;
        int rows = 24;
    };
    // A command (or, with an empty command, the login shell) whose streams the caller reads.
    QCoro::Task<std::unique_ptr<SshChannel>> startCommand(QString command, std::optional<Pty> pty);
    QCoro::Task<std::unique_ptr<SshChannel>> openShell(Pty pty);
    // Work of the worker thread beside the channels (port forwards): attach runs part->attach on the worker
    // (its failure fails the call and leaves nothing attached); from then on the worker polls the part's
    // descriptors with its own and pumps it. detach frees it there; a part is freed by the worker too when the
    // connection is lost or closed, so detaching one that is gone does nothing.
    QCoro::Task<> attachPart(std::shared_ptr<SshWorkerPart> part);
    QCoro::Task<> detachPart(std::shared_ptr<SshWorkerPart> part);

    // The SFTP session of this connection (made on first use, owned by the connection): see SftpSession.
    SftpSession* sftp();

    // Ends the session politely and joins the worker; the object may be reused for nothing else.
    QCoro::Task<> close();

signals:
    // The connection ended other than through close() (server gone, network failure).
    void disconnected(const QString& reason);

private:
    friend class SshChannel;
    friend class SftpSession;
    friend struct SshWorker;

    template <typename T>
    QCoro::Task<T> _call(std::function<T(SshWorker&)> job);
    QCoro::Task<std::unique_ptr<SshChannel>> _channel(std::function<int(SshWorker&)> open);
    void _post(std::function<void(SshWorker&)> job);
    void _stopWorker(bool graceful);

    // called on the UI thread by the worker's queued calls
    void _deliver(int id, QByteArray bytes, bool isStderr);
    void _channelEnded(int id, int exitStatus);
    void _lost(QString reason);
    void _sftpEnded(quint64 ending);
    quint64 _sftpEndings() const; // the worker's count of SFTP channel endings (sftpsession::Channel::endings)

    void _adopt(SshChannel* channel);

    // Runs `job` on the worker with the SFTP channel's side (null once the worker is gone).
    void _postSftp(std::function<void(sftpsession::Channel*)> job);
    // The same from any thread, for as long as the returned function is kept (it keeps the worker's queue; a job
    // posted once the worker stopped runs at once, with null).
    using SftpPoster = std::function<void(std::function<void(sftpsession::Channel*)>)>;
    SftpPoster _sftpPoster() const;

    std::shared_ptr<SshWorker> _worker;
    QHash<int, SshChannel*> _channels;
    QHash<int, SshChannel::Backlog> _early; // output of channels whose object is not made yet
    QSet<int> _gone;                        // channels closed by their object, end not yet confirmed
    bool _connected = false;
    bool _closing = false;
    SshConnectOptions _options;
    QPointer<SftpSession> _sftp;
};

} // namespace korvane

// A listing grows by moving its entries: they move as bytes.
Q_DECLARE_TYPEINFO(korvane::SftpAttributes, Q_RELOCATABLE_TYPE);
