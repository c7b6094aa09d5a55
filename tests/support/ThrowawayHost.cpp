/*
 * Drives a shell script that builds a namespaced Linux host, and runs commands inside or against
 * that host for the tests. start() keeps the script running as a child process and stores the
 * key=value lines it prints up to ready=1; the accessors look their answers up in that map.
 * Commands go through one helper that feeds stdin, waits with a limit and collects the output:
 * nsenter for work inside the host, ssh and sftp for work over the network. The destructor ends
 * the child, which takes the host down with it.
 */
#include "ThrowawayHost.h"

#include "TestPaths.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// Every wait here only catches a hang: on a loaded two-core machine things are slow, never minutes slow.
constexpr int startLimitMs = 600'000;   // normally a second or two; the launcher gives up after 5 minutes itself
constexpr int stopLimitMs = 240'000;    // the launcher waits up to 2 minutes for the host's end, then removes the rest
constexpr int processLimitMs = 120'000; // a process starting, or ending once killed

// Blocks until the program ends or timeoutMs passes. A program that cannot start gives finished =
// false as a time-out does, with Qt's error text in err.
ThrowawayHost::Result runProcess(const QString& program, const QStringList& args, const QByteArray& input,
                                 int timeoutMs)
{
    ThrowawayHost::Result result;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.start();
    if (!p.waitForStarted(processLimitMs)) {
        result.err = p.errorString().toUtf8();
        return result;
    }
    if (!input.isEmpty())
        p.write(input);
    // A program that reads stdin to its end, such as sftp with "-b -", would otherwise wait until
    // the limit. QProcess closes the channel only after the pending input is written.
    p.closeWriteChannel();
    result.finished = p.waitForFinished(timeoutMs);
    if (!result.finished) {
        p.kill();
        // The wait lets QProcess collect the killed child, so the output read below holds what it
        // wrote before the kill.
        p.waitForFinished(processLimitMs);
    }
    // A process ended by a signal has no exit code of its own; -1 keeps it from passing for
    // success.
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

} // namespace

QString ThrowawayHost::launcherPath()
{
    return testpaths::sourceDir() + QStringLiteral("/tests/fixtures/throwaway-host/throwaway-host.sh");
}

ThrowawayHost::ThrowawayHost()
    : _launcher(std::make_unique<QProcess>())
{}

std::unique_ptr<ThrowawayHost> ThrowawayHost::start(const QString& parentDir, QString* why)
{
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::unique_ptr<ThrowawayHost>();
    };
    const QString script = launcherPath();
    if (!QFileInfo::exists(script))
        return fail(QStringLiteral("throw-away host launcher missing: %1").arg(script));

    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<ThrowawayHost> host(new ThrowawayHost());
    QProcess& launcher = *host->_launcher;
    launcher.setProgram(QStringLiteral("/bin/bash"));
    launcher.setArguments({script, QStringLiteral("start"), parentDir});
    // stdout carries the key=value lines, so stderr stays apart from it and is kept for the
    // failure text.
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    launcher.start();
    if (!launcher.waitForStarted(processLimitMs))
        return fail(QStringLiteral("could not run %1: %2").arg(script, launcher.errorString()));

    const QDeadlineTimer deadline(startLimitMs);
    bool ready = false;
    while (!ready) {
        // Lines already buffered are taken before the loop checks for an end or blocks, so a
        // launcher that printed its values and then ended is still read in full.
        while (launcher.canReadLine()) {
            const QString line = QString::fromUtf8(launcher.readLine()).trimmed();
            const qsizetype eq = line.indexOf(u'=');
            // Skips lines without a key: indexOf gives -1 without a '=' and 0 for a leading one.
            // Only the first '=' splits, so "k=a=b" stores "a=b" under "k".
            if (eq <= 0)
                continue;
            host->_values.insert(line.left(eq), line.mid(eq + 1));
            if (line == QLatin1String("ready=1"))
                ready = true;
        }
        if (ready || launcher.state() == QProcess::NotRunning || deadline.hasExpired())
            break;
        // New output, the launcher's end or the deadline ends this wait, and the loop then checks
        // again. The wait stays at least 1 ms should the deadline pass after the check above.
        launcher.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (!ready) {
        // A launcher still running here has used up the deadline; one that has ended gave up by
        // itself and needs no stopping.
        const bool timedOut = launcher.state() != QProcess::NotRunning;
        if (timedOut) {
            launcher.terminate(); // the launcher tears the host down and prints its logs
            if (!launcher.waitForFinished(stopLimitMs)) {
                launcher.kill();
                launcher.waitForFinished(processLimitMs);
            }
        }
        const QString errors = QString::fromUtf8(launcher.readAllStandardError()).trimmed();
        // The errors are read before the process object goes. With _launcher null, the destructor
        // of the half-built host returns at once instead of stopping the launcher a second time.
        host->_launcher.reset();
        return fail((timedOut ? QStringLiteral("throw-away host did not start within %1 s\n").arg(startLimitMs / 1000)
                              : QStringLiteral("throw-away host failed to start\n")) +
                    errors);
    }
    return host;
}

