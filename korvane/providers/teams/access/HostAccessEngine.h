#pragma once
// The provisioning engine as the teams section's flows call it: one interface over RemoteHostUserService, so that
// the flows run against a fake engine in tests. Each call is one remote operation with its own connection; the
// request carries the one-time password, which the implementation must not keep.

#include "services/provisioning/ProvisionRecords.h"

#include <QCoroTask>

namespace korvane {

class RemoteHostUserService;

class HostAccessEngine {
public:
    virtual ~HostAccessEngine() = default;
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
    explicit RemoteHostAccessEngine(RemoteHostUserService& engine)
        : _engine(engine)
    {}
    QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> verifyAccess(RemoteHostLifecycleRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> disableAccess(RemoteHostLifecycleRequest request) override;
    QCoro::Task<RemoteHostLifecycleResult> rotateManagedKey(RemoteHostProvisionRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> revokeAccess(RemoteHostLifecycleRequest request) override;

private:
    RemoteHostUserService& _engine;
};

} // namespace korvane
