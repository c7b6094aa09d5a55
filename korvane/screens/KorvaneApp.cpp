/*
 * Shows one whole-window screen at a time and swaps it when the facts behind the choice change.
 * The constructor queues the start-up task, hooks the live channel, reads the reset token,
 * subscribes to the state holders and makes the first screen. Theme, sign-in and vault changes,
 * the end of start-up and a completed reset all lead to _build(), which asks chooseRootScreen and
 * replaces the widget only if the answer differs. The start-up task and the live-channel callbacks
 * may outlast the widget, so they check a QPointer before they use it.
 */
#include "screens/KorvaneApp.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "models/VaultState.h"
#include "providers/AppProviders.h"
#include "providers/AppStartup.h"
#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "providers/SessionSeams.h"
#include "providers/SettingsNotifier.h"
#include "providers/ThemeNotifier.h"
#include "providers/VaultNotifier.h"
#include "screens/PlaceholderScreen.h"
#include "services/SentryReporter.h"
#include "utils/Detached.h"

#include <QPalette>
#include <QStackedLayout>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>

namespace {

// Maps the theme's colours to Qt palette roles, so widgets that paint from the palette follow the
// theme. Roles not set here are resolved by Qt from the parent or the application.
QPalette paletteFor(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.inputFill);
    p.setColor(QPalette::AlternateBase, c.surface);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::PlaceholderText, c.inputHint);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::Highlight, c.accent);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::ToolTipBase, c.surface);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::Mid, c.border);
    return p;
}

} // namespace

KorvaneApp::KorvaneApp(ProviderRegistry& registry, QUrl startAddress, QWidget* parent)
    : QWidget(parent)
    , _registry(registry)
{
    setObjectName(QStringLiteral("korvane-app"));
    setWindowTitle(QStringLiteral("Korvane"));
    setAutoFillBackground(true);
    _stack = new QStackedLayout(this);
    _localization = new korvane::LocalizationScope(
        korvane::resolveInterfaceLocale(_registry.read(appLocaleProvider).value(), korvane::systemPreferredLocales()),
        this);

    // 1. The start-up task begins right after the first build.
    QTimer::singleShot(0, this, [this] {
        // The zero timer fires once the event loop runs, after the constructor has ended; with
        // `this` as its context it is dropped if the view is destroyed first.
        runDetached(_registry.read(sentryReporterProvider), QStringLiteral("startup"), QStringLiteral("app.bootstrap"),
                    [this] { return _startup(); });
    });
    // 2. Pushed settings and maintenance notices.
    _installLiveChannelHandlers();
    // 3. A reset token is in place before the first build.
    _checkResetToken(startAddress);

    const auto rebuild = [this] { _build(); };
    connect(&_registry.read(themeProvider), &StateHolderBase::changed, this, [this] {
        _applyTheme();
        _build();
    });
    connect(&_registry.read(authProvider), &StateHolderBase::changed, this, rebuild);
    connect(&_registry.read(vaultProvider), &StateHolderBase::changed, this, rebuild);
    connect(&_registry.read(appLocaleProvider), &StateHolderBase::changed, this, [this] { _applyLocale(); });

    _applyTheme();
    // Default facts give a first screen to compare with; the _build() call below then applies the
    // real ones.
    _current = chooseRootScreen({});
    _currentWidget = _makeScreen(_current);
    _stack->addWidget(_currentWidget);
    _build();
}

KorvaneApp::~KorvaneApp() = default;

void KorvaneApp::_installLiveChannelHandlers()
{
    LiveChannel* channel = _registry.read(sessionSeamsProvider).liveChannel;
    if (!channel)
        return;
    // These callbacks stay on the channel after the view is gone, so they hold a guarded pointer
    // instead of `this`.
    QPointer<KorvaneApp> self(this);
    channel->onSettingsChanged = [self](const QMap<QString, QString>& settings) {
        if (!self)
            return;
        // Put off to the next event-loop turn so that the channel's callback returns first. The
        // settings are copied into the lambda because the reference ends with the call.
        QTimer::singleShot(0, self, [self, settings] {
            if (!self)
                return;
            SettingsNotifier& notifier = self->_registry.read(settingsProvider);
            runDetached(self->_registry.read(sentryReporterProvider), QStringLiteral("websocket"),
                        QStringLiteral("settings.applyRemote"),
                        [&notifier, settings] { return notifier.applyRemote(settings); });
        });
    };
    channel->onMaintenanceNoticeChanged = [self](const nlohmann::ordered_json& notice) {
        if (!self)
            return;
        self->_registry.read(runtimeConfigProvider).applyMaintenanceNotice(notice);
    };
}

