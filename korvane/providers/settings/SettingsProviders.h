#pragma once

#include "l10n/AppLocale.h"
#include "providers/platform/PlatformProviders.h"

#include <QString>

#include <optional>

namespace korvane {

class RuntimeConfigNotifier;
class SettingsNotifier;
class ThemeNotifier;
class UpdateCheck;
class UpdateNotifier;

// The providers of the settings, the theme, the runtime configuration and the update check.

extern const Provider<ThemeNotifier> themeProvider;
extern const Provider<SettingsNotifier> settingsProvider;
extern const Provider<RuntimeConfigNotifier> runtimeConfigProvider;

// The interface locale chosen by the setting "application_language"; none means the operating system's.
using AppLocaleHolder = DerivedHolder<std::optional<AppLocale>>;
extern const Provider<AppLocaleHolder> appLocaleProvider;

// How a host's terminals are laid out, "tabs" or "grid"; "tabs". The settings holder keeps it; lives for the process.
extern const Provider<ValueHolder<QString>> hostTerminalLayoutProvider;

// The version manifest and this program's version; the update state, with the installed version read. Reading it
// sends no request: the views that show it start the check of the start (UpdateNotifier::checkAtStart), the home
// screen after its first frame.
extern const Provider<UpdateCheck> updateCheckProvider;
extern const Provider<UpdateNotifier> updateProvider;

} // namespace korvane
