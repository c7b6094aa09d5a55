#include "services/ssh/SshConnection.h"

#include "models/ConnectionDetails.h"
#include "services/FailureBoundary.h"

#include "services/ssh/SftpChannel.h"
#include "services/ssh/SftpSession.h"
#include "services/ssh/SftpWire.h"
#include "utils/SignalWait.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QMetaMethod>
#include <QPromise>
#include <QTimer>
#include <QtEndian>

#include <QCoroFuture>

#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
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

int execExitStatus(int reported, const QString& command)
{
    if (reported < 0)
        throw SshError(SshError::Kind::NoExitStatus,
                       QStringLiteral("%1 ended without an exit status").arg(command.left(80)));
    return reported;
}

namespace {

constexpr int kReadChunk = 32 * 1024; // bytes taken from a channel per read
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

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The worker: owns the libssh session, its channels and the SFTP session; runs on its own thread.

struct SshWorker {
    using Job = std::function<void(SshWorker*)>; // called with null when the worker stops before running it
    using Clock = std::chrono::steady_clock;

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
        // A worker that is not waiting takes its jobs before it waits again: only a waiting one needs the signal.
        if (waiting.exchange(false))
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
        if (!graceful)
            cutSocket();
        wake();
    }
    // Ends the TCP connection under libssh: a call that waits on the server returns at once.
    void cutSocket()
    {
        std::lock_guard lock(socketMutex);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }
    bool isStopping()
    {
        std::lock_guard lock(queueMutex);
        return stopping;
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
        // Said before the queue is looked at: a job posted after the look finds it set and signals.
        waiting = true;
        {
            std::lock_guard lock(queueMutex);
            if (!jobs.empty() || stopping) {
                waiting = false;
                return;
            }
        }
        std::vector<pollfd> fds = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        const bool busy = !channels.empty() || !parts.empty() || sftp.isOpen();
        const bool watchSocket = session && alive && busy && undelivered.load() < kUndeliveredCap; // else the
                                                                                                   // UI wakes us
        if (watchSocket)
            fds[1].fd = socket;
        int timeout = watchSocket ? 250 : (session && alive ? 1000 : -1);
        const qint64 sftpDue = sftp.nextDeadline();
        if (sftpDue >= 0 && (timeout < 0 || sftpDue < timeout))
            timeout = int(sftpDue);
        if (session && alive)
            for (const auto& part : parts)
                part->addPollFds(session, fds);
        const int r = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        waiting = false;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
        }
        if (session && alive && channels.empty() && parts.empty() && !sftp.isOpen())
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
        if (hostKey)
            ssh_key_free(hostKey);
        hostKey = nullptr;
        detachParts();
        for (auto& [id, ch] : channels) {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
        channels.clear();
        sftp.shutdown(SshError::Kind::Closed, QStringLiteral("the connection was closed"));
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
        detachParts();
        for (auto& [id, ch] : channels) {
            ssh_channel_free(ch);
            toUi([id = id](SshConnection* c) { c->_channelEnded(id, -1); });
        }
        channels.clear();
        sftp.shutdown(SshError::Kind::Closed, QStringLiteral("the connection was lost"));
        if (!isStopping()) // our own end (close, a refused key, a time-out) is nothing the server did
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

    // Why a network step failed: libssh's text, or the step's limit when libssh gave none (its time-out leaves
    // the text empty).
    QString stepError() const
    {
        const QString e = lastError().trimmed();
        return e.isEmpty()
            ? QStringLiteral("the server did not answer within %1 s").arg(double(networkLimit.count()) / 1000.0)
            : e;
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
            if (broken && sftpsession::connectionGone(session)) {
                const QString why = lastError();
                lose(why.isEmpty() ? QStringLiteral("The server closed the connection") : why);
                return true;
            }
            if (broken || ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
                int status = -1;
                if (!broken) {
                    // Asked without waiting: on a blocking session the call waits for the status up to the
                    // session's time limit, and a command that closed its output but runs on (a daemon started
                    // with its output closed) would hold every channel of the connection that long.
                    ssh_set_blocking(session, 0);
                    status = ssh_channel_get_exit_status(ch);
                    ssh_set_blocking(session, 1);
                    if (status < 0)
                        status = -1;
                    // The server sends the exit status after the end of the output, and closes the channel
                    // after that: until then an end of output is no end of the command.
                    if (status == -1 && !ssh_channel_is_closed(ch)) {
                        ++it;
                        continue;
                    }
                }
                ssh_channel_close(ch);
                ssh_channel_free(ch);
                it = channels.erase(it);
                toUi([id, status](SshConnection* c) { c->_channelEnded(id, status); });
                progressed = true;
                continue;
            }
            ++it;
        }
        if (sftp.pump())
            progressed = true;
        checkHostKey();
        if (!alive)
            return true;
        for (const auto& part : parts)
            if (part->pump(session))
                progressed = true;
        if (sftpsession::connectionGone(session)) {
            lose(QStringLiteral("The server closed the connection"));
            return true;
        }
        return progressed;
    }

