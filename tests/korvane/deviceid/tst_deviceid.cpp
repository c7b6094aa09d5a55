// Device identity: parsers of the Windows commands' recorded outputs, the Linux sources on a fake system
// tree, the service's store-once behaviour with injected sources, and the real id of this machine across two
// processes.
#include "providers/app/AppProviders.h"
#include "services/DeviceIdSources.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "StoreFixtures.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

using namespace korvane;

using testwait::await;

namespace {

// Started with this flag and a preferences file, the test program prints an id and exits instead
// of running tests. main() and idFromChildProcess() have to agree on it.
const QString kChildFlag = QStringLiteral("--print-device-id");
// The id when no part is found: the SHA-256 of two colons, the separators that remain between
// three empty parts.
const QString kIdOfNothing = QStringLiteral("71546855d6279ef70d20909b292c42c2dcb02cd06bde01485da52d13e304ebf4");

// Sources with fixed answers; a part can be made to fail. Records when each lookup starts and ends, and each
// lookup waits a little so that overlapping lookups would show in the log.
class ScriptedSources final : public DeviceIdSources {
public:
    QString machine = QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
    QString mac = QStringLiteral("00:1a:2b:3c:4d:5e");
    QString disk = QStringLiteral("5C1E-2A3B");
    QString failing; // "machineId", "macAddress" or "diskId"
    // Must be set before the first lookup, since part() writes to it without a check. The list
    // belongs to the test and has to outlive pending lookups.
    QStringList* log = nullptr;

    QCoro::Task<QString> machineId() override { return part(QStringLiteral("machineId"), machine); }
    QCoro::Task<QString> macAddress() override { return part(QStringLiteral("macAddress"), mac); }
    QCoro::Task<QString> diskId() override { return part(QStringLiteral("diskId"), disk); }

private:
    // Takes its texts by value because the coroutine is suspended at the timer. References to the
    // literals' temporaries in the callers would dangle by the time it resumes.
    QCoro::Task<QString> part(QString name, QString value)
    {
        *log << QStringLiteral("start ") + name;
        QTimer timer;
        timer.setSingleShot(true);
        // Two milliseconds are enough to give control back to the event loop, where a second
        // lookup started too early would log its start before this one's end.
        timer.start(2);
        co_await timer;
        *log << QStringLiteral("end ") + name;
        // Thrown after the end is logged, so a failing lookup leaves two entries like a successful
        // one, and the count of 6 holds in both cases.
        if (name == failing)
            throw std::runtime_error("lookup failed: " + name.toStdString());
        co_return value;
    }
};

// Gives an empty text on success and a message otherwise, so that a QCOMPARE with QString() prints
// the path that failed. Creates the parent directories first, and the file is closed on return,
// ready to be read.
QString writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + path;
    f.write(content);
    return {};
}

} // namespace

class TestDeviceId : public QObject {
    Q_OBJECT
private slots:
    void getmacOutput_data();
    void getmacOutput();
    void volOutput_data();
    void volOutput();
    void virtualInterfaceNames_data();
    void virtualInterfaceNames();
    void rootDeviceOfMountInfo_data();
    void rootDeviceOfMountInfo();

    void idFormula_data();
    void idFormula();

    void storedIdIsReturnedWithoutLookups();
    void emptyStoredIdCountsAsAbsent();
    void idIsCachedAfterTheFirstCall();
    void clearForgetsAndRecomputes();
    void failingPartIsReportedAndLeftEmpty_data();
    void failingPartIsReportedAndLeftEmpty();
    void preferencesFailureReachesTheCaller();
    void serviceGoneWhileALookupWaits();

    void linuxSourcesOnAFakeSystem();
    void linuxSourcesWithNothingToFind();
    void linuxRootVolumeUuid_data();
    void linuxRootVolumeUuid();
    void windowsCommandsAndExitStatus_data();
    void windowsCommandsAndExitStatus();

    void thisMachineIsStableAcrossProcesses();
    void registryMakesTheServiceOverItsPreferences();

private:
    // Shared by the tests of this object, so each test, and each row that stores an id, uses a
    // file name of its own. An id left by another test would be returned without any lookup.
    QTemporaryDir _dir;
    SentryReporter _reporter{SentryOptions{}}; // reports are built and dropped
};

// ---- recorded outputs of `getmac /V /FO CSV /NH`

