/*
 * Carries TCP connections through an SSH session: from a local listener to a fixed target, from a
 * local SOCKS 5 listener to the target each client names, or from a port on the server to a local
 * port. ForwardEngine does the work on the connection's worker thread: attach opens the listener,
 * each pump takes new connections and moves every one a step further, and detach frees all
 * handles. PortForward is the owner's handle; it shares the engine and meets it only through the
 * bound port, an atomic count and a mutex-guarded pointer for failure reports. Bytes pass through
 * two bounded queues per connection, so a slow side holds back the fast one.
 */
#include "services/ssh/PortForward.h"

#include <QMetaObject>

#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChunk = 64 * 1024;                          // most bytes taken from a socket or a channel at once
constexpr int kAcceptsPerPump = 64;                        // new connections taken per round, so the others keep moving
// With 64 KiB chunks this lets one connection read at most 1 MiB from its socket and 1 MiB from
// its channel per round, so a bulk transfer cannot starve the others.
constexpr int kChunksPerPump = 16;                         // chunks moved per connection and direction per round
constexpr auto kAbandonedLimit = std::chrono::seconds(15); // an abandoned channel open is dropped after this

// SOCKS 5 (RFC 1928)
namespace socks {
constexpr quint8 Version = 5;
constexpr quint8 NoAuth = 0x00;
constexpr quint8 NoAcceptable = 0xFF;
constexpr quint8 Connect = 0x01;
constexpr quint8 IPv4 = 0x01;
constexpr quint8 Domain = 0x03;
constexpr quint8 IPv6 = 0x04;
enum Reply : quint8 {
    Succeeded = 0x00,
    GeneralFailure = 0x01,
    ConnectionRefused = 0x05,
    HostUnreachable = 0x04,
    TtlExpired = 0x06,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};
QByteArray reply(quint8 code)
{
    const char bytes[10] = {char(Version), char(code), 0, char(IPv4), 0, 0, 0, 0, 0, 0};
    return QByteArray(bytes, sizeof bytes);
}
} // namespace socks

[[noreturn]] void fail(const QString& message)
{
    throw SshError(SshError::Kind::Channel, message);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sets the caller's variable to -1, so a second call on the same descriptor does nothing and
// cannot close a number the kernel has meanwhile given to another file.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A listening TCP socket on host:port (an IP literal or a name such as "localhost"), non-blocking.
int listenOn(const QString& host, quint16 port, quint16* bound)
{
    addrinfo hints{};
    // Either address family may come back. The loop below tries the results in order and keeps the
    // first that binds, so a name with several addresses is listened on at one of them only.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
    if (rc != 0 || !found)
        fail(QStringLiteral("Cannot listen on %1:%2: %3").arg(host).arg(port).arg(QString::fromUtf8(gai_strerror(rc))));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // Reported when no result gets as far as a failing call; otherwise the error of the last
    // address tried is shown.
    int lastError = EADDRNOTAVAIL;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Lets a forward be started again on the same port while old connections of that port
        // still linger in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            lastError = errno;
            closeFd(fd);
            continue;
        }
        // The port is read back from the socket because a request for port 0 makes the kernel
        // choose one.
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        *bound = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        return fd;
    }
    fail(QStringLiteral("Cannot listen on %1:%2: %3").arg(host).arg(port).arg(errnoText(lastError)));
}

std::pair<QString, quint16> peerOf(const sockaddr_storage& peer)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return {QString::fromLatin1(text), ntohs(in6->sin6_port)};
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    return {QString::fromLatin1(text), ntohs(in4->sin_port)};
}

// One queue of chunks as they arrived, written out from its front.
struct ChunkQueue {
    std::deque<QByteArray> chunks;
    // Bytes of the front chunk already written. A partial write moves this offset instead of
    // copying the rest: of a 1000-byte chunk, after 400 were sent, front() points at byte 400 and
    // frontLeft() is 600.
    qsizetype sentOfFront = 0;
    // Unsent bytes of all chunks together, the figure compared with queueLimit; push and consume
    // must both keep it in step.
    qsizetype bytes = 0;

