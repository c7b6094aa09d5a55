// The providers of the SSH services, declared in AppProviders.h.
#include "providers/AppProviders.h"
#include "services/AgentService.h"
#include "services/HostTestService.h"
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QCoreApplication>

namespace korvane {

// The dependencies are read inside the lambda, so initialising this constant touches no other
// provider; they are resolved when the registry is passed in.
const Provider<KnownHostsService> knownHostsServiceProvider{
    "knownHostsServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<KnownHostsService>(r.read(preferencesProvider), r.read(sentryReporterProvider));
    }};

const Provider<HostTestService> hostTestServiceProvider{
    "hostTestServiceProvider",
    [](ProviderRegistry& r) { return std::make_unique<HostTestService>(r.read(sentryReporterProvider)); }};

// The agent builds are assets beside the application.
const Provider<AgentService> agentServiceProvider{
    "agentServiceProvider", [](ProviderRegistry& r) {
        // The application directory is known only once the QCoreApplication object exists, so this
        // provider must not be read before that.
        return std::make_unique<AgentService>(r.read(sentryReporterProvider), QCoreApplication::applicationDirPath());
    }};

} // namespace korvane
