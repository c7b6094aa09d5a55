/*
 * Gets a small helper program running on a remote host over SSH and uses it to create, attach to
 * and destroy terminal sessions there. One half builds the command lines, in a POSIX shell form
 * and a PowerShell form; the other runs them with limits on time and output. ensureAgent pings the
 * helper and, if it does not answer, finds the platform, uploads a matching build and pings again,
 * with one check shared per key. It also records which connections lead to Windows, and the
 * session commands choose their form by that record, so it should run on a connection first. Live
 * sessions are tracked by id, so that destroyIfLive can end one remotely before closing its
 * connection.
 */
#include "services/AgentService.h"

#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/ssh/SftpSession.h"
#include "utils/Json.h"
#include "utils/SignalWait.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroFuture>

#include <algorithm>

namespace korvane {

// ---- command lines

namespace agent_commands {

namespace {
// Used unquoted, because the remote shell expands ~ only outside quotes.
const QString kAgent = QStringLiteral("~/.korvane/agent");
// Goes between double quotes in the scripts below, where PowerShell still expands $HOME; a
// single-quoted literal would leave it as text.
const QString kWinAgent = QStringLiteral("$HOME\\.korvane\\agent.exe");
} // namespace

// Nothing is special inside POSIX single quotes, but a single quote cannot appear there. Each one
// therefore closes the literal, adds a double-quoted quote and reopens it: a'b becomes 'a'"'"'b'.
QString shellQuote(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Unlike the POSIX form, a quote is escaped by doubling it: it's becomes 'it''s'.
QString powerShellQuote(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        // ' and U+2018-U+201B all open and close a PowerShell single-quoted literal; doubled, each is text.
        const char16_t u = c.unicode();
        if (u == u'\'' || (u >= 0x2018 && u <= 0x201B))
            out += c;
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

// Compares against ASCII ranges instead of using QChar::isLetterOrNumber, which would also let in
// letters such as é. With ASCII only, the 128 UTF-16 units counted here are also 128 bytes on the
// command line.
bool isValidSessionId(QStringView id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
            u == u'-';
    });
}

void requireValidSessionId(QStringView id)
{
    if (!isValidSessionId(id))
        throw InvalidSessionId();
}

// -EncodedCommand takes Base64 of UTF-16LE text, hence the low byte first: "A" becomes 41 00. The
// script then reaches PowerShell unchanged whatever shell the server starts, since Base64 has no
// quotes, spaces or dollar signs.
QString powerShell(const QString& script)
{
    QByteArray utf16;
    for (const QChar c : script) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    return QStringLiteral("powershell -NoProfile -NonInteractive -EncodedCommand ") +
        QString::fromLatin1(utf16.toBase64());
}

// Takes names as uname or Windows reports them, in any case: "Linux" with "x86_64" gives
// assets/agent-bins/korvane-agent-linux-amd64, and "windows" with "AMD64" gives
// korvane-agent-windows-amd64.exe in the same folder. Null means there is no build for that pair.
std::optional<QString> assetPathFor(const QString& system, const QString& architecture)
{
    const QString s = system.toLower();
    const QString a = architecture.toLower();
    QString sys;
    QString suffix;
    if (s == QLatin1String("linux")) {
        sys = QStringLiteral("linux");
    } else if (s == QLatin1String("darwin")) {
        // Must stay an exact comparison or come before the Windows test if that is ever loosened:
        // "darwin" contains "win".
        sys = QStringLiteral("darwin");
    } else if (s.contains(QLatin1String("windows")) || s.contains(QLatin1String("mingw"))) {
        sys = QStringLiteral("windows");
        suffix = QStringLiteral(".exe");
    } else {
        return std::nullopt;
    }
    QString arch;
    if (a == QLatin1String("x86_64") || a == QLatin1String("amd64"))
        arch = QStringLiteral("amd64");
    else if (a == QLatin1String("aarch64") || a == QLatin1String("arm64"))
        arch = QStringLiteral("arm64");
    else
        return std::nullopt;
    return QStringLiteral("assets/agent-bins/korvane-agent-") + sys + QLatin1Char('-') + arch + suffix;
}

QString ping()
{
    return kAgent + QStringLiteral(" ping 2>/dev/null");
}
// Like the other commands that carry a session id, throws InvalidSessionId before any text is
// built; the quoting comes on top of that check.
QString create(const QString& id)
{
    requireValidSessionId(id);
    return kAgent + QStringLiteral(" create ") + shellQuote(id);
}
QString attach(const QString& id)
{
    requireValidSessionId(id);
    return kAgent + QStringLiteral(" attach ") + shellQuote(id);
}
QString destroy(const QString& id)
{
    requireValidSessionId(id);
    return kAgent + QStringLiteral(" destroy ") + shellQuote(id);
}
// Needs the real home path, because a ~ inside the quotes would not be expanded.
QString mkdirFor(const QString& home)
{
    return QStringLiteral("mkdir -p ") + shellQuote(home + QLatin1Char('/') + QLatin1String(agentDir));
}
QString chmod(const QString& agentPath)
{
    return QStringLiteral("chmod +x ") + shellQuote(agentPath);
}
QString installTmux(const QString& agentPath)
{
    return shellQuote(agentPath) + QStringLiteral(" install-tmux");
}
QString verify(const QString& agentPath)
{
    return shellQuote(agentPath) + QStringLiteral(" ping");
}

// PowerShell passes the agent's exit status on with `exit $LASTEXITCODE`.
QString windowsProbe()
{
    // Typically prints AMD64 or ARM64, which assetPathFor accepts after lowering the case.
    return powerShell(QStringLiteral("Write-Output $env:PROCESSOR_ARCHITECTURE"));
}
QString windowsHome()
{
    return powerShell(QStringLiteral("Write-Output $HOME"));
}
QString windowsPing()
{
    // The call operator & is needed because a quoted path alone is just a string to PowerShell,
    // which would print it instead of running it.
    return powerShell(QStringLiteral("& \"") + kWinAgent + QStringLiteral("\" ping 2>$null; exit $LASTEXITCODE"));
}
QString windowsCreate(const QString& id)
{
    requireValidSessionId(id);
    return powerShell(QStringLiteral("& \"") + kWinAgent + QStringLiteral("\" create ") + powerShellQuote(id) +
                      QStringLiteral("; exit $LASTEXITCODE"));
}
QString windowsAttach(const QString& id)
{
    requireValidSessionId(id);
    return powerShell(QStringLiteral("& \"") + kWinAgent + QStringLiteral("\" attach ") + powerShellQuote(id) +
                      QStringLiteral("; exit $LASTEXITCODE"));
}
QString windowsDestroy(const QString& id)
{
    requireValidSessionId(id);
    return powerShell(QStringLiteral("& \"") + kWinAgent + QStringLiteral("\" destroy ") + powerShellQuote(id) +
                      QStringLiteral("; exit $LASTEXITCODE"));
}
QString windowsMkdirFor(const QString& home)
{
    return powerShell(QStringLiteral("New-Item -ItemType Directory -Force -Path ") +
                      powerShellQuote(home + QStringLiteral("\\.korvane")) + QStringLiteral(" | Out-Null"));
}
QString windowsInstallTmux(const QString& agentPath)
{
    return powerShell(QStringLiteral("& ") + powerShellQuote(agentPath) +
                      QStringLiteral(" install-tmux; exit $LASTEXITCODE"));
}
QString windowsVerify(const QString& agentPath)
{
    return powerShell(QStringLiteral("& ") + powerShellQuote(agentPath) + QStringLiteral(" ping; exit $LASTEXITCODE"));
}
// SFTP paths use forward slashes and start at a root, so C:\Users\me\agent.exe becomes
// /C:/Users/me/agent.exe. A path that already starts with a slash gets no second one.
QString windowsSftpPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.startsWith(QLatin1Char('/')) ? p : QLatin1Char('/') + p;
}

} // namespace agent_commands

