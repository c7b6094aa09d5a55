/*
 * Drives the shell of one terminal tab from missing connection details to a bound SshChannel, and
 * relays bytes both ways. start(), updateTab(), surroundingsChanged() and retry() lead to
 * _tryConnect, which awaits _connectSsh for the login, the shell and its binding. Three guards
 * keep late results out: _alive for a destroyed object, _attemptId for an overtaken attempt and
 * _bindVersion for the signals of a replaced channel. Typed input is followed line by line and
 * matched against the host's command restrictions before it is sent; shell output passes the
 * transcript before it goes to the terminal.
 */
#include "services/terminal/SshTerminalSession.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/ConnectionDetails.h"
#include "models/JsonFields.h"
#include "services/AgentService.h"
#include "services/CommandRestrictionsService.h"
#include "services/FailureBoundary.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/ssh/SshLogin.h"

#include <stdexcept>

#include <QDebug>
#include <QElapsedTimer>
#include <QRegularExpression>

namespace korvane {

namespace {

// A coroutine with its inputs as parameters: a coroutine lambda's captures would die with the lambda.
QCoro::Task<bool> askHostKey(SshTerminalSession::HostKeyCheck check, QString host, int port, SshHostKey key)
{
    co_return co_await check(std::move(host), port, std::move(key));
}

// Details that are present but empty count as missing, so a tab in either state waits for an
// update.
bool hasDetails(const TerminalTab& tab)
{
    return tab.credentials && !tab.credentials->isEmpty();
}

} // namespace

// Neither timer is started here, and no connection is made until start() or one of the later
// update calls.
SshTerminalSession::SshTerminalSession(TerminalTab tab, Host host, Services services, QObject* parent)
    : QObject(parent)
    , _tab(std::move(tab))
    , _host(std::move(host))
    , _services(std::move(services))
{
    _statusSubject = _host.label;
    _resizeTimer.setSingleShot(true);
    _resizeTimer.setInterval(resizeDebounceMs);
    connect(&_resizeTimer, &QTimer::timeout, this, &SshTerminalSession::_sendPendingSize);
    _credentialsWaitTimer.setSingleShot(true);
    _credentialsWaitTimer.setInterval(credentialsWaitMs);
    connect(&_credentialsWaitTimer, &QTimer::timeout, this, [this] {
        // Details, an error or a shell may have come by the time this fires. Only the status line
        // changes here: the tab goes on waiting, and details that arrive later still start an
        // attempt through updateTab.
        if (hasDetails(_tab) || _initialized || _tab.credentialsError)
            return;
        _credentialsWaitExpired = true;
        _statusLine = StatusLine::detailsLoading;
        emit stateChanged();
    });
}

// The order matters. _alive goes false before anything is torn down, so an attempt that resumes
// later reads its own copy of the flag and leaves the members alone. The raised bind version makes
// the handlers ignore an end that the channel reports while it is being closed.
SshTerminalSession::~SshTerminalSession()
{
    // Whoever shows the session lets go of it while it is still whole.
    emit ending();
    *_alive = false;
    _auditTerminalDisconnected(QStringLiteral("Terminal closed."));
    ++_bindVersion;
    _resizeTimer.stop();
    _credentialsWaitTimer.stop();
    _services.transcripts.clear(_tab.id);
    bool destroying = false;
    if (_tab.type == TabKind::ssh && _tab.sessionId) {
        if (_services.writers)
            _services.writers->unregisterWriter(*_tab.sessionId);
        if (_services.agent) {
            // Asked before unregistering, because a session being destroyed keeps its registration
            // and gets the client handed over below instead of having it closed here.
            destroying = _services.agent->isDestroyingSession(*_tab.sessionId);
            if (!destroying)
                _services.agent->unregisterLiveSession(*_tab.sessionId);
        }
    }
    _shellSession.reset();
    // The agent client is destroying the persistent session over this connection: it closes it afterwards.
    if (destroying && _sshClient)
        _services.agent->keepUntilDestroyed(*_tab.sessionId, std::move(_sshClient));
    _sshClient.reset();
}

// With details at hand the timer call declines and the attempt runs. Without them the timer starts
// and the attempt returns at once, leaving updateTab to begin the next one.
void SshTerminalSession::start()
{
    _scheduleCredentialsWaitTimeout();
    _startAttempt();
}

// Callers need not check the state first: _tryConnect turns away a call while an attempt is
// running or after one has succeeded.
void SshTerminalSession::_startAttempt()
{
    runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.tryConnect"), _tryConnect());
}

void SshTerminalSession::updateTab(TerminalTab tab)
{
    // Both comparisons need the old tab, so they come before the new one is moved over it.
    const bool hadDetails = hasDetails(_tab);
    const bool detailsChanged = _tab.credentials != tab.credentials;
    _tab = std::move(tab);
    if (!hadDetails && hasDetails(_tab)) {
        _credentialsWaitTimer.stop();
        // Clearing the flag allows a new wait to be timed should the details go missing again.
        _credentialsWaitExpired = false;
    } else if (!hasDetails(_tab)) {
        // Each update that still lacks details restarts the wait from its full length, until it
        // has expired once.
        _scheduleCredentialsWaitTimeout();
    }
    // After a failure only new details start another attempt by themselves.
    if (_status == QLatin1String("error") && !detailsChanged)
        return;
    if (!_initialized && !_deviceNeeded)
        _startAttempt();
}

// A tab that has failed stays as it is; only updateTab with changed details or retry() gets it
// going again.
void SshTerminalSession::surroundingsChanged()
{
    if (_status == QLatin1String("error"))
        return;
    _startAttempt();
}

void SshTerminalSession::_scheduleCredentialsWaitTimeout()
{
    // Once the wait has expired it is not timed again until details have arrived, so the loading
    // line stays in place.
    if (_tab.type != TabKind::ssh || hasDetails(_tab) || _credentialsWaitExpired || _tab.credentialsError)
        return;
    _credentialsWaitTimer.start();
}

bool SshTerminalSession::isMeshAddress(const QString& address)
{
    const QString a = address.trimmed().toLower();
    if (a.startsWith(QLatin1String("fd7a:")))
        return true;
    const QStringList parts = a.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        octets[i] = parts[i].toInt(&ok);
        if (!ok || octets[i] < 0 || octets[i] > 255)
            return false;
    }
    return octets[0] == 100 && octets[1] >= 64 && octets[1] <= 127;
}

