// SFTP transfer speed of our SSH layer against OpenSSH's sftp, on loopback against the same sshd in one run.
//
//   sftp_bench [--mib N] [--reps R]
//
// Starts the test sshd (tests/fixtures/sshd), writes a file of N MiB (default 256) of random bytes, and
// times for each direction the download and upload through SshConnection and through `sftp -b` with the same
// key (OpenSSH with its default cipher, ChaCha20-Poly1305, and again with AES-128-GCM, which our layer
// negotiates first). The best of R runs of each is kept. Prints the times, the ratios (OpenSSH's time / ours:
// 1.0 is as fast, above is faster), the UI thread's longest stall while our transfers ran (a 1 ms timer on the event
// loop, which the transfers must never hold up; the same watch over an idle loop is printed beside it, as the
// machine's own share), and the resident memory before, at its peak during, and
// after our transfers. Needs root, like the sshd fixture.
#include "services/ssh/SshConnection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "AwaitTask.h"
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

double ourTransfer(SshConnection& c, bool download, const QString& remote, const QString& local, Watch& watch) {
  QElapsedTimer t;
  watch.start();
  t.start();
  if (download) testwait::await(c.download(remote, local), std::chrono::minutes(10));
  else testwait::await(c.upload(local, remote), std::chrono::minutes(10));
  const double s = t.nsecsElapsed() / 1e9;
  watch.stop();
  return s;
}

double opensshTransfer(const SshdFixture& sshd, const QString& batchDir, bool download, const QString& remote,
                       const QString& local, const QString& cipher) {
  const QString batch = batchDir + QStringLiteral("/batch");
  QFile b(batch);
  b.open(QIODevice::WriteOnly | QIODevice::Truncate);
  b.write(
      (download ? QStringLiteral("get %1 %2\n").arg(remote, local) : QStringLiteral("put %1 %2\n").arg(local, remote))
          .toUtf8());
  b.close();
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral("sftp"),
          {QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-P"), QString::number(sshd.port()),
           QStringLiteral("-i"), sshd.privateKeyPath(), QStringLiteral("-o"),
           QStringLiteral("UserKnownHostsFile=") + sshd.knownHostsPath(), QStringLiteral("-o"),
           QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
           QStringLiteral("-o"), QStringLiteral("Ciphers=") + cipher, sshd.user() + QLatin1Char('@') + sshd.host()});
  p.waitForFinished(-1);
  const double s = t.nsecsElapsed() / 1e9;
  if (p.exitCode() != 0) {
    std::fprintf(stderr, "sftp failed (exit %d): %s\n", p.exitCode(), p.readAllStandardOutput().constData());
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int mib = 256, reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
  }
  QTemporaryDir tmp;
  QString why;
  auto sshd = SshdFixture::start(tmp.path(), &why);
  if (!sshd) {
    std::fprintf(stderr, "no sshd: %s (run scripts/install-deps.sh)\n", qPrintable(why));
    return 1;
  }
  // The source file, written locally and placed on the "server" side (the same machine).
  const QString source = tmp.filePath(QStringLiteral("source.bin"));
  {
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < mib; ++i) {
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      f.write(block);
    }
  }
  const QByteArray sourceDigest = digest(source);
  const QString remote = sshd->workDir() + QStringLiteral("/bench.bin");
  QFile::copy(source, remote);
  QFile::setPermissions(remote, QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
  const QString remoteUp = sshd->workDir() + QStringLiteral("/bench-up.bin");
  const QString local = tmp.filePath(QStringLiteral("local.bin"));

  SshConnection c;
  QFile keyFile(sshd->privateKeyPath());
  keyFile.open(QIODevice::ReadOnly);
  testwait::await(c.connectToHost({sshd->host(), sshd->port(), sshd->user()}, {SshIdentity{keyFile.readAll(), {}}},
                                  [](SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));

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
  double sameDown = 1e9, sameUp = 1e9;
  double oursDown = 1e9, oursUp = 1e9, theirsDown = 1e9, theirsUp = 1e9;
  for (int r = 0; r < reps; ++r) {
    QFile::remove(local);
    oursDown = std::min(oursDown, ourTransfer(c, true, remote, local, watch));
    if (digest(local) != sourceDigest) {
      std::fprintf(stderr, "download through our layer differs from the source\n");
      return 1;
    }
    QFile::remove(remoteUp);
    oursUp = std::min(oursUp, ourTransfer(c, false, remoteUp, source, watch));
    if (digest(remoteUp) != sourceDigest) {
      std::fprintf(stderr, "upload through our layer differs from the source\n");
      return 1;
    }
    QFile::remove(local);
    theirsDown = std::min(theirsDown, opensshTransfer(*sshd, tmp.path(), true, remote, local, defaultCipher));
    QFile::remove(local);
    sameDown = std::min(sameDown, opensshTransfer(*sshd, tmp.path(), true, remote, local, ourCipher));
    QFile::remove(remoteUp);
    theirsUp = std::min(theirsUp, opensshTransfer(*sshd, tmp.path(), false, remoteUp, source, defaultCipher));
    QFile::remove(remoteUp);
    sameUp = std::min(sameUp, opensshTransfer(*sshd, tmp.path(), false, remoteUp, source, ourCipher));
  }
  const qint64 after = residentKiB();
  testwait::await(c.close());
  QFile::remove(remote);
  QFile::remove(remoteUp);

  const double size = double(mib);
  std::printf("sftp_bench: %d MiB, best of %d\n", mib, reps);
  auto line = [size](const char* what, double ours, double theirs, double same) {
    std::printf(
        "  %-8s ours %6.3f s (%6.1f MiB/s)  openssh %6.3f s (%6.1f MiB/s) ratio %.2f  "
        "openssh with our cipher %6.3f s ratio %.2f\n",
        what, ours, size / ours, theirs, size / theirs, theirs / ours, same, same / ours);
  };
  line("download", oursDown, theirsDown, sameDown);
  line("upload", oursUp, theirsUp, sameUp);
  std::printf("  UI thread longest stall during our transfers: %lld ms (%d over 16 ms); idle loop over 2 s: %lld ms\n",
              static_cast<long long>(watch.longestGapMs), watch.over16, static_cast<long long>(idle.longestGapMs));
  std::printf("  resident memory: before %lld KiB, peak during %lld KiB, after %lld KiB\n",
              static_cast<long long>(before), static_cast<long long>(watch.peakKiB), static_cast<long long>(after));
  return 0;
}
