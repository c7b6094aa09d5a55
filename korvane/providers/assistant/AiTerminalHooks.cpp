#include "providers/assistant/AiTerminalHooks.h"

#include "models/TerminalAiState.h"
#include "providers/assistant/AiMessageParts.h"
#include "services/FailureBoundary.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"
#include "utils/SignalWait.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include <qcoro/qcorotimer.h>

namespace korvane {

namespace {

Json commandList(const QStringList& commands)
{
    Json list = Json::array();
    for (const QString& c : commands)
        list.push_back(c.toStdString());
    return list;
}

} // namespace

AiPanelGeometry AiPanelGeometry::compute(double width, double height, bool panelShown, double terminalShare)
{
    AiPanelGeometry g;
    g.terminalWidth = width;
    if (!panelShown)
        return g;
    if (width < 860 || width < height) {
        g.mode = Mode::bottomSheet;
        return g;
    }
    return sideBySide(width, terminalShare);
}

AiPanelGeometry AiPanelGeometry::sideBySide(double width, double terminalShare)
{
    AiPanelGeometry g;
    g.mode = Mode::sideBySide;
    g.usableWidth = std::max(0.0, width - dividerWidth);
    const double a = g.usableWidth;
    g.maxTerminalWidth = a < minTerminalFloor ? a : std::clamp(a - minPanelWidth, minTerminalFloor, a);
    g.minTerminalWidth =
        std::clamp(width >= 1100 ? 520.0 : 420.0, std::min(minTerminalFloor, g.maxTerminalWidth), g.maxTerminalWidth);
    g.terminalWidth = std::clamp(terminalShare * a, g.minTerminalWidth, g.maxTerminalWidth);
    g.panelWidth = a - g.terminalWidth;
    return g;
}

double AiPanelGeometry::dragDivider(double terminalShare, double dx, double width)
{
    const AiPanelGeometry g = sideBySide(width, terminalShare);
    if (g.usableWidth <= 0)
        return terminalShare;
    return std::clamp(terminalShare * g.usableWidth + dx, g.minTerminalWidth, g.maxTerminalWidth) / g.usableWidth;
}

double AiSheetGeometry::drag(double share, double dy, double height)
{
    if (height <= 0)
        return share;
    return std::clamp(share - dy / height, minShare, maxShare);
}

double AiSheetGeometry::snap(double share)
{
    return share >= (initialShare + maxShare) / 2 ? maxShare : initialShare;
}

AiCommandText AiCommandText::clean(const QString& suggestion)
{
    // Control characters are shown, not obeyed: the text the user sees in the panel is the text typed.
    QString text = aiVisibleControls(suggestion);
    static const QRegularExpression prompt(QStringLiteral("^\\$ "), QRegularExpression::MultilineOption);
    text.remove(prompt);
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    AiCommandText out;
    if (text.trimmed().isEmpty())
        return out;
    out.hasLineBreak = text.contains(QLatin1Char('\n'));
    out.text = std::move(text);
    return out;
}

AiDiagnosticMarkers AiDiagnosticMarkers::make(bool powershell, QString token)
{
    if (token.isEmpty()) {
        const quint64 a = QRandomGenerator::system()->generate64();
        token = QString::number(a, 16).rightJustified(16, QLatin1Char('0'));
    }
    AiDiagnosticMarkers m;
    m.token = token;
    const QString head = QStringLiteral("__KORVANE_DIAG");
    const QString beginTail = QStringLiteral("_BEGIN_") + token + QStringLiteral("__");
    const QString endTail = QStringLiteral("_END_") + token + QStringLiteral("__");
    m.begin = head + beginTail;
    m.end = head + endTail;
    // The typed line never holds the printed marker whole: the shell joins the two quoted halves.
    const auto typed = [&](const QString& tail) {
        return powershell ? QStringLiteral("Write-Output ('%1' + '%2')").arg(head, tail)
                          : QStringLiteral("echo '%1''%2'").arg(head, tail);
    };
    m.beginCommand = typed(beginTail);
    m.endCommand = typed(endTail);
    return m;
}

namespace {
const QString kCaptureId = QStringLiteral("diagnostic-run");

// What the terminal shows of a line that was overwritten after a carriage return: the text after the last one
// (a carriage return at the end only ends the line).
QString shownText(QString line)
{
    while (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const qsizetype cr = line.lastIndexOf(QLatin1Char('\r'));
    return cr < 0 ? line : line.mid(cr + 1);
}
} // namespace

AiDiagnosticCapture::AiDiagnosticCapture(AiDiagnosticMarkers markers, QObject* parent)
    : QObject(parent)
    , _markers(std::move(markers))
    , _between(std::make_unique<TerminalContextRegistry>())
{}

AiDiagnosticCapture::~AiDiagnosticCapture() = default;

void AiDiagnosticCapture::feed(const QByteArray& bytes)
{
    if (_phase == Phase::ended)
        return;
    _pending += _decoder.decode(bytes);
    qsizetype i = 0;
    while (i < _pending.size() && _phase != Phase::ended) {
        const QChar c = _pending.at(i);
        if (c == QChar(0x1B)) {
            const TerminalContextRegistry::Sequence seq =
                TerminalContextRegistry::escapeSequenceLength(QStringView(_pending).mid(i));
            if (!seq.finished) {
                // Wait for the rest, but never hold an endless string: past the line limit it is dropped.
                if (_pending.size() - i > maxLineChars)
                    i = _pending.size();
                break;
            }
            i += std::max<qsizetype>(seq.length, 1);
            continue;
        }
        ++i;
        if (c == QLatin1Char('\n')) {
            _line(std::exchange(_current, QString()));
            continue;
        }
        // Other control characters (a bell, a backspace, the end of a string dropped as too long) show nothing.
        if (c.unicode() < 0x20 && c != QLatin1Char('\r') && c != QLatin1Char('\t'))
            continue;
        _current += c;
        if (_current.size() >= maxLineChars)
            _line(std::exchange(_current, QString()));
    }
    _pending.remove(0, i);
}

void AiDiagnosticCapture::_line(QString line)
{
    const QString shown = shownText(std::move(line));
    const QString trimmed = shown.trimmed();
    if (_phase == Phase::beforeBegin) {
        if (trimmed == _markers.begin) {
            _phase = Phase::between;
            emit begun();
        }
        return;
    }
    if (trimmed == _markers.end) {
        _finish(true);
        return;
    }
    // The echo of a marker command (the shell's own, or the prompt shown again with it).
    if (shown.contains(_markers.token))
        return;
    _between->recordOutput(kCaptureId, shown + QLatin1Char('\n'));
}

void AiDiagnosticCapture::stop()
{
    _finish(false);
}

void AiDiagnosticCapture::_finish(bool endSeen)
{
    if (_phase == Phase::ended)
        return;
    if (_phase == Phase::between && !endSeen && !_current.isEmpty())
        _between->recordOutput(kCaptureId, shownText(_current) + QLatin1Char('\n'));
    _endSeen = endSeen;
    _phase = Phase::ended;
    emit ended();
}

QString AiDiagnosticCapture::output(int lines) const
{
    return _between->recentOutput(kCaptureId, lines);
}

AiTerminalHooks::AiTerminalHooks(SshTerminalSession& session, TerminalTabUi& ui, Services services, QObject* parent)
    : QObject(parent)
    , _session(&session)
    , _ui(ui)
    , _services(services)
{}

void AiTerminalHooks::setPauses(std::chrono::milliseconds afterCommand, std::chrono::milliseconds limit)
{
    _afterCommand = afterCommand;
    _limit = limit;
}

QString AiTerminalHooks::outputExcerpt(const QString& output)
{
    const QString masked = TerminalContextRegistry::sanitize(output);
    return masked.size() <= excerptChars ? masked : masked.right(excerptChars);
}

QCoro::Task<bool> insertAiCommand(QObject* owner, AiCommandTarget& target, QString text)
{
    const QPointer<QObject> alive(owner);
    const AiCommandText command = AiCommandText::clean(text);
    if (command.text.isEmpty() || !alive || !target.isShown())
        co_return false;
    // A line break reaches the shell as Enter unless the shell reads bracketed paste, and nothing here can tell:
    // any output (a file shown with cat) turns the mode on. Several lines go in as one line to review.
    const QString line = command.hasLineBreak ? aiJoinedForReview(command.text) : command.text;
    if (line.isEmpty())
        co_return false;
    target.focusTerminal();
    target.paste(line);
    target.focusTerminal();
    co_return true;
}

QCoro::Task<bool> AiTerminalHooks::insertCommand(QString text)
{
    co_return co_await insertAiCommand(this, _ui, std::move(text));
}

bool AiTerminalHooks::terminalBusy() const
{
    return _session && _session->hasShell() && !_session->atIdlePrompt();
}

QCoro::Task<AiDiagnosticOutput> AiTerminalHooks::runDiagnostics(QStringList commands, QString slashCommand)
{
    QPointer<AiTerminalHooks> self(this);
    if (!_session || !_session->hasShell())
        throw TerminalNotConnected();
    // Lines typed into a pager, an editor, a REPL or a password prompt would be taken by that program.
    if (!_session->atIdlePrompt())
        throw TerminalBusy();
    const Host host = _session->host();
    const std::string sessionId = _session->tab().sessionId.value_or(QString()).toStdString();
    if (_services.audit)
        runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.diagnosticAudit"),
                    _services.audit->record(host, QStringLiteral("ai_diagnostic_started"),
                                            QStringLiteral("AI diagnostic workflow started: ") + slashCommand,
                                            QStringLiteral("info"),
                                            Json{{"session_id", sessionId},
                                                 {"slash_command", slashCommand.toStdString()},
                                                 {"commands", commandList(commands)}}));