namespace ac = agent_commands;

// ---- the check's clock: 20 s for everything but the upload and the install

struct AgentService::Budget {
    std::chrono::milliseconds limit;
    // Time that is not to count against the limit; it is added once the slow steps are over.
    std::chrono::milliseconds paused{0};
    QElapsedTimer clock;
    // With a limit of 20 s, 45 s on the clock and 40 s paused, 15 s remain. Zero or less means the
    // check has run out. The clock must have been started before this is read.
    std::chrono::milliseconds remaining() const { return limit - std::chrono::milliseconds(clock.elapsed()) + paused; }
};

namespace {

// Starts a command and gives up waiting after `limit`; a channel that opens later is closed at once.
QCoro::Task<std::unique_ptr<SshChannel>> startWithin(QPointer<SshConnection> connection, QString command,
                                                     std::optional<SshConnection::Pty> pty,
                                                     std::chrono::milliseconds limit)
{
    struct Slot {
        std::unique_ptr<SshChannel> channel;
        Caught failure;
        bool settled = false;
    };
    // Shared between this frame, the starter and the timer, because either of the last two may
    // still run after this function has thrown its time-out.
    auto slot = std::make_shared<Slot>();
    auto signal = std::make_shared<QPromise<bool>>(); // true: started or failed; false: timed out
    signal->start();
    QFuture<bool> future = signal->future();
    // The first caller decides and later calls change nothing, so the promise gets exactly one
    // result even when the start and the timer come close together.
    auto conclude = [slot, signal](bool inTime) {
        if (slot->settled)
            return false;
        slot->settled = true;
        signal->addResult(inTime);
        signal->finish();
        return true;
    };
    // The lambda captures nothing and takes everything as parameters: those are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda while the coroutine
    // is still suspended.
    [](QPointer<SshConnection> connection, QString command, std::optional<SshConnection::Pty> pty,
       std::shared_ptr<Slot> slot, decltype(conclude) conclude) -> QCoro::Task<> {
        std::unique_ptr<SshChannel> channel;
        const auto start = [&]() -> QCoro::Task<> {
            if (!connection)
                throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
            channel = co_await connection->startCommand(command, pty);
        };
        const Caught failure = co_await settle(start());
        if (slot->settled)
            co_return; // too late: the channel goes with this frame
        slot->channel = std::move(channel);
        slot->failure = failure;
        conclude(true);
    }(connection, command, pty, slot, conclude);
    // A start that finished or failed without suspending has already settled the slot, and then no
    // timer is needed.
    if (!slot->settled)
        QTimer::singleShot(limit, [conclude] { conclude(false); });
    const bool inTime = co_await future;
    if (!inTime)
        throw SshError(SshError::Kind::Timeout, QStringLiteral("The command did not start in time"));
    if (slot->failure)
        slot->failure.rethrow();
    co_return std::move(slot->channel);
}

} // namespace

