#include "widgets/TerminalCommandRegistry.h"

#include "services/TerminalContextRegistry.h"

#include "widgets/TerminalController.h"

#include <QHash>

namespace korvane {

namespace {

// A disposed controller drops out of its QPointer, so a late shortcut never reaches freed memory.
QHash<QString, QPointer<vardel::TerminalControllerImpl>>& controllers()
{
    static QHash<QString, QPointer<vardel::TerminalControllerImpl>> map;
    return map;
}

QHash<QString, TerminalCommandRegistry::Inserter>& inserters()
{
    static QHash<QString, TerminalCommandRegistry::Inserter> map;
    return map;
}

vardel::TerminalControllerImpl* controllerFor(const QString& tabId)
{
    return controllers().value(tabId).data();
}

} // namespace

void TerminalCommandRegistry::registerController(const QString& tabId, vardel::TerminalControllerImpl* controller)
{
    controllers().insert(tabId, controller);
}

void TerminalCommandRegistry::registerInput(const QString& tabId, Inserter inserter)
{
    inserters().insert(tabId, std::move(inserter));
}

void TerminalCommandRegistry::unregister(const QString& tabId)
{
    controllers().remove(tabId);
    inserters().remove(tabId);
    TerminalContextRegistry::clear(tabId);
}

void TerminalCommandRegistry::insertInput(const QString& tabId, const QString& text)
{
    // A copy: the inserter may unregister its own tab.
    const Inserter inserter = inserters().value(tabId);
    if (inserter)
        inserter(text);
}

void TerminalCommandRegistry::scrollUp(const QString& tabId, int lineCount)
{
    if (auto* c = controllerFor(tabId); c && lineCount > 0)
        c->scrollToTop();
}

void TerminalCommandRegistry::scrollDown(const QString& tabId, int lineCount)
{
    if (auto* c = controllerFor(tabId); c && lineCount > 0)
        c->scrollToBottom();
}

void TerminalCommandRegistry::clear(const QString& tabId)
{
    if (auto* c = controllerFor(tabId))
        c->clear();
}

} // namespace korvane
