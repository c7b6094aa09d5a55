#pragma once
// The connection of one SSH terminal tab, without its widgets: waits for the tab's connection details,
// connects (private-network check, TCP within 20 s, keys or password, the shared host-key check), opens a
// shell with a pseudo-terminal and hands its output to the terminal (`terminalOutput`, gated by the binding
// version so a replaced or closed shell is never heard again) and to the tab's transcript. Size reports
// become one window change 80 ms after the last one. Status texts, event log and runtime audit follow the
// attempt. Destroying the object closes everything in order. UI thread only.
//
// A tab whose details will not come (TerminalTab::credentialsError: its backend session or host record was
// refused, or its sealed credentials could not be opened) fails every attempt with that reason at once.
//
// Attempts start by themselves only while nothing is connected: on creation, when the tab record changes
// and when the view's surroundings change. After a failed attempt ("error") only changed connection details
// or the user's retry start a new one, so a theme or layout change never hammers a server with logins.
//
// Two connection types (the build's choice, AppConfig::useTmuxConnection, handed in through Services so both
// can run in one program): "openssh" opens a plain login shell; "tmux" first makes sure the session agent is
// on the host and, when it is and the tab has a backend session id, creates and attaches the persistent
// session "korv-<session id>" and registers the connection with the agent client, so that closing the tab
// can destroy that session; a session id outside the agent's rule fails the attempt with InvalidSessionId's
// text before the login. A tab disposed while the agent client destroys its session hands the connection
// over to the client, which closes it once the destroy has run.

#include "config/AppConfig.h"
#include "models/Host.h"
#include "models/TabsState.h"
#include "services/ssh/SshConnection.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace korvane {

class AgentService;
class AppLocalizations;
class LogService;
class SentryReporter;
class TeamRuntimeAuditService;
class TerminalContextRegistry;
class TerminalInputService;

class SshTerminalSession final : public QObject {
    Q_OBJECT

public:
    // The host-key check of a connection to host and port: HostKeyGate::check in the program (TabConnections).
    using HostKeyCheck = std::function<QCoro::Task<bool>(QString host, int port, SshHostKey key)>;

    // The row the terminal's cursor is on, as the terminal shows it: the cells before the cursor and the
    // cells from it to the end of the row (trailing blanks removed), and whether a full-screen program (an
    // editor, a pager) has the terminal on its alternate screen.
    struct CursorRow {
        QString beforeCursor;
        QString fromCursor;
        bool alternateScreen = false;
    };
    // Reads the cursor's row now; none when the terminal cannot tell (cursor outside the visible rows).
    using CursorRowReader = std::function<std::optional<CursorRow>()>;

    struct Services {
        SentryReporter& reporter;
        const AppLocalizations& texts;
        // The transcripts of the open tabs: this tab's output and typed lines go into its own, which also
        // tells when what is typed answers a password prompt.
        TerminalContextRegistry& transcripts;
        HostKeyCheck hostKeyCheck;
        LogService* log = nullptr;                // none: no event-log lines
        TeamRuntimeAuditService* audit = nullptr; // none: no runtime audit
        AgentService* agent = nullptr;            // the session agent client; none: no agent steps
        // "tmux": the agent path; otherwise a plain shell. Without an agent client the tmux path runs a plain
        // shell too.
        bool tmuxConnection = AppConfig::useTmuxConnection();
        // Where the shell's writer is offered under the tab's backend session id; none: it is not offered.
        TerminalInputService* writers = nullptr;
        // The tab's terminal, for lines edited by keys whose effect only the remote side knows (history
        // recall, completion, cursor movement); none: such lines are audited as unknown.
        CursorRowReader cursorRow;
    };

    static constexpr int credentialsWaitMs = 8000;
    static constexpr int resizeDebounceMs = 80;
    static constexpr std::chrono::seconds tcpTimeout{20};

    SshTerminalSession(TerminalTab tab, Host host, Services services, QObject* parent = nullptr);
    ~SshTerminalSession() override;