    // The run's output is what the shell prints between two marker lines it echoes itself; a slow command
    // is waited for, and nothing printed before or after the run is taken for its output.
    const AiDiagnosticMarkers markers =
        AiDiagnosticMarkers::make(TerminalAiContext::osLooksWindows(host.remoteOs, host.remoteOsVersion));
    AiDiagnosticCapture capture(markers);
    connect(_session, &SshTerminalSession::terminalOutput, &capture, &AiDiagnosticCapture::feed);
    // A tab closed, or its hooks gone, end the wait on the next turn (never inside their destructors).
    connect(_session, &SshTerminalSession::ending, &capture, &AiDiagnosticCapture::stop, Qt::QueuedConnection);
    connect(this, &QObject::destroyed, &capture, &AiDiagnosticCapture::stop, Qt::QueuedConnection);

    const auto type = [this](const QString& line) {
        return _session->writeTerminalInput((line + QLatin1Char('\n')).toUtf8(),
                                            SshTerminalSession::InputOrigin::pasted);
    };
    AiDiagnosticOutput result;
    result.limit = _limit;
    // A command the host's rules refuse (no paste right, a command restriction) is audited as refused by the
    // input path; the run is then recorded as blocked, naming those commands, never as a success.
    // Each typed line pairs with the next line the shell ends: the first command waits until the shell has
    // printed the begin marker (at most a pause), or the marker's output would be taken for that command's
    // echo and the command would go unaudited.
    if (type(markers.beginCommand) == SshTerminalSession::InputOutcome::written && !capture.beginSeen() &&
        !capture.stopped())
        co_await waitForSignal(&capture, &AiDiagnosticCapture::begun, _afterCommand);
    for (const QString& command : commands) {
        if (!self || !_session)
            throw TerminalNotConnected();
        if (type(command) != SshTerminalSession::InputOutcome::written)
            result.refused.append(command);
        co_await QCoro::sleepFor(_afterCommand);
    }
    if (!self || !_session)
        throw TerminalNotConnected();
    // A refused end marker never comes: no wait then.
    const bool endTyped = type(markers.endCommand) == SshTerminalSession::InputOutcome::written;
    if (endTyped && !capture.stopped())
        co_await waitForSignal(&capture, &AiDiagnosticCapture::ended, _limit);
    // A tab closed meanwhile: its run has no end to tell of.
    if (!self || !_session)
        throw TerminalNotConnected();
    result.output = capture.output(recentOutputLines);
    result.limitReached = endTyped && !capture.endSeen();
    capture.stop();
    if (_services.audit) {
        Json metadata{{"session_id", sessionId},
                      {"slash_command", slashCommand.toStdString()},
                      {"commands", commandList(commands)}};
        if (!result.refused.isEmpty())
            metadata["blocked_commands"] = commandList(result.refused);
        metadata["output_excerpt"] = outputExcerpt(result.output).toStdString();
        const bool blocked = !result.refused.isEmpty();
        runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.diagnosticAudit"),
                    _services.audit->record(host, QStringLiteral("ai_diagnostic_completed"),
                                            (blocked ? QStringLiteral("AI diagnostic workflow blocked: ")
                                                     : QStringLiteral("AI diagnostic workflow completed: ")) +
                                                slashCommand,
                                            blocked ? QStringLiteral("blocked") : QStringLiteral("success"),
                                            std::move(metadata)));
    }
    co_return result;
}

QCoro::Task<> AiTerminalHooks::pressAiButton()
{
    QPointer<AiTerminalHooks> self(this);
    if (!_session)
        co_return;
    const QString tabId = _session->tab().id;
    const bool open = _services.tabs.aiPanelOpen(tabId);
    if (_services.hostTerminalLayout.value() == QLatin1String("grid") && !_expanded && !open) {
        const AiGridAction action = co_await _ui.askAiTabsLayout(_canExpand);
        if (!self || !_ui.isShown())
            co_return;
        switch (action) {
        case AiGridAction::switchToTabs:
            _services.hostTerminalLayout.set(QStringLiteral("tabs"));
            _services.tabs.setActiveTab(tabId);
            _services.tabs.setAiPanelOpen(tabId, true);
            break;
        case AiGridAction::expandTerminal:
            if (_canExpand)
                _ui.expand();
            _services.tabs.setAiPanelOpen(tabId, true);
            break;
        case AiGridAction::cancel:
            break;
        }
        co_return;
    }
    _services.tabs.setAiPanelOpen(tabId, !open);
    if (open)
        _ui.focusTerminal();
}

} // namespace korvane
