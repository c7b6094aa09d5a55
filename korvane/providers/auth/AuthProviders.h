#pragma once

#include "providers/auth/LoginFlow.h"
#include "providers/platform/PlatformProviders.h"

#include <QString>

#include <optional>

namespace korvane {

class AuthNotifier;

// The sign-in state holder (made in providers/app: signing out also empties the tab list and locks the vault).
extern const Provider<AuthNotifier> authProvider;
// The account id that keys the workspace tabs saved on this device; none while signed out. The sign-in state
// holder sets it.
extern const Provider<ValueHolder<std::optional<QString>>> workspacePersistenceAccountIdProvider;

// What the sign-in screen's flow depends on, read from the registry.
LoginFlow::Dependencies loginFlowDependencies(ProviderRegistry& registry);

} // namespace korvane
