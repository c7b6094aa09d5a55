#pragma once

#include "l10n/AppLocale.h"
#include "providers/ProviderRegistry.h"
#include "providers/StateHolder.h"

#include <QString>

#include <optional>

// The state holders of the application shell and the single services they keep, made on first read.
//
// The composition root (host/) hands in the objects it owns (crash reporter, REST client, session seams) with
// ProviderRegistry::overrideWith before anything reads them; tests do the same with their fixtures.

class ApiService;
class AuthNotifier;
class RuntimeConfigNotifier;
class SentryReporter;
class SettingsNotifier;
class ThemeNotifier;
class VaultNotifier;
struct SessionSeams;

// The crash reporter. Default: this build's project key (none: nothing is sent), environment "production".
extern const Provider<SentryReporter> sentryReporterProvider;
// The REST client of the account service. Default: this build's API base.
extern const Provider<ApiService> apiServiceProvider;
// The facilities built elsewhere that the sign-in state and the root view drive. Default: all slots empty.
extern const Provider<SessionSeams> sessionSeamsProvider;

extern const Provider<ThemeNotifier> themeProvider;
extern const Provider<SettingsNotifier> settingsProvider;
extern const Provider<RuntimeConfigNotifier> runtimeConfigProvider;
extern const Provider<AuthNotifier> authProvider;
extern const Provider<VaultNotifier> vaultProvider;

// The interface locale chosen by the setting "application_language"; none means the operating system's.
using AppLocaleHolder = DerivedHolder<std::optional<korvane::AppLocale>>;
extern const Provider<AppLocaleHolder> appLocaleProvider;

// Navigation and layout values; each lives for the process.
extern const Provider<ValueHolder<QString>> sidebarViewProvider;          // "dashboard"
extern const Provider<ValueHolder<bool>> sidebarCollapsedProvider;        // true
extern const Provider<ValueHolder<QString>> viewLayoutProvider;           // "grid" or "list"; "grid"
extern const Provider<ValueHolder<QString>> hostTerminalLayoutProvider;   // "tabs" or "grid"; "tabs"
// The account id that keys the workspace tabs saved on this device; none while signed out.
extern const Provider<ValueHolder<std::optional<QString>>> workspacePersistenceAccountIdProvider;
