#pragma once

#include "l10n/AppLocale.h"
#include "providers/ProviderRegistry.h"
#include "providers/StateHolder.h"

#include <QString>

#include <optional>

// Every provider of the application core in one place: the platform facilities, the single services and the
// state holders of the application shell, each made on first read from the registry. (The event log and the
// private-network providers sit with their small services in EventLogProviders.h.)
//
// The composition root (host/) hands in the objects it owns (crash reporter, REST client, session seams) with
// ProviderRegistry::overrideWith before anything reads them; tests override the platform facilities
// (preferences file, secure store, device-identity sources) and the services with their fixtures the same way.

class ApiService;
class AuthNotifier;
class NetworkDeviceIdService;
class Preferences;
class RuntimeConfigNotifier;
class SecureStore;
class SentryReporter;
class SettingsNotifier;
class StorageService;
class ThemeNotifier;
class UrlOpener;
class VaultNotifier;
struct SessionSeams;

// ---- platform facilities and single services

// The user's preferences file of this program.
extern const Provider<Preferences> preferencesProvider;
// The platform's secure store (qtkeychain).
extern const Provider<SecureStore> secureStoreProvider;
// Local storage over the two above.
extern const Provider<StorageService> storageServiceProvider;
// This computer's device id, from the platform's sources; failures to look up a part go to the crash reporter.
extern const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider;

// The default browser; opens only http and https addresses.
extern const Provider<UrlOpener> urlOpenerProvider;

// The crash reporter. Default: this build's project key (none: nothing is sent), environment "production".
extern const Provider<SentryReporter> sentryReporterProvider;
// The REST client of the account service. Default: this build's API base.
extern const Provider<ApiService> apiServiceProvider;
// The facilities built elsewhere that the sign-in state and the root view drive. Default: all slots empty.
extern const Provider<SessionSeams> sessionSeamsProvider;

// ---- state holders of the application shell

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
