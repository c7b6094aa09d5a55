/*
 * Runs commands on a host over SSH and turns output, exit status and failures into results,
 * recorded steps and user-facing texts. connectWithLogin checks the host key while it connects; a
 * RemoteRunner then works on that connection, where runRaw does the channel work, run and
 * runWithSudoPassword wrap a script for it, and runRequired adds the record and the thrown error.
 * A lost connection is told both by exception types and by fixed phrases in texts, so the message
 * constants, error constructors and recognition functions have to change together. The runner
 * holds references, so the connection and the reporter must outlive it.
 */
#include "services/provisioning/RemoteRunner.h"

#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "utils/SignalWait.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

namespace korvane {

Q_LOGGING_CATEGORY(lcRemoteHostUser, "korvane.provisioning")

namespace {

const QString kFeature = QStringLiteral("remote_host_user");

// Holds none of the phrases isTransportClosedText looks for, so a step recorded with this text
// stays in the list as a real failure.
const QString kAuthAbortFriendly = QStringLiteral(
    "Managed SSH key login failed before authentication completed. Make sure the managed account can log in "
    "over OpenSSH and the authorized_keys permissions are accepted by the host.");
// The opening words, lower-cased, are a phrase of isTransportClosedText. runRequired stores this
// text as the step's stderr, and removeLastRecoverableTransportClosedStep finds it there; with
// other opening words the failed step would stay in the list.
const QString kClosedFriendly = QStringLiteral(
    "SSH connection closed during setup. The remote host may have closed the session while creating the account. "
    "Retry setup; if it repeats, verify the host SSH service and admin credential.");

// The connection ended before the login completed: the server closed it (our SSH layer words that as a
// connect or login failure with libssh's socket text).
class SshAuthAbortError : public std::runtime_error {
public:
    // friendlyRemoteError looks for the "SSHAuthAbortError" prefix, while isTransportClosedText
    // matches the words after it, so the wording of both parts matters.
    explicit SshAuthAbortError(const QString& detail)
        : std::runtime_error(QStringLiteral("SSHAuthAbortError: connection closed before authentication (%1)")
                                 .arg(detail)
                                 .toStdString())
    {}
};

// Matches fragments in lower case: "Socket error: disconnected" is a closed connection, while
// "Access denied" matches nothing and stays an ordinary login error.
bool closedBeforeAuthText(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("disconnect")) || lower.contains(QLatin1String("connection was closed")) ||
        lower.contains(QLatin1String("closed by remote")) || lower.contains(QLatin1String("socket error")) ||
        lower.contains(QLatin1String("connection was lost"));
}

QString decode(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes); // malformed sequences become U+FFFD
}

} // namespace

RemoteTransportClosedError::RemoteTransportClosedError(const QString& detail)
    : std::runtime_error(QStringLiteral("SSH transport is closed: %1").arg(detail).toStdString())
{}

// ---- connection

QCoro::Task<std::unique_ptr<SshConnection>> connectWithLogin(SshLogin login, KnownHostsService& knownHosts,
                                                             RemoteRunnerLimits limits)
{
    login.options.loginTimeout = limits.login;
    login.options.networkTimeout = limits.open;
    // Shared with the host key check so that the verdict outlasts the callback. Still empty after
    // a failure, it means that no verdict was reached, for example because the host refused the
    // connection.
    auto verdict = std::make_shared<std::optional<KnownHostsService::Verdict>>();
    const QString host = login.options.host;
    const int port = login.options.port;
    KnownHostsService* store = &knownHosts;
    SshConnection::HostKeyCheck check = [store, host, port, verdict](SshHostKey key) -> QCoro::Task<bool> {
        const KnownHostsService::Verdict v =
            co_await store->verify(host, port, key.algorithm, fingerprintText(key.md5));
        *verdict = v;
        co_return v == KnownHostsService::Verdict::Trusted;
    };
    auto client = std::make_unique<SshConnection>();
    std::optional<SshError> failure;
    try {
        co_await openSsh(*client, login, check);
    } catch (const SshError& e) {
        failure = e;
    }
    if (failure) {
        if (failure->kind() == SshError::Kind::HostKeyRejected) {
            const bool changed = verdict->has_value() && **verdict == KnownHostsService::Verdict::Changed;
            throw SshError(SshError::Kind::HostKeyRejected,
                           QStringLiteral("The host key of %1:%2 is %3; open the host in a terminal tab and confirm "
                                          "its key first.")
                               .arg(host)
                               .arg(port)
                               .arg(changed ? QStringLiteral("not the trusted one") : QStringLiteral("not trusted")));
        }
        // A kept verdict shows that the server had presented its key, so the connection closed
        // between the key check and the end of the login. Without one, the same socket text stays
        // an ordinary connect error.
        if ((failure->kind() == SshError::Kind::Auth || failure->kind() == SshError::Kind::Closed ||
             failure->kind() == SshError::Kind::Connect) &&
            verdict->has_value() && closedBeforeAuthText(QString::fromUtf8(failure->what())))
            throw SshAuthAbortError(QString::fromUtf8(failure->what()));
        throw *failure;
    }
    co_return client;
}

