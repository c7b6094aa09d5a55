// The providers of the SSH services, declared in AppProviders.h.
#include "providers/AppProviders.h"
#include "services/HostTestService.h"
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

namespace korvane {

const Provider<KnownHostsService> knownHostsServiceProvider{
    "knownHostsServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<KnownHostsService>(r.read(preferencesProvider), r.read(sentryReporterProvider));
    }};

const Provider<HostTestService> hostTestServiceProvider{
    "hostTestServiceProvider",
    [](ProviderRegistry& r) { return std::make_unique<HostTestService>(r.read(sentryReporterProvider)); }};

} // namespace korvane
