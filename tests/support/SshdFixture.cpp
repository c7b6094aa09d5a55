/*
 * Runs a bash launcher that brings up sshd and describes it in key=value lines on standard output.
 * start() gathers these lines into one map until "ready=1" comes, and the accessors, the log
 * reader and killSessions() all look their values up there; a key the launcher did not print reads
 * as an empty string. The launcher stays alive as long as the fixture, and ending it is what stops
 * sshd, so the destructor asks it to terminate and waits before it resorts to a kill.
 */
#include "SshdFixture.h"

#include "TestPaths.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int startLimitMs = 300'000; // keys, the account and sshd's start; normally 1-2 s
constexpr int stopLimitMs = 20'000;   // the launcher gives sshd and its sessions 5 s, then kills them

QString launcherPath()
{
    return testpaths::sourceDir() + QStringLiteral("/tests/fixtures/sshd/start-sshd.sh");
}

} // namespace

SshdFixture::SshdFixture()
    : _launcher(std::make_unique<QProcess>())
{}

std::unique_ptr<SshdFixture> SshdFixture::start(const QString& dir, QString* why, const QString& extraConfig)
{
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::unique_ptr<SshdFixture>();
    };
    const QString script = launcherPath();
    if (!QFileInfo::exists(script))
        return fail(QStringLiteral("sshd launcher missing: %1").arg(script));

    std::unique_ptr<SshdFixture> fixture(new SshdFixture());
    QProcess& launcher = *fixture->_launcher;
    launcher.setProgram(QStringLiteral("/bin/bash"));
    launcher.setArguments({script, dir});
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    if (!extraConfig.isEmpty()) {
        // setProcessEnvironment() replaces the whole environment, so the variable is added to a
        // copy of this process's own; alone it would leave the launcher without PATH.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_SSHD_EXTRA_CONFIG"), extraConfig);
        launcher.setProcessEnvironment(env);
    }
    launcher.start();
    if (!launcher.waitForStarted(120'000))
        return fail(QStringLiteral("could not run %1: %2").arg(script, launcher.errorString()));

    const QDeadlineTimer deadline(startLimitMs);
    bool ready = false;
    while (!ready) {
        // Buffered lines are read before the state is checked below, so what a launcher printed
        // just before it exited still counts. Lines that arrive together with "ready=1" are taken
        // in as well.
        while (launcher.canReadLine()) {
            const QString line = QString::fromUtf8(launcher.readLine()).trimmed();
            const qsizetype eq = line.indexOf(u'=');
            // Skips lines without a key. The split is at the first '=', so a value may hold more
            // of them: "key_passphrase=a=b" gives "a=b".
            if (eq <= 0)
                continue;
            fixture->_values.insert(line.left(eq), line.mid(eq + 1));
            if (line == QLatin1String("ready=1"))
                ready = true;
        }
        if (ready)
            break;
        if (launcher.state() == QProcess::NotRunning || deadline.hasExpired())
            break;
        launcher.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (!ready) {
        // Taken before terminate(), because the message below still has to tell a launcher that
        // hung from one that gave up by itself.
        const bool timedOut = launcher.state() != QProcess::NotRunning;
        if (timedOut) {
            launcher.terminate(); // the launcher stops sshd, prints its log and removes its folder
            if (!launcher.waitForFinished(stopLimitMs)) {
                launcher.kill();
                launcher.waitForFinished(5'000);
            }
        }
        const QString errors = QString::fromUtf8(launcher.readAllStandardError()).trimmed();
        // With no launcher left the destructor returns at once, so this failure is not logged and
        // stopped a second time. The error text has to be read before this.
        fixture->_launcher.reset();
        return fail((timedOut ? QStringLiteral("sshd fixture did not start within %1 s\n").arg(startLimitMs / 1000)
                              : QStringLiteral("sshd fixture failed to start\n")) +
                    errors);
    }
    // A missing key, a word or a number above 65535 all leave portOk false, so port() need not
    // check again.
    bool portOk = false;
    fixture->_values.value(QStringLiteral("port")).toUShort(&portOk);
    if (!portOk)
        return fail(QStringLiteral("sshd launcher printed no port")); // the destructor stops it
    return fixture;
}

SshdFixture::~SshdFixture()
{
    if (!_launcher)
        return;
    // The log is printed before terminate(), since the launcher removes its folder as it stops.
    if (_launcher->state() == QProcess::NotRunning)
        _printLog("sshd stopped on its own");
    else if (QTest::currentTestFailed())
        _printLog("the test failed");

    _launcher->terminate();
    if (!_launcher->waitForFinished(stopLimitMs)) {
        qWarning("sshd fixture: the launcher did not stop within %d s; killing it", stopLimitMs / 1000);
        // A killed launcher cannot run its own cleanup, hence the long wait before this.
        _launcher->kill();
        _launcher->waitForFinished(5'000);
    }
    const QByteArray errors = _launcher->readAllStandardError().trimmed();
    // Any text on standard error is reported, even with exit code 0. A launcher killed above shows
    // up here too, as its exit is not a normal one.
    if (_launcher->exitStatus() != QProcess::NormalExit || _launcher->exitCode() != 0 || !errors.isEmpty())
        qWarning("sshd fixture: launcher exit code %d: %s", _launcher->exitCode(), errors.constData());
}

QString SshdFixture::_value(const char* key) const
{
    return _values.value(QString::fromLatin1(key));
}

QString SshdFixture::host() const
{
    return _value("host");
}
quint16 SshdFixture::port() const
{
    return _value("port").toUShort();
}
QString SshdFixture::user() const
{
    return _value("user");
}
QString SshdFixture::password() const
{
    return _value("password");
}
QString SshdFixture::privateKeyPath() const
{
    return _value("private_key");
}
QString SshdFixture::rsaPemKeyPath() const
{
    return _value("private_key_rsa_pem");
}
QString SshdFixture::encryptedKeyPath() const
{
    return _value("private_key_encrypted");
}
QString SshdFixture::keyPassphrase() const
{
    return _value("key_passphrase");
}
QString SshdFixture::hostKeyFingerprint() const
{
    return _value("host_key_fingerprint");
}
QString SshdFixture::knownHostsLine() const
{
    return _value("known_hosts_line");
}
QString SshdFixture::knownHostsPath() const
{
    return _value("known_hosts");
}
QString SshdFixture::folder() const
{
    return _value("dir");
}
QString SshdFixture::workDir() const
{
    return _value("work_dir");
}

QString SshdFixture::logText() const
{
    QFile log(_value("log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(log.readAll()).remove(u'\r'); // sshd ends its stderr lines with CR LF
}

// Ends the processes below sshd's listener but leaves the listener itself, so new connections can
// still be made. Returns how many took the signal; one that has already gone is not counted.
int SshdFixture::killSessions() const
{
    const QString listener = _value("sshd_pid");
    auto parentOf = [](const QString& pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or ')', so fields are
        // counted from the last ')': "4321 (sshd: a b) S 4100 ..." leaves "S 4100 ...", and the
        // parent is 4100. A process that has ended gives an empty string, which stops the walk.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return rest.size() > 1 ? QString::fromLatin1(rest[1]) : QString();
    };
    // Every process below the listener, found by walking each process's parents.
    QList<pid_t> below;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.isEmpty() || !pid.front().isDigit() || pid == listener)
            continue;
        QString up = parentOf(pid);
        // With listener 4100, process 4400 under 4321 under 4100 matches on the second step. The
        // walk reaches eight generations up and stops at parent 0, the top of the tree; a process
        // handed over to init after its parent's exit is not found.
        for (int depth = 0; depth < 8 && !up.isEmpty() && up != QLatin1String("0"); ++depth, up = parentOf(up))
            if (up == listener) {
                below.append(pid.toInt());
                break;
            }
    }
    int killed = 0;
    // Killing waits until the list is complete: a process killed during the search would have its
    // children moved to another parent, and they would be missed.
    for (pid_t pid : below)
        killed += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
    return killed;
}

void SshdFixture::printLogIfFailed() const
{
    // Judges the test running at the time of the call, so a fixture shared by several tests needs
    // a call for each of them.
    if (QTest::currentTestFailed())
        _printLog("the test failed");
}

void SshdFixture::_printLog(const char* reason) const
{
    // The log goes in last, because a "%1" in its text would otherwise be taken for a marker by
    // the next arg().
    qInfo().noquote() << QStringLiteral("--- sshd log (%1; port %2) ---\n%3--- end of sshd log ---")
                             .arg(QString::fromLatin1(reason))
                             .arg(port())
                             .arg(logText());
}
