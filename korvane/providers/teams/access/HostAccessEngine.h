#pragma once
// The provisioning engine as the teams section's flows call it: one interface over RemoteHostUserService, so that
// the flows run against a fake engine in tests. Each call is one remote operation with its own connection; the
// request carries the one-time password, which the implementation must not keep.

#include "models/ConnectionDetails.h"
#include "services/provisioning/ProvisionRecords.h"

#include <QCoroTask>

#include <functional>

namespace korvane {

class RemoteHostUserService;

class HostAccessEngine {
public:
    virtual ~HostAccessEngine() = default;
    // The administrator's login to a host record, for the requests: its saved credentials or linked key opened
    // (raises "Vault is locked." when they are sealed and the vault is locked), then SshLogin::from, as every SSH
    // connection of the program logs in (port 22 and user "root" where the record names none).
    virtual QCoro::Task<SshLogin> loginFor(Host host) = 0;
    // Provisions the host and POSTs the create payload; returns that payload. Raises what the engine raises
    // (RemoteAccountExistsError among them) with nothing posted.
    virtual QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> verifyAccess(RemoteHostLifecycleRequest request, OnStep onStep) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> disableAccess(RemoteHostLifecycleRequest request) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> rotateManagedKey(RemoteHostProvisionRequest request,
                                                                    OnStep onStep) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> revokeAccess(RemoteHostLifecycleRequest request) = 0;
};

// The real engine behind the interface.
class RemoteHostAccessEngine final : public HostAccessEngine {
public:
    // Opens a host record's credentials: HostCredentials::forHost.
    using OpenCredentials = std::function<QCoro::Task<ConnectionDetails>(Host host)>;

    RemoteHostAccessEngine(RemoteHostUserService& engine, OpenCredentials openCredentials)
        : _engine(engine)
        , _openCredentials(std::move(openCredentials))
    {}
    QCoro::Task<SshLogin> loginFor(Host host) override;
    QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> verifyAccess(RemoteHostLifecycleRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> disableAccess(RemoteHostLifecycleRequest request) override;
    QCoro::Task<RemoteHostLifecycleResult> rotateManagedKey(RemoteHostProvisionRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> revokeAccess(RemoteHostLifecycleRequest request) override;

private:
    RemoteHostUserService& _engine;
    OpenCredentials _openCredentials;
};

} // namespace korvane
