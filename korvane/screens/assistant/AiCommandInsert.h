#pragma once
// The assistant panel's command insertion (its `_insertCommand`): a suggested command (already prepared by
// aiCommandForInsert) goes into the tab's terminal input under the tab's access mode, and is never run.
//
// 1. The question of aiInsertQuestion(mode, command) in the panel's language, asked with the shared
//    confirmation dialog over the window of `panel`: "Ask for approval" asks about every command, every mode
//    about a destructive-looking one (danger styling, "This command may be destructive. ...") and about one of
//    several lines. Anything but a confirmation stops here, leaving no trace; so does a panel that went away
//    while the question was open.
// 2. The command goes to the tab's command inserter (TerminalCommandRegistry::insertCommand), the same for an
//    SSH tab and a local shell (insertAiCommand): control characters shown as the block shows them, trailing
//    line breaks dropped, several lines joined into one line. No line end is added: the user's own Enter runs
//    the command.
//
// Completes with true when the command was pasted; false when a question was declined or the tab has no
// terminal view registered (nothing happens then). UI thread only; `commands` must outlive the call.

#include "models/TerminalAiState.h"

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace korvane {

class TerminalCommandRegistry;

// `inserter` is the tab's command inserter (the registry's, below); it must stay callable while the question
// is open (a function of its own arguments, not a coroutine lambda with captures).
using AiCommandInserter = std::function<QCoro::Task<bool>(QString command)>;
QCoro::Task<bool> insertSuggestedCommand(QWidget* panel, AiAccessMode mode, QString command,
                                         AiCommandInserter inserter);
// The same through the registry's command inserter of `tabId`.
QCoro::Task<bool> insertSuggestedCommand(QWidget* panel, AiAccessMode mode, QString command,
                                         TerminalCommandRegistry& commands, QString tabId);

} // namespace korvane
