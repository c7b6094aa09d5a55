/*
 * Holds the open tabs and keeps them in step with the backend sessions and with the entries saved
 * on this device. A change copies the state, edits the copy and publishes it. Opening a host
 * publishes the tab first and fills in session id and credentials as answers arrive. Clearing the
 * list raises _generation, which the opening and restoring coroutines compare after waits, so late
 * results do not land in an emptied list. _savedIds links a tab to its saved entry, and
 * _abandonedSessions keeps out sessions whose tab was closed before their id was known.
 */
#include "providers/TabsNotifier.h"

#include "models/JsonFields.h"
#include "models/PersistedWorkspaceSession.h"
#include "models/SshKey.h"
#include "providers/AppProviders.h"
#include "providers/KeysNotifier.h"
#include "providers/TabSessions.h"
#include "services/AgentService.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/VaultItemOpener.h"
#include "services/WorkspaceSessionStore.h"
#include "utils/PathSegments.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace korvane {

Q_LOGGING_CATEGORY(lcTabs, "korvane.tabs")

namespace {

// These names serve both as a tab's group and as its key in activeTabPerView, so the two uses must
// stay equal.
const QString kWorkspaces = QStringLiteral("workspaces");
const QString kHosts = QStringLiteral("hosts");

// This id takes the place of a tab id as the active one when a workspace is shown as a grid;
// workspace 7 gives "grid-workspace-7".
QString gridOfWorkspace(qint64 workspaceId)
{
    return QStringLiteral("grid-workspace-%1").arg(workspaceId);
}

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// What the crash report of a host's tab carries; nothing secret.
SentryContext hostContext(const Host& host, qint64 workspaceId, const QString& tabId)
{
    // Sealed credentials count only when all three parts are there. The report then says that a
    // host needs credentials if it has neither these nor a key id.
    const bool sealed = nonEmpty(host.encryptedBlob) && nonEmpty(host.nonce) && nonEmpty(host.encryptedHostKey);
    return {
        {QStringLiteral("host_id"), host.id},
        {QStringLiteral("host_label"), host.label},
        {QStringLiteral("host_port"), host.port},
        {QStringLiteral("host_remote_os"), host.remoteOs.value_or(QString())},
        {QStringLiteral("host_is_team"), host.isTeamHost},
        {QStringLiteral("host_is_private"), host.isPrivate()},
        {QStringLiteral("host_allows_terminal"), host.allowsTerminal()},
        {QStringLiteral("host_allows_sftp"), host.allowsSftp()},
        {QStringLiteral("host_needs_credentials"), !sealed && !host.keyId},
        {QStringLiteral("workspace_id"), workspaceId},
        {QStringLiteral("tab_id"), tabId},
    };
}

// Session id and credentials stay unset here; the opening coroutines fill them in once they are
// known.
TerminalTab makeTab(QString id, Host host, QString title, QString type, QString group,
                    std::optional<qint64> workspaceId)
{
    TerminalTab t;
    t.id = std::move(id);
    t.host = std::move(host);
    t.title = std::move(title);
    t.type = std::move(type);
    t.group = std::move(group);
    t.workspaceId = workspaceId;
    return t;
}

// Text made of spaces alone gives none, and other text comes back trimmed.
std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

// The saved entry of a tab this device opens with saving on: its id from the tab counter, created now. None
// when the tab is not saved.
std::optional<PersistedWorkspaceSession> newSavedEntry(bool persist, int counter, const QString& kind,
                                                       qint64 workspaceId, const QString& title)
{
    if (!persist)
        return std::nullopt;
    PersistedWorkspaceSession e;
    e.id = workspace_sessions::newEntryId(counter);
    e.kind = kind;
    e.workspaceId = workspaceId;
    e.title = title;
    e.createdAt = workspace_sessions::nowLocalText();
    return e;
}

} // namespace

// The reporter is fetched once because the members use it throughout; the other services are read
// from the registry when they are needed.
TabsNotifier::TabsNotifier(ApiService& api, ProviderRegistry& registry, QObject* parent)
    : StateHolder<TabsState>(TabsState{}, parent)
    , _api(api)
    , _registry(registry)
    , _reporter(registry.read(sentryReporterProvider))
{}

TabsNotifier::~TabsNotifier() = default;

// ---- helpers

QString TabsNotifier::_newTabId(const char* prefix, int counter) const
{
    // Prefix "tab-", time 1700000000000 and counter 3 give "tab-1700000000000-3". The counter
    // separates tabs opened within one millisecond, and the time separates new tabs from older
    // ones after clear has started the counter over.
    return QString::fromLatin1(prefix) + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
        QString::number(counter);
}

bool TabsNotifier::_hostsGridMode() const
{
    // Read anew at each call, so a changed layout applies from the next opening or closing on.
    return _registry.read(hostTerminalLayoutProvider).value() == QLatin1String("grid");
}

