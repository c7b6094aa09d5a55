#pragma once

#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QTimer;

namespace korvane {

class AuthNotifier;
class GroupsNotifier;
class HostsNotifier;
class KeysNotifier;
class DevicesNotifier;
class PortForwardingNotifier;
class SentryReporter;
class SettingsNotifier;
class SnippetsNotifier;
class SavedWorkspaceTabs;
class TabSessionSync;
class TabsNotifier;
class WebSocketService;
class WorkspacesNotifier;

// The work of one shown home screen, without widgets: the eight loads of the account's data at start, the
// live channel's connection and handlers, and the refetches those handlers debounce per refresh key.
//
// The view owns one for its lifetime and shows the notices it emits. Destroying it cancels every pending
// refetch; handlers of events that arrive later find it gone and do nothing. UI thread only; its dependencies
// must outlive it.
class HomeDataSync : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 350;

    // What it uses: the stores it loads and refetches, the tab list, the sign-in state, the account id
    // of the saved workspace tabs, the live channel's status copy and the crash reporter. The live channel and
    // the device list may be missing from a build (none: not connected, not loaded).
    struct Dependencies {
        SentryReporter& reporter;
        AuthNotifier& auth;
        TabsNotifier& tabs;
        // The tab list's other duties follow its signals: made with this object, before the first tab can open.
        TabSessionSync& sessionSync;
        SavedWorkspaceTabs& savedTabs;
        HostsNotifier& hosts;
        GroupsNotifier& groups;
        KeysNotifier& keys;
        SnippetsNotifier& snippets;
        SettingsNotifier& settings;
        WorkspacesNotifier& workspaces;
        ValueHolder<std::optional<QString>>& accountId;
        ValueHolder<QString>& wsStatus;
        ValueHolder<int>& knownHostsRefresh;
        ValueHolder<int>& teamsRefresh;
        WebSocketService* liveChannel = nullptr;
        DevicesNotifier* devices = nullptr;
        // The forwarding rules, refetched under "port-forwarding"; none in a build without forwarding.
        PortForwardingNotifier* portForwarding = nullptr;
    };

    explicit HomeDataSync(Dependencies deps, QObject* parent = nullptr);
    ~HomeDataSync() override;

    // On the next event-loop turn: starts fetchAll without waiting for it, then connects the live channel.
    void start();
    // The eight loads, started in order without waiting for each other; ends after all eight, with the first
    // failure among them (the stores that succeeded keep their new lists).
    QCoro::Task<> fetchAll();
    // (Re)arms the one-shot timer of `key`; when it fires, the key's refetch runs and a failure is reported.
    void debounceRefresh(const QString& key);
    // The number of refetch timers armed and not yet fired.
    int pendingRefreshes() const;
    // The handler of a "data-changed" event: debounces the resource's refresh key; other resources do nothing.
    void onDataChanged(const QString& resource);

signals:
    // A short notice for the bottom of the home screen.
    void notice(const QString& text);

private:
    void _connectChannel();
    // Runs a live-channel handler's work; a failure is reported under its operation and context and dropped.
    void _guardHandler(const QString& operation, const QList<std::pair<QString, QVariant>>& context,
                       const std::function<void()>& body);
    QCoro::Task<> _refresh(QString key);
    void _onAccountUpdated(const Json& event);
    void _onVpnStatus(const QString& status, const QString& ip, const QString& hostname, const QString& reason);

    Dependencies _deps;
    QMap<QString, QPointer<QTimer>> _refreshTimers;
};

} // namespace korvane