// ---- the service

AgentService::AgentService(SentryReporter& reporter, QString assetsRoot)
    : _reporter(reporter)
    , _assetsRoot(std::move(assetsRoot))
{}

AgentService::~AgentService() = default;

// Starts the command, collects its output until it finishes and returns status and text. A
// non-zero exit status comes back as a result, while a command that cannot start, does not end in
// time or prints too much under PastOutputCap::fail throws.
QCoro::Task<AgentService::ExecResult> AgentService::_run(QPointer<SshConnection> connection, QString command,
                                                         std::optional<std::chrono::milliseconds> limit, bool ownLimit,
                                                         PastOutputCap pastCap)
{
    qDebug().noquote() << "[AgentService] run:" << command;
    // No limit means stepLimit; a limit of the step's own counts as given, even above stepLimit;
    // otherwise the limit is what the whole check has left, and the shorter of the two applies.
    const auto step = !limit ? stepLimit : ownLimit ? *limit : std::min(*limit, stepLimit);
    if (step.count() <= 0)
        throw AgentTimeout("agent check timed out");
    std::unique_ptr<SshChannel> channel = co_await startWithin(connection, command, std::nullopt, step);
    struct Collected {
        SshExecResult result;
        bool overflowed = false;
    };
    // Held by the signal handlers as well, so the buffers exist for as long as a handler can write
    // to them.
    auto collected = std::make_shared<Collected>();
    collected->result.exitCode = -1;
    SshChannel* raw = channel.get();
    QObject::connect(raw, &SshChannel::received, raw,
                     [collected, raw, pastCap](const QByteArray& bytes, bool isStderr) {
                         if (collected->overflowed)
                             return;
                         SshExecResult& r = collected->result;
                         // Both streams share one cap. With a cap of 65536 and 65000 bytes kept, a
                         // chunk of 1000 has its first 536 stored and marks the overflow; a chunk
                         // of exactly 536 fits and does not.
                         const qsizetype room = maxStepOutput - r.stdoutBytes.size() - r.stderrBytes.size();
                         (isStderr ? r.stderrBytes : r.stdoutBytes).append(bytes.left(room));
                         if (bytes.size() <= room)
                             return;
                         // Past the cap nothing more is kept; a failing step stops the command now (the end it reports
                         // wakes the wait below).
                         collected->overflowed = true;
                         if (pastCap == PastOutputCap::fail)
                             raw->close();
                     });
    QObject::connect(raw, &SshChannel::finished, raw, [collected](int status) { collected->result.exitCode = status; });
    const auto failedPastCap = [&] { return collected->overflowed && pastCap == PastOutputCap::fail; };
    // If the end or the overflow has already been seen, waiting for the signal could last the
    // whole step, as it may not come again.
    if (!channel->isFinished() && !failedPastCap())
        co_await waitForSignal(channel.get(), &SshChannel::finished, step);
    // Tested before the finished state: the close in the handler also ends the channel, and the
    // cut output would otherwise pass for a full answer.
    if (failedPastCap()) {
        qDebug().noquote() << "[AgentService] step output past" << maxStepOutput << "bytes:" << command;
        channel->close();
        throw AgentOutputTooLarge();
    }
    if (!channel->isFinished()) {
        qDebug().noquote() << "[AgentService] step timeout:" << command;
        channel->close();
        // A wait cut short by what is left of the whole check is the check's own timeout (a coarse timer can
        // fire a little before the budget's clock says it ran out).
        if (limit && !ownLimit && step == *limit)
            throw AgentTimeout("agent check timed out");
        throw SshError(SshError::Kind::Timeout, QStringLiteral("The command did not end in time"));
    }
    const SshExecResult& result = collected->result;
    // A step without an exit status has no answer: an error, never "failed" (uname failing would mean Windows).
    ExecResult out{execExitStatus(result.exitCode, command), QString::fromUtf8(result.stdoutBytes),
                   QString::fromUtf8(result.stderrBytes)};
    qDebug().noquote() << "[AgentService]   exit=" + QString::number(out.exitCode) +
            " stdout=" + out.stdoutText.trimmed() + " stderr=" + out.stderrText.trimmed();
    co_return out;
}