    // front(), frontLeft() and consume() need a queue that is not empty, so callers test this
    // first.
    bool empty() const { return chunks.empty(); }
    void push(QByteArray chunk)
    {
        bytes += chunk.size();
        chunks.push_back(std::move(chunk));
    }
    const char* front() const { return chunks.front().constData() + sentOfFront; }
    qsizetype frontLeft() const { return chunks.front().size() - sentOfFront; }
    // n must not exceed frontLeft(): the chunk is dropped only when the offset meets its size
    // exactly, and a write never spans two chunks.
    void consume(qsizetype n)
    {
        sentOfFront += n;
        bytes -= n;
        if (sentOfFront == chunks.front().size()) {
            chunks.pop_front();
            sentOfFront = 0;
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The part that runs on the worker thread.

struct ForwardEngine : SshWorkerPart {
    // A remote forward goes from Connecting to Piping, a local one from Opening to Piping, and a
    // SOCKS one through Greeting, Request and Opening to Piping. No phase is ever entered again.
    enum class Phase {
        Connecting, // remote: our TCP connect to the local port is under way
        Greeting,   // SOCKS: waiting for the method offer
        Request,    // SOCKS: waiting for the request
        Opening,    // the channel is being opened
        Piping,
    };
    // Owns its descriptor and channel, but has no destructor: freeConn must run before an entry
    // leaves the list, or both leak.
    struct Conn {
        int fd = -1;
        ssh_channel channel = nullptr;
        Phase phase = Phase::Piping;
        ChunkQueue toChannel;
        ChunkQueue toSocket;
        bool socketEnded = false; // the socket's input ended
        bool eofSent = false;     // ... and the channel was told
        bool channelEnded = false;
        bool socketShut = false;
        // Only a mark. The entry stays in the list until the end of pump, so code that sets it may
        // go on using the connection.
        bool done = false;
        bool overLimit = false; // SOCKS: accepted while the limit was reached
        QByteArray setup;       // SOCKS: greeting and request bytes read so far
        // Set once at accept and not extended: greeting, request and channel opening share this
        // one limit. Used by SOCKS connections only.
        Clock::time_point deadline;
        QByteArray targetHost;
        quint16 targetPort = 0;
        QByteArray originHost;
        quint16 originPort = 0;
    };
    struct Abandoned {
        ssh_channel channel;
        Clock::time_point since;
    };

    explicit ForwardEngine(PortForward::Options options)
        : options(std::move(options))
    {}
    ~ForwardEngine() override
    {
        // Only when never attached or already detached: nothing of libssh is left here.
        closeFd(listenFd);
        for (auto& c : conns)
            closeFd(c.fd);
    }

    // ---- SshWorkerPart (worker thread)

    void attach(ssh_session_struct* session) override
    {
        // The options change sides with the kind: here bindHost and targetPort name the listener
        // on the server and localPort the local service, while for the other kinds bindHost and
        // localPort name the local listener.
        if (options.kind == ForwardKind::remote) {
            const QByteArray address = options.bindHost.toUtf8();
            int bound = 0;
            if (ssh_channel_listen_forward(session, address.constData(), options.targetPort, &bound) != SSH_OK)
                fail(QStringLiteral("Remote SSH server refused remote port forwarding."));
            // The server reports a port only when it was asked to choose one (port 0), so a fixed
            // request keeps its own number.
            boundPort = options.targetPort != 0 ? options.targetPort : quint16(bound);
            remoteListening = true;
            return;
        }
        listenFd = listenOn(options.bindHost, options.localPort, &boundPort);
    }

    void addPollFds(ssh_session_struct* session, std::vector<pollfd>& fds) override
    {
        if (listenFd >= 0)
            fds.push_back({listenFd, POLLIN, 0});
        for (const Conn& c : conns) {
            if (c.fd < 0 || c.done)
                continue;
            // Stays 0 while the channel opens, and the socket is then left out of the poll:
            // nothing may be read from it yet, and waiting input would end every poll at once.
            short events = 0;
            if (c.phase == Phase::Connecting)
                events = POLLOUT;
            else if (c.phase == Phase::Greeting || c.phase == Phase::Request)
                events = POLLIN;
            else if (c.phase == Phase::Piping) {
                // A full queue stops the wait for input, which leaves the data in the kernel and
                // slows the sender down. The test must match the one in pipe(), otherwise the poll
                // would return at once for bytes that nobody takes.
                if (!c.socketEnded && c.toChannel.bytes < options.queueLimit)
                    events |= POLLIN;
                // Asked for only with bytes waiting, since an idle socket is nearly always
                // writable and would keep the loop spinning.
                if (!c.toSocket.empty())
                    events |= POLLOUT;
            }
            if (events)
                fds.push_back({c.fd, events, 0});
        }
        // libssh keeps what the kernel did not take: wake up when the socket can take more.
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
            fds.push_back({ssh_get_fd(session), POLLOUT, 0});
    }

    bool pump(ssh_session_struct* session) override
    {
        // Every libssh call of the round must return at once, because one that waits would stall
        // all connections; blocking mode is set again before the return.
        ssh_set_blocking(session, 0);
        bool moved = false;
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
            ssh_blocking_flush(session, 0);
        // Runs before new local connections are accepted, because for local and SOCKS forwards it
        // does its work only while the list is empty.
        moved |= takeIncoming(session);
        moved |= acceptLocal(session);
        for (Conn& c : conns)
            moved |= pumpConn(session, c);
        moved |= settleAbandoned();
        const auto before = conns.size();
        // Finished connections are removed only here, after the loop, so no step above invalidates
        // the entry being worked on.
        conns.remove_if([this](Conn& c) {
            if (!c.done)
                return false;
            freeConn(c, true);
            return true;
        });
        if (conns.size() != before) {
            moved = true;
            open.store(int(conns.size()));
        }
        ssh_set_blocking(session, 1);
        return moved;
    }

    // With alive false the session can no longer carry messages, so handles are only freed and
    // nothing is sent. Members are reset on the way, so the destructor finds nothing left to
    // close.
    void detach(ssh_session_struct* session, bool alive) override
    {
        if (alive)
            ssh_set_blocking(session, 0);
        closeFd(listenFd); // no connection is accepted during the close
        if (remoteListening && alive) {
            // Sent without waiting for the answer.
            const QByteArray address = options.bindHost.toUtf8();
            // Uses the bound port rather than the requested one, since with a request for port 0
            // only the bound one names the listener.
            ssh_channel_cancel_forward(session, address.constData(), boundPort);
        }
        remoteListening = false;
        for (Conn& c : conns)
            freeConn(c, alive);
        conns.clear();
        for (Abandoned& a : abandoned)
            ssh_channel_free(a.channel);
        abandoned.clear();
        open.store(0);
        if (alive)
            ssh_set_blocking(session, 1);
    }

    // ---- the data path

    void freeConn(Conn& c, bool alive)
    {
        if (c.channel) {
            // The close message has to go out before the free, while the handle still exists.
            if (alive && ssh_channel_is_open(c.channel))
                ssh_channel_close(c.channel);
            ssh_channel_free(c.channel);
            c.channel = nullptr;
        }
        closeFd(c.fd);
    }

    void failed(Conn& c, const QString& why)
    {
        c.done = true;
        report(why);
    }

    void report(const QString& why)
    {
        // The lock is held while the event is posted, and ~PortForward clears the pointer under
        // the same lock, so the target cannot vanish in between. The signal itself is emitted
        // later on the target's own thread; Qt drops the event if the target is destroyed first.
        std::lock_guard lock(relayMutex);
        if (PortForward* target = relay)
            QMetaObject::invokeMethod(
                target, [target, why] { emit target->connectionFailed(why); }, Qt::QueuedConnection);
    }

    // remote: channels the server opens for connections to its port. Also lets libssh take the packets that
    // arrived, when no channel reads (a drop of the connection is seen this way).
    bool takeIncoming(ssh_session session)
    {
        // (Only while no channel of a local or SOCKS forward reads: the call replaces libssh's last error text,
        // which a refused channel open still has to give.)
        if (options.kind != ForwardKind::remote && !conns.empty())
            return false;
        bool moved = false;
        for (int i = 0; i < kAcceptsPerPump; ++i) {
            int port = 0;
            char* origin = nullptr;
            int originPort = 0;
            // A timeout of 0 makes this a plain look: null means that no channel is waiting now.
            // The origin text is allocated by libssh and must be freed even though it is not used.
            ssh_channel ch = ssh_channel_open_forward_port(session, 0, &port, &origin, &originPort);
            if (origin)
                ssh_string_free_char(origin);
            if (!ch)
                break;
            moved = true;
            if (options.kind != ForwardKind::remote || !remoteListening) {
                ssh_channel_close(ch); // nothing of ours asked for it
                ssh_channel_free(ch);
                continue;
            }
            Conn c;
            c.channel = ch;
            c.phase = Phase::Connecting;
            // The local end is always IPv4 loopback, so a service that listens on ::1 only is not
            // reached.
            c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(options.localPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // When socket() failed, connect is skipped and errno still holds the reason, so both
            // failures share the branch below.
            const int rc = c.fd < 0 ? -1 : ::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (rc == 0) {
                c.phase = Phase::Piping;
            } else if (errno != EINPROGRESS) {
                // Saved before push_back, which may allocate and change errno.
                const int error = errno;
                // Listed although it failed, so that the clean-up in pump closes its channel and
                // socket like any other.
                conns.push_back(std::move(c));
                failed(
                    conns.back(),
                    QStringLiteral("Cannot connect to 127.0.0.1:%1: %2").arg(options.localPort).arg(errnoText(error)));
                continue;
            }
            conns.push_back(std::move(c));
        }
        open.store(int(conns.size()));
        return moved;
    }

    bool acceptLocal(ssh_session session)
    {
        if (listenFd < 0)
            return false;
        bool moved = false;
        for (int i = 0; i < kAcceptsPerPump; ++i) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd =
                ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // No more clients and a real error look alike here: the round ends and the next pump
            // tries again.
            if (fd < 0)
                break;
            moved = true;
            // Switches off Nagle's delay, so small writes such as single keystrokes are passed on
            // at once.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn c;
            c.fd = fd;
            if (options.kind == ForwardKind::dynamic) {
                c.phase = Phase::Greeting;
                c.deadline = Clock::now() + options.socksSetupLimit;
                // Clients over the limit are still accepted, to get a proper SOCKS refusal after
                // their request. With a limit of 10, the 11th is marked; once the list holds 20
                // entries, further ones are closed without an answer.
                c.overLimit = socksClients() >= options.socksMaxClients;
                if (c.overLimit && int(conns.size()) >= 2 * options.socksMaxClients) {
                    ::close(fd); // a flood beyond the limit is not even answered
                    continue;
                }
            } else {
                const auto [host, port] = peerOf(peer);
                c.targetHost = options.targetHost.toUtf8();
                c.targetPort = options.targetPort;
                c.originHost = host.toUtf8();
                c.originPort = port;
                // A null result is not tested here; openChannel treats it as a failed open.
                c.channel = ssh_channel_new(session);
                c.phase = Phase::Opening;
            }
            conns.push_back(std::move(c));
        }
        open.store(int(conns.size()));
        return moved;
    }

    // Leaves out the clients marked over the limit, or those waiting for their refusal would keep
    // the count high and block new clients.
    int socksClients() const
    {
        int n = 0;
        for (const Conn& c : conns)
            if (!c.overLimit && !c.done)
                ++n;
        return n;
    }

    // SOCKS: a failure reply, then the connection closes.
    void refuse(Conn& c, quint8 code)
    {
        const QByteArray r = socks::reply(code);
        // One attempt without waiting: a client that does not take the 10 bytes loses the reply,
        // but cannot hold up the worker. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        [[maybe_unused]] auto n = ::send(c.fd, r.constData(), size_t(r.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        c.done = true;
    }

    // Reads the greeting and the request; true when anything moved.
    bool socksSetup(ssh_session session, Conn& c)
    {
        char buffer[512];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // An end of input counts as leaving here, even if the client only closed its sending half;
        // once piping, the same event is passed on as a half-close.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.done = true; // gone before the set-up ended
            return true;
        }
        if (n > 0)
            c.setup.append(buffer, n);
        // The longest greeting is 2 + 255 = 257 bytes and the longest request 4 + 1 + 255 + 2 =
        // 262, together 519.
        if (c.setup.size() > 1024) { // longer than any greeting and request together
            c.done = true;
            return true;
        }
        const auto* b = reinterpret_cast<const quint8*>(c.setup.constData());
        const qsizetype have = c.setup.size();
        if (c.phase == Phase::Greeting) {
            // Incomplete input stays in setup and is parsed again from its start when more
            // arrives; the return value only says whether bytes came in.
            if (have < 2)
                return n > 0;
            if (b[0] != socks::Version) {
                c.done = true; // not SOCKS 5: malformed
                return true;
            }
            const int methods = b[1];
            // The second byte counts the methods offered: 05 02 00 02 is complete at 4 bytes and
            // offers 0x00, so it is accepted.
            if (have < 2 + methods)
                return n > 0;
            bool noAuth = false;
            for (int i = 0; i < methods; ++i)
                noAuth = noAuth || b[2 + i] == socks::NoAuth;
            const char answer[2] = {char(socks::Version), char(noAuth ? socks::NoAuth : socks::NoAcceptable)};
            [[maybe_unused]] auto sent = ::send(c.fd, answer, 2, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (!noAuth) {
                c.done = true;
                return true;
            }
            c.setup.remove(0, 2 + methods);
            c.phase = Phase::Request;
            // The request may have come in the same read as the greeting, so it is tried at once;
            // waiting for the socket to become readable could wait for bytes already taken. The
            // result is true in any case, because the greeting was answered.
            return socksRequest(session, c) || true;
        }
        return socksRequest(session, c) || n > 0;
    }

    // Returns false while the request is incomplete and removes nothing until all of it is there,
    // so each call can parse from byte 0.
    bool socksRequest(ssh_session session, Conn& c)
    {
        const auto* b = reinterpret_cast<const quint8*>(c.setup.constData());
        const qsizetype have = c.setup.size();
        if (have < 4)
            return false;
        if (b[0] != socks::Version) {
            refuse(c, socks::GeneralFailure);
            return true;
        }
        if (b[1] != socks::Connect) {
            refuse(c, socks::CommandNotSupported);
            return true;
        }
        qsizetype addressEnd = 0;
        QByteArray host;
        if (b[3] == socks::IPv4) {
            addressEnd = 4 + 4;
            if (have < addressEnd + 2)
                return false;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, b + 4, text, sizeof text);
            host = text;
        } else if (b[3] == socks::IPv6) {
            addressEnd = 4 + 16;
            if (have < addressEnd + 2)
                return false;
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, b + 4, text, sizeof text);
            host = text;
        } else if (b[3] == socks::Domain) {
            if (have < 5)
                return false;
            // One length byte precedes the name. For the 11 letters of example.com the address
            // ends at 5 + 11 = 16, the port is in bytes 16 and 17, and 18 bytes are needed.
            const int length = b[4];
            if (length == 0) {
                c.done = true; // malformed
                return true;
            }
            addressEnd = 5 + length;
            if (have < addressEnd + 2)
                return false;
            host = c.setup.mid(5, length);
            // libssh gets the name as a C string, which would end at an inner zero byte and open a
            // different host from the one requested.
            if (host.contains('\0')) {
                c.done = true;
                return true;
            }
        } else {
            refuse(c, socks::AddressTypeNotSupported);
            return true;
        }
        // The port comes in network order: bytes 0x01 0xBB give 256 + 187 = 443.
        const quint16 port = quint16((b[addressEnd] << 8) | b[addressEnd + 1]);
        c.setup.remove(0, addressEnd + 2); // what is left came with the request: it follows the success reply
        // The refusal waits until here because a SOCKS reply code can only answer a complete
        // request.
        if (c.overLimit) {
            refuse(c, socks::ConnectionRefused);
            return true;
        }
        c.targetHost = host;
        c.targetPort = port;
        // The server is told a fixed origin for SOCKS clients, not their real address and port.
        c.originHost = "localhost";
        c.originPort = 0;
        c.channel = ssh_channel_new(session);
        c.phase = Phase::Opening;
        return true;
    }

    // Called again in every round with the same arguments until the open is settled; SSH_AGAIN
    // means that the server has not answered yet.
    bool openChannel(ssh_session session, Conn& c)
    {
        const int rc = c.channel ? ssh_channel_open_forward(c.channel, c.targetHost.constData(), c.targetPort,
                                                            c.originHost.constData(), c.originPort)
                                 : SSH_ERROR;
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK) {
            // libssh's text, unless a later call of this round has replaced it with its own "no error"
            const QString why = ssh_get_error_code(session) == SSH_NO_ERROR
                ? QString()
                : QString::fromUtf8(ssh_get_error(session)).trimmed();
            // The SOCKS client gets one general code for every cause, while the detailed text goes
            // to the owner through failed().
            if (options.kind == ForwardKind::dynamic)
                refuse(c, socks::HostUnreachable);
            failed(c,
                   QStringLiteral("The server refused to open %1:%2%3")
                       .arg(QString::fromUtf8(c.targetHost))
                       .arg(c.targetPort)
                       .arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            return true;
        }
        // From here on pipe() takes over. The success reply enters the queue before the channel is
        // first read, so it always reaches the client ahead of the target's data.
        c.phase = Phase::Piping;
        if (options.kind == ForwardKind::dynamic) {
            const QByteArray ok = socks::reply(socks::Succeeded);
            // The socket takes 10 bytes at once; what it does not take waits in the queue like any other.
            c.toSocket.push(ok);
            // Bytes the client sent right behind its request are the first data for the target and
            // must precede what pipe() reads from the socket.
            if (!c.setup.isEmpty())
                c.toChannel.push(std::exchange(c.setup, QByteArray()));
        }
        return true;
    }

    bool pumpConn(ssh_session session, Conn& c)
    {
        if (c.done)
            return false;
        switch (c.phase) {
        case Phase::Connecting: {
            // A non-blocking connect is over once the socket becomes writable, whether it worked
            // or not; SO_ERROR below tells which.
            pollfd p{c.fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0)
                return false;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                failed(
                    c,
                    QStringLiteral("Cannot connect to 127.0.0.1:%1: %2").arg(options.localPort).arg(errnoText(error)));
                return true;
            }
            c.phase = Phase::Piping;
            return true;
        }
        case Phase::Greeting:
        case Phase::Request:
            if (Clock::now() >= c.deadline) {
                refuse(c, socks::TtlExpired);
                return true;
            }
            return socksSetup(session, c);
        case Phase::Opening:
            // Only SOCKS connections carry a deadline; a local forward waits for the server's
            // answer without a limit of its own.
            if (options.kind == ForwardKind::dynamic && Clock::now() >= c.deadline) {
                refuse(c, socks::TtlExpired);
                // The channel moves to the abandoned list and the pointer is cleared, otherwise
                // freeConn would free it during the same pump while settleAbandoned still uses it.
                abandoned.push_back({c.channel, Clock::now()}); // its open may still be answered: closed then
                c.channel = nullptr;
                return true;
            }
            return openChannel(session, c);
        case Phase::Piping:
            return pipe(c);
        }
        return false;
    }

