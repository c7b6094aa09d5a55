#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

namespace korvane {

// The three facts of this machine that its device id is made of. Each returns the empty text when the fact
// cannot be found, and throws when looking failed (the caller reports it and uses the empty text).
class DeviceIdSources {
public:
    virtual ~DeviceIdSources();

    virtual QCoro::Task<QString> machineId() = 0;
    // The first physical network address, lower case with ":" between the bytes.
    virtual QCoro::Task<QString> macAddress() = 0;
    // The serial of the system volume.
    virtual QCoro::Task<QString> diskId() = 0;
};

// Linux: /etc/machine-id, the MAC of the first non-virtual interface (by interface index; an interface is
// virtual when the kernel lists it under devices/virtual or its name says so), and the UUID of the root file
// system: the /dev/disk/by-uuid link whose block device has the device number mounted at "/" (the number of
// the device a link points at is read from /sys/class/block/<name>/dev). Empty when the tree is missing or no
// link leads to the root device (a root on overlay or tmpfs has none). The paths can be pointed at a recorded
// tree for tests.
class LinuxDeviceIdSources final : public DeviceIdSources {
public:
    struct Paths {
        QString machineIdFile = QStringLiteral("/etc/machine-id");
        QString netClassDir = QStringLiteral("/sys/class/net");
        QString mountInfoFile = QStringLiteral("/proc/self/mountinfo");
        QString uuidLinksDir = QStringLiteral("/dev/disk/by-uuid");
        QString blockClassDir = QStringLiteral("/sys/class/block");
    };
    LinuxDeviceIdSources();
    explicit LinuxDeviceIdSources(Paths paths);

    QCoro::Task<QString> machineId() override;
    QCoro::Task<QString> macAddress() override;
    QCoro::Task<QString> diskId() override;

private:
    Paths _paths;
};

// What a finished command printed and how it ended.
struct CommandResult {
    int exitCode = 0;
    bool crashed = false;
    QByteArray standardOutput;
};

// Windows: the machine id from the registry value "MachineId" under "SOFTWARE\Microsoft\SQMClient" of the
// local machine, the first usable address of `getmac /V /FO CSV /NH` and the serial of `cmd /c vol C:`.
// The commands go through a runner so that tests can replay recorded outputs; the default runs them as child
// processes and throws when one cannot be started.
class WindowsDeviceIdSources final : public DeviceIdSources {
public:
    using Runner = std::function<QCoro::Task<CommandResult>(QString program, QStringList arguments)>;
    using RegistryReader = std::function<QString()>;

    WindowsDeviceIdSources();
    WindowsDeviceIdSources(Runner runner, RegistryReader machineIdReader);

    QCoro::Task<QString> machineId() override;
    QCoro::Task<QString> macAddress() override;
    QCoro::Task<QString> diskId() override;

private:
    Runner _run;
    RegistryReader _readMachineId;
};

// The sources of the platform this build runs on.
std::unique_ptr<DeviceIdSources> makePlatformDeviceIdSources();

// Runs a program to its end and collects its standard output. Throws std::runtime_error when it cannot start.
QCoro::Task<CommandResult> runCommand(QString program, QStringList arguments);

// ---- Parsers of what the platform prints (outside input: they never throw).

// An adapter or interface name that belongs to a virtual, loopback, container or tunnel device.
bool isVirtualInterface(QStringView connectionName);

// The first usable physical address in the output of `getmac /V /FO CSV /NH`, lower case with ":" between
// the bytes; the empty text when there is none.
QString parseGetmacOutput(const QString& output);

// The volume serial in the output of `cmd /c vol C:` ("5C1E-2A3B"); the empty text when there is none.
QString parseVolSerial(const QString& output);

// The "major:minor" device number of the file system mounted at "/" in /proc/self/mountinfo text.
QString rootDeviceNumber(const QString& mountInfo);

} // namespace korvane