ThrowawayHost::~ThrowawayHost()
{
    if (!_launcher)
        return;
    // The log is printed before the launcher is told to stop, since the tear-down removes the
    // host's files. A host that ended early is reported even when the test passed.
    if (_launcher->state() == QProcess::NotRunning)
        _printLog("the host ended on its own");
    else if (QTest::currentTestFailed())
        _printLog("the test failed");

    _launcher->terminate();
    if (!_launcher->waitForFinished(stopLimitMs)) {
        qWarning("throw-away host: the launcher did not stop within %d s; killing it", stopLimitMs / 1000);
        _launcher->kill();
        _launcher->waitForFinished(processLimitMs);
        // The launcher could not tear down; do it by the saved pids.
        runProcess(QStringLiteral("/bin/bash"), {launcherPath(), QStringLiteral("stop"), folder()}, {}, stopLimitMs);
    }
    const QByteArray errors = _launcher->readAllStandardError().trimmed();
    // A normal stop is exit code 0 with nothing on stderr. Anything else is only a warning and
    // leaves the test's result as it is.
    if (_launcher->exitStatus() != QProcess::NormalExit || _launcher->exitCode() != 0 || !errors.isEmpty())
        qWarning("throw-away host: launcher exit code %d: %s", _launcher->exitCode(), errors.constData());
}

// A key the launcher did not print gives an empty string, which port() and initPid() turn into 0.
QString ThrowawayHost::_value(const char* key) const
{
    return _values.value(QString::fromLatin1(key));
}

QString ThrowawayHost::address() const
{
    return _value("address");
}
quint16 ThrowawayHost::port() const
{
    return _value("port").toUShort();
}
QString ThrowawayHost::clientAddress() const
{
    return _value("client_address");
}
QString ThrowawayHost::secondClientAddress() const
{
    return _value("second_client_address");
}
QString ThrowawayHost::veth() const
{
    return _value("veth");
}

QString ThrowawayHost::user(Account account) const
{
    switch (account) {
    case Account::Root:
        return _value("user_root");
    case Account::Admin:
        return _value("user_admin");
    case Account::PasswordAdmin:
        return _value("user_padmin");
    // Both of carol's keys log in as the same user; keyPath() is where the two accounts differ.
    case Account::Carol:
    case Account::CarolLaptop:
        return _value("user_carol");
    case Account::Flaky:
        return _value("user_flaky");
    }
    return {};
}

QString ThrowawayHost::keyPath(Account account) const
{
    switch (account) {
    case Account::Root:
        return _value("key_root");
    case Account::Admin:
        return _value("key_admin");
    case Account::PasswordAdmin:
        return _value("key_padmin");
    case Account::Carol:
        return _value("key_carol");
    case Account::CarolLaptop:
        return _value("key_carol_laptop");
    case Account::Flaky:
        return _value("key_flaky");
    }
    return {};
}