SshLogin loginBeside(const SshLogin& login, QString username, std::optional<QString> password,
                     std::optional<QString> privateKey, std::optional<QString> passphrase)
{
    return SshLogin::from(SshCredentials{login.options.host, login.options.port, std::move(username),
                                         std::move(password), std::move(privateKey), std::move(passphrase)},
                          login.options);
}

// ---- text routines

QString shellQuote(const QString& text)
{
    // Closes the quote, adds an escaped quote and opens the quote again: it's becomes 'it'\''s'.
    // An empty text becomes '', which still counts as one argument.
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// ${1#-} strips a leading dash, so comparing it with $1 tells whether the first argument is an
// option. As root, "sudo useradd x" runs useradd directly, while for "sudo -u bob id" the
// comparison is "u" with "-u" and the real sudo runs. `command` skips the function of the same
// name, which would otherwise call itself without end.
QString withSudoFunction(const QString& script)
{
    // As root the prefix costs nothing, except where sudo's own options are asked for (-u, -H, ...): then the
    // real sudo, which root may always use.
    return QStringLiteral("sudo() { if [ \"$(id -u)\" = 0 ] && [ \"${1#-}\" = \"$1\" ]; then command \"$@\"; "
                          "else command sudo \"$@\"; fi; }\n") +
        script + QLatin1Char('\n');
}

// The script is appended to the wrapper, so its `sudo` calls reach the function defined last. The
// two traps work together: a signal becomes an exit, and the exit removes the folder. A script
// must therefore not set an EXIT trap of its own, which would replace that removal. umask 077
// covers the secret files; 022 follows so that files made by the script are not limited to their
// owner.
QString sudoPasswordCommand(const QString& script)
{
    // The password arrives as the first line of standard input and is written with the shell's own printf
    // (no process argument) into a 0600 file in a 0700 folder; the askpass helper prints that file; the trap
    // removes the folder whichever way the wrapper ends. sudo never prompts (-p ''), never reads the terminal,
    // and leaves standard input to the command it runs. The helper answers each sudo once: sudo asks again only
    // after a refused password, and a second try of the same wrong one would count as one more failed login
    // (sudo tries three times), so the second question of the same sudo (same parent) gets no answer.
    const QString wrapper =
        QStringLiteral("IFS= read -r __korvane_pw || true\n"
                       "umask 077\n"
                       "__korvane_dir=$(mktemp -d \"${TMPDIR:-/tmp}/korvane-askpass.XXXXXXXX\") || exit 1\n"
                       "trap 'rm -rf \"$__korvane_dir\"' EXIT\n"
                       "trap 'exit 129' HUP INT TERM\n"
                       "chmod 700 \"$__korvane_dir\"\n"
                       "printf '%s\\n' \"$__korvane_pw\" > \"$__korvane_dir/pw\"\n"
                       "unset __korvane_pw\n"
                       "printf '#!/bin/sh\\n[ -e \"%s/asked.$PPID\" ] && exit 1\\n: >\"%s/asked.$PPID\"\\n"
                       "exec cat \"%s/pw\"\\n' \"$__korvane_dir\" \"$__korvane_dir\" \"$__korvane_dir\" "
                       "> \"$__korvane_dir/askpass\"\n"
                       "chmod 700 \"$__korvane_dir/askpass\"\n"
                       "export SUDO_ASKPASS=\"$__korvane_dir/askpass\"\n"
                       "umask 022\n"
                       "sudo() { command sudo -A -p '' \"$@\"; }\n");
    return QStringLiteral("bash -lc ") + shellQuote(wrapper + script + QLatin1Char('\n'));
}

bool isTransportClosedText(const QString& displayText)
{
    const QString lower = displayText.toLower();
    return lower.contains(QLatin1String("transport is closed")) ||
        lower.contains(QLatin1String("ssh connection closed during setup")) ||
        lower.contains(QLatin1String("connection closed before authentication"));
}

bool isTransportClosedError(const std::exception& error)
{
    if (dynamic_cast<const RemoteTransportClosedError*>(&error))
        return true;
    if (const auto* ssh = dynamic_cast<const SshError*>(&error); ssh && ssh->kind() == SshError::Kind::Closed)
        return true;
    return isTransportClosedText(errorDisplayText(error));
}

// The order matters: the text of an SshAuthAbortError also satisfies isTransportClosedError, so
// testing for that first would hide the advice about the managed key login.
QString friendlyRemoteError(const std::exception& error)
{
    const QString text = errorDisplayText(error);
    if (text.contains(QLatin1String("SSHAuthAbortError")))
        return kAuthAbortFriendly;
    if (isTransportClosedError(error))
        return kClosedFriendly;
    return text;
}

// Looks at the last step alone, and only when it failed. runRequired puts the friendly text of a
// run that threw into stderrText, which is why the phrases can be searched for there.
void removeLastRecoverableTransportClosedStep(ProvisionSteps& steps)
{
    if (!steps.steps.isEmpty() && !steps.steps.last().ok && isTransportClosedText(steps.steps.last().stderrText))
        steps.steps.removeLast();
}

// One leading character plus up to 31 more gives the limit of 32. "_svc-1" passes, "1svc" and
// "Svc" fail on the pattern, and "backup" fits the pattern but is refused as reserved.
std::optional<QString> validateRemoteUsername(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9_-]{0,31}$"));
    static const QSet<QString> reserved = {QStringLiteral("root"),
                                           QStringLiteral("daemon"),
                                           QStringLiteral("bin"),
                                           QStringLiteral("sys"),
                                           QStringLiteral("sync"),
                                           QStringLiteral("games"),
                                           QStringLiteral("man"),
                                           QStringLiteral("lp"),
                                           QStringLiteral("mail"),
                                           QStringLiteral("news"),
                                           QStringLiteral("uucp"),
                                           QStringLiteral("proxy"),
                                           QStringLiteral("www-data"),
                                           QStringLiteral("backup"),
                                           QStringLiteral("list"),
                                           QStringLiteral("irc"),
                                           QStringLiteral("gnats"),
                                           QStringLiteral("nobody"),
                                           QStringLiteral("systemd-network"),
                                           QStringLiteral("systemd-resolve")};
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Remote username is required.");
    if (!pattern.match(trimmed).hasMatch())
        return QStringLiteral(
            "Use 1-32 lowercase letters, numbers, underscore, or hyphen. Start with a letter or underscore.");
    if (reserved.contains(trimmed))
        return QStringLiteral("This remote username is reserved.");
    return std::nullopt;
}