// One sign is enough: the host's network setting, its own hostname, or the address in the tab's
// details, which can differ from the hostname and is read only once details exist.
bool SshTerminalSession::needsMesh() const
{
    if (_tab.type != TabKind::ssh)
        return false;
    if (_host.network == QStringLiteral("private") || isMeshAddress(_host.hostname))
        return true;
    return hasDetails(_tab) && isMeshAddress(addressText(_tab.credentials->address(), "host"));
}

// All three values are set before the single signal, so a listener that reads them back gets a
// matching set.
void SshTerminalSession::_setStatus(QString status, StatusLine line, QString subject)
{
    _status = std::move(status);
    _statusLine = line;
    _statusSubject = std::move(subject);
    emit stateChanged();
}

// The state is kept as a case and a subject and is worded only here, so the same state can be
// shown in another language without being set again.
QString SshTerminalSession::statusMessage(const AppLocalizations& texts) const
{
    switch (_statusLine) {
    case StatusLine::connectingToHost:
    case StatusLine::connectingToAddress:
        return texts.connectingToHost(_statusSubject);
    case StatusLine::detailsLoading:
        return texts.connectionDetailsLoading();
    case StatusLine::networkApp:
        return texts.usingNetworkApp();
    case StatusLine::networkReadyConnecting:
        return texts.privateNetworkReadyConnecting();
    case StatusLine::networkReadyWaiting:
        return texts.privateNetworkReadyWaiting();
    case StatusLine::settingUp:
        return texts.settingUpSession();
    case StatusLine::startingTerminal:
        return texts.startingTerminal();
    case StatusLine::connected:
        return texts.connectedToHost(_statusSubject);
    case StatusLine::failed:
        return texts.statusError(_statusSubject);
    case StatusLine::disconnected:
        return texts.disconnected();
    }
    return QString(); // not reached: every line returns above
}

std::optional<QString> SshTerminalSession::errorText(const AppLocalizations& texts) const
{
    // An ended session is worded on request in the given language and wins over a stored text; a
    // failure keeps the text it was reported with.
    if (_sessionEnded)
        return texts.sessionEnded();
    return _errorText;
}

