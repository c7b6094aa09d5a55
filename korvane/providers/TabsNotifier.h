#pragma once

#include "models/Host.h"
#include "models/TabsState.h"
#include "providers/HostTabsCloser.h"
#include "providers/StateHolder.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace korvane {

class ApiService;
class ProviderRegistry;
class SentryReporter;
class SessionTexts;
class SshTerminalSession;
class WorkspaceSessionStore;
struct PersistedWorkspaceSession;

// How a workspace tab is opened: focused or in the background, saved as a new entry or keeping the id of the
// entry it was restored from, with its own title or the default one.
struct WorkspaceTabOptions {
    bool focus = true;
    bool persist = true;
    std::optional<QString> persistedId;
    std::optional<QString> title;
    std::optional<QString> initialUrl; // browser tabs only
};

// The tab list of both sections: SSH terminals, SFTP browsers, local shells and browser tabs. Publishes a
// TabsState through tabsProvider; every change replaces it whole.
//
// Every SSH tab is registered with the account service as a backend session (POST "/sessions") and deleted
// there when this device closes it (DELETE "/sessions/<id>"); sessions of other devices arrive through
// addRemoteTab / removeTabRemote and, at start, rehydrateFromBackend. The local shell, SFTP and browser tabs
// of a workspace are saved per account and device (WorkspaceSessionStore) and opened again by
// restoreWorkspaceSessionsFromLocalDevice.
//
// The asynchronous operations re-read the current state after every wait and change only their own tab, so a
// tab closed meanwhile is never changed or brought back. They report their failures (crash reporter) and never
// throw. Connection details hold secrets: they are never logged, stored or sent.
//
// Reads through the registry, when needed: hostTerminalLayoutProvider, sentryReporterProvider (at
// construction), networkDeviceIdServiceProvider, vaultItemOpenerProvider, keysProvider, agentServiceProvider,
// workspacePersistenceAccountIdProvider, storageServiceProvider and preferencesProvider. UI thread only; the
// REST client and the registry must outlive the holder.
class TabsNotifier : public StateHolder<TabsState>, public HostTabsCloser {
public:
    using OpenOptions = WorkspaceTabOptions;

    TabsNotifier(ApiService& api, ProviderRegistry& registry, QObject* parent = nullptr);
    ~TabsNotifier() override;

