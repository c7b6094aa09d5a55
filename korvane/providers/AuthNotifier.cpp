#include "providers/AuthNotifier.h"

#include "providers/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "utils/Detached.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

Q_LOGGING_CATEGORY(lcAuth, "korvane.auth")

AuthNotifier::AuthNotifier(ApiService& api, StorageService& storage, NetworkDeviceIdService& deviceId,
                           VaultNotifier& vault, ValueHolder<std::optional<QString>>& accountId,
                           SentryReporter& reporter, const SessionSeams& seams, QObject* parent)
    : StateHolder<AuthState>(AuthState::starting(), parent)
    , _api(api)
    , _storage(storage)
    , _deviceId(deviceId)
    , _vault(vault)
    , _accountId(accountId)
    , _reporter(reporter)
    , _seams(seams)
{
    // The message the hooks pass is not used: the state always shows the fixed revocation text.
    auto revoked = [self = QPointer<AuthNotifier>(this)](const QString&) {
        if (!self)
            return;
        runDetached(self->_reporter, QStringLiteral("auth"), QStringLiteral("auth.handleDeviceRevoked"),
                    [self]() -> QCoro::Task<> {
                        if (self)
                            co_await self->handleDeviceRevoked();
                    });
    };
    _api.onDeviceRevoked = revoked;
    if (_seams.liveChannel)
        _seams.liveChannel->onDeviceRevoked = revoked;
}

AuthNotifier::~AuthNotifier()
{
    _api.onDeviceRevoked = nullptr;
    if (_seams.liveChannel)
        _seams.liveChannel->onDeviceRevoked = nullptr;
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

    std::exception_ptr failure;
    try {
        _api.token = *token;
        const Json me = co_await _api.get(QStringLiteral("/auth/me"));
        if (!self)
            co_return;
        User user = User::fromJson(me);
        const QString accountId = workspaceAccountId(user);
        publish(AuthState::signedIn(*token, std::move(user)));
        _accountId.set(accountId);
        if (_seams.liveChannel)
            _seams.liveChannel->connect(*token);
        else
            qCInfo(lcAuth) << "no live channel in this build: changes from other devices are not pushed";
        _refreshMachines();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;

    _reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("auth.checkAuth"));
    // The session ends in memory even when the stored token cannot be removed; that failure goes on.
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
    if (_seams.liveChannel)
        _seams.liveChannel->disconnect();
    if (_seams.tabs)
        _seams.tabs->clear();
    _vault.lock();

    // Every step runs even when an earlier one fails: a revoked device must end up signed out. The first
    // failure goes on afterwards.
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
    if (!self)
        co_return;
    _signedOutLocally();
    publish(AuthState::signedOut(QString::fromLatin1(kRevokedText)));
    if (failure)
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
    _api.token.reset();
    _accountId.set(std::nullopt);
}

void AuthNotifier::_refreshMachines()
{
    MachinesRefresher* machines = _seams.machines;
    if (!machines) {
        qCInfo(lcAuth) << "no device list in this build: the private-network devices are not refreshed";
        return;
    }
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("auth.refreshMachines"),
                [machines]() -> QCoro::Task<> { co_await machines->fetch(); });
}
