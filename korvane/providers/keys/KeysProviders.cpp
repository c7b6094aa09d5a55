/*
 * Builds the key holder on its first read from the REST client, the crash reporter and the vault
 * opener, each itself read from the registry. The holder keeps only references to the three, so
 * they must outlive it.
 */
#include "providers/keys/KeysProviders.h"

#include "providers/keys/KeysNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultProviders.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

namespace korvane {

const Provider<KeysNotifier> keysProvider{"keysProvider", [](ProviderRegistry& r) {
                                              return std::make_unique<KeysNotifier>(r.read(apiServiceProvider),
                                                                                    r.read(sentryReporterProvider),
                                                                                    r.read(vaultItemOpenerProvider));
                                          }};

} // namespace korvane
