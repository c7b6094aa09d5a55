#pragma once

#include "providers/state/AsyncValue.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QString>

namespace korvane {

// The small shared services of the event log and the private network.

class LogService;

// The account's event log, over the REST client of apiServiceProvider.
extern const Provider<LogService> logServiceProvider;

// The source of this device's address on the account's private network. This build has no backend for it:
// it always reports no address (the empty text), which callers treat as unknown: no device is marked as this
// device and the private network counts as not connected.
class NetworkService {
public:
    QCoro::Task<QString> localNetworkIp();
};

extern const Provider<NetworkService> networkServiceProvider;
// A stream of this device's private-network address: one empty text, then it ends (loading, then data "").
extern const Provider<AsyncHolder<QString>> localNetworkIpProvider;
// True when the latest private-network address is a non-empty text: always false here.
extern const Provider<DerivedHolder<bool>> isMeshConnectedProvider;
// The address to show for this device: completes with the empty text.
extern const Provider<AsyncHolder<QString>> effectiveMeshIpProvider;

} // namespace korvane