// Applies a change to a copy of one tab and publishes the result. It returns false, without
// publishing, when the tab is no longer in the list; connectHost uses that to notice a tab closed
// during its request.
template <typename F>
bool TabsNotifier::_updateTab(const QString& tabId, F&& change)
{
    const TabsState& current = state();
    const auto it =
        std::find_if(current.tabs.begin(), current.tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    if (it == current.tabs.end())
        return false;
    TabsState next = current;
    // The iterator belongs to the old list, so only its index is carried over to the copy.
    change(next.tabs[static_cast<std::size_t>(it - current.tabs.begin())]);
    publish(std::move(next));
    return true;
}

QCoro::Task<QString> TabsNotifier::_deviceId()
{
    co_return co_await _registry.read(networkDeviceIdServiceProvider).getID();
}

// An empty text stands for no account, and the saving helpers stop on it.
QString TabsNotifier::_currentAccountId() const
{
    return _registry.read(workspacePersistenceAccountIdProvider).value().value_or(QString());
}

WorkspaceSessionStore& TabsNotifier::workspaceSessionStore()
{
    // Built on first use. The texts must exist before the store, which is constructed on top of
    // them.
    if (!_store) {
        _texts = std::make_unique<PreferencesSessionTexts>(_registry.read(preferencesProvider));
        _store = std::make_unique<WorkspaceSessionStore>(*_texts, _reporter);
    }
    return *_store;
}

SshTerminalSession* TabsNotifier::session(const QString& tabId)
{
    return _registry.read(tabSessionsProvider).session(tabId);
}

std::optional<QString> TabsNotifier::savedEntryId(const QString& tabId) const
{
    if (const auto it = _savedIds.constFind(tabId); it != _savedIds.constEnd())
        return *it;
    return std::nullopt;
}

// Collects what a connection to the host needs. Credentials sealed in the host record win over a
// key id, and with neither the result carries only the address fields. A locked vault or an
// unexpected shape throws, which the calling coroutines catch and report.
QCoro::Task<ConnectionDetails> TabsNotifier::_credentialsForHost(Json hostJson)
{
    const std::optional<QString> blob = json_fields::optionalText(hostJson, "encrypted_blob");
    const std::optional<QString> nonce = json_fields::optionalText(hostJson, "nonce");
    const std::optional<QString> hostKey = json_fields::optionalText(hostJson, "encrypted_host_key");
    std::optional<QString> password;
    std::optional<QString> privateKey;
    std::optional<QString> passphrase;
    // All three parts are needed to open the item; if one is missing or empty, the key id is tried
    // instead.
    if (nonEmpty(blob) && nonEmpty(nonce) && nonEmpty(hostKey)) {
        VaultItemOpener& vault = _registry.read(vaultItemOpenerProvider);
        if (!vault.isUnlocked())
            throw std::runtime_error("Vault is locked.");
        Json opened = co_await vault.openItem(*blob, *hostKey, *nonce);
        if (!opened.is_object()) {
            // Wiped before throwing, because unwinding would release the memory without clearing
            // it.
            secureWipe(opened);
            throw JsonTypeError(QStringLiteral("The host's credentials are not an object"));
        }
        password = json_fields::optionalText(opened, "password");
        // A host item spells this field "privateKey", while a key item in KeysNotifier uses
        // "private_key"; the two must not be mixed up.
        privateKey = json_fields::optionalText(opened, "privateKey");
        passphrase = json_fields::optionalText(opened, "passphrase");
        secureWipe(opened);
    } else if (const Json* keyId = json_fields::find(hostJson, "key_id")) {
        // A key id of another type is an error and is not treated as a missing key.
        if (!keyId->is_number_integer())
            throw JsonTypeError(QStringLiteral("Field \"key_id\" must be an integer"));
        VaultItemOpener& vault = _registry.read(vaultItemOpenerProvider);
        // getById opens the key itself when the vault is unlocked, so no second opening is needed
        // here.
        const SshKey key = co_await _registry.read(keysProvider).getById(keyId->get<qint64>());
        // A sealed key stays sealed while the vault is locked: its text is no private key.
        if (key.encrypted() && !vault.isUnlocked())
            throw std::runtime_error("Vault is locked.");
        privateKey = key.privateKey;
        passphrase = key.passphrase;
    }
    Json details = Json::object();
    const Json* hostname = json_fields::find(hostJson, "hostname");
    const Json* port = json_fields::find(hostJson, "port");
    const Json* username = json_fields::find(hostJson, "username");
    // A field missing from the record is passed on as an explicit null, so the three names are
    // present in the details either way.
    details["host"] = hostname ? *hostname : Json(nullptr);
    details["port"] = port ? *port : Json(nullptr);
    details["username"] = username ? *username : Json(nullptr);
    // Into guarded memory at once; the opened texts are wiped.
    co_return ConnectionDetails(std::move(details), password, privateKey, passphrase);
}

QCoro::Task<> TabsNotifier::_deleteSession(QString sessionId)
{
    // Failures end here because the callers run this detached and the tab is already gone from the
    // list.
    try {
        co_await _api.deleteResource(QStringLiteral("/sessions/") + pathSegment(sessionId));
    } catch (...) {
        qCDebug(lcTabs) << "[Tabs] deleting a backend session failed; ignored";
    }
}

// ---- opening

QCoro::Task<> TabsNotifier::connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride)
{
    // Typed details go into guarded memory before anything waits; the clear map is wiped.
    std::optional<ConnectionDetails> typed;
    if (credentialsOverride) {
        typed.emplace(std::move(*credentialsOverride));
        secureWipe(*credentialsOverride);
        credentialsOverride.reset();
    }
    // Checked only after the typed details were taken over, so their clear form is wiped even for
    // a host that allows no terminal.
    if (!host.allowsTerminal())
        co_return;
    TabsState next = state();
    const int counter = next.tabCounter + 1;
    const QString tabId = _newTabId("tab-", counter);
    // In grid mode the grid of the workspace becomes active and not the single tab, for instance
    // "grid-workspace-7" for workspace 7.
    const QString active = _hostsGridMode() ? gridOfWorkspace(workspaceId) : tabId;
    next.tabs.push_back(makeTab(tabId, host, host.label, QStringLiteral("ssh"), kWorkspaces, workspaceId));
    next.tabCounter = counter;
    next.activeTabId = active;
    next.activeTabPerView.insert(kWorkspaces, active);
    // Published before the first wait, so the tab shows at once. Until the answer arrives it has
    // no session id, and that is how addRemoteTab recognises it as pending.
    publish(std::move(next));

    QPointer<TabsNotifier> self(this);
    // Taken after the publish and before the waits; a later difference means that clear ran in
    // between.
    const int generation = _generation;
    std::exception_ptr failure;
    try {
        const QString deviceId = co_await _deviceId();
        // The pointer is tested first because _generation can be read only while the notifier
        // exists.
        if (!self || generation != _generation)
            co_return;
        Json body = Json::object();
        body["host_id"] = host.id;
        body["deviceId"] = deviceId.toStdString();
        body["workspace_id"] = workspaceId;
        const Json answer = co_await _api.post(QStringLiteral("/sessions"), body);
        if (!self)
            co_return;
        const Json* sid = answer.is_object() ? json_fields::find(answer, "session_id") : nullptr;
        // An answer without a session id goes to the handler below like a failed request; the tab
        // stays in the list without a session.
        if (!sid || !sid->is_string())
            throw ApiFormatException(QStringLiteral("The session answer has no \"session_id\" text"));
        const QString sessionId = QString::fromStdString(sid->get<std::string>());
        if (generation != _generation)
            co_return; // the list was emptied (sign-out): that session is left to the account service
        if (!_updateTab(tabId, [&](TerminalTab& t) { t.sessionId = sessionId; })) {
            // Closed before the answer came: nobody will close this session, so close it now. A mirror that
            // the live event made meanwhile goes too.
            _abandonedSessions.insert(sessionId);
            // The session was marked as abandoned first, so a live event that arrives from now on
            // makes no new mirror. This search finds one that was made before.
            const auto& tabs = state().tabs;
            const auto mirror =
                std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.sessionId == sessionId; });
            if (mirror != tabs.end()) {
                // A copy is needed because _removeLocally publishes a new list, after which the
                // iterator no longer points to anything valid.
                const TerminalTab gone = *mirror;
                _removeLocally(&gone, gone.id);
            }
            runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("tabs.deleteSession"),
                        _deleteSession(sessionId));
            co_return;
        }
        // The record is fetched anew, since the sealed fields and the key id are read from this
        // answer and not from the Host passed in.
        const Json hostJson = co_await _api.get(QStringLiteral("/hosts/") + pathSegment(QString::number(host.id)));
        if (!self || generation != _generation)
            co_return;
        // Details typed by the user take precedence, and the stored credentials are then not
        // opened at all.
        const ConnectionDetails details = typed ? *typed : co_await _credentialsForHost(hostJson);
        if (!self || generation != _generation)
            co_return;
        // The result is ignored on purpose of the flow: if the tab was closed during the wait, the
        // details are simply dropped.
        _updateTab(tabId, [&](TerminalTab& t) { t.credentials = details; });
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached with no failure only if the try block ran to its end; there is nothing left to do
    // then.
    if (!failure || !self)
        co_return;
    qCDebug(lcTabs).noquote() << "[Tabs] connectHost failed: " + failureText(failure);
    _reporter.captureCaught(failure, QStringLiteral("terminal"), QStringLiteral("tabs.connectHost.credentials"), {},
                            hostContext(host, workspaceId, tabId));
}

