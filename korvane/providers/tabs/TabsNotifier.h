#pragma once

#include "models/Host.h"
#include "models/TabsState.h"
#include "providers/auth/SignOutDuties.h"
#include "providers/hosts/HostTabsCloser.h"
#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace korvane {

class ApiService;
class HostCredentials;
class SentryReporter;

// How a workspace tab is opened: focused or in the background, saved as a new entry or keeping the id of the
// entry it was restored from, with its own title or the default one.
struct WorkspaceTabOptions {
    bool focus = true;
    bool persist = true;
    std::optional<QString> persistedId;
    std::optional<QString> title;
    std::optional<QString> initialUrl; // browser tabs only
};

// The tab list of both sections: SSH terminals, SFTP browsers, local shells and browser tabs, and which one
// is shown. Publishes a TabsState through tabsProvider; every change replaces it whole.
//
// The list opens, selects, renames and closes tabs; the other duties of a tab follow its signals:
// TabSessionSync registers SSH tabs with the account service and mirrors other devices' sessions,
// SavedWorkspaceTabs saves and restores the workspace tabs of this device, TabAssistant keeps each tab's
// assistant state. Those holders must exist before the first tab opens (the composition root makes them
// right after the registry, makeTabListDuties; a test makes them with the list).
//
// The asynchronous operations re-read the current state after every wait and change only their own tab, so a
// tab closed meanwhile is never changed or brought back. They report their failures (crash reporter) and never
// throw. Connection details hold secrets: they are never logged, stored or sent. UI thread only; its dependencies
// must outlive the holder.
class TabsNotifier : public StateHolder<TabsState>, public HostTabsCloser, public SignOutTabs {
    Q_OBJECT
public:
    using OpenOptions = WorkspaceTabOptions;

    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
        HostCredentials& credentials;
        // "grid" shows a new terminal in its workspace's grid instead of on its own.
        const ValueHolder<QString>& hostTerminalLayout;
    };

    explicit TabsNotifier(Dependencies deps, QObject* parent = nullptr);
    ~TabsNotifier() override;

    // ---- opening
    // A pending SSH tab of `host` in the workspace (no session id, no details yet), focused (or its
    // workspace's grid); its id. TabSessionSync::connectHost opens SSH tabs with this and fills them in.
    QString openSsh(const Host& host, qint64 workspaceId);
    // An SFTP tab; nothing when the host does not allow SFTP. Failures reading its details are reported
    // ("sftp", "tabs.openSftp.credentials"); the tab stays without them.
    QCoro::Task<> openSftp(Host host, qint64 workspaceId, OpenOptions options = {});
    // A local shell tab. No network work.
    void openLocalTerminal(qint64 workspaceId, OpenOptions options = {});
    // A browser tab (only restored ones: no screen opens a new one).
    void openBrowser(qint64 workspaceId, OpenOptions options = {});
    // An SSH tab mirroring a backend session, in the workspace when it has one (else among the hosts'
    // tabs); the active tab stays.
    void addSessionTab(const Host& host, const QString& title, const QString& sessionId,
                       const ConnectionDetails& details, std::optional<qint64> workspaceId);

    // ---- active tab
    // The active id, also recorded as the last shown id of the section it belongs to (a tab's group, or the
    // section a pseudo id names); an id that names no section is only made active.
    void setActiveTab(const QString& id);

    // ---- closing
    // This device closes the tab: tabClosing first (its saved entry and backend session go), then the tab.
    // When it was active, the next active id follows activeTabAfterClose; either way the section's recorded
    // active id becomes the resulting active id.
    void removeTab(const QString& tabId);
    // removeTab for every tab of that host, in list order.
    void closeTabsForHost(qint64 hostId) override;
    // The tab leaves the list as in removeTab, without tabClosing: its session was closed elsewhere.
    void forgetTab(const QString& tabId);

    // ---- edits
    // Trimmed; blank changes nothing. Also updates the saved entry (tabRenamed, browserUrlChanged).
    void renameTab(const QString& tabId, const QString& title);
    void updateBrowserTabUrl(const QString& tabId, const QString& url);
    // Each false when the tab is gone.
    bool setSessionId(const QString& tabId, const QString& sessionId);
    bool setCredentials(const QString& tabId, const ConnectionDetails& details);
    // Why the tab's details will not arrive (TerminalTab::credentialsError).
    bool setCredentialsError(const QString& tabId, const QString& why);
    bool changeAiState(const QString& tabId, const std::function<void(const TerminalTab&, TerminalAiState&)>& change);
    // Publishes the initial state and raises the generation (cleared). Sends no request, deletes no backend
    // session and removes no saved entry.
    void clear() override;
    // Raised by clear(): work started in an earlier generation leaves the list alone.
    int generation() const { return _generation; }

    // The next active id after a tab of `section` (and `workspaceId`) was closed, among the remaining
    // `candidates` of that section: the section's grid when in grid layout and an SSH or shell tab is left,
    // else the last candidate, else "content-<section>".
    static QString activeTabAfterClose(Section section, const std::vector<TerminalTab>& candidates,
                                       std::optional<qint64> workspaceId, bool gridLayout);

signals:
    // A workspace tab was opened (published; state().tabCounter is its counter).
    void workspaceTabOpened(const TerminalTab& tab, const WorkspaceTabOptions& options);
    // This device closes that tab; it is still in the list.
    void tabClosing(const QString& tabId);
    void tabRenamed(const QString& tabId, const QString& title);
    void browserUrlChanged(const QString& tabId, const QString& url);
    // The list was emptied (sign-out).
    void cleared();

protected:
    // For fixtures that arrange a state directly.
    using StateHolder<TabsState>::publish;

private:
    QString _newTabId(const char* prefix, int counter) const;
    bool _hostsGridMode() const;
    // Replaces the tab with that id by change(copy) when it still exists; false when it is gone.
    bool _updateTab(const QString& tabId, const std::function<void(TerminalTab&)>& change);
    void _addWorkspaceTab(TerminalTab tab, const OpenOptions& options, bool gridWhenTerminal);

    Dependencies _deps;
    int _generation = 0;
};

} // namespace korvane