// Starts at most one attempt at a time. _connectInFlight covers the time until the outcome and
// _initialized the time after a success; a failure leaves both false, so another attempt can
// follow.
QCoro::Task<> SshTerminalSession::_tryConnect()
{
    if (_initialized || _connectInFlight)
        co_return;
    if (_tab.type != TabKind::ssh)
        co_return;
    if (!hasDetails(_tab)) {
        // Details that will not come: the attempt fails with the reason (again on every retry).
        if (_tab.credentialsError) {
            _credentialsWaitTimer.stop();
            _failAttempt(*_tab.credentialsError);
        }
        co_return;
    }
    // The coroutine holds its own share of the flag, which therefore outlives the session. The
    // attempt number tells it after the wait whether retry() has overtaken it.
    const std::shared_ptr<bool> alive = _alive;
    const int attempt = ++_attemptId;
    _connectInFlight = true;
    if (needsMesh()) {
        // The private network is provided outside the application; the tab only reports that it uses it.
        _meshStarting = false;
        _deviceNeeded = false;
        _statusLine = StatusLine::networkApp;
    }
    const bool ok = co_await _connectSsh(alive, attempt);
    // *alive has to be tested first, since _attemptId is a member and may be gone. An overtaken
    // attempt leaves without touching _connectInFlight, which by then belongs to the newer one.
    if (!*alive || attempt != _attemptId)
        co_return;
    _connectInFlight = false;
    if (ok)
        _initialized = true;
}

void SshTerminalSession::_closeConnection()
{
    // A registration of the client about to close would let a later destroy run over a dead connection.
    if (_services.agent && _sshClient && !_sessionIdText().isEmpty())
        _services.agent->unregisterLiveSession(_sessionIdText());
    // Raised before the channel goes, so that the end it may report on closing does not mark the
    // tab as disconnected.
    ++_bindVersion;
    _shellSession.reset();
    _sshClient.reset();
    // The next shell opens at the grid's size of its own.
    _sentSize.reset();
}

// Returns true only when a shell has been opened and bound. A failure is shown through
// _failAttempt, while an overtaken attempt returns false without a word. After each wait in
// openSession, current() must hold before a member is used.
QCoro::Task<bool> SshTerminalSession::_connectSsh(std::shared_ptr<bool> alive, int attempt)
{
    // A closed view or a newer attempt: this one's results are dropped.
    const auto current = [this, alive, attempt] { return *alive && attempt == _attemptId; };
    // A copy, because updateTab may replace the tab during the waits; the log entry at the end
    // still names the address this attempt began with.
    const Json details = _tab.credentials->address();
    // Taken now: the crash report goes out even when the view is gone.
    SentryContext context{{QStringLiteral("host_id"), _host.id},
                          {QStringLiteral("is_private"), _host.network == QStringLiteral("private")},
                          {QStringLiteral("connection_type"),
                           _services.tmuxConnection ? QStringLiteral("tmux") : QStringLiteral("openssh")},
                          {QStringLiteral("session_id_present"), !_sessionIdText().isEmpty()}};
    SentryReporter& reporter = _services.reporter;
    const QString hostText = addressText(details, "host");
    const QString portText = addressText(details, "port");
    bool connected = false;
    // The captures by reference hold because this coroutine stays suspended in runUserOperation,
    // with its locals alive, until openSession has ended.
    const auto openSession = [&]() -> QCoro::Task<> {
        _setStatus(QStringLiteral("connecting"), StatusLine::connectingToAddress,
                   hostText + QLatin1Char(':') + portText);
        // A new attempt never leaves the previous client open.
        _closeConnection();
        // The persistent session is named after the backend session id: one the agent would not take is
        // refused before any login.
        if (_services.tmuxConnection && _services.agent && !_sessionIdText().isEmpty())
            agent_commands::requireValidSessionId(_sessionIdText());

        SshConnectOptions limits;
        limits.connectTimeout = tcpTimeout;
        // The host-key question waits for the user as long as it takes: the login's limits count network time
        // only.
        SshLogin login;
        // Only the port error is reworded in the user's language. Others, such as a missing host
        // name, pass on unchanged.
        try {
            login = SshLogin::from(*_tab.credentials, limits);
        } catch (const SshPortError&) {
            throw std::invalid_argument(_services.texts.validPortRequired().toStdString());
        }
        const HostKeyCheck check = _services.hostKeyCheck;
        // Host and port are copied in from the login, trimmed and with defaults filled in, so the
        // question names what is really connected to: an empty port field asks about port 22.
        SshConnection::HostKeyCheck hostKeyCheck = [check, host = login.options.host,
                                                    port = int(login.options.port)](SshHostKey key) {
            return askHostKey(check, host, port, std::move(key));
        };

        _sshClient = std::make_unique<SshConnection>();
        // After a wait this pointer may be used only once current() has held, because retry()
        // destroys the client it points to.
        SshConnection* client = _sshClient.get();
        co_await openSsh(*client, login, std::move(hostKeyCheck));
        if (!current())
            co_return;
        bool agentReady = false;
        // The agent step runs only for persistent sessions. When it gives false, the code below
        // falls through to a plain shell on the same connection.
        if (_services.tmuxConnection) {
            _setStatus(_status, StatusLine::settingUp);
            agentReady = co_await _ensureAgent(client);
            if (!current())
                co_return;
        }
        std::unique_ptr<SshChannel> shell;
        const QString sessionId = _sessionIdText();
        // Fixed before the waits, since handleResize can change _cols and _rows while the shell
        // opens. If it opens at 80x24 and the grid has become 120x40 meanwhile, _sentSize is set
        // to 80x24 and the handleResize call below queues 120x40.
        const std::pair<int, int> opening{_cols, _rows};
        if (agentReady && !sessionId.isEmpty()) {
            _setStatus(_status, StatusLine::startingTerminal);
            co_await _services.agent->createSession(client, sessionId);
            if (!current())
                co_return;
            shell = co_await _services.agent->attachSession(client, sessionId, opening.first, opening.second);
            if (!current())
                co_return;
            // Registered only once the attach has succeeded; _closeConnection and the destructor
            // take the registration back.
            _services.agent->registerLiveSession(sessionId, client);
        } else {
            shell = co_await client->openShell(
                SshConnection::Pty{QStringLiteral("xterm-256color"), opening.first, opening.second});
            if (!current())
                co_return;
        }
        _shellSession = std::move(shell);
        // The remote terminal has the size it opened with; a resize meanwhile follows it.
        _sentSize = opening;
        handleResize(_cols, _rows);

        _sessionEnded = false;
        _setStatus(QStringLiteral("connected"), StatusLine::connected, _host.label);
        if (_services.log)
            _services.log->ssh(QStringLiteral("Connected"),
                               _host.label + QStringLiteral(" (") + addressText(details, "username") +
                                   QLatin1Char('@') + hostText + QLatin1Char(':') + portText + QLatin1Char(')'));
        _auditTerminalOpened();
        if (_services.writers && _tab.sessionId && !_tab.sessionId->isEmpty()) {
            // A writer called after the session is gone finds a null pointer and drops the text.
            const QPointer<SshTerminalSession> self(this);
            _services.writers->registerWriter(*_tab.sessionId, [self](const QString& text) {
                if (self)
                    self->writeToShell(text.toUtf8());
            });
        }
        // Comes before the binding, so the line break is in the terminal ahead of the shell's
        // first output, which SshChannel keeps until a listener connects.
        _startOnFreshLine();
        _bindSshSession(_shellSession.get());
        connected = true;
    };
    // The failure callback tests current() as well: the error of an overtaken attempt must not
    // replace the status of the newer one.
    co_await runUserOperation(
        {reporter, QStringLiteral("terminal"), QStringLiteral("terminal.connectSsh"), nullptr, std::move(context)},
        openSession, [&](const UserFailure& failed) {
            if (current())
                _failAttempt(failed.text);
        });
    co_return connected;
}