void captureRemoteHostError(SentryReporter& reporter, const std::exception& error, const QString& operation,
                            QList<std::pair<QString, QVariant>> context)
{
    reporter.captureCaught(error, kFeature, operation, {}, std::move(context));
}

// ---- the runner

RemoteRunner::RemoteRunner(SshConnection& client, SentryReporter& reporter, RemoteRunnerLimits limits)
    : _client(client)
    , _reporter(reporter)
    , _limits(limits)
{}

// Gathers both output streams through signal handlers, waits for the end and then sorts the
// outcome. A non-zero exit code is a result here and not an error; runRequired turns it into one.
QCoro::Task<RemoteCommandResult> RemoteRunner::runRaw(QString command, std::optional<QByteArray> stdinBytes)
{
    if (!_client.isConnected())
        throw RemoteTransportClosedError(QStringLiteral("the connection is not open"));
    std::unique_ptr<SshChannel> channel;
    std::optional<SshError> openFailure;
    try {
        channel = co_await _client.startCommand(command, std::nullopt);
    } catch (const SshError& e) {
        openFailure = e;
    }
    if (openFailure) {
        // Opening can fail with another kind of error although the cause is a lost connection, so
        // the connection's own state decides as well.
        if (openFailure->kind() == SshError::Kind::Closed || !_client.isConnected())
            throw RemoteTransportClosedError(QString::fromUtf8(openFailure->what()));
        throw *openFailure;
    }
    struct Collected {
        QByteArray out;
        QByteArray err;
        int status = -1;
        bool overflowed = false;
    };
    // Shared with the handlers, because `channel` is declared earlier and so destroyed later than
    // this pointer: a signal sent while the channel goes down still finds the data alive.
    auto collected = std::make_shared<Collected>();
    SshChannel* ch = channel.get();
    const qsizetype cap = _limits.maxOutput;
    QObject::connect(ch, &SshChannel::received, ch, [collected, ch, cap](const QByteArray& bytes, bool isStderr) {
        if (collected->overflowed)
            return;
        // The limit covers both streams together. With 4194304 bytes allowed and 4194300 held, a
        // piece of 4 bytes still fits, while one of 5 is dropped whole and closes the channel.
        if (collected->out.size() + collected->err.size() + bytes.size() > cap) {
            collected->overflowed = true;
            ch->close();
            return;
        }
        (isStderr ? collected->err : collected->out).append(bytes);
    });
    QObject::connect(ch, &SshChannel::finished, ch, [collected](int status) { collected->status = status; });
    if (stdinBytes) {
        channel->write(*stdinBytes);
        stdinBytes->fill('\0');
        channel->sendEof();
    }
    // The channel may have finished during the writes above; a wait started now would miss that
    // signal and last for the whole limit.
    if (!channel->isFinished()) {
        const bool waited = co_await waitForSignal(ch, &SshChannel::finished, _limits.finish);
        // The second test covers a channel that ended just as the limit ran out. The message cuts
        // the limit to whole seconds: 1500 ms reads as 1.
        if (!waited && !channel->isFinished()) {
            channel->close();
            throw SshError(SshError::Kind::Timeout,
                           QStringLiteral("Remote command timed out after %1 seconds")
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(_limits.finish).count()));
        }
    }
    // Tested before the exit status: the handler closed the channel itself, so a missing status
    // says nothing about the command or the connection here.
    if (collected->overflowed)
        throw SshError(SshError::Kind::TooMuchOutput,
                       QStringLiteral("The output of a remote command passed %1 bytes").arg(cap));
    // A connection that died under the command may report the channel's end before its own.
    if (collected->status < 0 && _client.isConnected())
        co_await waitForSignal(&_client, &SshConnection::disconnected, std::chrono::milliseconds(500));
    // A missing status has two meanings. With the connection gone it is an error; with the
    // connection still up it is returned as exit code -1, which runRequired counts as a failed
    // step.
    if (collected->status < 0 && !_client.isConnected())
        throw RemoteTransportClosedError(QStringLiteral("the connection ended while a command ran"));
    co_return RemoteCommandResult{collected->status < 0 ? -1 : collected->status, decode(collected->out),
                                  decode(collected->err)};
}

