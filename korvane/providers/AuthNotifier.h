#pragma once

#include "models/AuthState.h"
#include "providers/SessionSeams.h"
#include "providers/StateHolder.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class ApiService;
class NetworkDeviceIdService;
class SentryReporter;
class StorageService;
class VaultNotifier;

// The sign-in state holder: the session's token, user, loading flag and error text. It starts in the loading
// state (the start-up check has not run), becomes signed in or signed out through checkAuth(), and signed out
// again when the account service revokes this device.
//
// The constructor installs the device-revoked hooks of the REST client and, when there is one, the live
// channel; both call handleDeviceRevoked(). UI thread only.
class AuthNotifier : public StateHolder<AuthState> {
public:
    // Fixed text of the state after the account service revoked this device.
    static constexpr char kRevokedText[] = "This device has been revoked.";

    // `accountId` is the holder of the account id that keys the workspace tabs saved on this device.
    AuthNotifier(ApiService& api, StorageService& storage, NetworkDeviceIdService& deviceId, VaultNotifier& vault,
                 ValueHolder<std::optional<QString>>& accountId, SentryReporter& reporter, const SessionSeams& seams,
                 QObject* parent = nullptr);
    ~AuthNotifier() override;

    // Checks the stored token against the account service (GET "/auth/me"):
    //   - no stored token: account id none, signed out; "/auth/me" is not called;
    //   - a user: signed in, account id set, the live channel connected, the device list refreshed in the
    //     background;
    //   - any failure of the request or of reading the user: reported ("auth" / "auth.checkAuth"), the stored
    //     token removed, signed out without an error text; nothing is passed on.
    // A failure of local storage while reading or removing the token reaches the caller.
    QCoro::Task<> checkAuth();

    // The account service revoked this device: stop the live channel, empty the tab list, lock the vault,
    // forget the device id, remove the stored token and sign out with kRevokedText. The remembered vault key
    // stays and nothing is posted. A storage failure reaches the caller after the session has been ended in
    // memory.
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

    ApiService& _api;
    StorageService& _storage;
    NetworkDeviceIdService& _deviceId;
    VaultNotifier& _vault;
    ValueHolder<std::optional<QString>>& _accountId;
    SentryReporter& _reporter;
    const SessionSeams& _seams;
};
