/*
 * Does the terminal side of the AI panel: divides the space between the two, turns suggested text
 * into something that can be pasted, runs diagnostic commands in the session, and opens or closes
 * the panel. The geometry and text functions depend on their arguments alone. The coroutines wait
 * for dialogs and timers, during which the hooks, the session or the view may go away, so they
 * check again after a wait before touching them.
 */
#include "providers/tabs/AiTerminalHooks.h"

#include "services/FailureBoundary.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QRegularExpression>

#include <algorithm>

#include <qcoro/qcorotimer.h>

namespace korvane {

namespace {

const QString kMultiLineQuestion =
    QStringLiteral("This command has more than one line. The terminal may run each line as soon as it is inserted. "
                   "Insert it anyway?");

Json commandList(const QStringList& commands)
{
    // Made an array explicitly, so that no commands give [] and not null.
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
    // The sheet leaves the terminal its full width. 860 by 860 still goes side by side, while 860
    // by 900 gets the sheet.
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
    // The panel's minimum is held back from the terminal, but the terminal's floor wins when both
    // do not fit. Below the floor the terminal may take everything; that case is split off because
    // std::clamp needs its low bound not above its high one.
    g.maxTerminalWidth = a < minTerminalFloor ? a : std::clamp(a - minPanelWidth, minTerminalFloor, a);
    // The wanted 520 or 420 yields to the maximum: with a maximum of 400, 420 becomes 400. This
    // keeps the range of the next clamp in order.
    g.minTerminalWidth =
        std::clamp(width >= 1100 ? 520.0 : 420.0, std::min(minTerminalFloor, g.maxTerminalWidth), g.maxTerminalWidth);
    g.terminalWidth = std::clamp(terminalShare * a, g.minTerminalWidth, g.maxTerminalWidth);
    g.panelWidth = a - g.terminalWidth;
    return g;
}

double AiPanelGeometry::dragDivider(double terminalShare, double dx, double width)
{
    const AiPanelGeometry g = sideBySide(width, terminalShare);
    // Without usable width there is nothing to divide by, so the share stays.
    if (g.usableWidth <= 0)
        return terminalShare;
    // The limits apply after the move, in pixels. Within them, a share of 0.5 of 1000 moved by 100
    // gives 600, returned as 0.6.
    return std::clamp(terminalShare * g.usableWidth + dx, g.minTerminalWidth, g.maxTerminalWidth) / g.usableWidth;
}

double AiSheetGeometry::drag(double share, double dy, double height)
{
    if (height <= 0)
        return share;
    // A positive dy lowers the sheet: 0.5 with dy 80 in a height of 800 gives 0.4, before the
    // limits.
    return std::clamp(share - dy / height, minShare, maxShare);
}

double AiSheetGeometry::snap(double share)
{
    // A share exactly halfway goes to maxShare.
    return share >= (initialShare + maxShare) / 2 ? maxShare : initialShare;
}

// The order matters: sequences are removed while their ESC is still there, and line breaks are
// unified before the prompt pattern looks for line starts. "$ ls\r\n$ pwd\r\n" becomes "ls\npwd"
// with hasLineBreak set; "$ ls\n" becomes "ls" without it, so a lone command with a final line
// break raises no question.
AiCommandText AiCommandText::clean(const QString& suggestion)
{
    // Whole escape sequences first (CSI, and OSC up to its terminator), so that their printable tails do not
    // stay behind; then every control character that is left.
    static const QRegularExpression sequences(
        QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07\\x1B]*(\\x07|\\x1B\\\\)?"));
    QString input = suggestion;
    input.remove(sequences);
    QString text;
    text.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        const char16_t c = input.at(i).unicode();
        if (c == '\r') {
            // CR LF and a lone CR are one line break.
            if (i + 1 < input.size() && input.at(i + 1) == QLatin1Char('\n'))
                ++i;
            text += QLatin1Char('\n');
        } else if (c == '\n') {
            text += QLatin1Char('\n');
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) {
            // ESC, TAB, other C0 and C1 controls, DEL: never part of a command the user is shown.
        } else {
            text += QChar(c);
        }
    }
    // Each line loses one "$ " at its very start; a "$ " further in is left, as it may belong to
    // the command.
    static const QRegularExpression prompt(QStringLiteral("^\\$ "), QRegularExpression::MultilineOption);
    text.remove(prompt);
    qsizetype end = text.size();
    // Only the end is trimmed; leading spaces stay as suggested.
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

AiTerminalHooks::AiTerminalHooks(SshTerminalSession& session, TerminalTabUi& ui, Services services, QObject* parent)
    : QObject(parent)
    , _session(&session)
    , _ui(ui)
    , _services(services)
{}

void AiTerminalHooks::setPauses(std::chrono::milliseconds afterCommand, std::chrono::milliseconds atEnd)
{
    _afterCommand = afterCommand;
    _atEnd = atEnd;
}

QString AiTerminalHooks::outputExcerpt(const QString& output)
{
    // Sanitized before the cut, so the masking sees the text whole. The cut then keeps the end,
    // where the newest output is.
    const QString masked = TerminalContextRegistry::sanitize(output);
    return masked.size() <= excerptChars ? masked : masked.right(excerptChars);
}

QCoro::Task<bool> insertAiCommand(QObject* owner, AiCommandTarget& target, QString text)
{
    const QPointer<QObject> alive(owner);
    const AiCommandText command = AiCommandText::clean(text);
    if (command.text.isEmpty())
        co_return false;
    // With bracketed paste on, the shell can take the lines as one paste, so no question is
    // needed.
    if (command.hasLineBreak && !target.bracketedPasteOn()) {
        const bool confirmed = co_await target.confirm(kMultiLineQuestion, QStringLiteral("Insert"));
        // The owner is tested first, so the target is not touched after the wait if the owner has
        // gone.
        if (!alive || !target.isShown() || !confirmed)
            co_return false;
        // The other side may have turned bracketed paste on meanwhile; the paste below follows it either way.
    }
    target.focusTerminal();
    // The cleaned text has no final line break, so nothing here submits its last line; that is
    // left to the user.
    target.paste(command.text);
    target.focusTerminal();
    co_return true;
}

QCoro::Task<bool> AiTerminalHooks::insertCommand(QString text)
{
    co_return co_await insertAiCommand(this, _ui, std::move(text));
}

QCoro::Task<QString> AiTerminalHooks::runDiagnostics(QStringList commands, QString slashCommand)
{
    QPointer<AiTerminalHooks> self(this);
    // Thrown before the first audit record, so a run that could not begin leaves none.
    if (!_session || !_session->hasShell())
        throw TerminalNotConnected();
    // Host and ids are copied now because the closing record needs them even if the session ends
    // during the pauses.
    const Host host = _session->host();
    const QString tabId = _session->tab().id;
    const std::string sessionId = _session->tab().sessionId.value_or(QString()).toStdString();
    if (_services.audit)
        runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.diagnosticAudit"),
                    _services.audit->record(host, QStringLiteral("ai_diagnostic_started"),
                                            QStringLiteral("AI diagnostic workflow started: ") + slashCommand,
                                            QStringLiteral("info"),
                                            Json{{"session_id", sessionId},
                                                 {"slash_command", slashCommand.toStdString()},
                                                 {"commands", commandList(commands)}}));
    // A command the host's rules refuse (no paste right, a command restriction) is audited as refused by the
    // input path; the run is then recorded as blocked, naming those commands, never as a success.
    QStringList refused;
    for (const QString& command : commands) {
        // Checked before each command, since the pause before it may have outlasted the hooks or
        // the session. The run then ends with an empty text and no closing record.
        if (!self || !_session)
            co_return QString();
        // The line feed makes the shell run the command. A refused command does not stop the run;
        // the next ones are still tried.
        const auto outcome = _session->writeTerminalInput((command + QLatin1Char('\n')).toUtf8(),
                                                          SshTerminalSession::InputOrigin::pasted);
        if (outcome != SshTerminalSession::InputOutcome::written)
            refused.append(command);
        // The end of a command is not detected; the pause only gives its output time to arrive.
        co_await QCoro::sleepFor(_afterCommand);
    }
    co_await QCoro::sleepFor(_atEnd);
    if (!self)
        co_return QString();
    // A session closed meanwhile took its tab's transcript with it: nothing was seen.
    const QString output = TerminalContextRegistry::sanitize(
        _session ? _session->transcripts().recentOutput(tabId, recentOutputLines) : QString());
    if (_services.audit) {
        Json metadata{{"session_id", sessionId},
                      {"slash_command", slashCommand.toStdString()},
                      {"commands", commandList(commands)}};
        if (!refused.isEmpty())
            metadata["blocked_commands"] = commandList(refused);
        metadata["output_excerpt"] = outputExcerpt(output).toStdString();
        // One refusal is enough: with three commands and one refused, the run is recorded as
        // blocked although two were written.
        const bool blocked = !refused.isEmpty();
        runDetached(_services.reporter, QStringLiteral("terminal"), QStringLiteral("terminal.diagnosticAudit"),
                    _services.audit->record(host, QStringLiteral("ai_diagnostic_completed"),
                                            (blocked ? QStringLiteral("AI diagnostic workflow blocked: ")
                                                     : QStringLiteral("AI diagnostic workflow completed: ")) +
                                                slashCommand,
                                            blocked ? QStringLiteral("blocked") : QStringLiteral("success"),
                                            std::move(metadata)));
    }
    co_return output;
}

QCoro::Task<> AiTerminalHooks::pressAiButton()
{
    QPointer<AiTerminalHooks> self(this);
    if (!_session)
        co_return;
    const QString tabId = _session->tab().id;
    const bool open = _services.tabs.aiPanelOpen(tabId);
    // The question comes only when a press would open the panel in an unexpanded grid cell; a
    // panel already open there is simply closed below.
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
            // Read again after the wait, as it may have changed while the question was shown. The
            // panel opens either way.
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
    // `open` is the state before the press, so the focus returns to the terminal when the panel
    // has just been closed.
    if (open)
        _ui.focusTerminal();
}

} // namespace korvane