    // Starts the 8 s wait for details and the first attempt.
    void start();
    // The terminal that shows the session now (Services::cursorRow), set by the view showing it (`owner`);
    // none while no view shows it. dropCursorRowReader(owner) takes that view's reader back, and leaves the
    // reader of a newer view that has set its own since.
    void setCursorRowReader(CursorRowReader reader, const void* owner)
    {
        _services.cursorRow = std::move(reader);
        _cursorRowOwner = owner;
    }
    void dropCursorRowReader(const void* owner)
    {
        if (owner == _cursorRowOwner)
            setCursorRowReader({}, nullptr);
    }
    // A new tab record (details may have arrived or changed).
    void updateTab(TerminalTab tab);
    // Theme, window metrics or language changed.
    void surroundingsChanged();
    // The error panel's connect button.
    void retry();
    // The controller's size report: the window change goes out resizeDebounceMs after the last one; a size
    // back to the one the remote side has cancels the change still pending.
    void handleResize(int columns, int rows);
    // Bytes straight to the shell (the input path and snippet runs). Nothing without a shell.
    void writeToShell(const QByteArray& bytes);

    // Where bytes the terminal sends come from. Only typed and pasted text is the user's input: the engine's
    // replies and reports (colour and cursor-position answers, mouse and focus reports) pass the policy of
    // shared hosts untouched and are never recorded.
    enum class InputOrigin { typed, pasted, report };
    // The input path of the controller's output: the paste rule of shared hosts (pasted and inserted text
    // only), the command restrictions at the line end, the transcript, then the shell.
    //
    // The line checked at its end: bracketed-paste markers are dropped and the pasted text taken as typed;
    // after a key whose effect only the remote side knows (arrows and other key sequences, Tab, Ctrl
    // editing keys) the line is read from the terminal at the Enter, as the text after the prompt on the
    // cursor's row (the prompt being what that row showed before the line's first key). When that cannot be
    // read, the line passes and the audit says it is unknown. A typed line is audited as entered only once
    // the remote side has echoed it (see TerminalContextRegistry::recordInput): a line it did not echo is a
    // secret and is never recorded; a refused line carries its text only when its echo was seen. Says whether
    // the input went to the shell or which rule refused it (each refusal is audited here).
    enum class InputOutcome { written, pasteRefused, commandRefused };
    InputOutcome writeTerminalInput(const QByteArray& bytes, InputOrigin origin = InputOrigin::typed);
    bool looksLikePaste(const QByteArray& bytes) const;
    // Whether the shell waits at its prompt for a command, read from the screen as the command restrictions
    // read it: the terminal is on its normal screen (no full-screen program such as an editor or a pager), the
    // cursor stands right after a shell prompt (looksLikeShellPrompt) with nothing after it, nothing typed at a
    // prompt waits on the line (keys a program took, such as a pager's "q", count for nothing), and no password
    // prompt waits for an answer. False whenever the screen cannot be read.
    bool atIdlePrompt() const;
    // The text before the cursor ends the way a shell's prompt does: "$ ", "% ", "# " (not a database's "=# "
    // or "-# "), PowerShell's "PS ...> ", or cmd's "C:\...>". A REPL's (">>> ", "... ", "mysql> "), a
    // continuation line's ("> ") and a question's ("Password: ") are no shell prompt.
    static bool looksLikeShellPrompt(const QString& beforeCursor);
    // Output of the shell: into the transcript (auditing the typed lines it shows echoed), then the terminal.
    void feedShellOutput(const QByteArray& chunk);
    QString typedLine() const { return _typedLine; }

    const TerminalTab& tab() const { return _tab; }
    const Host& host() const { return _host; }
    // The transcripts this session writes its tab's into.
    TerminalContextRegistry& transcripts() const { return _services.transcripts; }
    QString status() const { return _status; }
    // The text beside the status dot and the failure the error panel shows, said in `texts` (a view passes the
    // language it shows, so both follow a change of language); without an argument in the language the session
    // was made with.
    QString statusMessage(const AppLocalizations& texts) const;
    QString statusMessage() const { return statusMessage(_services.texts); }
    std::optional<QString> errorText(const AppLocalizations& texts) const;
    std::optional<QString> errorText() const { return errorText(_services.texts); }
    bool deviceNeeded() const { return _deviceNeeded; }
    bool initialized() const { return _initialized; }
    bool meshStarting() const { return _meshStarting; }
    bool credentialsWaitExpired() const { return _credentialsWaitExpired; }
    bool hasShell() const { return _shellSession != nullptr; }
    int bindVersion() const { return _bindVersion; }
    std::pair<int, int> size() const { return {_cols, _rows}; }
    // The size the remote pseudo-terminal was last given (none without a shell); it follows size() once the
    // resize debounce has passed.
    std::optional<std::pair<int, int>> remoteSize() const { return _sentSize; }
    // The connection of the current attempt (none before the first, or after a retry closed it).
    SshConnection* connection() const { return _sshClient.get(); }

