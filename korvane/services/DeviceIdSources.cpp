/*
 * Collects the raw values that identify a device: a machine id, a network card address and a disk
 * id. The Linux source reads them from files and links below configurable paths; the Windows
 * source reads the registry and runs system commands through a replaceable runner, then hands
 * their output to the text parsers. An empty text means that no usable value was found, while a
 * file that exists but cannot be opened, or a command that does not start or finish, surfaces as
 * an exception from the awaited task.
 */
#include "services/DeviceIdSources.h"

#include "utils/ProcessStart.h"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace korvane {

DeviceIdSources::~DeviceIdSources() = default;

namespace {

// Reads a small text file; the empty text when it does not exist, an exception when it exists but cannot be
// read.
QString readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()).toStdString());
    // At most 64 KiB are read. Trimming drops the line end, which the callers depend on when they
    // compare the text or check its shape.
    return QString::fromUtf8(f.read(64 * 1024)).trimmed();
}

const QRegularExpression& macShape()
{
    // Checks the shape only: six pairs of hex digits joined by "-" or ":". An address of all zeros
    // passes, so a caller that must refuse it needs its own check.
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{2}([-:][0-9A-Fa-f]{2}){5}$"));
    return re;
}

} // namespace

// ---- Parsers

bool isVirtualInterface(QStringView connectionName)
{
    // Receives Linux device names as well as Windows connection names. "lo" is compared whole
    // because as a prefix it would also discard "Local Area Connection".
    const QString name = connectionName.toString().toLower();
    if (name == QLatin1String("lo"))
        return true;
    static const char* const prefixes[] = {"docker", "br-",  "veth", "virbr", "vnet", "vmnet",
                                           "utun",   "awdl", "llw",  "tap",   "tun"};
    for (const char* p : prefixes) {
        if (name.startsWith(QLatin1String(p)))
            return true;
    }
    static const char* const parts[] = {"vethernet", "virtual", "loopback", "bluetooth"};
    for (const char* p : parts) {
        if (name.contains(QLatin1String(p)))
            return true;
    }
    return false;
}

// Returns the address of the first line that passes all checks, in lower case with colons. Field 0
// must be the connection name and field 2 the address: "Ethernet","Adapter","00-1A-2B-3C-4D-5E"
// gives 00:1a:2b:3c:4d:5e.
QString parseGetmacOutput(const QString& output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = output.split(lineBreak);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // Quotes are not honoured as CSV quoting: a name with a comma shifts the fields, and the address
        // check below then refuses the line instead of taking a word for an address.
        QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 3)
            continue;
        for (QString& field : fields)
            field = field.remove(QLatin1Char('"')).trimmed();
        const QString& connectionName = fields.at(0);
        const QString& address = fields.at(2);
        if (isVirtualInterface(connectionName))
            continue;
        if (address.isEmpty() || address.compare(QLatin1String("n/a"), Qt::CaseInsensitive) == 0)
            continue;
        // Localized placeholders ("Nicht zutreffend", "Désactivé", ...) are not addresses.
        if (!macShape().match(address).hasMatch())
            continue;
        return address.toLower().replace(QLatin1Char('-'), QLatin1Char(':'));
    }
    return {};
}

// "Volume Serial Number is 1A2B-3C4D" gives "1A2B-3C4D". Output worded differently, as on a system
// in another language, gives the empty text.
QString parseVolSerial(const QString& output)
{
    static const QRegularExpression serial(QStringLiteral("Serial Number is\\s+([0-9A-F-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = serial.match(output);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString rootDeviceNumber(const QString& mountInfo)
{
    // Fields: id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    QString found;
    const QStringList lines = mountInfo.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // In "36 35 8:2 / / rw" field 2 is the device number "8:2" and field 4 the mount point;
        // field 3, also "/" here, is the root within the file system and must not be mistaken for
        // it.
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 5 || f.at(4) != QLatin1String("/"))
            continue;
        static const QRegularExpression number(QStringLiteral("^\\d+:\\d+$"));
        if (number.match(f.at(2)).hasMatch())
            found = f.at(2); // the last mount on "/" is the one in effect
    }
    return found;
}

// ---- Linux

LinuxDeviceIdSources::LinuxDeviceIdSources()
    : LinuxDeviceIdSources(Paths{})
{}

LinuxDeviceIdSources::LinuxDeviceIdSources(Paths paths)
    : _paths(std::move(paths))
{}

QCoro::Task<QString> LinuxDeviceIdSources::machineId()
{
    co_return readSmallFile(_paths.machineIdFile);
}

// Picks the address of the non-virtual interface with the lowest kernel index: with index 2 for
// eth0 and 3 for wlan0, eth0 wins whatever order the directory lists them in.
QCoro::Task<QString> LinuxDeviceIdSources::macAddress()
{
    struct Candidate {
        int index;
        QString address;
    };
    QList<Candidate> candidates;
    const QDir dir(_paths.netClassDir);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        if (isVirtualInterface(name))
            continue;
        const QString entry = dir.filePath(name);
        // The class directory holds links into the device tree, so the resolved path reveals
        // virtual devices whose names isVirtualInterface() does not recognize, such as a bridge
        // with a custom name.
        if (QFileInfo(entry).canonicalFilePath().contains(QLatin1String("/devices/virtual/")))
            continue;
        const QString address = readSmallFile(entry + QStringLiteral("/address")).toLower();
        if (!macShape().match(address).hasMatch() || address == QLatin1String("00:00:00:00:00:00"))
            continue;
        bool ok = false;
        const int index = readSmallFile(entry + QStringLiteral("/ifindex")).toInt(&ok);
        // An interface without a readable index sorts last but remains usable when there is no
        // other. The stable sort below keeps directory order among equal indexes.
        candidates.append({ok ? index : std::numeric_limits<int>::max(), address});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    co_return candidates.isEmpty() ? QString() : candidates.first().address;
}

QCoro::Task<QString> LinuxDeviceIdSources::diskId()
{
    // Each by-uuid entry is a link named by a file system's UUID that points at its block device ("../../sda2");
    // the kernel lists that device's "major:minor" under its name in the block class.
    const QString number = rootDeviceNumber(readSmallFile(_paths.mountInfoFile));
    // Needed for more than speed: a device without a "dev" file reads as empty below, and an empty
    // number would equal it and return an unrelated UUID.
    if (number.isEmpty())
        co_return QString();
    const QDir dir(_paths.uuidLinksDir);
    // QDir::System is required because the links lead to block devices, which QDir does not count
    // as plain files. Sorting by name makes the choice repeatable if several links lead to the
    // root device.
    const QStringList uuids = dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& uuid : uuids) {
        const QString target = QFileInfo(dir.filePath(uuid)).symLinkTarget();
        if (target.isEmpty())
            continue;
        const QString device = QFileInfo(target).fileName();
        // For root number "8:2", a link to "../../sda2" is reduced to "sda2", and its "dev" file
        // must read "8:2".
        if (readSmallFile(_paths.blockClassDir + u'/' + device + QStringLiteral("/dev")) == number)
            co_return uuid;
    }
    co_return QString();
}

