#pragma once
// The one rule for the commands of limited passwordless sudo: what the grant editor's Limited Sudo Commands
// dialog accepts and what the provisioning engine writes into a sudoers rule on Linux and macOS. The engine checks
// the list the account service sends with it again, so a rule never holds more than the editor showed.
//
// A command is an absolute path with plain arguments. sudoers reads several characters as syntax (a comma starts
// another command, a colon another run-as or host part, "=" a host list, "!" negation, "*?[]" patterns, "#" a
// comment or an id, "\" an escape, quotes and parentheses), so only letters, digits and . _ + - / @ pass, and the
// word ALL never does. Programs that start a shell or any other program for their user (shells, su and sudo, env
// and the other command runners, interpreters, editors, pagers, network relays) are refused by name; a few that
// do it only with certain options (find -exec, tar --to-command, ...) are refused with those options, and without
// any argument, since sudo then allows every argument.

#include "models/SudoLevel.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// Whether the sudo rule for `level` names `commands` rather than ALL: the limited level with at least one command.
bool sudoRuleListsCommands(SudoLevel level, const QStringList& commands);

// The base names a limited sudo command may not run with any arguments (compared exactly, also with a version
// or suffix after the name: python3.11, vim.basic).
const QStringList& limitedSudoBlockedNames();

struct LimitedSudoCommandParseResult {
    QStringList commands;         // the accepted lines (white-space runs made one blank), no duplicates
    std::optional<QString> error; // the first refused line's message; `commands` is then not used
};
// One command per line. Refused, in this order, with the first failing line: no line ("Add at least one allowed
// sudo command."); a line not starting with "/"; shell syntax (; & | ` < > * or "$("); a program that runs other
// programs ("Command is too powerful for limited sudo: " and the name, or the name and the option); anything
// outside the strict set, "." or ".." path steps, ".." in an argument; the word ALL.
LimitedSudoCommandParseResult parseLimitedSudoCommands(const QString& text);

// The engine's check of a sudo command list as the account service sent it: at least one command, each one line
// that the parser accepts as it stands. None when acceptable, else the parser's message for the first refused one.
std::optional<QString> checkLimitedSudoCommands(const QStringList& commands);

} // namespace korvane