void SshTerminalSession::_failAttempt(const QString& text)
{
    if (_services.log)
        _services.log->error(QStringLiteral("[SSH] Connection failed"), _host.label + QStringLiteral(": ") + text);
    // Set before _setStatus, whose signal makes listeners read errorText() again. The message
    // printed below goes to the terminal only and does not enter the transcript.
    _errorText = text;
    _sessionEnded = false;
    _setStatus(QStringLiteral("error"), StatusLine::failed, text);
    emit terminalOutput((QStringLiteral("\r\nConnection failed: ") + text + QStringLiteral("\r\n")).toUtf8());
}

QCoro::Task<bool> SshTerminalSession::_ensureAgent(SshConnection* client)
{
    if (!_services.agent) {
        qDebug().noquote() << "[Tabs] no session agent client: plain shell";
        co_return false;
    }
    // Taken now: the report goes out even when the view is gone meanwhile.
    SentryReporter& reporter = _services.reporter;
    SentryContext context{{QStringLiteral("host_id"), _host.id},
                          {QStringLiteral("session_id_present"), !_sessionIdText().isEmpty()}};
    // Turns true only through an ensureAgent call that completes; when it throws, the value stays
    // false and the caller opens a plain shell.
    bool ready = false;
    const auto ensure = [&]() -> QCoro::Task<> {
        ready = co_await _services.agent->ensureAgent(client, QString::number(_host.id));
    };
    // The agent is an extra: without it (a failure is reported) the tab still gets a plain shell.
    co_await catchAndReport(reporter, QStringLiteral("terminal"), QStringLiteral("terminal.ensureAgent"), nullptr,
                            ensure, std::move(context));
    co_return ready;
}

