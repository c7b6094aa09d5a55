/*
 * Puts together the holders for settings, theme, runtime configuration, locale and updates.
 * Reading the settings also makes the theme and layout holders they write to, and the locale is
 * derived from the settings. The factories leave the theme, settings and configuration at their
 * start values; loading them is a separate call on the holder.
 */
#include "providers/settings/SettingsProviders.h"

#include "config/AppConfig.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/settings/UpdateNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UpdateCheck.h"
#include "services/UrlOpener.h"

namespace korvane {

const Provider<ThemeNotifier> themeProvider{"themeProvider", [](ProviderRegistry& r) {
                                                return std::make_unique<ThemeNotifier>(r.read(storageServiceProvider));
                                            }};

// hostTerminalLayoutProvider is defined further down, which works because the factory runs at a
// read; no read may happen while globals are still being initialised.
const Provider<SettingsNotifier> settingsProvider{"settingsProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<SettingsNotifier>(
                                                          r.read(apiServiceProvider), r.read(storageServiceProvider),
                                                          r.read(themeProvider), r.read(hostTerminalLayoutProvider),
                                                          r.read(sentryReporterProvider));
                                                  }};

const Provider<RuntimeConfigNotifier> runtimeConfigProvider{
    "runtimeConfigProvider", [](ProviderRegistry& r) {
        ApiService& api = r.read(apiServiceProvider);
        // One base address serves both the defaults and the holder, which passes it on again when
        // load() reads the document, so the two are derived from the same base.
        return std::make_unique<RuntimeConfigNotifier>(
            api, r.read(sentryReporterProvider), api.baseUrl(),
            RuntimeConfig::defaultsFor(api.baseUrl(), AppConfig::webAppUrl(), AppConfig::downloadUrl()));
    }};

const Provider<AppLocaleHolder> appLocaleProvider{
    "appLocaleProvider", [](ProviderRegistry& r) {
        SettingsNotifier& settings = r.read(settingsProvider);
        return std::make_unique<AppLocaleHolder>(
            [&settings]() -> std::optional<AppLocale> {
                // The settings holder is captured by reference and must outlive this one. A
                // missing key is looked up as an empty string, the same as a setting stored empty.
                return localeFromApplicationLanguage(settings.state().value(QStringLiteral("application_language")));
            },
            settings);
    }};

const Provider<ValueHolder<QString>> hostTerminalLayoutProvider{"hostTerminalLayoutProvider",
                                                                valueHolder(QStringLiteral("tabs"))};

const Provider<UpdateCheck> updateCheckProvider{
    "updateCheckProvider",
    [](ProviderRegistry& r) { return std::make_unique<UpdateCheck>(r.read(apiServiceProvider).baseUrl()); }};

const Provider<UpdateNotifier> updateProvider{
    "updateProvider", [](ProviderRegistry& r) {
        // Needs the browser, the crash reporter and, through updateCheckProvider, the REST client,
        // so a test that only shows the version still has to hand in all three.
        auto notifier = std::make_unique<UpdateNotifier>(r.read(updateCheckProvider), r.read(urlOpenerProvider),
                                                         AppConfig::downloadUrl(), r.read(sentryReporterProvider));
        notifier->readInstalledVersion(); // the footer's version shows from the first frame
        return notifier;
    }};

} // namespace korvane