// The first call for a key starts the check and later calls wait for the same result, so two tabs
// opened at once do not upload twice. A joining call's own connection is not used. Failures arrive
// as false, as _runEnsure catches and reports them.
QCoro::Task<bool> AgentService::ensureAgent(SshConnection* connection, QString key)
{
    std::shared_ptr<QPromise<bool>> pending = _inflight.value(key);
    if (!pending) {
        pending = std::make_shared<QPromise<bool>>();
        pending->start();
        // Inserted before the check starts, because the check may finish without suspending; an
        // entry added after that would stay and hand its old result to later callers.
        _inflight.insert(key, pending);
        runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("agent.ensure"),
                    _runEnsure(QPointer<SshConnection>(connection), key, pending));
    }
    QFuture<bool> future = pending->future();
    co_return co_await future;
}

QCoro::Task<> AgentService::_runEnsure(QPointer<SshConnection> connection, QString key,
                                       std::shared_ptr<QPromise<bool>> done)
{
    bool ok = false;
    Budget budget{checkLimit};
    budget.clock.start();
    try {
        ok = co_await _ensureAgent(connection, budget);
    } catch (const AgentTimeout&) {
        _reporter.captureCaught(std::current_exception(), QStringLiteral("terminal"),
                                QStringLiteral("agent.ensure.timeout"), {}, {{QStringLiteral("cache_key"), key}});
        qDebug().noquote() << "[AgentService] timeout ensuring agent for " + key;
    } catch (const std::exception& e) {
        // An ordinary error that surfaces once the budget is used up is reported under the
        // time-out name too.
        const bool timedOut = budget.remaining().count() <= 0;
        _reporter.captureCaught(e, QStringLiteral("terminal"),
                                timedOut ? QStringLiteral("agent.ensure.timeout") : QStringLiteral("agent.ensure"), {},
                                {{QStringLiteral("cache_key"), key}});
        qDebug().noquote() << "[AgentService] ensure failed for " + key + ": " + QString::fromUtf8(e.what());
    }
    // The entry goes before the result is published, so a caller that wakes and asks again starts
    // a new check. The comparison leaves an entry alone that belongs to another check.
    if (_inflight.value(key) == done)
        _inflight.remove(key);
    done->addResult(ok);
    done->finish();
}

