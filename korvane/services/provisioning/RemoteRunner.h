#pragma once
// The remote command runner of the provisioning engine, shared by the Linux, macOS and Windows steps: raw
// commands (optionally with bytes on standard input), privileged scripts behind the `sudo` shell function, the
// one-time sudo password path, the labelled step with its record and failure text, OS detection, and the
// recognition of a closed transport.

#include "services/provisioning/ProvisionRecords.h"
#include "services/ssh/SshLogin.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace korvane {

class KnownHostsService;
class SentryReporter;

// The limits of one operation: each exec channel must open within `open` and finish within `finish` counted
// from the opening; a login must complete within `login`. Tests shorten them.
struct RemoteRunnerLimits {
    std::chrono::milliseconds open{std::chrono::seconds(20)};
    std::chrono::milliseconds finish{std::chrono::seconds(20)};
    std::chrono::milliseconds login{std::chrono::seconds(20)};
    // The scripts print little; more than this is no answer of ours.
    qsizetype maxOutput = 4 * 1024 * 1024;
};

struct RemoteCommandResult {
    int exitCode = -1; // -1 when the host reported none
    QString stdoutText;
    QString stderrText;
};

// Connects and authenticates with `login`, its login and network time limits those of `limits`. The host key
// must already be "trusted" in the known-hosts store for host and port (MD5 fingerprint and key type); an unknown
// or changed key fails before any credential is sent, with an error naming host and port. Nothing is added to the
// store.
QCoro::Task<std::unique_ptr<SshConnection>> connectWithLogin(SshLogin login, KnownHostsService& knownHosts,
                                                             RemoteRunnerLimits limits);
// Another login to the host of `login` (same host, port and limits): as `username` with these secrets only.
SshLogin loginBeside(const SshLogin& login, QString username, std::optional<QString> password,
                     std::optional<QString> privateKey, std::optional<QString> passphrase);

// ---- text routines

// 'text' with every ' written as '\'' : the only way a value enters a POSIX command.
QString shellQuote(const QString& text);
// The `sudo` shell function (direct when uid 0, else the real sudo), a line break, the script, a line break.
QString withSudoFunction(const QString& script);
// The command text of the one-time password path: "bash -lc " + the quoted wrapper (see RemoteRunner).
QString sudoPasswordCommand(const QString& script);

// The phrases of a closed transport: "transport is closed", "ssh connection closed during setup",
// "connection closed before authentication" (lower-cased display text). Our SSH layer's own wording of the same
// events (SshError::Kind::Closed, a connection lost under a running command) counts too.
bool isTransportClosedError(const std::exception& error);
bool isTransportClosedText(const QString& displayText);
// The user-facing text of an error (see the engine's documentation of the three texts).
QString friendlyRemoteError(const std::exception& error);
// Drops the last step when it failed on a closed transport (the retry wrappers of macOS and Windows).
void removeLastRecoverableTransportClosedStep(ProvisionSteps& steps);

// Raised when the connection's transport closed under a step; its text carries "transport is closed".
class RemoteTransportClosedError : public std::runtime_error {
public:
    explicit RemoteTransportClosedError(const QString& detail);
};

// Validation of a managed account's name; none when acceptable, else the message to show.
std::optional<QString> validateRemoteUsername(const QString& name);

// ---- the runner

// Runs commands on one connected client. Holds no state but the client, the reporter and the limits; steps on
// one runner run one after another.
class RemoteRunner {
public:
    RemoteRunner(SshConnection& client, SentryReporter& reporter, RemoteRunnerLimits limits = {});

    SshConnection& client() const { return _client; }
    const RemoteRunnerLimits& limits() const { return _limits; }

    // One command text as it is. With `stdinBytes` the bytes are written right after the channel opens and the
    // input is then ended; without, nothing is written and the input stays open. Time-outs raise
    // SshError{Timeout}; a transport that closed raises RemoteTransportClosedError. Not logged.
    QCoro::Task<RemoteCommandResult> runRaw(QString command, std::optional<QByteArray> stdinBytes = std::nullopt);
    // A script behind the privileged shell function, run by the login shell; logged as "remote command".
    QCoro::Task<RemoteCommandResult> run(QString script);
    // A script with the one-time sudo password: the password goes on standard input only; sudo asks an
    // askpass helper that reads it from a 0600 file in a 0700 folder that a trap removes. Logged as
    // "sudo command" (the plain script, never the password).
    QCoro::Task<RemoteCommandResult> runWithSudoPassword(QString script, QString password);
    // One labelled step: recorded (and reported to onStep) whatever happens; raises
    // RemoteHostError("<label> failed: <detail>") on a non-zero exit, the run's own error when it could not
    // run (recorded with exit code -1 and the friendly text, unless suppressTransportClosedFailureStep and the
    // transport closed).
    QCoro::Task<RemoteCommandResult> runRequired(QString label, QString script, ProvisionSteps& steps,
                                                 QString sudoPassword, bool suppressTransportClosedFailureStep = false);
    // Records exactly one step "detect remote OS"; a system it does not tell apart is HostOs::unknown.
    QCoro::Task<HostOs> detectRemoteOs(ProvisionSteps& steps);

    // The debug console lines "[RemoteHostUserService] ...".
    static void logMessage(const QString& line);
    static void logCommandStart(const QString& kind, const QString& script);
    static void logCommandResult(const QString& kind, const RemoteCommandResult& result);
    static void logCommandError(const QString& label, const std::exception& error);

private:
    SshConnection& _client;
    SentryReporter& _reporter;
    RemoteRunnerLimits _limits;
};

// One crash report of the engine: feature "remote_host_user".
void captureRemoteHostError(SentryReporter& reporter, const std::exception& error, const QString& operation,
                            QList<std::pair<QString, QVariant>> context = {});

} // namespace korvane
