/*
 * Keeps one entry per tab id and routes calls for that tab to its controller or to the functions
 * its view registered. A view registers first and unregisters with the same controller pointer;
 * calls for an unknown tab, or for one whose controller is gone, do nothing.
 */
#include "widgets/TerminalCommandRegistry.h"

#include "controller/TerminalController.h"

namespace korvane {

vardel::TerminalControllerImpl* TerminalCommandRegistry::_controllerFor(const QString& tabId) const
{
    const auto it = _entries.constFind(tabId);
    return it == _entries.constEnd() ? nullptr : it->controller.data();
}

void TerminalCommandRegistry::registerView(const QString& tabId, vardel::TerminalControllerImpl* controller,
                                           Inserter inserter, CommandInserter commandInserter)
{
    // The controller is stored twice: the raw pointer still compares equal while the controller is
    // being destroyed, when the QPointer may already be null.
    _entries.insert(tabId, Entry{controller, controller, std::move(inserter), std::move(commandInserter)});
}

void TerminalCommandRegistry::unregisterView(const QString& tabId, const vardel::TerminalControllerImpl* controller)
{
    if (const auto it = _entries.constFind(tabId); it != _entries.constEnd() && it->owner == controller)
        _entries.erase(it);
}

void TerminalCommandRegistry::insertInput(const QString& tabId, const QString& text) const
{
    // A copy: the inserter may unregister its own tab.
    const Inserter inserter = _entries.value(tabId).inserter;
    // An unknown tab yields a default entry, whose empty function tests false.
    if (inserter)
        inserter(text);
}

QCoro::Task<bool> TerminalCommandRegistry::insertCommand(QString tabId, QString text) const
{
    // A copy: the view may go (and unregister) while the insertion asks.
    const CommandInserter inserter = _entries.value(tabId).commandInserter;
    if (!inserter)
        co_return false;
    // The local function and the by-value parameters live in the coroutine's frame, so they last
    // until the awaited insertion ends.
    co_return co_await inserter(std::move(text));
}

void TerminalCommandRegistry::scrollUp(const QString& tabId, int lineCount) const
{
    if (auto* c = _controllerFor(tabId); c && lineCount > 0)
        c->scrollToTop();
}

void TerminalCommandRegistry::scrollDown(const QString& tabId, int lineCount) const
{
    if (auto* c = _controllerFor(tabId); c && lineCount > 0)
        c->scrollToBottom();
}

void TerminalCommandRegistry::clear(const QString& tabId) const
{
    if (auto* c = _controllerFor(tabId))
        c->clear();
}

} // namespace korvane
