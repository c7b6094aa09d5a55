#include "services/ssh/SshConnection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvane {

SshError::SshError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , _kind(kind)
{}

namespace {

constexpr int kReadChunk = 32 * 1024;            // bytes taken from a channel per read
constexpr uint32_t kSftpReadRequest = 64 * 1024; // one pipelined read request
constexpr int kSftpReadsInFlight = 32;
constexpr uint32_t kSftpWriteRequest = 192 * 1024; // below the server's 256 KiB packet limit
constexpr quint64 kProgressStep = 1024 * 1024;
// Channel output read from the server but not yet handed on by the UI thread. Past this, the worker stops
// reading channels; the SSH window then holds the server back, so a flood of output cannot grow memory.
constexpr qint64 kUndeliveredCap = 4 * 1024 * 1024;

[[noreturn]] void fail(SshError::Kind kind, const QString& message)
{
    throw SshError(kind, message);
}

// A copy of a secret that is wiped when this holder goes (by the last holder, when copies share it).
struct Wiped {
    QByteArray bytes;
    ~Wiped() { secureWipe(bytes); }
};

// TCP connection with a time limit; returns the connected socket or fails. A signal on `wakeFd` (the
// connection is being destroyed) ends the wait at once.
int connectTcp(const QString& host, quint16 port, std::chrono::milliseconds limit, int wakeFd,
               const std::function<bool()>& stopped)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
    if (rc != 0 || !found)
        fail(SshError::Kind::Connect,
             QStringLiteral("Cannot resolve %1: %2").arg(host, QString::fromUtf8(gai_strerror(rc))));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const QDeadlineTimer deadline(limit.count() > 0 ? limit.count() : 1);
    QString lastError = QStringLiteral("no address");
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            for (;;) {
                r = ::poll(p, 2, int(qMax<qint64>(0, deadline.remainingTime())));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r > 0 && (p[1].revents & POLLIN) && !(p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                    uint64_t count = 0;
                    [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count); // queued jobs stay queued
                    if (stopped()) {
                        ::close(fd);
                        fail(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
                    }
                    continue;
                }
                break;
            }
            if (r == 0) {
                ::close(fd);
                fail(SshError::Kind::Connect, QStringLiteral("Connection to %1:%2 timed out").arg(host).arg(port));
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            r = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (r == 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        lastError = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    fail(SshError::Kind::Connect, QStringLiteral("Cannot connect to %1:%2: %3").arg(host).arg(port).arg(lastError));
}

SftpAttributes toAttributes(sftp_attributes a)
{
    SftpAttributes out;
    out.name = QString::fromUtf8(a->name ? a->name : "");
    out.size = a->size;
    out.permissions = a->permissions;
    out.modified = qint64(a->mtime64 ? a->mtime64 : a->mtime);
    out.isDirectory = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
    out.isSymlink = a->type == SSH_FILEXFER_TYPE_SYMLINK;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The worker: owns the libssh session, its channels and the SFTP session; runs on its own thread.

struct SshWorker {
    using Job = std::function<void(SshWorker*)>; // called with null when the worker stops before running it

    explicit SshWorker(SshConnection* owner)
        : owner(owner)
        , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {}
    ~SshWorker()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // ---- called from the UI thread
    void post(Job job)
    {
        {
            std::lock_guard lock(queueMutex);
            if (!stopping) {
                jobs.push_back(std::move(job));
                job = nullptr;
            }
        }
        if (job)
            job(nullptr);
        wake();
    }
    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
    void stop(bool graceful)
    {
        {
            std::lock_guard lock(queueMutex);
            stopping = true;
        }
        if (!graceful) {
            std::lock_guard lock(socketMutex);
            if (socket >= 0)
                ::shutdown(socket, SHUT_RDWR);
        }
        wake();
    }

    // ---- worker thread
    void run()
    {
        for (;;) {
            std::deque<Job> batch;
            bool stopNow = false;
            {
                std::lock_guard lock(queueMutex);
                batch.swap(jobs);
                stopNow = stopping;
            }
            for (auto& job : batch) {
                if (stopNow)
                    job(nullptr);
                else
                    job(this);
            }
            if (stopNow)
                break;
            if (!batch.empty())
                continue;
            bool progressed = pump();
            if (progressed)
                continue;
            waitForWork();
        }
        teardown();
    }

    void waitForWork()
    {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        const bool watchSocket = session && alive && (!channels.empty() || !listeners.empty()) &&
            undelivered.load() < kUndeliveredCap; // else the UI wakes us when it caught up
        if (watchSocket)
            fds[1].fd = socket;
        const int timeout = watchSocket ? 250 : (session && alive ? 1000 : -1);
        const int r = ::poll(fds, 2, timeout);
        if (r > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
        }
        if (session && alive && channels.empty() && listeners.empty())
            checkAlive();
    }

    // Without open channels nobody reads the socket: look whether the server went away.
    void checkAlive()
    {
        char byte = 0;
        const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            lose(QStringLiteral("The server closed the connection"));
    }

    void teardown()
    {
        for (auto& [id, ch] : channels) {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
        channels.clear();
        for (auto& [h, f] : files)
            sftp_close(f);
        files.clear();
        if (sftp)
            sftp_free(sftp);
        sftp = nullptr;
        if (session) {
            if (alive)
                ssh_disconnect(session);
            std::lock_guard lock(socketMutex);
            ssh_free(session);
            session = nullptr;
            // libssh closes a socket handed to it on ssh_free, but ssh_disconnect only lets go of it: still
            // open, it would keep the server's session alive until the program ends. Closed here when the
            // descriptor still is that socket (a number libssh released may already belong to another).
            struct stat st {};
            if (socket >= 0 && ::fstat(socket, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socketDevice &&
                st.st_ino == socketInode)
                ::close(socket);
            socket = -1;
        } else if (socket >= 0) {
            std::lock_guard lock(socketMutex);
            ::close(socket);
            socket = -1;
        }
    }

    // The session broke: every channel finishes, later jobs fail.
    void lose(const QString& reason)
    {
        if (!alive)
            return;
        alive = false;
        for (auto& [id, ch] : channels) {
            ssh_channel_free(ch);
            toUi([id = id](SshConnection* c) { c->_channelEnded(id, -1); });
        }
        channels.clear();
        toUi([reason](SshConnection* c) { c->_lost(reason); });
    }

    template <typename F>
    void toUi(F f)
    {
        SshConnection* target = owner;
        QMetaObject::invokeMethod(
            target, [target, f = std::move(f)]() { f(target); }, Qt::QueuedConnection);
    }

    QString lastError() const
    {
        return session ? QString::fromUtf8(ssh_get_error(session)) : QStringLiteral("no session");
    }

    void requireSession()
    {
        if (!session)
            fail(SshError::Kind::Closed, QStringLiteral("Not connected"));
        if (!alive)
            fail(SshError::Kind::Closed, QStringLiteral("The connection was lost"));
    }

    // Reads what the channels have, reports ends; true when anything moved.
    bool pump()
    {
        if (!session || !alive)
            return false;
        bool progressed = false;
        static thread_local char buffer[kReadChunk];
        for (auto it = channels.begin(); it != channels.end();) {
            const int id = it->first;
            ssh_channel ch = it->second;
            bool broken = false;
            for (int isStderr = 0; isStderr < 2 && !broken; ++isStderr) {
                for (int rounds = 0; rounds < 8 && undelivered.load() < kUndeliveredCap; ++rounds) {
                    const int n = ssh_channel_read_nonblocking(ch, buffer, sizeof buffer, isStderr);
                    if (n == SSH_ERROR) {
                        broken = true;
                        break;
                    }
                    if (n <= 0)
                        break;
                    progressed = true;
                    undelivered += n;
                    QByteArray bytes(buffer, n);
                    toUi([id, bytes, isStderr](SshConnection* c) { c->_deliver(id, bytes, isStderr != 0); });
                }
            }
            if (broken && ssh_is_connected(session) == 0) {
                lose(lastError());
                return true;
            }
            if (broken || ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
                int status = -1;
                if (!broken && !tcpStreams.count(id)) {
                    status = ssh_channel_get_exit_status(ch);
                    if (status < 0)
                        status = -1;
                }
                ssh_channel_close(ch);
                ssh_channel_free(ch);
                tcpStreams.erase(id);
                it = channels.erase(it);
                toUi([id, status](SshConnection* c) { c->_channelEnded(id, status); });
                progressed = true;
                continue;
            }
            ++it;
        }
        if (!listeners.empty()) {
            int port = 0;
            char* origin = nullptr;
            int originPort = 0;
            ssh_channel ch = ssh_channel_open_forward_port(session, 0, &port, &origin, &originPort);
            if (origin)
                ssh_string_free_char(origin);
            if (ch) {
                const int id = nextId++;
                channels[id] = ch;
                tcpStreams.insert(id);
                QString address;
                for (const auto& [a, p] : listeners)
                    if (p == port)
                        address = a;
                toUi([id, address, port](SshConnection* c) { c->_accepted(id, address, quint16(port)); });
                progressed = true;
            }
        }
        if (ssh_is_connected(session) == 0) {
            lose(QStringLiteral("The server closed the connection"));
            return true;
        }
        return progressed;
    }

    sftp_session sftpSession()
    {
        requireSession();
        if (sftp)
            return sftp;
        sftp_session s = sftp_new(session);
        if (!s)
            fail(SshError::Kind::Sftp, QStringLiteral("Cannot open SFTP: %1").arg(lastError()));
        if (sftp_init(s) != SSH_OK) {
            const QString why = lastError();
            sftp_free(s);
            fail(SshError::Kind::Sftp, QStringLiteral("Cannot start SFTP: %1").arg(why));
        }
        sftp = s;
        return sftp;
    }

    [[noreturn]] void sftpFail(const QString& what)
    {
        if (session && ssh_is_connected(session) == 0) {
            lose(lastError());
            fail(SshError::Kind::Closed, QStringLiteral("%1: the connection was lost").arg(what));
        }
        const int code = sftp ? sftp_get_error(sftp) : -1;
        static const char* const names[] = {"ok",
                                            "end of file",
                                            "no such file",
                                            "permission denied",
                                            "failure",
                                            "bad message",
                                            "no connection",
                                            "connection lost",
                                            "operation unsupported",
                                            "invalid handle",
                                            "no such path",
                                            "file already exists",
                                            "write protected",
                                            "no media"};
        const QString reason =
            code >= 0 && code < int(std::size(names)) ? QString::fromLatin1(names[code]) : lastError();
        fail(SshError::Kind::Sftp, QStringLiteral("%1: %2").arg(what, reason));
    }

    sftp_file file(int handle)
    {
        requireSession();
        const auto it = files.find(handle);
        if (it == files.end())
            fail(SshError::Kind::Sftp, QStringLiteral("Unknown file handle"));
        return it->second;
    }

    ssh_channel channel(int id)
    {
        const auto it = channels.find(id);
        return it == channels.end() ? nullptr : it->second;
    }

    SshConnection* owner;
    int wakeFd;
    std::mutex queueMutex;
    std::deque<Job> jobs;
    bool stopping = false;

    std::mutex socketMutex; // guards `socket` against shutdown() from the UI thread while it is freed
    int socket = -1;
    dev_t socketDevice = 0; // which socket `socket` is, to tell it from a later one given the same number
    ino_t socketInode = 0;

    ssh_session session = nullptr;
    bool alive = false;
    sftp_session sftp = nullptr;
    std::map<int, ssh_channel> channels;
    std::set<int> tcpStreams;
    std::vector<std::pair<QString, int>> listeners;
    std::map<int, sftp_file> files;
    int nextId = 1;
    std::atomic<qint64> undelivered{0};
    std::thread thread;
};

// ---------------------------------------------------------------------------------------------------------

SshChannel::SshChannel(SshConnection* connection, int id)
    : _connection(connection)
    , _id(id)
{}

SshChannel::~SshChannel()
{
    if (_connection) {
        _connection->_channels.remove(_id);
        if (!_finished && !(_backlog && _backlog->ended)) {
            _connection->_gone.insert(_id); // until the worker confirms, whatever still comes is dropped
            _connection->_post([id = _id](SshWorker& w) {
                if (ssh_channel ch = w.channel(id)) {
                    ssh_channel_close(ch);
                    ssh_channel_free(ch);
                    w.channels.erase(id);
                    w.tcpStreams.erase(id);
                    w.toUi([id](SshConnection* c) { c->_channelEnded(id, -1); });
                }
            });
        }
    }
}

void SshChannel::write(QByteArray bytes)
{
    if (!_connection || _finished || bytes.isEmpty())
        return;
    _connection->_post([id = _id, bytes = std::move(bytes)](SshWorker& w) {
        if (ssh_channel ch = w.channel(id))
            ssh_channel_write(ch, bytes.constData(), uint32_t(bytes.size()));
    });
}

void SshChannel::sendEof()
{
    if (!_connection || _finished)
        return;
    _connection->_post([id = _id](SshWorker& w) {
        if (ssh_channel ch = w.channel(id))
            ssh_channel_send_eof(ch);
    });
}

void SshChannel::resizePty(int columns, int rows)
{
    if (!_connection || _finished)
        return;
    _connection->_post([id = _id, columns, rows](SshWorker& w) {
        if (ssh_channel ch = w.channel(id))
            ssh_channel_change_pty_size(ch, columns, rows);
    });
}

void SshChannel::close()
{
    if (!_connection || _finished)
        return;
    _connection->_post([id = _id](SshWorker& w) {
        if (ssh_channel ch = w.channel(id))
            ssh_channel_close(ch); // the pump reports the end
    });
}

void SshChannel::_flushBacklog()
{
    while (_backlog && !_backlog->chunks.isEmpty()) {
        const auto [bytes, isStderr] = _backlog->chunks.takeFirst();
        emit received(bytes, isStderr);
    }
    if (!_backlog)
        return;
    const std::optional<int> ended = _backlog->ended;
    _backlog.reset();
    if (ended)
        _finish(*ended);
}

void SshChannel::_finish(int exitStatus)
{
    if (_finished)
        return;
    _finished = true;
    emit finished(exitStatus);
}

// ---------------------------------------------------------------------------------------------------------

SshConnection::SshConnection(QObject* parent)
    : QObject(parent)
{}

SshConnection::~SshConnection()
{
    _stopWorker(false);
    // The channels' owners hear of the end on a later turn, never inside this destructor.
    for (SshChannel* ch : std::as_const(_channels)) {
        ch->_connection = nullptr;
        QMetaObject::invokeMethod(
            ch, [ch] { ch->_finish(-1); }, Qt::QueuedConnection);
    }
}

void SshConnection::_stopWorker(bool graceful)
{
    if (!_worker)
        return;
    _worker->stop(graceful);
    if (_worker->thread.joinable())
        _worker->thread.join();
    _worker.reset();
    _connected = false;
}

void SshConnection::_post(std::function<void(SshWorker&)> job)
{
    if (!_worker)
        return;
    _worker->post([job = std::move(job)](SshWorker* w) {
        if (w && w->session && w->alive)
            job(*w);
    });
}

template <typename T>
QCoro::Task<T> SshConnection::_call(std::function<T(SshWorker&)> job)
{
    if (!_worker)
        throw SshError(SshError::Kind::Closed, QStringLiteral("Not connected"));
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    _worker->post([promise, job = std::move(job)](SshWorker* w) {
        try {
            if (!w)
                throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
            if constexpr (std::is_void_v<T>) {
                job(*w);
            } else {
                promise->addResult(job(*w));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        co_return co_await future;
    }
}

QCoro::Task<> SshConnection::connectToHost(SshConnectOptions options, std::vector<SshIdentity> identities,
                                           HostKeyCheck hostKeyCheck, PasswordRequest passwordRequest)
{
    if (_worker)
        throw SshError(SshError::Kind::Connect, QStringLiteral("Already connected"));
    _worker = std::make_shared<SshWorker>(this);
    SshWorker* w = _worker.get();
    w->thread = std::thread([w] { w->run(); });
    QPointer<SshConnection> self(this);
    // After every wait: the owner may have dropped the connection meanwhile.
    auto stillHere = [&self] {
        if (!self)
            throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
    };

    const SshHostKey key = co_await _call<SshHostKey>([options](SshWorker& w) {
        const int fd = connectTcp(options.host, options.port, options.connectTimeout, w.wakeFd, [&w] {
            std::lock_guard lock(w.queueMutex);
            return w.stopping;
        });
        {
            std::lock_guard lock(w.socketMutex);
            w.socket = fd;
            struct stat st {};
            if (::fstat(fd, &st) == 0) {
                w.socketDevice = st.st_dev;
                w.socketInode = st.st_ino;
            }
        }
        w.session = ssh_new();
        if (!w.session) {
            fail(SshError::Kind::Connect, QStringLiteral("Out of memory"));
        }
        socket_t sock = fd;
        const QByteArray host = options.host.toUtf8();
        const QByteArray user = options.username.toUtf8();
        unsigned int port = options.port;
        long timeout = long(std::max<qint64>(1, options.loginTimeout.count() / 1000));
        int no = 0;
        ssh_options_set(w.session, SSH_OPTIONS_FD, &sock);
        ssh_options_set(w.session, SSH_OPTIONS_HOST, host.constData());
        ssh_options_set(w.session, SSH_OPTIONS_PORT, &port);
        ssh_options_set(w.session, SSH_OPTIONS_USER, user.constData());
        ssh_options_set(w.session, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(w.session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        // AES-GCM first: libssh runs it through OpenSSL's hardware-backed code, several times faster than its
        // ChaCha20-Poly1305 on bulk transfers; the rest of the default list follows for other servers.
        const char* ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                              "aes256-ctr,aes192-ctr,aes128-ctr";
        ssh_options_set(w.session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(w.session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
        // libssh's own known_hosts files play no part: the host key is the caller's decision.
        ssh_options_set(w.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(w.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        if (ssh_connect(w.session) != SSH_OK)
            fail(SshError::Kind::Connect,
                 QStringLiteral("SSH handshake with %1:%2 failed: %3")
                     .arg(options.host)
                     .arg(options.port)
                     .arg(w.lastError()));
        w.alive = true;
        ssh_key serverKey = nullptr;
        if (ssh_get_server_publickey(w.session, &serverKey) != SSH_OK || !serverKey)
            fail(SshError::Kind::Connect, QStringLiteral("The server sent no host key"));
        std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owned(serverKey, &ssh_key_free);
        unsigned char* hash = nullptr;
        size_t hashLength = 0;
        if (ssh_get_publickey_hash(serverKey, SSH_PUBLICKEY_HASH_MD5, &hash, &hashLength) != 0)
            fail(SshError::Kind::Connect, QStringLiteral("Cannot hash the host key"));
        SshHostKey out;
        out.md5 = QByteArray(reinterpret_cast<const char*>(hash), qsizetype(hashLength));
        ssh_clean_pubkey_hash(&hash);
        out.algorithm = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(serverKey)));
        return out;
    });

    stillHere();
    bool trusted = false;
    std::exception_ptr checkFailed;
    try {
        trusted = hostKeyCheck ? co_await hostKeyCheck(key) : false;
    } catch (...) {
        checkFailed = std::current_exception();
    }
    stillHere();
    if (checkFailed) {
        _stopWorker(false);
        std::rethrow_exception(checkFailed);
    }
    if (!trusted) {
        _stopWorker(false);
        throw SshError(SshError::Kind::HostKeyRejected, QStringLiteral("Host key verification failed"));
    }

    const QDeadlineTimer deadline(options.loginTimeout.count());
    struct AuthState {
        bool done = false;
        int methods = 0;
    };
    // Keys are read before anything is sent, so a wrong passphrase fails without an attempt on the server.
    auto state = co_await _call<AuthState>([identities = std::move(identities), user = options.username](SshWorker& w) {
        w.requireSession();
        std::vector<std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)>> keys;
        for (const SshIdentity& id : identities) {
            Wiped text{id.privateKey};
            Wiped pass{id.passphrase};
            text.bytes.detach();
            ssh_key key = nullptr;
            const int rc = ssh_pki_import_privkey_base64(text.bytes.constData(),
                                                         pass.bytes.isEmpty() ? nullptr : pass.bytes.constData(),
                                                         nullptr, nullptr, &key);
            if (rc != SSH_OK || !key)
                fail(SshError::Kind::Key,
                     pass.bytes.isEmpty() ? QStringLiteral("The private key cannot be read (it may need a passphrase)")
                                          : QStringLiteral("The private key cannot be read (wrong passphrase?)"));
            keys.emplace_back(key, &ssh_key_free);
        }
        AuthState s;
        int rc = ssh_userauth_none(w.session, nullptr);
        if (rc == SSH_AUTH_SUCCESS) {
            s.done = true;
            return s;
        }
        if (rc == SSH_AUTH_ERROR)
            fail(SshError::Kind::Auth, QStringLiteral("Authentication failed: %1").arg(w.lastError()));
        s.methods = ssh_userauth_list(w.session, nullptr);
        if (s.methods & SSH_AUTH_METHOD_PUBLICKEY) {
            for (auto& key : keys) {
                rc = ssh_userauth_publickey(w.session, nullptr, key.get());
                if (rc == SSH_AUTH_SUCCESS) {
                    s.done = true;
                    return s;
                }
                if (rc == SSH_AUTH_ERROR)
                    fail(SshError::Kind::Auth, QStringLiteral("Authentication failed: %1").arg(w.lastError()));
                s.methods = ssh_userauth_list(w.session, nullptr);
            }
        }
        return s;
    });
    stillHere();
    if (deadline.hasExpired()) {
        _stopWorker(false);
        throw SshError(SshError::Kind::Timeout, QStringLiteral("Login timed out"));
    }

    if (!state.done && (state.methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)) && passwordRequest) {
        std::optional<QString> password = co_await passwordRequest();
        stillHere();
        if (password && !password->isEmpty()) {
            Wiped secret{password->toUtf8()};
            secureWipe(*password);
            state.done = co_await _call<bool>([secret = secret.bytes, methods = state.methods](SshWorker& w) {
                Wiped pw{secret};
                w.requireSession();
                if (methods & SSH_AUTH_METHOD_PASSWORD) {
                    const int rc = ssh_userauth_password(w.session, nullptr, pw.bytes.constData());
                    if (rc == SSH_AUTH_SUCCESS)
                        return true;
                    if (rc == SSH_AUTH_ERROR)
                        fail(SshError::Kind::Auth, QStringLiteral("Authentication failed: %1").arg(w.lastError()));
                }
                if (ssh_userauth_list(w.session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) {
                    int rc = ssh_userauth_kbdint(w.session, nullptr, nullptr);
                    for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 8; ++rounds) {
                        const int prompts = ssh_userauth_kbdint_getnprompts(w.session);
                        for (int i = 0; i < prompts; ++i) {
                            char echo = 0;
                            ssh_userauth_kbdint_getprompt(w.session, unsigned(i), &echo);
                            ssh_userauth_kbdint_setanswer(w.session, unsigned(i), echo ? "" : pw.bytes.constData());
                        }
                        rc = ssh_userauth_kbdint(w.session, nullptr, nullptr);
                    }
                    if (rc == SSH_AUTH_SUCCESS)
                        return true;
                    if (rc == SSH_AUTH_ERROR)
                        fail(SshError::Kind::Auth, QStringLiteral("Authentication failed: %1").arg(w.lastError()));
                }
                return false;
            });
            stillHere();
        }
    }
    if (deadline.hasExpired() && !state.done) {
        _stopWorker(false);
        throw SshError(SshError::Kind::Timeout, QStringLiteral("Login timed out"));
    }
    if (!state.done) {
        _stopWorker(false);
        throw SshError(SshError::Kind::Auth, QStringLiteral("Authentication failed"));
    }
    _connected = true;
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::_channel(std::function<int(SshWorker&)> open)
{
    QPointer<SshConnection> self(this);
    const int id = co_await _call<int>(std::move(open));
    if (!self)
        throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
    std::unique_ptr<SshChannel> channel(new SshChannel(this, id));
    _adopt(channel.get());
    co_return channel;
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::startCommand(QString command, std::optional<Pty> pty)
{
    return _channel([command, pty](SshWorker& w) {
        w.requireSession();
        ssh_channel ch = ssh_channel_new(w.session);
        if (!ch || ssh_channel_open_session(ch) != SSH_OK) {
            if (ch)
                ssh_channel_free(ch);
            fail(SshError::Kind::Channel, QStringLiteral("Cannot open a channel: %1").arg(w.lastError()));
        }
        std::unique_ptr<ssh_channel_struct, decltype(&ssh_channel_free)> owned(ch, &ssh_channel_free);
        if (pty) {
            const QByteArray term = pty->term.toUtf8();
            if (ssh_channel_request_pty_size(ch, term.constData(), pty->columns, pty->rows) != SSH_OK)
                fail(SshError::Kind::Channel, QStringLiteral("The server refused a terminal: %1").arg(w.lastError()));
        }
        const QByteArray cmd = command.toUtf8();
        const int rc = cmd.isEmpty() ? ssh_channel_request_shell(ch) : ssh_channel_request_exec(ch, cmd.constData());
        if (rc != SSH_OK)
            fail(SshError::Kind::Channel, QStringLiteral("The server refused the command: %1").arg(w.lastError()));
        const int id = w.nextId++;
        w.channels[id] = owned.release();
        return id;
    });
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openShell(Pty pty)
{
    return startCommand(QString(), std::move(pty));
}

QCoro::Task<SshExecResult> SshConnection::exec(QString command, std::chrono::milliseconds limit)
{
    std::unique_ptr<SshChannel> channel = co_await startCommand(command, std::nullopt);
    auto result = std::make_shared<SshExecResult>();
    QObject::connect(channel.get(), &SshChannel::received, channel.get(),
                     [result](const QByteArray& bytes, bool isStderr) {
                         (isStderr ? result->stderrBytes : result->stdoutBytes).append(bytes);
                     });
    QObject::connect(channel.get(), &SshChannel::finished, channel.get(),
                     [result](int status) { result->exitCode = status; });
    if (!channel->isFinished()) {
        const auto waited =
            co_await qCoro(channel.get(), &SshChannel::finished,
                           limit == std::chrono::milliseconds::max() ? std::chrono::milliseconds(-1) : limit);
        if (!waited && !channel->isFinished())
            throw SshError(SshError::Kind::Timeout, QStringLiteral("The command did not end in time"));
    }
    co_return *result;
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openDirectTcpip(QString host, quint16 port, QString originHost,
                                                                        quint16 originPort)
{
    return _channel([host, port, originHost, originPort](SshWorker& w) {
        w.requireSession();
        ssh_channel ch = ssh_channel_new(w.session);
        const QByteArray h = host.toUtf8();
        const QByteArray o = originHost.toUtf8();
        if (!ch || ssh_channel_open_forward(ch, h.constData(), port, o.constData(), originPort) != SSH_OK) {
            if (ch)
                ssh_channel_free(ch);
            fail(SshError::Kind::Channel,
                 QStringLiteral("The server refused to open %1:%2: %3").arg(host).arg(port).arg(w.lastError()));
        }
        const int id = w.nextId++;
        w.channels[id] = ch;
        w.tcpStreams.insert(id);
        return id;
    });
}

QCoro::Task<quint16> SshConnection::listenForward(QString address, quint16 port)
{
    return _call<quint16>([address, port](SshWorker& w) {
        w.requireSession();
        int bound = 0;
        const QByteArray a = address.toUtf8();
        if (ssh_channel_listen_forward(w.session, a.constData(), port, &bound) != SSH_OK)
            fail(SshError::Kind::Channel,
                 QStringLiteral("The server refused to listen on %1:%2: %3").arg(address).arg(port).arg(w.lastError()));
        const int actual = port != 0 ? port : bound;
        w.listeners.emplace_back(address, actual);
        return quint16(actual);
    });
}

QCoro::Task<> SshConnection::cancelForward(QString address, quint16 port)
{
    return _call<void>([address, port](SshWorker& w) {
        w.requireSession();
        const QByteArray a = address.toUtf8();
        ssh_channel_cancel_forward(w.session, a.constData(), port);
        std::erase_if(w.listeners, [&](const auto& l) { return l.first == address && l.second == port; });
    });
}

// ---- SFTP

QCoro::Task<int> SshConnection::sftpOpen(QString path, int flags, quint32 mode)
{
    return _call<int>([path, flags, mode](SshWorker& w) {
        sftp_session s = w.sftpSession();
        int access = (flags & SftpOpen::Write) ? ((flags & SftpOpen::Read) ? O_RDWR : O_WRONLY) : O_RDONLY;
        if (flags & SftpOpen::Append)
            access |= O_APPEND;
        if (flags & SftpOpen::Create)
            access |= O_CREAT;
        if (flags & SftpOpen::Truncate)
            access |= O_TRUNC;
        if (flags & SftpOpen::Exclusive)
            access |= O_EXCL;
        const QByteArray p = path.toUtf8();
        sftp_file f = sftp_open(s, p.constData(), access, mode);
        if (!f)
            w.sftpFail(QStringLiteral("Cannot open %1").arg(path));
        const int handle = w.nextId++;
        w.files[handle] = f;
        return handle;
    });
}

QCoro::Task<QByteArray> SshConnection::sftpRead(int handle, quint64 offset, quint32 length)
{
    return _call<QByteArray>([handle, offset, length](SshWorker& w) {
        sftp_file f = w.file(handle);
        if (sftp_seek64(f, offset) != 0)
            w.sftpFail(QStringLiteral("Cannot seek"));
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < out.size()) {
            const ssize_t n = sftp_read(f, out.data() + filled, size_t(out.size() - filled));
            if (n < 0)
                w.sftpFail(QStringLiteral("Read failed"));
            if (n == 0)
                break;
            filled += n;
        }
        out.truncate(filled);
        return out;
    });
}

QCoro::Task<> SshConnection::sftpWrite(int handle, quint64 offset, QByteArray bytes)
{
    return _call<void>([handle, offset, bytes](SshWorker& w) {
        sftp_file f = w.file(handle);
        if (sftp_seek64(f, offset) != 0)
            w.sftpFail(QStringLiteral("Cannot seek"));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const size_t part = size_t(std::min<qsizetype>(bytes.size() - done, kSftpWriteRequest));
            const ssize_t n = sftp_write(f, bytes.constData() + done, part);
            if (n <= 0)
                w.sftpFail(QStringLiteral("Write failed"));
            done += n;
        }
    });
}

QCoro::Task<> SshConnection::sftpClose(int handle)
{
    return _call<void>([handle](SshWorker& w) {
        sftp_file f = w.file(handle);
        w.files.erase(handle);
        if (sftp_close(f) != SSH_NO_ERROR)
            w.sftpFail(QStringLiteral("Close failed"));
    });
}

QCoro::Task<QList<SftpAttributes>> SshConnection::sftpList(QString path)
{
    return _call<QList<SftpAttributes>>([path](SshWorker& w) {
        sftp_session s = w.sftpSession();
        const QByteArray p = path.toUtf8();
        sftp_dir dir = sftp_opendir(s, p.constData());
        if (!dir)
            w.sftpFail(QStringLiteral("Cannot list %1").arg(path));
        std::unique_ptr<sftp_dir_struct, decltype(&sftp_closedir)> owned(dir, &sftp_closedir);
        QList<SftpAttributes> out;
        while (sftp_attributes a = sftp_readdir(s, dir)) {
            SftpAttributes entry = toAttributes(a);
            sftp_attributes_free(a);
            if (entry.name != QLatin1String(".") && entry.name != QLatin1String(".."))
                out.append(std::move(entry));
        }
        if (!sftp_dir_eof(dir))
            w.sftpFail(QStringLiteral("Cannot list %1").arg(path));
        return out;
    });
}

QCoro::Task<> SshConnection::sftpMkdir(QString path, quint32 mode)
{
    return _call<void>([path, mode](SshWorker& w) {
        const QByteArray p = path.toUtf8();
        if (sftp_mkdir(w.sftpSession(), p.constData(), mode) != 0)
            w.sftpFail(QStringLiteral("Cannot make folder %1").arg(path));
    });
}

QCoro::Task<> SshConnection::sftpRmdir(QString path)
{
    return _call<void>([path](SshWorker& w) {
        const QByteArray p = path.toUtf8();
        if (sftp_rmdir(w.sftpSession(), p.constData()) != 0)
            w.sftpFail(QStringLiteral("Cannot remove folder %1").arg(path));
    });
}

QCoro::Task<> SshConnection::sftpRemove(QString path)
{
    return _call<void>([path](SshWorker& w) {
        const QByteArray p = path.toUtf8();
        if (sftp_unlink(w.sftpSession(), p.constData()) != 0)
            w.sftpFail(QStringLiteral("Cannot remove %1").arg(path));
    });
}

QCoro::Task<SftpAttributes> SshConnection::sftpStat(QString path)
{
    return _call<SftpAttributes>([path](SshWorker& w) {
        const QByteArray p = path.toUtf8();
        sftp_attributes a = sftp_stat(w.sftpSession(), p.constData());
        if (!a)
            w.sftpFail(QStringLiteral("Cannot read attributes of %1").arg(path));
        SftpAttributes out = toAttributes(a);
        sftp_attributes_free(a);
        return out;
    });
}

QCoro::Task<> SshConnection::sftpRename(QString from, QString to)
{
    return _call<void>([from, to](SshWorker& w) {
        const QByteArray f = from.toUtf8();
        const QByteArray t = to.toUtf8();
        if (sftp_rename(w.sftpSession(), f.constData(), t.constData()) != 0)
            w.sftpFail(QStringLiteral("Cannot rename %1").arg(from));
    });
}

QCoro::Task<> SshConnection::download(QString remotePath, QString localPath)
{
    return _call<void>([remotePath, localPath](SshWorker& w) {
        sftp_session s = w.sftpSession();
        const QByteArray p = remotePath.toUtf8();
        sftp_file f = sftp_open(s, p.constData(), O_RDONLY, 0);
        if (!f)
            w.sftpFail(QStringLiteral("Cannot open %1").arg(remotePath));
        std::unique_ptr<sftp_file_struct, decltype(&sftp_close)> owned(f, &sftp_close);
        quint64 total = 0;
        if (sftp_attributes a = sftp_fstat(f)) {
            total = a->size;
            sftp_attributes_free(a);
        }
        QFile out(localPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(SshError::Kind::Sftp, QStringLiteral("Cannot write %1: %2").arg(localPath, out.errorString()));

        struct Request {
            uint32_t id;
            quint64 offset;
        };
        std::deque<Request> inFlight;
        quint64 nextOffset = 0;
        quint64 written = 0;
        quint64 reported = 0;
        bool eof = false;
        QByteArray buffer(kSftpReadRequest, Qt::Uninitialized);
        auto request = [&] {
            const int id = sftp_async_read_begin(f, kSftpReadRequest);
            if (id < 0)
                w.sftpFail(QStringLiteral("Read of %1 failed").arg(remotePath));
            inFlight.push_back({uint32_t(id), nextOffset});
            nextOffset += kSftpReadRequest;
        };
        // Answers that come after a short read are dropped; reading resumes where the data ended.
        auto restartAt = [&](quint64 offset) {
            while (!inFlight.empty()) {
                sftp_async_read(f, buffer.data(), kSftpReadRequest, inFlight.front().id);
                inFlight.pop_front();
            }
            sftp_seek64(f, offset);
            nextOffset = offset;
        };
        while (!eof || !inFlight.empty()) {
            while (!eof && inFlight.size() < size_t(kSftpReadsInFlight))
                request();
            const Request r = inFlight.front();
            inFlight.pop_front();
            const int n = sftp_async_read(f, buffer.data(), kSftpReadRequest, r.id);
            if (n < 0)
                w.sftpFail(QStringLiteral("Read of %1 failed").arg(remotePath));
            if (n == 0) { // end of file: the later answers say the same
                eof = true;
                restartAt(r.offset);
                continue;
            }
            if (out.write(buffer.constData(), n) != n)
                fail(SshError::Kind::Sftp, QStringLiteral("Cannot write %1: %2").arg(localPath, out.errorString()));
            written += quint64(n);
            if (uint32_t(n) < kSftpReadRequest && !eof)
                restartAt(r.offset + quint64(n));
            if (written - reported >= kProgressStep) {
                reported = written;
                w.toUi([written, total](SshConnection* c) { emit c->transferProgress(written, total); });
            }
        }
        if (!out.flush())
            fail(SshError::Kind::Sftp, QStringLiteral("Cannot write %1: %2").arg(localPath, out.errorString()));
        w.toUi([written, total](SshConnection* c) { emit c->transferProgress(written, total); });
    });
}

QCoro::Task<> SshConnection::upload(QString localPath, QString remotePath, quint32 mode)
{
    return _call<void>([localPath, remotePath, mode](SshWorker& w) {
        sftp_session s = w.sftpSession();
        QFile in(localPath);
        if (!in.open(QIODevice::ReadOnly))
            fail(SshError::Kind::Sftp, QStringLiteral("Cannot read %1: %2").arg(localPath, in.errorString()));
        const quint64 total = quint64(in.size());
        const QByteArray p = remotePath.toUtf8();
        sftp_file f = sftp_open(s, p.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        if (!f)
            w.sftpFail(QStringLiteral("Cannot open %1").arg(remotePath));
        std::unique_ptr<sftp_file_struct, decltype(&sftp_close)> owned(f, &sftp_close);
        QByteArray buffer(kSftpWriteRequest, Qt::Uninitialized);
        quint64 done = 0;
        quint64 reported = 0;
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0)
                fail(SshError::Kind::Sftp, QStringLiteral("Cannot read %1: %2").arg(localPath, in.errorString()));
            if (n == 0)
                break;
            const ssize_t sent = sftp_write(f, buffer.constData(), size_t(n));
            if (sent != n)
                w.sftpFail(QStringLiteral("Write of %1 failed").arg(remotePath));
            done += quint64(n);
            if (done - reported >= kProgressStep) {
                reported = done;
                w.toUi([done, total](SshConnection* c) { emit c->transferProgress(done, total); });
            }
        }
        sftp_file closing = owned.release();
        if (sftp_close(closing) != SSH_NO_ERROR)
            w.sftpFail(QStringLiteral("Closing %1 failed").arg(remotePath));
        w.toUi([done, total](SshConnection* c) { emit c->transferProgress(done, total); });
    });
}

QCoro::Task<> SshConnection::close()
{
    if (!_worker)
        co_return;
    _closing = true;
    QPointer<SshConnection> self(this);
    // The disconnect itself runs on the worker; joining then only waits for a thread that is ending.
    auto bye = _call<void>([](SshWorker& w) {
        if (w.sftp) {
            for (auto& [h, f] : w.files)
                sftp_close(f);
            w.files.clear();
            sftp_free(w.sftp);
            w.sftp = nullptr;
        }
        for (auto& [id, ch] : w.channels) {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
        w.channels.clear();
        if (w.session && w.alive)
            ssh_disconnect(w.session);
        w.alive = false;
    });
    try {
        co_await std::move(bye);
    } catch (const SshError&) {
        // already gone: nothing left to say to the server
    }
    if (!self)
        co_return;
    _stopWorker(true);
    for (SshChannel* ch : QList<SshChannel*>(_channels.values()))
        ch->_finish(-1);
    _early.clear();
    _closing = false;
}

// Bytes that came before the channel's object existed are handed on in order on the next turn, once the
// caller has connected to it; whatever arrives meanwhile queues behind them.
void SshConnection::_adopt(SshChannel* channel)
{
    _channels.insert(channel->_id, channel);
    const auto early = _early.find(channel->_id);
    if (early == _early.end())
        return;
    channel->_backlog = std::make_unique<SshChannel::Backlog>(std::move(*early));
    _early.erase(early);
    QMetaObject::invokeMethod(
        channel, [channel] { channel->_flushBacklog(); }, Qt::QueuedConnection);
}

// ---- queued from the worker

qint64 SshConnection::undeliveredBytes() const
{
    return _worker ? _worker->undelivered.load() : 0;
}

void SshConnection::_deliver(int id, QByteArray bytes, bool isStderr)
{
    if (_worker) {
        const qint64 before = _worker->undelivered.fetch_sub(bytes.size());
        if (before >= kUndeliveredCap && before - bytes.size() < kUndeliveredCap)
            _worker->wake();
    }
    SshChannel* ch = _channels.value(id);
    if (ch && !ch->_backlog) {
        emit ch->received(bytes, isStderr);
        return;
    }
    if (_gone.contains(id))
        return;
    SshChannel::Backlog& backlog = ch ? *ch->_backlog : _early[id];
    backlog.chunks.append({std::move(bytes), isStderr});
}

void SshConnection::_channelEnded(int id, int exitStatus)
{
    SshChannel* ch = _channels.value(id);
    if (ch && !ch->_backlog) {
        ch->_finish(exitStatus);
        return;
    }
    if (_gone.remove(id))
        return;
    SshChannel::Backlog& backlog = ch ? *ch->_backlog : _early[id];
    backlog.ended = exitStatus;
}

void SshConnection::_lost(QString reason)
{
    _connected = false;
    if (!_closing)
        emit disconnected(reason);
}

void SshConnection::_accepted(int id, QString address, quint16 port)
{
    auto* channel = new SshChannel(this, id);
    _adopt(channel);
    emit forwardedConnection(channel, address, port);
}

} // namespace korvane
