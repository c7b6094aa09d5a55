/*
 * Logs in to a host over SSH and works out its operating system and version from what a few
 * commands print. The answer to `uname -s` picks the branch: Linux, macOS, or the Windows probes
 * for anything else. Commands run one after another on the same connection through _runBestEffort,
 * whose empty text on a timeout or oversized output lets the next fallback be tried.
 */
#include "services/HostTestService.h"

#include "models/HostOs.h"
#include "services/SentryReporter.h"
#include "services/ssh/SshLogin.h"

#include <stdexcept>

namespace korvane {

namespace {

// PRETTY_NAME="Debian GNU/Linux 12" comes out as Debian GNU/Linux 12; `-f2-` keeps any further "="
// inside the value.
const QString kPrettyName = QStringLiteral("grep '^PRETTY_NAME=' /etc/os-release | cut -d= -f2- | tr -d '\"'");
const QString kPowerShellScript = QStringLiteral(" -NoProfile -NonInteractive -Command "
                                                 "\"[System.Environment]::OSVersion.VersionString\"");

std::optional<QString> versionOrNone(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

} // namespace

HostTestService::HostTestService(SentryReporter& reporter, Limits limits)
    : _reporter(reporter)
    , _limits(limits)
{}

QCoro::Task<HostTestResult> HostTestService::test(HostTestRequest request, SshConnection::HostKeyCheck hostKeyCheck)
{
    // The connection goes with this frame on every way out; close() first says goodbye when it can.
    auto connection = std::make_unique<SshConnection>();
    SshConnectOptions limits;
    limits.connectTimeout = _limits.login;
    limits.loginTimeout = _limits.login;
    limits.networkTimeout = _limits.network;
    // A failure to connect or log in is not caught here, so it reaches whoever awaits the test.
    co_await openSsh(*connection, SshLogin::from(std::move(request), limits), std::move(hostKeyCheck));

    HostTestResult result;
    const QString unameS = co_await _runBestEffort(*connection, QStringLiteral("uname -s"));
    const QString family = unameS.toLower();
    if (family.contains(QLatin1String("linux"))) {
        result.os = hostOsName(HostOs::linux);
        result.version = versionOrNone(co_await _detectLinuxVersion(*connection));
    } else if (family.contains(QLatin1String("darwin"))) {
        result.os = hostOsName(HostOs::macos);
        result.version = versionOrNone(co_await _detectMacosVersion(*connection));
    } else {
        // Also reached when uname gave nothing, for example because the remote shell has no such
        // command.
        const QString windows = co_await _detectWindowsVersion(*connection);
        if (windows.contains(QLatin1String("windows"), Qt::CaseInsensitive)) {
            result.os = hostOsName(HostOs::windows);
            result.version = versionOrNone(windows);
        } else {
            result.os = hostOsName(HostOs::unknown);
            // uname's own spelling is preferred: "FreeBSD" gives an unknown system with version
            // "FreeBSD". The Windows probes' text counts only when uname was empty.
            result.version = versionOrNone(unameS.isEmpty() ? windows : unameS);
        }
    }
    co_await connection->close();
    co_return result;
}

QCoro::Task<QString> HostTestService::_runBestEffort(SshConnection& connection, QString command)
{
    try {
        const SshExecResult r = co_await connection.exec(command, _limits.command, probeOutputCap);
        co_return QString::fromUtf8(r.stdoutBytes).trimmed(); // invalid sequences become U+FFFD
    } catch (const SshError& e) {
        // A timeout or too much output concerns this one command, so it is reported and the test
        // goes on. Other kinds end the test, keeping their kind for the caller; the handler below
        // belongs to the same try and does not catch this throw.
        if (e.kind() != SshError::Kind::Timeout && e.kind() != SshError::Kind::TooMuchOutput)
            throw SshError(e.kind(),
                           QStringLiteral("The test's commands could not run: ") + QString::fromUtf8(e.what()));
        _reporter.captureCaught(e, QStringLiteral("hosts"), QStringLiteral("hostTest.runBestEffortCommand"), {},
                                {{QStringLiteral("command"), command}});
    } catch (const std::exception& e) {
        _reporter.captureCaught(e, QStringLiteral("hosts"), QStringLiteral("hostTest.runBestEffortCommand"), {},
                                {{QStringLiteral("command"), command}});
    }
    co_return QString();
}

QCoro::Task<QString> HostTestService::_detectLinuxVersion(SshConnection& connection)
{
    const QString pretty = co_await _runBestEffort(connection, kPrettyName);
    // Without a PRETTY_NAME the kernel release stands in as the version.
    if (!pretty.isEmpty())
        co_return pretty;
    co_return co_await _runBestEffort(connection, QStringLiteral("uname -r"));
}

QCoro::Task<QString> HostTestService::_detectMacosVersion(SshConnection& connection)
{
    QStringList parts;
    for (const char* cmd : {"sw_vers -productName", "sw_vers -productVersion"}) {
        const QString part = co_await _runBestEffort(connection, QString::fromLatin1(cmd));
        // "macOS" and "14.5" join to "macOS 14.5"; if one command yields nothing, the other's text
        // stands alone.
        if (!part.isEmpty())
            parts.append(part);
    }
    if (!parts.isEmpty())
        co_return parts.join(QLatin1Char(' '));
    co_return co_await _runBestEffort(connection, QStringLiteral("uname -r"));
}

QCoro::Task<QString> HostTestService::_detectWindowsVersion(SshConnection& connection)
{
    const QStringList commands = {QStringLiteral("powershell") + kPowerShellScript,
                                  QStringLiteral("powershell.exe") + kPowerShellScript,
                                  QStringLiteral("pwsh") + kPowerShellScript, QStringLiteral("cmd /c ver")};
    QStringList outputs;
    for (const QString& command : commands) {
        const QString out = co_await _runBestEffort(connection, command);
        // The first output naming Windows wins and spares the host the remaining commands.
        if (out.contains(QLatin1String("windows"), Qt::CaseInsensitive))
            co_return out.trimmed();
        outputs.append(out);
    }
    // No output named Windows, so all four are present, in command order: 0 to 2 from PowerShell,
    // 3 from cmd. These indexes must change along with the command list.
    for (int i = 0; i < 3; ++i)
        if (!outputs[i].trimmed().isEmpty())
            co_return outputs[i].trimmed();
    co_return outputs[3].trimmed();
}

} // namespace korvane