    // ---- opening
    // An SSH tab of `host` in the workspace; nothing when the host does not allow terminal use. The tab is
    // published at once, then gets its backend session id, then its connection details
    // (`credentialsOverride` when given, else the host record's). A tab closed before the session answer
    // arrives has that session deleted. Typed details move into guarded memory before the first wait and the
    // given map is wiped. Failures are reported ("terminal", "tabs.connectHost.credentials");
    // the tab stays.
    QCoro::Task<> connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride = std::nullopt);
    // An SFTP tab; nothing when the host does not allow SFTP. Failures reading its details are reported
    // ("sftp", "tabs.openSftp.credentials"); the tab stays without them.
    QCoro::Task<> openSftp(Host host, qint64 workspaceId, OpenOptions options = {});
    // A local shell tab. No network work.
    void openLocalTerminal(qint64 workspaceId, OpenOptions options = {});
    // A browser tab (only restored ones: no screen opens a new one).
    void openBrowser(qint64 workspaceId, OpenOptions options = {});

    // ---- active tab
    // Only the active id changes; the per-section record is not touched.
    void setActiveTab(const QString& id);

    // ---- closing
    // Removes the tab and its saved entry; an SSH tab with a backend session also has its agent session
    // destroyed when live and sends DELETE "/sessions/<id>", neither awaited (failures ignored). When it was
    // active, the next active id follows activeTabAfterClose; either way the section's recorded active id
    // becomes the resulting active id.
    void removeTab(const QString& tabId);
    // removeTab for every tab of that host, in list order.
    void closeTabsForHost(qint64 hostId) override;
    // Another device closed the session: its tab goes (the live agent client is forgotten, not closed), without
    // any request and without touching saved entries. Unknown ids change nothing.
    void removeTabRemote(const QString& sessionId);

    // ---- backend sessions
    // Mirrors a backend session: ignored when a tab carries the id; fills a pending SSH tab of the same host
    // and workspace (no session id yet) instead of opening a second; else reads the host and adds a tab. The
    // session id is checked again after every wait. Failures are reported ("terminal", "tabs.addRemoteTab").
    QCoro::Task<> addRemoteTab(QString sessionId, qint64 hostId, QString hostLabel, std::optional<qint64> workspaceId);
    // GET "/sessions" and addRemoteTab for each, one after the other. Failures are reported
    // ("terminal", "tabs.rehydrateFromBackend"); tabs added before stay.
    QCoro::Task<> rehydrateFromBackend();

    // ---- saved workspace tabs
    // Opens the saved tabs of this account and device once per account and device (until clear), after
    // pruning entries of workspaces that no longer exist and merging the list saved under the legacy device
    // id. Failures are reported ("workspaces", "tabs.restoreWorkspaceSessionsFromLocalDevice") and leave the
    // restore to be tried again.
    QCoro::Task<> restoreWorkspaceSessionsFromLocalDevice(std::optional<QString> accountId);

    // ---- edits
    // Trimmed; blank changes nothing. Also updates the saved entry.
    void renameTab(const QString& tabId, const QString& title);
    void updateBrowserTabUrl(const QString& tabId, const QString& url);
    // Publishes the initial state and forgets the saved-tab bookkeeping. Sends no request, deletes no backend
    // session and removes no saved entry.
    void clear();

    // ---- assistant state of a tab
    // Opening builds the tab's assistant context the first time (TerminalAiContext::fromHost) and keeps it.
    void setAiPanelOpen(const QString& tabId, bool open);
    void setAiSelectedModel(const QString& tabId, const QString& model);
    void setAiAccessMode(const QString& tabId, AiAccessMode mode);
    void setAiConversationId(const QString& tabId, const std::optional<QString>& conversationId);
    void appendAiMessage(const QString& tabId, const AiAgentMessage& message);
    // Sets the conversation id and the messages; the selected model only when one is given.
    void restoreAiConversation(const QString& conversationId, const std::vector<AiAgentMessage>& messages,
                               const std::optional<QString>& selectedModel, const QString& tabId);
    // Messages empty and conversation id none; the rest is kept.
    void clearAiMessages(const QString& tabId);

    // The next active id after a tab of `section` (and `workspaceId`) was closed, among the remaining
    // `candidates` of that section: the section's grid when in grid layout and an SSH or shell tab is left,
    // else the last candidate, else "content-<section>".
    static QString activeTabAfterClose(const QString& section, const std::vector<TerminalTab>& candidates,
                                       std::optional<qint64> workspaceId, bool gridLayout);

    // ---- connections
    // The tab's connection, made on first ask and ended when the tab leaves the list (tabSessionsProvider);
    // null for an id the list does not hold. Views show it; none makes one.
    SshTerminalSession* session(const QString& tabId);

    // The saved-entry id remembered for a tab (none when it has none).
    std::optional<QString> savedEntryId(const QString& tabId) const;
    // The store of the saved tabs (made on first use over the preferences).
    WorkspaceSessionStore& workspaceSessionStore();

protected:
    // For fixtures that arrange a state directly.
    using StateHolder<TabsState>::publish;

private:
    QString _newTabId(const char* prefix, int counter) const;
    bool _hostsGridMode() const;
    void _removeLocally(const TerminalTab* tab, const QString& tabId);
    // Replaces the tab with that id by change(copy) when it still exists; false when it is gone.
    template <typename F>
    bool _updateTab(const QString& tabId, F&& change);
    // The host record's connection details, its sealed credentials (or linked key) opened straight into
    // guarded memory.
    QCoro::Task<ConnectionDetails> _credentialsForHost(Json hostJson);
    void _addWorkspaceTab(TerminalTab tab, const OpenOptions& options, bool gridWhenTerminal,
                          std::optional<PersistedWorkspaceSession> entry);
    QString _currentAccountId() const;
    QCoro::Task<QString> _deviceId();
    void _persistWorkspaceSession(PersistedWorkspaceSession entry, QString tabId);
    void _removePersistedWorkspaceSession(const QString& tabId);
    void _updatePersistedWorkspaceSession(const QString& tabId, std::optional<QString> title,
                                          std::optional<QString> url);
    QCoro::Task<std::vector<PersistedWorkspaceSession>> _loadWorkspaceSessionsForRestore(QString accountId,
                                                                                         QString deviceId);
    QCoro::Task<std::vector<Host>> _loadHostsForWorkspaceRestore();
    QCoro::Task<> _deleteSession(QString sessionId);
    QCoro::Task<> _runSavingStep(QString tabId, QString accountId, int kind, PersistedWorkspaceSession entry,
                                 QString entryId, QString text);

    ApiService& _api;
    ProviderRegistry& _registry;
    SentryReporter& _reporter;
    std::unique_ptr<SessionTexts> _texts;
    std::unique_ptr<WorkspaceSessionStore> _store;
    QHash<QString, QString> _savedIds; // tab id -> saved entry id
    QSet<QString> _restoredKeys;       // "<account id>:<device id>" whose restore completed
    QSet<QString> _restoringKeys;      // restores running now
    QSet<QString> _abandonedSessions;  // sessions of tabs closed before their session answer: never mirrored
    int _generation = 0;               // raised by clear(): work of an earlier generation leaves the state alone
};

} // namespace korvane
