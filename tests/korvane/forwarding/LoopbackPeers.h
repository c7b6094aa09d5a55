/*
 * Gives a test both ends of a TCP connection without an event loop. A Peer listens on a port the
 * system picks, runs one accepting thread and one more per connection, and its mode decides what
 * _serve() does with the bytes. Its counters are atomics, which the test reads while those threads
 * write; its destructor wakes the threads by shutting their sockets down and then joins them.
 * RawClient works on the caller's thread, and the SOCKS helpers build byte strings to send or to
 * compare with an answer.
 */
#pragma once

// Loopback TCP peers for the forwarding tests and the bench, each on threads of its own (the test thread may
// block on its clients meanwhile): an echo server that answers in upper case, a source that sends a fixed
// number of bytes to every connection and closes, a sink that counts, and a one-page HTTP server. Plus a
// blocking raw client and the count of this process's open descriptors.

#include <QByteArray>
#include <QDir>
#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace loopback {

inline int openFdCount()
{
    // Linux lists a process's descriptors in this directory. QDir::System is needed because
    // sockets and pipes are neither files nor directories to QDir.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

class Peer {
public:
    enum class Mode { Upper, Source, Sink, Http };

    // The port is known and connections are accepted once this returns. sourceBytes matters only
    // to Source, page only to Http.
    explicit Peer(Mode mode, qint64 sourceBytes = 0, QByteArray page = {})
        : _mode(mode)
        , _sourceBytes(sourceBytes)
        , _page(std::move(page))
    {
        // SOCK_CLOEXEC keeps a child process started later from inheriting the socket and holding
        // the port.
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so bind() takes a free one; getsockname() then reads back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_fd, 256);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        // Started last: the thread uses the listening socket at once.
        _acceptor = std::thread([this] { _acceptLoop(); });
    }
    ~Peer()
    {
        // The flag comes before the shutdown, so the accepting thread sees it when accept4() fails
        // and ends. Once that thread is joined, no connection can be added to the two lists.
        _stopping = true;
        ::shutdown(_fd, SHUT_RDWR);
        _acceptor.join();
        {
            std::lock_guard lock(_mutex);
            for (int fd : _conns)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : _threads)
            t.join();
        ::close(_fd);
    }
    quint16 port() const { return _port; }
    // Bytes over all connections; Source does not count what it reads.
    qint64 received() const { return _received.load(); }
    int accepted() const { return _accepted.load(); }

private:
    void _acceptLoop()
    {
        for (;;) {
            const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (_stopping)
                    return;
                // An accept that failed for another reason, such as a client that gave up, is
                // tried again.
                continue;
            }
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++_accepted;
            std::lock_guard lock(_mutex);
            _conns.push_back(c);
            // The serving thread closes its own descriptor, whichever way _serve() returns.
            _threads.emplace_back([this, c] {
                _serve(c);
                ::close(c);
            });
        }
    }
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished reader
    // into a false result instead of a SIGPIPE that would end the process.
    static bool writeAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    void _serve(int c)
    {
        std::vector<char> buffer(256 * 1024);
        if (_mode == Mode::Source) {
            std::vector<char> block(256 * 1024, 'x');
            qint64 left = _sourceBytes;
            while (left > 0) {
                // 300000 bytes go out as a block of 262144 and one of 37856.
                const size_t n = size_t(std::min<qint64>(left, qint64(block.size())));
                if (!writeAll(c, block.data(), n))
                    return;
                left -= qint64(n);
            }
            ::shutdown(c, SHUT_WR);
            // Waits for the client to close. Closing with unread input could reset the connection
            // and lose the end of the data.
            while (::recv(c, buffer.data(), buffer.size(), 0) > 0) {}
            return;
        }
        QByteArray request;
        for (;;) {
            const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            _received += n;
            if (_mode == Mode::Sink)
                continue;
            if (_mode == Mode::Http) {
                request.append(buffer.data(), n);
                // The head of a request may come in pieces; answering waits for its blank line.
                if (!request.contains("\r\n\r\n"))
                    continue;
                const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                    QByteArray::number(_page.size()) + "\r\nConnection: close\r\n\r\n";
                writeAll(c, head.constData(), size_t(head.size()));
                writeAll(c, _page.constData(), size_t(_page.size()));
                return;
            }
            // toupper() is defined for unsigned char values only, so bytes from 0x80 up are
            // converted first.
            for (ssize_t i = 0; i < n; ++i)
                buffer[size_t(i)] = char(std::toupper(static_cast<unsigned char>(buffer[size_t(i)])));
            if (!writeAll(c, buffer.data(), size_t(n)))
                return;
        }
    }

    Mode _mode;
    qint64 _sourceBytes;
    QByteArray _page;
    int _fd = -1;
    quint16 _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<qint64> _received{0};
    std::atomic<int> _accepted{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<int> _conns;
    std::vector<std::thread> _threads;
};

// A blocking TCP client with a time limit on every wait.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() { close(); }
    // One object owns the descriptor; a copy would close it a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return _connected; }
    quint16 localPort() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool send(const QByteArray& bytes)
    {
        const char* p = bytes.constData();
        qsizetype n = bytes.size();
        while (n > 0) {
            const ssize_t w = ::send(_fd, p, size_t(n), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= w;
        }
        return true;
    }
    // The waits' limit unless a caller names one: a hang's, which a loaded machine does not reach.
    static constexpr int kHangLimitMs = 120'000;

    // Reads until `count` bytes came, the peer closed, or the limit passed.
    QByteArray read(qsizetype count, int limitMs = kHangLimitMs)
    {
        QByteArray out;
        // One deadline for the whole call: poll() gets what is left of it, so bytes trickling in
        // cannot stretch the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        char buffer[64 * 1024];
        while (out.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            // Asks for no more than is missing: with 4 of 10 bytes read it asks for 6, and later
            // bytes stay for the next read().
            const ssize_t n = ::recv(_fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, count - out.size())), 0);
            if (n <= 0) {
                _closedByPeer = true;
                break;
            }
            out.append(buffer, n);
        }
        return out;
    }
    // True when the peer closes the connection within the limit (anything still sent is read and dropped).
    bool closedByPeer(int limitMs = kHangLimitMs)
    {
        // An empty read means either a closed connection or an expired limit; the flag tells them
        // apart.
        while (!_closedByPeer) {
            const QByteArray got = read(1 << 20, limitMs);
            if (got.isEmpty() && !_closedByPeer)
                return false;
        }
        return true;
    }
    void shutdownWrite() { ::shutdown(_fd, SHUT_WR); }
    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        // Makes a second close(), such as the destructor's, do nothing.
        _fd = -1;
    }
    int fd() const { return _fd; }

private:
    int _fd = -1;
    bool _connected = false;
    bool _closedByPeer = false;
};

// The SOCKS 5 greeting (no authentication) and a CONNECT to 127.0.0.1:port, as raw bytes.
inline QByteArray socksGreeting()
{
    return QByteArray::fromHex("050100");
}
inline QByteArray socksConnectIPv4(quint16 port)
{
    QByteArray r = QByteArray::fromHex("050100017f000001");
    // The port goes high byte first: 8080 is 0x1f90, sent as 1f 90.
    r.append(char(port >> 8));
    r.append(char(port & 0xff));
    return r;
}
inline QByteArray socksReply(quint8 code)
{
    QByteArray r = QByteArray::fromHex("05000001000000000000");
    r[1] = char(code);
    return r;
}

} // namespace loopback