QCoro::Task<RemoteCommandResult> RemoteRunner::run(QString script)
{
    const QString kind = QStringLiteral("remote command");
    logCommandStart(kind, script);
    const RemoteCommandResult result = co_await runRaw(withSudoFunction(script));
    logCommandResult(kind, result);
    co_return result;
}

QCoro::Task<RemoteCommandResult> RemoteRunner::runWithSudoPassword(QString script, QString password)
{
    const QString kind = QStringLiteral("sudo command");
    logCommandStart(kind, script);
    QByteArray input = password.toUtf8();
    // Ends the line that the wrapper takes with `IFS= read -r`, which leaves leading blanks and
    // backslashes in the password as they are. The input ends right after it, so the script's own
    // commands find nothing more to read.
    input.append('\n');
    password.fill(QLatin1Char('\0'));
    const RemoteCommandResult result = co_await runRaw(sudoPasswordCommand(script), std::move(input));
    logCommandResult(kind, result);
    co_return result;
}

// An empty password chooses `run`. A run that threw is sent to the reporter, recorded and thrown
// on; a non-zero exit is recorded and thrown as RemoteHostError, but not sent to the reporter
// here.
QCoro::Task<RemoteCommandResult> RemoteRunner::runRequired(QString label, QString script, ProvisionSteps& steps,
                                                           QString sudoPassword,
                                                           bool suppressTransportClosedFailureStep)
{
    const bool usesPassword = !sudoPassword.isEmpty();
    RemoteCommandResult result;
    try {
        result = usesPassword ? co_await runWithSudoPassword(script, sudoPassword) : co_await run(script);
    } catch (const std::exception& e) {
        // The suppressed case leaves neither a step nor a report, so a caller that reconnects and
        // repeats the step does not show a failure that was mended.
        if (suppressTransportClosedFailureStep && isTransportClosedError(e))
            throw;
        captureRemoteHostError(
            _reporter, e, QStringLiteral("remoteHostUser.runRequired"),
            {{QStringLiteral("label"), label}, {QStringLiteral("uses_sudo_password"), usesPassword}});
        steps.record({label, script, -1, QString(), friendlyRemoteError(e), false});
        throw;
    }
    const bool ok = result.exitCode == 0;
    steps.record({label, script, result.exitCode, result.stdoutText, result.stderrText, ok});
    if (!ok) {
        // Takes stderr first, then stdout, then a fixed text: exit code 3 without output under the
        // label "check" gives "check failed: exit code 3 with no output".
        QString detail = !result.stderrText.isEmpty() ? result.stderrText
            : !result.stdoutText.isEmpty()            ? result.stdoutText
                                           : QStringLiteral("exit code %1 with no output").arg(result.exitCode);
        throw RemoteHostError(label + QStringLiteral(" failed: ") + detail);
    }
    co_return result;
}

