#pragma once

#include "models/AuthState.h"
#include "providers/StateHolder.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace korvane {

class ApiService;
class MachinesNotifier;
class NetworkDeviceIdService;
class SentryReporter;
class StorageService;
class TabsNotifier;
class VaultNotifier;
class WebSocketService;

// The sign-in state holder: the session's token, user, loading flag and error text. It starts in the loading
// state (the start-up check has not run), becomes signed in or signed out through checkAuth(), and signed out
// again when the account service revokes this device.
//
// The constructor connects to the deviceRevoked signals of the REST client and, when there is one, the live
// channel; both start handleDeviceRevoked() (the REST client's signal comes on the turn after the failing
// call). UI thread only.
class AuthNotifier : public StateHolder<AuthState> {
public:
    // Fixed text of the state after the account service revoked this device.
    static constexpr char kRevokedText[] = "This device has been revoked.";

    // What the holder works with; all must outlive it. The live channel, the tab list and the device list may
    // be missing from a build (null): their steps are then left out and logged.
    struct Parts {
        ApiService& api;
        StorageService& storage;
        NetworkDeviceIdService& deviceId;
        VaultNotifier& vault;
        // The account id that keys the workspace tabs saved on this device.
        ValueHolder<std::optional<QString>>& accountId;
        SentryReporter& reporter;
        WebSocketService* liveChannel = nullptr;
        TabsNotifier* tabs = nullptr;
        MachinesNotifier* machines = nullptr;
    };

    explicit AuthNotifier(Parts parts, QObject* parent = nullptr);

    // Checks the stored token against the account service (GET "/auth/me"):
    //   - no stored token: account id none, signed out; "/auth/me" is not called;
    //   - a user: signed in, account id set, the live channel connected, the device list refreshed in the
    //     background;
    //   - any failure of the request or of reading the user: reported ("auth" / "auth.checkAuth"), the stored
    //     token removed, signed out without an error text; nothing is passed on.
    // A failure of local storage while reading or removing the token reaches the caller.
    QCoro::Task<> checkAuth();

    // The account service revoked this device: stop the live channel, empty the tab list, lock the vault,
    // clear the REST client's token and the account id and publish signed out with kRevokedText, all in one
    // go; then forget the device id and remove the stored token. The session ends in memory before the stores
    // are touched, so no other screen shows while the keyring answers. The remembered vault key stays and
    // nothing is posted. A storage failure reaches the caller after the session has been ended.
    QCoro::Task<> handleDeviceRevoked();

    // The start-up check could not run to its end (local storage failed while reading the token): leave the
    // starting state for the signed-out one, so that the sign-in screen replaces the progress indicator.
    // Nothing happens once the state has left the starting state.
    void endFailedStartupCheck();

    // The account id that keys this user's saved workspace tabs: the uid when non-empty, else "user-<id>" for
    // an id of 1 or more, else the e-mail.
    static QString workspaceAccountId(const User& user);

private:
    void _refreshMachines();
    void _signedOutLocally();
    void _startDeviceRevoked();

    ApiService& _api;
    StorageService& _storage;
    NetworkDeviceIdService& _deviceId;
    VaultNotifier& _vault;
    ValueHolder<std::optional<QString>>& _accountId;
    SentryReporter& _reporter;
    WebSocketService* _liveChannel;
    TabsNotifier* _tabs;
    MachinesNotifier* _machines;
};

} // namespace korvane
