#pragma once
// What the macOS and Windows variants share: the connection an operation currently works on (the one the
// entry point handed in, or a replacement it opened after a closed transport), the retry of a lifecycle step
// on a new connection, the shared failure path of provisioning, and the three-valued existence answer.

#include <QVariant> // before RemoteRunner.h: its crash-report contexts hold QVariants

#include "services/FailureBoundary.h"
#include "services/provisioning/ManagedKeys.h"
#include "services/provisioning/ProvisionRecords.h"
#include "services/provisioning/RemoteRunner.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class RemoteHostUserService;

// The runner of the connection in use. Replacement connections belong to it and close when it goes (or when
// a newer one replaces them); the entry point's own connection is never closed here.
class VariantConnection {
public:
    explicit VariantConnection(RemoteRunner& given);
    ~VariantConnection();

    RemoteRunner& runner() const { return *_runner; }
    void replace(std::unique_ptr<SshConnection> fresh, SentryReporter& reporter, const RemoteRunnerLimits& limits);

private:
    RemoteRunner* _runner;
    std::unique_ptr<SshConnection> _owned;
    std::unique_ptr<RemoteRunner> _ownedRunner;
};

using VariantAction = std::function<QCoro::Task<>(RemoteRunner&)>;

// Runs the action; after a closed transport: the crash report `reconnectOperation`, the failed step dropped,
// a new connection with `login` (steps "reconnect remote host" or "rollback reconnect warning"), and the action once more
// on it. Any other failure, or no new connection, passes the first error on.
QCoro::Task<> runWithReconnect(RemoteHostUserService& engine, VariantConnection& connection, const SshLogin& login,
                               ProvisionSteps& steps, QString reconnectOperation, VariantAction action);

using VariantStep = std::function<QCoro::Task<>()>;

// `action` between `add` and `remove` (a temporary key block): `remove` runs whatever `action` did, and the first
// failure passes on.
QCoro::Task<> withTemporaryBlock(VariantStep add, VariantStep action, VariantStep remove);

// The order of a rotation: the new key added beside the old one, the checks, then the swap, which sets
// `swapStarted` as it begins. A failure before the swap takes the new key away again (best effort) and passes on.
QCoro::Task<> rotateBesideOldKey(VariantStep addNext, VariantStep checks, VariantStep swap, VariantStep removeNext,
                                 bool& swapStarted);

// Rotate: `check` fails unless the account carries the grant's mark. An account without it (the check's refusal
// says "neither created nor adopted") is adopted through `adopt` when the request says the administrator agreed,
// else RemoteAccountExistsError is raised so that the caller asks; any other refusal passes on.
QCoro::Task<> adoptUnlessMarked(const RemoteHostProvisionRequest& request, VariantStep check, VariantStep adopt);

// Share and Edit on an account that carries the grant's mark: the key they would install must be the one the mark
// records (`markedFingerprint`). Raises, naming both fingerprints, when it is another key, and asks for Rotate Key
// or Run Setup when the mark records none (written before marks recorded the key); nothing has changed then.
void requireMarkedKey(const QString& user, const QString& markedFingerprint, const QString& publicKey);

// "exists" -> true, "absent" -> false, anything else (a failed run included) -> unknown.
std::optional<bool> existenceAnswer(const RemoteCommandResult& result);

// failedNeedsCleanup when a step whose label starts with "rollback" (any case) failed, else provisioningFailed.
ProvisionStatus failureStatus(const ProvisionSteps& steps);

// The failure record of a provisioning, unless the last step already shows the failure.
void recordSetupFailed(ProvisionSteps& steps, const std::exception& error);

// A provisioning result: the status, whether the account was created, the managed key payload, the steps' JSON
// form and the error text (none on success).
RemoteHostProvisionResult provisionResult(ProvisionStatus status, bool created, const GeneratedSshKeyPair& pair,
                                          const SealedItem& sealed, const ProvisionSteps& steps,
                                          std::optional<QString> error = std::nullopt);

// The failure path of a provisioning: the crash report `operation` (provision context with `os`), "setup failed"
// unless the last step shows the failure, a connection for the rollback (a new one after a closed transport),
// the rollback unless `rollback` is empty or no connection could be had, and the result with the status the
// rollback leaves and the friendly text of the first error. Without a rollback (a refused one-time password:
// nothing was changed) the status is provisioningFailed.
QCoro::Task<RemoteHostProvisionResult> failedProvision(RemoteHostUserService& engine, VariantConnection& connection,
                                                       const RemoteHostProvisionRequest& request, Caught failure,
                                                       QString operation, QString os, ProvisionSteps& steps,
                                                       const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                       VariantAction rollback);

// A lifecycle result with the steps' JSON form.
RemoteHostLifecycleResult lifecycleResult(LifecycleStatus status, const ProvisionSteps& steps,
                                          std::optional<Json> managedKey = std::nullopt);

} // namespace korvane
