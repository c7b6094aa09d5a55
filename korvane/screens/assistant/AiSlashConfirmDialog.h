#pragma once
// The question asked before a slash command's diagnostic lines run in the terminal: the command's icon and
// title, what will happen, and the lines one per row in a scrolling box (at most 240 high, a monospace font,
// dividers between rows). "Cancel" and "Run diagnostics"; the card is at most 560 wide over a barrier at 55 %
// black. Texts are fixed English. The shared confirmation's keyboard and barrier rules hold (ConfirmDialog):
// Escape, a click beside the card and the window going away answer no.

#include "providers/assistant/AiSlashCommands.h"

#include <QCoroTask>
#include <QStringList>

class QWidget;

namespace korvane {

// True only for "Run diagnostics". The caller checks that it still exists after awaiting.
QCoro::Task<bool> confirmAiSlashCommand(QWidget* context, const AiSlashCommand& command, QStringList lines);

} // namespace korvane
