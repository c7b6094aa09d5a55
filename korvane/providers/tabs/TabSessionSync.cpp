/*
 * Keeps the tab list and the account's backend sessions in step, in both directions. connectHost
 * opens a tab, creates its session and then supplies the details; closing a tab deletes its
 * session. In the other direction addRemoteTab and removeTabRemote apply sessions that appear or
 * end elsewhere, and rehydrateFromBackend feeds the stored list through addRemoteTab. These
 * coroutines interleave at their waits, so after a wait they test again whether this object lives,
 * whether the list is of the same generation and, for mirrors, whether the session has meanwhile
 * been taken or abandoned.
 */
#include "providers/tabs/TabSessionSync.h"

#include "models/JsonFields.h"
#include "models/PersistedWorkspaceSession.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/AgentService.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "utils/PathSegments.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace korvane {

Q_LOGGING_CATEGORY(lcTabSessions, "korvane.tabs.sessions")

TabSessionSync::TabSessionSync(Dependencies deps, QObject* parent)
    : QObject(parent)
    , _deps(deps)
{
    connect(&_deps.tabs, &TabsNotifier::tabClosing, this, &TabSessionSync::_onTabClosing);
    // The ids matter just for live events that race with a closed tab of the present list, so
    // emptying the list drops them.
    connect(&_deps.tabs, &TabsNotifier::cleared, this, [this] { _abandonedSessions.clear(); });
}

TabSessionSync::~TabSessionSync() = default;

// A tab still waiting for its session id holds no value here and so matches no id.
bool TabSessionSync::_carried(const QString& sessionId) const
{
    const auto& tabs = _deps.tabs.state().tabs;
    return std::any_of(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.sessionId == sessionId; });
}

// The id is taken by value because the call runs detached: the coroutine's own copy must outlast
// the caller's string. Failures end here, so a tab closes the same way whether or not the backend
// answers.
QCoro::Task<> TabSessionSync::_deleteSession(QString sessionId)
{
    try {
        co_await _deps.api.deleteResource(QStringLiteral("/sessions/") + pathSegment(sessionId));
    } catch (...) {
        qCDebug(lcTabSessions) << "[Tabs] deleting a backend session failed; ignored";
    }
}

// Reads the session id from the tab's record, so the signal has to arrive while the tab is still
// listed. A tab closed before its id came returns early here; connectHost deletes that session
// once the answer arrives.
void TabSessionSync::_onTabClosing(const QString& tabId)
{
    const auto& tabs = _deps.tabs.state().tabs;
    const auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    if (it == tabs.end() || !it->sessionId)
        return;
    switch (it->type) {
    case TabKind::ssh:
        break;
    case TabKind::sftp:
    case TabKind::shell:
    case TabKind::browser:
        return; // no backend session
    }
    // Copied out of the list, so the calls below do not depend on the record staying in place.
    const QString sessionId = *it->sessionId;
    if (_deps.agent)
        runDetached(_deps.reporter, QStringLiteral("terminal"), QStringLiteral("tabs.destroyAgentSession"),
                    _deps.agent->destroyIfLive(sessionId));
    // Not awaited; the answer and any failure are of no interest here.
    runDetached(_deps.reporter, QStringLiteral("terminal"), QStringLiteral("tabs.deleteSession"),
                _deleteSession(sessionId));
}