    // ---- login steps (worker thread)

    // A login step that neither succeeded nor was refused: an error, or no answer within the step's limit.
    void authFailed(int rc)
    {
        if (rc == SSH_AUTH_AGAIN)
            fail(SshError::Kind::Timeout,
                 QStringLiteral("Login timed out: the server did not answer within %1 s")
                     .arg(double(networkLimit.count()) / 1000.0));
        if (rc == SSH_AUTH_ERROR)
            fail(SshError::Kind::Auth, QStringLiteral("Authentication failed: %1").arg(stepError()));
    }

    // Keyboard-interactive with the stored password: one round of exactly one hidden prompt that reads as a
    // password prompt is answered; anything else ends the attempt before anything is sent for it (a one-time
    // code, a new password, a second round would otherwise get the password, and each round counts as a
    // failed login on the server). Rounds without prompts (the server's closing round) are answered empty.
    int keyboardInteractive(const QByteArray& password)
    {
        constexpr int kMaxEmptyRounds = 4;
        constexpr int kMaxPromptShown = 200;
        constexpr int kMaxPromptBytes = 1024;
        const QString refused = QStringLiteral("The server asked for more than a password: ");
        int rc = kbdintStep();
        bool answered = false;
        int emptyRounds = 0;
        while (rc == SSH_AUTH_INFO) {
            const int prompts = ssh_userauth_kbdint_getnprompts(session);
            if (prompts <= 0) {
                if (++emptyRounds > kMaxEmptyRounds)
                    fail(SshError::Kind::Auth, refused + QStringLiteral("rounds without prompts that never end"));
                rc = kbdintStep();
                continue;
            }
            if (prompts > 1)
                fail(SshError::Kind::Auth, refused + QStringLiteral("too many prompts (%1)").arg(prompts));
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(session, 0, &echo);
            const QByteArray prompt = text ? QByteArray(text) : QByteArray();
            if (prompt.size() > kMaxPromptBytes)
                fail(SshError::Kind::Auth, refused + QStringLiteral("a prompt too long (%1 bytes)").arg(prompt.size()));
            const QString shown = sftpwire::displayName(prompt).trimmed().left(kMaxPromptShown);
            if (answered || echo || !readsAsPasswordPrompt(shown))
                fail(SshError::Kind::Auth, refused + shown);
            ssh_userauth_kbdint_setanswer(session, 0, password.constData());
            answered = true;
            rc = kbdintStep();
        }
        if (rc == SSH_AUTH_ERROR) {
            // libssh refuses some abuse itself (too many prompts, a packet too long) and leaves only its text
            const QString why = lastError();
            if (why.contains(QLatin1String("prompts"), Qt::CaseInsensitive))
                fail(SshError::Kind::Auth, refused + QStringLiteral("too many prompts"));
            if (why.contains(QLatin1String("too high"), Qt::CaseInsensitive) ||
                why.contains(QLatin1String("too long"), Qt::CaseInsensitive))
                fail(SshError::Kind::Auth, refused + QStringLiteral("a prompt too long"));
        }
        authFailed(rc);
        return rc;
    }