// Swaps in another channel without a new login; null leaves the current shell untouched.
void SshTerminalSession::replaceShellSession(std::unique_ptr<SshChannel> session)
{
    if (!session)
        return;
    // The old channel is kept until the new one is bound. By then the bind version has moved on,
    // so closing the old one cannot mark the tab as disconnected.
    std::unique_ptr<SshChannel> old = std::move(_shellSession);
    _shellSession = std::move(session);
    // A full reset: modes the old program left on (alternate screen, mouse reports) must not leak into the
    // new one. Not part of the transcript.
    emit terminalOutput(QByteArrayLiteral("\x1b"
                                          "c\x1b[3J"));
    _bindSshSession(_shellSession.get());
    old.reset();
    // The tab may have been showing an ended session or an error; the new shell makes it connected
    // again.
    if (_status != QLatin1String("connected")) {
        _errorText.reset();
        _sessionEnded = false;
        _setStatus(QStringLiteral("connected"), StatusLine::connected, _host.label);
    }
}

void SshTerminalSession::_startOnFreshLine()
{
    // Written into the terminal only: neither the shell nor the transcript sees it.
    const std::optional<CursorRow> row = _services.cursorRow ? _services.cursorRow() : std::nullopt;
    // With a cursor reading, a break is added only when text stands before the cursor: after
    // "Connection failed" and its line end the row is empty and none is needed. Without a reading,
    // it is added for each shell after the first.
    if (row ? !row->beforeCursor.isEmpty() : _shellBound)
        emit terminalOutput(QByteArrayLiteral("\r\n"));
    _shellBound = true;
}

void SshTerminalSession::_bindSshSession(SshChannel* session)
{
    // The handlers carry the number of their binding. If the first shell was bound as 1 and a
    // reconnect has raised the count to 3, output or an end still arriving from the first is
    // dropped.
    const int version = ++_bindVersion;
    connect(session, &SshChannel::received, this, [this, version](const QByteArray& bytes, bool) {
        if (version == _bindVersion)
            feedShellOutput(bytes);
    });
    connect(session, &SshChannel::finished, this, [this, version](int) {
        if (version != _bindVersion)
            return;
        if (_services.log)
            _services.log->ssh(QStringLiteral("Disconnected"), _host.label);
        _auditTerminalDisconnected(QStringLiteral("Session ended."));
        _errorText.reset();
        // _initialized stays true, so neither updateTab nor surroundingsChanged reopens a session
        // that has ended; retry() does, as it clears the flag.
        _sessionEnded = true;
        _setStatus(QStringLiteral("disconnected"), StatusLine::disconnected);
    });
}

void SshTerminalSession::feedShellOutput(const QByteArray& chunk)
{
    QElapsedTimer recording;
    recording.start();
    // Any output counts as the remote side's answer to the last key with an unknown effect, and
    // lets _lineOnScreen read the row again.
    _outputSinceUnknownKey = true;
    // Command entries are made here rather than at Enter, from the lines the transcript hands back
    // once output has come. The time this takes is passed along with the chunk, apart from the
    // terminal's own work.
    for (const QString& line : _services.transcripts.recordOutputBytes(_tab.id, chunk))
        _auditCommandEntered(line);
    emit terminalOutput(chunk, std::chrono::nanoseconds(recording.nsecsElapsed()));
}

void SshTerminalSession::_auditTerminalOpened()
{
    if (_openedAudited)
        return;
    // Set even without an audit service and not cleared by retry(), so a reconnect in the same tab
    // adds no second opening.
    _openedAudited = true;
    if (!_services.audit)
        return;
    runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.audit"),
                _services.audit->record(_host, QStringLiteral("terminal_opened"), QStringLiteral("SSH terminal opened"),
                                        QStringLiteral("info"), Json{{"session_id", _sessionIdText().toStdString()}}));
}

void SshTerminalSession::_auditTerminalDisconnected(const QString& reason)
{
    // Needs an earlier opening and passes once. When the shell ends by itself, "Session ended." is
    // recorded and the destructor's "Terminal closed." adds nothing.
    if (!_openedAudited || _disconnectedAudited)
        return;
    _disconnectedAudited = true;
    if (!_services.audit)
        return;
    runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.audit"),
                _services.audit->record(
                    _host, QStringLiteral("terminal_disconnected"), QStringLiteral("SSH terminal disconnected"),
                    QStringLiteral("info"),
                    Json{{"session_id", _sessionIdText().toStdString()}, {"reason", reason.toStdString()}}));
}

