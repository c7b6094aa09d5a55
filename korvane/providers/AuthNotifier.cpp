#include "providers/AuthNotifier.h"

#include "providers/MachinesNotifier.h"
#include "providers/TabsNotifier.h"
#include "providers/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/WebSocketService.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

namespace korvane {

Q_LOGGING_CATEGORY(lcAuth, "korvane.auth")

AuthNotifier::AuthNotifier(Parts parts, QObject* parent)
    : StateHolder<AuthState>(AuthState::starting(), parent)
    , _api(parts.api)
    , _storage(parts.storage)
    , _deviceId(parts.deviceId)
    , _vault(parts.vault)
    , _accountId(parts.accountId)
    , _reporter(parts.reporter)
    , _liveChannel(parts.liveChannel)
    , _tabs(parts.tabs)
    , _machines(parts.machines)
{
    // The message the signals carry is not used: the state always shows the fixed revocation text.
    // Both on a later turn: the REST client emits after the failing call, and the live channel's signal is
    // queued here so that its disconnect() never runs inside the channel's own emission.
    connect(&_api, &ApiService::deviceRevoked, this, &AuthNotifier::_startDeviceRevoked);
    if (_liveChannel)
        connect(_liveChannel, &WebSocketService::deviceRevoked, this, &AuthNotifier::_startDeviceRevoked,
                Qt::QueuedConnection);
}

void AuthNotifier::_startDeviceRevoked()
{
    runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("auth.handleDeviceRevoked"),
                [self = QPointer<AuthNotifier>(this)]() -> QCoro::Task<> {
                    if (self)
                        co_await self->handleDeviceRevoked();
                });
}

QString AuthNotifier::workspaceAccountId(const User& user)
{
    if (user.uid && !user.uid->isEmpty())
        return *user.uid;
    if (user.id >= 1)
        return QStringLiteral("user-%1").arg(user.id);
    return user.email;
}

QCoro::Task<> AuthNotifier::checkAuth()
{
    QPointer<StateHolderBase> self(this);
    const std::optional<QString> token = co_await _storage.getToken();
    if (!self)
        co_return;
    if (!token) {
        _accountId.set(std::nullopt);
        publish(AuthState::signedOut());
        co_return;
    }

    const Caught caught = co_await catchAndReport(
        _reporter, QStringLiteral("auth"), QStringLiteral("auth.checkAuth"), this,
        [this, self, &token]() -> QCoro::Task<> {
            _api.setToken(*token);
            const Json me = co_await _api.get(QStringLiteral("/auth/me"));
            if (!self)
                co_return;
            User user = User::fromJson(me);
            const QString accountId = workspaceAccountId(user);
            publish(AuthState::signedIn(*token, std::move(user)));
            _accountId.set(accountId);
            if (_liveChannel)
                _liveChannel->connect(*token);
            else
                qCInfo(lcAuth) << "no live channel in this build: changes from other devices are not pushed";
            _refreshMachines();
        });
    if (!caught || caught.ownerGone)
        co_return;

    // Reported above. The session ends in memory even when the stored token cannot be removed; that failure goes on.
    std::exception_ptr storageFailure;
    try {
        co_await _storage.removeToken();
    } catch (...) {
        storageFailure = std::current_exception();
    }
    if (!self)
        co_return;
    _signedOutLocally();
    publish(AuthState::signedOut());
    if (storageFailure)
        std::rethrow_exception(storageFailure);
}

QCoro::Task<> AuthNotifier::handleDeviceRevoked()
{
    QPointer<StateHolderBase> self(this);
    // In memory, in one go: the screen choice sees signed out and locked together, never one without the other.
    if (_liveChannel)
        _liveChannel->disconnect();
    else
        qCInfo(lcAuth) << "no live channel in this build: nothing to stop";
    if (_tabs)
        _tabs->clear();
    else
        qCInfo(lcAuth) << "no tab list in this build: nothing to empty";
    _vault.lock();
    _signedOutLocally();
    publish(AuthState::signedOut(QString::fromLatin1(kRevokedText)));

    // Then the stores. Every step runs even when an earlier one fails; the first failure goes on afterwards.
    std::exception_ptr failure;
    try {
        co_await _deviceId.clear();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    try {
        co_await _storage.removeToken();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure && self)
        std::rethrow_exception(failure);
}

void AuthNotifier::endFailedStartupCheck()
{
    if (state() != AuthState::starting())
        return;
    _signedOutLocally();
    publish(AuthState::signedOut());
}

void AuthNotifier::_signedOutLocally()
{
    _api.setToken(std::nullopt);
    _accountId.set(std::nullopt);
}

void AuthNotifier::_refreshMachines()
{
    MachinesNotifier* machines = _machines;
    if (!machines) {
        qCInfo(lcAuth) << "no device list in this build: the private-network devices are not refreshed";
        return;
    }
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("auth.refreshMachines"),
                [machines]() -> QCoro::Task<> { co_await machines->fetch(); });
}

} // namespace korvane