// Uses runRaw because the host may be Windows, whose shell would not understand the POSIX function
// that `run` puts in front. An unrecognised system is recorded as a failed step and returned, not
// thrown.
QCoro::Task<HostOs> RemoteRunner::detectRemoteOs(ProvisionSteps& steps)
{
    const QString unameCommand = QStringLiteral("uname -s");
    const RemoteCommandResult uname = co_await runRaw(unameCommand);
    const QString lower = uname.stdoutText.trimmed().toLower();
    HostOs os = HostOs::unknown;
    QString command = unameCommand;
    QString stderrText = uname.stderrText;
    if (lower.contains(QLatin1String("linux")))
        os = HostOs::linux;
    else if (lower.contains(QLatin1String("darwin")))
        os = HostOs::macos;
    else if (lower.contains(QLatin1String("mingw")) || lower.contains(QLatin1String("msys")) ||
             lower.contains(QLatin1String("windows")))
        os = HostOs::windows;
    else {
        const QString probe = QStringLiteral(
            "powershell -NoProfile -NonInteractive -Command \"[System.Environment]::OSVersion.Platform\"");
        const RemoteCommandResult ps = co_await runRaw(probe);
        command = unameCommand + QStringLiteral(" && ") + probe;
        // Windows answers "Win32NT", which matches once lower-cased. PowerShell on another system
        // answers "Unix", and a host without PowerShell fails on the exit code.
        if (ps.exitCode == 0 && ps.stdoutText.toLower().contains(QLatin1String("win"))) {
            os = HostOs::windows;
            stderrText = ps.stderrText;
        } else {
            stderrText = ps.stderrText.isEmpty() ? uname.stderrText : ps.stderrText;
        }
    }
    const bool ok = os != HostOs::unknown;
    if (!ok && stderrText.isEmpty())
        stderrText = QStringLiteral("Unsupported remote OS");
    steps.record({QStringLiteral("detect remote OS"), command, ok ? 0 : 1,
                  ok ? hostOsLabel(os) + QStringLiteral(" detected") : QStringLiteral("Unsupported OS"), stderrText,
                  ok});
    co_return os;
}

void RemoteRunner::logMessage(const QString& line)
{
    // noquote keeps QDebug from putting quotes around the line and escaping its line breaks.
    qCDebug(lcRemoteHostUser).noquote() << line;
}

void RemoteRunner::logCommandStart(const QString& kind, const QString& script)
{
    logMessage(QStringLiteral("[RemoteHostUserService] START ") + kind);
    logMessage(QStringLiteral("[RemoteHostUserService] command: ") + script);
}

void RemoteRunner::logCommandResult(const QString& kind, const RemoteCommandResult& result)
{
    logMessage(QStringLiteral("[RemoteHostUserService] END %1 exit=%2").arg(kind).arg(result.exitCode));
    if (!result.stdoutText.trimmed().isEmpty())
        logMessage(QStringLiteral("[RemoteHostUserService] stdout: ") + result.stdoutText.trimmed());
    if (!result.stderrText.trimmed().isEmpty())
        logMessage(QStringLiteral("[RemoteHostUserService] stderr: ") + result.stderrText.trimmed());
}

void RemoteRunner::logCommandError(const QString& label, const std::exception& error)
{
    logMessage(QStringLiteral("[RemoteHostUserService] ERROR ") + label + QStringLiteral(": ") +
               friendlyRemoteError(error));
}

} // namespace korvane