    // One keyboard-interactive exchange. libssh refuses some abuse (too many prompts, a packet too long) with a
    // fatal error but leaves the login waiting for its time-out; polled here without blocking, such an error
    // ends the step at once.
    int kbdintStep()
    {
        ssh_set_blocking(session, 0);
        const QDeadlineTimer deadline(networkLimit.count());
        int rc = SSH_AUTH_AGAIN;
        for (;;) {
            rc = ssh_userauth_kbdint(session, nullptr, nullptr);
            if (rc != SSH_AUTH_AGAIN)
                break;
            if (ssh_get_error_code(session) == SSH_FATAL) {
                rc = SSH_AUTH_ERROR;
                break;
            }
            if (deadline.hasExpired())
                break;
            pollfd p[2] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            ::poll(p, 2, int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
            if (p[1].revents & POLLIN) { // queued jobs stay queued: the loop takes them after this one
                uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            }
            if (isStopping())
                fail(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
        }
        ssh_set_blocking(session, 1);
        return rc;
    }

    static bool readsAsPasswordPrompt(const QString& prompt)
    {
        const QString p = prompt.toLower();
        static const char* const other[] = {"new",  "again", "retype",  "re-enter", "confirm",
                                            "code", "token", "otp",     "one-time", "verification",
                                            "pin",  "neu",   "nouveau", "nuevo"};
        for (const char* word : other)
            if (p.contains(QLatin1String(word)))
                return false;
        static const QStringList password = {QStringLiteral("password"),     QStringLiteral("passwort"),
                                             QStringLiteral("mot de passe"), QStringLiteral("contraseña"),
                                             QStringLiteral("senha"),        QStringLiteral("wachtwoord"),
                                             QStringLiteral("пароль"),       QStringLiteral("hasło")};
        for (const QString& word : password)
            if (p.contains(word))
                return true;
        return false;
    }

    // After the login, every key exchange must present the key the caller accepted.
    void checkHostKey()
    {
        if (!hostKeyPinned || !hostKey || !session || !alive)
            return;
        ssh_key current = nullptr;
        if (ssh_get_server_publickey(session, &current) != SSH_OK || !current)
            return;
        const bool same = ssh_key_cmp(current, hostKey, SSH_KEY_CMP_PUBLIC) == 0;
        ssh_key_free(current);
        if (same)
            return;
        lose(QStringLiteral("Host key verification failed: the server presented another host key at a later key "
                            "exchange"));
        ssh_disconnect(session); // after lose(): it frees the session's channels
        cutSocket();
    }

    // Frees every part, while the session is still there (lost, closed or torn down).
    void detachParts()
    {
        auto gone = std::move(parts);
        parts.clear();
        for (const auto& part : gone)
            part->detach(session, alive);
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
    std::atomic<bool> waiting{false}; // the worker is in (or about to enter) its wait for work

    std::mutex socketMutex; // guards `socket` against shutdown() from the UI thread while it is freed
    int socket = -1;
    dev_t socketDevice = 0; // which socket `socket` is, to tell it from a later one given the same number
    ino_t socketInode = 0;

    ssh_session session = nullptr;
    bool alive = false;
    std::map<int, ssh_channel> channels;
    std::vector<std::shared_ptr<SshWorkerPart>> parts; // port forwards: their sockets live on this thread
    // The SFTP session's side on this thread (its bytes stay here, apart from `channels`).
    sftpsession::Channel sftp;
    std::chrono::milliseconds networkLimit{std::chrono::seconds(20)};
    ssh_key hostKey = nullptr;  // the server's key at the first key exchange; freed in teardown
    bool hostKeyPinned = false; // the caller accepted it: from now on every key exchange is checked against it
    int nextId = 1;
    std::atomic<qint64> undelivered{0};
    ssh_counter_struct traffic{}; // the session's socket counts (the SFTP channel tells reads that moved by them)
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

void SshChannel::connectNotify(const QMetaMethod& signal)
{
    if (!_backlog || _handOverQueued ||
        (signal != QMetaMethod::fromSignal(&SshChannel::received) &&
         signal != QMetaMethod::fromSignal(&SshChannel::finished)))
        return;
    // On the next turn: an owner connects its listeners one after the other.
    _handOverQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _handOverQueued = false;
            _flushBacklog();
        },
        Qt::QueuedConnection);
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
    _options = options;
    _worker = std::make_shared<SshWorker>(this);
    SshWorker* w = _worker.get();
    w->sftp.limit = options.sftpRequestTimeout;
    w->sftp.stepError = [w] { return w->stepError(); };
    // A job may come before the pump has seen the connection go (it notes the loss on its next turn): the channel
    // asks libssh too.
    w->sftp.alive = [w] { return w->session && w->alive && !sftpsession::connectionGone(w->session); };
    w->sftp.ended = [w](quint64 ending) { w->toUi([ending](SshConnection* c) { c->_sftpEnded(ending); }); };
    w->sftp.lost = [w](const QString& reason) { w->lose(reason); };
    w->networkLimit = options.networkTimeout;
    w->thread = std::thread([w] { w->run(); });
    QPointer<SshConnection> self(this);
    QElapsedTimer started;
    started.start();
    qint64 callerMs = 0;
    auto loginExpired = [&] { return started.elapsed() - callerMs > options.loginTimeout.count(); };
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
        ssh_set_counters(w.session, &w.traffic, nullptr);
        socket_t sock = fd;
        const QByteArray host = options.host.toUtf8();
        const QByteArray user = options.username.toUtf8();
        unsigned int port = options.port;
        // Each network step's own limit; the caller's time (the host-key question) is never inside one.
        const qint64 stepMs = std::max<qint64>(1, options.networkTimeout.count());
        long timeout = long(stepMs / 1000);
        long timeoutUsec = long(stepMs % 1000) * 1000;
        int no = 0;
        ssh_options_set(w.session, SSH_OPTIONS_FD, &sock);
        ssh_options_set(w.session, SSH_OPTIONS_HOST, host.constData());
        ssh_options_set(w.session, SSH_OPTIONS_PORT, &port);
        ssh_options_set(w.session, SSH_OPTIONS_USER, user.constData());
        ssh_options_set(w.session, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(w.session, SSH_OPTIONS_TIMEOUT_USEC, &timeoutUsec);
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
                     .arg(w.stepError()));
        w.alive = true;
        ssh_key serverKey = nullptr;
        if (ssh_get_server_publickey(w.session, &serverKey) != SSH_OK || !serverKey)
            fail(SshError::Kind::Connect, QStringLiteral("The server sent no host key"));
        w.hostKey = serverKey;
        unsigned char* hash = nullptr;
        size_t hashLength = 0;
        if (ssh_get_publickey_hash(serverKey, SSH_PUBLICKEY_HASH_MD5, &hash, &hashLength) != 0)
            fail(SshError::Kind::Connect, QStringLiteral("Cannot hash the host key"));
        SshHostKey out;
        out.md5 = QByteArray(reinterpret_cast<const char*>(hash), qsizetype(hashLength));
        ssh_clean_pubkey_hash(&hash);
        if (ssh_get_publickey_hash(serverKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != 0)
            fail(SshError::Kind::Connect, QStringLiteral("Cannot hash the host key"));
        out.sha256 = QByteArray(reinterpret_cast<const char*>(hash), qsizetype(hashLength));
        ssh_clean_pubkey_hash(&hash);
        out.algorithm = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(serverKey)));
        return out;
    });

    stillHere();
    bool trusted = false;
    QElapsedTimer asking; // the caller's time (the user at the question) is not the login's
    asking.start();
    const auto ask = [&]() -> QCoro::Task<> { trusted = hostKeyCheck ? co_await hostKeyCheck(key) : false; };
    const Caught checkFailed = co_await settle(ask());
    stillHere();
    callerMs += asking.elapsed();
    if (checkFailed) {
        _stopWorker(false);
        checkFailed.rethrow();
    }
    if (!trusted) {
        _stopWorker(false);
        throw SshError(SshError::Kind::HostKeyRejected, QStringLiteral("Host key verification failed"));
    }

    // Accepted: every later key exchange must present this key.
    _post([](SshWorker& w) { w.hostKeyPinned = true; });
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
        w.authFailed(rc);
        s.methods = ssh_userauth_list(w.session, nullptr);
        if (s.methods & SSH_AUTH_METHOD_PUBLICKEY) {
            for (auto& key : keys) {
                rc = ssh_userauth_publickey(w.session, nullptr, key.get());
                if (rc == SSH_AUTH_SUCCESS) {
                    s.done = true;
                    return s;
                }
                w.authFailed(rc);
                s.methods = ssh_userauth_list(w.session, nullptr);
            }
        }
        return s;
    });
    stillHere();
    if (loginExpired()) {
        _stopWorker(false);
        throw SshError(SshError::Kind::Timeout, QStringLiteral("Login timed out"));
    }

    if (!state.done && (state.methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)) && passwordRequest) {
        asking.restart();
        std::optional<QString> password = co_await passwordRequest();
        stillHere();
        callerMs += asking.elapsed();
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
                    w.authFailed(rc);
                }
                if (ssh_userauth_list(w.session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) {
                    const int rc = w.keyboardInteractive(pw.bytes);
                    if (rc == SSH_AUTH_SUCCESS)
                        return true;
                    if (rc == SSH_AUTH_ERROR)
                        fail(SshError::Kind::Auth, QStringLiteral("Authentication failed: %1").arg(w.stepError()));
                }
                return false;
            });
            stillHere();
        }
    }
    if (loginExpired() && !state.done) {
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
            fail(SshError::Kind::Channel, QStringLiteral("Cannot open a channel: %1").arg(w.stepError()));
        }
        std::unique_ptr<ssh_channel_struct, decltype(&ssh_channel_free)> owned(ch, &ssh_channel_free);
        if (pty) {
            const QByteArray term = pty->term.toUtf8();
            if (ssh_channel_request_pty_size(ch, term.constData(), pty->columns, pty->rows) != SSH_OK)
                fail(SshError::Kind::Channel, QStringLiteral("The server refused a terminal: %1").arg(w.stepError()));
        }
        const QByteArray cmd = command.toUtf8();
        const int rc = cmd.isEmpty() ? ssh_channel_request_shell(ch) : ssh_channel_request_exec(ch, cmd.constData());
        if (rc != SSH_OK)
            fail(SshError::Kind::Channel, QStringLiteral("The server refused the command: %1").arg(w.stepError()));
        const int id = w.nextId++;
        w.channels[id] = owned.release();
        return id;
    });
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openShell(Pty pty)
{
    return startCommand(QString(), std::move(pty));
}