// Works in a fixed order: open the tab, create the backend session, bind its id to the tab, fetch
// the host record, then hand over the details. The tab exists before the first wait, so the user
// sees it at once and a failure at a later step has a place to be shown.
QCoro::Task<> TabSessionSync::connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride)
{
    // Typed details go into guarded memory before anything waits; the clear map is wiped.
    std::optional<ConnectionDetails> typed;
    if (credentialsOverride) {
        typed.emplace(std::move(*credentialsOverride));
        secureWipe(*credentialsOverride);
        credentialsOverride.reset();
    }
    // Comes after the typed details are moved and wiped, so a refused host leaves no clear copy in
    // the parameter either.
    if (!host.allowsTerminal())
        co_return;
    TabsNotifier& tabs = _deps.tabs;
    const QString tabId = tabs.openSsh(host, workspaceId);

    QPointer<TabSessionSync> self(this);
    // A later difference from this number means the list was emptied during a wait, and tabId then
    // no longer belongs to the current list.
    const int generation = tabs.generation();
    // Awaiting here keeps this frame alive until the operation ends, which the two lambdas need
    // because they take its locals by reference.
    co_await runUserOperation(
        {_deps.reporter, QStringLiteral("terminal"), QStringLiteral("tabs.connectHost.credentials"), this,
         HostCredentials::reportContext(host, workspaceId, tabId)},
        [&]() -> QCoro::Task<> {
            const QString deviceId = co_await _deps.deviceId.getID();
            // `self` is tested first: once it is null, no member may be reached through this
            // object, and the later steps use several.
            if (!self || generation != tabs.generation())
                co_return;
            Json body = Json::object();
            body["host_id"] = host.id;
            body["deviceId"] = deviceId.toStdString();
            body["workspace_id"] = workspaceId;
            const Json answer = co_await _deps.api.post(QStringLiteral("/sessions"), body);
            // The generation test waits until the id has been read. An answer without an id
            // therefore throws even after the list was emptied, and the failure handler then
            // leaves the tab alone by its own generation test.
            if (!self)
                co_return;
            const std::optional<QString> sid = json_fields::lenientText(answer, "session_id");
            if (!sid)
                throw ApiFormatException(QStringLiteral("The session answer has no \"session_id\" text"));
            const QString sessionId = *sid;
            if (generation != tabs.generation())
                co_return; // the list was emptied (sign-out): that session is left to the account service
            // A live event of this session that did not name this device made a mirror of it meanwhile: the tab
            // that created the session is its one tab.
            _forgetMirror(sessionId, tabId);
            if (!tabs.setSessionId(tabId, sessionId)) {
                // Closed before the answer came: nobody will close this session, so close it now. A mirror that
                // the live event made meanwhile goes too.
                _abandonedSessions.insert(sessionId);
                runDetached(_deps.reporter, QStringLiteral("terminal"), QStringLiteral("tabs.deleteSession"),
                            _deleteSession(sessionId));
                co_return;
            }
            // Fetched even when typed details are present, so a host that can no longer be read
            // fails here in both cases.
            const Json hostJson = co_await fetchHostRecord(_deps.api, host.id);
            if (!self || generation != tabs.generation())
                co_return;
            // Typed details win, and forHost() is then not run, so a locked vault does not stop
            // this connection.
            const ConnectionDetails details =
                typed ? *typed : co_await _deps.credentials.forHost(Host::fromJson(hostJson));
            if (!self || generation != tabs.generation())
                co_return;
            tabs.setCredentials(tabId, details);
        },
        [&](const UserFailure& failed) {
            qCDebug(lcTabSessions).noquote() << "[Tabs] connectHost failed: " + failed.text;
            // The tab says why instead of waiting for details that will not come (a team host whose access was
            // withdrawn while the list still showed it: "Host not found").
            if (generation == tabs.generation())
                tabs.setCredentialsError(tabId, failed.text);
        });
}

// Applies an end that happened elsewhere: it unregisters the live session where _onTabClosing
// would destroy it, and sends no delete request of its own. An unknown session id changes nothing,
// so a repeated event does no harm.
void TabSessionSync::removeTabRemote(const QString& sessionId)
{
    const auto& tabs = _deps.tabs.state().tabs;
    const auto it =
        std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.sessionId == sessionId; });
    if (it == tabs.end())
        return;
    // Copied because forgetTab() changes the list that `it` points into.
    const QString tabId = it->id;
    if (_deps.agent)
        _deps.agent->unregisterLiveSession(sessionId);
    _deps.tabs.forgetTab(tabId);
}

// Drops another tab that carries the same session and leaves ownTabId in place. connectHost calls
// it before setSessionId(), so the id leaves the mirror before the creating tab takes it.
void TabSessionSync::_forgetMirror(const QString& sessionId, const QString& ownTabId)
{
    const auto& list = _deps.tabs.state().tabs;
    const auto mirror = std::find_if(
        list.begin(), list.end(), [&](const TerminalTab& t) { return t.sessionId == sessionId && t.id != ownTabId; });
    if (mirror != list.end())
        _deps.tabs.forgetTab(QString(mirror->id));
}

