/*
 * Creates the account id provider with no id in it, and collects from the registry what a
 * LoginFlow works with.
 */
#include "providers/auth/AuthProviders.h"

#include "providers/auth/AuthNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsProviders.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"

namespace korvane {

const Provider<ValueHolder<std::optional<QString>>> workspacePersistenceAccountIdProvider{
    "workspacePersistenceAccountIdProvider", valueHolder(std::optional<QString>{})};

LoginFlow::Dependencies loginFlowDependencies(ProviderRegistry& registry)
{
    // Only the opener goes through tryRead, since its pointer may be null; googleSignIn then
    // answers with browserMissing.
    return {
        .auth = registry.read(authProvider),
        .runtimeConfig = registry.read(runtimeConfigProvider),
        .reporter = registry.read(sentryReporterProvider),
        .urlOpener = registry.tryRead(urlOpenerProvider),
    };
}

} // namespace korvane
