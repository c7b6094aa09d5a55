/*
 * Keeps the saved list of workspace tabs in step with the live tab list and reopens the tabs
 * later. Signals from the tab list reach handlers that take the account and the entry id, then
 * start a detached _runSavingStep, which waits for the device id before it touches the store. A
 * restore goes the other way: it refreshes the workspaces, loads and merges the entries, prunes,
 * loads the hosts and opens the tabs. Those tabs open with persist off, so _onTabOpened records
 * their entry ids without saving them again. _savedIds links both directions, and the tab list's
 * generation stops a restore that was overtaken.
 */
#include "providers/workspaces/SavedWorkspaceTabs.h"

#include "models/JsonFields.h"
#include "models/PersistedWorkspaceSession.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace korvane {

Q_LOGGING_CATEGORY(lcSavedTabs, "korvane.tabs.saved")

namespace {

// Selects the store call in _runSavingStep and with it the arguments that count: SaveNew uses the
// entry, RemoveSaved the entry id, and the two updates the entry id and the text.
enum SavingStep { SaveNew, RemoveSaved, UpdateTitle, UpdateUrl };

// The SFTP host of a saved entry: the account's host with its id, else one rebuilt from the saved fields
// (none without a hostname).
std::optional<Host> hostForPersistedSftp(const PersistedWorkspaceSession& entry, const std::vector<Host>& hosts)
{
    // A listed host wins over the saved fields, so the tab opens with the account's present data.
    // The saved fields serve when the entry has no host id or the id is not listed, which includes
    // an empty list after a failed hosts read.
    if (entry.hostId) {
        const auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.id == *entry.hostId; });
        if (it != hosts.end())
            return *it;
    }
    const QString hostname = entry.hostname.value_or(QString()).trimmed();
    if (hostname.isEmpty())
        return std::nullopt;
    const QString label = entry.label.value_or(QString()).trimmed();
    // Gaps are filled with defaults: a hostname " box " with no label, port or host id gives label
    // "box", port 22 and id -1. The connections are derived last, once port and username are set.
    Host host(entry.hostId.value_or(-1), label.isEmpty() ? hostname : label, hostname);
    host.port = entry.port.value_or(22);
    host.username = entry.username.value_or(QString());
    host.connections = host.derivedConnections();
    return host;
}

// The saved entry of a workspace tab this device opened: its id from the tab counter, created now, with the
// kind's default title. None for a kind that is never saved.
std::optional<PersistedWorkspaceSession> newSavedEntry(const TerminalTab& tab, int counter)
{
    PersistedWorkspaceSession e;
    switch (tab.type) {
    case TabKind::ssh:
        return std::nullopt; // its backend session brings it back
    case TabKind::sftp:
        e.title = tab.host.label + QStringLiteral(" (SFTP)");
        e.hostId = tab.host.id;
        e.label = tab.host.label;
        e.username = tab.host.username;
        e.hostname = tab.host.hostname;
        e.port = tab.host.port;
        break;
    case TabKind::shell:
        e.title = QStringLiteral("Local Terminal");
        break;
    case TabKind::browser:
        e.title = QStringLiteral("New tab");
        break;
    }
    e.id = workspace_sessions::newEntryId(counter);
    e.kind = tab.type;
    e.workspaceId = tab.workspaceId.value_or(0);
    e.createdAt = workspace_sessions::nowLocalText();
    return e;
}

} // namespace

// _store is built on _texts, and members are initialized in the order of their declaration, so
// _texts has to stay declared before _store.
SavedWorkspaceTabs::SavedWorkspaceTabs(Dependencies deps, QObject* parent)
    : QObject(parent)
    , _deps(deps)
    , _texts(deps.preferences)
    , _store(_texts, deps.reporter)
{
    TabsNotifier* tabs = &_deps.tabs;
    connect(tabs, &TabsNotifier::workspaceTabOpened, this, &SavedWorkspaceTabs::_onTabOpened);
    connect(tabs, &TabsNotifier::tabClosing, this, &SavedWorkspaceTabs::_onTabClosing);
    connect(tabs, &TabsNotifier::tabRenamed, this,
            [this](const QString& tabId, const QString& title) { _onTabEdited(tabId, title, std::nullopt); });
    connect(tabs, &TabsNotifier::browserUrlChanged, this,
            [this](const QString& tabId, const QString& url) { _onTabEdited(tabId, std::nullopt, url); });
    connect(tabs, &TabsNotifier::cleared, this, &SavedWorkspaceTabs::_onCleared);
}

