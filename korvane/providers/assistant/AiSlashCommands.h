#pragma once
// The assistant's slash commands: the table the composer's menu shows (titles and descriptions from the
// catalogues; the commands themselves and the prompts the model reads are the same in every language), the
// exact lookup of a submitted text, and the read-only diagnostic lines of those that run any on the tab's host
// (PowerShell on a Windows host, POSIX shell lines elsewhere).

#include "l10n/generated/AppLocalizations.h"
#include "models/TerminalAiState.h"
#include "services/SentryReporter.h"
#include "services/UserPrompts.h"
#include "utils/Json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QObject;

namespace korvane {

class AiTerminalHooks;
struct AiDiagnosticOutput;

// One built-in command. Constant: the table below is the only source of them.
struct AiSlashCommand {
    // A catalogue text of the command, read in the language of the texts at hand.
    using Text = QString (AppLocalizations::*)() const;

    QString command;  // as typed, in every language: lower case with a leading "/" ("/check-disk")
    Text title;       // the menu's and the confirmation's title ("Check disk")
    Text description; // the menu's one line
    char16_t icon;    // a code point of the Material icon font (widgets' iconFont)
    QString prompt;   // the request text handed to the agent prompt
    // The diagnostic lines for the tab's host (none: a tab without context); empty for the prompt-only ones.
    QStringList (*commands)(const std::optional<TerminalAiContext>& context);

    QStringList commandsFor(const std::optional<TerminalAiContext>& context) const { return commands(context); }
    QString titleIn(const AppLocalizations& texts) const { return (texts.*title)(); }
    QString descriptionIn(const AppLocalizations& texts) const { return (texts.*description)(); }
};

// The commands in menu order (the table in AiSlashCommands.cpp).
const std::vector<AiSlashCommand>& aiSlashCommands();

// The command whose text equals `text` trimmed and lower-cased; none otherwise (a command followed by more
// words is a free request). The pointer stays valid for the program's run.
const AiSlashCommand* aiSlashCommandFor(const QString& text);

// True when the context's remote OS text + " " + its version text, lower-cased, contains "windows"; a tab
// without context is not Windows.
bool aiContextLooksWindows(const std::optional<TerminalAiContext>& context);

// ---- running a command

// What a slash command asks of the view that shows the assistant panel beside its notices (UserPrompts): isShown
// (a hidden panel's workflow ends quietly) and the confirmation of a diagnostic workflow.
class AiSlashView : public virtual UserPrompts {
public:
    // Asks before the lines run, naming the command and the lines it will type ("Run diagnostics" answers true;
    // anything else false).
    virtual QCoro::Task<bool> confirmSlashCommand(const AiSlashCommand& command, QStringList lines) = 0;
};

// What a slash command needs of the assistant panel's state that runs it (the panel state implements it).
class AiSlashPanel {
public:
    virtual ~AiSlashPanel() = default;
    // The tab's assistant context (none before the panel first opened).
    virtual std::optional<TerminalAiContext> terminalContext() const = 0;
    // The account's context switches (AiAgentPreferences::contextConfig).
    virtual Json contextConfig() const = 0;
    // The panel's crash-report context.
    virtual SentryContext sentryContext() const = 0;
    // The agent prompt for a request.
    virtual QString buildAgentPrompt(const QString& request) = 0;
    // Shows `display` as the user's message and sends `prompt`, with the tab's context when asked; sends
    // nothing while another exchange runs.
    virtual QCoro::Task<> sendPrompt(QString display, QString prompt, bool includeTerminalContext) = 0;
    // Tells the user that the terminal is busy and the workflow typed nothing ("Finish what is running in the
    // terminal first").
    virtual void showTerminalBusy() = 0;
};

// Runs a slash command from the panel whose QObject is `owner`. Its lines for the tab's host run as a
// diagnostic workflow when there are lines, a runner (the SSH tab's hooks; none in a local shell tab) and the
// account lets prompts carry terminal output: one event-loop turn, the confirmation (a no ends everything,
// nothing is shown or sent), the breadcrumb "AI Agent diagnostic workflow approved", the run, then the
// follow-up (aiDiagnosticFollowUp) sent with the command as the message shown. Otherwise the command's prompt
// is sent alone. Prompts carry the tab's context only when "host_metadata" is allowed. A shell that does not
// wait at its prompt (before the confirmation, and again when the run starts) gets nothing typed: the panel
// says so (showTerminalBusy) and the workflow ends. A failing run is reported ("ai_agent" /
// "aiAgent.runDiagnosticCommands") and sends nothing. The panel (owner alive and shown) is checked before the
// confirmation, after it and after the run; a panel gone meanwhile gets nothing.
QCoro::Task<> sendAiSlashCommand(const AiSlashCommand& command, QObject* owner, AiSlashPanel& panel, AiSlashView& view,
                                 AiTerminalHooks* runner, SentryReporter& reporter);

// The follow-up request after a run: the command's prompt, the approval, the commands requested, the captured
// output (trimmed; "(No terminal output captured.)" when blank), a note when the time limit ended the wait
// and the commands the host refused, and the instruction to use only this evidence.
QString aiDiagnosticFollowUp(const AiSlashCommand& command, const QStringList& lines, const AiDiagnosticOutput& run);

} // namespace korvane
