// Port forwarding through our SSH layer (PortForward) against OpenSSH's `ssh -L` and `ssh -D` to the same sshd,
// with loopback peers, in one run.
//
//   forward_bench [--mib N] [--clients C] [--exchange-kib K] [--rtts R]
//
// Starts the test sshd (tests/fixtures/sshd) and, on loopback, a sink, an echo server and the two forwards of
// each side (ours: a local forward and a SOCKS server on one connection each; OpenSSH: `ssh -N -L` and `ssh -N
// -D` with AES-128-GCM, the cipher our layer negotiates first). For each of "local" and "socks" it measures:
//   stream     N MiB (default 1024) written through the forward into the sink: MiB/s, and the same straight to
//              the sink as the machine's ceiling; ratio = ours / OpenSSH (1.0 is as fast);
//   exchanges  C (default 100) clients at once, each sending K KiB (default 1024) to the echo server and reading
//              them back, one of them reading slowly (64 KiB every 20 ms): the time until the others are done
//              (they must not wait for the slow one); ratio = OpenSSH's time / ours;
//   round trip the median of R (default 1000) 64-byte request-and-answer round trips on one connection;
//              ratio = OpenSSH's / ours.
// Through SOCKS every connection does its SOCKS 5 handshake first (a raw client). Also prints our process's
// resident memory before, at its peak during, and after our stream (it must stay flat: the queues are
// bounded). Needs root, like the sshd fixture.
#include "services/ssh/PortForward.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "AwaitTask.h"
#include "FixtureLogin.h"
#include "LoopbackPeers.h"
#include "SshdFixture.h"

using namespace korvane;
using namespace loopback;
using Clock = std::chrono::steady_clock;

