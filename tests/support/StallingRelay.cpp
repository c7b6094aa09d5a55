#include "StallingRelay.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qsizetype kChunk = 64 * 1024;

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

enum Direction { Up, Down }; // client to server, server to client

// One direction of a carried connection: what was read from `from` and not yet written to `to`.
struct Pipe {
    int from = -1;
    int to = -1;
    Direction direction = Up;
    QByteArray pending;
};

} // namespace

struct StallingRelay::Loop {
    int listener = -1;
    int wake = -1;
    quint16 port = 0;
    sockaddr_in server{};
    std::thread thread;

    std::mutex mutex;   // guards the fields below and `stop`
    qint64 budget = -1; // bytes still passed on; -1: no limit
    bool stop = false;
    // The network's speed: bytes passed on per second in each direction (a link carries both ways at once, so an
    // upload does not hold the server's answers back); 0: as fast as the sockets go. Bytes are let through in steps
    // of a hundredth of a second's worth.
    qint64 rate = 0;
    struct Step {
        qint64 allowance = 0; // bytes that may still be read in this step
        std::chrono::steady_clock::time_point ends;
    };
    Step steps[2]; // by Direction

    struct Carried {
        int client = -1;
        int server = -1;
        Pipe up;   // client to server
        Pipe down; // server to client
        bool closed = false;
    };
    std::vector<std::unique_ptr<Carried>> carried; // the loop's thread only

    ~Loop()
    {
        for (auto& c : carried)
            close(*c);
        if (listener >= 0)
            ::close(listener);
        if (wake >= 0)
            ::close(wake);
    }

    static void close(Carried& c)
    {
        if (c.closed)
            return;
        c.closed = true;
        ::close(c.client);
        ::close(c.server);
    }

    // How many of `wanted` bytes may be read now in `direction`; counts them as passed on.
    qsizetype take(qsizetype wanted, Direction direction)
    {
        std::lock_guard lock(mutex);
        qint64 allowed = wanted;
        if (budget >= 0)
            allowed = std::min(budget, allowed);
        if (rate > 0) {
            Step& step = refill(direction);
            allowed = std::min(step.allowance, allowed);
            step.allowance -= allowed;
        }
        if (budget >= 0)
            budget -= allowed;
        return qsizetype(allowed);
    }

    // Under the lock: a new step's allowance once the last step is over.
    Step& refill(Direction direction)
    {
        Step& step = steps[direction];
        const auto now = std::chrono::steady_clock::now();
        if (now < step.ends)
            return step;
        step.allowance = std::max<qint64>(1, rate / 100);
        step.ends = now + std::chrono::milliseconds(10);
        return step;
    }

    // Milliseconds until the slowed network lets more through in `direction`; -1 when it may be read now (or is not
    // slowed).
    int waitForAllowance(Direction direction)
    {
        std::lock_guard lock(mutex);
        if (rate <= 0)
            return -1;
        const Step& step = refill(direction);
        if (step.allowance > 0)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(step.ends - std::chrono::steady_clock::now());
        return int(std::max<qint64>(1, left.count()));
    }

