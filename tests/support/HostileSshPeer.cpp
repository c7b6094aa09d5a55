/*
 * Runs a Python SSH server as a child process and hands the object out once its standard output
 * has given a port and then "ready=1"; what the server saw is read later from files in the folder
 * both share. The rest measures the test process itself through Linux's /proc: a 5 ms timer keeps
 * the longest gap between its turns, and the memory readers take the kernel's peak figure, which
 * counts from the last reset.
 */
#include "HostileSshPeer.h"

#include "TestPaths.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace {

const QString kMissingHint = QStringLiteral("python3-paramiko missing: run scripts/install-deps.sh");

} // namespace

HostileSshPeer::HostileSshPeer()
    : _dir(std::make_unique<QTemporaryDir>())
    , _process(std::make_unique<QProcess>())
{}

HostileSshPeer::~HostileSshPeer()
{
    // The wait matters as much as the kill: the folder is removed right after this, and the server
    // must no longer write into it.
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5'000);
    }
}

std::unique_ptr<HostileSshPeer> HostileSshPeer::start(const QString& mode, QString* why)
{
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::unique_ptr<HostileSshPeer>();
    };
    const QString python = testpaths::debianPython();
    if (python.isEmpty())
        return fail(kMissingHint + QStringLiteral(" (no python3)"));
    std::unique_ptr<HostileSshPeer> peer(new HostileSshPeer());
    if (!peer->_dir->isValid())
        return fail(QStringLiteral("no temporary folder"));
    QProcess& p = *peer->_process;
    p.setProgram(python);
    p.setArguments({testpaths::sourceDir() + QStringLiteral("/tests/fixtures/hostile-ssh/hostile_sshd.py"), mode,
                    peer->_dir->path()});
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    if (!p.waitForStarted(120'000))
        return fail(QStringLiteral("could not run %1: %2").arg(python, p.errorString()));
    const QDeadlineTimer deadline(120'000); // paramiko's import and key take long on a loaded machine
    while (!deadline.hasExpired()) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine().trimmed();
            // The port has to come first: "port=40123" stores 40123, while text that is no number
            // stores 0 and a later "ready=1" is then passed over.
            if (line.startsWith("port="))
                peer->_port = quint16(line.mid(5).toUInt());
            if (line == "ready=1" && peer->_port != 0)
                return peer;
        }
        if (p.state() == QProcess::NotRunning)
            break;
        p.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    if (errors.contains(QLatin1String("No module named 'paramiko'")))
        return fail(kMissingHint);
    return fail(QStringLiteral("the hostile SSH peer did not start: %1").arg(errors.right(2000)));
}

QString HostileSshPeer::answers() const
{
    QFile f(_dir->filePath(QStringLiteral("answers")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

namespace {

// Nanoseconds the calling thread has spent ready to run while another thread had its processor.
qint64 runQueueWaitNs()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The wait is the second field: "900000 12000000 35" gives 12000000. A missing field reads as
    // 0.
    return f.readAll().split(' ').value(1).toLongLong();
}

} // namespace

struct UiStallWatch::State {
    QTimer timer;
    QElapsedTimer sinceLast;
    qint64 waitedAtLast = 0;
    qint64 longest = 0;

    qint64 ownMsSinceLast() const
    {
        // With 40 ms elapsed and the counter up by 12,000,000 ns, 28 ms are the thread's own. The
        // two clocks are read a moment apart, so a difference below zero is cut to 0.
        const qint64 waitedMs = (runQueueWaitNs() - waitedAtLast) / 1'000'000;
        return std::max<qint64>(0, sinceLast.elapsed() - waitedMs);
    }
};

UiStallWatch::UiStallWatch()
    : _state(std::make_unique<State>())
{
    State* s = _state.get();
    s->timer.setInterval(5);
    s->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&s->timer, &QTimer::timeout, [s] {
        // Measured before the restart, or the gap would be lost. An idle loop gives about 5 ms,
        // the timer's own interval.
        s->longest = std::max(s->longest, s->ownMsSinceLast());
        s->sinceLast.restart();
        s->waitedAtLast = runQueueWaitNs();
    });
    s->sinceLast.start();
    s->waitedAtLast = runQueueWaitNs();
    s->timer.start();
}

UiStallWatch::~UiStallWatch() = default;

qint64 UiStallWatch::longestStallMs() const
{
    // The gap still open counts too, so a stall shows even before the timer's next turn. Call this
    // on the watch's own thread, as the wait counter is the caller's.
    return std::max(_state->longest, _state->ownMsSinceLast());
}

bool resetPeakResident()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

qint64 peakResidentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 peakResidentMiB()
{
    const qint64 kib = peakResidentKiB();
    // -1 is passed on by hand, since -1 / 1024 is 0 in C++.
    return kib < 0 ? -1 : kib / 1024;
}

QString HostileSshPeer::sftpLog() const
{
    QFile f(_dir->filePath(QStringLiteral("sftp-log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