void TestDeviceId::getmacOutput_data()
{
    // A line holds the connection name, the adapter description, the address and the transport.
    // The first line with a physical adapter and a real address wins, and the address comes out in
    // lower case with colons in place of dashes.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("address");

    QTest::addRow("physical Ethernet adapter")
        << QStringLiteral("\"Ethernet\",\"Intel(R) Ethernet Connection (7) I219-V\",\"00-1A-2B-3C-4D-5E\","
                          "\"\\Device\\Tcpip_{4D36E972-E325-11CE-BFC1-08002BE10318}\"\r\n")
        << QStringLiteral("00:1a:2b:3c:4d:5e");
    // The virtual switches come first and have well-formed addresses, so only their names and
    // descriptions can rule them out.
    QTest::addRow("Hyper-V and WSL switches before Wi-Fi")
        << QStringLiteral("\"vEthernet (Default Switch)\",\"Hyper-V Virtual Ethernet Adapter\",\"00-15-5D-01-02-03\","
                          "\"\\Device\\Tcpip_{11111111-2222-3333-4444-555555555555}\"\r\n"
                          "\"vEthernet (WSL)\",\"Hyper-V Virtual Ethernet Adapter #2\",\"00-15-5D-0A-0B-0C\","
                          "\"\\Device\\Tcpip_{66666666-7777-8888-9999-000000000000}\"\r\n"
                          "\"Wi-Fi\",\"Intel(R) Wi-Fi 6 AX201 160MHz\",\"A4-B1-C2-D3-E4-F5\","
                          "\"\\Device\\Tcpip_{ABCDEF01-2345-6789-ABCD-EF0123456789}\"\r\n")
        << QStringLiteral("a4:b1:c2:d3:e4:f5");
    QTest::addRow("Bluetooth and VMware adapters are skipped")
        << QStringLiteral("\"Bluetooth Network Connection\",\"Bluetooth Device (Personal Area Network)\","
                          "\"3C-22-FB-11-22-33\",\"Media disconnected\"\r\n"
                          "\"VMnet8\",\"VMware Virtual Ethernet Adapter for VMnet8\",\"00-50-56-C0-00-08\","
                          "\"\\Device\\Tcpip_{22222222-3333-4444-5555-666666666666}\"\r\n"
                          "\"Ethernet 2\",\"Realtek PCIe GbE Family Controller\",\"10-7B-44-AA-BB-CC\","
                          "\"\\Device\\Tcpip_{33333333-4444-5555-6666-777777777777}\"\r\n")
        << QStringLiteral("10:7b:44:aa:bb:cc");
    QTest::addRow("adapter without hardware reads N/A and is skipped")
        << QStringLiteral("\"Ethernet 3\",\"TAP-Windows Adapter V9\",\"N/A\",\"Hardware not present\"\r\n"
                          "\"Ethernet\",\"Intel(R) Ethernet Connection I217-LM\",\"F0-DE-F1-12-34-56\","
                          "\"\\Device\\Tcpip_{44444444-5555-6666-7777-888888888888}\"\r\n")
        << QStringLiteral("f0:de:f1:12:34:56");
    // The state in the last field does not matter. The first adapter is taken although it is
    // disconnected, which keeps the id the same when a cable is pulled.
    QTest::addRow("disconnected adapter still has its address")
        << QStringLiteral("\"Wi-Fi\",\"Intel(R) Dual Band Wireless-AC 8265\",\"34-F3-9A-01-02-03\","
                          "\"Media disconnected\"\r\n"
                          "\"Ethernet\",\"Intel(R) Ethernet Connection I219-LM\",\"54-E1-AD-04-05-06\","
                          "\"\\Device\\Tcpip_{55555555-6666-7777-8888-999999999999}\"\r\n")
        << QStringLiteral("34:f3:9a:01:02:03");
    // What makes a field an address is its form, not the absence of a known placeholder, so no
    // list of translations is needed.
    QTest::addRow("German system: localized placeholder is not an address")
        << QStringLiteral("\"Ethernet\",\"Intel(R) Ethernet Connection I219-V\",\"Nicht zutreffend\","
                          "\"Hardware nicht vorhanden\"\r\n"
                          "\"WLAN\",\"Intel(R) Wi-Fi 6 AX200 160MHz\",\"C8-E2-65-AA-BB-01\",\"Medien getrennt\"\r\n")
        << QStringLiteral("c8:e2:65:aa:bb:01");
    QTest::addRow("French system: disabled adapter placeholder is not an address")
        << QStringLiteral("\"Ethernet\",\"Realtek USB GbE Family Controller\",\"Désactivé\",\"Désactivé\"\r\n"
                          "\"Wi-Fi\",\"Qualcomm QCA9377 802.11ac Wireless Adapter\",\"9C-B6-D0-0A-0B-0C\","
                          "\"\\Device\\Tcpip_{66666666-7777-8888-9999-AAAAAAAAAAAA}\"\r\n")
        << QStringLiteral("9c:b6:d0:0a:0b:0c");
    // Splitting at the comma inside the quotes gives "Büro and 2. OG" as the first two fields, and
    // the adapter description lands where the address should be. It does not have the form of an
    // address, so the next line is used.
    QTest::addRow("a comma in the name shifts the fields: that line is refused, not misread")
        << QStringLiteral(
               "\"Büro, 2. OG\",\"Realtek PCIe GbE Family Controller\",\"10-7B-44-00-00-01\","
               "\"\\Device\\Tcpip_{77777777-8888-9999-AAAA-BBBBBBBBBBBB}\"\r\n"
               "\"Wi-Fi\",\"Intel(R) Wi-Fi 6 AX201 160MHz\",\"A4-B1-C2-00-00-02\",\"Media disconnected\"\r\n")
        << QStringLiteral("a4:b1:c2:00:00:02");
    // Quotes are optional, and lines that are empty or hold only blanks are passed over.
    QTest::addRow("blank lines, LF endings and an unquoted line")
        << QStringLiteral(
               "\n\n   \nEthernet,Intel(R) I210 Gigabit Network Connection,00-1B-21-AB-CD-EF,Media disconnected\n")
        << QStringLiteral("00:1b:21:ab:cd:ef");
    // The last adapter has a well-formed address, yet nothing is returned: there is no falling
    // back to a virtual adapter when no other is left.
    QTest::addRow("only virtual adapters: no address")
        << QStringLiteral("\"vEthernet (WSL)\",\"Hyper-V Virtual Ethernet Adapter\",\"00-15-5D-0A-0B-0C\",\"x\"\r\n"
                          "\"Loopback Pseudo-Interface 1\",\"Software Loopback Interface 1\",\"N/A\",\"x\"\r\n"
                          "\"VirtualBox Host-Only Network\",\"VirtualBox Host-Only Ethernet Adapter\","
                          "\"0A-00-27-00-00-0D\",\"x\"\r\n")
        << QString();
    QTest::addRow("no adapters message") << QStringLiteral("INFO: No network adapters found.\r\n") << QString();
    QTest::addRow("empty output") << QString() << QString();
}