// Settles a session reported from outside in one of three ways: ignore it when a tab carries it or
// it was abandoned, bind it to this device's waiting tab, or mirror it as a new tab. Parameters
// are by value because they are used after the waits.
QCoro::Task<> TabSessionSync::addRemoteTab(QString sessionId, qint64 hostId, QString hostLabel,
                                           std::optional<qint64> workspaceId, QString deviceId)
{
    TabsNotifier& tabs = _deps.tabs;
    if (_carried(sessionId) || _abandonedSessions.contains(sessionId))
        co_return;
    QPointer<TabSessionSync> self(this);
    const int generation = tabs.generation();
    // Only a session this device created can be the one its pending tab waits for; another device's session
    // of the same host and workspace is mirrored as a tab of its own.
    bool mine = false;
    // Without a device id the origin is unknown and the session is mirrored. Should it prove to be
    // this device's own, connectHost removes that mirror when its answer arrives.
    if (!deviceId.isEmpty()) {
        const QString own = co_await _deps.deviceId.getID();
        if (!self || generation != tabs.generation() || _carried(sessionId) || _abandonedSessions.contains(sessionId))
            co_return;
        // An empty own id must not count as a match, or unidentified devices would claim each
        // other's sessions.
        mine = !own.isEmpty() && own == deviceId;
    }
    if (mine) {
        const auto& list = tabs.state().tabs;
        const auto pending = std::find_if(list.begin(), list.end(), [&](const TerminalTab& t) {
            return t.type == TabKind::ssh && !t.sessionId && t.host.id == hostId && t.workspaceId == workspaceId;
        });
        // No details are fetched on this path: the connectHost call that opened the tab is still
        // running and supplies them.
        if (pending != list.end()) {
            // The live event overtook the answer of this device's own POST.
            tabs.setSessionId(QString(pending->id), sessionId);
            co_return;
        }
    }

    co_await catchAndReport({_deps.reporter,
                             QStringLiteral("terminal"),
                             QStringLiteral("tabs.addRemoteTab"),
                             this,
                             {{QStringLiteral("session_id_present"), !sessionId.isEmpty()},
                              {QStringLiteral("host_id"), hostId},
                              {QStringLiteral("workspace_id"), workspaceId ? QVariant(*workspaceId) : QVariant()}}},
                            [&]() -> QCoro::Task<> {
                                const Json hostJson = co_await fetchHostRecord(_deps.api, hostId);
                                if (!self || generation != tabs.generation())
                                    co_return;
                                // Another call (the start-up rehydration and a live event) may have mirrored it meanwhile.
                                if (_carried(sessionId) || _abandonedSessions.contains(sessionId))
                                    co_return;
                                const Host host = Host::fromJson(hostJson);
                                const ConnectionDetails details = co_await _deps.credentials.forHost(host);
                                if (!self || generation != tabs.generation())
                                    co_return;
                                // Opening the credentials was one more wait, so the test is
                                // repeated right before the tab is added; from here on nothing
                                // suspends, and two calls for one session cannot both add a tab.
                                if (_carried(sessionId) || _abandonedSessions.contains(sessionId))
                                    co_return;
                                tabs.addSessionTab(host, hostLabel.isEmpty() ? host.label : hostLabel, sessionId,
                                                   details, workspaceId);
                            });
}

// Runs the sessions one after another, so a session listed twice is found carried the second time.
// A list entry that is no object ends the run, but tabs added before it stay.
QCoro::Task<> TabSessionSync::rehydrateFromBackend()
{
    QPointer<TabSessionSync> self(this);
    co_await catchAndReport(
        {_deps.reporter, QStringLiteral("terminal"), QStringLiteral("tabs.rehydrateFromBackend"), this},
        [&]() -> QCoro::Task<> {
            const Json list = co_await _deps.api.getList(QStringLiteral("/sessions"));
            if (!self)
                co_return;
            for (const Json& item : list) {
                if (!item.is_object())
                    throw ApiFormatException(QStringLiteral("A session of the list is not an object"));
                const std::optional<QString> sessionId = json_fields::optionalText(item, "session_id");
                const Json* hostIdValue = json_fields::find(item, "host_id");
                const std::optional<qint64> hostId = hostIdValue ? json_fields::exactInt(*hostIdValue) : std::nullopt;
                const QString label = json_fields::optionalText(item, "host_label").value_or(QString());
                const std::optional<qint64> workspaceId =
                    json_fields::lenientInt(json_fields::find(item, "workspace_id"));
                const QString deviceId = json_fields::optionalText(item, "deviceId").value_or(QString());
                // An entry lacking a session id or a usable host id is skipped and the rest still
                // load; a missing label, workspace or device id is passed on as empty.
                if (!sessionId || !hostId)
                    continue;
                co_await addRemoteTab(*sessionId, *hostId, label, workspaceId, deviceId);
                if (!self)
                    co_return;
            }
        });
}

} // namespace korvane