    // Puts `session` in place of the current shell (the multiplexer menu's attach): the terminal is reset,
    // the new session's output and end are bound as a freshly opened shell's, and the old shell is closed.
    void replaceShellSession(std::unique_ptr<SshChannel> session);

    static bool isMeshAddress(const QString& address);
    bool needsMesh() const;

signals:
    // Bytes for the terminal controller: the bound shell's output and the failure texts. `recording`: what
    // this thread spent on them before (the transcript and the audit of the lines it finished), a part of
    // the output's cost that the view's frame pacing counts.
    void terminalOutput(const QByteArray& bytes, std::chrono::nanoseconds recording = {});
    void stateChanged();
    // A typed line hit a command restriction and was refused; the view shows the restriction dialog.
    void commandRefused(const QString& label);
    // Emitted first thing in the destructor, while the session is still whole: a view showing it lets go.
    void ending();

private:
    QCoro::Task<> _tryConnect();
    QCoro::Task<bool> _connectSsh(std::shared_ptr<bool> alive, int attempt);
    void _failAttempt(const QString& text);
    // Before a new shell's first bytes: what it prints (a reconnect's login banner) starts on a line of its own,
    // not after the prompt the old shell left on the cursor's row. Without a terminal to ask, every shell after
    // the first starts on a new line.
    void _startOnFreshLine();
    void _bindSshSession(SshChannel* session);
    QCoro::Task<bool> _ensureAgent(SshConnection* client);
    void _auditTerminalOpened();
    void _auditTerminalDisconnected(const QString& reason);
    void _scheduleCredentialsWaitTimeout();
    void _closeConnection();
    void _sendPendingSize();
    // What the status line says, kept as what happened and its subject (a host label, an address, a failure),
    // so that it can be said in any language.
    enum class StatusLine {
        connectingToHost,    // subject: the host label
        connectingToAddress, // subject: "host:port" of the details
        detailsLoading,
        networkApp,
        networkReadyConnecting,
        networkReadyWaiting,
        settingUp,
        startingTerminal,
        connected,
        failed, // subject: the failure
        disconnected,
    };
    void _setStatus(QString status, StatusLine line, QString subject = {});
    void _startAttempt();
    // What the transcript gets of an accepted input: each piece of text, with the line the terminal showed
    // (none: unknown) put in place of the typed line before it when the line was edited by unknown keys.
    struct TranscriptStep {
        bool replacesLine = false;
        QString shownLine;
        QString text;
    };
    bool _isCommandRestricted(const QByteArray& bytes, QList<TranscriptStep>* transcript);
    std::optional<QString> _lineOnScreen() const;
    void _auditCommandEntered(const QString& line);
    void _auditUnknownLine();
    QString _sessionIdText() const { return _tab.sessionId.value_or(QString()); }

    TerminalTab _tab;
    Host _host;
    Services _services;
    const void* _cursorRowOwner = nullptr; // compared, never reached
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    std::unique_ptr<SshConnection> _sshClient;
    std::unique_ptr<SshChannel> _shellSession;
    QString _status = QStringLiteral("connecting");
    StatusLine _statusLine = StatusLine::connectingToHost;
    QString _statusSubject;
    std::optional<QString> _errorText; // the failure of the last attempt, as reported
    bool _sessionEnded = false;        // the shell ended: the error panel says so
    bool _initialized = false;
    bool _shellBound = false; // a shell of an attempt was bound once: later ones are reconnects
    bool _connectInFlight = false;
    int _attemptId = 0;
    bool _deviceNeeded = false;
    bool _meshStarting = false;
    bool _openedAudited = false;
    bool _disconnectedAudited = false;
    int _bindVersion = 0;
    int _cols = 80;
    int _rows = 24;
    std::optional<std::pair<int, int>> _pendingSize;
    std::optional<std::pair<int, int>> _sentSize;
    QTimer _resizeTimer;
    QTimer _credentialsWaitTimer;
    bool _credentialsWaitExpired = false;
    QString _typedLine;
    // The typed line was edited by keys whose effect only the remote side knows.
    bool _lineUncertain = false;
    // A key of the current line has been sent (the prompt was read before it).
    bool _lineStarted = false;
    // The cursor row's text before the cursor when the line's first key was pressed: the prompt.
    std::optional<QString> _promptShown;
    // The line's first key was pressed at a shell prompt on the normal screen; keys pressed elsewhere (in a pager,
    // an editor, at a program's question) went to that program, not to a line the shell holds.
    bool _lineAtPrompt = false;
    // Output has arrived since the last key of unknown effect: the terminal shows its result.
    bool _outputSinceUnknownKey = true;
};

} // namespace korvane