void TestDeviceId::getmacOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, address);
    QCOMPARE(parseGetmacOutput(output), address);
}

// ---- recorded outputs of `cmd /c vol C:`

void TestDeviceId::volOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("serial");
    // The serial is found by the English phrase before it, on whichever line that stands.
    QTest::addRow("volume without label")
        << QStringLiteral(" Volume in drive C has no label.\r\n Volume Serial Number is 5C1E-2A3B\r\n")
        << QStringLiteral("5C1E-2A3B");
    QTest::addRow("volume with a label")
        << QStringLiteral(" Volume in drive C is Windows\r\n Volume Serial Number is 0A1B-2C3D\r\n")
        << QStringLiteral("0A1B-2C3D");
    // The phrase matches in any letter case and with several blanks after it. The serial is not
    // normalised, and its letters enter the hash as printed.
    QTest::addRow("other letter case, kept as printed")
        << QStringLiteral("volume serial number is   be7f-0c12\n") << QStringLiteral("be7f-0c12");
    // The serial is there but the phrase is not, so the part stays empty instead of being guessed
    // from its form.
    QTest::addRow("German system: no English phrase, no serial")
        << QStringLiteral(" Datenträger in Laufwerk C: ist Windows\r\n Volumeseriennummer: 5C1E-2A3B\r\n") << QString();
    QTest::addRow("drive not ready") << QStringLiteral("The device is not ready.\r\n") << QString();
    QTest::addRow("empty output") << QString() << QString();
}

void TestDeviceId::volOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, serial);
    QCOMPARE(parseVolSerial(output), serial);
}

void TestDeviceId::virtualInterfaceNames_data()
{
    // These names come from both systems: kernel names on Linux and connection names on Windows go
    // through the same function.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isVirtual");
    QTest::addRow("lo") << "lo" << true;
    QTest::addRow("docker0") << "docker0" << true;
    QTest::addRow("br-3f2a9c") << "br-3f2a9c" << true;
    QTest::addRow("veth1a2b") << "veth1a2b" << true;
    QTest::addRow("virbr0") << "virbr0" << true;
    // Written in capitals to show that the comparison ignores letter case.
    QTest::addRow("tun0 and tap0") << "TAP0" << true;
    QTest::addRow("vEthernet (WSL)") << "vEthernet (WSL)" << true;
    QTest::addRow("VirtualBox Host-Only Network") << "VirtualBox Host-Only Network" << true;
    QTest::addRow("Bluetooth Network Connection") << "Bluetooth Network Connection" << true;
    QTest::addRow("Ethernet") << "Ethernet" << false;
    QTest::addRow("Wi-Fi") << "Wi-Fi" << false;
    QTest::addRow("enp0s31f6") << "enp0s31f6" << false;
    // The loopback name must match as a whole, unlike docker or veth, where a number or more text
    // may follow.
    QTest::addRow("lo2 is not lo") << "lo2" << false;
}

void TestDeviceId::virtualInterfaceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, isVirtual);
    QCOMPARE(isVirtualInterface(name), isVirtual);
}