    // Each direction first fills its queue and then drains it, so bytes can cross in a single
    // round. An end of input is passed on only when the queue before it is empty, and the other
    // direction keeps running meanwhile.
    bool pipe(Conn& c)
    {
        bool moved = false;
        // One buffer per worker thread, too large for comfort on the stack. Both directions can
        // share it because each read is copied into its queue at once.
        static thread_local char buffer[kChunk];
        // socket -> queue
        for (int i = 0; i < kChunksPerPump && !c.socketEnded && c.toChannel.bytes < options.queueLimit; ++i) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                c.toChannel.push(QByteArray(buffer, qsizetype(n)));
                moved = true;
                continue;
            }
            if (n == 0) {
                c.socketEnded = true;
                moved = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.done = true;
                return true;
            }
            break;
        }
        // queue -> channel, as far as the window takes it
        while (!c.toChannel.empty()) {
            // Never offers more than the server has room for: with a 65536-byte chunk and a window
            // of 20000, 20000 bytes go out and 45536 wait at the front of the queue.
            const uint32_t window = ssh_channel_window_size(c.channel);
            if (window == 0)
                break;
            const qsizetype n = std::min<qsizetype>(c.toChannel.frontLeft(), qsizetype(window));
            const int rc = ssh_channel_write(c.channel, c.toChannel.front(), uint32_t(n));
            if (rc == SSH_ERROR) {
                c.done = true;
                return true;
            }
            if (rc <= 0)
                break;
            c.toChannel.consume(rc);
            moved = true;
        }
        // Sent only after the last queued byte, since no data may follow an EOF on the channel.
        // The target can still answer after it.
        if (c.socketEnded && c.toChannel.empty() && !c.eofSent) {
            ssh_channel_send_eof(c.channel);
            c.eofSent = true;
            moved = true;
        }
        // channel -> queue
        for (int i = 0; i < kChunksPerPump && !c.channelEnded && c.toSocket.bytes < options.queueLimit; ++i) {
            const int n = ssh_channel_read_nonblocking(c.channel, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.toSocket.push(QByteArray(buffer, n));
                moved = true;
                continue;
            }
            // A read of 0 is ambiguous: it is the end only when the channel says so, otherwise
            // there is just no data at the moment.
            if (n == SSH_EOF || (n == 0 && (ssh_channel_is_eof(c.channel) || ssh_channel_is_closed(c.channel)))) {
                c.channelEnded = true;
                moved = true;
            } else if (n == SSH_ERROR) {
                c.done = true;
                return true;
            }
            break;
        }
        // queue -> socket, as far as it takes it
        while (!c.toSocket.empty()) {
            const ssize_t n =
                ::send(c.fd, c.toSocket.front(), size_t(c.toSocket.frontLeft()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.toSocket.consume(n);
                moved = true;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.done = true; // the client went away
                return true;
            }
            break;
        }
        // Passes the server's end of data on as a half-close, so the client reads everything and
        // then sees the end, but can still send.
        if (c.channelEnded && c.toSocket.empty() && !c.socketShut) {
            ::shutdown(c.fd, SHUT_WR);
            c.socketShut = true;
            moved = true;
        }
        // Done when both directions have ended, or when the channel is closed altogether and the
        // client has been given all its data; in that case its own end need not be awaited.
        if ((c.socketShut && c.eofSent) || (c.socketShut && ssh_channel_is_closed(c.channel))) {
            c.done = true;
            moved = true;
        }
        return moved;
    }

    // Channels whose SOCKS client was answered with "TTL expired" while they opened: closed once they open.
    bool settleAbandoned()
    {
        bool moved = false;
        for (auto it = abandoned.begin(); it != abandoned.end();) {
            // Repeating the call only continues the open already under way, so the empty target is
            // not used for a new request.
            const int rc = ssh_channel_open_forward(it->channel, "", 0, "", 0);
            if (rc == SSH_AGAIN && Clock::now() - it->since < kAbandonedLimit) {
                ++it;
                continue;
            }
            // Reached on success, on an error, or after 15 seconds without an answer. Only an
            // opened channel needs a close message; the handle is freed in all three cases.
            if (rc == SSH_OK)
                ssh_channel_close(it->channel);
            ssh_channel_free(it->channel);
            it = abandoned.erase(it);
            moved = true;
        }
        return moved;
    }

    PortForward::Options options;
    // Stays -1 for a remote forward, whose listener is on the server; acceptLocal and addPollFds
    // test for that.
    int listenFd = -1;
    quint16 boundPort = 0;
    bool remoteListening = false;
    std::list<Conn> conns;
    std::list<Abandoned> abandoned;
    // Written on the worker and read by openConnections() on the owner's thread, hence atomic. It
    // counts every listed connection, including those still being set up or about to be refused.
    std::atomic<int> open{0};
    std::mutex relayMutex;
    PortForward* relay = nullptr; // where failures are told; cleared when the object goes
};

