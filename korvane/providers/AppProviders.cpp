/*
 * Wires the application core: each provider pairs a name with a factory that reads what it needs
 * from the registry and builds one object from it. Because the reads happen inside the factories,
 * the definitions may stand in any order, and an override given before the first read reaches the
 * dependents too. The factories must not form a cycle, as each reads its dependencies before its
 * own object exists.
 */
#include "providers/AppProviders.h"

#include "config/AppConfig.h"
#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "providers/SessionSeams.h"
#include "providers/SettingsNotifier.h"
#include "providers/ThemeNotifier.h"
#include "providers/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"

namespace {

// Makes a factory that starts a holder at `initial`. T is deduced from the argument, whose type
// must therefore match the provider's exactly: a QStringLiteral gives QString, `true` gives bool.
template <typename T>
typename Provider<ValueHolder<T>>::Factory valueHolder(T initial)
{
    // Captured by value, since the factory runs long after the argument is gone.
    return [initial](ProviderRegistry&) { return std::make_unique<ValueHolder<T>>(initial); };
}

} // namespace

const Provider<Preferences> preferencesProvider{
    "preferencesProvider", [](ProviderRegistry&) { return std::make_unique<Preferences>(); }};

// The concrete store is returned as a pointer to the base class, so readers depend on SecureStore
// alone and an override can supply another implementation.
const Provider<SecureStore> secureStoreProvider{
    "secureStoreProvider",
    [](ProviderRegistry&) -> std::unique_ptr<SecureStore> { return std::make_unique<KeychainSecureStore>(); }};

const Provider<UrlOpener> urlOpenerProvider{
    "urlOpenerProvider",
    [](ProviderRegistry&) -> std::unique_ptr<UrlOpener> { return std::make_unique<DesktopUrlOpener>(); }};

const Provider<StorageService> storageServiceProvider{
    "storageServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<StorageService>(r.read(preferencesProvider), r.read(secureStoreProvider));
    }};

const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider{
    "networkDeviceIdServiceProvider", [](ProviderRegistry& r) {
        // Looked up now, while the registry is at hand. The failure callback keeps the bare
        // pointer, so the reporter must outlive the device id service.
        SentryReporter* reporter = &r.read(sentryReporterProvider);
        return std::make_unique<NetworkDeviceIdService>(
            r.read(preferencesProvider), makePlatformDeviceIdSources(),
            [reporter](std::exception_ptr error, const QString& feature, const QString& operation) {
                reporter->captureCaught(std::move(error), feature, operation);
            });
    }};

const Provider<SentryReporter> sentryReporterProvider{
    "sentryReporterProvider", [](ProviderRegistry&) {
        SentryOptions options;
        options.dsn = AppConfig::sentryDsn();
        return std::make_unique<SentryReporter>(options);
    }};

const Provider<ApiService> apiServiceProvider{
    "apiServiceProvider", [](ProviderRegistry&) { return std::make_unique<ApiService>(AppConfig::apiUrl()); }};

const Provider<SessionSeams> sessionSeamsProvider{
    "sessionSeamsProvider", [](ProviderRegistry&) { return std::make_unique<SessionSeams>(); }};

const Provider<ThemeNotifier> themeProvider{
    "themeProvider", [](ProviderRegistry& r) { return std::make_unique<ThemeNotifier>(r.read(storageServiceProvider)); }};

const Provider<SettingsNotifier> settingsProvider{
    "settingsProvider", [](ProviderRegistry& r) {
        return std::make_unique<SettingsNotifier>(r.read(apiServiceProvider), r.read(storageServiceProvider),
                                                  r.read(themeProvider), r.read(hostTerminalLayoutProvider),
                                                  r.read(sentryReporterProvider));
    }};

const Provider<RuntimeConfigNotifier> runtimeConfigProvider{
    "runtimeConfigProvider", [](ProviderRegistry& r) {
        // The base address is taken from the client itself and not from AppConfig, so that an
        // overridden client gets defaults that match its own address.
        ApiService& api = r.read(apiServiceProvider);
        return std::make_unique<RuntimeConfigNotifier>(
            api, r.read(sentryReporterProvider), api.baseUrl(),
            RuntimeConfig::defaultsFor(api.baseUrl(), AppConfig::webAppUrl(), AppConfig::downloadUrl()));
    }};

const Provider<VaultNotifier> vaultProvider{
    "vaultProvider", [](ProviderRegistry&) { return std::make_unique<VaultNotifier>(); }};

const Provider<AuthNotifier> authProvider{
    "authProvider", [](ProviderRegistry& r) {
        return std::make_unique<AuthNotifier>(r.read(apiServiceProvider), r.read(storageServiceProvider),
                                              r.read(networkDeviceIdServiceProvider), r.read(vaultProvider),
                                              r.read(workspacePersistenceAccountIdProvider),
                                              r.read(sentryReporterProvider), r.read(sessionSeamsProvider));
    }};

const Provider<AppLocaleHolder> appLocaleProvider{
    "appLocaleProvider", [](ProviderRegistry& r) {
        SettingsNotifier& settings = r.read(settingsProvider);
        // The function holds the settings holder by reference and looks the value up on each call,
        // so it sees the current setting; the settings holder must outlive this one.
        return std::make_unique<AppLocaleHolder>(
            [&settings]() -> std::optional<korvane::AppLocale> {
                return korvane::localeFromApplicationLanguage(settings.state().value(QStringLiteral("application_language")));
            },
            settings);
    }};

const Provider<ValueHolder<QString>> sidebarViewProvider{"sidebarViewProvider", valueHolder(QStringLiteral("dashboard"))};
const Provider<ValueHolder<bool>> sidebarCollapsedProvider{"sidebarCollapsedProvider", valueHolder(true)};
const Provider<ValueHolder<QString>> viewLayoutProvider{"viewLayoutProvider", valueHolder(QStringLiteral("grid"))};
const Provider<ValueHolder<QString>> hostTerminalLayoutProvider{"hostTerminalLayoutProvider",
                                                                valueHolder(QStringLiteral("tabs"))};
// The empty optional is spelled out because std::nullopt alone would make T std::nullopt_t, and
// the factory would no longer fit this provider.
const Provider<ValueHolder<std::optional<QString>>> workspacePersistenceAccountIdProvider{
    "workspacePersistenceAccountIdProvider", valueHolder(std::optional<QString>{})};
