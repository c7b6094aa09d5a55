/*
 * Puts a suggested command into a terminal's input, after a confirmation where one is called for.
 * One overload asks and then hands over to any inserter; the other wraps the registry as such an
 * inserter, so both share one path.
 */
#include "screens/assistant/AiCommandInsert.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/assistant/AiMessageParts.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/common/ConfirmDialog.h"

#include <QPointer>
#include <QWidget>

namespace korvane {

QCoro::Task<bool> insertSuggestedCommand(QWidget* panel, AiAccessMode mode, QString command, AiCommandInserter inserter)
{
    // The dialog suspends this coroutine, and the panel may be deleted meanwhile; the guard then
    // turns null and nothing is inserted.
    const QPointer<QWidget> alive(panel);
    if (const std::optional<AiInsertQuestion> question = aiInsertQuestion(AppLocalizations::of(panel), mode, command)) {
        const bool confirmed =
            co_await showConfirmDialog(panel, question->message, question->confirmLabel, question->danger);
        if (!confirmed || !alive)
            co_return false;
    }
    if (!inserter)
        co_return false;
    co_return co_await inserter(std::move(command));
}

namespace {

// Its by-value arguments live in the coroutine's own frame, so they outlast the lambda that calls
// it.
QCoro::Task<bool> throughRegistry(const TerminalCommandRegistry* commands, QString tabId, QString command)
{
    co_return co_await commands->insertCommand(std::move(tabId), std::move(command));
}

} // namespace

QCoro::Task<bool> insertSuggestedCommand(QWidget* panel, AiAccessMode mode, QString command,
                                         TerminalCommandRegistry& commands, QString tabId)
{
    const TerminalCommandRegistry* registry = &commands;
    co_return co_await insertSuggestedCommand(panel, mode, std::move(command), [registry, tabId](QString c) {
        return throughRegistry(registry, tabId, std::move(c));
    });
}

} // namespace korvane
