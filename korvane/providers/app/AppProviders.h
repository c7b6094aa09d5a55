#pragma once

#include "providers/assistant/AssistantProviders.h"
#include "providers/auth/AuthProviders.h"
#include "providers/devices/DevicesProviders.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/home/HomeProviders.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/snippets/SnippetsProviders.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/teams/TeamsProviders.h"
#include "providers/vault/VaultProviders.h"
#include "providers/workspaces/WorkspacesProviders.h"
#include "services/KnownHostsService.h"

namespace korvane {

// The composition root of the application core. Each feature declares its providers in its own
// <Feature>Providers.h (included above, so a screen or a test that puts features together reads them all from
// here) and defines them beside its holders; this folder wires what crosses features upwards (the live channel,
// the sign-in state, the host store, the saved workspace tabs, the root state) and hands the core its facilities.
// No feature folder includes this one.

class DevicesNotifier;
class LocalPty;
class RootStateNotifier;
class TabsNotifier;
class TerminalContextRegistry;
class TerminalInputService;

// What the application core takes from outside. Nothing is owned: the caller keeps every object alive longer
// than the registry. A null facility is not provided: reading its provider fails with ProviderError, except
// for the last three: a null live channel or tab list is the real one made from the registry, and the device
// list may be missing from a build (the steps that would use it are left out and logged).
struct CoreFacilities {
    SentryReporter* reporter = nullptr;
    Preferences* preferences = nullptr;
    SecureStore* secureStore = nullptr;
    ApiService* api = nullptr;
    DeviceIdSources* deviceIdSources = nullptr;
    UrlOpener* urlOpener = nullptr;
    WebSocketService* liveChannel = nullptr;
    TabsNotifier* tabs = nullptr;
    DevicesNotifier* devices = nullptr;
    // The one host-key question of the program (the trust dialog), behind hostKeyGateProvider; none: no gate.
    HostKeyAsk hostKeyAsk;
    // The open tabs' transcripts and shell writers (the root's TerminalTabs); none: no tab sessions.
    TerminalContextRegistry* transcripts = nullptr;
    TerminalInputService* writers = nullptr;
    // The host application's local pseudo-terminal service (local shells); none: not provided.
    LocalPty* localPty = nullptr;
};

// Hands the facilities to a fresh registry (before anything read it). The one place where the core is wired:
// the host calls it with the platform's objects, the tests with their fakes.
void provideCore(ProviderRegistry& registry, const CoreFacilities& facilities);

// Makes the tab list and its three other duty holders (TabsProviders.h) now, after everything they use (so the
// registry destroys them first). The composition root calls it right after provideCore; a test that builds its
// own tab list (an override, which must come before) reads the holders itself.
void makeTabListDuties(ProviderRegistry& registry);

// What the root view shows: the start-up task, the pending reset token and the screen choice.
extern const Provider<RootStateNotifier> rootStateProvider;

} // namespace korvane
