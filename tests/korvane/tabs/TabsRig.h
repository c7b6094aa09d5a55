#pragma once

// The tab list and its other duties (backend sessions, saved workspace tabs, assistant state) with everything
// they read from the registry: a preferences file of its own (this device's id "dev-1" already stored), an
// in-memory secure store, a recording crash reporter, a vault opener that the test locks and unlocks, and the
// REST client pointed at the fake account service (or at nothing).

#include "CrashFixtures.h"

#include "ArrangedTabs.h"
#include "FixedDeviceIds.h"
#include "VaultFixtures.h"
#include "providers/app/AppProviders.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabSessionSync.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/SavedWorkspaceTabs.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace tabs_rig {

using namespace korvane;

inline const QString kDevice = QStringLiteral("dev-1");

struct Rig {
    explicit Rig(const QString& apiUrl, const QString& token = QString())
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        _sink = sink.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        preferences->setText(QStringLiteral("kqt-private-device-id"), kDevice);
        api = std::make_unique<ApiService>(apiUrl);
        if (!token.isEmpty())
            api->setToken(token);
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry,
                    CoreFacilities{.reporter = reporter.get(),
                                   .preferences = preferences.get(),
                                   .secureStore = &secure,
                                   .api = api.get(),
                                   .deviceIdSources = &sources});
        registry->overrideWith(vaultItemOpenerProvider, static_cast<VaultItemOpener&>(vault));
        tabs = std::make_unique<ArrangedTabs>(
            TabsNotifier::Dependencies{.api = *api,
                                       .reporter = *reporter,
                                       .credentials = registry->read(hostCredentialsProvider),
                                       .hostTerminalLayout = registry->read(hostTerminalLayoutProvider)});
        registry->overrideWith(tabsProvider, static_cast<TabsNotifier&>(*tabs));
        sessions = &registry->read(tabSessionSyncProvider);
        saved = &registry->read(savedTabsProvider);
        assistant = &registry->read(tabAssistantProvider);
    }
    ~Rig()
    {
        tabs.reset();
        registry.reset();
    }

    // "feature/operation: text" of every report taken so far.
    QStringList reports() const
    {
        QStringList out;
        for (const SentryEvent& e : _sink->events)
            out << e.feature.value_or(QString()) + QLatin1Char('/') + e.operation.value_or(QString()) +
                    QStringLiteral(": ") + e.exceptionValue;
        return out;
    }
    void setAccount(std::optional<QString> id) { registry->read(workspacePersistenceAccountIdProvider).set(id); }
    void setLayout(const QString& layout) { registry->read(hostTerminalLayoutProvider).set(layout); }

    QTemporaryDir dir;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<Preferences> preferences;
    InMemorySecureStore secure;
    FixedDeviceIds sources = FixedDeviceIds::none();
    FakeVault vault;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<ProviderRegistry> registry;
    std::unique_ptr<ArrangedTabs> tabs;
    TabSessionSync* sessions = nullptr;
    SavedWorkspaceTabs* saved = nullptr;
    TabAssistant* assistant = nullptr;

private:
    RecordingSentrySink* _sink = nullptr;
};

} // namespace tabs_rig
