#pragma once
// How the assistant panel reads a chat message: its text and fenced code blocks, which blocks are shell
// commands, which of those look destructive, and what of a block goes into the terminal. Pure functions, no
// widgets: the bubbles (screens/assistant/AiMessageView) show what these return.

#include "models/TerminalAiState.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvane {

class AppLocalizations;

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
// A fence that is never closed is no block: it stays in the text, backquotes included. Every part holds its
// text as aiVisibleControls gives it: what a block shows is what its Insert types and its Copy copies.
std::vector<AiMessagePart> aiMessageParts(const QString& content);

// The most of a message the panel shows: 1,000,000 characters, some hundreds of pages, far beyond any real answer.
// A longer message (a reply gone wrong, or a hostile one) is shown up to there with a note that it was cut;
// its copy button still copies all of it.
inline constexpr qsizetype aiShownMessageLimit = 1'000'000;
// `content` up to aiShownMessageLimit (a character pair is not split), and whether anything was cut.
struct AiShownMessage {
    QString text;
    bool cut = false;
};
AiShownMessage aiShownMessage(const QString& content);

// `text` with every control character made visible, so that what the panel shows of a reply, and what an
// insertion types, is plain printable text: CR LF and a line feed stay one line feed; a tab becomes blanks up to
// the next multiple of 8 columns; every other C0 control and DEL in caret notation ("^[" for ESC, "^M" for a
// lone CR, "^?" for DEL); a C1 control as "\x" and two hexadecimal digits ("\x9b").
QString aiVisibleControls(const QString& text);

// A command of several lines as the one line an insertion puts on the terminal's input line for the user to
// review: blank lines and whole-line comments ("#") left out; a line ending in "\" (or PowerShell's "`")
// continues on the next one; a line that ends in an operator that needs more ("|", "&&", "||", "&", "{", "(",
// ";", "then", "do", "else") is followed by a blank, every other one by "; ". No line end is left, so nothing
// runs before the user's own Enter, whatever the shell makes of a pasted line break.
QString aiJoinedForReview(const QString& command);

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
// once. "Ask for approval" asks about every command; the other modes, whatever set them (the user or the
// account's default), still ask about one that looks destructive and about one of several lines (which goes
// in joined into one line, aiJoinedForReview). A destructive-looking command is asked about in the danger
// style, with its own wording; one of several lines with the wording that says it goes in as one line.
struct AiInsertQuestion {
    QString message;
    QString confirmLabel;
    bool danger = false;

    friend bool operator==(const AiInsertQuestion&, const AiInsertQuestion&) = default;
};
std::optional<AiInsertQuestion> aiInsertQuestion(const AppLocalizations& texts, AiAccessMode mode,
                                                 const QString& command);

} // namespace korvane