// The common last step of opening SFTP, local terminal and browser tabs. It adds the tab, moves
// the focus if asked and settles how the tab relates to a saved entry.
void TabsNotifier::_addWorkspaceTab(TerminalTab tab, const OpenOptions& options, bool gridWhenTerminal,
                                    std::optional<PersistedWorkspaceSession> entry)
{
    TabsState next = state();
    // Yields the same number the caller used for the tab id, because nothing is published between
    // the two reads.
    const int counter = next.tabCounter + 1;
    next.tabCounter = counter;
    // Without focus both the active tab and the one remembered for the view stay as they were,
    // which lets a restore add tabs in the background.
    if (options.focus) {
        // Only local terminals ask for the grid here; SFTP and browser tabs become active
        // themselves in either layout.
        const QString active =
            gridWhenTerminal && _hostsGridMode() && tab.workspaceId ? gridOfWorkspace(*tab.workspaceId) : tab.id;
        next.activeTabId = active;
        next.activeTabPerView.insert(kWorkspaces, active);
    }
    // The id is copied before the tab is moved into the list, as it is needed afterwards.
    const QString tabId = tab.id;
    next.tabs.push_back(std::move(tab));
    publish(std::move(next));
    // A new tab writes a new entry. A restored tab comes with persist off and the id of its
    // existing entry, which is only linked to the tab; later renames and closing then reach that
    // entry and no second one is written.
    if (options.persist && entry) {
        _persistWorkspaceSession(std::move(*entry), tabId);
    } else if (!options.persist && options.persistedId) {
        _savedIds.insert(tabId, *options.persistedId);
    }
}

