#include "providers/TabsNotifier.h"

#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QLoggingCategory>

#include <algorithm>

namespace korvane {

Q_LOGGING_CATEGORY(lcTabs, "korvane.tabs")

TabsNotifier::TabsNotifier(ApiService& api, const ValueHolder<QString>& hostTerminalLayout, SentryReporter& reporter,
                           QObject* parent)
    : StateHolder<TabsState>(TabsState{}, parent)
    , _api(api)
    , _layout(hostTerminalLayout)
    , _reporter(reporter)
{}

TabsNotifier::~TabsNotifier() = default;

void TabsNotifier::clear()
{
    publish(TabsState{});
}

void TabsNotifier::setActiveTab(const QString& id)
{
    TabsState next = state();
    next.activeTabId = id;
    publish(std::move(next));
}

QString TabsNotifier::activeTabAfterClose(const QString& section, const std::vector<TerminalTab>& candidates,
                                          std::optional<qint64> workspaceId, bool gridLayout)
{
    std::vector<const TerminalTab*> kept;
    for (const TerminalTab& t : candidates)
        if (!workspaceId || t.workspaceId == workspaceId)
            kept.push_back(&t);
    const bool terminalLeft = std::any_of(kept.begin(), kept.end(), [](const TerminalTab* t) {
        return t->type == QLatin1String("ssh") || t->type == QLatin1String("shell");
    });
    if (gridLayout && terminalLeft && section == QLatin1String("hosts"))
        return QStringLiteral("grid-hosts");
    if (gridLayout && terminalLeft && section == QLatin1String("workspaces") && workspaceId)
        return QStringLiteral("grid-workspace-%1").arg(*workspaceId);
    if (kept.empty())
        return QStringLiteral("content-") + section;
    return kept.back()->id;
}

void TabsNotifier::_removeLocally(const TerminalTab* tab, const QString& tabId)
{
    const TabsState& current = state();
    TabsState next = current;
    next.tabs.clear();
    for (const TerminalTab& t : current.tabs)
        if (t.id != tabId)
            next.tabs.push_back(t);
    const QString section = tab ? tab->group : QStringLiteral("hosts");
    std::vector<TerminalTab> sectionTabs;
    for (const TerminalTab& t : next.tabs)
        if (t.group == section)
            sectionTabs.push_back(t);
    if (current.activeTabId == tabId)
        next.activeTabId = activeTabAfterClose(section, sectionTabs, tab ? tab->workspaceId : std::nullopt,
                                               _layout.value() == QLatin1String("grid"));
    next.activeTabPerView.insert(section, next.activeTabId);
    publish(std::move(next));
}

void TabsNotifier::removeTab(const QString& tabId)
{
    const auto& tabs = state().tabs;
    const auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    std::optional<TerminalTab> tab;
    if (it != tabs.end())
        tab = *it;
    if (tab && tab->type == QLatin1String("ssh") && tab->sessionId) {
        // Not awaited; the answer and any failure are of no interest here.
        ApiService* api = &_api;
        const QString path = QStringLiteral("/sessions/") + *tab->sessionId;
        [](ApiService* api, QString path) -> QCoro::Task<> {
            try {
                co_await api->deleteResource(path);
            } catch (...) {
                qCDebug(lcTabs) << "deleting a backend session failed; ignored";
            }
        }(api, path);
    }
    _removeLocally(tab ? &*tab : nullptr, tabId);
}

void TabsNotifier::closeTabsForHost(qint64 hostId)
{
    const std::vector<TerminalTab> tabs = state().tabs;
    for (const TerminalTab& t : tabs)
        if (t.hostId == hostId)
            removeTab(t.id);
}

void TabsNotifier::removeTabRemote(const QString& sessionId)
{
    const auto& tabs = state().tabs;
    const auto it =
        std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.sessionId == sessionId; });
    if (it == tabs.end())
        return;
    const TerminalTab tab = *it;
    _removeLocally(&tab, tab.id);
}

QCoro::Task<> TabsNotifier::addRemoteTab(QString, qint64, QString, std::optional<qint64>)
{
    qCInfo(lcTabs) << "SSH tabs come with the terminal tabs: a remote session is not mirrored yet";
    co_return;
}

QCoro::Task<> TabsNotifier::rehydrateFromBackend()
{
    qCInfo(lcTabs) << "SSH tabs come with the terminal tabs: backend sessions are not re-created yet";
    co_return;
}

QCoro::Task<> TabsNotifier::restoreWorkspaceSessionsFromLocalDevice(std::optional<QString>)
{
    qCInfo(lcTabs) << "saved workspace tabs come with the terminal tabs: nothing is restored yet";
    co_return;
}

} // namespace korvane
