#pragma once

#include <QVariant> // before RemoteRunner.h: its crash-report contexts hold QVariants

#include "services/provisioning/RemoteRunner.h"

#include <QString>

#include <QCoroTask>

#include <stdexcept>

namespace korvane {

class SentryReporter;

// How Windows hosts receive their provisioning scripts: one self-contained command line that any SSH default
// shell of the host (cmd, PowerShell or a POSIX shell) starts unchanged.
//
// The command line is kPowerShellPrefix followed by the Base64 (RFC 4648, with padding) of the UTF-16LE code
// units, without a byte-order mark, of: "$ProgressPreference = 'SilentlyContinue'", a line feed, the script,
// a line feed. cmd.exe refuses command lines of 8191 characters or more, so a longer one is never sent:
// powershellCommand throws WindowsCommandTooLong instead, naming the length (never the script's text).

inline constexpr const char* kPowerShellPrefix =
    "powershell -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand ";
inline constexpr int kMaxWindowsCommandLine = 8190;

class WindowsCommandTooLong : public std::runtime_error {
public:
    explicit WindowsCommandTooLong(int length);
    int length() const { return _length; }

private:
    int _length;
};

// The text as a PowerShell single-quoted literal. PowerShell reads the ASCII apostrophe and U+2018 to U+201B
// alike as single quotes, so each of them is doubled (two in a row stand for the one character).
QString psSingleQuote(const QString& text);

// The full script text (progress line, script, line feed) and the command line made from it.
QString powershellScriptText(const QString& script);
QString powershellCommand(const QString& script); // throws WindowsCommandTooLong

// The script that a command line of powershellCommand carries, or a null QString when the text is not such a
// command line (wrong prefix, bad Base64, odd byte count).
QString decodePowershellCommand(const QString& commandLine);

// Serialized progress output ("#< CLIXML" after leading white space, holding S="progress") becomes empty;
// anything else comes back unchanged, not trimmed.
QString stripPowerShellClixml(const QString& output);

// A successful run's outputs pass through stripPowerShellClixml; a failed run's are kept exactly.
RemoteCommandResult normalizeWindowsCommandResult(RemoteCommandResult result);

// One labelled Windows step: the command line of powershellCommand run raw (no sudo wrapper, no password),
// normalised, recorded and reported to steps.onStep, logged under the label. A run that cannot start is
// reported ("remoteHostUser.runRequiredWindows", {"label"}), recorded with exit code -1 and the friendly text,
// and its error passed on unchanged (a closed transport stays recognisable). A non-zero exit raises
// RemoteHostError(label + " failed: " + stderr, else stdout, else "exit code N with no output").
QCoro::Task<RemoteCommandResult> runRequiredWindows(RemoteRunner& runner, SentryReporter& reporter, QString label,
                                                    QString commandLine, ProvisionSteps& steps);

} // namespace korvane
