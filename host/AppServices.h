#pragma once

#include "LocalPtyService.h"
#include "providers/state/ProviderRegistry.h"
#include "screens/home/HomeSections.h"
#include "services/ApiService.h"
#include "services/DeviceIdSources.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/UrlOpener.h"
#include "widgets/TerminalTabs.h"

#include <memory>

namespace korvane {

// The host's composition root: the platform's objects as members, built in declaration order and torn down
// in reverse, handed to the core through provideCore (the tests hand in their fakes the same way). The crash
// reporter comes first and goes last, so every other part can report until it is gone; the registry comes
// last and is destroyed first, so the holders it made never outlive the services they keep. Widgets receive
// references; nothing here is reachable through a global.
//
// The plug-in points are members too: the terminal tabs' shared parts (transcripts, shell writers,
// controllers and inserters by tab id) and the home screen's sections (each feature's panel and add dialogs,
// and the tab views), filled by the constructor once the registry exists. Both go after the registry's
// holders; the views that use them go before the services (main() makes them later).
//
// The local pseudo-terminal service runs the local shells; it goes after every view and holder that uses it,
// and ends the shells still running when it goes (the application quits).
//
// The tab list and its other duty holders are made right after provideCore (makeTabListDuties), so a tab
// opened or closed before the home screen's data sync starts still has its backend session and saved tabs kept. The
// live channel and the device list are the core's own (wsServiceProvider, devicesProvider), made on first read.
// The application's assistant panels: makeAiAgentPanel over the registry.
class AppAiPanels final : public AiPanelMaker {
public:
    explicit AppAiPanels(ProviderRegistry& registry)
        : _registry(registry)
    {}
    QWidget* makeAiPanel(const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent) override;

private:
    ProviderRegistry& _registry;
};

struct AppServices {
    explicit AppServices(SentryOptions crashReporterOptions);
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    SentryReporter reporter;
    Preferences preferences;
    KeychainSecureStore secureStore;
    ApiService api;
    std::unique_ptr<DeviceIdSources> deviceIdSources;
    DesktopUrlOpener urlOpener;
    LocalPtyService localPty;
    AppAiPanels aiPanels{registry}; // reads the registry only when a panel is made, once everything exists
    TerminalTabs terminalTabs{&aiPanels};
    HomeSections homeSections;
    ProviderRegistry registry;
};

// The sections of the home screen and the live view of its tabs, over `registry` and `terminalTabs` (which
// must outlive them): the one place where each feature adds its section.
void addHomeSections(HomeSections& sections, ProviderRegistry& registry, TerminalTabs& terminalTabs);

// The crash reporter's start-up options of this build: its project key, environment "production", trace
// sample rate 0.2 and profiling sample rate 0.1.
SentryOptions crashReporterOptions();

} // namespace korvane