QCoro::Task<bool> AgentService::_ensureAgent(QPointer<SshConnection> connection, Budget& budget)
{
    // 1. Already there?
    const ExecResult ping = co_await _run(connection, ac::ping(), budget.remaining());
    // Exit status 0 is not enough: the output must be a JSON object such as {"status":"ok"}. An
    // object with another status goes on to a fresh install without a report, while output that is
    // no object is reported first.
    if (ping.exitCode == 0) {
        const std::optional<Json> doc = parseBoundedJson(ping.stdoutText.trimmed().toStdString());
        if (doc && doc->is_object() && doc->contains("status") && (*doc)["status"] == "ok") {
            qDebug().noquote() << "[AgentService] agent already present: " + ping.stdoutText.trimmed();
            co_return true;
        }
        if (!doc || !doc->is_object())
            _reporter.captureCaught(std::runtime_error("the agent's ping answer is not a JSON object"),
                                    QStringLiteral("terminal"), QStringLiteral("agent.parsePingResponse"));
    }
    // 2. Which build?
    const ExecResult uname = co_await _run(connection, QStringLiteral("uname -s -m"), budget.remaining());
    if (uname.exitCode != 0) {
        qDebug().noquote() << "[AgentService] uname failed: " + uname.stderrText.trimmed();
        // OpenSSH for Windows has no uname: ask PowerShell.
        const ExecResult probe = co_await _run(connection, ac::windowsProbe(), budget.remaining());
        const QString arch = probe.stdoutText.trimmed();
        if (probe.exitCode == 0 && !arch.isEmpty())
            co_return co_await _ensureWindows(connection, budget, arch);
        co_return false;
    }
    const QStringList parts =
        uname.stdoutText.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // "Linux x86_64" splits into two parts; fewer mean the platform is unknown, and no build is
    // guessed.
    if (parts.size() < 2)
        co_return false;
    const QString system = parts[0].toLower();
    const QString architecture = parts[1].toLower();
    const std::optional<QString> asset = ac::assetPathFor(system, architecture);
    if (!asset) {
        qDebug().noquote() << "[AgentService] no agent build for " + system + "/" + architecture;
        co_return false;
    }
    // 3. Where?
    const ExecResult echoHome = co_await _run(connection, QStringLiteral("echo $HOME"), budget.remaining());
    const QString home = echoHome.stdoutText.trimmed();
    // An empty home would turn the agent path into one directly under the root directory.
    if (home.isEmpty())
        co_return false;
    const QString agentPath = home + QLatin1Char('/') + QLatin1String(ac::agentFile);
    // The directory has to exist before the upload writes into it. The exit status is not looked
    // at here.
    co_await _run(connection, ac::mkdirFor(home), budget.remaining());

    // 4. Upload and install, on their own clock.
    QElapsedTimer slow;
    slow.start();
    if (!co_await _upload(connection, *asset, agentPath))
        co_return false;
    co_await _run(connection, ac::chmod(agentPath), budget.remaining());
    try {
        // Runs under uploadLimit instead of the check's budget, and output past the cap is
        // dropped, so a talkative install is not stopped for what it prints.
        co_await _run(connection, ac::installTmux(agentPath), uploadLimit, true, PastOutputCap::drop);
    } catch (const SshError& e) {
        qDebug().noquote() << "[AgentService] install-tmux: " + QString::fromUtf8(e.what()); // result ignored
    }
    budget.paused += std::chrono::milliseconds(slow.elapsed());

    // 5. Does it answer now?
    const ExecResult verify = co_await _run(connection, ac::verify(agentPath), budget.remaining());
    // Unlike the first ping, this one goes by the exit status alone and does not read the answer.
    if (verify.exitCode != 0) {
        qDebug().noquote() << "[AgentService] verify failed: " + verify.stderrText.trimmed();
        co_return false;
    }
    co_return true;
}

