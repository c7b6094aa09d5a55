/*
 * Builds the main window's content and swaps its single screen widget as the root state changes.
 * The constructor sets up language and theme, then makes the first screen itself; from then on the
 * holders' changed signals drive _show, _applyTheme and _applyLocale. Each of these slots reads
 * the current value from its holder, since the signal is used without arguments. A swap goes
 * through _makeScreen, which maps the root state to a new widget parented to the view.
 */
#include "KorvaneApp.h"

#include "PlaceholderScreen.h"
#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "l10n/QtTranslations.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/forwarding/ForwardStopNotices.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/settings/ThemeNotifier.h"
#include "screens/auth/LoginScreen.h"
#include "screens/auth/ResetPasswordScreen.h"
#include "screens/home/HomeScreen.h"
#include "screens/vault/VaultGateScreen.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/EnterPressesButtons.h"
#include "widgets/common/SnackBar.h"

#include <QApplication>
#include <QStackedLayout>

namespace korvane {

namespace {

// Long enough to read a rule's name and the reason.
constexpr int kForwardStopNoticeMs = 8000;

} // namespace

KorvaneApp::KorvaneApp(ProviderRegistry& registry, const HomeSections& sections,
                       const TerminalCommandRegistry& terminals, QWidget* parent)
    : QWidget(parent)
    , _registry(registry)
    , _sections(sections)
    , _terminals(terminals)
    , _root(registry.read(rootStateProvider))
    , _theme(registry.read(themeProvider))
    , _locale(registry.read(appLocaleProvider))
    , _qtTranslations(std::make_unique<QtTranslations>())
{
    setObjectName(QStringLiteral("korvane-app"));
    // Buttons outside dialogs answer Enter as they answer Space (sidebar, headers, toolbars, toasts).
    qApp->installEventFilter(new EnterPressesButtons(this));
    setWindowTitle(QStringLiteral("Korvane"));
    setAutoFillBackground(true);
    _stack = new QStackedLayout(this);
    // The scope must exist before the connections below: _applyLocale uses _localization without a
    // null check, and the notice text is looked up through this widget.
    const AppLocale locale = resolveInterfaceLocale(_locale.value(), systemPreferredLocales());
    _localization = new LocalizationScope(locale, this);
    _qtTranslations->apply(locale);

    connect(&_root, &StateHolderBase::changed, this, &KorvaneApp::_show);
    // A port forward that stopped by itself is told wherever the user is, on every screen.
    connect(&registry.read(forwardStopNoticesProvider), &ForwardStopNotices::stopped, this,
            [this](const ForwardStop& stop) {
                showSnack(this, forwardStopText(stop, AppLocalizations::of(this)), kForwardStopNoticeMs);
            });
    connect(&_theme, &StateHolderBase::changed, this, &KorvaneApp::_applyTheme);
    connect(&_locale, &StateHolderBase::changed, this, &KorvaneApp::_applyLocale);

    _applyTheme();
    // The first screen bypasses _show, so no screenChanged is emitted for it; the stacked layout
    // makes the first widget added its current one.
    _current = _root.state().screen;
    _currentWidget = _makeScreen(_current);
    _stack->addWidget(_currentWidget);
}

KorvaneApp::~KorvaneApp() = default;

void KorvaneApp::_show()
{
    const RootScreen next = _root.state().screen;
    // A change that leaves the screen value the same keeps the widget, with whatever the user has
    // typed into it.
    if (next == _current && _currentWidget)
        return;
    QWidget* widget = _makeScreen(next);
    _stack->addWidget(widget);
    _stack->setCurrentWidget(widget);
    widget->setFocus(Qt::OtherFocusReason); // the screen's first field
    // The old widget leaves the stack only after the new one is current, so the window is never
    // without a screen. Its deletion waits for the event loop, because one of its own handlers may
    // still be on the call stack.
    if (_currentWidget) {
        _stack->removeWidget(_currentWidget);
        _currentWidget->deleteLater();
    }
    // Both members are updated before the signal, so a slot that calls currentScreen() or
    // currentScreenWidget() gets the new screen.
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
        // The callback holds the state holder, not the view. The token is read once, as the screen
        // is made; without one the screen gets an empty string.
        RootStateNotifier* root = &_root;
        return new ResetPasswordScreen(
            _registry, _root.state().pendingResetToken.value_or(QString()), [root] { root->completeResetPassword(); },
            this);
    }
    case RootScreen::Login:
        return new LoginScreen(_registry, this);
    case RootScreen::VaultCreate:
        return new VaultGateScreen(_registry, VaultGateMode::create, this);
    case RootScreen::VaultUnlock:
        return new VaultGateScreen(_registry, VaultGateMode::unlock, this);
    case RootScreen::Home:
        return new HomeScreen(_registry, _sections, _terminals, this);
    }
    // Reached only by a value that has no case above; the key then serves as both texts of the
    // placeholder.
    return new PlaceholderScreen(key, key, this);
}

void KorvaneApp::_applyTheme()
{
    const AppTheme theme = _theme.mode() == ThemeMode::Dark ? buildDarkTheme() : buildLightTheme();
    // The constructor's call creates the scope; later calls hand the new theme to that same one.
    if (_themeScope)
        _themeScope->setTheme(theme);
    else
        _themeScope = new ThemeScope(theme, this); // palette, interface font and style sheet of the theme
}

void KorvaneApp::_applyLocale()
{
    // The system's languages are asked for again on each change, and both receivers get the same
    // resolved locale, so Qt's texts cannot differ in language from the app's choice.
    const AppLocale locale = resolveInterfaceLocale(_locale.value(), systemPreferredLocales());
    _localization->setLocale(locale);
    _qtTranslations->apply(locale);
}

} // namespace korvane
