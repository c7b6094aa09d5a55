// A TCP relay on 127.0.0.1 that forwards every chunk it reads a fixed delay later, each way: a link with that
// one-way latency (twice it as the round trip) and the bandwidth of the loopback. Each accepted connection gets
// a connection to the target and four threads (a reader and a writer per direction); the relay stops when it is
// destroyed. For benches only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The accepting thread adds pipes under _mutex, and each pipe runs its own reader and writer.
// Pipes stay in the list after their connection ends, until the destructor joins them.
class DelayRelay {
 public:
  DelayRelay(uint16_t target, std::chrono::milliseconds delay) : _target(target), _delay(delay) {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(_listener, 16);
    // bind was given port 0, so the system picked a free port, which is read back here.
    socklen_t len = sizeof a;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    _accepting = std::thread([this] { _accept(); });
  }
  ~DelayRelay() {
    // The order matters: the flag is set, shutdown wakes the blocked accept4, and the join ensures
    // that no pipe is added while the list is being stopped.
    _stopping = true;
    ::shutdown(_listener, SHUT_RDWR);
    _accepting.join();
    ::close(_listener);
    std::lock_guard lock(_mutex);
    for (auto& pipe : _pipes) pipe->stop();
    for (auto& pipe : _pipes) pipe->join();
  }
  uint16_t port() const { return _port; }

 private:
  // One direction of one connection: chunks read from `from`, each sent to `to` once its time came.
  struct Pipe {
    int from, to;
    std::chrono::milliseconds delay;
    std::mutex mutex;
    std::condition_variable cv;
    // Due time and bytes, guarded by mutex like ended. One delay applies to all chunks, so the
    // front is due first.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<char>>> queue;
    bool ended = false;
    std::thread reader, writer;
    void start() {
      reader = std::thread([this] {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
          const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
          std::lock_guard lock(mutex);
          if (n <= 0) {
            ended = true;
            cv.notify_all();
            return;
          }
          // The delay counts from the read, not from the previous send: at 20 ms, chunks read at 0
          // and 5 ms fall due at 20 and 25 ms.
          queue.emplace_back(std::chrono::steady_clock::now() + delay,
                             std::vector<char>(buffer.begin(), buffer.begin() + n));
          cv.notify_all();
        }
      });
      writer = std::thread([this] {
        for (;;) {
          std::unique_lock lock(mutex);
          cv.wait(lock, [this] { return ended || !queue.empty(); });
          // Empty after the wait means ended. Chunks queued before the end have been sent by then,
          // and only the sending half is closed, so the other direction can go on.
          if (queue.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
          }
          const auto due = queue.front().first;
          if (std::chrono::steady_clock::now() < due) {
            // The wait releases the mutex, so the reader can keep queueing. The loop then checks
            // afresh, since stop() may have cleared the queue.
            cv.wait_until(lock, due);
            continue;
          }
          std::vector<char> chunk = std::move(queue.front().second);
          queue.pop_front();
          lock.unlock();
          size_t sent = 0;
          while (sent < chunk.size()) {
            // send may take only part of the chunk. MSG_NOSIGNAL makes a broken connection an
            // error return instead of a SIGPIPE.
            const ssize_t n = ::send(to, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
          }
        }
      });
    }
    // Shutting down both sockets releases a blocked recv or send; clearing the queue spares the
    // writer the remaining delays.
    void stop() {
      ::shutdown(from, SHUT_RDWR);
      ::shutdown(to, SHUT_RDWR);
      std::lock_guard lock(mutex);
      ended = true;
      queue.clear();
      cv.notify_all();
    }
    void join() {
      reader.join();
      writer.join();
    }
  };

  void _accept() {
    while (!_stopping) {
      const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(_target);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // Nagle's algorithm could hold back small chunks and add latency beyond the set delay.
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(_mutex);
      for (auto [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
        auto pipe = std::make_unique<Pipe>();
        pipe->from = from;
        pipe->to = to;
        pipe->delay = _delay;
        // The fields must be set before this, as the new threads read them without the lock.
        // Moving the unique_ptr afterwards leaves the Pipe's address unchanged.
        pipe->start();
        _pipes.push_back(std::move(pipe));
      }
    }
  }

  uint16_t _target;
  std::chrono::milliseconds _delay;
  int _listener = -1;
  uint16_t _port = 0;
  std::atomic<bool> _stopping{false};
  std::thread _accepting;
  std::mutex _mutex;
  std::vector<std::unique_ptr<Pipe>> _pipes;
};