void SshTerminalSession::handleResize(int columns, int rows)
{
    _cols = columns;
    _rows = rows;
    if (columns <= 0 || rows <= 0)
        return;
    // Back to the size the remote side has: a change still pending would leave it at the one in between.
    if (_sentSize == std::pair{columns, rows}) {
        // If 80x24 was sent, 100x30 is pending and the grid returns to 80x24, the pending change
        // is dropped and nothing is sent.
        _pendingSize.reset();
        _resizeTimer.stop();
        return;
    }
    _pendingSize = std::pair{columns, rows};
    // Restarting the timer puts off the sending with each change, so dragging a window through
    // many sizes sends only the one it rests at.
    _resizeTimer.start();
}

void SshTerminalSession::_sendPendingSize()
{
    // Without a shell the change waits: the shell opens at the grid's size.
    if (!_shellSession || !_pendingSize)
        return;
    if (_pendingSize != _sentSize) {
        // Remembered as the size the remote side was told, which handleResize compares later
        // changes with.
        _sentSize = _pendingSize;
        _shellSession->resizePty(_sentSize->first, _sentSize->second);
    }
    _pendingSize.reset();
}

// Without a shell the bytes are dropped, not kept for the next one.
void SshTerminalSession::writeToShell(const QByteArray& bytes)
{
    if (_shellSession && !bytes.isEmpty())
        _shellSession->write(bytes);
}

// Judges by form, and for team hosts only: more than 8 bytes, or a line end together with other
// text. "ls\r" counts as a paste; a lone "\r" and the three bytes of an arrow key do not.
bool SshTerminalSession::looksLikePaste(const QByteArray& bytes) const
{
    if (!_host.isTeamHost)
        return false;
    if (bytes.size() > 8)
        return true;
    const bool hasLineEnd = bytes.contains('\r') || bytes.contains('\n');
    const bool onlyLineEnds = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; });
    return hasLineEnd && !onlyLineEnds;
}

// Checks run before anything is sent: a refused paste or command never reaches the shell, while
// accepted input is recorded and then written unchanged.
SshTerminalSession::InputOutcome SshTerminalSession::writeTerminalInput(const QByteArray& bytes, InputOrigin origin)
{
    if (bytes.isEmpty())
        return InputOutcome::written;
    // Reports skip the line tracking and the transcript, so they do not mix with what the user
    // types.
    if (origin == InputOrigin::report) {
        writeToShell(bytes);
        return InputOutcome::written;
    }
    // Refused before the line tracking runs, so neither _typedLine nor the transcript holds text
    // the shell never got.
    if (origin == InputOrigin::pasted && _host.isTeamHost && !_host.allowClipboardPaste && looksLikePaste(bytes)) {
        if (_services.audit)
            runDetached(
                _services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.audit"),
                _services.audit->policyBlocked(_host, QStringLiteral("clipboard_paste"),
                                               QStringLiteral("Clipboard paste is not allowed for this shared host.")));
        return InputOutcome::pasteRefused;
    }
    QList<TranscriptStep> transcript;
    // A refusal withholds the whole input, including lines ahead of the refused one: of "ls\r"
    // followed by a blocked line in one chunk, nothing is sent. Ctrl+U goes out instead and is
    // recorded too, which keeps the transcript's line in step with the remote one.
    if (_isCommandRestricted(bytes, &transcript)) {
        // The typed text is still on the remote line: kill it, so that the next Enter does not run it.
        writeToShell(QByteArray(1, '\x15'));
        _services.transcripts.recordInput(_tab.id, QStringLiteral("\x15"));
        return InputOutcome::commandRefused;
    }
    // The order of the steps counts: a replacement puts the line read from the screen in place of
    // the typed pieces before the Enter in the next step is recorded.
    for (const TranscriptStep& step : transcript) {
        if (step.replacesLine)
            _services.transcripts.replaceTypedLine(_tab.id, step.shownLine);
        _services.transcripts.recordInput(_tab.id, step.text);
    }
    writeToShell(bytes);
    return InputOutcome::written;
}

bool SshTerminalSession::looksLikeShellPrompt(const QString& beforeCursor)
{
    // "user@host:~$ " matches by its sign and trailing space, "PS C:\> " and "C:\Users>" by their
    // own forms. "db=# " does not, because "=" or "-" before the sign rules it out.
    static const QRegularExpression prompt(QStringLiteral("(^|[^=-])[$%#] $|^PS .*> $|^[A-Za-z]:\\\\[^>]*>$"));
    return prompt.match(beforeCursor).hasMatch();
}

