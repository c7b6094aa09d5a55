/*
 * Turns a PowerShell script into one encoded command line and runs such lines as recorded steps.
 * Values meant for a script go through psSingleQuote, the whole script through powershellCommand,
 * and the finished line to runRequiredWindows. That coroutine cleans the output of a successful
 * run, records the step and raises an error for a non-zero exit. decodePowershellCommand reverses
 * the encoding.
 */
#include "services/provisioning/PowerShell.h"

#include <QByteArray>

namespace korvane {

namespace {

bool isPowerShellSingleQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || (u >= 0x2018 && u <= 0x201B);
}

} // namespace

WindowsCommandTooLong::WindowsCommandTooLong(int length)
    : std::runtime_error("The PowerShell command line is " + std::to_string(length) +
                         " characters long; Windows accepts at most " + std::to_string(kMaxWindowsCommandLine) + ".")
    , _length(length)
{}

// For example, O'Brien becomes 'O''Brien'. A curly quote is doubled with itself, so PowerShell
// reads back the same character; everything else, line feeds and dollar signs included, is literal
// between single quotes.
QString psSingleQuote(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        out += c;
        if (isPowerShellSingleQuote(c))
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString powershellScriptText(const QString& script)
{
    return QStringLiteral("$ProgressPreference = 'SilentlyContinue'\n") + script + QLatin1Char('\n');
}

// Each UTF-16 unit becomes two bytes, low byte first ('$' gives 24 00), and every three bytes
// become four Base64 characters. With the 86-character prefix and the 42 units that
// powershellScriptText adds, a script of up to 2997 units fits: 3039 units, 6078 bytes, 8104
// characters, 8190 in all.
QString powershellCommand(const QString& script)
{
    const QString full = powershellScriptText(script);
    QByteArray bytes;
    bytes.reserve(full.size() * 2);
    for (const QChar c : full) {
        const char16_t u = c.unicode();
        bytes.append(char(u & 0xFF));
        bytes.append(char(u >> 8));
    }
    const QString line = QLatin1String(kPowerShellPrefix) + QString::fromLatin1(bytes.toBase64());
    if (line.size() > kMaxWindowsCommandLine)
        throw WindowsCommandTooLong(int(line.size()));
    return line;
}

// Returns the full text as encoded, with the progress line in front and the closing line feed, not
// just the script given to powershellCommand.
QString decodePowershellCommand(const QString& commandLine)
{
    const QLatin1String prefix(kPowerShellPrefix);
    if (!commandLine.startsWith(prefix))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(commandLine.mid(prefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() % 2 != 0)
        return {};
    QString text;
    text.reserve(decoded.decoded.size() / 2);
    // The quint8 casts matter where char is signed: a low byte of 0xE9 would otherwise extend its
    // sign and overwrite the high byte.
    for (qsizetype i = 0; i < decoded.decoded.size(); i += 2)
        text += QChar(char16_t(quint8(decoded.decoded[i]) | (quint8(decoded.decoded[i + 1]) << 8)));
    return text;
}

QString stripPowerShellClixml(const QString& output)
{
    qsizetype start = 0;
    while (start < output.size() && output.at(start).isSpace())
        ++start;
    // Both marks are required, so CLIXML without a progress record, such as a serialized error, is
    // kept.
    if (QStringView(output).mid(start).startsWith(QLatin1String("#< CLIXML")) &&
        output.contains(QLatin1String("S=\"progress\"")))
        return QString();
    return output;
}

RemoteCommandResult normalizeWindowsCommandResult(RemoteCommandResult result)
{
    // runRequiredWindows builds its error text from the output of a failed run, so nothing may be
    // removed from it.
    if (result.exitCode != 0)
        return result;
    result.stdoutText = stripPowerShellClixml(result.stdoutText);
    result.stderrText = stripPowerShellClixml(result.stderrText);
    return result;
}

QCoro::Task<RemoteCommandResult> runRequiredWindows(RemoteRunner& runner, SentryReporter& reporter, QString label,
                                                    QString commandLine, ProvisionSteps& steps)
{
    RemoteRunner::logMessage(QStringLiteral("[RemoteHostUserService] START ") + label);
    RemoteRunner::logMessage(QStringLiteral("[RemoteHostUserService] command: ") + commandLine);
    RemoteCommandResult result;
    try {
        result = normalizeWindowsCommandResult(co_await runner.runRaw(commandLine));
    } catch (const std::exception& e) {
        captureRemoteHostError(reporter, e, QStringLiteral("remoteHostUser.runRequiredWindows"),
                               {{QStringLiteral("label"), label}});
        RemoteRunner::logCommandError(label, e);
        // No exit code exists when the run itself threw, hence -1. The bare throw below keeps the
        // exception's type, which lets runWithReconnect recognise a closed transport.
        steps.record({label, commandLine, -1, QString(), friendlyRemoteError(e), false});
        throw;
    }
    // Recorded before the exit code is judged, so a failing step is already the last one when
    // recordSetupFailed looks.
    steps.record({label, commandLine, result.exitCode, result.stdoutText, result.stderrText, result.exitCode == 0});
    RemoteRunner::logMessage(QStringLiteral("[RemoteHostUserService] END %1 exit=%2").arg(label).arg(result.exitCode));
    if (!result.stdoutText.trimmed().isEmpty())
        RemoteRunner::logMessage(QStringLiteral("[RemoteHostUserService] stdout: ") + result.stdoutText.trimmed());
    if (!result.stderrText.trimmed().isEmpty())
        RemoteRunner::logMessage(QStringLiteral("[RemoteHostUserService] stderr: ") + result.stderrText.trimmed());
    if (result.exitCode == 0)
        co_return result;
    QString detail = result.stderrText;
    if (detail.isEmpty())
        detail = result.stdoutText;
    if (detail.isEmpty())
        detail = QStringLiteral("exit code %1 with no output").arg(result.exitCode);
    throw RemoteHostError(label + QStringLiteral(" failed: ") + detail);
}

} // namespace korvane
