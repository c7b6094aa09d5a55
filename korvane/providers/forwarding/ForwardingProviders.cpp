// The providers of port forwarding's rules and of the panel's view of the forwarding service (declared in
// AppProviders.h).

#include "providers/app/AppProviders.h"
#include "providers/forwarding/PortForwardControl.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

namespace korvane {

const Provider<PortForwardingNotifier> portForwardingProvider{
    "portForwardingProvider", [](ProviderRegistry& r) {
        return std::make_unique<PortForwardingNotifier>(r.read(apiServiceProvider), r.read(sentryReporterProvider),
                                                        r.read(vaultItemOpenerProvider));
    }};

const Provider<PortForwardControl> portForwardControlProvider{"portForwardControlProvider"};

} // namespace korvane
