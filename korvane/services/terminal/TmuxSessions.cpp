/*
 * Runs tmux commands on the host of an SSH tab and turns their results into data for the menu. The
 * menu steps list(), attach() and remove() share one busy flag, each await the throwing step that
 * does the remote work, and report its exception. Listing, the presence check and direct deletion
 * go through run(), which hands back the exit code and both output streams for its callers to
 * judge. Attaching opens a channel instead and gives it to the tab's terminal. The object may be
 * destroyed while a menu step waits, so those steps check a guarded pointer before touching
 * members again.
 */
#include "services/terminal/TmuxSessions.h"

#include "models/HostOs.h"
#include "services/AgentService.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/ssh/SshConnection.h"
#include "services/terminal/SshTerminalSession.h"

namespace korvane {

namespace {

const QString kNotReady = QStringLiteral("SSH connection is not ready.");
const QString kNotInstalled = QStringLiteral("Tmux not installed, please install.");

struct Outcome {
    int exitCode;
    QString out;
    QString err;
};

// Throws only for a missing or ended connection here; a non-zero exit code is returned, since each
// caller reads it differently. The arguments are taken by value, so the coroutine's frame keeps
// them across the wait.
QCoro::Task<Outcome> run(QPointer<SshConnection> connection, QString command, std::chrono::milliseconds limit)
{
    // Checked here as well as in the callers, because the connection may have ended during an
    // earlier wait, for example between the presence check and the list command.
    if (!connection || !connection->isConnected())
        throw TmuxError(kNotReady);
    // A session list is a line per session; a megabyte is far past any real one.
    constexpr qsizetype kMaxOutput = 1024 * 1024;
    const SshExecResult r = co_await connection->exec(command, limit, kMaxOutput);
    co_return Outcome{r.exitCode, QString::fromUtf8(r.stdoutBytes).trimmed(),
                      QString::fromUtf8(r.stderrBytes).trimmed()};
}

// Searches both streams, case-sensitively; one match in either is enough.
bool mentionsAny(const Outcome& o, std::initializer_list<const char*> needles)
{
    for (const char* n : needles)
        if (o.err.contains(QLatin1String(n)) || o.out.contains(QLatin1String(n)))
            return true;
    return false;
}

// No server yet: tmux says so, or (when its socket folder does not exist yet, as on a fresh host) fails to
// reach the socket.
bool noServer(const Outcome& o)
{
    if (mentionsAny(o, {"no server running"}))
        return true;
    // Both halves are required: "error connecting to" followed by another reason, such as
    // "Permission denied", stays a failure and is not shown as an empty list.
    return mentionsAny(o, {"error connecting to"}) &&
        mentionsAny(o, {"No such file or directory", "Connection refused"});
}

} // namespace

QString TmuxSessionInfo::subtitle() const
{
    QStringList parts;
    if (!windows.isEmpty())
        parts << windows + QStringLiteral(" windows");
    if (!attached.isEmpty() && attached != QLatin1String("0"))
        parts << QStringLiteral("attached");
    if (!created.isEmpty())
        parts << created;
    return parts.join(QStringLiteral(" - "));
}

bool TmuxSessionInfo::isAgentSession() const
{
    return name.startsWith(QLatin1String(tmux_commands::agentPrefix));
}

namespace tmux_commands {

QString presence(const QString& remoteOs)
{
    // PowerShell signals a missing command through the explicit exit 127; the caller treats every
    // non-zero code alike.
    if (hostOsOf(remoteOs) == HostOs::windows)
        return QStringLiteral("powershell -NoProfile -Command \"if (Get-Command tmux -ErrorAction "
                              "SilentlyContinue) { exit 0 } else { exit 127 }\"");
    return QStringLiteral("command -v tmux >/dev/null 2>&1");
}

QString list()
{
    // The single quotes open in the first literal and close in the last, so the remote shell
    // passes the whole format as one word and does not interpret "#" or the braces.
    const QString sep = QLatin1String(separator);
    return QStringLiteral("tmux list-sessions -F '#{session_name}") + sep + QStringLiteral("#{session_windows}") + sep +
        QStringLiteral("#{session_attached}") + sep + QStringLiteral("#{session_created_string}'");
}

QString attach(const QString& name)
{
    return QStringLiteral("tmux attach-session -t ") + agent_commands::shellQuote(QLatin1Char('=') + name);
}

QString kill(const QString& name)
{
    return QStringLiteral("tmux kill-session -t ") + agent_commands::shellQuote(QLatin1Char('=') + name);
}

} // namespace tmux_commands

// A line "web", "3", "1", "Mon" joined by the separator gives the subtitle "3 windows - attached -
// Mon".
QList<TmuxSessionInfo> parseTmuxSessions(const QString& output)
{
    QList<TmuxSessionInfo> sessions;
    if (output.isEmpty())
        return sessions;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1String(tmux_commands::separator));
        // value() answers an empty string past the end, so a line with too few separators still
        // gives a session with empty trailing fields.
        TmuxSessionInfo s{f.value(0), f.value(1), f.value(2), f.value(3)};
        // Trimming serves only this test; a kept name stays exactly as printed, because attach and
        // kill must match it exactly.
        if (s.name.trimmed().isEmpty())
            continue;
        sessions << s;
    }
    return sessions;
}