void TestDeviceId::rootDeviceOfMountInfo_data()
{
    // In a mountinfo line the third field is the device number as major:minor and the fifth is the
    // mount point. The root is the line whose mount point is a single slash.
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<QString>("device");
    // The fields are 22, 1, 8:2, / and /, so the answer is 8:2. The second line also has a slash
    // in fourth place, but is mounted at /proc.
    QTest::addRow("ext4 root on a disk partition")
        << QStringLiteral("22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                          "23 22 0:21 / /proc rw,nosuid - proc proc rw\n")
        << QStringLiteral("8:2");
    // A later mount covers the earlier one at the same place, so the last root line names the
    // device really in use.
    QTest::addRow("root mounted twice: the later mount wins")
        << QStringLiteral("1 0 254:1 / / rw - ext4 /dev/vda1 rw\n27 1 254:0 / / rw - ext4 /dev/vda rw\n")
        << QStringLiteral("254:0");
    QTest::addRow("no root line") << QStringLiteral("23 22 0:21 / /proc rw - proc proc rw\n") << QString();
    // The last line does have a slash as its fifth field. It is refused because its third field is
    // no device number.
    QTest::addRow("garbage") << QStringLiteral("not a mount table\n\n / / / / /") << QString();
}

void TestDeviceId::rootDeviceOfMountInfo()
{
    QFETCH(QString, mountInfo);
    QFETCH(QString, device);
    QCOMPARE(rootDeviceNumber(mountInfo), device);
}

// ---- the id

void TestDeviceId::idFormula_data()
{
    // The expected hashes are written out rather than computed, which pins the formula: a change
    // to it would give existing installations a different id.
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("id");
    QTest::addRow("nothing found: SHA-256 of \"::\"") << QString() << QString() << QString() << kIdOfNothing;
    QTest::addRow("all three parts") << "3d1219c7c4c5404aaa1f6d2a48adfda4"
                                     << "00:1a:2b:3c:4d:5e"
                                     << "5C1E-2A3B"
                                     << "f570c7fd587890e60807b2144919655ed27128cb80aeb3c785b28e4dee6c99c6";
    QTest::addRow("only a machine id") << "m" << QString() << QString()
                                       << "74f1527c79cd907542d250bc20bddbc72423db4382dcc8dc015edb7b4d6f8b23";
}

void TestDeviceId::idFormula()
{
    QFETCH(QString, machine);
    QFETCH(QString, mac);
    QFETCH(QString, disk);
    QFETCH(QString, id);
    QCOMPARE(NetworkDeviceIdService::deviceIdOf(machine, mac, disk), id);
}

// A stored id is returned as it is, even though this one is no hash, and the empty log proves that
// no source was asked.
void TestDeviceId::storedIdIsReturnedWithoutLookups()
{
    QStringList log;
    auto sources = std::make_unique<ScriptedSources>();
    sources->log = &log;
    Preferences prefs(_dir.filePath(QStringLiteral("stored.ini")));
    prefs.setText(QStringLiteral("kqt-private-device-id"), QStringLiteral("stored-id"));
    // The service works on the test's own preferences and sources without owning them. Both are
    // declared before it and so destroyed after it.
    NetworkDeviceIdService service(prefs, *sources, _reporter);
    QCOMPARE(await(service.getID()), QStringLiteral("stored-id"));
    QVERIFY(log.isEmpty());
}

void TestDeviceId::emptyStoredIdCountsAsAbsent()
{
    QStringList log;
    auto sources = std::make_unique<ScriptedSources>();
    sources->log = &log;
    Preferences prefs(_dir.filePath(QStringLiteral("empty.ini")));
    // The entry exists but holds nothing. Taking it for an id would give every such machine the
    // same empty one.
    prefs.setText(QStringLiteral("kqt-private-device-id"), QString());
    NetworkDeviceIdService service(prefs, *sources, _reporter);
    const QString expected = QStringLiteral("f570c7fd587890e60807b2144919655ed27128cb80aeb3c785b28e4dee6c99c6");
    QCOMPARE(await(service.getID()), expected);
    // The computed id replaces the empty entry, so the next start finds it.
    QCOMPARE(prefs.text(QStringLiteral("kqt-private-device-id")), std::optional<QString>(expected));
    // Strictly one after the other.
    QCOMPARE(log,
             (QStringList{"start machineId", "end machineId", "start macAddress", "end macAddress", "start diskId",
                          "end diskId"}));
}

void TestDeviceId::idIsCachedAfterTheFirstCall()
{
    QStringList log;
    auto sources = std::make_unique<ScriptedSources>();
    sources->log = &log;
    Preferences prefs(_dir.filePath(QStringLiteral("cached.ini")));
    NetworkDeviceIdService service(prefs, *sources, _reporter);
    const QString first = await(service.getID());
    // Changes the stored value under the service. If the second call read the preferences again it
    // would return this text, so getting the first id proves that it comes from memory.
    prefs.setText(QStringLiteral("kqt-private-device-id"), QStringLiteral("changed-behind-its-back"));
    // Drops the entries of the first call, so an empty log afterwards speaks for the second alone.
    log.clear();
    QCOMPARE(await(service.getID()), first);
    QVERIFY(log.isEmpty());
}

void TestDeviceId::clearForgetsAndRecomputes()
{
    QStringList log;
    auto sources = std::make_unique<ScriptedSources>();
    sources->log = &log;
    Preferences prefs(_dir.filePath(QStringLiteral("clear.ini")));
    NetworkDeviceIdService service(prefs, *sources, _reporter);
    const QString first = await(service.getID());
    await(service.clear());
    // The stored entry has to go along with the one in memory, or the next call would read it back
    // and look nothing up.
    QVERIFY(!prefs.contains(QStringLiteral("kqt-private-device-id")));
    log.clear();
    QCOMPARE(await(service.getID()), first);
    // Three lookups with a start and an end each make 6 entries.
    QCOMPARE(log.size(), 6); // the three lookups ran again
    QCOMPARE(prefs.text(QStringLiteral("kqt-private-device-id")), std::optional<QString>(first));
}

void TestDeviceId::failingPartIsReportedAndLeftEmpty_data()
{
    // The expected id is that of the same machine with the failing part empty. It is computed with
    // deviceIdOf, whose formula idFormula checks against fixed hashes.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("id");
    const QString m = QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
    const QString a = QStringLiteral("00:1a:2b:3c:4d:5e");
    const QString d = QStringLiteral("5C1E-2A3B");
    QTest::addRow("machine id") << "machineId"
                                << "networkDeviceId.machineId" << NetworkDeviceIdService::deviceIdOf(QString(), a, d);
    QTest::addRow("network address") << "macAddress"
                                     << "networkDeviceId.macAddress"
                                     << NetworkDeviceIdService::deviceIdOf(m, QString(), d);
    QTest::addRow("volume serial") << "diskId"
                                   << "networkDeviceId.diskId" << NetworkDeviceIdService::deviceIdOf(m, a, QString());
}

// A failing lookup does not stop getID(): it is reported once under the name of its part, counts
// as empty, and the remaining parts are still asked.
void TestDeviceId::failingPartIsReportedAndLeftEmpty()
{
    QFETCH(QString, failing);
    QFETCH(QString, operation);
    QFETCH(QString, id);
    QStringList log;
    auto sources = std::make_unique<ScriptedSources>();
    sources->log = &log;
    sources->failing = failing;
    auto sink = std::make_unique<RecordingSentrySink>();
    const RecordingSentrySink* seen = sink.get();
    SentryReporter reporter(SentryOptions{}, std::move(sink));
    // One file for each row. With a shared one, the second row would find the id of the first and
    // never reach its failing source.
    Preferences prefs(_dir.filePath(QStringLiteral("failing-%1.ini").arg(failing)));
    NetworkDeviceIdService service(prefs, *sources, reporter);
    QCOMPARE(await(service.getID()), id);
    QCOMPARE(seen->events.size(), 1);
    QCOMPARE(seen->events.first().feature, std::optional<QString>(QStringLiteral("device_id")));
    QCOMPARE(seen->events.first().operation, std::optional<QString>(operation));
    // The original exception is reported, with its own message and not a general one.
    QCOMPARE(seen->events.first().exceptionValue, QStringLiteral("lookup failed: ") + failing);
    QCOMPARE(log.size(), 6); // the other parts were still looked up
}

void TestDeviceId::preferencesFailureReachesTheCaller()
{
    QStringList log;
    auto sources = std::make_unique<ScriptedSources>();
    sources->log = &log;
    Preferences prefs(prefsfixture::unwritablePath(_dir));
    NetworkDeviceIdService service(prefs, *sources, _reporter);
    // Unlike a failing source, a failure of the preferences is not swallowed: an id that cannot be
    // stored must not be handed out as if it were settled.
    QVERIFY_THROWS_EXCEPTION(StorageException, await(service.getID()));
}

// ---- the Linux sources on a fake system tree

void TestDeviceId::linuxSourcesOnAFakeSystem()
{
    const QString root = _dir.filePath(QStringLiteral("fake-linux"));
    // The sources read everything through these paths, so a test can put a directory of its own in
    // place of the system's.
    LinuxDeviceIdSources::Paths paths;
    paths.machineIdFile = root + QStringLiteral("/etc/machine-id");
    paths.netClassDir = root + QStringLiteral("/sys/class/net");
    paths.mountInfoFile = root + QStringLiteral("/proc/self/mountinfo");
    paths.uuidLinksDir = root + QStringLiteral("/dev/disk/by-uuid");
    QCOMPARE(writeFile(paths.machineIdFile, "3d1219c7c4c5404aaa1f6d2a48adfda4\n"), QString());
    struct Iface {
        const char* name;
        const char* device; // where the kernel lists it
        const char* address;
        const char* index;
    };
    // The wireless card stands before the wired one but has the higher index, 5 against 4, so
    // taking the first in the list would give the wrong address. docker0 is placed under a PCI
    // path on purpose, so that nothing but its name marks it as virtual.
    const Iface ifaces[] = {
        {"lo", "devices/virtual/net/lo", "00:00:00:00:00:00", "1"},
        {"ifb0", "devices/virtual/net/ifb0", "ba:db:6a:c1:cf:43", "2"},
        {"docker0", "devices/pci0000:00/fake/net/docker0", "02:42:ac:11:00:01", "3"},
        {"wlp2s0", "devices/pci0000:00/0000:02:00.0/net/wlp2s0", "A4:B1:C2:D3:E4:F5", "5"},
        {"enp0s31f6", "devices/pci0000:00/0000:00:1f.6/net/enp0s31f6", "00:1A:2B:3C:4D:5E", "4"},
    };
    // The class directory must exist before the links are made in it, as creating a link does not
    // create its parent.
    QDir().mkpath(paths.netClassDir);
    for (const Iface& i : ifaces) {
        const QString device = root + QStringLiteral("/sys/") + QLatin1String(i.device);
        QCOMPARE(writeFile(device + "/address", QByteArray(i.address) + "\n"), QString());
        QCOMPARE(writeFile(device + "/ifindex", QByteArray(i.index) + "\n"), QString());
        // As in the real sysfs, the class directory holds links, and the target tells whether the
        // device lies under devices/virtual. Plain directories would lose that information.
        QVERIFY(QFile::link(device, paths.netClassDir + "/" + QLatin1String(i.name)));
    }
    // Names a root device, so the empty disk serial below comes from the absent links and not from
    // an unknown root.
    QCOMPARE(writeFile(paths.mountInfoFile, "27 1 254:0 / / rw - ext4 /dev/vda rw\n"), QString());

    LinuxDeviceIdSources sources(paths);
    // The file ends in a line feed, which must not become part of the id.
    QCOMPARE(await(sources.machineId()), QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4"));
    // ifb0 is virtual by the kernel's listing, docker0 by its name; enp0s31f6 has the lowest index left.
    QCOMPARE(await(sources.macAddress()), QStringLiteral("00:1a:2b:3c:4d:5e"));
    // No by-uuid tree in this fake system: no serial rather than a wrong one.
    QCOMPARE(await(sources.diskId()), QString());
}

// The service goes while a part is being looked up: the lookup ends later, nothing of the service is
// touched, nothing is reported or stored, and the waiting caller gets a failure.
void TestDeviceId::serviceGoneWhileALookupWaits()
{
    QStringList log;
    // Declared before the service and kept to the end of the test, because the suspended lookup
    // goes on using it after the service is gone.
    ScriptedSources sources;
    sources.log = &log;
    // The pending lookup ends in a failure, which a living service would report. The empty sink
    // below shows that this path too checks for the service first.
    sources.failing = QStringLiteral("machineId");
    auto sink = std::make_unique<RecordingSentrySink>();
    const RecordingSentrySink* seen = sink.get();
    SentryReporter reporter(SentryOptions{}, std::move(sink));
    Preferences prefs(_dir.filePath(QStringLiteral("gone.ini")));
    auto service = std::make_unique<NetworkDeviceIdService>(prefs, sources, reporter);
    // The task starts at once and is suspended in the first lookup when the call returns.
    auto id = service->getID();
    service.reset();
    // The task resumes while it is awaited here. It has to end with an exception; a result would
    // mean that it had carried on without its service.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(id)));
    // The lookup under way ran to its end, but the second was never started.
    QCOMPARE(log, (QStringList{"start machineId", "end machineId"}));
    QCOMPARE(seen->events.size(), 0);
    QVERIFY(!prefs.contains(QStringLiteral("kqt-private-device-id")));
}

void TestDeviceId::linuxSourcesWithNothingToFind()
{
    const QString root = _dir.filePath(QStringLiteral("empty-linux"));
    // Only the top directory exists; none of the files or directories named below is created.
    QDir().mkpath(root);
    LinuxDeviceIdSources::Paths paths;
    paths.machineIdFile = root + QStringLiteral("/etc/machine-id");
    paths.netClassDir = root + QStringLiteral("/sys/class/net");
    paths.mountInfoFile = root + QStringLiteral("/proc/self/mountinfo");
    paths.uuidLinksDir = root + QStringLiteral("/dev/disk/by-uuid");
    Preferences prefs(_dir.filePath(QStringLiteral("nothing.ini")));
    LinuxDeviceIdSources linuxSources(paths);
    NetworkDeviceIdService service(prefs, linuxSources, _reporter);
    // Missing files count as empty parts, so the service still gives an id, the one for a machine
    // about which nothing is known.
    QCOMPARE(await(service.getID()), kIdOfNothing);
}

// A recorded /dev/disk/by-uuid tree: each link named by a UUID points at a block device ("../../sda2"), and
// the block class lists that device's number.
struct UuidLink {
    const char* uuid;
    const char* device; // the name the link points at
    const char* number; // its "major:minor" in the block class; nullptr: not listed
};
// The rows fill this with designated initializers, which must follow the order of the fields here.
// A row that leaves out treeMissing gets the tree.
struct RootVolumeCase {
    QList<UuidLink> links;
    const char* mountInfo;
    bool treeMissing = false;
    QString expected;
};
// Needed for a column of this type, and it must stand outside any function and before the first
// use.
Q_DECLARE_METATYPE(RootVolumeCase)

void TestDeviceId::linuxRootVolumeUuid_data()
{
    QTest::addColumn<RootVolumeCase>("c");
    // Three volumes on two disks, with the root neither first nor last, so that taking either end
    // of the list would fail.
    const QList<UuidLink> disk{
        {"B2F4-19C0", "nvme0n1p1", "259:1"},                            // EFI partition
        {"0c8e5d4a-7b1f-4e0a-9f3e-2d6c1a9b8e71", "nvme0n1p2", "259:2"}, // root
        {"5a1d2c3b-0000-4c4c-8888-123456789abc", "sda1", "8:1"},        // a data disk
    };
    // The root is 259:2. The second line mounts the EFI partition, 259:1, so reading the wrong
    // line would yield B2F4-19C0.
    const char* rootOnP2 = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                           "40 22 259:1 / /boot/efi rw shared:2 - vfat /dev/nvme0n1p1 rw\n";
    // The mount table gives 259:2, the block class lists that number for nvme0n1p2, and the link
    // pointing at nvme0n1p2 is named by the UUID wanted.
    QTest::addRow("root partition among others: its UUID")
        << RootVolumeCase{.links = disk, .mountInfo = rootOnP2, .expected = "0c8e5d4a-7b1f-4e0a-9f3e-2d6c1a9b8e71"};
    // The table calls the device /dev/mapper/vg-root while the link points at dm-0. The names
    // never meet; only the number 254:0 joins them.
    QTest::addRow("root on device-mapper (LVM, LUKS): the mapped device's UUID") << RootVolumeCase{
        .links = {{"B2F4-19C0", "nvme0n1p1", "259:1"}, {"e3b0c442-98fc-1c14-9afb-f4c8996fb924", "dm-0", "254:0"}},
        .mountInfo = "25 1 254:0 / / rw - xfs /dev/mapper/vg-root rw\n",
        .expected = "e3b0c442-98fc-1c14-9afb-f4c8996fb924"};
    // Here 8:2 stands against 259:2: both halves of the number have to match.
    QTest::addRow("a partition of the same minor on another disk is not the root") << RootVolumeCase{
        .links = {{"5a1d2c3b-0000-4c4c-8888-123456789abc", "sda2", "8:2"}}, .mountInfo = rootOnP2, .expected = ""};
    // Leaves out the root's own link, and the two other volumes must not be offered in its place.
    QTest::addRow("no link leads to the root device: none")
        << RootVolumeCase{.links = {disk[0], disk[2]}, .mountInfo = rootOnP2, .expected = ""};
    // An overlay has a number, 0:52, that belongs to no block device, so no link can match it.
    QTest::addRow("root on overlay (a container): none") << RootVolumeCase{
        .links = disk, .mountInfo = "512 480 0:52 / / rw - overlay overlay rw,lowerdir=/l\n", .expected = ""};
    // The link points at the very name in the mount table, but without a listed number the match
    // is not made by name.
    QTest::addRow("a link whose device the kernel does not list: skipped")
        << RootVolumeCase{.links = {{"11111111-2222-3333-4444-555555555555", "nvme0n1p2", nullptr}},
                          .mountInfo = rootOnP2,
                          .expected = ""};
    QTest::addRow("no by-uuid tree at all: none")
        << RootVolumeCase{.links = {}, .mountInfo = rootOnP2, .treeMissing = true, .expected = ""};
}

void TestDeviceId::linuxRootVolumeUuid()
{
    QFETCH(RootVolumeCase, c);
    // A fresh tree for each row, since rows use the same UUIDs and a link cannot be made twice
    // under one name.
    QTemporaryDir root;
    LinuxDeviceIdSources::Paths paths;
    paths.mountInfoFile = root.filePath(QStringLiteral("proc/self/mountinfo"));
    paths.uuidLinksDir = root.filePath(QStringLiteral("dev/disk/by-uuid"));
    paths.blockClassDir = root.filePath(QStringLiteral("sys/class/block"));
    QCOMPARE(writeFile(paths.mountInfoFile, c.mountInfo), QString());
    // With the tree absent the lookup must give an empty text and not fail.
    if (!c.treeMissing)
        QVERIFY(QDir().mkpath(paths.uuidLinksDir));
    for (const UuidLink& link : c.links) {
        // The links point at device nodes that do not exist here, as relative links like the real ones.
        QVERIFY(QFile::link(QStringLiteral("../../") + QLatin1String(link.device),
                            paths.uuidLinksDir + u'/' + QLatin1String(link.uuid)));
        // For the root partition this writes "259:2" and a line feed to
        // sys/class/block/nvme0n1p2/dev, the place where the kernel publishes the number.
        if (link.number)
            QCOMPARE(writeFile(paths.blockClassDir + u'/' + QLatin1String(link.device) + QStringLiteral("/dev"),
                               QByteArray(link.number) + "\n"),
                     QString());
    }
    LinuxDeviceIdSources sources(paths);
    QCOMPARE(await(sources.diskId()), c.expected);
}

// ---- the Windows sources with replayed commands

struct Replay {
    int exitCode;
    // Makes the runner throw. Then exitCode has no effect.
    bool startFails;
};
Q_DECLARE_METATYPE(Replay)

void TestDeviceId::windowsCommandsAndExitStatus_data()
{
    QTest::addColumn<Replay>("replay");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<int>("reports");
    QTest::addRow("both commands succeed") << Replay{0, false} << "00:1a:2b:3c:4d:5e"
                                           << "5C1E-2A3B" << 0;
    // The replayed commands still print valid output here, so the exit status alone makes the
    // parts empty. A command that ran and failed is an expected outcome and is not reported.
    QTest::addRow("non-zero exit status gives empty parts, no report") << Replay{1, false} << ""
                                                                       << "" << 0;
    // Two reports, one for getmac and one for vol. The machine id comes from a function and no
    // command, so it is still found.
    QTest::addRow("commands cannot start: empty parts, each reported") << Replay{0, true} << ""
                                                                       << "" << 2;
}

void TestDeviceId::windowsCommandsAndExitStatus()
{
    QFETCH(Replay, replay);
    QFETCH(QString, mac);
    QFETCH(QString, disk);
    QFETCH(int, reports);
    QStringList commands;
    // Stands in for starting a process. It never suspends, so its captures are used up before the
    // call returns, and a throw reaches whoever awaits the task.
    auto runner = [&commands, replay](QString program, QStringList arguments) -> QCoro::Task<CommandResult> {
        // Noted before the failure below, so the list of commands is the same in all rows and
        // shows that the second is tried after the first has failed.
        commands << (QStringList{program} + arguments).join(QLatin1Char(' '));
        if (replay.startFails)
            throw std::runtime_error("cannot start " + program.toStdString());
        CommandResult r;
        r.exitCode = replay.exitCode;
        // Both outputs parse to a real value, so an empty part in a row can only come from the
        // status or the failed start.
        r.standardOutput = program == QLatin1String("getmac")
            ? QByteArray("\"Ethernet\",\"Intel(R) Ethernet\",\"00-1A-2B-3C-4D-5E\",\"x\"\r\n")
            : QByteArray(" Volume Serial Number is 5C1E-2A3B\r\n");
        co_return r;
    };
    auto sink = std::make_unique<RecordingSentrySink>();
    const RecordingSentrySink* seen = sink.get();
    SentryReporter reporter(SentryOptions{}, std::move(sink));
    // Named after the row for the same reason as elsewhere: a stored id would keep the commands
    // from running.
    Preferences prefs(_dir.filePath(QStringLiteral("windows-%1.ini").arg(QTest::currentDataTag()).remove(' ')));
    WindowsDeviceIdSources sources(runner, [] { return QStringLiteral("{SQM-MACHINE-ID}"); });
    NetworkDeviceIdService service(prefs, sources, reporter);
    QCOMPARE(await(service.getID()), NetworkDeviceIdService::deviceIdOf(QStringLiteral("{SQM-MACHINE-ID}"), mac, disk));
    // The exact arguments matter, because the parsers depend on the format they ask for: CSV
    // without a header line from getmac, and drive C from vol.
    QCOMPARE(commands, (QStringList{"getmac /V /FO CSV /NH", "cmd /c vol C:"}));
    QCOMPARE(seen->events.size(), reports);
}

// ---- this machine, across processes

namespace {

// Runs this same program as a child and returns the id it prints. On failure it returns a message
// in place of an id, so the comparison in the caller fails and shows the reason.
QString idFromChildProcess(const QString& preferencesFile)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {kChildFlag, preferencesFile});
    // Waits up to 300 seconds, as the real lookups may be slow on a loaded machine. A child that
    // could not be started gives false here too.
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return QStringLiteral("child failed: ") + QString::fromUtf8(child.readAllStandardError());
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

// Uses the real sources of the machine running the test, so it checks only the form of the id and
// that it repeats, never a fixed value.
void TestDeviceId::thisMachineIsStableAcrossProcesses()
{
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    const QString fileA = _dir.filePath(QStringLiteral("machine-a.ini"));
    Preferences prefs(fileA);
    // Shared by both services below and destroyed after them.
    const auto platform = makePlatformDeviceIdSources();
    NetworkDeviceIdService service(prefs, *platform, _reporter);
    const QString id = await(service.getID());
    QVERIFY2(hex64.match(id).hasMatch(), qPrintable(id));

    // A second process with its own empty preferences derives the same id.
    QCOMPARE(idFromChildProcess(_dir.filePath(QStringLiteral("machine-b.ini"))), id);
    // A second process over the same preferences hands out the stored one.
    prefs.setText(QStringLiteral("kqt-private-device-id"), QStringLiteral("stored-by-the-first-process"));
    // The child opens the file anew, so this also proves that the value set above had reached the
    // disk.
    QCOMPARE(idFromChildProcess(fileA), QStringLiteral("stored-by-the-first-process"));
    // Cleared, it is derived again: the same id on an unchanged machine.
    Preferences again(fileA);
    // The first service still holds its id in memory and would return it in any case. A new one
    // has to go through the preferences and the sources.
    NetworkDeviceIdService fresh(again, *platform, _reporter);
    // Without this the file would still give the text stored above instead of a derived id.
    await(fresh.clear());
    QCOMPARE(await(fresh.getID()), id);
}

void TestDeviceId::registryMakesTheServiceOverItsPreferences()
{
    SentryReporter reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
    Preferences prefs(_dir.filePath(QStringLiteral("registry.ini")));
    const auto platform = makePlatformDeviceIdSources();
    ProviderRegistry registry;
    // The registry gets plain pointers and the test stays the owner. The three objects are
    // declared before the registry, so they outlive the services made from them.
    provideCore(registry,
                CoreFacilities{.reporter = &reporter, .preferences = &prefs, .deviceIdSources = platform.get()});
    NetworkDeviceIdService& service = registry.read(networkDeviceIdServiceProvider);
    // Equal addresses show that the registry makes the service once. Two instances would each keep
    // an id in memory, and clearing one would not reach the other.
    QCOMPARE(&registry.read(networkDeviceIdServiceProvider), &service);
    const QString id = await(service.getID());
    QCOMPARE(prefs.text(QStringLiteral("kqt-private-device-id")), std::optional<QString>(id));
    // The child puts its service together by hand over an empty file. The same id shows that the
    // registry wired in the same sources.
    QCOMPARE(id, idFromChildProcess(_dir.filePath(QStringLiteral("registry-child.ini"))));
}

// Written out in place of the usual QtTest macro because the program has two roles: test runner
// and, with the flag, the child process that prints one id.
int main(int argc, char** argv)
{
    // Comes first in both roles, since awaiting a lookup needs an event loop and the child is
    // started from applicationFilePath().
    QCoreApplication app(argc, argv);
    // Needs exactly the flag and a file name. Anything else is left to QtTest, so its own options
    // keep working.
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == kChildFlag) {
        Preferences prefs(QString::fromLocal8Bit(argv[2]));
        const auto platform = makePlatformDeviceIdSources();
        SentryReporter reporter{SentryOptions{}};
        NetworkDeviceIdService service(prefs, *platform, reporter);
        try {
            // The id must be the only thing on standard output, because the parent compares the
            // whole of it after trimming.
            std::printf("%s\n", qPrintable(await(service.getID())));
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            // A non-zero status tells the parent to use the message on standard error.
            return 1;
        }
    }
    TestDeviceId test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deviceid.moc"