SavedWorkspaceTabs::~SavedWorkspaceTabs() = default;

// No account reads as an empty string, which the signal handlers take as the sign to save nothing.
QString SavedWorkspaceTabs::_currentAccountId() const
{
    return _deps.accountId.value().value_or(QString());
}

std::optional<QString> SavedWorkspaceTabs::savedEntryId(const QString& tabId) const
{
    if (const auto it = _savedIds.constFind(tabId); it != _savedIds.constEnd())
        return *it;
    return std::nullopt;
}

// Forgets only what is held in memory; the stored entries stay. With the restored keys gone, the
// same account and device can be restored again into the emptied list.
void SavedWorkspaceTabs::_onCleared()
{
    _savedIds.clear();
    _restoredKeys.clear();
    _restoringKeys.clear();
}

// The parameters are taken by value because the step runs detached and resumes after the caller's
// arguments are gone. The account id is the one current when the signal came, so a change of
// account during the wait does not redirect the step.
QCoro::Task<> SavedWorkspaceTabs::_runSavingStep(QString tabId, QString accountId, int kind,
                                                 PersistedWorkspaceSession entry, QString entryId, QString text)
{
    QPointer<SavedWorkspaceTabs> self(this);
    const QString deviceId = co_await _deps.deviceId.getID();
    if (!self)
        co_return;
    // Without a device id there is no list to write to. A new entry then takes back the id that
    // _onTabOpened remembered, but only while the tab still maps to this very entry, so a mapping
    // made during the wait survives.
    if (deviceId.isEmpty()) {
        if (kind == SaveNew && _savedIds.value(tabId) == entry.id)
            _savedIds.remove(tabId);
        co_return;
    }
    switch (kind) {
    case SaveNew:
        // Logged before the entry is moved into the store. The kind can be dereferenced because
        // newSavedEntry sets it on each entry it returns.
        qCDebug(lcSavedTabs).noquote() << "[WorkspaceSessions] saving kind=" + tabKindToJson(*entry.kind) +
                " id=" + entry.id + " accountId=" + accountId + " deviceId=" + deviceId;
        co_await _store.append(std::move(entry), accountId, deviceId);
        break;
    case RemoveSaved:
        co_await _store.remove(accountId, deviceId, entryId);
        break;
    case UpdateTitle:
        co_await _store.updateTitle(accountId, deviceId, entryId, text);
        break;
    case UpdateUrl:
        co_await _store.updateUrl(accountId, deviceId, entryId, text);
        break;
    }
}

void SavedWorkspaceTabs::_onTabOpened(const TerminalTab& tab, const WorkspaceTabOptions& options)
{
    // Tabs opened by a restore arrive here with persist off and the id of their stored entry.
    // Recording that id lets a later rename, address change or close find the entry, while
    // returning early avoids saving it a second time.
    if (!options.persist) {
        if (options.persistedId)
            _savedIds.insert(tab.id, *options.persistedId);
        return;
    }
    std::optional<PersistedWorkspaceSession> entry = newSavedEntry(tab, _deps.tabs.state().tabCounter);
    const QString accountId = _currentAccountId();
    if (!entry || accountId.isEmpty())
        return;
    // Remembered at once, so that closing the tab before the device id is known still removes the entry.
    _savedIds.insert(tab.id, entry->id);
    runDetached(_deps.reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.save"),
                _runSavingStep(tab.id, accountId, SaveNew, std::move(*entry), QString(), QString()));
}

void SavedWorkspaceTabs::_onTabClosing(const QString& tabId)
{
    const std::optional<QString> saved = savedEntryId(tabId);
    const QString accountId = _currentAccountId();
    if (!saved || accountId.isEmpty())
        return;
    runDetached(_deps.reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.remove"),
                _runSavingStep(tabId, accountId, RemoveSaved, {}, *saved, QString()));
}

void SavedWorkspaceTabs::_onTabEdited(const QString& tabId, std::optional<QString> title, std::optional<QString> url)
{
    const std::optional<QString> saved = savedEntryId(tabId);
    const QString accountId = _currentAccountId();
    if (!saved || accountId.isEmpty())
        return;
    // Title and address are separate steps, each reported under its own name; the constructor's
    // connections pass one of them and leave the other empty.
    if (title)
        runDetached(_deps.reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.updateTitle"),
                    _runSavingStep(tabId, accountId, UpdateTitle, {}, *saved, *title));
    if (url)
        runDetached(_deps.reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.updateUrl"),
                    _runSavingStep(tabId, accountId, UpdateUrl, {}, *saved, *url));
}

