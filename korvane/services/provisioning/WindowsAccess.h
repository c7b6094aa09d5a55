#pragma once
// The Windows branch of the provisioning engine: provisioning with rollback and the lifecycle operations on a
// host whose detection said "Windows detected", with the PowerShell scripts of WindowsPolicy.h sent as encoded
// command lines (PowerShell.h). No sudo wrapper and no one-time password reach a Windows step: a typed
// password only opens the dedicated administrator connection of provisioning. A closed transport inside a
// wrapped step reconnects with the host's stored credentials once and repeats the step. Provisioning returns a
// result for every failure after that connection stands; the lifecycle operations pass failures on.

#include "services/provisioning/RemoteHostUserService.h"

namespace korvane {

class WindowsAccess final : public RemoteHostOsVariant {
public:
    QCoro::Task<RemoteHostProvisionResult> provision(RemoteHostUserService& engine, RemoteRunner& runner,
                                                     const RemoteHostProvisionRequest& request,
                                                     const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                     ProvisionSteps& steps,
                                                     std::optional<SshLogin> passwordLogin) override;
    QCoro::Task<RemoteHostLifecycleResult> verify(RemoteHostUserService& engine, RemoteRunner& runner,
                                                  const RemoteHostLifecycleRequest& request,
                                                  ProvisionSteps& steps) override;
    QCoro::Task<RemoteHostLifecycleResult> enable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                  const RemoteHostLifecycleRequest& request,
                                                  ProvisionSteps& steps) override;
    QCoro::Task<RemoteHostLifecycleResult> disable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                   const RemoteHostLifecycleRequest& request,
                                                   ProvisionSteps& steps) override;
    QCoro::Task<RemoteHostLifecycleResult> rotate(RemoteHostUserService& engine, RemoteRunner& runner,
                                                  const RemoteHostProvisionRequest& request,
                                                  const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                  ProvisionSteps& steps, bool& swapStarted) override;
    QCoro::Task<RemoteHostLifecycleResult> revoke(RemoteHostUserService& engine, RemoteRunner& runner,
                                                  const RemoteHostLifecycleRequest& request,
                                                  ProvisionSteps& steps) override;
};

} // namespace korvane