// The text is stored as UTF-8, which is how list() and _report() decode what(), so non-ASCII tmux
// output survives the round trip.
TmuxError::TmuxError(const QString& text)
    : std::runtime_error(text.toStdString())
{}

TmuxSessions::TmuxSessions(SshTerminalSession& session, Services services, QObject* parent)
    : QObject(parent)
    , _session(&session)
    , _services(services)
{
    // available() depends on the session's state, so its state changes are passed on through the
    // same signal as the busy flag.
    connect(&session, &SshTerminalSession::stateChanged, this, &TmuxSessions::changed);
}

bool TmuxSessions::available() const
{
    return _session && _session->status() == QLatin1String("connected") && _session->connection();
}

void TmuxSessions::_setLoading(bool loading)
{
    if (_tmuxLoading == loading)
        return;
    _tmuxLoading = loading;
    emit changed();
}

// An empty `logAction` skips the event log: list() passes none, so a load failure reaches the
// reporter and the menu's message only. Once the session is gone the host id is sent as 0 and
// nothing is logged.
void TmuxSessions::_report(const std::exception& error, const QString& operation, const QString& logAction)
{
    const qint64 hostId = _session ? _session->host().id : 0;
    _services.reporter.captureCaught(error, QStringLiteral("terminal"), operation, {},
                                     {{QStringLiteral("host_id"), hostId}});
    if (!logAction.isEmpty() && _session && _services.log)
        _services.log->error(logAction, QString::fromUtf8(error.what()));
}

QCoro::Task<std::optional<TmuxSessions::Listing>> TmuxSessions::list()
{
    if (_tmuxLoading || !available())
        co_return std::nullopt;
    // Held in the coroutine's frame, this pointer turns null if the object is destroyed during the
    // wait; `_tmuxLoading` and `_session` may be used afterwards only when it is still set.
    const QPointer<TmuxSessions> self(this);
    _setLoading(true);
    Listing listing;
    try {
        listing.sessions = co_await loadTmuxSessions();
    } catch (const std::exception& e) {
        if (!self)
            co_return std::nullopt;
        _report(e, QStringLiteral("terminal.loadTmuxSessions"), {});
        QString text = QString::fromUtf8(e.what());
        const int at = text.indexOf(QLatin1String("Bad state: "));
        // 11 is the length of "Bad state: "; only that prefix is cut, and the text around it
        // stays.
        if (at >= 0)
            text.remove(at, 11);
        listing.message = text;
    }
    if (!self)
        co_return std::nullopt;
    // Cleared before the session check, so a vanished session cannot leave the flag set and block
    // later menu steps.
    _setLoading(false);
    if (!_session)
        co_return std::nullopt;
    co_return listing;
}

// Only the busy flag is tested here; the connection is tested in attachTmuxSession(), which
// returns quietly without one, so nothing is reported.
QCoro::Task<> TmuxSessions::attach(TmuxSessionInfo session)
{
    if (_tmuxLoading)
        co_return;
    const QPointer<TmuxSessions> self(this);
    _setLoading(true);
    try {
        co_await attachTmuxSession(session);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        _report(e, QStringLiteral("terminal.attachTmuxSession"), QStringLiteral("[SSH] tmux attach failed"));
    }
    // Reached after success and after a reported failure alike, so the flag is released on both
    // paths.
    if (self)
        _setLoading(false);
}