QCoro::Task<SshExecResult> SshConnection::exec(QString command, std::chrono::milliseconds limit, qsizetype maxOutput)
{
    std::unique_ptr<SshChannel> channel = co_await startCommand(command, std::nullopt);
    struct Collected {
        SshExecResult result;
        bool overflowed = false;
    };
    auto collected = std::make_shared<Collected>();
    SshChannel* ch = channel.get();
    QObject::connect(ch, &SshChannel::received, ch, [collected, ch, maxOutput](const QByteArray& bytes, bool isStderr) {
        if (collected->overflowed)
            return;
        SshExecResult& r = collected->result;
        if (r.stdoutBytes.size() + r.stderrBytes.size() + bytes.size() > maxOutput) {
            // Nothing more is read: the channel ends, and with it the wait below.
            collected->overflowed = true;
            r = {};
            ch->close();
            return;
        }
        (isStderr ? r.stderrBytes : r.stdoutBytes).append(bytes);
    });
    collected->result.exitCode = -1;
    QObject::connect(ch, &SshChannel::finished, ch, [collected](int status) { collected->result.exitCode = status; });
    if (!channel->isFinished()) {
        const bool waited = co_await waitForSignal(
            ch, &SshChannel::finished,
            limit == std::chrono::milliseconds::max() ? std::nullopt : std::optional<std::chrono::milliseconds>(limit));
        if (!waited && !channel->isFinished())
            throw SshError(SshError::Kind::Timeout, QStringLiteral("The command did not end in time"));
    }
    if (collected->overflowed)
        throw SshError(SshError::Kind::TooMuchOutput,
                       QStringLiteral("The output of %1 passed %2 bytes").arg(command.left(80)).arg(maxOutput));
    SshExecResult out = collected->result;
    out.exitCode = execExitStatus(out.exitCode, command);
    co_return out;
}