    bool stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    void accept()
    {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int toServer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (toServer < 0 || ::connect(toServer, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            ::close(client);
            if (toServer >= 0)
                ::close(toServer);
            return;
        }
        setNonBlocking(client);
        setNonBlocking(toServer);
        auto c = std::make_unique<Carried>();
        c->client = client;
        c->server = toServer;
        c->up = {client, toServer, Up, {}};
        c->down = {toServer, client, Down, {}};
        carried.push_back(std::move(c));
    }

    // Reads into an empty pipe (within the budget) and writes what it holds; false when a side ended.
    bool move(Pipe& p, short readable, short writable)
    {
        if (p.pending.isEmpty() && (readable & POLLIN)) {
            const qsizetype allowed = take(kChunk, p.direction);
            if (allowed > 0) {
                p.pending.resize(allowed);
                const ssize_t n = ::read(p.from, p.pending.data(), size_t(allowed));
                if (n <= 0) {
                    p.pending.clear();
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        return false;
                    giveBack(allowed, p.direction);
                } else {
                    p.pending.resize(n);
                    giveBack(allowed - n, p.direction);
                }
            }
        }
        if (!p.pending.isEmpty() && (writable & POLLOUT)) {
            const ssize_t n = ::write(p.to, p.pending.constData(), size_t(p.pending.size()));
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                p.pending.remove(0, n);
        }
        return true;
    }

    void giveBack(qsizetype unused, Direction direction)
    {
        std::lock_guard lock(mutex);
        if (budget >= 0)
            budget += unused;
        if (rate > 0)
            steps[direction].allowance += unused;
    }

    bool reading()
    {
        std::lock_guard lock(mutex);
        return budget != 0;
    }

    void run()
    {
        while (!stopping()) {
            const int upSlowed = waitForAllowance(Up);
            const int downSlowed = waitForAllowance(Down);
            const bool readUp = reading() && upSlowed < 0;
            const bool readDown = reading() && downSlowed < 0;
            // Woken when a direction held back by the speed may go on.
            int slowed = -1;
            for (const int wait : {upSlowed, downSlowed})
                if (wait >= 0 && (slowed < 0 || wait < slowed))
                    slowed = wait;
            std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
            std::vector<Carried*> polled;
            for (auto& c : carried) {
                if (c->closed)
                    continue;
                const short upIn = c->up.pending.isEmpty() && readUp ? POLLIN : 0;
                const short downIn = c->down.pending.isEmpty() && readDown ? POLLIN : 0;
                const short upOut = c->up.pending.isEmpty() ? 0 : POLLOUT;
                const short downOut = c->down.pending.isEmpty() ? 0 : POLLOUT;
                // The client's socket is read for up and written for down; the server's the other way round.
                fds.push_back({c->client, short(upIn | downOut), 0});
                fds.push_back({c->server, short(downIn | upOut), 0});
                polled.push_back(c.get());
            }
            if (::poll(fds.data(), nfds_t(fds.size()), slowed) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
            }
            for (size_t i = 0; i < polled.size(); ++i) {
                Carried& c = *polled[i];
                const short client = fds[2 + 2 * i].revents;
                const short toServer = fds[3 + 2 * i].revents;
                // A side that was reset or hung up ends the connection (also while stalled: its client went).
                const bool gone = (client | toServer) & (POLLERR | POLLHUP | POLLNVAL);
                // A side that ended (read while reading) ends the other.
                if (gone || !move(c.up, readUp ? client : 0, toServer) ||
                    !move(c.down, readDown ? toServer : 0, client))
                    close(c);
            }
            if (fds[1].revents & POLLIN)
                accept();
        }
    }

    void wakeUp()
    {
        const quint64 one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
};

std::unique_ptr<StallingRelay> StallingRelay::start(const QString& serverHost, quint16 serverPort, QString* why)
{
    auto loop = std::make_unique<Loop>();
    loop->server.sin_family = AF_INET;
    loop->server.sin_port = htons(serverPort);
    if (::inet_pton(AF_INET, serverHost.toLatin1().constData(), &loop->server.sin_addr) != 1) {
        *why = QStringLiteral("not an IPv4 address: ") + serverHost;
        return nullptr;
    }
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (loop->wake < 0 || loop->listener < 0 ||
        ::bind(loop->listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(loop->listener, 16) != 0 ||
        ::getsockname(loop->listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *why = QStringLiteral("cannot listen on loopback: ") + QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    loop->port = ntohs(local.sin_port);
    Loop* l = loop.get();
    loop->thread = std::thread([l] { l->run(); });
    return std::unique_ptr<StallingRelay>(new StallingRelay(std::move(loop)));
}

StallingRelay::StallingRelay(std::unique_ptr<Loop> loop)
    : _loop(std::move(loop))
{}

StallingRelay::~StallingRelay()
{
    {
        std::lock_guard lock(_loop->mutex);
        _loop->stop = true;
    }
    _loop->wakeUp();
    _loop->thread.join();
}

QString StallingRelay::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 StallingRelay::port() const
{
    return _loop->port;
}

void StallingRelay::stallAfter(qint64 bytes)
{
    {
        std::lock_guard lock(_loop->mutex);
        _loop->budget = std::max<qint64>(0, bytes);
    }
    _loop->wakeUp();
}

void StallingRelay::limitRate(qint64 bytesPerSecond)
{
    {
        std::lock_guard lock(_loop->mutex);
        _loop->rate = std::max<qint64>(0, bytesPerSecond);
        for (auto& step : _loop->steps)
            step = {};
    }
    _loop->wakeUp();
}

bool StallingRelay::stalled() const
{
    return !_loop->reading();
}