// The tab is added before the first wait and gets its credentials later. Unlike connectHost, this
// creates no backend session, so there is no session id to wait for.
QCoro::Task<> TabsNotifier::openSftp(Host host, qint64 workspaceId, OpenOptions options)
{
    if (!host.allowsSftp())
        co_return;
    const int counter = state().tabCounter + 1;
    const QString tabId = _newTabId("sftp-", counter);
    const QString title = options.title ? *options.title : host.label + QStringLiteral(" (SFTP)");
    // The saved title is built from the host's label even if options.title gives the tab another
    // one.
    std::optional<PersistedWorkspaceSession> entry = newSavedEntry(options.persist, counter, QStringLiteral("sftp"),
                                                                   workspaceId, host.label + QStringLiteral(" (SFTP)"));
    // The address fields are saved beside the id so that hostForPersistedSftp can rebuild the host
    // when the account's list does not contain it.
    if (entry) {
        entry->hostId = host.id;
        entry->label = host.label;
        entry->username = host.username;
        entry->hostname = host.hostname;
        entry->port = host.port;
    }
    _addWorkspaceTab(makeTab(tabId, host, title, QStringLiteral("sftp"), kWorkspaces, workspaceId), options, false,
                     std::move(entry));

    QPointer<TabsNotifier> self(this);
    const int generation = _generation;
    std::exception_ptr failure;
    try {
        const Json hostJson = co_await _api.get(QStringLiteral("/hosts/") + pathSegment(QString::number(host.id)));
        // After sign-out or destruction the fetched record is dropped before any credentials are
        // opened.
        if (!self || generation != _generation)
            co_return;
        const ConnectionDetails details = co_await _credentialsForHost(hostJson);
        if (!self || generation != _generation)
            co_return;
        _updateTab(tabId, [&](TerminalTab& t) { t.credentials = details; });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    qCDebug(lcTabs).noquote() << "[Tabs] openSftp failed: " + failureText(failure);
    _reporter.captureCaught(failure, QStringLiteral("sftp"), QStringLiteral("tabs.openSftp.credentials"), {},
                            hostContext(host, workspaceId, tabId));
}

void TabsNotifier::openLocalTerminal(qint64 workspaceId, OpenOptions options)
{
    const int counter = state().tabCounter + 1;
    const QString tabId = _newTabId("local-", counter);
    // The saved kind is "localTerminal" although the tab type is "shell". The restore compares the
    // kind, so changing this text would orphan entries already saved.
    std::optional<PersistedWorkspaceSession> entry = newSavedEntry(
        options.persist, counter, QStringLiteral("localTerminal"), workspaceId, QStringLiteral("Local Terminal"));
    _addWorkspaceTab(makeTab(tabId, TerminalTab::localHost(), options.title.value_or(QStringLiteral("Local Terminal")),
                             QStringLiteral("shell"), kWorkspaces, workspaceId),
                     options, true, std::move(entry));
}

void TabsNotifier::openBrowser(qint64 workspaceId, OpenOptions options)
{
    const int counter = state().tabCounter + 1;
    const QString tabId = _newTabId("browser-", counter);
    std::optional<PersistedWorkspaceSession> entry =
        newSavedEntry(options.persist, counter, QStringLiteral("browser"), workspaceId, QStringLiteral("New tab"));
    TerminalTab tab = makeTab(tabId, TerminalTab::localHost(), options.title.value_or(QStringLiteral("New tab")),
                              QStringLiteral("browser"), kWorkspaces, workspaceId);
    // A blank start address counts as none.
    tab.browserUrl = nonBlank(options.initialUrl);
    _addWorkspaceTab(std::move(tab), options, false, std::move(entry));
}

// ---- active tab and closing

void TabsNotifier::setActiveTab(const QString& id)
{
    // The id is not looked up, so grid ids are accepted as well as tab ids. The tab remembered for
    // each view is left alone.
    TabsState next = state();
    next.activeTabId = id;
    publish(std::move(next));
}

// Picks what to show after a closing, given the tabs that remain in the section. With grid layout
// and workspace 7, an SFTP tab and an SSH tab left give "grid-workspace-7"; without grid layout
// the last of the two is chosen. With nothing left the result is "content-workspaces".
QString TabsNotifier::activeTabAfterClose(const QString& section, const std::vector<TerminalTab>& candidates,
                                          std::optional<qint64> workspaceId, bool gridLayout)
{
    std::vector<const TerminalTab*> kept;
    // Without a workspace id every candidate counts; with one, only the tabs of that workspace do.
    for (const TerminalTab& t : candidates)
        if (!workspaceId || t.workspaceId == workspaceId)
            kept.push_back(&t);
    // Only terminals justify a grid. If just SFTP or browser tabs remain, the choice falls to the
    // last of them.
    const bool terminalLeft = std::any_of(kept.begin(), kept.end(), [](const TerminalTab* t) {
        return t->type == QLatin1String("ssh") || t->type == QLatin1String("shell");
    });
    if (gridLayout && terminalLeft && section == kHosts)
        return QStringLiteral("grid-hosts");
    if (gridLayout && terminalLeft && section == kWorkspaces && workspaceId)
        return gridOfWorkspace(*workspaceId);
    if (kept.empty())
        return QStringLiteral("content-") + section;
    return kept.back()->id;
}

// Takes the tab out of the list and picks a new active one if needed. It contacts neither the
// backend nor the store, which is left to the callers.
void TabsNotifier::_removeLocally(const TerminalTab* tab, const QString& tabId)
{
    const TabsState& current = state();
    TabsState next = current;
    next.tabs.clear();
    for (const TerminalTab& t : current.tabs)
        if (t.id != tabId)
            next.tabs.push_back(t);
    // A null tab means that the id was not found; the hosts section is assumed then.
    const QString section = tab ? tab->group : kHosts;
    std::vector<TerminalTab> sectionTabs;
    for (const TerminalTab& t : next.tabs)
        if (t.group == section)
            sectionTabs.push_back(t);
    // Closing a tab in the background leaves the active one as it is.
    if (current.activeTabId == tabId)
        next.activeTabId =
            activeTabAfterClose(section, sectionTabs, tab ? tab->workspaceId : std::nullopt, _hostsGridMode());
    next.activeTabPerView.insert(section, next.activeTabId);
    publish(std::move(next));
}

void TabsNotifier::removeTab(const QString& tabId)
{
    const auto& tabs = state().tabs;
    const auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    // Held as a copy because the list it comes from is replaced by the publish at the end.
    std::optional<TerminalTab> tab;
    if (it != tabs.end())
        tab = *it;
    // Runs before the list lookup matters, so a saved entry is removed even if the tab itself is
    // no longer listed.
    _removePersistedWorkspaceSession(tabId);
    // An SSH tab still waiting for its session id has nothing to delete yet. connectHost finds it
    // gone when the answer comes and deletes the session then.
    if (tab && tab->type == QLatin1String("ssh") && tab->sessionId) {
        const QString sessionId = *tab->sessionId;
        // tryRead may give no service, in which case there is no agent session to end.
        if (AgentService* agent = _registry.tryRead(agentServiceProvider))
            runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("tabs.destroyAgentSession"),
                        agent->destroyIfLive(sessionId));
        // Not awaited; the answer and any failure are of no interest here.
        runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("tabs.deleteSession"),
                    _deleteSession(sessionId));
    }
    // The tab disappears at once, without waiting for the detached requests.
    _removeLocally(tab ? &*tab : nullptr, tabId);
}