// Builds one list without duplicate ids from the current device's entries and those under the
// legacy device id, writes it back if it grew, and returns it in order of creation.
QCoro::Task<std::vector<PersistedWorkspaceSession>> SavedWorkspaceTabs::_loadForRestore(QString accountId,
                                                                                        QString deviceId)
{
    QPointer<SavedWorkspaceTabs> self(this);
    WorkspaceTabStore& store = _store;
    qCDebug(lcSavedTabs).noquote() << "[WorkspaceSessions] reading accountId=" + accountId + " deviceId=" + deviceId;
    const std::vector<PersistedWorkspaceSession> primary = co_await store.load(accountId, deviceId);
    if (!self)
        co_return {};
    qCDebug(lcSavedTabs).noquote() << "[WorkspaceSessions] primary sessions=" + QString::number(primary.size());
    std::vector<PersistedWorkspaceSession> merged;
    QHash<QString, std::size_t> position;
    for (const PersistedWorkspaceSession& e : primary) {
        // position maps an entry id to its index in merged. A repeated id overwrites the earlier
        // entry in place: a, b and a newer a give the newer a at 0 and b at 1.
        if (const auto it = position.constFind(e.id); it != position.constEnd()) {
            merged[*it] = e;
            continue;
        }
        position.insert(e.id, merged.size());
        merged.push_back(e);
    }
    const std::optional<QString> legacy = co_await _deps.storage.getDeviceId();
    if (!self)
        co_return {};
    // When both ids are equal, the legacy list is the one just read, so it is not read again.
    if (legacy && !legacy->isEmpty() && *legacy != deviceId) {
        qCDebug(lcSavedTabs).noquote() << "[WorkspaceSessions] reading legacy accountId=" + accountId +
                " deviceId=" + *legacy;
        const std::vector<PersistedWorkspaceSession> old = co_await store.load(accountId, *legacy);
        if (!self)
            co_return {};
        qCDebug(lcSavedTabs).noquote() << "[WorkspaceSessions] legacy sessions=" + QString::number(old.size());
        for (const PersistedWorkspaceSession& e : old) {
            // The current device's entry wins over a legacy one with the same id.
            if (position.contains(e.id))
                continue;
            position.insert(e.id, merged.size());
            merged.push_back(e);
        }
    }
    // True only when legacy entries were added: 2 distinct primary entries and 3 legacy ones, 1 of
    // them shared, merge to 4, and all 4 are appended under the current device id.
    if (merged.size() > primary.size()) {
        for (const PersistedWorkspaceSession& e : merged) {
            co_await store.append(e, accountId, deviceId);
            if (!self)
                co_return {};
        }
    }
    // Compares the creation times as text. Equal texts keep their merged order, with primary
    // entries ahead of legacy ones.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const PersistedWorkspaceSession& a, const PersistedWorkspaceSession& b) {
                         return QString::compare(a.createdAt, b.createdAt, Qt::CaseSensitive) < 0;
                     });
    qCDebug(lcSavedTabs).noquote() << "[WorkspaceSessions] merged sessions=" + QString::number(merged.size());
    co_return merged;
}

// A failed fetch is reported and gives an empty list, not an error, so the restore goes on. The
// hosts are copied out, which keeps the caller's list independent of later changes in the store.
QCoro::Task<std::vector<Host>> SavedWorkspaceTabs::_loadHostsForRestore()
{
    QPointer<SavedWorkspaceTabs> self(this);
    HostsNotifier& hosts = _deps.hosts;
    const Caught caught = co_await catchAndReport(_deps.reporter, QStringLiteral("workspaces"),
                                                  QStringLiteral("tabs.loadHostsForWorkspaceRestore"), this,
                                                  [&]() -> QCoro::Task<> { co_await hosts.fetch(); });
    if (!self || caught)
        co_return {};
    const QList<Host>& listed = hosts.state();
    co_return std::vector<Host>(listed.begin(), listed.end());
}

