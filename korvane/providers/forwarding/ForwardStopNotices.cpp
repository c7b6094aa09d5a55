/*
 * Picks the localized sentence for a port forward that stopped by itself. Each reason has its own
 * text built from the label, and only a lost connection adds the stop's detail.
 */
#include "providers/forwarding/ForwardStopNotices.h"

#include "l10n/generated/AppLocalizations.h"

namespace korvane {

QString forwardStopText(const ForwardStop& stop, const AppLocalizations& t)
{
    switch (stop.reason) {
    case ForwardStopReason::connectionLost:
        return t.forwardStoppedConnectionLost(stop.label, stop.detail);
    case ForwardStopReason::signedOut:
        return t.forwardStoppedSignedOut(stop.label);
    case ForwardStopReason::deviceRevoked:
        return t.forwardStoppedDeviceRevoked(stop.label);
    case ForwardStopReason::otherAccount:
        return t.forwardStoppedOtherAccount(stop.label);
    case ForwardStopReason::vaultReset:
        return t.forwardStoppedVaultReset(stop.label);
    case ForwardStopReason::hostAccessRevoked:
        return t.forwardStoppedHostAccessRevoked(stop.label);
    case ForwardStopReason::ruleRemoved:
        return t.forwardStoppedRuleRemoved(stop.label);
    }
    // Reached only for a value outside the enumerators. Leaving out a default lets compilers warn
    // when a new reason has no case.
    return t.forwardStoppedConnectionLost(stop.label, stop.detail);
}

} // namespace korvane
