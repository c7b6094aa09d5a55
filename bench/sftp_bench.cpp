// SFTP transfer speed of our SSH layer (SftpSession) against OpenSSH's sftp, against the same sshd in one run:
// on the loopback, and again through a relay that forwards every chunk a fixed delay later each way (DelayRelay.h:
// 10 ms each way by default, so a 20 ms round trip with the loopback's bandwidth).
//
//   sftp_bench [--mib N] [--reps R] [--delay-ms D] [--entries E]
//
// Starts the test sshd (tests/fixtures/sshd), writes a file of N MiB (default 1024) of random bytes, and times
// for each direction the download and upload through SftpSession and through `sftp -b` (`get`/`put`) with the
// same key (OpenSSH with its default cipher, ChaCha20-Poly1305, and again with AES-128-GCM, which our layer
// negotiates first). The best of R runs (default 1) of each is kept. Prints the times, the CPU time our process
// took for each transfer (well below the wall time, it says that the other side or the machine's load set the
// pace, not our layer), the ratios (OpenSSH's time / ours: 1.0 is as fast, above is faster), the UI thread's
// longest stall while our transfers ran (a 1 ms timer on the event loop; the same watch over an idle loop is
// printed beside it, as the machine's own share), the resident memory before and at its peak during our
// transfers (flat: it must not grow with N), and the time to list a remote folder of E entries (default 10,000)
// through our layer and through sftp's `ls -l`.
// Needs root, like the sshd fixture.
#include "services/ssh/SftpSession.h"
#include "services/ssh/SshConnection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "AwaitTask.h"
#include "DelayRelay.h"
#include "SshdFixture.h"

using namespace korvane;

namespace {

qint64 residentKiB() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

QByteArray digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

// Watches the event loop while a transfer runs: the longest gap between 1 ms ticks, and the peak memory.
struct Watch {
  QTimer timer;
  QElapsedTimer sinceTick;
  qint64 longestGapMs = 0;
  int over16 = 0;
  qint64 peakKiB = 0;
  Watch() {
    timer.setInterval(1);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 gap = sinceTick.restart();
      if (gap > 16) ++over16;
      longestGapMs = std::max(longestGapMs, gap);
      peakKiB = std::max(peakKiB, residentKiB());
    });
  }
  void start() {
    sinceTick.start();
    timer.start();
  }
  void stop() { timer.stop(); }
};

// CPU seconds this process (every thread, no child) has used so far.
double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ourTransfer(SftpSession& sftp, bool download, const QString& remote, const QString& local, Watch& watch,
                   double* cpu) {
  QElapsedTimer t;
  watch.start();
  const double cpuBefore = processCpuSeconds();
  t.start();
  const SftpTransfer replace{sftp.newTransferId(), true};
  if (download) testwait::await(sftp.download(remote, local, replace), std::chrono::minutes(20));
  else testwait::await(sftp.upload(local, remote, replace), std::chrono::minutes(20));
  const double s = t.nsecsElapsed() / 1e9;
  *cpu = std::min(*cpu, processCpuSeconds() - cpuBefore);
  watch.stop();
  return s;
}

// Runs `batch` (sftp's batch commands) through OpenSSH's sftp to the fixture's account at `port`; the host key
// is checked as the fixture's own (HostKeyAlias, as the relay listens on another port). Its time.
double opensshBatch(const SshdFixture& sshd, quint16 port, const QString& batchDir, const QString& commands,
                    const QString& cipher) {
  const QString batch = batchDir + QStringLiteral("/batch");
  QFile b(batch);
  b.open(QIODevice::WriteOnly | QIODevice::Truncate);
  b.write(commands.toUtf8());
  b.close();
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral("sftp"),
          {QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-P"), QString::number(port),
           QStringLiteral("-i"), sshd.privateKeyPath(), QStringLiteral("-o"),
           QStringLiteral("UserKnownHostsFile=") + sshd.knownHostsPath(), QStringLiteral("-o"),
           QStringLiteral("HostKeyAlias=[%1]:%2").arg(sshd.host()).arg(sshd.port()), QStringLiteral("-o"),
           QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
           QStringLiteral("-o"), QStringLiteral("Ciphers=") + cipher, sshd.user() + QLatin1Char('@') + sshd.host()});
  p.waitForFinished(-1);
  const double s = t.nsecsElapsed() / 1e9;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "sftp failed (exit %d) running: %s\n", p.exitCode(), qPrintable(commands));
    std::exit(1);
  }
  return s;
}