QCoro::Task<> SavedWorkspaceTabs::restoreWorkspaceSessionsFromLocalDevice(std::optional<QString> accountId)
{
    if (!accountId || accountId->isEmpty())
        co_return;
    QPointer<SavedWorkspaceTabs> self(this);
    // Taken before the first wait, so that a change of the tab list during any later wait shows up
    // in the comparisons below.
    const int generation = _deps.tabs.generation();
    // Kept outside the lambda so that the failure path at the end can free the key. It is still
    // empty if the failure came before the key was built, and removing it then changes nothing.
    QString restoreKey;
    const Caught caught = co_await catchAndReport(
        _deps.reporter, QStringLiteral("workspaces"), QStringLiteral("tabs.restoreWorkspaceSessionsFromLocalDevice"),
        this,
        [&]() -> QCoro::Task<> {
            const QString deviceId = co_await _deps.deviceId.getID();
            if (!self || generation != _deps.tabs.generation() || deviceId.isEmpty())
                co_return;
            restoreKey = *accountId + QLatin1Char(':') + deviceId;
            // No wait lies between this check and the insert, so on the UI thread two calls for
            // the same key cannot both get through.
            if (_restoredKeys.contains(restoreKey) || _restoringKeys.contains(restoreKey))
                co_return;
            _restoringKeys.insert(restoreKey);

            WorkspacesNotifier& workspaces = _deps.workspaces;
            co_await workspaces.refresh();
            if (!self || generation != _deps.tabs.generation() || workspaces.state().error) {
                // A failed read was reported by the store; the restore is tried again later.
                if (self)
                    _restoringKeys.remove(restoreKey);
                co_return;
            }
            QSet<qint64> workspaceIds;
            for (const Workspace& w : workspaces.state().workspaces)
                workspaceIds.insert(w.id);
            // With no workspaces there is nothing to open, so the restore counts as completed
            // without reading or pruning the saved entries.
            if (workspaceIds.isEmpty()) {
                _restoringKeys.remove(restoreKey);
                _restoredKeys.insert(restoreKey);
                co_return;
            }
            const std::vector<PersistedWorkspaceSession> entries = co_await _loadForRestore(*accountId, deviceId);
            if (!self)
                co_return;
            // Pruning follows the load because the merge may have written back legacy entries of
            // workspaces that are gone.
            co_await _store.prune(*accountId, deviceId, workspaceIds);
            if (!self)
                co_return;
            const std::vector<Host> hosts = co_await _loadHostsForRestore();
            if (!self)
                co_return;
            if (generation != _deps.tabs.generation()) {
                _restoringKeys.remove(restoreKey);
                co_return; // signed out meanwhile: nothing opens into the emptied list
            }
            for (const PersistedWorkspaceSession& entry : entries) {
                // The entries were loaded before the pruning and may still name a workspace that
                // no longer exists.
                if (!workspaceIds.contains(entry.workspaceId))
                    continue;
                // The restored tabs do not take the focus, and persistedId ties each one to its
                // existing entry.
                WorkspaceTabOptions options{.focus = false, .persist = false, .persistedId = entry.id};
                if (!entry.title.isEmpty())
                    options.title = entry.title;
                if (!entry.kind) {
                    qCWarning(lcSavedTabs).noquote() << "[WorkspaceSessions] skipped a saved tab of unknown kind \"" +
                            entry.unknownKind + "\" id=" + entry.id;
                    continue;
                }
                switch (*entry.kind) {
                case TabKind::shell:
                    _deps.tabs.openLocalTerminal(entry.workspaceId, options);
                    break;
                case TabKind::sftp:
                    // Opened detached, so one slow or failing SFTP tab does not hold up or abort
                    // the others. An entry that yields no host is passed over.
                    if (const std::optional<Host> host = hostForPersistedSftp(entry, hosts))
                        runDetached(_deps.reporter, QStringLiteral("sftp"), QStringLiteral("tabs.openSftp"),
                                    _deps.tabs.openSftp(*host, entry.workspaceId, options));
                    break;
                case TabKind::browser:
                    options.initialUrl = entry.url;
                    _deps.tabs.openBrowser(entry.workspaceId, options);
                    break;
                case TabKind::ssh:
                    // Never saved by this device: SSH tabs come back through their backend sessions.
                    qCWarning(lcSavedTabs).noquote() << "[WorkspaceSessions] skipped a saved SSH tab id=" + entry.id;
                    break;
                }
            }
            // Reached only after the loop has run through; an exception skips it and leaves the
            // key to the code after the catch.
            _restoringKeys.remove(restoreKey);
            _restoredKeys.insert(restoreKey);
        },
        {{QStringLiteral("device_id_present"), true}});
    // Without a failure the key needs no more work here, and with the owner gone the members must
    // not be touched.
    if (!caught || caught.ownerGone)
        co_return;
    _restoringKeys.remove(restoreKey);
    qCDebug(lcSavedTabs).noquote() << "[Tabs] restoreWorkspaceSessions failed: " + failureText(caught.failure);
}

} // namespace korvane