// ---- work beside the channels (port forwards)

QCoro::Task<> SshConnection::attachPart(std::shared_ptr<SshWorkerPart> part)
{
    return _call<void>([part](SshWorker& w) {
        w.requireSession();
        part->attach(w.session);
        w.parts.push_back(part);
    });
}

QCoro::Task<> SshConnection::detachPart(std::shared_ptr<SshWorkerPart> part)
{
    if (!_worker)
        co_return; // the worker freed it when it stopped
    try {
        co_await _call<void>([part](SshWorker& w) {
            const auto it = std::find(w.parts.begin(), w.parts.end(), part);
            if (it == w.parts.end())
                return;
            w.parts.erase(it);
            part->detach(w.session, w.session && w.alive);
        });
    } catch (const SshError&) {
        // the worker stopped meanwhile and freed it
    }
}

// ---- SFTP (SftpSession's channel on the worker; SftpSession.cpp holds the rest)

SftpSession* SshConnection::sftp()
{
    if (!_sftp)
        _sftp = new SftpSession(this);
    return _sftp;
}

namespace {

void postSftp(SshWorker* worker, std::function<void(sftpsession::Channel*)> job)
{
    if (!worker) {
        job(nullptr);
        return;
    }
    worker->post([job = std::move(job)](SshWorker* w) {
        if (w) {
            w->sftp.session = w->session;
            w->sftp.traffic = &w->traffic;
        }
        job(w ? &w->sftp : nullptr);
    });
}

} // namespace