// A key file that cannot be opened gives an empty array, not an error.
QByteArray ThrowawayHost::privateKey(Account account) const
{
    QFile f(keyPath(account));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString ThrowawayHost::passwordAdminPassword() const
{
    return _value("padmin_password");
}
QString ThrowawayHost::hostKeyType() const
{
    return _value("host_key_type");
}
QString ThrowawayHost::hostKeyMd5() const
{
    return _value("host_key_md5");
}
QString ThrowawayHost::hostKeySha256() const
{
    return _value("host_key_sha256");
}
QString ThrowawayHost::knownHostsPath() const
{
    return _value("known_hosts");
}
QString ThrowawayHost::folder() const
{
    return _value("dir");
}
qint64 ThrowawayHost::initPid() const
{
    return _value("init_pid").toLongLong();
}

// nsenter joins the namespaces of the host's pid 1, then chroot moves to the overlay's root as
// that mount namespace sees it. "env -i" drops the test's own environment, so the script gets just
// the variables listed here. The script travels as a single argument to bash, with no outer shell
// to quote it for.
ThrowawayHost::Result ThrowawayHost::runAsRoot(const QString& script, const QByteArray& input, int timeoutMs) const
{
    return runProcess(QStringLiteral("nsenter"),
                      {QStringLiteral("--target"), QString::number(initPid()), QStringLiteral("--mount"),
                       QStringLiteral("--pid"), QStringLiteral("--net"), QStringLiteral("--uts"),
                       QStringLiteral("--ipc"), QStringLiteral("--"), QStringLiteral("chroot"),
                       folder() + QStringLiteral("/layer/root"), QStringLiteral("/usr/bin/env"), QStringLiteral("-i"),
                       QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
                       QStringLiteral("HOME=/root"), QStringLiteral("LANG=C.UTF-8"), QStringLiteral("/bin/bash"),
                       QStringLiteral("-c"), script},
                      input, timeoutMs);
}

QStringList ThrowawayHost::sshArguments(Account account, const QString& fromAddress) const
{
    return sshArguments(user(account), keyPath(account), fromAddress);
}

// Keeps the machine's ssh set-up out of the login: no configuration file, no global known hosts,
// and IdentitiesOnly so that an agent's other keys are not offered. sftp() translates this list
// flag by flag, so a new kind of flag that takes a value needs a branch there too.
QStringList ThrowawayHost::sshArguments(const QString& user, const QString& keyPath, const QString& fromAddress) const
{
    QStringList args{QStringLiteral("-F"), QStringLiteral("/dev/null"),
                     QStringLiteral("-p"), QString::number(port()),
                     QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHostsPath(),
                     QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                     QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                     QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                     QStringLiteral("-o"), QStringLiteral("ConnectTimeout=120"),
                     QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                     QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                     QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=publickey"),
                     QStringLiteral("-i"), keyPath};
    if (!fromAddress.isEmpty())
        args << QStringLiteral("-b") << fromAddress;
    // The host comes last because ssh() appends the remote command behind it.
    args << QStringLiteral("-l") << user << address();
    return args;
}

ThrowawayHost::Result ThrowawayHost::ssh(const QStringList& arguments, const QString& command, const QByteArray& input,
                                         int timeoutMs) const
{
    QStringList args = arguments;
    // "--" ends ssh's own options, so a command that begins with a dash is not read as one.
    // Without a command, ssh starts the account's login shell, which reads `input`.
    if (!command.isEmpty())
        args << QStringLiteral("--") << command;
    return runProcess(QStringLiteral("ssh"), args, input, timeoutMs);
}

ThrowawayHost::Result ThrowawayHost::sftp(const QStringList& arguments, const QString& batch, int timeoutMs) const
{
    // The same options in sftp's spelling: -P for the port, the bind address and the user as options.
    QStringList args{QStringLiteral("-b"), QStringLiteral("-")};
    // Each flag known here takes the next argument as its value, and the ++i at the end steps over
    // it. For example "-p 22 -l carol HOST" becomes "-P 22 -o User=carol HOST". The renaming
    // matters because sftp gives -p, -b and -l other meanings.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (a == QLatin1String("-p"))
            args << QStringLiteral("-P") << next;
        else if (a == QLatin1String("-b"))
            args << QStringLiteral("-o") << QStringLiteral("BindAddress=") + next;
        else if (a == QLatin1String("-l"))
            args << QStringLiteral("-o") << QStringLiteral("User=") + next;
        else if (a == QLatin1String("-F") || a == QLatin1String("-o") || a == QLatin1String("-i"))
            args << a << next;
        else {
            args << a; // the host
            // The host stands alone, so the step over a value must not happen.
            continue;
        }
        ++i;
    }
    return runProcess(QStringLiteral("sftp"), args, batch.toUtf8(), timeoutMs);
}

