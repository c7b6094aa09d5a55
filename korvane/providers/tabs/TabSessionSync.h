#pragma once

#include "models/Host.h"
#include "utils/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace korvane {

class AgentService;
class ApiService;
class HostCredentials;
class NetworkDeviceIdService;
class SentryReporter;
class TabsNotifier;

// The SSH tabs' backend sessions. Every SSH tab this device opens is registered with the account service
// (POST "/sessions") and deleted there when this device closes it (DELETE "/sessions/<id>", and the live
// agent session destroyed); sessions of other devices arrive through addRemoteTab / removeTabRemote and, at
// start, rehydrateFromBackend.
//
// Each operation re-reads the tab list after every wait and changes only its own tab; work of an earlier
// list generation (before a sign-out) leaves the list alone. Failures are reported, never thrown. UI thread
// only; its dependencies must outlive the holder, which must exist before the first SSH tab opens.
class TabSessionSync : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
        TabsNotifier& tabs;
        HostCredentials& credentials;
        NetworkDeviceIdService& deviceId;
        AgentService* agent = nullptr; // missing from a build without the session agent
    };

    explicit TabSessionSync(Dependencies deps, QObject* parent = nullptr);
    ~TabSessionSync() override;

    // An SSH tab of `host` in the workspace; nothing when the host does not allow terminal use. The tab is
    // published at once, then gets its backend session id, then its connection details
    // (`credentialsOverride` when given, else the host record's). A tab closed before the session answer
    // arrives has that session deleted. Typed details move into guarded memory before the first wait and the
    // given map is wiped. Failures are reported ("terminal", "tabs.connectHost.credentials"); the tab stays, with
    // the failure's text as its credentialsError, which its connection shows as a failed attempt.
    QCoro::Task<> connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride = std::nullopt);
    // Mirrors a backend session: ignored when a tab carries the id; a session created by this device
    // (`deviceId` is this device's id) fills a pending SSH tab of the same host and workspace (no session id
    // yet) instead of opening a second; else reads the host and adds a tab. The session id is checked again
    // after every wait. Failures are reported ("terminal", "tabs.addRemoteTab").
    QCoro::Task<> addRemoteTab(QString sessionId, qint64 hostId, QString hostLabel, std::optional<qint64> workspaceId,
                               QString deviceId = {});
    // Another device closed the session: its tab goes (the live agent client is forgotten, not closed), without
    // any request and without touching saved entries. Unknown ids change nothing.
    void removeTabRemote(const QString& sessionId);
    // GET "/sessions" and addRemoteTab for each (with its "deviceId"), one after the other. Failures are reported
    // ("terminal", "tabs.rehydrateFromBackend"); tabs added before stay.
    QCoro::Task<> rehydrateFromBackend();

private:
    // This device closes a tab: an SSH tab with a backend session has its agent session destroyed when live
    // and sends DELETE "/sessions/<id>", neither awaited (failures ignored).
    void _onTabClosing(const QString& tabId);
    bool _carried(const QString& sessionId) const;
    // Drops a tab other than `ownTabId` that carries `sessionId`.
    void _forgetMirror(const QString& sessionId, const QString& ownTabId);
    QCoro::Task<> _deleteSession(QString sessionId);

    Dependencies _deps;
    QSet<QString> _abandonedSessions; // sessions of tabs closed before their session answer: never mirrored
};

} // namespace korvane
