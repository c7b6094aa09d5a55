// The providers of the provisioning engine and of the host-access flows, declared in TeamsProviders.h.
#include "models/ConnectionDetails.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/teams/TeamsProviders.h"
#include "providers/teams/access/GrantDialogFlows.h"
#include "providers/teams/access/HostAccessEngine.h"
#include "providers/teams/access/HostAccessFlows.h"
#include "providers/teams/access/MemberKeyPins.h"
#include "services/ApiService.h"
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/provisioning/MacosAccess.h"
#include "services/provisioning/RemoteHostUserService.h"
#include "services/provisioning/WindowsAccess.h"

namespace korvane {

// Reads nothing from the registry, so other factories can depend on it without any risk of a
// cycle.
const Provider<MacosAccess> macosAccessProvider{"macosAccessProvider",
                                                [](ProviderRegistry&) { return std::make_unique<MacosAccess>(); }};
const Provider<WindowsAccess> windowsAccessProvider{
    "windowsAccessProvider", [](ProviderRegistry&) { return std::make_unique<WindowsAccess>(); }};

// Gathers what the engine's host work needs. The two platform helpers go in as pointers and the
// other services straight from their reads, while the crypto service is handed over as a callable
// because it becomes ready asynchronously.
const Provider<RemoteHostUserService> remoteHostUserServiceProvider{
    "remoteHostUserServiceProvider", [](ProviderRegistry& r) {
        // Taken as a pointer so that the lambda below captures the holder itself and not the
        // registry reference, which is a parameter of this factory. The holder has to outlive the
        // service, since the lambda uses it on each call.
        SodiumCryptoHolder* crypto = &r.read(sodiumCryptoServiceProvider);
        // Designated initializers must follow the order in which Dependencies declares its
        // members, so a new dependency has to be inserted at the matching place. Calling future()
        // inside the lambda leaves the wait for the crypto service to the moment it is needed, and
        // this factory stays synchronous.
        return std::make_unique<RemoteHostUserService>(RemoteHostUserService::Dependencies{
            .reporter = r.read(sentryReporterProvider),
            .api = r.read(apiServiceProvider),
            .knownHosts = r.read(knownHostsServiceProvider),
            .crypto = [crypto]() { return crypto->future(); },
            .macos = &r.read(macosAccessProvider),
            .windows = &r.read(windowsAccessProvider),
        });
    }};

// The return type is spelled out because the lambda would otherwise deduce a pointer to
// RemoteHostAccessEngine; readers of this provider see only the HostAccessEngine interface.
const Provider<HostAccessEngine> hostAccessEngineProvider{
    "hostAccessEngineProvider", [](ProviderRegistry& r) -> std::unique_ptr<HostAccessEngine> {
        HostCredentials* credentials = &r.read(hostCredentialsProvider);
        // Credentials are looked up per host when the engine asks, not when it is built. The
        // pointer is captured by value: a reference to the local variable would dangle once this
        // factory returns.
        return std::make_unique<RemoteHostAccessEngine>(
            r.read(remoteHostUserServiceProvider),
            [credentials](Host host) { return credentials->forHost(std::move(host)); });
    }};

// The pins get a way to ask who is signed in, not a user fixed at construction. After a sign-out
// or a change of account the next call sees the new state, with no need to rebuild the object.
const Provider<MemberKeyPins> memberKeyPinsProvider{"memberKeyPinsProvider", [](ProviderRegistry& r) {
                                                        AuthNotifier* auth = &r.read(authProvider);
                                                        return std::make_unique<MemberKeyPins>(
                                                            r.read(preferencesProvider),
                                                            [auth]() -> std::optional<MemberKeyPins::SignedIn> {
                                                                const auto& user = auth->state().user;
                                                                // With nobody signed in the answer is nullopt, so
                                                                // MemberKeyPins has to handle having no user.
                                                                if (!user)
                                                                    return std::nullopt;
                                                                return MemberKeyPins::SignedIn{user->id, user->email};
                                                            });
                                                    }};

// Sits above the engine: reading it reads the engine, which in turn reads the host user service
// and the credentials. None of those factories may read this provider back, or creation would run
// in a circle.
const Provider<HostAccessFlows> hostAccessFlowsProvider{"hostAccessFlowsProvider", [](ProviderRegistry& r) {
                                                            return std::make_unique<HostAccessFlows>(
                                                                HostAccessFlows::Dependencies{
                                                                    .api = r.read(apiServiceProvider),
                                                                    .reporter = r.read(sentryReporterProvider),
                                                                    .engine = r.read(hostAccessEngineProvider),
                                                                    .hosts = r.read(hostsProvider),
                                                                    .pins = r.read(memberKeyPinsProvider),
                                                                });
                                                        }};

// Top of the chain, as it takes both the engine and the flows built on it. Both come from the same
// hostAccessEngineProvider that the flows read, so replacing the engine there changes it for the
// dialogs and the flows together.
const Provider<GrantDialogFlows> grantDialogFlowsProvider{"grantDialogFlowsProvider", [](ProviderRegistry& r) {
                                                              return std::make_unique<GrantDialogFlows>(
                                                                  GrantDialogFlows::Dependencies{
                                                                      .api = r.read(apiServiceProvider),
                                                                      .hosts = r.read(hostsProvider),
                                                                      .engine = r.read(hostAccessEngineProvider),
                                                                      .flows = r.read(hostAccessFlowsProvider),
                                                                  });
                                                          }};

} // namespace korvane