void TabsNotifier::closeTabsForHost(qint64 hostId)
{
    // The list is copied because each removeTab publishes a new one while this loop is still
    // running.
    const std::vector<TerminalTab> tabs = state().tabs;
    for (const TerminalTab& t : tabs)
        if (t.host.id == hostId)
            removeTab(t.id);
}

// Drops the tab that carries this session. Unlike removeTab it sends no delete request and leaves
// a saved entry alone; the agent service is only told to forget the session.
void TabsNotifier::removeTabRemote(const QString& sessionId)
{
    const auto& tabs = state().tabs;
    const auto it =
        std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.sessionId == sessionId; });
    if (it == tabs.end())
        return;
    // Copied because _removeLocally replaces the list the iterator belongs to.
    const TerminalTab tab = *it;
    if (AgentService* agent = _registry.tryRead(agentServiceProvider))
        agent->unregisterLiveSession(sessionId);
    _removeLocally(&tab, tab.id);
}

// ---- backend sessions

QCoro::Task<> TabsNotifier::addRemoteTab(QString sessionId, qint64 hostId, QString hostLabel,
                                         std::optional<qint64> workspaceId)
{
    // Looks at the current list on every call, since the tabs may change during each wait below.
    const auto carried = [this](const QString& id) {
        const auto& tabs = state().tabs;
        return std::any_of(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.sessionId == id; });
    };
    if (carried(sessionId) || _abandonedSessions.contains(sessionId))
        co_return;
    {
        const auto& tabs = state().tabs;
        // Looks for a tab that connectHost has published but not yet numbered. If host 5 is being
        // opened in workspace 7 and an event for the same pair arrives, that tab takes the session
        // id and no second tab appears. The later answer to the request then sets the same id
        // again.
        const auto pending = std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) {
            return t.type == QLatin1String("ssh") && !t.sessionId && t.host.id == hostId &&
                t.workspaceId == workspaceId;
        });
        if (pending != tabs.end()) {
            // The live event overtook the answer of this device's own POST.
            const QString pendingId = pending->id;
            // The id was copied out first, because this update publishes and so replaces the list
            // that pending points into.
            _updateTab(pendingId, [&](TerminalTab& t) { t.sessionId = sessionId; });
            co_return;
        }
    }

    QPointer<TabsNotifier> self(this);
    const int generation = _generation;
    std::exception_ptr failure;
    try {
        const Json hostJson = co_await _api.get(QStringLiteral("/hosts/") + pathSegment(QString::number(hostId)));
        if (!self || generation != _generation)
            co_return;
        // Another call (the start-up rehydration and a live event) may have mirrored it meanwhile.
        if (carried(sessionId) || _abandonedSessions.contains(sessionId))
            co_return;
        const ConnectionDetails details = co_await _credentialsForHost(hostJson);
        if (!self || generation != _generation)
            co_return;
        // Checked again because opening the credentials was another wait. From here to the publish
        // nothing suspends, so no other call can add the same session in between.
        if (carried(sessionId) || _abandonedSessions.contains(sessionId))
            co_return;
        const Host host = Host::fromJson(hostJson);
        TabsState next = state();
        const int counter = next.tabCounter + 1;
        // An empty label falls back to the host's own, and a session without a workspace goes to
        // the hosts section.
        TerminalTab tab = makeTab(_newTabId("tab-", counter), host, hostLabel.isEmpty() ? host.label : hostLabel,
                                  QStringLiteral("ssh"), workspaceId ? kWorkspaces : kHosts, workspaceId);
        tab.sessionId = sessionId;
        tab.credentials = details;
        // The active tab is not changed, so a session opened elsewhere does not take the focus.
        next.tabs.push_back(std::move(tab));
        next.tabCounter = counter;
        publish(std::move(next));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    // The report says only whether a session id was there, not what it was.
    _reporter.captureCaught(failure, QStringLiteral("terminal"), QStringLiteral("tabs.addRemoteTab"), {},
                            {{QStringLiteral("session_id_present"), !sessionId.isEmpty()},
                             {QStringLiteral("host_id"), hostId},
                             {QStringLiteral("workspace_id"), workspaceId ? QVariant(*workspaceId) : QVariant()}});
}

