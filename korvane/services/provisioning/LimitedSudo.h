#pragma once
// The one rule for the commands of limited passwordless sudo: what the grant editor's Limited Sudo Commands
// dialog accepts and what the provisioning engine writes into a sudoers rule on Linux and macOS. The engine checks
// the list the account service sends with it again, so a rule never holds more than the editor showed.
//
// A command is an absolute path with plain arguments. sudoers reads several characters as syntax (a comma starts
// another command, a colon another run-as or host part, "=" a host list, "!" negation, "*?[]" patterns, "#" a
// comment or an id, "\" an escape, quotes and parentheses), so only letters, digits and . _ + - / @ pass, and the
// word ALL never does. A program run as root reaches whatever it can run, open or write, so programs that give
// a shell or another user's rights (the shell table) and programs whose job is to run another program or to write
// the files they are told to (the runner table) are refused by name, without case (macOS disks, and case-folded
// folders on Linux, find /bin/BASH as bash); a few that do it only with certain options (find -exec,
// tar --to-command, ...) are refused with those options, and without any argument, since sudo then allows every
// argument. The engine's own files are refused by path. What a name cannot tell (who may write the file or a
// folder above it, what a link leads to) the host checks when it writes the rule (LinuxPolicy's
// sudoCommandCheckScript).

#include "models/SudoLevel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// Whether the sudo rule for `level` names `commands` rather than ALL: the limited level with at least one command.
bool sudoRuleListsCommands(SudoLevel level, const QStringList& commands);

// One program a limited sudo command may not run, with any arguments: its base name (compared in lower case,
// also with a version or suffix after it: python3.11, vim.basic; a trailing "*" names every name that starts with
// the rest) and why it reaches root.
struct RefusedSudoProgram {
    const char* name;
    const char* reason;
};
// Shells, interpreters, network relays and programs that take another user's rights.
const QList<RefusedSudoProgram>& limitedSudoShellTable();
// Programs whose job is to run another program (env, setarch, prlimit, the dynamic loaders, package tools, ...),
// that start a shell on request (editors, pagers, ...), or that write the files they are told to (sed, cp, tee,
// dd, logsave, ...).
const QList<RefusedSudoProgram>& limitedSudoRunnerTable();
// The entry of either table that a base name matches; none when it matches neither.
std::optional<RefusedSudoProgram> refusedSudoProgram(const QString& base);

// The engine's own files: the session wrapper (it starts the account's shell), the grants' marks and the lock.
// Compared in lower case, as paths that start with one of these.
inline constexpr const char* kEngineFilePrefixes[] = {
    "/usr/local/bin/korvane-managed-session-",
    "/var/lib/korvane-provisioning/",
    "/run/korvane-provisioning/",
    "/var/run/korvane-provisioning",
    "/var/db/korvane-managed-users/",
    "/private/var/db/korvane-managed-users/",
    "/private/var/run/korvane-provisioning",
};
bool isEngineFile(const QString& path);

struct LimitedSudoCommandParseResult {
    QStringList commands;         // the accepted lines (white-space runs made one blank), no duplicates
    std::optional<QString> error; // the first refused line's message; `commands` is then not used
};
// One command per line. Refused, in this order, with the first failing line: no line ("Add at least one allowed
// sudo command."); a line not starting with "/"; shell syntax (; & | ` < > * or "$("); a program that runs other
// programs ("Command is too powerful for limited sudo: " and the name, or the name and the option); the engine's
// own files ("Command is one of Korvane's own files: " and the path); anything
// outside the strict set, "." or ".." path steps, ".." in an argument; the word ALL.
LimitedSudoCommandParseResult parseLimitedSudoCommands(const QString& text);

// The engine's check of a sudo command list as the account service sent it: at least one command, each one line
// that the parser accepts as it stands. None when acceptable, else the parser's message for the first refused one.
std::optional<QString> checkLimitedSudoCommands(const QStringList& commands);

} // namespace korvane
