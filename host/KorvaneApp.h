#pragma once

#include "providers/app/AppProviders.h"
#include "providers/app/RootScreen.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace korvane {

class HomeSections;
class RootStateNotifier;
class TerminalCommandRegistry;
class ThemeNotifier;

class LocalizationScope;
class ThemeScope;
class QtTranslations;

// The root view: the main window's content. It only shows: the screen that the root state holder chose
// (RootStateNotifier, which also runs start-up), in the theme and the interface language of their holders.
// Qt's own texts (standard buttons and dialogs) follow the language too.
//
// The holders are resolved once, here in the constructor. A screen widget is made when the holder publishes
// a different screen and destroyed when another takes over, so no state of one screen carries over into
// another (the two vault gates are distinct screens). The holder publishes at most once per event-loop turn.
//
// The home screen shows the sections and terminals it is handed (HomeScreen). Notices for the whole window
// (a port forward that stopped by itself, ForwardStopNotices) float at the bottom of the window over whatever
// screen is shown. The registry, the sections and the terminals must outlive the view. UI thread only.
class KorvaneApp : public QWidget {
    Q_OBJECT
public:
    KorvaneApp(ProviderRegistry& registry, const HomeSections& sections, const TerminalCommandRegistry& terminals,
               QWidget* parent = nullptr);
    ~KorvaneApp() override;

    RootScreen currentScreen() const { return _current; }
    QWidget* currentScreenWidget() const { return _currentWidget; }

signals:
    // Emitted after the shown screen changed.
    void screenChanged(RootScreen screen);

private:
    void _show();
    void _applyTheme();
    void _applyLocale();
    QWidget* _makeScreen(RootScreen screen);

    ProviderRegistry& _registry;
    const HomeSections& _sections;
    const TerminalCommandRegistry& _terminals;
    RootStateNotifier& _root;
    ThemeNotifier& _theme;
    AppLocaleHolder& _locale;
    QStackedLayout* _stack = nullptr;
    LocalizationScope* _localization = nullptr;
    ThemeScope* _themeScope = nullptr;
    std::unique_ptr<QtTranslations> _qtTranslations;
    RootScreen _current = RootScreen::Progress;
    QPointer<QWidget> _currentWidget;
};

} // namespace korvane