// Brings the sessions known to the backend into the list through addRemoteTab, which skips those
// that are already carried by a tab.
QCoro::Task<> TabsNotifier::rehydrateFromBackend()
{
    QPointer<TabsNotifier> self(this);
    std::exception_ptr failure;
    try {
        const Json list = co_await _api.getList(QStringLiteral("/sessions"));
        if (!self)
            co_return;
        for (const Json& item : list) {
            // An element that is not an object ends the whole pass with a report, while an object
            // without a usable session or host id is merely skipped below.
            if (!item.is_object())
                throw ApiFormatException(QStringLiteral("A session of the list is not an object"));
            const std::optional<QString> sessionId = json_fields::optionalText(item, "session_id");
            const Json* hostId = json_fields::find(item, "host_id");
            const QString label = json_fields::optionalText(item, "host_label").value_or(QString());
            const std::optional<qint64> workspaceId =
                workspace_sessions::lenientInt(json_fields::find(item, "workspace_id"));
            if (!sessionId || !hostId || !hostId->is_number_integer())
                continue;
            // Handled one after another, so each call sees the tabs added before it. A host that
            // fails is reported inside addRemoteTab and does not stop the loop.
            co_await addRemoteTab(*sessionId, hostId->get<qint64>(), label, workspaceId);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        _reporter.captureCaught(failure, QStringLiteral("terminal"), QStringLiteral("tabs.rehydrateFromBackend"));
}

// ---- edits

void TabsNotifier::renameTab(const QString& tabId, const QString& title)
{
    // The name is stored trimmed, so " db " becomes "db"; a blank one leaves the old title in
    // place.
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    _updateTab(tabId, [&](TerminalTab& t) { t.title = trimmed; });
    // An absent argument means no change, so the saved address stays as it is. Tabs without a
    // saved entry are ignored by the helper.
    _updatePersistedWorkspaceSession(tabId, trimmed, std::nullopt);
}

void TabsNotifier::updateBrowserTabUrl(const QString& tabId, const QString& url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return;
    // The tab and its saved entry get the same trimmed address, which is what a later restore
    // opens.
    _updateTab(tabId, [&](TerminalTab& t) { t.browserUrl = trimmed; });
    _updatePersistedWorkspaceSession(tabId, std::nullopt, trimmed);
}

void TabsNotifier::clear()
{
    // Makes the coroutines that are still waiting drop their results.
    ++_generation;
    // Only the links are forgotten. The entries stay in the store, so a later restore can open
    // them again.
    _savedIds.clear();
    // Without this the same account and device would count as restored already, and its tabs would
    // not come back after the next sign-in.
    _restoredKeys.clear();
    _restoringKeys.clear();
    _abandonedSessions.clear();
    publish(TabsState{});
}

// ---- assistant state

void TabsNotifier::setAiPanelOpen(const QString& tabId, bool open)
{
    _updateTab(tabId, [&](TerminalTab& t) {
        // The terminal context is made at the first opening and then kept; closing the panel does
        // not discard it, and opening it again does not replace it.
        t.aiState.panelOpen = open;
        if (open && !t.aiState.terminalContext)
            t.aiState.terminalContext = TerminalAiContext::fromHost(t.host, t.id, t.type, t.sessionId, t.workspaceId);
    });
}

void TabsNotifier::setAiSelectedModel(const QString& tabId, const QString& model)
{
    _updateTab(tabId, [&](TerminalTab& t) { t.aiState.selectedModel = model; });
}

void TabsNotifier::setAiAccessMode(const QString& tabId, AiAccessMode mode)
{
    _updateTab(tabId, [&](TerminalTab& t) { t.aiState.accessMode = mode; });
}

void TabsNotifier::setAiConversationId(const QString& tabId, const std::optional<QString>& conversationId)
{
    _updateTab(tabId, [&](TerminalTab& t) { t.aiState.conversationId = conversationId; });
}

void TabsNotifier::appendAiMessage(const QString& tabId, const AiAgentMessage& message)
{
    _updateTab(tabId, [&](TerminalTab& t) { t.aiState.messages.push_back(message); });
}

void TabsNotifier::restoreAiConversation(const QString& conversationId, const std::vector<AiAgentMessage>& messages,
                                         const std::optional<QString>& selectedModel, const QString& tabId)
{
    _updateTab(tabId, [&](TerminalTab& t) {
        t.aiState.conversationId = conversationId;
        t.aiState.messages = messages;
        // A conversation without a stored model keeps the one currently selected in the tab.
        if (selectedModel)
            t.aiState.selectedModel = selectedModel;
    });
}

void TabsNotifier::clearAiMessages(const QString& tabId)
{
    _updateTab(tabId, [&](TerminalTab& t) {
        t.aiState.messages.clear();
        // The id goes together with the messages, so the emptied panel is no longer tied to the
        // old conversation. Model, access mode and panel state are kept.
        t.aiState.conversationId.reset();
    });
}

// ---- saved workspace tabs

namespace {

// Selects the store operation in _runSavingStep, whose signature takes a plain int. The step also
// decides which of the remaining arguments are read; the others are passed empty.
enum SavingStep { SaveNew, RemoveSaved, UpdateTitle, UpdateUrl };

// The SFTP host of a saved entry: the account's host with its id, else one rebuilt from the saved fields
// (none without a hostname).
std::optional<Host> hostForPersistedSftp(const PersistedWorkspaceSession& entry, const std::vector<Host>& hosts)
{
    // The account's record is preferred because it may have changed since the entry was saved.
    if (entry.hostId) {
        const auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.id == *entry.hostId; });
        if (it != hosts.end())
            return *it;
    }
    const QString hostname = entry.hostname.value_or(QString()).trimmed();
    if (hostname.isEmpty())
        return std::nullopt;
    const QString label = entry.label.value_or(QString()).trimmed();
    // An entry with only the hostname "db.local" gives a host with id -1, label "db.local", port
    // 22 (the SSH default) and an empty username.
    Host host(entry.hostId.value_or(-1), label.isEmpty() ? hostname : label, hostname);
    host.port = entry.port.value_or(22);
    host.username = entry.username.value_or(QString());
    host.connections = host.derivedConnections();
    return host;
}

} // namespace

