#pragma once
// The macOS branch of the provisioning engine: provisioning with rollback and the lifecycle operations on a
// host whose detection said "macOS detected", with the scripts of MacosPolicy.h. Every script runs through the
// engine's labelled runner with the request's one-time sudo password. A closed transport while the account is
// created reconnects (up to three rounds) and looks for the account; inside a wrapped lifecycle step it
// reconnects once and repeats the step. Provisioning returns a result for every failure; the lifecycle
// operations pass failures on to the entry point.

#include "services/provisioning/RemoteHostUserService.h"

namespace korvane {

class MacosAccess final : public RemoteHostOsVariant {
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