bool SshTerminalSession::atIdlePrompt() const
{
    if (!hasShell() || !_services.cursorRow)
        return false;
    // The tracked line counts only if it began at a shell prompt. Keys typed into some other
    // program leave a line behind that says nothing about the prompt now on the screen.
    if (_lineAtPrompt && (!_typedLine.isEmpty() || _lineStarted || _lineUncertain))
        return false;
    if (_services.transcripts.awaitingSecret(_tab.id))
        return false;
    const std::optional<CursorRow> row = _services.cursorRow();
    // Text from the cursor on means an unfinished line: with the cursor moved to the start of
    // "ls", the part before it still looks like an empty prompt.
    return row && !row->alternateScreen && row->fromCursor.isEmpty() && looksLikeShellPrompt(row->beforeCursor);
}

std::optional<QString> SshTerminalSession::_lineOnScreen() const
{
    // Before the remote side has answered the last such key the row shows the line as it was: no reading.
    if (!_services.cursorRow || !_promptShown || !_outputSinceUnknownKey)
        return std::nullopt;
    const std::optional<CursorRow> row = _services.cursorRow();
    if (!row)
        return std::nullopt;
    const QString shown = row->beforeCursor + row->fromCursor;
    // With the prompt "~$ " and the row "~$ git status" the result is "git status". A row that no
    // longer begins with the prompt gives no reading rather than a wrong one.
    if (!shown.startsWith(*_promptShown))
        return std::nullopt;
    return shown.mid(_promptShown->size()).trimmed();
}

// Follows the line being typed and returns true at the first one that matches a restriction. The
// loop works on local copies, which become members only when the whole input has passed; a refusal
// clears them through endLine. `transcript` receives the steps the caller is to record, and is of
// use only when the result is false.
bool SshTerminalSession::_isCommandRestricted(const QByteArray& bytes, QList<TranscriptStep>* transcript)
{
    const QString text = QString::fromUtf8(bytes);
    // Stands for the early returns, which record the input whole; the loop starts the list anew.
    transcript->append({false, QString(), text});
    if (text.isEmpty())
        return false;
    const auto endLine = [this] {
        _typedLine.clear();
        _lineUncertain = false;
        _lineStarted = false;
    };
    if (text == QStringLiteral("\x03")) {
        endLine();
        return false;
    }
    // Applies to the key on its own. During a secret _typedLine is empty, so there is nothing to
    // shorten.
    if (text == QStringLiteral("\x7f") || text == QStringLiteral("\x08")) {
        if (!_typedLine.isEmpty())
            _typedLine.chop(1);
        return false;
    }
    // The prompt, as the terminal shows it before this input changes the row.
    if (!_lineStarted) {
        // The reading has to happen at the line's first key: with "~$ " on the row it is the
        // prompt, but once the "l" of "ls" has been echoed the row would read "~$ l".
        _lineStarted = true;
        _promptShown.reset();
        _lineAtPrompt = false;
        if (_services.cursorRow) {
            if (const std::optional<CursorRow> row = _services.cursorRow()) {
                _promptShown = row->beforeCursor;
                _lineAtPrompt = !row->alternateScreen && looksLikeShellPrompt(row->beforeCursor);
            }
        }
    }
    // A line typed after a password prompt is a secret: never matched, recorded or kept.
    bool secret = _services.transcripts.awaitingSecret(_tab.id);
    QString line = secret ? QString() : _typedLine;
    bool uncertain = _lineUncertain;
    transcript->clear();
    // Marks the first character not yet put into a step.
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == '\r' || u == '\n') {
            // The Enter ends the secret, so the rest of the same input is followed and matched as
            // an ordinary line.
            if (secret) {
                secret = false;
                line.clear();
                uncertain = false;
                continue;
            }
            std::optional<QString> checked = line;
            // After completion or cursor keys the typed characters no longer give the line, so it
            // is read from the screen. For "gi", Tab and Enter the match runs on what the remote
            // side made of it, such as "git". pieceStart stays on the Enter, which is thereby
            // recorded after the replacement.
            if (uncertain) {
                checked = _lineOnScreen();
                transcript->append({false, QString(), text.mid(pieceStart, i - pieceStart)});
                transcript->append({true, checked.value_or(QString()), QString()});
                pieceStart = i;
            }
            if (!checked) {
                _auditUnknownLine();
            } else if (const auto match = CommandRestrictionsService::match(_host, *checked)) {
                // The line's text goes into the record only when the remote side has shown it: a line it did
                // not echo may be a password.
                Json metadata = Json::object();
                if (uncertain || _services.transcripts.echoShows(_tab.id, *checked))
                    metadata["command"] = TerminalContextRegistry::sanitize(*checked).trimmed().toStdString();
                else
                    metadata["command_hidden"] = true;
                metadata["matched"] = match->label.toStdString();
                metadata["pattern"] = match->pattern.toStdString();
                // The caller kills the remote line after a refusal, so the tracking has to start
                // empty as well.
                endLine();
                if (_services.audit)
                    runDetached(
                        _services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.audit"),
                        _services.audit->policyBlocked(_host, QStringLiteral("command_restrictions"),
                                                       QStringLiteral("Command blocked by Command Restrictions: ") +
                                                           match->label + QLatin1Char('.'),
                                                       std::move(metadata)));
                emit commandRefused(match->label);
                return true;
            }
            // Not audited yet: the entry goes out when the remote side has echoed the line.
            line.clear();
            uncertain = false;
            // The next line's prompt is not on the screen yet.
            _promptShown.reset();
        } else if (u == 0x1b) {
            const qsizetype length = TerminalContextRegistry::keySequenceLength(QStringView(text).mid(i));
            const QStringView sequence = QStringView(text).mid(i, length);
            // Bracketed-paste markers: the text between them is the line's text like typed text.
            if (sequence != u"\x1b[200~" && sequence != u"\x1b[201~") {
                // Arrow keys and the like change the line in a way only the remote side knows. The
                // second flag blocks a screen reading until output has come back.
                uncertain = true;
                _outputSinceUnknownKey = false;
            }
            // The loop's own step adds the last one: a sequence of 3 at index 0 moves i to 2, and
            // the loop goes on at 3. The length must be at least 1, or i would stay where it is
            // for ever.
            i += length - 1;
        } else if (secret) {
            // not kept
        } else if (u == 0x03 || u == 0x15) {
            // Ctrl+C and Ctrl+U empty the line, so it is known again whatever keys came before.
            line.clear();
            uncertain = false;
        } else if (u >= 32) {
            line += text[i];
        } else if (u != 0x7f && u != 0x08) {
            // Tab (completion) and the other control keys (cursor movement, word deletion, history search).
            uncertain = true;
            _outputSinceUnknownKey = false;
        }
    }
    // Without an uncertain line pieceStart is still 0, and the whole input forms one step.
    transcript->append({false, QString(), text.mid(pieceStart)});
    _typedLine = secret ? QString() : line;
    _lineUncertain = !secret && uncertain;
    // With nothing left over, as after "ls\r", the next key begins a new line and reads the prompt
    // afresh. An unfinished secret keeps the line open although nothing of it is stored.
    if (_typedLine.isEmpty() && !_lineUncertain && !secret)
        _lineStarted = false;
    return false;
}

