#pragma once
// A provider registry as the home screen has it, with the tab list arranged directly by the test, the
// preferences in a temporary file and the REST client pointed at `apiUrl` (a closed port unless a test needs
// the service).

#include "CrashFixtures.h"

#include "FixedDeviceIds.h"
#include "providers/AppProviders.h"
#include "providers/TabsNotifier.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QTemporaryDir>

#include <memory>

namespace korvane::testing {

class ArrangedTabs final : public TabsNotifier {
public:
    using TabsNotifier::TabsNotifier;
    void arrange(TabsState s) { publish(std::move(s)); }
};

struct ViewRegistry {
    explicit ViewRegistry(const QString& apiUrl = QStringLiteral("http://127.0.0.1:9/api"))
    {
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        api = std::make_unique<ApiService>(apiUrl);
        preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry,
                    CoreFacilities{.reporter = reporter.get(),
                                   .preferences = preferences.get(),
                                   .secureStore = &secure,
                                   .api = api.get(),
                                   .deviceIdSources = &ids});
        tabs = std::make_unique<ArrangedTabs>(*api, *registry);
        registry->overrideWith(tabsProvider, static_cast<TabsNotifier&>(*tabs));
    }
    // The tab list first (it reads the registry's holders), then the registry.
    ~ViewRegistry()
    {
        tabs.reset();
        registry.reset();
    }

    QTemporaryDir dir;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<Preferences> preferences;
    InMemorySecureStore secure;
    FixedDeviceIds ids;
    std::unique_ptr<ProviderRegistry> registry;
    std::unique_ptr<ArrangedTabs> tabs;
};

} // namespace korvane::testing