namespace {

qint64 residentKiB() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Opens a connection through the forward: for SOCKS with the handshake to 127.0.0.1:target.
std::unique_ptr<RawClient> through(bool socks, quint16 forwardPort, quint16 target) {
  auto c = std::make_unique<RawClient>(forwardPort);
  if (socks) {
    c->send(socksGreeting() + socksConnectIPv4(target));
    if (c->read(12) != QByteArray::fromHex("0500") + socksReply(0)) {
      std::fprintf(stderr, "SOCKS handshake failed\n");
      std::exit(1);
    }
  }
  return c;
}

double stream(bool socks, quint16 forwardPort, Peer& sink, qint64 bytes) {
  auto c = through(socks, forwardPort, sink.port());
  const qint64 before = sink.received();
  const QByteArray block(256 * 1024, 'z');
  const auto start = Clock::now();
  for (qint64 sent = 0; sent < bytes; sent += block.size()) c->send(block);
  while (sink.received() - before < bytes) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return double(bytes) / (1024.0 * 1024.0) / secondsSince(start);
}

// Seconds until every client but the slow one got its bytes back.
double exchanges(bool socks, quint16 forwardPort, quint16 echoPort, int clients, qint64 bytes) {
  std::vector<std::unique_ptr<RawClient>> conns;
  for (int i = 0; i < clients; ++i) conns.push_back(through(socks, forwardPort, echoPort));
  const QByteArray data(bytes, 'e');
  std::atomic<int> fastDone{0};
  std::atomic<bool> fastFinished{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  double fastSeconds = 0;
  for (int i = 0; i < clients; ++i) {
    RawClient* c = conns[size_t(i)].get();
    threads.emplace_back([c, &data] { c->send(data); });
    const bool slow = i == 0;
    threads.emplace_back([c, slow, bytes, clients, &fastDone, &fastFinished, &fastSeconds, start] {
      qint64 got = 0;
      while (got < bytes) {
        const QByteArray part = c->read(slow ? 64 * 1024 : bytes - got, 120000);
        if (part.isEmpty()) break;
        got += part.size();
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!slow && ++fastDone == clients - 1) {
        fastSeconds = secondsSince(start);
        fastFinished = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  return fastSeconds;
}

double medianRoundTripUs(bool socks, quint16 forwardPort, quint16 echoPort, int rounds) {
  auto c = through(socks, forwardPort, echoPort);
  const QByteArray ask(64, 'r');
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    c->send(ask);
    if (c->read(ask.size()).size() != ask.size()) return -1;
    us.push_back(secondsSince(start) * 1e6);
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

struct Figures {
  double mibPerSecond = 0;
  double exchangeSeconds = 0;
  double roundTripUs = 0;
};

Figures measure(bool socks, quint16 forwardPort, Peer& sink, Peer& echo, qint64 streamBytes, int clients,
                qint64 exchangeBytes, int rtts) {
  Figures f;
  f.mibPerSecond = stream(socks, forwardPort, sink, streamBytes);
  f.exchangeSeconds = exchanges(socks, forwardPort, echo.port(), clients, exchangeBytes);
  f.roundTripUs = medianRoundTripUs(socks, forwardPort, echo.port(), rtts);
  return f;
}

// `ssh -N` with one forward; waits until it listens.
std::unique_ptr<QProcess> openSsh(const SshdFixture& sshd, const QStringList& forward, quint16 port) {
  auto p = std::make_unique<QProcess>();
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args{QStringLiteral("-N"),
                   QStringLiteral("-p"),
                   QString::number(sshd.port()),
                   QStringLiteral("-i"),
                   sshd.privateKeyPath(),
                   QStringLiteral("-o"),
                   QStringLiteral("UserKnownHostsFile=") + sshd.knownHostsPath(),
                   QStringLiteral("-o"),
                   QStringLiteral("StrictHostKeyChecking=yes"),
                   QStringLiteral("-o"),
                   QStringLiteral("BatchMode=yes"),
                   QStringLiteral("-o"),
                   QStringLiteral("ExitOnForwardFailure=yes"),
                   QStringLiteral("-o"),
                   QStringLiteral("Ciphers=aes128-gcm@openssh.com")};
  args << forward << sshd.user() + QLatin1Char('@') + sshd.host();
  p->start(QStringLiteral("ssh"), args);
  if (!p->waitForStarted()) {
    std::fprintf(stderr, "ssh missing: run scripts/install-deps.sh\n");
    std::exit(1);
  }
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    RawClient probe(port);
    if (probe.connected()) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "ssh did not open its forward\n");
  std::exit(1);
}

quint16 freePort() {
  Peer probe(Peer::Mode::Sink);
  return probe.port();
}

void print(const char* kind, const Figures& ours, const Figures& ssh, double ceiling) {
  std::printf("%s stream: ours %.0f MiB/s, OpenSSH %.0f MiB/s, ratio %.2f (loopback without forward %.0f MiB/s)\n",
              kind, ours.mibPerSecond, ssh.mibPerSecond, ours.mibPerSecond / ssh.mibPerSecond, ceiling);
  std::printf("%s exchanges (all but the slow reader done): ours %.3f s, OpenSSH %.3f s, ratio %.2f\n", kind,
              ours.exchangeSeconds, ssh.exchangeSeconds, ssh.exchangeSeconds / ours.exchangeSeconds);
  std::printf("%s median round trip: ours %.0f us, OpenSSH %.0f us, ratio %.2f\n", kind, ours.roundTripUs,
              ssh.roundTripUs, ssh.roundTripUs / ours.roundTripUs);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int mib = 1024;
  int clients = 100;
  int exchangeKib = 1024;
  int rtts = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--clients")) clients = std::max(2, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--exchange-kib")) exchangeKib = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--rtts")) rtts = std::max(1, std::atoi(argv[i + 1]));
  }
  QTemporaryDir tmp;
  QString why;
  auto sshd = SshdFixture::start(tmp.path(), &why, QStringLiteral("MaxSessions 200\nMaxStartups 300"));
  if (!sshd) {
    std::fprintf(stderr, "no sshd: %s (run scripts/install-deps.sh)\n", qPrintable(why));
    return 1;
  }
  Peer sink(Peer::Mode::Sink);
  Peer echo(Peer::Mode::Upper);
  const qint64 streamBytes = qint64(mib) * 1024 * 1024;
  const qint64 exchangeBytes = qint64(exchangeKib) * 1024;

  // The machine's ceiling: straight into the sink.
  const double ceiling = stream(false, sink.port(), sink, streamBytes);

  SshConnection localConnection;
  SshConnection socksConnection;
  testwait::await(loginWithFixtureKey(localConnection, *sshd));
  testwait::await(loginWithFixtureKey(socksConnection, *sshd));
  // One local forward per target (a local forward has one target): to the sink and to the echo server.
  PortForward::Options toSink;
  toSink.targetPort = sink.port();
  PortForward::Options toEcho;
  toEcho.targetPort = echo.port();
  PortForward::Options socksOptions;
  socksOptions.kind = ForwardKind::dynamic;
  auto sinkForward = testwait::await(PortForward::start(localConnection, toSink));
  auto echoForward = testwait::await(PortForward::start(localConnection, toEcho));
  auto socksForward = testwait::await(PortForward::start(socksConnection, socksOptions));

  const qint64 rssBefore = residentKiB();
  std::atomic<qint64> rssPeak{rssBefore};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      rssPeak = std::max(rssPeak.load(), residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Figures oursLocal;
  oursLocal.mibPerSecond = stream(false, sinkForward->boundPort(), sink, streamBytes);
  sampling = false;
  sampler.join();
  const qint64 rssAfter = residentKiB();
  oursLocal.exchangeSeconds = exchanges(false, echoForward->boundPort(), echo.port(), clients, exchangeBytes);
  oursLocal.roundTripUs = medianRoundTripUs(false, echoForward->boundPort(), echo.port(), rtts);
  const Figures oursSocks =
      measure(true, socksForward->boundPort(), sink, echo, streamBytes, clients, exchangeBytes, rtts);

  const quint16 sshSinkPort = freePort();
  const quint16 sshEchoPort = freePort();
  const quint16 sshSocksPort = freePort();
  auto sshLocal =
      openSsh(*sshd,
              {QStringLiteral("-L"), QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(sshSinkPort).arg(sink.port()),
               QStringLiteral("-L"), QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(sshEchoPort).arg(echo.port())},
              sshEchoPort);
  auto sshSocks =
      openSsh(*sshd, {QStringLiteral("-D"), QStringLiteral("127.0.0.1:%1").arg(sshSocksPort)}, sshSocksPort);
  Figures sshLocalFigures;
  sshLocalFigures.mibPerSecond = stream(false, sshSinkPort, sink, streamBytes);
  sshLocalFigures.exchangeSeconds = exchanges(false, sshEchoPort, echo.port(), clients, exchangeBytes);
  sshLocalFigures.roundTripUs = medianRoundTripUs(false, sshEchoPort, echo.port(), rtts);
  const Figures sshSocksFigures = measure(true, sshSocksPort, sink, echo, streamBytes, clients, exchangeBytes, rtts);

  std::printf("forward_bench: %d MiB stream, %d clients x %d KiB exchanges (one reading slowly), %d round trips\n", mib,
              clients, exchangeKib, rtts);
  print("local", oursLocal, sshLocalFigures, ceiling);
  print("socks", oursSocks, sshSocksFigures, ceiling);
  std::printf("memory during our local stream: before %lld KiB, peak %lld KiB, after %lld KiB\n",
              static_cast<long long>(rssBefore), static_cast<long long>(rssPeak.load()),
              static_cast<long long>(rssAfter));

  sshLocal->terminate();
  sshSocks->terminate();
  sshLocal->waitForFinished(5000);
  sshSocks->waitForFinished(5000);
  testwait::await(sinkForward->close());
  testwait::await(echoForward->close());
  testwait::await(socksForward->close());
  testwait::await(localConnection.close());
  testwait::await(socksConnection.close());
  return 0;
}