double opensshTransfer(const SshdFixture& sshd, quint16 port, const QString& batchDir, bool download,
                       const QString& remote, const QString& local, const QString& cipher) {
  return opensshBatch(sshd, port, batchDir,
                      download ? QStringLiteral("get \"%1\" \"%2\"\n").arg(remote, local)
                               : QStringLiteral("put \"%1\" \"%2\"\n").arg(local, remote),
                      cipher);
}

struct Paths {
  QString tmp, source, remote, remoteUp, local, listing;
  QByteArray sourceDigest;
};

// One round of every measure over a link to `port` (the sshd itself or the relay in front of it).
void measure(const char* link, const SshdFixture& sshd, quint16 port, const Paths& p, int mib, int reps, int entries) {
  SshConnection c;
  QFile keyFile(sshd.privateKeyPath());
  keyFile.open(QIODevice::ReadOnly);
  testwait::await(c.connectToHost({sshd.host(), port, sshd.user()}, {SshIdentity{keyFile.readAll(), {}}},
                                  [](SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));
  SftpSession& sftp = *SftpSession::of(&c);
  testwait::await(sftp.stat(p.remote));  // the channel is open before the clock runs

  // The same watch on an idle event loop first: what the machine alone does to a 1 ms timer.
  Watch idle;
  idle.start();
  {
    QEventLoop wait;
    QTimer::singleShot(2000, &wait, &QEventLoop::quit);
    wait.exec();
  }
  idle.stop();

  Watch watch;
  const qint64 before = residentKiB();
  // OpenSSH's own first choice, and the one our layer negotiates first.
  const QString defaultCipher = QStringLiteral("chacha20-poly1305@openssh.com");
  const QString ourCipher = QStringLiteral("aes128-gcm@openssh.com");
  // What sftp takes to log in and leave, without a transfer: taken off its times (ours are timed on a session
  // that is open already).
  double login = 1e9;
  for (int r = 0; r < 3; ++r)
    login = std::min(login, opensshBatch(sshd, port, p.tmp, QStringLiteral("pwd\n"), defaultCipher));
  double sameDown = 1e9, sameUp = 1e9;
  double oursDown = 1e9, oursUp = 1e9, theirsDown = 1e9, theirsUp = 1e9;
  double cpuDown = 1e9, cpuUp = 1e9;  // our process's CPU seconds (the least of the runs)
  for (int r = 0; r < reps; ++r) {
    QFile::remove(p.local);
    oursDown = std::min(oursDown, ourTransfer(sftp, true, p.remote, p.local, watch, &cpuDown));
    if (digest(p.local) != p.sourceDigest) {
      std::fprintf(stderr, "download through our layer differs from the source\n");
      std::exit(1);
    }
    QFile::remove(p.remoteUp);
    oursUp = std::min(oursUp, ourTransfer(sftp, false, p.remoteUp, p.source, watch, &cpuUp));
    if (digest(p.remoteUp) != p.sourceDigest) {
      std::fprintf(stderr, "upload through our layer differs from the source\n");
      std::exit(1);
    }
    QFile::remove(p.local);
    theirsDown = std::min(theirsDown, opensshTransfer(sshd, port, p.tmp, true, p.remote, p.local, defaultCipher));
    QFile::remove(p.local);
    sameDown = std::min(sameDown, opensshTransfer(sshd, port, p.tmp, true, p.remote, p.local, ourCipher));
    QFile::remove(p.remoteUp);
    theirsUp = std::min(theirsUp, opensshTransfer(sshd, port, p.tmp, false, p.remoteUp, p.source, defaultCipher));
    QFile::remove(p.remoteUp);
    sameUp = std::min(sameUp, opensshTransfer(sshd, port, p.tmp, false, p.remoteUp, p.source, ourCipher));
  }
  QFile::remove(p.local);
  QFile::remove(p.remoteUp);

  // The listing: ours against `ls -l` (which also sorts and prints each entry, to nowhere here).
  double oursList = 1e9, theirsList = 1e9;
  qsizetype listed = 0;
  for (int r = 0; r < reps; ++r) {
    QElapsedTimer t;
    t.start();
    listed = testwait::await(sftp.list(p.listing), std::chrono::minutes(5)).size();
    oursList = std::min(oursList, t.nsecsElapsed() / 1e9);
    theirsList = std::min(
        theirsList, opensshBatch(sshd, port, p.tmp, QStringLiteral("ls -l \"%1\"\n").arg(p.listing), defaultCipher));
  }
  testwait::await(c.close());

  for (double* t : {&sameDown, &sameUp, &theirsDown, &theirsUp, &theirsList}) *t = std::max(1e-3, *t - login);
  const double size = double(mib);
  std::printf("sftp_bench over %s: %d MiB, best of %d; sftp's times less its login and exit (%.3f s)\n", link, mib,
              reps, login);
  auto line = [size](const char* what, double ours, double cpu, double theirs, double same) {
    std::printf(
        "  %-8s ours %7.3f s (%6.1f MiB/s, CPU %.3f s)  openssh %7.3f s (%6.1f MiB/s) ratio %.2f  "
        "openssh with our cipher %7.3f s ratio %.2f\n",
        what, ours, size / ours, cpu, theirs, size / theirs, theirs / ours, same, same / ours);
  };
  line("download", oursDown, cpuDown, theirsDown, sameDown);
  line("upload", oursUp, cpuUp, theirsUp, sameUp);
  std::printf("  listing of %d entries (%lld with . and ..): ours %.3f s, sftp ls -l %.3f s, ratio %.2f\n", entries,
              static_cast<long long>(listed), oursList, theirsList, theirsList / oursList);
  std::printf("  UI thread longest stall during our transfers: %lld ms (%d over 16 ms); idle loop over 2 s: %lld ms\n",
              static_cast<long long>(watch.longestGapMs), watch.over16, static_cast<long long>(idle.longestGapMs));
  std::printf("  resident memory: before %lld KiB, peak during our transfers %lld KiB (+%lld KiB)\n",
              static_cast<long long>(before), static_cast<long long>(watch.peakKiB),
              static_cast<long long>(watch.peakKiB - before));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int mib = 1024, reps = 1, delayMs = 10, entries = 10'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--delay-ms")) delayMs = std::max(0, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--entries")) entries = std::max(0, std::atoi(argv[i + 1]));
  }
  QTemporaryDir tmp;
  QString why;
  auto sshd = SshdFixture::start(tmp.path(), &why);
  if (!sshd) {
    std::fprintf(stderr, "no sshd: %s (run scripts/install-deps.sh)\n", qPrintable(why));
    return 1;
  }
  Paths p;
  p.tmp = tmp.path();
  // The source file, written locally and placed on the "server" side (the same machine).
  p.source = tmp.filePath(QStringLiteral("source.bin"));
  {
    QFile f(p.source);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < mib; ++i) {
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      f.write(block);
    }
  }
  p.sourceDigest = digest(p.source);
  p.remote = sshd->workDir() + QStringLiteral("/bench.bin");
  QFile::copy(p.source, p.remote);
  QFile::setPermissions(p.remote, QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
  p.remoteUp = sshd->workDir() + QStringLiteral("/bench-up.bin");
  p.local = tmp.filePath(QStringLiteral("local.bin"));
  p.listing = sshd->workDir() + QStringLiteral("/listing");
  QDir().mkpath(p.listing);
  for (int i = 0; i < entries; ++i) {
    QFile f(p.listing + QStringLiteral("/entry-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
    f.open(QIODevice::WriteOnly);
  }

  measure("the loopback", *sshd, sshd->port(), p, mib, reps, entries);
  {
    DelayRelay relay(sshd->port(), std::chrono::milliseconds(delayMs));
    const QByteArray link = QByteArrayLiteral("a relay adding ") + QByteArray::number(delayMs) + " ms each way";
    measure(link.constData(), *sshd, relay.port(), p, mib, reps, entries);
  }
  QFile::remove(p.remote);
  QDir(p.listing).removeRecursively();
  return 0;
}