// ---- Windows

QCoro::Task<CommandResult> runCommand(QString program, QStringList arguments)
{
    // The process and the by-value parameters live in the coroutine frame, so they survive each
    // suspension. A nonzero exit code or a crash is reported in the result rather than thrown; the
    // caller decides what it means.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A command that tries to read input meets end of file instead of waiting for someone to type.
    process.setStandardInputFile(QProcess::nullDevice());
    auto coro = qCoro(process);
    const bool started = co_await startProcess(process, program, arguments);
    if (!started)
        throw std::runtime_error(
            QStringLiteral("cannot start %1: %2").arg(program, process.errorString()).toStdString());
    const bool finished = co_await coro.waitForFinished(std::chrono::seconds(30));
    if (!finished) {
        // kill() does not wait for the process to end. The wait, which blocks this thread for up
        // to 1 s, lets it finish before the exception destroys the QProcess object.
        process.kill();
        process.waitForFinished(1000);
        throw std::runtime_error(QStringLiteral("%1 did not finish").arg(program).toStdString());
    }
    CommandResult result;
    // The exit code is meaningful only after a normal exit, so callers must test both fields.
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    co_return result;
}

namespace {

QString readWindowsMachineId()
{
#ifdef Q_OS_WIN
    QSettings sqm(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient"), QSettings::NativeFormat);
    // A missing value converts to the empty text, the same result as on other platforms.
    return sqm.value(QStringLiteral("MachineId")).toString();
#else
    return {};
#endif
}

} // namespace

WindowsDeviceIdSources::WindowsDeviceIdSources()
    : WindowsDeviceIdSources([](QString program, QStringList arguments) { return runCommand(program, arguments); },
                             [] { return readWindowsMachineId(); })
{}

WindowsDeviceIdSources::WindowsDeviceIdSources(Runner runner, RegistryReader machineIdReader)
    : _run(std::move(runner))
    , _readMachineId(std::move(machineIdReader))
{}

QCoro::Task<QString> WindowsDeviceIdSources::machineId()
{
    co_return _readMachineId();
}

QCoro::Task<QString> WindowsDeviceIdSources::macAddress()
{
    // /V puts the connection name in the first column and /NH leaves out the header line;
    // parseGetmacOutput() relies on the resulting column order.
    const CommandResult r =
        co_await _run(QStringLiteral("getmac"),
                      {QStringLiteral("/V"), QStringLiteral("/FO"), QStringLiteral("CSV"), QStringLiteral("/NH")});
    if (r.crashed || r.exitCode != 0)
        co_return QString();
    co_return parseGetmacOutput(QString::fromLocal8Bit(r.standardOutput));
}

QCoro::Task<QString> WindowsDeviceIdSources::diskId()
{
    // "vol" is built into the command interpreter and has no executable of its own, so it has to
    // run through cmd /c.
    const CommandResult r =
        co_await _run(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("vol"), QStringLiteral("C:")});
    if (r.crashed || r.exitCode != 0)
        co_return QString();
    co_return parseVolSerial(QString::fromLocal8Bit(r.standardOutput));
}

// Each platform other than Windows gets the Linux sources; where their files do not exist, the
// values come back empty.
std::unique_ptr<DeviceIdSources> makePlatformDeviceIdSources()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsDeviceIdSources>();
#else
    return std::make_unique<LinuxDeviceIdSources>();
#endif
}

} // namespace korvane