// Follows the same order as the POSIX path with PowerShell commands, but needs no chmod, as
// Windows does not go by an executable bit.
QCoro::Task<bool> AgentService::_ensureWindows(QPointer<SshConnection> connection, Budget& budget, QString architecture)
{
    // Recorded before the ping, so the session commands use the PowerShell form even when the
    // agent is already there and nothing is installed.
    if (connection && !_isWindows(connection))
        _windowsHosts.append(connection);
    const ExecResult ping = co_await _run(connection, ac::windowsPing(), budget.remaining());
    if (ping.exitCode == 0) {
        const std::optional<Json> doc = parseBoundedJson(ping.stdoutText.trimmed().toStdString());
        if (doc && doc->is_object() && doc->contains("status") && (*doc)["status"] == "ok")
            co_return true;
    }
    const std::optional<QString> asset = ac::assetPathFor(QStringLiteral("windows"), architecture);
    if (!asset) {
        qDebug().noquote() << "[AgentService] no agent build for windows/" + architecture;
        co_return false;
    }
    const ExecResult echoHome = co_await _run(connection, ac::windowsHome(), budget.remaining());
    const QString home = echoHome.stdoutText.trimmed();
    if (home.isEmpty())
        co_return false;
    const QString agentPath = home + QStringLiteral("\\.korvane\\agent.exe");
    co_await _run(connection, ac::windowsMkdirFor(home), budget.remaining());
    QElapsedTimer slow;
    slow.start();
    // One file, two spellings: the PowerShell commands take the path with backslashes, the upload
    // takes its SFTP form.
    if (!co_await _upload(connection, *asset, ac::windowsSftpPath(agentPath)))
        co_return false;
    try {
        co_await _run(connection, ac::windowsInstallTmux(agentPath), uploadLimit, true, PastOutputCap::drop);
    } catch (const SshError& e) {
        qDebug().noquote() << "[AgentService] install-tmux: " + QString::fromUtf8(e.what());
    }
    // Gives the upload and install time back before the verification: after 5 s of checks and 60 s
    // of installing, a 20 s budget still has about 15 s.
    budget.paused += std::chrono::milliseconds(slow.elapsed());
    const ExecResult verify = co_await _run(connection, ac::windowsVerify(agentPath), budget.remaining());
    if (verify.exitCode != 0) {
        qDebug().noquote() << "[AgentService] verify failed: " + verify.stderrText.trimmed();
        co_return false;
    }
    co_return true;
}

// Turns every std::exception into false after reporting it as "agent.upload", so _runEnsure sees a
// plain negative result and does not report the same failure again.
QCoro::Task<bool> AgentService::_upload(QPointer<SshConnection> connection, QString asset, QString remotePath)
{
    try {
        const QString local = _assetsRoot + QLatin1Char('/') + asset;
        if (!QFile::exists(local))
            throw std::runtime_error("agent build missing from the assets: " + asset.toStdString());
        if (!connection)
            throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
        // Bounded by the connection's own time-outs; the check's 20 s clock is paused meanwhile.
        co_await SftpSession::of(connection)->upload(local, remotePath, SftpTransfer{.replace = true, .mode = 0755});
        co_return true;
    } catch (const std::exception& e) {
        _reporter.captureCaught(e, QStringLiteral("terminal"), QStringLiteral("agent.upload"));
        qDebug().noquote() << "[AgentService] upload failed: " + QString::fromUtf8(e.what());
    }
    co_return false;
}

bool AgentService::_isWindows(SshConnection* connection) const
{
    // The list holds guarded pointers, which become null when a connection is deleted, so a new
    // connection at the same address is not taken for a Windows host.
    for (const auto& c : _windowsHosts)
        if (c == connection)
            return true;
    return false;
}

// False means the agent ran and refused; an invalid id, a lost connection or a time-out is thrown
// instead. A connection that ensureAgent has not marked as Windows gets the POSIX command.
QCoro::Task<bool> AgentService::createSession(SshConnection* connection, QString sessionId)
{
    const QString command = _isWindows(connection) ? ac::windowsCreate(sessionId) : ac::create(sessionId);
    const ExecResult r = co_await _run(QPointer<SshConnection>(connection), command);
    co_return r.exitCode == 0;
}

