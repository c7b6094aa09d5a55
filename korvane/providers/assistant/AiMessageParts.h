#pragma once
// How the assistant panel reads a chat message: its text and fenced code blocks, which blocks are shell
// commands, which of those look destructive, and what of a block goes into the terminal. Pure functions, no
// widgets: the bubbles (screens/assistant/AiMessageView) show what these return.

#include "models/TerminalAiState.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvane {

// One stretch of a message. A text part holds the text between blocks, trimmed. A code part holds a fenced
// block: its language word lower-cased (empty when the fence names none) and its body trimmed; a shell block
// (aiIsShell) also knows whether it looks destructive and the command that an insertion hands over.
struct AiMessagePart {
    enum class Kind { text, code };
    Kind kind = Kind::text;
    QString text;     // the stretch of text, or the block's body as shown
    QString language; // code only
    bool shell = false;
    bool destructive = false; // shell blocks only
    QString command;          // shell blocks only: aiCommandForInsert(text)

    friend bool operator==(const AiMessagePart&, const AiMessagePart&) = default;
};

// The parts of `content` in order. Blocks are three backquotes, an optional language word right behind them,
// a line feed, the shortest body and three backquotes; empty stretches of text between them are left out.
// A fence that is never closed is no block: it stays in the text, backquotes included.
std::vector<AiMessagePart> aiMessageParts(const QString& content);

// A block is a shell block when its language is bash, sh, shell, zsh, powershell or ps1, or else when its
// body (leading white space aside) begins with "$ ", "sudo " or one of the PowerShell verbs Get-, Set-,
// Install-, Start-, Stop-, Restart- (case-sensitive).
bool aiIsShell(const QString& language, const QString& code);

// Whether a command looks destructive: lower-cased, it contains "rm -rf", "mkfs", "shutdown", "reboot",
// "apt remove", "apt purge", "yum remove", "chmod -r" or "chown -r" anywhere, or the word "dd" on its own.
bool aiLooksDestructive(const QString& text);

// The block as a command line: each line without trailing white space and without one leading prompt of
// each kind ("$ ", "> ", "PS C:\path> "), the lines joined by line feeds, the whole trimmed.
QString aiCommandForInsert(const QString& code);

// The question asked before a suggested command goes into the terminal's input, or none when it goes in at
// once. "Ask for approval" asks about every command; the other modes ask only about one that looks
// destructive. A destructive-looking command is asked about in the danger style, with its own wording.
struct AiInsertQuestion {
    QString message;
    QString confirmLabel;
    bool danger = false;

    friend bool operator==(const AiInsertQuestion&, const AiInsertQuestion&) = default;
};
std::optional<AiInsertQuestion> aiInsertQuestion(AiAccessMode mode, const QString& command);

} // namespace korvane