void SshTerminalSession::_auditCommandEntered(const QString& line)
{
    // Cleaned before the test for emptiness, so a line of blanks makes no entry; hosts that are
    // not team hosts make none at all.
    const QString command = TerminalContextRegistry::sanitize(line).trimmed();
    if (command.isEmpty() || !_host.isTeamHost || !_services.audit)
        return;
    runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.audit"),
                _services.audit->record(_host, QStringLiteral("command_entered"), QStringLiteral("Command entered"),
                                        QStringLiteral("info"),
                                        Json{{"session_id", _sessionIdText().toStdString()},
                                             {"command", command.toStdString()},
                                             {"source", "typed"}}));
}

// Sent at Enter with command_unknown in place of the text, because the transcript is given an
// empty line when the screen gives no reading.
void SshTerminalSession::_auditUnknownLine()
{
    if (!_host.isTeamHost || !_services.audit)
        return;
    runDetached(
        _services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.audit"),
        _services.audit->record(
            _host, QStringLiteral("command_entered"), QStringLiteral("Command entered (line unknown)"),
            QStringLiteral("info"),
            Json{{"session_id", _sessionIdText().toStdString()}, {"command_unknown", true}, {"source", "typed"}}));
}

void SshTerminalSession::retry()
{
    // An attempt still under way is abandoned: its outcome no longer counts.
    ++_attemptId;
    // The abandoned attempt returns without clearing this flag, so it is cleared here; otherwise
    // _tryConnect would turn the new attempt away.
    _connectInFlight = false;
    _closeConnection();
    // Left true after an earlier success, it would make _tryConnect return at once.
    _initialized = false;
    _deviceNeeded = false;
    _errorText.reset();
    _sessionEnded = false;
    _setStatus(QStringLiteral("connecting"), StatusLine::connectingToHost, _host.label);
    _startAttempt();
}

} // namespace korvane