std::optional<QString> KorvaneApp::resetTokenOf(const QUrl& address)
{
    // Full decoding turns percent escapes back into characters: "?reset_token=a%2Bb" gives "a+b".
    const QString token = QUrlQuery(address).queryItemValue(QStringLiteral("reset_token"), QUrl::FullyDecoded);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void KorvaneApp::_checkResetToken(const QUrl& startAddress)
{
    // Tested before isValid(), because an empty QUrl also counts as invalid and would be reported
    // as an error on a plain start.
    if (startAddress.isEmpty())
        return;
    // The throw for an unreadable address lands in the handler below, so it is reported like any
    // other failure and the application starts without a token.
    try {
        if (!startAddress.isValid())
            throw std::invalid_argument("The start address cannot be read");
        _resetToken = resetTokenOf(startAddress);
    } catch (const std::exception& e) {
        _registry.read(sentryReporterProvider).captureCaught(e, QStringLiteral("auth"), QStringLiteral("resetToken.parse"));
        _resetToken.reset();
    }
}

QCoro::Task<> KorvaneApp::_startup()
{
    QPointer<KorvaneApp> self(this);
    StartupSteps steps{_registry.read(themeProvider), _registry.read(settingsProvider),
                       _registry.read(runtimeConfigProvider), _registry.read(authProvider)};
    co_await runStartupTask(steps, _registry.read(sentryReporterProvider));
    if (!self)
        co_return;
    // Set before _build(), which reads it; the signal goes last, so its listeners find the new
    // screen in place.
    _startupCheckEnded = true;
    _build();
    emit startupFinished();
}

void KorvaneApp::completeResetPassword()
{
    _resetToken.reset();
    _build();
}

void KorvaneApp::_build()
{
    const AuthState& auth = _registry.read(authProvider).state();
    const VaultState& vault = _registry.read(vaultProvider).state();
    const RootScreen next = chooseRootScreen({
        .startupCheckEnded = _startupCheckEnded,
        .resetTokenPending = _resetToken.has_value(),
        .hasToken = auth.token.has_value(),
        .hasUser = auth.user.has_value(),
        .vaultSetup = auth.user && auth.user->vaultSetup,
        .vaultLocked = vault.isLocked(),
    });
    // An unchanged choice keeps the widget and whatever was entered in it. A null pointer means
    // the widget was destroyed elsewhere, so it is made again.
    if (next == _current && _currentWidget)
        return;
    QWidget* widget = _makeScreen(next);
    _stack->addWidget(widget);
    _stack->setCurrentWidget(widget);
    if (_currentWidget) {
        _stack->removeWidget(_currentWidget);
        // Deletion is deferred because the old screen may still be on the call stack: its Continue
        // button calls completeResetPassword(), which leads here.
        _currentWidget->deleteLater();
    }
    // Updated before the signal, so a slot that reads currentScreen() gets the new value.
    _current = next;
    _currentWidget = widget;
    emit screenChanged(next);
}

QWidget* KorvaneApp::_makeScreen(RootScreen screen)
{
    const QString key = rootScreenKey(screen);
    switch (screen) {
    case RootScreen::Progress:
        return new StartupProgressScreen(this);
    case RootScreen::ResetPassword: {
        auto* placeholder = new PlaceholderScreen(key, QStringLiteral("Reset password"), this);
        placeholder->setAction(QStringLiteral("Continue"), [this] { completeResetPassword(); });
        return placeholder;
    }
    case RootScreen::Login:
        return new PlaceholderScreen(key, QStringLiteral("Sign in"), this);
    case RootScreen::VaultCreate:
        return new PlaceholderScreen(key, QStringLiteral("Vault: create"), this);
    case RootScreen::VaultUnlock:
        return new PlaceholderScreen(key, QStringLiteral("Vault: unlock"), this);
    case RootScreen::Home:
        return new PlaceholderScreen(key, QStringLiteral("Home"), this);
    }
    return new PlaceholderScreen(key, key, this);
}

void KorvaneApp::_applyTheme()
{
    const bool dark = _registry.read(themeProvider).mode() == ThemeMode::Dark;
    const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
    setPalette(paletteFor(theme));
    // Only the family is replaced; size and weight stay. A theme without a family leaves the font
    // alone.
    if (!theme.fontFamily.isEmpty()) {
        QFont f = font();
        f.setFamily(theme.fontFamily);
        setFont(f);
    }
}

void KorvaneApp::_applyLocale()
{
    _localization->setLocale(
        korvane::resolveInterfaceLocale(_registry.read(appLocaleProvider).value(), korvane::systemPreferredLocales()));
}
