/*
 * Keeps the home screen's data in step with the server. start() loads the lists once through
 * fetchAll() and then subscribes to the live channel. Pushed events either act at once (tabs,
 * notices, VPN status) or name a refresh key, which debounceRefresh() holds back on a timer before
 * _refresh() maps it to the fetch of one or more holders. The timers by key are the state these
 * paths share. Failures are reported under an operation name for each path, so a broken handler
 * does not stop the others.
 */
#include "providers/home/HomeDataSync.h"

#include "models/AuthState.h"
#include "models/JsonFields.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/home/HomeRules.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/state/StateHolder.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/SavedWorkspaceTabs.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/WebSocketService.h"

#include <QLoggingCategory>
#include <QTimer>

#include <exception>
#include <vector>

namespace korvane {

namespace {

Q_LOGGING_CATEGORY(lcHome, "korvane.home")

} // namespace

// Nothing is loaded or connected here; that waits for start().
HomeDataSync::HomeDataSync(Dependencies deps, QObject* parent)
    : QObject(parent)
    , _deps(deps)
{}

HomeDataSync::~HomeDataSync()
{
    // Stopped here, so that no refresh starts while the object is being torn down. An entry is
    // null when its timer has fired and been deleted.
    for (const QPointer<QTimer>& timer : std::as_const(_refreshTimers)) {
        if (timer)
            timer->stop();
    }
    _refreshTimers.clear();
}

void HomeDataSync::start()
{
    // The zero timer moves the work to the next pass of the event loop, after the caller has
    // returned. With `this` as context the call is dropped if the object is destroyed before that.
    QTimer::singleShot(0, this, [this] {
        // The load is not waited for, so the channel connects while the lists are still on their
        // way.
        runDetached(_deps.reporter, QStringLiteral("home"), QStringLiteral("home.fetchAllData"), fetchAll());
        _connectChannel();
    });
}

// Starts all loads, waits until the last has ended, and then fails with the first failure in start
// order, not in time. If keys fail after 1 s and hosts after 5 s, the hosts failure is rethrown,
// because hosts were started first.
QCoro::Task<> HomeDataSync::fetchAll()
{
    TabSessionSync& tabSessions = _deps.sessionSync;
    SavedWorkspaceTabs& savedTabs = _deps.savedTabs;
    std::vector<QCoro::Task<>> started;
    started.push_back(_deps.hosts.fetch());
    started.push_back(_deps.groups.fetch());
    started.push_back(_deps.keys.fetch());
    started.push_back(_deps.snippets.fetch());
    if (DevicesNotifier* devices = _deps.devices)
        started.push_back(devices->fetch());
    else
        qCInfo(lcHome) << "no device list in this build: devices are not loaded";
    started.push_back(_deps.settings.fetch());
    started.push_back(tabSessions.rehydrateFromBackend());
    started.push_back(savedTabs.restoreWorkspaceSessionsFromLocalDevice(_deps.accountId.value()));
    // Each task started on its own when it was made; waiting on them in order still lets them interleave.
    std::vector<Caught> outcomes;
    // settle() hands a failure back as a value. Awaiting the task directly would throw out of the
    // loop at the first failure and leave the later tasks unawaited.
    for (QCoro::Task<>& task : started)
        outcomes.push_back(co_await settle(std::move(task)));
    for (const Caught& outcome : outcomes) {
        if (outcome)
            outcome.rethrow();
    }
}

// Runs one refresh for a burst of calls with the same key: each call replaces the key's timer, so
// the wait counts from the last call. Three "hosts" calls within the interval give one fetch; a
// "keys" call among them has its own timer and neither delays nor is delayed.
void HomeDataSync::debounceRefresh(const QString& key)
{
    if (QPointer<QTimer> old = _refreshTimers.value(key)) {
        // stop() is needed besides deleteLater(), which deletes only on a later pass of the event
        // loop; until then the old timer could still fire and start a second refresh.
        old->stop();
        old->deleteLater();
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kDebounceMs);
    connect(timer, &QTimer::timeout, this, [this, key, timer] {
        // The map entry stays behind and turns null once the timer is deleted; the next call for
        // this key overwrites it.
        timer->deleteLater();
        runDetached(_deps.reporter, QStringLiteral("home"), QStringLiteral("home.debounceRefresh"), _refresh(key),
                    SentryContext{{QStringLiteral("refresh_key"), key}});
    });
    _refreshTimers.insert(key, timer);
    timer->start();
}

// Counts the active timers, not the map's entries, since the map keeps an entry for a key whose
// timer has already fired. A refresh that is running is therefore not counted.
int HomeDataSync::pendingRefreshes() const
{
    int n = 0;
    for (const QPointer<QTimer>& timer : _refreshTimers)
        n += timer && timer->isActive() ? 1 : 0;
    return n;
}

// The key is taken by value, so the coroutine owns its copy and does not depend on the timer's
// lambda, which goes with the timer.
QCoro::Task<> HomeDataSync::_refresh(QString key)
{
    if (key == QLatin1String("hosts-groups")) {
        // Both run together; the first failure goes on once both have ended.
        QCoro::Task<> hosts = _deps.hosts.fetch();
        QCoro::Task<> groups = _deps.groups.fetch();
        const Caught hostsFetched = co_await settle(std::move(hosts));
        const Caught groupsFetched = co_await settle(std::move(groups));
        // When both fail, the hosts failure is the one passed on and the groups failure is
        // dropped.
        if (hostsFetched)
            hostsFetched.rethrow();
        if (groupsFetched)
            groupsFetched.rethrow();
    } else if (key == QLatin1String("hosts")) {
        co_await _deps.hosts.fetch();
    } else if (key == QLatin1String("keys")) {
        co_await _deps.keys.fetch();
    } else if (key == QLatin1String("snippets")) {
        co_await _deps.snippets.fetch();
    } else if (key == QLatin1String("machines")) {
        // Without a device list this key does nothing, and no failure is raised.
        if (DevicesNotifier* devices = _deps.devices)
            co_await devices->fetch();
    } else if (key == QLatin1String("auth")) {
        co_await _deps.auth.checkAuth();
    } else if (key == QLatin1String("settings")) {
        co_await _deps.settings.fetch();
    } else if (key == QLatin1String("workspaces")) {
        co_await _deps.workspaces.refresh();
    } else if (key == QLatin1String("known-hosts-refresh")) {
        // Nothing is fetched here: the counter goes up by one, say from 4 to 5, and the changed
        // value is the signal to whatever reads it.
        _deps.knownHostsRefresh.update([](int n) { return n + 1; });
    } else if (key == QLatin1String("teams-refresh")) {
        _deps.teamsRefresh.update([](int n) { return n + 1; });
    } else if (key == QLatin1String("port-forwarding")) {
        if (PortForwardingNotifier* rules = _deps.portForwarding)
            co_await rules->fetch();
    } else {
        // An unknown key is logged and the refresh ends normally, so it is not reported as a
        // failure.
        qCInfo(lcHome) << "no holder for refresh key" << key << "in this build";
    }
}

// Subscribes to the live channel and connects it last. Without a token or a channel it returns
// before any handler is attached, and the app works from its own fetches alone.
void HomeDataSync::_connectChannel()
{
    const AuthState& auth = _deps.auth.state();
    if (!auth.token)
        return;
    WebSocketService* channel = _deps.liveChannel;
    if (!channel) {
        qCInfo(lcHome) << "no live channel in this build: changes from other devices are not pushed";
        return;
    }
    ValueHolder<QString>& status = _deps.wsStatus;
    // The signal tells of later changes only, so the present status is copied once by hand.
    status.set(channel->status());
    // Each handler runs under a catch of its own: a failure is reported under the handler's operation with the
    // event's context, and the rest of the event (its notice) is dropped.
    QObject::connect(channel, &WebSocketService::statusChanged, this, [this, &status, channel] {
        // Read once, so that the reported context and the published value are the same even if the
        // channel's status moves on. Capturing `status` by reference binds to the holder it names,
        // not to this function's local, so it stays valid after the return.
        const QString now = channel->status();
        _guardHandler(QStringLiteral("home.wsStatusListener"), {{QStringLiteral("status"), now}},
                      [&] { status.set(now); });
    });
    QObject::connect(channel, &WebSocketService::dataChanged, this, &HomeDataSync::onDataChanged);
    QObject::connect(channel, &WebSocketService::accountUpdatedByAdmin, this,
                     [this](const QString&, const Json& event) { _onAccountUpdated(event); });
    QObject::connect(channel, &WebSocketService::vpnStatus, this,
                     [this](const QString& st, const QString& ip, const QString& hostname, const QString& reason,
                            const QString& profileId) {
                         // The context says only whether an address, host name or profile id was
                         // there; their values stay out of the report.
                         _guardHandler(QStringLiteral("home.wsVpnStatus"),
                                       {{QStringLiteral("status"), st},
                                        {QStringLiteral("reason"), reason},
                                        {QStringLiteral("profile_id_present"), !profileId.isEmpty()},
                                        {QStringLiteral("ip_present"), !ip.isEmpty()},
                                        {QStringLiteral("hostname_present"), !hostname.isEmpty()}},
                                       [&] { _onVpnStatus(st, ip, hostname, reason); });
                     });
    QObject::connect(channel, &WebSocketService::sessionCreated, this,
                     [this](const QString& sessionId, qint64 hostId, const QString& label,
                            std::optional<qint64> workspaceId, const QString& deviceId) {
                         // addRemoteTab() is a coroutine, so it goes through runDetached(): the
                         // plain catch of _guardHandler() would be over by the time a suspended
                         // task fails.
                         runDetached(_deps.reporter, QStringLiteral("websocket"),
                                     QStringLiteral("home.wsSessionCreated"),
                                     _deps.sessionSync.addRemoteTab(sessionId, hostId, label, workspaceId, deviceId),
                                     SentryContext{{QStringLiteral("session_id_present"), !sessionId.isEmpty()},
                                                   {QStringLiteral("host_id"), hostId},
                                                   {QStringLiteral("workspace_id"),
                                                    workspaceId ? QVariant(*workspaceId) : QVariant()}});
                     });
    QObject::connect(channel, &WebSocketService::sessionDestroyed, this, [this](const QString& sessionId) {
        _guardHandler(QStringLiteral("home.wsSessionDestroyed"),
                      {{QStringLiteral("session_id_present"), !sessionId.isEmpty()}},
                      [&] { _deps.sessionSync.removeTabRemote(sessionId); });
    });
    // Shared by the granted and revoked signals, which differ in the flag. Both connections hold a
    // copy of the lambda, so it outlives this function.
    const auto hostAccess = [this](qint64 hostId, const QString& label, bool granted) {
        _guardHandler(granted ? QStringLiteral("home.wsHostAccessGranted") : QStringLiteral("home.wsHostAccessRevoked"),
                      {{QStringLiteral("host_id"), hostId}, {QStringLiteral("host_label_present"), !label.isEmpty()}},
                      [&] {
                          // Tabs are closed before the refresh and the notice; if closing throws,
                          // neither of those happens.
                          if (!granted)
                              _deps.tabs.closeTabsForHost(hostId);
                          // Several events in a burst fold into one hosts fetch, though each still
                          // gives its own notice.
                          debounceRefresh(QStringLiteral("hosts"));
                          emit notice(hostAccessNotice(label, granted));
                      });
    };
    QObject::connect(channel, &WebSocketService::hostAccessGranted, this,
                     [hostAccess](qint64 hostId, const QString& label) { hostAccess(hostId, label, true); });
    QObject::connect(channel, &WebSocketService::hostAccessRevoked, this,
                     [hostAccess](qint64 hostId, const QString& label) { hostAccess(hostId, label, false); });
    const auto itemAccess = [this](const QString& resource, qint64 id, const QString& name, bool granted) {
        const QString op =
            granted ? QStringLiteral("home.wsResourceAccessGranted") : QStringLiteral("home.wsResourceAccessRevoked");
        _guardHandler(op,
                      {{QStringLiteral("resource"), resource},
                       {QStringLiteral("item_id"), id},
                       {QStringLiteral("item_label_present"), !name.isEmpty()}},
                      [&] {
                          // The refetch is not awaited: it reports its own failure.
                          SentryReporter& reporter = _deps.reporter;
                          // Resources other than keys and snippets cause no fetch here but still
                          // give the notice, which does not wait for the new list.
                          if (resource == QLatin1String("keys"))
                              runDetached(reporter, QStringLiteral("websocket"), op, _deps.keys.fetch());
                          else if (resource == QLatin1String("snippets"))
                              runDetached(reporter, QStringLiteral("websocket"), op, _deps.snippets.fetch());
                          emit notice(itemAccessNotice(resource, name, granted));
                      });
    };
    QObject::connect(channel, &WebSocketService::accessGranted, this,
                     [itemAccess](const QString& r, qint64 id, const QString& n) { itemAccess(r, id, n, true); });
    QObject::connect(channel, &WebSocketService::accessRevoked, this,
                     [itemAccess](const QString& r, qint64 id, const QString& n) { itemAccess(r, id, n, false); });
    QObject::connect(channel, &WebSocketService::portForwardingRulesRemoved, this,
                     [this](qint64 hostId, const QString& label, qint64 count) {
                         _guardHandler(QStringLiteral("home.wsPortForwardingRulesRemoved"),
                                       {{QStringLiteral("host_id"), hostId},
                                        {QStringLiteral("host_label_present"), !label.isEmpty()},
                                        {QStringLiteral("count"), count}},
                                       [&] {
                                           debounceRefresh(QStringLiteral("port-forwarding"));
                                           emit notice(rulesRemovedNotice(int(count), label));
                                       });
                     });
    // Connected after all handlers are attached, so that no early event or status change is
    // missed.
    channel->connect(*auth.token);
}

// Runs `body` before returning, which is why the callers may capture their arguments by reference.
// It suits synchronous work only; a task started inside needs its own reporting.
void HomeDataSync::_guardHandler(const QString& operation, const SentryContext& context,
                                 const std::function<void()>& body)
{
    catchAndReport(_deps.reporter, QStringLiteral("websocket"), operation, body, context);
}

void HomeDataSync::onDataChanged(const QString& resource)
{
    // An empty key means that the resource has nothing to refresh here.
    const QString key = refreshKeyForResource(resource);
    if (!key.isEmpty())
        debounceRefresh(key);
}

void HomeDataSync::_onAccountUpdated(const Json& event)
{
    // A missing status becomes "", which takes the ordinary path: refresh the sign-in state and
    // show the notice.
    const QString status = json_fields::lenientText(event, "status").value_or(QString()).toLower();
    if (status == QLatin1String("passive")) {
        // A passive account is signed out and the handler ends there, without the auth refresh or
        // the notice that the account changed.
        runDetached(_deps.reporter, QStringLiteral("auth"), QStringLiteral("auth.logout"), _deps.auth.logout());
        return;
    }
    debounceRefresh(QStringLiteral("auth"));
    emit notice(accountUpdatedNotice());
}

// Applies a VPN event to the device list, removal first: status "disconnected" with reason
// "profile_removed" removes the device instead of updating it. The texts are compared exactly,
// with case.
void HomeDataSync::_onVpnStatus(const QString& status, const QString& ip, const QString& hostname,
                                const QString& reason)
{
    DevicesNotifier* devices = _deps.devices;
    if (!devices)
        return;
    if (status == QLatin1String("removed") || reason == QLatin1String("profile_removed")) {
        devices->removeVpnDevice(hostname, ip);
    } else if (reason == QLatin1String("profile_switch")) {
        // After a profile switch the event's own values are not applied; the whole device list is
        // fetched again.
        debounceRefresh(QStringLiteral("machines"));
    } else {
        // The event's values are applied at once, so the list does not wait for the server. Only
        // "connected" also asks for a fetch; other statuses end with this update.
        devices->updateVpnStatus(hostname, status, ip);
        if (status == QLatin1String("connected"))
            debounceRefresh(QStringLiteral("machines"));
    }
}

} // namespace korvane
