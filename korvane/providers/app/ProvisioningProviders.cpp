// The provider of the provisioning engine, declared in AppProviders.h.
#include "models/ConnectionDetails.h"
#include "providers/app/AppProviders.h"
#include "providers/tabs/HostCredentials.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/KnownHostsService.h"
#include "services/SodiumCryptoService.h"
#include "services/provisioning/RemoteHostUserService.h"

namespace korvane {

const Provider<RemoteHostUserService> remoteHostUserServiceProvider{
    "remoteHostUserServiceProvider", [](ProviderRegistry& r) {
        // The lambda below keeps a plain pointer, so the credentials holder has to outlive the
        // service; reading it here, before the service exists, puts the two in that order.
        HostCredentials* credentials = &r.read(hostCredentialsProvider);
        // Only the holder is fetched now. future() is asked at each use, so the service can be
        // built before the crypto is ready.
        SodiumCryptoHolder* crypto = &r.read(sodiumCryptoServiceProvider);
        return std::make_unique<RemoteHostUserService>(RemoteHostUserService::Parts{
            .reporter = r.read(sentryReporterProvider),
            .api = r.read(apiServiceProvider),
            .openCredentials = [credentials](Json hostJson) { return credentials->forHost(std::move(hostJson)); },
            .knownHosts = r.read(knownHostsServiceProvider),
            .crypto = [crypto]() { return crypto->future(); },
        });
    }};

} // namespace korvane
