// The connection test: what it finds on a real Linux host, and the macOS and Windows probe paths through an
// sshd whose ForceCommand answers as such a host would (and logs every command it was sent).
#include "services/HostTestService.h"
#include "services/SentryReporter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "HostileSshPeer.h"
#include "SshdFixture.h"

using namespace korvane;
using testwait::await;

// Runs HostTestService against two local SSH servers and compares what it reports. The plain
// server answers as the machine itself; the other runs a script that picks its answers from a mode
// file and the received command. A probe row therefore writes the mode, empties the log, runs one
// test, and then checks both the result and the exact sequence of commands. The failure rows use
// the plain server and expect an SshError of a given kind. Both servers are started once in
// initTestCase and shared by the rows.
Q_DECLARE_METATYPE(HostTestResult)

namespace {

// Plays uname, sw_vers, PowerShell and cmd of another system; the mode file says which.
constexpr char kProbeScript[] = R"(#!/bin/bash
here=$(dirname "$0")
mode=$(cat "$here/mode")
cmd=$SSH_ORIGINAL_COMMAND
printf '%s\n' "$cmd" >>"$here/log"
case "$mode|$cmd" in
macos\|"uname -s") echo Darwin ;;
macos\|"sw_vers -productName") echo macOS ;;
macos\|"sw_vers -productVersion") echo 15.1 ;;
macos-bare\|"uname -s") echo Darwin ;;
macos-bare\|"uname -r") echo 24.1.0 ;;
linux-bare\|"uname -s") echo Linux ;;
linux-bare\|"uname -r") echo 6.1.0-test ;;
windows-ps\|"powershell "*) printf 'Microsoft Windows NT 10.0.22631.0\r\n' ;;
windows-cmd\|"cmd /c ver") printf '\r\nMicrosoft Windows [Version 10.0.22631.4460]\r\n' ;;
windows-cmd\|"pwsh "*) printf 'command unavailable\r\n' ;;
odd\|"uname -s") printf 'Plan9\n' ;;
odd\|*) exit 1 ;;
flood\|*) head -c 100000000 /dev/zero ;;
*) echo "$cmd: not found" >&2; exit 127 ;;
esac
)";

const QString ps =
    QStringLiteral(" -NoProfile -NonInteractive -Command \"[System.Environment]::OSVersion.VersionString\"");
// Sent once uname -s has answered Linux. The linux-bare mode has no case for it, so the script
// ends with 127 and the service goes on to uname -r.
const QString pretty = QStringLiteral("grep '^PRETTY_NAME=' /etc/os-release | cut -d= -f2- | tr -d '\"'");

