#include "widgets/TerminalCommandRegistry.h"

#include "services/TerminalContextRegistry.h"

#include "controller/TerminalController.h"

namespace korvane {

TerminalCommandRegistry::TerminalCommandRegistry(TerminalContextRegistry& transcripts)
    : _transcripts(transcripts)
{}

vardel::TerminalControllerImpl* TerminalCommandRegistry::_controllerFor(const QString& tabId) const
{
    return _controllers.value(tabId).data();
}

void TerminalCommandRegistry::registerController(const QString& tabId, vardel::TerminalControllerImpl* controller)
{
    _controllers.insert(tabId, controller);
}

void TerminalCommandRegistry::registerInput(const QString& tabId, Inserter inserter)
{
    _inserters.insert(tabId, std::move(inserter));
}

void TerminalCommandRegistry::unregister(const QString& tabId)
{
    _controllers.remove(tabId);
    _inserters.remove(tabId);
    _transcripts.clear(tabId);
}

void TerminalCommandRegistry::insertInput(const QString& tabId, const QString& text) const
{
    // A copy: the inserter may unregister its own tab.
    const Inserter inserter = _inserters.value(tabId);
    if (inserter)
        inserter(text);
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
