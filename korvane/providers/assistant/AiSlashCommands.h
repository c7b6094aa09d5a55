#pragma once
// The assistant's nine slash commands: the table the composer's menu shows, the exact lookup of a submitted
// text, and the read-only diagnostic lines of five of them for the tab's host (PowerShell on a Windows host,
// POSIX shell lines elsewhere).

#include "models/TerminalAiState.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace korvane {

// One built-in command. Constant: the table below is the only source of them.
struct AiSlashCommand {
    QString command;     // as typed: lower case with a leading "/" ("/check-disk")
    QString title;       // the menu's and the confirmation's title ("Check disk")
    QString description; // the menu's one line
    char16_t icon;       // a code point of the Material icon font (widgets' iconFont)
    QString prompt;      // the request text handed to the agent prompt
    // The diagnostic lines for the tab's host (none: a tab without context); empty for the prompt-only ones.
    QStringList (*commands)(const std::optional<TerminalAiContext>& context);

    QStringList commandsFor(const std::optional<TerminalAiContext>& context) const { return commands(context); }
};

// The nine commands in menu order: /analyze-host, /explain-error, /check-disk, /check-memory, /check-services,
// /check-security, /suggest-fix, /summarize-session, /generate-report.
const std::vector<AiSlashCommand>& aiSlashCommands();

// The command whose text equals `text` trimmed and lower-cased; none otherwise (a command followed by more
// words is a free request). The pointer stays valid for the program's run.
const AiSlashCommand* aiSlashCommandFor(const QString& text);

// True when the context's remote OS text + " " + its version text, lower-cased, contains "windows"; a tab
// without context is not Windows.
bool aiContextLooksWindows(const std::optional<TerminalAiContext>& context);

} // namespace korvane
