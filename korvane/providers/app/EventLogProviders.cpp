/*
 * Defines the event log service and a small chain for the private-network address. NetworkService
 * gives the address, two AsyncHolders each load it on their own, and a derived flag follows the
 * first of them. Loading starts inside the factory, so the first read of a holder triggers it.
 */
#include "providers/app/EventLogProviders.h"

#include "providers/app/AppProviders.h"
#include "services/ApiService.h"
#include "services/LogService.h"

namespace korvane {

const Provider<LogService> logServiceProvider{
    "logServiceProvider", [](ProviderRegistry& r) { return std::make_unique<LogService>(r.read(apiServiceProvider)); }};

QCoro::Task<QString> NetworkService::localNetworkIp()
{
    co_return QString();
}

const Provider<NetworkService> networkServiceProvider{
    "networkServiceProvider", [](ProviderRegistry&) { return std::make_unique<NetworkService>(); }};

const Provider<AsyncHolder<QString>> localNetworkIpProvider{
    "localNetworkIpProvider", [](ProviderRegistry& r) {
        auto holder = std::make_unique<AsyncHolder<QString>>();
        NetworkService* network = &r.read(networkServiceProvider);
        holder->load([network] { return network->localNetworkIp(); });
        return holder;
    }};

const Provider<DerivedHolder<bool>> isMeshConnectedProvider{
    "isMeshConnectedProvider", [](ProviderRegistry& r) {
        // The flag is false both while loading and for an empty address: data "" has a value but
        // is empty. The pointer is kept by the lambda, so the address holder must outlive the
        // flag.
        const AsyncHolder<QString>* ip = &r.read(localNetworkIpProvider);
        return std::make_unique<DerivedHolder<bool>>(
            [ip] { return ip->state().hasValue() && !ip->state().value().isEmpty(); }, *ip);
    }};

const Provider<AsyncHolder<QString>> effectiveMeshIpProvider{
    "effectiveMeshIpProvider", [](ProviderRegistry& r) {
        auto holder = std::make_unique<AsyncHolder<QString>>();
        NetworkService* network = &r.read(networkServiceProvider);
        holder->load([network] { return network->localNetworkIp(); });
        return holder;
    }};

} // namespace korvane