bool ThrowawayHost::planFlakyShell(FlakyMode mode, int nth) const
{
    const QString plan =
        QStringLiteral("%1 %2").arg(mode == FlakyMode::Kill ? QLatin1String("kill") : QLatin1String("sleep")).arg(nth);
    // The plan reads, for example, "kill 3", and resetting the count makes the Nth command count
    // from this call. "set -e" turns a failure of any step into the exit code checked below. The
    // script runs as root, hence the chown that hands the count to flaky.
    const Result r = runAsRoot(
        QStringLiteral("set -e; cd /var/lib/korvane-flaky; echo '%1' >plan; echo 0 >count; chown flaky: count")
            .arg(plan));
    return r.finished && r.exitCode == 0;
}

bool ThrowawayHost::setLinkUp(bool up) const
{
    const QString route = address() + QStringLiteral("/32");
    // Going up, the route may not exist, so a failed delete is ignored and the exit code is that
    // of "ip link set". Going down, "replace" lets a second call succeed where "add" would fail on
    // the existing route.
    const QString script = up
        ? QStringLiteral("ip route del unreachable %1 2>/dev/null; ip link set dev %2 up").arg(route, veth())
        : QStringLiteral("ip link set dev %2 down && ip route replace unreachable %1").arg(route, veth());
    return runProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, 300'000).exitCode == 0;
}

QStringList ThrowawayHost::filesContaining(const QByteArray& needle) const
{
    QStringList found;
    // An empty pattern would match every line of every file.
    if (needle.isEmpty())
        return found;
    const QString needleFile = folder() + QStringLiteral("/needle");
    {
        // The inner block closes the file, which flushes the needle to disk before grep opens it.
        QFile f(needleFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {QStringLiteral("(could not write %1)").arg(needleFile)};
        // The rights are narrowed to the owner before the needle is written.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // grep's -f takes each line as a pattern of its own, so a needle with a line break inside
        // matches where either piece occurs.
        f.write(needle + '\n');
    }
    const QString upper = folder() + QStringLiteral("/layer/upper");
    // Joins the host's mount namespace but does not chroot, so needleFile and upper keep the paths
    // used on this side. -F takes the needle literally, and -a searches binary files as text.
    const Result r =
        runProcess(QStringLiteral("nsenter"),
                   {QStringLiteral("--target"), QString::number(initPid()), QStringLiteral("--mount"),
                    QStringLiteral("--"), QStringLiteral("grep"), QStringLiteral("-r"), QStringLiteral("-l"),
                    QStringLiteral("-a"), QStringLiteral("-F"), QStringLiteral("-f"), needleFile, upper},
                   {}, 60'000);
    QFile::remove(needleFile);
    // grep exits with 1 when nothing matches, which is a valid answer. On an error the list holds
    // the reason, so a test that expects no files fails rather than passing unnoticed.
    if (!r.finished || r.exitCode > 1)
        return {QStringLiteral("(grep failed: %1)").arg(QString::fromUtf8(r.err))};
    for (const QByteArray& line : r.out.split('\n')) {
        // Cutting off the folder leaves the path as the host sees it: ".../layer/upper/etc/passwd"
        // becomes "/etc/passwd".
        if (!line.isEmpty())
            found << QString::fromUtf8(line).mid(upper.size());
    }
    if (sshdLog().toUtf8().contains(needle))
        found << QStringLiteral("sshd.log");
    return found;
}

QString ThrowawayHost::sshdLog() const
{
    QFile log(_value("sshd_log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Carriage returns are dropped, so lines end in a plain newline for searching and printing.
    return QString::fromUtf8(log.readAll()).remove(u'\r');
}

// QTest::currentTestFailed() speaks of the test function now running, so call this before that
// function's cleanup is over.
void ThrowawayHost::printLogIfFailed() const
{
    if (QTest::currentTestFailed())
        _printLog("the test failed");
}

void ThrowawayHost::_printLog(const char* reason) const
{
    qInfo().noquote() << QStringLiteral("--- throw-away host's sshd log (%1; %2) ---\n%3--- end of sshd log ---")
                             .arg(QString::fromLatin1(reason), address(), sshdLog());
}
