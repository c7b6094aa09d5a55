/*
 * Keeps the fixed table of slash commands with their shell lines, and runs a command for the
 * assistant panel. Each table row points to a function that picks PowerShell or POSIX lines from
 * the tab's context. sendAiSlashCommand sends the row's prompt alone, or has the lines confirmed,
 * runs them through the terminal hooks and sends the prompt together with what they printed. It is
 * a coroutine, so the panel or the hooks can be gone after a wait; both are tracked with QPointer
 * and tested again before use. The lines are built once, so the list the user confirms is the list
 * that runs.
 */
#include "providers/assistant/AiSlashCommands.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/AiAgentRecords.h"
#include "providers/assistant/AiTerminalHooks.h"
#include "services/FailureBoundary.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

namespace korvane {

namespace {

// Each line exactly as it is typed into the terminal.
QStringList hostAnalysisCommands(const std::optional<TerminalAiContext>& context)
{
    if (aiContextLooksWindows(context))
        return {
            QStringLiteral(R"cmd(Get-ComputerInfo | Select-Object OsName,OsVersion,CsName,CsTotalPhysicalMemory)cmd"),
            QStringLiteral(R"cmd(Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free)cmd"),
            QStringLiteral(
                R"cmd(Get-Process | Sort-Object CPU -Descending | Select-Object -First 8 ProcessName,CPU,WS)cmd"),
            QStringLiteral(
                R"cmd(Get-Service | Where-Object {$_.Status -ne "Running"} | Select-Object -First 20 Name,Status,StartType)cmd"),
            QStringLiteral(
                R"cmd(Get-NetTCPConnection -State Listen | Select-Object -First 20 LocalAddress,LocalPort,OwningProcess)cmd"),
        };
    // The chains try one tool after another: where free is missing, vm_stat is tried, and the
    // final true keeps the line from ending in failure. Discarding stderr keeps messages about
    // missing tools out of the captured output. A pipe binds tighter than "||", so head -40
    // shortens only the listing right before it, not the systemctl or ss output.
    return {
        QStringLiteral(R"cmd(uname -a)cmd"),
        QStringLiteral(R"cmd(df -h)cmd"),
        QStringLiteral(R"cmd(free -m 2>/dev/null || vm_stat 2>/dev/null || true)cmd"),
        QStringLiteral(
            R"cmd(systemctl --failed --no-pager 2>/dev/null || service --status-all 2>/dev/null | head -40 || true)cmd"),
        QStringLiteral(
            R"cmd(ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || lsof -nP -iTCP -sTCP:LISTEN 2>/dev/null | head -40 || true)cmd"),
    };
}

QStringList diskCheckCommands(const std::optional<TerminalAiContext>& context)
{
    if (aiContextLooksWindows(context))
        return {
            QStringLiteral(R"cmd(Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free)cmd"),
            QStringLiteral(R"cmd(Get-Volume | Select-Object DriveLetter,FileSystemLabel,Size,SizeRemaining)cmd"),
        };
    // The du line starts at the shell's current directory and, with -x, stays on one file system.
    // sort -h puts the sizes in ascending order, so tail -20 keeps the twenty largest entries, the
    // largest last.
    return {
        QStringLiteral(R"cmd(df -h)cmd"),
        QStringLiteral(R"cmd(df -ih 2>/dev/null || true)cmd"),
        QStringLiteral(R"cmd(du -xh --max-depth=1 . 2>/dev/null | sort -h | tail -20)cmd"),
    };
}

QStringList memoryCheckCommands(const std::optional<TerminalAiContext>& context)
{
    if (aiContextLooksWindows(context))
        return {
            QStringLiteral(
                R"cmd(Get-CimInstance Win32_OperatingSystem | Select-Object TotalVisibleMemorySize,FreePhysicalMemory,TotalVirtualMemorySize,FreeVirtualMemory)cmd"),
            QStringLiteral(
                R"cmd(Get-Process | Sort-Object WS -Descending | Select-Object -First 10 ProcessName,CPU,WS)cmd"),
        };
    // The twelve lines kept from ps include its header, which leaves eleven processes. The raw
    // literal passes grep's "\|" on unchanged; in an ordinary string literal the backslash would
    // have to be doubled.
    return {
        QStringLiteral(R"cmd(free -m 2>/dev/null || vm_stat 2>/dev/null || true)cmd"),
        QStringLiteral(R"cmd(ps aux --sort=-%mem 2>/dev/null | head -12 || ps aux | head -12)cmd"),
        QStringLiteral(R"cmd(dmesg 2>/dev/null | grep -i "out of memory\|oom" | tail -20 || true)cmd"),
    };
}

QStringList serviceCheckCommands(const std::optional<TerminalAiContext>& context)
{
    if (aiContextLooksWindows(context))
        return {
            QStringLiteral(
                R"cmd(Get-Service | Where-Object {$_.Status -ne "Running"} | Select-Object -First 25 Name,Status,StartType)cmd"),
            QStringLiteral(
                R"cmd(Get-EventLog -LogName System -EntryType Error -Newest 20 | Select-Object TimeGenerated,Source,Message)cmd"),
        };
    // In the log line each source is read only when the one before it failed: the journal, then
    // syslog, then messages. Each gives at most its last 50 entries or lines, which bounds what
    // ends up in the prompt.
    return {
        QStringLiteral(R"cmd(systemctl --failed --no-pager 2>/dev/null || true)cmd"),
        QStringLiteral(
            R"cmd(systemctl list-units --type=service --state=running --no-pager 2>/dev/null | head -40 || service --status-all 2>/dev/null | head -40 || true)cmd"),
        QStringLiteral(
            R"cmd(journalctl -p err -n 50 --no-pager 2>/dev/null || tail -50 /var/log/syslog 2>/dev/null || tail -50 /var/log/messages 2>/dev/null || true)cmd"),
    };
}

QStringList securityCheckCommands(const std::optional<TerminalAiContext>& context)
{
    if (aiContextLooksWindows(context))
        return {
            QStringLiteral(
                R"cmd(Get-NetFirewallProfile | Select-Object Name,Enabled,DefaultInboundAction,DefaultOutboundAction)cmd"),
            QStringLiteral(R"cmd(Get-LocalUser | Select-Object Name,Enabled,LastLogon)cmd"),
            QStringLiteral(
                R"cmd(Get-NetTCPConnection -State Listen | Select-Object -First 30 LocalAddress,LocalPort,OwningProcess)cmd"),
        };
    // sudo -n fails instead of asking for a password, so the workflow cannot stall at a password
    // prompt. The "^" anchors skip commented-out sshd settings, so an option left at its default
    // prints nothing.
    return {
        QStringLiteral(R"cmd(id)cmd"),
        QStringLiteral(R"cmd(who)cmd"),
        QStringLiteral(R"cmd(ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || true)cmd"),
        QStringLiteral(
            R"cmd(sudo -n ufw status 2>/dev/null || firewall-cmd --state 2>/dev/null && firewall-cmd --list-all 2>/dev/null || true)cmd"),
        QStringLiteral(
            R"cmd(grep -E "^PermitRootLogin|^PasswordAuthentication|^PubkeyAuthentication" /etc/ssh/sshd_config 2>/dev/null || true)cmd"),
    };
}

// Prompt-only rows need this function because commandsFor calls the row's pointer without a null
// test. The empty list it returns is what makes sendAiSlashCommand send the prompt alone.
QStringList noCommands(const std::optional<TerminalAiContext>&)
{
    return {};
}

} // namespace

// Built on the first call and constant afterwards. aiSlashCommandFor hands out pointers into this
// vector, so it must not grow or be rebuilt at run time. Rows hold pointers to catalogue methods
// instead of translated strings, so the same table serves every language. A new row's command must
// be lower case, since the lookup lower-cases what was typed and compares exactly.
const std::vector<AiSlashCommand>& aiSlashCommands()
{
    // Icons: dns, error_outline, storage, memory, settings_applications, security, build, notes, description.
    static const std::vector<AiSlashCommand> commands{
        {QStringLiteral("/analyze-host"), &AppLocalizations::aiSlashAnalyzeHost,
         &AppLocalizations::aiSlashAnalyzeHostText, char16_t(0xE875),
         QStringLiteral("Analyze this host from the available terminal context. Start with safe read-only checks only. "
                        "Summarize OS, disk, memory, running or failed services, recent errors, security basics, and "
                        "recommended next commands. Do not claim commands were executed unless terminal output "
                        "proves it."),
         hostAnalysisCommands},
        {QStringLiteral("/explain-error"), &AppLocalizations::aiSlashExplainError,
         &AppLocalizations::aiSlashExplainErrorText, char16_t(0xE001),
         QStringLiteral("Explain the latest terminal error or failure in this session. Identify the likely cause, what "
                        "evidence supports it, and the safest next command to confirm."),
         noCommands},
        {QStringLiteral("/check-disk"), &AppLocalizations::aiSlashCheckDisk, &AppLocalizations::aiSlashCheckDiskText,
         char16_t(0xE1DB),
         QStringLiteral(
             "Check disk/storage health from the available context. Suggest safe read-only commands for disk "
             "usage, large directories, inode usage, and cleanup candidates. Do not suggest deleting files "
             "without a safer inspection step first."),
         diskCheckCommands},
        {QStringLiteral("/check-memory"), &AppLocalizations::aiSlashCheckMemory,
         &AppLocalizations::aiSlashCheckMemoryText, char16_t(0xE322),
         QStringLiteral("Check memory pressure from the available context. Suggest safe read-only commands for RAM, "
                        "swap, top processes, and OOM indicators. Explain what results would mean."),
         memoryCheckCommands},
        {QStringLiteral("/check-services"), &AppLocalizations::aiSlashCheckServices,
         &AppLocalizations::aiSlashCheckServicesText, char16_t(0xE8B9),
         QStringLiteral("Check service health from the available context. Suggest safe read-only commands to list "
                        "failed services, inspect service status, and view recent logs. Ask for approval before any "
                        "restart or config change."),
         serviceCheckCommands},
        {QStringLiteral("/check-security"), &AppLocalizations::aiSlashCheckSecurity,
         &AppLocalizations::aiSlashCheckSecurityText, char16_t(0xE32A),
         QStringLiteral("Run a basic security review from the available context. Focus on SSH exposure, firewall "
                        "posture, users, sudo access, listening ports, and obvious risks. Suggest read-only checks "
                        "first and avoid requesting secrets."),
         securityCheckCommands},
        {QStringLiteral("/suggest-fix"), &AppLocalizations::aiSlashSuggestFix, &AppLocalizations::aiSlashSuggestFixText,
         char16_t(0xE869),
         QStringLiteral(
             "Suggest a cautious fix for the current terminal problem. Start with the most likely cause, give "
             "a short plan, include safe verification commands first, and mark any risky or changing "
             "command as requiring approval."),
         noCommands},
        {QStringLiteral("/summarize-session"), &AppLocalizations::aiSlashSummarizeSession,
         &AppLocalizations::aiSlashSummarizeSessionText, char16_t(0xE26C),
         QStringLiteral("Summarize this terminal session from recent commands and output. Include what changed, what "
                        "was checked, open risks, and the best next step."),
         noCommands},
        {QStringLiteral("/generate-report"), &AppLocalizations::aiSlashGenerateReport,
         &AppLocalizations::aiSlashGenerateReportText, char16_t(0xE873),
         QStringLiteral("Generate a concise operational report for this host/session. Include host summary, observed "
                        "evidence, commands seen, findings, risks, recommendations, and follow-up commands that "
                        "require approval."),
         noCommands},
    };
    return commands;
}

const AiSlashCommand* aiSlashCommandFor(const QString& text)
{
    // "  /Check-Disk " becomes "/check-disk" and matches, while "/check-disk now" matches no row
    // and gives null, which the caller has to test for.
    const QString wanted = text.trimmed().toLower();
    // Iterates by reference because the address of the match is returned; a copy would leave the
    // caller with a dangling pointer.
    for (const AiSlashCommand& command : aiSlashCommands()) {
        if (command.command == wanted)
            return &command;
    }
    return nullptr;
}

bool aiContextLooksWindows(const std::optional<TerminalAiContext>& context)
{
    // The optional is tested before it is read, so a tab without context yields false and gets the
    // POSIX lines.
    return context && context->looksWindows();
}

QString aiDiagnosticFollowUp(const AiSlashCommand& command, const QStringList& lines, const AiDiagnosticOutput& run)
{
    // Every entry becomes one line of the request, and an empty QString becomes the blank line
    // between two sections.
    QStringList out{command.prompt, QString(), QStringLiteral("The user approved this read-only diagnostic workflow."),
                    QStringLiteral("Commands requested:")};
    for (const QString& line : lines)
        out << QStringLiteral("- ") + line;
    out << QString() << QStringLiteral("Captured terminal output after running the workflow:");
    const QString output = run.output.trimmed();
    out << (output.isEmpty() ? QStringLiteral("(No terminal output captured.)") : output);
    // The cast drops fractions of a second, so a limit of 1500 ms would read as 1. arg fills in
    // only this fixed sentence, so a "%1" in the terminal output stays as it was printed.
    if (run.limitReached)
        out << QString()
            << QStringLiteral("The commands had not finished after %1 seconds; the output above is what they printed "
                              "until then and may be incomplete.")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(run.limit).count());
    // The requested list above still names every line, so this section tells the model which of
    // them produced no output because they never ran.
    if (!run.refused.isEmpty()) {
        out << QString() << QStringLiteral("The host's rules refused these commands; they did not run:");
        for (const QString& line : run.refused)
            out << QStringLiteral("- ") + line;
    }
    out << QString()
        << QStringLiteral("Use only this captured output and existing terminal context as evidence. Start with "
                          "findings, then risks, then recommended next steps.");
    return out.join(QLatin1Char('\n'));
}

