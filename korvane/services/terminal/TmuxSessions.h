#pragma once
// The tmux sessions of an SSH tab's host, for the tab's sessions menu: list them, attach the tab's terminal
// to one, delete one. Sessions named "korv-<id>" are the session agent's persistent sessions and go through
// the agent client (id = the name without "korv-"; one outside the agent's rule is refused with
// InvalidSessionId before any command); all others through tmux directly. Works with either
// connection type of the build.
//
// Remote commands run over the tab's own connection, each limited to `commandLimit`; names are data: every
// name reaches tmux as one quoted shell word, and as an exact target ("=name"), so deleting "web" can never
// kill "webserver" by tmux's prefix matching.
//
// Outcomes of loadTmuxSessions():
//   no connection, or it has ended               TmuxError "SSH connection is not ready."
//   tmux missing (presence check not 0)          TmuxError "Tmux not installed, please install."
//   no tmux server on the host                   empty list
//   list fails with a not-found text             TmuxError "Tmux not installed, please install."
//   list fails otherwise                         TmuxError with tmux's error output, or
//                                                "Unable to list tmux sessions." when it is empty
//   exit 0                                       the sessions in tmux's order (empty names dropped)
//
// The busy flag (`loading`) is set around list, attach and delete; while it is set, or while the tab is not
// connected, the menu operations do nothing. UI thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace korvane {

class AgentService;
class LogService;
class SentryReporter;
class SshConnection;
class SshTerminalSession;

// One session as tmux listed it; fields are empty when tmux gave none.
struct TmuxSessionInfo {
    QString name;
    QString windows;  // as printed
    QString attached; // number of attached clients, "0" when none
    QString created;  // as printed

    // "3 windows - attached - Mon Dec  1 10:00:00 2025": the non-empty parts, joined with " - ".
    QString subtitle() const;
    bool isAgentSession() const;
    bool operator==(const TmuxSessionInfo&) const = default;
};

namespace tmux_commands {
inline constexpr char separator[] = "__KORVANE_TMUX_SEP__";
inline constexpr char agentPrefix[] = "korv-";

// Whether tmux is installed: PowerShell on a host whose operating system names Windows, else POSIX.
QString presence(const QString& remoteOs);
QString list();
QString attach(const QString& name); // tmux attach-session -t '=<name>'
QString kill(const QString& name);   // tmux kill-session -t '=<name>'
} // namespace tmux_commands

// The list command's output (already trimmed) as sessions: one per line, fields split at the separator.
QList<TmuxSessionInfo> parseTmuxSessions(const QString& output);

class TmuxError : public std::runtime_error {
public:
    explicit TmuxError(const QString& text);
};

class TmuxSessions final : public QObject {
    Q_OBJECT

public:
    struct Services {
        SentryReporter& reporter;
        AgentService& agent;
        LogService* log = nullptr; // none: no event-log lines
    };

    // What the menu shows after a load: the sessions, or one message instead of them.
    struct Listing {
        QList<TmuxSessionInfo> sessions;
        std::optional<QString> message;
    };

    // `session` is the tab's connection; it must outlive this object (the tab view owns both).
    TmuxSessions(SshTerminalSession& session, Services services, QObject* parent = nullptr);

    // The tab is connected and has its SSH connection.
    bool available() const;
    bool loading() const { return _tmuxLoading; }
    SentryReporter& reporter() const { return _services.reporter; }

    // The menu's steps. `list` answers none when it does nothing (busy, not available); a load failure is
    // reported and becomes the listing's message. `attach` and `remove` report failures to the crash reporter
    // and the event log and never throw.
    QCoro::Task<std::optional<Listing>> list();
    QCoro::Task<> attach(TmuxSessionInfo session);
    QCoro::Task<> remove(TmuxSessionInfo session);

    // The remote steps themselves; they throw.
    QCoro::Task<QList<TmuxSessionInfo>> loadTmuxSessions();
    QCoro::Task<> ensureTmuxInstalled(SshConnection* connection);
    QCoro::Task<> attachTmuxSession(TmuxSessionInfo session);
    QCoro::Task<> deleteTmuxSession(TmuxSessionInfo session);

    std::chrono::milliseconds commandLimit{std::chrono::seconds(20)};

signals:
    // Availability or the busy flag changed.
    void changed();
    // A session was attached: the terminal takes the keyboard focus.
    void attached();

private:
    void _setLoading(bool loading);
    void _report(const std::exception& error, const QString& operation, const QString& logAction);

    QPointer<SshTerminalSession> _session;
    Services _services;
    bool _tmuxLoading = false;
};

} // namespace korvane