// Reads the name without the service, so that realLinuxHost has an independent value to compare
// with. The result is empty when the file does not open or no line matches.
QString localPrettyName()
{
    QFile f(QStringLiteral("/etc/os-release"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // MultilineOption lets ^ and $ match at every line, since the entry may stand anywhere in the
    // file. The quotes are optional and outside the group: PRETTY_NAME="Some Linux 1" gives Some
    // Linux 1. Excluding the line break keeps the match on one line.
    const auto m =
        QRegularExpression(QStringLiteral("^PRETTY_NAME=\"?([^\"\n]*)\"?$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(f.readAll()));
    return m.captured(1);
}

// Accepts whatever key the server shows, so that a test using it depends on login and probes
// alone; failures() brings its own check.
SshConnection::HostKeyCheck trustAll()
{
    return [](SshHostKey) -> QCoro::Task<bool> { co_return true; };
}

} // namespace

class TestHostTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void realLinuxHost();
    void probes_data();
    void probes();
    void failures_data();
    void failures();

private:
    // The members go by position: the fourth is the password, absent here, and the fifth is the
    // text of the private key, not its path.
    HostTestRequest _keyRequest(const SshdFixture& sshd) const
    {
        QFile key(sshd.privateKeyPath());
        key.open(QIODevice::ReadOnly);
        return {sshd.host(), sshd.port(), sshd.user(), std::nullopt, QString::fromUtf8(key.readAll()), std::nullopt};
    }

    // Declared before the servers started in it: members are destroyed in reverse order, so the
    // folder outlasts them.
    QTemporaryDir _tmp;
    QTemporaryDir _scripts; // readable by the test account
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<SshdFixture> _probe;
    std::unique_ptr<RecordingSentrySink> _sinkOwner;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
};

void TestHostTest::initTestCase()
{
    auto sink = std::make_unique<RecordingSentrySink>();
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    QVERIFY(_scripts.isValid());
    // A QTemporaryDir is open to its owner alone. The script runs as the account that logs in,
    // which needs the execute bit to enter the folder and the read bit on what is inside.
    QFile::setPermissions(_scripts.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile script(_scripts.filePath(QStringLiteral("probe.sh")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kProbeScript);
    script.close();
    // The owner loses the write bit here, so the text has to be written before. Others need read
    // as well as execute, because bash reads the script itself.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                          QFileDevice::ExeOther);
    QFile log(_scripts.filePath(QStringLiteral("log")));
    // Created in advance because others may not create files in this folder; with the write bit on
    // the file itself the script can still append to it.
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                       QFileDevice::WriteOther);

    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    // With ForceCommand sshd runs the script whatever the client asks for, and passes the client's
    // own command in SSH_ORIGINAL_COMMAND.
    _probe = SshdFixture::start(_tmp.path(), &why, QStringLiteral("ForceCommand ") + script.fileName());
    QVERIFY2(_probe, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
}

void TestHostTest::cleanupTestCase()
{
    _sshd.reset();
    _probe.reset();
}

void TestHostTest::realLinuxHost()
{
    HostTestService service(*_reporter);
    const QString expected = localPrettyName();
    // Checked first: without a name the service would report the kernel release, and the
    // comparison below would fail without saying why.
    QVERIFY(!expected.isEmpty());
    const HostTestResult r = await(service.test(_keyRequest(*_sshd), trustAll()));
    QCOMPARE(r, (HostTestResult{QStringLiteral("linux"), expected}));
    // With the password instead of a key.
    HostTestRequest byPassword{_sshd->host(), _sshd->port(), _sshd->user(), _sshd->password(), QString(), QString()};
    // Only the system is compared, as the key login above has already covered the version; this
    // call is about the password being accepted.
    QCOMPARE(await(service.test(byPassword, trustAll())).os, QStringLiteral("linux"));
}

// The commands column is the whole log in order. It starts with uname -s, whose answer picks the
// branch, and the later entries show each fallback.
void TestHostTest::probes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<HostTestResult>("expected");
    QTest::addColumn<QStringList>("commands");
    const QString u = QStringLiteral("uname -s");
    QTest::addRow("macOS: product name and version")
        << "macos" << HostTestResult{"macos", QStringLiteral("macOS 15.1")}
        << QStringList{u, "sw_vers -productName", "sw_vers -productVersion"};
    // The second sw_vers call is still sent after the first has failed; the kernel release comes
    // only after both.
    QTest::addRow("macOS without sw_vers: kernel release")
        << "macos-bare" << HostTestResult{"macos", QStringLiteral("24.1.0")}
        << QStringList{u, "sw_vers -productName", "sw_vers -productVersion", "uname -r"};
    QTest::addRow("Linux without PRETTY_NAME: kernel release")
        << "linux-bare" << HostTestResult{"linux", QStringLiteral("6.1.0-test")} << QStringList{u, pretty, "uname -r"};
    QTest::addRow("Windows through PowerShell")
        << "windows-ps" << HostTestResult{"windows", QStringLiteral("Microsoft Windows NT 10.0.22631.0")}
        << QStringList{u, "powershell" + ps};
    // In this mode pwsh does answer, but with text that names no Windows version, so a non-empty
    // reply is not enough to end the search. The line breaks around the reply of ver are not part
    // of the version.
    QTest::addRow("Windows without PowerShell: cmd /c ver")
        << "windows-cmd" << HostTestResult{"windows", QStringLiteral("Microsoft Windows [Version 10.0.22631.4460]")}
        << QStringList{u, "powershell" + ps, "powershell.exe" + ps, "pwsh" + ps, "cmd /c ver"};
    QTest::addRow("every probe silent: unknown, no version")
        << "silent" << HostTestResult{"unknown", std::nullopt}
        << QStringList{u, "powershell" + ps, "powershell.exe" + ps, "pwsh" + ps, "cmd /c ver"};
    // Five replies of 100,000,000 bytes are about 477 MiB together, so keeping them would break
    // the 256 MiB limit checked in probes().
    QTest::addRow("every probe answers with 100 MB: each counts as empty, memory stays flat")
        << "flood" << HostTestResult{"unknown", std::nullopt}
        << QStringList{u, "powershell" + ps, "powershell.exe" + ps, "pwsh" + ps, "cmd /c ver"};
    QTest::addRow("another system: unknown with its uname -s")
        << "odd" << HostTestResult{"unknown", QStringLiteral("Plan9")}
        << QStringList{u, "powershell" + ps, "powershell.exe" + ps, "pwsh" + ps, "cmd /c ver"};
}

void TestHostTest::probes()
{
    QFETCH(QString, mode);
    QFETCH(HostTestResult, expected);
    QFETCH(QStringList, commands);
    QFile modeFile(_scripts.filePath(QStringLiteral("mode")));
    QVERIFY(modeFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    modeFile.write(mode.toUtf8());
    modeFile.close();
    modeFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QFile log(_scripts.filePath(QStringLiteral("log")));
    // Truncating leaves the permissions from initTestCase in place, so the script can still
    // append, and the log then holds this row's commands only.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.close();

    // No probe may wait for its limit: with limits far past the test's own (a hang's), one that did would stop
    // the program instead of passing late.
    const std::chrono::milliseconds never = std::chrono::minutes(30);
    HostTestService service(*_reporter, HostTestLimits{.login = never, .command = never, .network = never});
    // Reset just before the run, so that the peak read below belongs to this row and not to an
    // earlier one.
    resetPeakResident();
    UiStallWatch watch;
    QCOMPARE(await(service.test(_keyRequest(*_probe), trustAll())), expected);
    QVERIFY2(watch.longestStallMs() < UiStallWatch::kWaitedForPeerMs,
             qPrintable(QString::number(watch.longestStallMs())));
    QVERIFY2(peakResidentMiB() < 256, qPrintable(QString::number(peakResidentMiB())));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts), commands);
    _probe->printLogIfFailed();
}

void TestHostTest::failures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<SshError::Kind>("kind");
    QTest::addRow("host key refused") << "refuse" << SshError::Kind::HostKeyRejected;
    QTest::addRow("wrong password") << "password" << SshError::Kind::Auth;
    QTest::addRow("no credentials at all") << "none" << SshError::Kind::Auth;
    QTest::addRow("nothing listens") << "closed" << SshError::Kind::Connect;
}

void TestHostTest::failures()
{
    QFETCH(QString, what);
    QFETCH(SshError::Kind, kind);
    // Starts with neither password nor key, which is the "none" row as it stands; the "refuse" row
    // needs no more, since it ends before login.
    HostTestRequest request{_sshd->host(), _sshd->port(), _sshd->user(), std::nullopt, std::nullopt, std::nullopt};
    if (what == QLatin1String("password"))
        request.password = QStringLiteral("wrong");
    if (what == QLatin1String("closed"))
        request.port = 1;
    bool asked = false;
    auto check = [&asked, what](SshHostKey) -> QCoro::Task<bool> {
        asked = true;
        co_return what != QLatin1String("refuse");
    };
    HostTestService service(*_reporter);
    try {
        await(service.test(request, check));
        QFAIL("the test succeeded");
    } catch (const SshError& e) {
        QCOMPARE(e.kind(), kind);
    }
    // The host key is checked after the connection and before the login, so even the rows that
    // fail at login have asked; only a closed port never gets that far.
    QCOMPARE(asked, what != QLatin1String("closed"));
}

QTEST_GUILESS_MAIN(TestHostTest)
#include "tst_hosttest.moc"