void SshConnection::_postSftp(std::function<void(sftpsession::Channel*)> job)
{
    postSftp(_worker.get(), std::move(job));
}

SshConnection::SftpPoster SshConnection::_sftpPoster() const
{
    return
        [worker = _worker](std::function<void(sftpsession::Channel*)> job) { postSftp(worker.get(), std::move(job)); };
}

quint64 SshConnection::_sftpEndings() const
{
    return _worker ? _worker->sftp.endings.load() : 0;
}

void SshConnection::_sftpEnded(quint64 ending)
{
    if (_sftp)
        _sftp->_ended(ending);
}

QCoro::Task<> SshConnection::close()
{
    if (!_worker)
        co_return;
    _closing = true;
    QPointer<SshConnection> self(this);
    // The disconnect itself runs on the worker; joining then only waits for a thread that is ending.
    // A server that no longer reads could hold the goodbye up: past half a second the socket is cut, which
    // ends whatever libssh waits for, so close() returns within a second whatever the server does.
    QTimer::singleShot(std::chrono::milliseconds(500), this, [worker = _worker] { worker->cutSocket(); });
    auto bye = _call<void>([](SshWorker& w) {
        w.detachParts();
        w.sftp.shutdown(SshError::Kind::Closed, QStringLiteral("the connection was closed"));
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
    _sftpEnded(std::numeric_limits<quint64>::max()); // every channel, the one starting too
    _closing = false;
}

// What came before the channel's object existed, and what comes until someone listens to it, waits in its backlog
// and is handed on in order on the turn after the first listener connects (SshChannel::connectNotify).
void SshConnection::_adopt(SshChannel* channel)
{
    _channels.insert(channel->_id, channel);
    channel->_backlog = std::make_unique<SshChannel::Backlog>(_early.take(channel->_id));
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
    // Once the worker was stopped by this side, a loss it saw on the way out is our own doing.
    if (!_closing && _worker)
        emit disconnected(reason);
}

namespace {

// A coroutine with its input as a parameter: a coroutine lambda's captures would die with the lambda.
QCoro::Task<std::optional<QString>> openPassword(std::shared_ptr<const HostSecrets> secrets)
{
    std::optional<QString> password =
        secrets ? secrets->openText(HostSecrets::Field::password) : std::optional<QString>();
    if (!password || password->isEmpty())
        co_return std::nullopt;
    co_return password;
}

} // namespace

SshConnection::PasswordRequest SshConnection::passwordFrom(std::shared_ptr<const HostSecrets> secrets)
{
    return [secrets = std::move(secrets)] { return openPassword(secrets); };
}

} // namespace korvane