// ---------------------------------------------------------------------------------------------------------

PortForward::PortForward(SshConnection& connection, std::shared_ptr<ForwardEngine> engine)
    : _connection(&connection)
    , _engine(std::move(engine))
    , _boundPort(_engine->boundPort)
{
    // The engine is already attached and may be running, so the pointer is set under the lock.
    // Failures before this moment find no target and are not reported.
    std::lock_guard lock(_engine->relayMutex);
    _engine->relay = this;
}

PortForward::~PortForward()
{
    {
        // Must come first: after this block the worker can no longer post to this object, even
        // though the engine lives on until its detach is done.
        std::lock_guard lock(_engine->relayMutex);
        _engine->relay = nullptr;
    }
    // Freed on the worker without waiting here (the task runs on by itself and cannot fail).
    if (!_closed && _connection) [[maybe_unused]]
        auto detaching = _connection->detachPart(_engine);
}

QCoro::Task<std::unique_ptr<PortForward>> PortForward::start(SshConnection& connection, Options options)
{
    auto engine = std::make_shared<ForwardEngine>(std::move(options));
    // The caller's reference may dangle after the co_await, so this guarded pointer is tested
    // before the connection is used again.
    QPointer<SshConnection> alive(&connection);
    // If attaching fails, for instance because the port is taken, the error leaves through here
    // and no PortForward is created.
    co_await connection.attachPart(engine);
    if (!alive) // gone meanwhile: its worker freed the part
        throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
    co_return std::unique_ptr<PortForward>(new PortForward(connection, std::move(engine)));
}

QCoro::Task<> PortForward::close()
{
    if (_closed)
        co_return;
    // Set before the wait, so neither a second close() nor the destructor detaches again. A second
    // call therefore returns at once, perhaps before the first has finished.
    _closed = true;
    if (_connection)
        co_await _connection->detachPart(_engine);
}

int PortForward::openConnections() const
{
    return _engine->open.load();
}

} // namespace korvane