// Waits for the device id, under which entries are stored, and then carries out one store
// operation. The arguments are taken by value because the callers run this detached and return at
// once.
QCoro::Task<> TabsNotifier::_runSavingStep(QString tabId, QString accountId, int kind, PersistedWorkspaceSession entry,
                                           QString entryId, QString text)
{
    QPointer<TabsNotifier> self(this);
    const QString deviceId = co_await _deviceId();
    if (!self)
        co_return;
    if (deviceId.isEmpty()) {
        // Nothing was stored, so the link noted by _persistWorkspaceSession is taken back. The
        // comparison avoids removing a link that by now belongs to another entry.
        if (kind == SaveNew && _savedIds.value(tabId) == entry.id)
            _savedIds.remove(tabId);
        co_return;
    }
    WorkspaceSessionStore& store = workspaceSessionStore();
    switch (kind) {
    case SaveNew:
        qCDebug(lcTabs).noquote() << "[WorkspaceSessions] saving kind=" + entry.kind + " id=" + entry.id +
                " accountId=" + accountId + " deviceId=" + deviceId;
        // Moved only after the log line above has read the entry.
        co_await store.append(std::move(entry), accountId, deviceId);
        break;
    case RemoveSaved:
        co_await store.remove(accountId, deviceId, entryId);
        break;
    case UpdateTitle:
        co_await store.updateTitle(accountId, deviceId, entryId, text);
        break;
    case UpdateUrl:
        co_await store.updateUrl(accountId, deviceId, entryId, text);
        break;
    }
}

// Saves nothing without an account, since entries are kept per account and device.
void TabsNotifier::_persistWorkspaceSession(PersistedWorkspaceSession entry, QString tabId)
{
    const QString accountId = _currentAccountId();
    if (accountId.isEmpty())
        return;
    // Remembered at once, so that closing the tab before the device id is known still removes the entry.
    _savedIds.insert(tabId, entry.id);
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.save"),
                _runSavingStep(tabId, accountId, SaveNew, std::move(entry), QString(), QString()));
}

// Needs both a linked entry and an account. A tab that was never saved ends here without touching
// the store.
void TabsNotifier::_removePersistedWorkspaceSession(const QString& tabId)
{
    const std::optional<QString> saved = savedEntryId(tabId);
    const QString accountId = _currentAccountId();
    if (!saved || accountId.isEmpty())
        return;
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.remove"),
                _runSavingStep(tabId, accountId, RemoveSaved, {}, *saved, QString()));
}

void TabsNotifier::_updatePersistedWorkspaceSession(const QString& tabId, std::optional<QString> title,
                                                    std::optional<QString> url)
{
    const std::optional<QString> saved = savedEntryId(tabId);
    const QString accountId = _currentAccountId();
    if (!saved || accountId.isEmpty())
        return;
    // Title and address are separate steps, so each one given starts its own detached task and is
    // reported under its own name.
    if (title)
        runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.updateTitle"),
                    _runSavingStep(tabId, accountId, UpdateTitle, {}, *saved, *title));
    if (url)
        runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.updateUrl"),
                    _runSavingStep(tabId, accountId, UpdateUrl, {}, *saved, *url));
}

QCoro::Task<std::vector<PersistedWorkspaceSession>> TabsNotifier::_loadWorkspaceSessionsForRestore(QString accountId,
                                                                                                   QString deviceId)
{
    QPointer<TabsNotifier> self(this);
    // Reads the entries kept under the current device id and adds those under the older id from
    // the storage service, if it differs. The result is ordered by creation time.
    WorkspaceSessionStore& store = workspaceSessionStore();
    qCDebug(lcTabs).noquote() << "[WorkspaceSessions] reading accountId=" + accountId + " deviceId=" + deviceId;
    const std::vector<PersistedWorkspaceSession> primary = co_await store.load(accountId, deviceId);
    if (!self)
        co_return {};
    qCDebug(lcTabs).noquote() << "[WorkspaceSessions] primary sessions=" + QString::number(primary.size());
    std::vector<PersistedWorkspaceSession> merged;
    // Maps an entry id to its index in merged, which finds duplicates without searching the list.
    QHash<QString, std::size_t> position;
    for (const PersistedWorkspaceSession& e : primary) {
        if (const auto it = position.constFind(e.id); it != position.constEnd()) {
            // A repeated id replaces the earlier entry but keeps its place: a, b and a newer a
            // give the newer a followed by b.
            merged[*it] = e;
            continue;
        }
        position.insert(e.id, merged.size());
        merged.push_back(e);
    }
    const std::optional<QString> legacy = co_await _registry.read(storageServiceProvider).getDeviceId();
    if (!self)
        co_return {};
    // Equal ids would only read the same entries twice.
    if (legacy && !legacy->isEmpty() && *legacy != deviceId) {
        qCDebug(lcTabs).noquote() << "[WorkspaceSessions] reading legacy accountId=" + accountId +
                " deviceId=" + *legacy;
        const std::vector<PersistedWorkspaceSession> old = co_await store.load(accountId, *legacy);
        if (!self)
            co_return {};
        qCDebug(lcTabs).noquote() << "[WorkspaceSessions] legacy sessions=" + QString::number(old.size());
        for (const PersistedWorkspaceSession& e : old) {
            // The entry under the current device id wins over an older copy with the same id.
            if (position.contains(e.id))
                continue;
            position.insert(e.id, merged.size());
            merged.push_back(e);
        }
    }
    // Entries gained from the older id are written under the current one. With two primary entries
    // and one more from the older id, merged holds three, so all three are appended.
    if (merged.size() > primary.size()) {
        for (const PersistedWorkspaceSession& e : merged) {
            co_await store.append(e, accountId, deviceId);
            if (!self)
                co_return {};
        }
    }
    // The times are compared as text, so the order follows time only as far as the text format
    // sorts that way. Entries with equal times keep their merged order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const PersistedWorkspaceSession& a, const PersistedWorkspaceSession& b) {
                         return QString::compare(a.createdAt, b.createdAt, Qt::CaseSensitive) < 0;
                     });
    qCDebug(lcTabs).noquote() << "[WorkspaceSessions] merged sessions=" + QString::number(merged.size());
    co_return merged;
}

