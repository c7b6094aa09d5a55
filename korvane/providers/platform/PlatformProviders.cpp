/*
 * Defines the providers through which the program reaches its services. Those given only a name
 * have no factory and must be handed in before they are read; the others carry a factory that
 * reads what the service needs from the same registry, so one read makes the dependencies in turn.
 * The navigation values at the end are plain holders with a start value.
 */
#include "providers/platform/PlatformProviders.h"

#include "services/AgentService.h"
#include "services/ApiService.h"
#include "services/DeviceIdSources.h"
#include "services/HostTestService.h"
#include "services/KnownHostsService.h"
#include "services/LocalPty.h"
#include "services/LocalUserVerification.h"
#include "services/LogService.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/UrlOpener.h"
#include "services/WebPortalService.h"
#include "services/WebSocketService.h"
#include "services/ssh/HostKeyGate.h"

#include <QCoreApplication>

namespace korvane {

const Provider<Preferences> preferencesProvider{"preferencesProvider"};
const Provider<SecureStore> secureStoreProvider{"secureStoreProvider"};
const Provider<DeviceIdSources> deviceIdSourcesProvider{"deviceIdSourcesProvider"};
const Provider<UrlOpener> urlOpenerProvider{"urlOpenerProvider"};
const Provider<SentryReporter> sentryReporterProvider{"sentryReporterProvider"};
const Provider<ApiService> apiServiceProvider{"apiServiceProvider"};
const Provider<LocalPty> localPtyProvider{"localPtyProvider"};

// The factory names other providers only inside its body, which runs at a read, so the order in
// which the globals of different source files are initialised does not matter to it.
const Provider<StorageService> storageServiceProvider{"storageServiceProvider", [](ProviderRegistry& r) {
                                                          return std::make_unique<StorageService>(
                                                              r.read(preferencesProvider), r.read(secureStoreProvider));
                                                      }};

const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider{
    "networkDeviceIdServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<NetworkDeviceIdService>(r.read(preferencesProvider), r.read(deviceIdSourcesProvider),
                                                        r.read(sentryReporterProvider));
    }};

const Provider<SodiumCryptoHolder> sodiumCryptoServiceProvider{
    "sodiumCryptoServiceProvider", [](ProviderRegistry&) {
        auto holder = std::make_unique<SodiumCryptoHolder>();
        // A constructor that throws does so inside the coroutine, so the exception stays in the
        // task and does not escape this factory. The coroutine captures nothing and so does not
        // depend on the lambda object outliving its waits; a capture added here would.
        holder->load([]() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> {
            co_return std::make_shared<const SodiumCryptoService>();
        });
        return holder;
    }};

const Provider<LocalUserVerification> localUserVerificationProvider{
    "localUserVerificationProvider", [](ProviderRegistry&) { return std::make_unique<NoLocalUserVerification>(); }};

const Provider<LogService> logServiceProvider{
    "logServiceProvider", [](ProviderRegistry& r) { return std::make_unique<LogService>(r.read(apiServiceProvider)); }};

const Provider<TeamRuntimeAuditService> teamRuntimeAuditServiceProvider{
    "teamRuntimeAuditServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<TeamRuntimeAuditService>(r.read(apiServiceProvider), r.read(sentryReporterProvider));
    }};

// Arguments of one call are evaluated in no fixed order, so when several of these facilities were
// not handed in, the ProviderError may name any one of them.
const Provider<WebPortalService> webPortalServiceProvider{"webPortalServiceProvider", [](ProviderRegistry& r) {
                                                              return std::make_unique<WebPortalService>(
                                                                  r.read(apiServiceProvider), r.read(urlOpenerProvider),
                                                                  r.read(sentryReporterProvider));
                                                          }};

const Provider<KnownHostsService> knownHostsServiceProvider{
    "knownHostsServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<KnownHostsService>(r.read(preferencesProvider), r.read(sentryReporterProvider));
    }};

const Provider<HostKeyGate> hostKeyGateProvider{"hostKeyGateProvider"};

const Provider<HostTestService> hostTestServiceProvider{
    "hostTestServiceProvider",
    [](ProviderRegistry& r) { return std::make_unique<HostTestService>(r.read(sentryReporterProvider)); }};

// The agent builds are assets beside the application.
const Provider<AgentService> agentServiceProvider{
    "agentServiceProvider", [](ProviderRegistry& r) {
        // applicationDirPath() gives an empty path until a QCoreApplication exists, so the first
        // read must come after the application object is made.
        return std::make_unique<AgentService>(r.read(sentryReporterProvider), QCoreApplication::applicationDirPath());
    }};

// The start value is kept in the factory and each run makes a new holder, so a second registry
// begins at dashboard again whatever the first was changed to.
const Provider<ValueHolder<Section>> sidebarViewProvider{"sidebarViewProvider", valueHolder(Section::dashboard)};
const Provider<ValueHolder<bool>> sidebarCollapsedProvider{"sidebarCollapsedProvider", valueHolder(true)};
// The literal has to be a QString: from a bare "grid", valueHolder would deduce a character
// pointer and its factory would not fit this provider.
const Provider<ValueHolder<QString>> viewLayoutProvider{"viewLayoutProvider", valueHolder(QStringLiteral("grid"))};

} // namespace korvane