// Does not go through _run, since this channel is interactive and stays open: the caller owns it,
// and neither the step limit nor the output cap applies.
QCoro::Task<std::unique_ptr<SshChannel>> AgentService::attachSession(SshConnection* connection, QString sessionId,
                                                                     int columns, int rows)
{
    const QString command = _isWindows(connection) ? ac::windowsAttach(sessionId) : ac::attach(sessionId);
    qDebug().noquote() << "[AgentService] run:" << command;
    co_return co_await connection->startCommand(command,
                                                SshConnection::Pty{QStringLiteral("xterm-256color"), columns, rows});
}

// The exit status is ignored, so the agent's refusal to destroy goes unnoticed here; failing to
// run the command at all still throws.
QCoro::Task<> AgentService::destroySession(SshConnection* connection, QString sessionId)
{
    const QString command = _isWindows(connection) ? ac::windowsDestroy(sessionId) : ac::destroy(sessionId);
    co_await _run(QPointer<SshConnection>(connection), command);
}

void AgentService::registerLiveSession(const QString& sessionId, SshConnection* connection)
{
    // Keeps a guarded pointer and takes no ownership. Registering the same id again replaces the
    // connection.
    _liveClients.insert(sessionId, QPointer<SshConnection>(connection));
}

void AgentService::unregisterLiveSession(const QString& sessionId)
{
    _liveClients.remove(sessionId);
}

bool AgentService::isDestroyingSession(const QString& sessionId) const
{
    return _destroyingSessions.contains(sessionId);
}

// Does nothing for an id that is not registered. Otherwise it destroys the remote session and then
// closes the connection, also when the destroy failed, since that failure is only reported.
QCoro::Task<> AgentService::destroyIfLive(QString sessionId)
{
    const auto it = _liveClients.find(sessionId);
    if (it == _liveClients.end())
        co_return;
    QPointer<SshConnection> connection = it.value();
    // Removed and marked as being destroyed before the first suspension, so a second call for the
    // same id returns at once and keepUntilDestroyed can already see the mark.
    _liveClients.erase(it);
    _destroyingSessions.insert(sessionId);
    try {
        if (!connection)
            throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was closed"));
        co_await destroySession(connection, sessionId);
    } catch (const std::exception& e) {
        _reporter.captureCaught(e, QStringLiteral("terminal"), QStringLiteral("agent.destroyIfLive"), {},
                                {{QStringLiteral("session_id_present"), !sessionId.isEmpty()}});
        qDebug().noquote() << "[AgentService] destroyIfLive failed: " + QString::fromUtf8(e.what());
    }
    _destroyingSessions.remove(sessionId);
    // Holds the handed-over connection until this coroutine ends, so it is still alive while its
    // close is awaited below.
    std::unique_ptr<SshConnection> kept;
    if (auto node = _keptForDestroy.extract(sessionId))
        kept = std::move(node.mapped());
    // Null when the owner deleted the connection during the destroy instead of handing it over.
    if (connection)
        co_await connection->close();
}

// For an owner that goes away while destroyIfLive is still using its connection: ownership moves
// here so the destroy command can finish. It has to be called after destroyIfLive has begun,
// because without the mark the connection is freed on return.
void AgentService::keepUntilDestroyed(const QString& sessionId, std::unique_ptr<SshConnection> connection)
{
    if (!connection || !_destroyingSessions.contains(sessionId))
        return; // freed here
    _keptForDestroy[sessionId] = std::move(connection);
}

// Being a std::exception, it is caught in destroyIfLive like a failed command, and the connection
// is still closed.
InvalidSessionId::InvalidSessionId()
    : std::invalid_argument("The session id is not one the session agent takes (1 to 128 letters, digits, '_' or "
                            "'-'); no command was sent for it.")
{}

// Thrown by _run only under PastOutputCap::fail. During ensureAgent it ends the check with false,
// through the general handler in _runEnsure.
AgentOutputTooLarge::AgentOutputTooLarge()
    : std::runtime_error("The remote command printed more than 64 KiB; it was stopped.")
{}

} // namespace korvane
