/*
 * Chooses the root screen from the sign-in state, the vault state, the end of the startup check
 * and a pending password-reset token. A change to one of these asks for a choice, which runs later
 * on the event loop and publishes only a result that differs. Starting reads the token first and
 * then schedules the startup task. Settings and maintenance notices pushed over the live channel
 * are passed on to their own notifiers.
 */
#include "providers/RootStateNotifier.h"

#include "providers/AppStartup.h"
#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "providers/SettingsNotifier.h"
#include "providers/VaultNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/WebSocketService.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace korvane {

RootStateNotifier::RootStateNotifier(Parts parts, QObject* parent)
    : StateHolder<RootState>(RootState{}, parent)
    , _parts(parts)
{
    connect(&_parts.auth, &StateHolderBase::changed, this, &RootStateNotifier::_askForChoice);
    connect(&_parts.vault, &StateHolderBase::changed, this, &RootStateNotifier::_askForChoice);
    _installLiveChannelHandlers();
}

RootStateNotifier::~RootStateNotifier() = default;

void RootStateNotifier::_installLiveChannelHandlers()
{
    WebSocketService* channel = _parts.liveChannel;
    // The channel is optional; without one, no pushed settings or notices are handled here.
    if (!channel)
        return;
    // Pushed settings are applied on the next turn, like everything the channel hands over while it reads.
    connect(channel, &WebSocketService::settingsChanged, this, [this](const QMap<QString, QString>& settings) {
        // The settings are captured by copy because the signal's reference may be gone by the next
        // turn. Passing this as context drops the call if the notifier is destroyed first.
        QTimer::singleShot(0, this, [this, settings] {
            SettingsNotifier* notifier = &_parts.settings;
            runDetached(_parts.reporter, QStringLiteral("websocket"), QStringLiteral("settings.applyRemote"),
                        [notifier, settings] { return notifier->applyRemote(settings); });
        });
    });
    connect(channel, &WebSocketService::maintenanceNoticeChanged, this,
            [this](const Json& notice) { _parts.runtimeConfig.applyMaintenanceNotice(notice); });
}

void RootStateNotifier::start(const QString& startAddress)
{
    // A second call does nothing, so neither the token check nor the startup task runs twice.
    if (_started)
        return;
    _started = true;
    _checkResetToken(startAddress);
    QTimer::singleShot(0, this, [this] {
        runDetached(_parts.reporter, QStringLiteral("startup"), QStringLiteral("app.bootstrap"),
                    [this] { return _startup(); });
    });
}

// A query of reset_token=ab%2Bc gives "ab+c". A missing or empty value gives none, and an address
// that strict parsing refuses throws.
std::optional<QString> RootStateNotifier::resetTokenOf(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        throw std::invalid_argument("The start address cannot be read as an address");
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("reset_token"), QUrl::FullyDecoded);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void RootStateNotifier::_checkResetToken(const QString& startAddress)
{
    if (startAddress.isEmpty())
        return;
    // The text may carry a token: only the failure's own text is reported, never the address.
    const Caught caught = catchAndReport(_parts.reporter, QStringLiteral("auth"), QStringLiteral("resetToken.parse"),
                                         [&] { _resetToken = resetTokenOf(startAddress); });
    // A failed parse leaves no token pending, and the startup goes on without one.
    if (caught)
        _resetToken.reset();
    _askForChoice();
}

QCoro::Task<> RootStateNotifier::_startup()
{
    QPointer<RootStateNotifier> self(this);
    co_await runStartupTask(
        StartupSteps{_parts.theme, _parts.settings, _parts.runtimeConfig, _parts.auth, QPointer<QObject>(this)},
        _parts.reporter);
    if (!self)
        co_return;
    // Set only after the whole startup task has ended, since the screen choice depends on it.
    _startupCheckEnded = true;
    _askForChoice();
}

void RootStateNotifier::completeResetPassword()
{
    _resetToken.reset();
    _askForChoice();
}

// Merges requests: if the sign-in state and the vault change in one turn, the first call queues
// _choose and the second stops at the flag. The single run then reads both new values.
void RootStateNotifier::_askForChoice()
{
    if (_choiceAsked)
        return;
    _choiceAsked = true;
    QMetaObject::invokeMethod(this, &RootStateNotifier::_choose, Qt::QueuedConnection);
}

void RootStateNotifier::_choose()
{
    // Cleared before publishing, so a change caused by a listener can queue another choice.
    _choiceAsked = false;
    const AuthState& auth = _parts.auth.state();
    RootState next;
    next.startupCheckEnded = _startupCheckEnded;
    next.pendingResetToken = _resetToken;
    next.screen = chooseRootScreen({
        .startupCheckEnded = _startupCheckEnded,
        .resetTokenPending = _resetToken.has_value(),
        .hasToken = auth.token.has_value(),
        .hasUser = auth.user.has_value(),
        .vaultSetup = auth.user && auth.user->vaultSetup,
        .vaultLocked = _parts.vault.state().isLocked(),
    });
    // An equal result is not published, which spares listeners a change without content.
    if (next == state())
        return;
    publish(std::move(next));
}

} // namespace korvane