QCoro::Task<std::vector<Host>> TabsNotifier::_loadHostsForWorkspaceRestore()
{
    std::vector<Host> hosts;
    QPointer<TabsNotifier> self(this);
    std::exception_ptr failure;
    try {
        const Json list = co_await _api.getList(QStringLiteral("/hosts"));
        // Elements that are not objects are skipped silently, while an object that cannot be read
        // as a host is reported.
        for (const Json& element : list) {
            if (!element.is_object())
                continue;
            try {
                hosts.push_back(Host::fromJson(element));
            } catch (const std::exception& e) {
                // One unreadable host does not hide the others; its entries fall back to their saved fields.
                if (self)
                    _reporter.captureCaught(e, QStringLiteral("workspaces"),
                                            QStringLiteral("tabs.loadHostsForWorkspaceRestore"));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        _reporter.captureCaught(failure, QStringLiteral("workspaces"),
                                QStringLiteral("tabs.loadHostsForWorkspaceRestore"));
        // A failed request gives an empty list and not an error, so the restore goes on and SFTP
        // entries use their saved address fields.
        hosts.clear();
    }
    co_return hosts;
}

QCoro::Task<> TabsNotifier::restoreWorkspaceSessionsFromLocalDevice(std::optional<QString> accountId)
{
    if (!accountId || accountId->isEmpty())
        co_return;
    QPointer<TabsNotifier> self(this);
    const int generation = _generation;
    // Declared outside the try so that the failure path can release the key. It is still empty if
    // the failure came before the device id was known.
    QString restoreKey;
    std::exception_ptr failure;
    try {
        const QString deviceId = co_await _deviceId();
        if (!self || generation != _generation || deviceId.isEmpty())
            co_return;
        restoreKey = *accountId + QLatin1Char(':') + deviceId;
        // One set marks finished restores and the other those under way, so repeated or
        // overlapping calls for the same account and device open the tabs only once.
        if (_restoredKeys.contains(restoreKey) || _restoringKeys.contains(restoreKey))
            co_return;
        _restoringKeys.insert(restoreKey);

        const Json workspaces = co_await _api.getList(QStringLiteral("/workspaces"));
        // After sign-out the key is released, so that this pass no longer blocks a new one.
        if (!self || generation != _generation) {
            if (self)
                _restoringKeys.remove(restoreKey);
            co_return;
        }
        QSet<qint64> workspaceIds;
        for (const Json& w : workspaces)
            if (w.is_object())
                if (const auto id = workspace_sessions::lenientInt(json_fields::find(w, "id")))
                    workspaceIds.insert(*id);
        // With no workspaces there is nowhere to open a tab. The pass counts as done and returns
        // before pruning, so the saved entries are not touched.
        if (workspaceIds.isEmpty()) {
            _restoringKeys.remove(restoreKey);
            _restoredKeys.insert(restoreKey);
            co_return;
        }
        const std::vector<PersistedWorkspaceSession> entries =
            co_await _loadWorkspaceSessionsForRestore(*accountId, deviceId);
        if (!self)
            co_return;
        // The entries were already read into memory, so the loop below does not depend on what
        // pruning leaves in the store.
        co_await workspaceSessionStore().prune(*accountId, deviceId, workspaceIds);
        if (!self)
            co_return;
        const std::vector<Host> hosts = co_await _loadHostsForWorkspaceRestore();
        if (!self)
            co_return;
        if (generation != _generation) {
            _restoringKeys.remove(restoreKey);
            co_return; // signed out meanwhile: nothing opens into the emptied list
        }
        for (const PersistedWorkspaceSession& entry : entries) {
            // An entry whose workspace is not in the account's list opens no tab.
            if (!workspaceIds.contains(entry.workspaceId))
                continue;
            // The tab opens without focus and is linked to its existing entry, so restoring does
            // not save it a second time.
            OpenOptions options{.focus = false, .persist = false, .persistedId = entry.id};
            if (!entry.title.isEmpty())
                options.title = entry.title;
            if (entry.kind == QLatin1String("localTerminal")) {
                openLocalTerminal(entry.workspaceId, options);
            } else if (entry.kind == QLatin1String("sftp")) {
                // Detached, so that fetching one host's credentials does not delay the remaining
                // entries. An entry for which no host can be built is passed over.
                if (const std::optional<Host> host = hostForPersistedSftp(entry, hosts))
                    runDetached(_reporter, QStringLiteral("sftp"), QStringLiteral("tabs.openSftp"),
                                openSftp(*host, entry.workspaceId, options));
            } else if (entry.kind == QLatin1String("browser")) {
                options.initialUrl = entry.url;
                openBrowser(entry.workspaceId, options);
            }
        }
        // The key moves from under way to finished only after all entries were handled.
        _restoringKeys.remove(restoreKey);
        _restoredKeys.insert(restoreKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    // Released but not marked as finished, so a later call can try the restore again.
    _restoringKeys.remove(restoreKey);
    qCDebug(lcTabs).noquote() << "[Tabs] restoreWorkspaceSessions failed: " + failureText(failure);
    _reporter.captureCaught(failure, QStringLiteral("workspaces"),
                            QStringLiteral("tabs.restoreWorkspaceSessionsFromLocalDevice"), {},
                            {{QStringLiteral("device_id_present"), true}});
}

} // namespace korvane
