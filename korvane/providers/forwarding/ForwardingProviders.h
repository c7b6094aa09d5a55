#pragma once

#include "providers/platform/PlatformProviders.h"

namespace korvane {

class ForwardStopNotices;
class PortForwardControl;
class PortForwardingNotifier;
class PortForwardingService;

// The account's port-forwarding rules with their targets opened, each successful listing told to the forwarding
// service, and what the forwarding panel uses of that service (a test may hand in its own).
extern const Provider<PortForwardingNotifier> portForwardingProvider;
extern const Provider<PortForwardControl> portForwardControlProvider;
// The forwards that stopped without the user stopping them, for the notice the whole window shows (the root
// view reads it from start-up; the forwarding service, made later, posts into it).
extern const Provider<ForwardStopNotices> forwardStopNoticesProvider;
// The forwarding service, made on first read; lives as long as the registry.
extern const Provider<PortForwardingService> portForwardingServiceProvider;

} // namespace korvane
