#pragma once

#include "providers/platform/PlatformProviders.h"

namespace korvane {

class GrantDialogFlows;
class HostAccessEngine;
class HostAccessFlows;
class MacosAccess;
class MemberKeyPins;
class RemoteHostUserService;
class WindowsAccess;

// Every change asks the teams section to reload its list and the open team's members; the value means nothing.
extern const Provider<ValueHolder<int>> teamsRefreshProvider;
// Every change makes the teams section start afresh at its list (after a team was created).
extern const Provider<ValueHolder<int>> teamsRebuildProvider;

// The provisioning engine of managed host access (access/ProvisioningProviders.cpp).
extern const Provider<RemoteHostUserService> remoteHostUserServiceProvider;
// Its macOS and Windows branches, handed to it.
extern const Provider<MacosAccess> macosAccessProvider;
extern const Provider<WindowsAccess> windowsAccessProvider;
// The engine as the teams flows call it (the real one by default; tests hand in a fake), and the flows of the
// member host-access page with their busy set, which outlive the page.
extern const Provider<HostAccessEngine> hostAccessEngineProvider;
extern const Provider<HostAccessFlows> hostAccessFlowsProvider;
// The member vault keys this device pinned, per signed-in account and member (Run Setup, Add, Rotate).
extern const Provider<MemberKeyPins> memberKeyPinsProvider;
// The Add and Edit flows of the grant editor, beside them.
extern const Provider<GrantDialogFlows> grantDialogFlowsProvider;

} // namespace korvane