QCoro::Task<> sendAiSlashCommand(const AiSlashCommand& command, QObject* owner, AiSlashPanel& panel, AiSlashView& view,
                                 AiTerminalHooks* runner, SentryReporter& reporter)
{
    const QPointer<QObject> alive(owner);
    const QPointer<AiTerminalHooks> hooks(runner);
    // The owner is tested first, so view is not touched once the owner is gone. This relies on the
    // view and the panel living at least as long as the owner; the reporter must outlast the whole
    // run.
    const auto shown = [&] { return alive && view.isShown(); };
    if (!shown())
        co_return;
    const Json contextConfig = panel.contextConfig();
    const bool includeContext = AiAgentPreferences::contextAllowed(contextConfig, "host_metadata");
    const QStringList lines = command.commandsFor(panel.terminalContext());
    // Output the account does not let prompts carry would be run for nothing: the prompt goes alone then.
    if (lines.isEmpty() || !hooks || !AiAgentPreferences::contextAllowed(contextConfig, "terminal_output")) {
        // The user sees only the short command as their message, while the model receives the full
        // prompt.
        co_await panel.sendPrompt(command.command, panel.buildAgentPrompt(command.prompt), includeContext);
        co_return;
    }

    // Even a zero sleep returns to the event loop, where pending events may close or hide the
    // panel, so shown() is tested again.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!shown())
        co_return;
    // Tested before the question, so the user is not asked to approve lines that could not be
    // typed. If the hooks vanished meanwhile, this test is passed over and the run below throws
    // instead.
    if (hooks && hooks->terminalBusy()) {
        panel.showTerminalBusy();
        co_return;
    }
    const bool confirmed = co_await view.confirmSlashCommand(command, lines);
    if (!confirmed || !shown())
        co_return;
    // Filled only after approval. The same context goes to the breadcrumb and to a failure report;
    // it adds the command and the number of lines, not the lines themselves.
    SentryContext context = panel.sentryContext();
    context.append({QStringLiteral("slash_command"), command.command});
    context.append({QStringLiteral("command_count"), int(lines.size())});
    reporter.addBreadcrumb(QStringLiteral("ai_agent"), context,
                           QStringLiteral("AI Agent diagnostic workflow approved"));

    // Both are declared outside the lambda because it returns no value: it hands back its result
    // through these references.
    AiDiagnosticOutput run;
    bool busy = false;
    const Caught caught = co_await catchAndReport(
        reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgent.runDiagnosticCommands"), owner,
        [&]() -> QCoro::Task<> {
            // The hooks may have gone while the question was open. Throwing turns that into a
            // reported failure, where a plain return would look like a run without output.
            if (!hooks)
                throw TerminalNotConnected();
            try {
                run = co_await hooks->runDiagnostics(lines, command.command);
            } catch (const TerminalBusy&) {
                // Something started in the terminal while the question was open: no fault, nothing typed.
                busy = true;
            }
        },
        context);
    // After a failure run is still empty, and a follow-up built from it would tell the model that
    // the commands ran and printed nothing.
    if (caught || !shown())
        co_return;
    if (busy) {
        panel.showTerminalBusy();
        co_return;
    }
    // includeContext is the value read at the start, so a preference changed during the run does
    // not affect this prompt.
    co_await panel.sendPrompt(command.command, panel.buildAgentPrompt(aiDiagnosticFollowUp(command, lines, run)),
                              includeContext);
}

} // namespace korvane