QCoro::Task<> TmuxSessions::remove(TmuxSessionInfo session)
{
    if (_tmuxLoading)
        co_return;
    const QPointer<TmuxSessions> self(this);
    _setLoading(true);
    try {
        co_await deleteTmuxSession(session);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        _report(e, QStringLiteral("terminal.deleteTmuxSession"), QStringLiteral("[SSH] tmux delete failed"));
    }
    if (self)
        _setLoading(false);
}

QCoro::Task<QList<TmuxSessionInfo>> TmuxSessions::loadTmuxSessions()
{
    SshConnection* connection = _session ? _session->connection() : nullptr;
    if (!connection || !connection->isConnected())
        throw TmuxError(kNotReady);
    // Taken before the first wait, so if the connection is destroyed during the presence check,
    // run() sees null and throws instead of using a dangling pointer.
    const QPointer<SshConnection> c(connection);
    co_await ensureTmuxInstalled(connection);
    const Outcome o = co_await run(c, tmux_commands::list(), commandLimit);
    if (o.exitCode != 0) {
        if (noServer(o))
            co_return QList<TmuxSessionInfo>{};
        // The presence check passed, yet the list command can still fail to find tmux; these are
        // the wordings of POSIX shells and of Windows shells.
        if (mentionsAny(
                o, {"not found", "command not found", "not recognized", "CommandNotFoundException", "ObjectNotFound"}))
            throw TmuxError(kNotInstalled);
        throw TmuxError(o.err.isEmpty() ? QStringLiteral("Unable to list tmux sessions.") : o.err);
    }
    co_return parseTmuxSessions(o.out);
}

QCoro::Task<> TmuxSessions::ensureTmuxInstalled(SshConnection* connection)
{
    // A host without a recorded operating system is passed on as an empty string.
    const QString remoteOs = _session ? _session->host().remoteOs.value_or(QString()) : QString();
    const Outcome o =
        co_await run(QPointer<SshConnection>(connection), tmux_commands::presence(remoteOs), commandLimit);
    if (o.exitCode != 0)
        throw TmuxError(kNotInstalled);
}

QCoro::Task<> TmuxSessions::attachTmuxSession(TmuxSessionInfo session)
{
    SshConnection* connection = _session ? _session->connection() : nullptr;
    if (!connection || !connection->isConnected())
        co_return;
    const QPointer<TmuxSessions> self(this);
    const auto [columns, rows] = _session->size();
    std::unique_ptr<SshChannel> channel;
    // mid(5) drops the five characters of `agentPrefix`: "korv-ab12" becomes the id "ab12". The
    // number must change together with the prefix.
    if (session.isAgentSession())
        channel = co_await _services.agent.attachSession(connection, session.name.mid(5), columns, rows);
    else
        channel = co_await connection->startCommand(
            tmux_commands::attach(session.name), SshConnection::Pty{QStringLiteral("xterm-256color"), columns, rows});
    if (!self || !_session)
        co_return; // the tab went away meanwhile: the new channel closes with this frame
    // The channel's ownership moves to the session before the signal, so receivers of attached()
    // already find the terminal switched over.
    _session->replaceShellSession(std::move(channel));
    emit attached();
}

QCoro::Task<> TmuxSessions::deleteTmuxSession(TmuxSessionInfo session)
{
    SshConnection* connection = _session ? _session->connection() : nullptr;
    if (!connection || !connection->isConnected())
        co_return;
    if (session.isAgentSession()) {
        // The agent takes the id without its prefix, as when attaching; its exceptions pass
        // through to remove().
        co_await _services.agent.destroySession(connection, session.name.mid(5));
        co_return;
    }
    const Outcome o =
        co_await run(QPointer<SshConnection>(connection), tmux_commands::kill(session.name), commandLimit);
    if (o.exitCode != 0)
        throw TmuxError(o.err.isEmpty() ? QStringLiteral("Unable to delete tmux session.") : o.err);
}

} // namespace korvane
