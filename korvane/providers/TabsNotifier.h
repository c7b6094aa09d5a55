#pragma once

#include "models/TabsState.h"
#include "providers/StateHolder.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace korvane {

class ApiService;
class SentryReporter;

// The tab list of both sections. Publishes a TabsState through tabsProvider; every change replaces it whole.
//
// This build holds the real state and the operations that the sign-in state, the record stores and the live
// channel use. Opening SSH tabs (which needs the SSH terminal) comes with the terminal tabs: until then
// addRemoteTab, rehydrateFromBackend and restoreWorkspaceSessionsFromLocalDevice complete without effect.
// UI thread only; the REST client, the layout holder and the reporter must outlive the holder.
class TabsNotifier : public StateHolder<TabsState> {
public:
    // `hostTerminalLayout` holds "tabs" or "grid" (hostTerminalLayoutProvider).
    TabsNotifier(ApiService& api, const ValueHolder<QString>& hostTerminalLayout, SentryReporter& reporter,
                 QObject* parent = nullptr);
    ~TabsNotifier() override;

    // Publishes the initial state (no tabs, "content-hosts"). Sends no request and deletes no backend session.
    void clear();
    // Only the active id changes; the per-section record is not touched.
    void setActiveTab(const QString& id);
    // Removes the tab; an SSH tab with a backend session also sends DELETE "/sessions/<id>" without waiting
    // (its failure is ignored). When it was active, the next active id of its section follows the rules of
    // activeTabAfterClose; either way the section's recorded active id becomes the resulting active id.
    void removeTab(const QString& tabId);
    // removeTab for every tab of that host, in list order.
    void closeTabsForHost(qint64 hostId);
    // Another device closed the session: its tab goes without any request. Unknown ids change nothing.
    void removeTabRemote(const QString& sessionId);

    // Come with the terminal tabs; complete without effect until then.
    QCoro::Task<> addRemoteTab(QString sessionId, qint64 hostId, QString hostLabel, std::optional<qint64> workspaceId);
    QCoro::Task<> rehydrateFromBackend();
    QCoro::Task<> restoreWorkspaceSessionsFromLocalDevice(std::optional<QString> accountId);

    // The next active id after a tab of `section` (and `workspaceId`) was closed, among the remaining
    // `candidates` of that section: the section's grid when in grid layout and an SSH or shell tab is left,
    // else the last candidate, else "content-<section>".
    static QString activeTabAfterClose(const QString& section, const std::vector<TerminalTab>& candidates,
                                       std::optional<qint64> workspaceId, bool gridLayout);

protected:
    // For fixtures that arrange a state directly.
    using StateHolder<TabsState>::publish;

private:
    void _removeLocally(const TerminalTab* tab, const QString& tabId);

    ApiService& _api;
    const ValueHolder<QString>& _layout;
    SentryReporter& _reporter;
};

} // namespace korvane
