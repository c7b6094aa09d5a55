#pragma once

#include "models/Host.h"
#include "providers/state/StateHolder.h"
#include "services/WorkspaceTabStore.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace korvane {

class HostsNotifier;
class NetworkDeviceIdService;
class Preferences;
class SentryReporter;
class StorageService;
class TabsNotifier;
class WorkspacesNotifier;
struct PersistedWorkspaceSession;
struct TerminalTab;
struct WorkspaceTabOptions;

// The workspace tabs saved on this device. The local shell, SFTP and browser tabs that this device opens in a
// workspace are saved per account and device (WorkspaceTabStore over the preferences), kept up to date
// when renamed or when their address changes, removed when this device closes them, and opened again by
// restoreWorkspaceSessionsFromLocalDevice. Nothing is saved while no account id is set.
//
// Follows the tab list's signals, so it must exist before the first workspace tab opens. Saving steps run
// detached and report their failures ("workspaces", "workspaceSessions.*"). UI thread only; its dependencies must
// outlive the holder.
class SavedWorkspaceTabs : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        HostsNotifier& hosts;           // read afresh for a restore
        WorkspacesNotifier& workspaces; // read afresh for a restore
        SentryReporter& reporter;
        TabsNotifier& tabs;
        Preferences& preferences;
        NetworkDeviceIdService& deviceId;
        StorageService& storage; // the legacy device id
        const ValueHolder<std::optional<QString>>& accountId;
    };

    explicit SavedWorkspaceTabs(Dependencies deps, QObject* parent = nullptr);
    ~SavedWorkspaceTabs() override;

    // Opens the saved tabs of this account and device once per account and device (until the list is
    // cleared), after pruning entries of workspaces that no longer exist and merging the list saved under the
    // legacy device id. The workspaces and hosts are read afresh through their stores (which publish them); a
    // failed workspaces read is the store's to report and leaves the restore to be tried again; failed hosts
    // leave the SFTP entries to their saved fields. An entry of a kind this build does not know stays saved and is skipped with a log
    // line. Failures are reported ("workspaces", "tabs.restoreWorkspaceSessionsFromLocalDevice") and leave the
    // restore to be tried again.
    QCoro::Task<> restoreWorkspaceSessionsFromLocalDevice(std::optional<QString> accountId);

    // The saved-entry id remembered for a tab (none when it has none).
    std::optional<QString> savedEntryId(const QString& tabId) const;
    // The store of the saved tabs.
    WorkspaceTabStore& workspaceTabStore() { return _store; }

private:
    void _onTabOpened(const TerminalTab& tab, const WorkspaceTabOptions& options);
    void _onTabClosing(const QString& tabId);
    void _onTabEdited(const QString& tabId, std::optional<QString> title, std::optional<QString> url);
    void _onCleared();
    QString _currentAccountId() const;
    QCoro::Task<std::vector<PersistedWorkspaceSession>> _loadForRestore(QString accountId, QString deviceId);
    QCoro::Task<std::vector<Host>> _loadHostsForRestore();
    QCoro::Task<> _runSavingStep(QString tabId, QString accountId, int kind, PersistedWorkspaceSession entry,
                                 QString entryId, QString text);

    Dependencies _deps;
    PreferencesKeyedTexts _texts;
    WorkspaceTabStore _store;
    QHash<QString, QString> _savedIds; // tab id -> saved entry id
    QSet<QString> _restoredKeys;       // "<account id>:<device id>" whose restore completed
    QSet<QString> _restoringKeys;      // restores running now
};

} // namespace korvane
