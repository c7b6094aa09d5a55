/*
 * Carries the steps of remote account operations through failures: a closed transport, a missing
 * mark, a half-done key change. Each coroutine settles a step into a Caught value first and
 * decides afterwards, because C++ allows no co_await inside a catch handler. The runner comes from
 * VariantConnection at each call, so a retry or rollback works on the replacement once replace()
 * has put it in. The caller's ProvisionSteps gathers the history, and the final status is read
 * from it, so the order of recording matters. Arguments taken by reference must outlive the
 * returned task.
 */
#include "services/provisioning/OsVariantSupport.h"

#include "services/provisioning/RemoteHostUserService.h"

namespace korvane {

VariantConnection::VariantConnection(RemoteRunner& given)
    : _runner(&given)
{}

VariantConnection::~VariantConnection() = default;

// The new runner is built before a member changes, so an exception while building it leaves the
// current connection in use. A reference obtained from runner() earlier must not be used after
// this call if it belonged to a replacement.
void VariantConnection::replace(std::unique_ptr<SshConnection> fresh, SentryReporter& reporter,
                                const RemoteRunnerLimits& limits)
{
    auto runner = std::make_unique<RemoteRunner>(*fresh, reporter, limits);
    _runner = runner.get();
    _ownedRunner = std::move(runner); // the older replacement (if any) closes here
    // Assigned after the runner, so an older replacement's runner is gone before the connection it
    // was built on. The move passes on ownership only; the SshConnection stays at the address the
    // new runner was given.
    _owned = std::move(fresh);
}

// The action starts again from its beginning on the new connection, so it must tolerate whatever
// its first run already did on the host. There is one retry: a failure of the second run goes
// straight to the caller.
QCoro::Task<> runWithReconnect(RemoteHostUserService& engine, VariantConnection& connection, const SshLogin& login,
                               ProvisionSteps& steps, QString reconnectOperation, VariantAction action)
{
    const Caught first = co_await settle(action(connection.runner()));
    if (!first)
        co_return;
    const std::exception* error = first.exception();
    // An exception not derived from std::exception gives a null pointer here and is passed on like
    // any other failure that is not a closed transport.
    if (!error || !isTransportClosedError(*error))
        first.rethrow();
    captureRemoteHostError(engine.reporter(), *error, reconnectOperation);
    removeLastRecoverableTransportClosedStep(steps);
    bool failed = false;
    auto fresh = co_await engine.rollbackClientFor(login, *error, steps, &failed);
    // The empty pointer alone decides here, and the caller gets the original transport error
    // rather than one about reconnecting.
    if (!fresh)
        first.rethrow();
    connection.replace(std::move(fresh), engine.reporter(), engine.limits());
    co_await action(connection.runner());
}

// A check that succeeds ends the matter without touching the account, so `adopt` runs only after
// the specific refusal and with the owner's confirmation.
QCoro::Task<> adoptUnlessMarked(const RemoteHostProvisionRequest& request, VariantStep check, VariantStep adopt)
{
    const Caught refused = co_await settle(check());
    if (!refused)
        co_return;
    const std::exception* error = refused.exception();
    // The refusal is recognised by its wording alone. Rewording it where it is raised would turn
    // an adoptable account into a plain failure here.
    if (!error || !errorDisplayText(*error).contains(QLatin1String("neither created nor adopted")))
        refused.rethrow();
    if (!request.ownerConfirmedExistingAccount)
        throw RemoteAccountExistsError(request.remoteUsername);
    co_await adopt();
}

void requireMarkedKey(const QString& user, const QString& markedFingerprint, const QString& publicKey)
{
    // Tested before the comparison: an unreadable public key gives an empty fingerprint too, and
    // two empty texts would compare as equal and pass.
    if (markedFingerprint.isEmpty())
        throw RemoteHostError(QStringLiteral("Remote user %1 carries this grant's mark, but the mark records no "
                                             "managed key (it was written before Korvane recorded one); nothing "
                                             "was changed. Run Rotate Key or Run Setup again to record it.")
                                  .arg(user));
    const QString sent = managedKeyFingerprint(publicKey);
    if (sent != markedFingerprint)
        throw RemoteHostError(QStringLiteral("The managed key this grant holds for remote user %1 (%2) is not the "
                                             "one Korvane installed there (%3); nothing was changed. Run Rotate Key "
                                             "to install a new managed key.")
                                  .arg(user, sent.isEmpty() ? QStringLiteral("unreadable") : sent, markedFingerprint));
}

// The match is exact after trimming: "exists\n" gives true, while "Exists" or an extra line of
// output gives nullopt. Callers must keep nullopt apart from false, since it does not show that
// the account is missing.
std::optional<bool> existenceAnswer(const RemoteCommandResult& result)
{
    if (result.exitCode != 0)
        return std::nullopt;
    const QString answer = result.stdoutText.trimmed();
    if (answer == QLatin1String("exists"))
        return true;
    if (answer == QLatin1String("absent"))
        return false;
    return std::nullopt;
}

// One failed rollback step is enough, wherever it stands in the list: a failed "Rollback remove
// user" gives failedNeedsCleanup even when later steps succeeded.
ProvisionStatus failureStatus(const ProvisionSteps& steps)
{
    for (const auto& step : steps.steps)
        if (!step.ok && step.label.toLower().startsWith(QLatin1String("rollback")))
            return ProvisionStatus::failedNeedsCleanup;
    return ProvisionStatus::provisioningFailed;
}

// A step such as runRequiredWindows records its own failure before it throws; a second record
// would show the same failure twice.
void recordSetupFailed(ProvisionSteps& steps, const std::exception& error)
{
    if (steps.lastIsOk())
        steps.record(RemoteProvisionStep::failed(QStringLiteral("setup failed"), friendlyRemoteError(error)));
}

// The steps are copied into JSON at this moment, so steps recorded later are missing from the
// result. Call it after any rollback has finished.
RemoteHostProvisionResult provisionResult(ProvisionStatus status, bool created, const GeneratedSshKeyPair& pair,
                                          const SealedItem& sealed, const ProvisionSteps& steps,
                                          std::optional<QString> error)
{
    RemoteHostProvisionResult result;
    result.status = status;
    result.createdRemoteUser = created;
    result.managedKey = managedKeyPayload(pair, sealed);
    result.provisioningSteps = steps.toJson();
    result.error = std::move(error);
    return result;
}

QCoro::Task<RemoteHostProvisionResult> failedProvision(RemoteHostUserService& engine, VariantConnection& connection,
                                                       const RemoteHostProvisionRequest& request, Caught failure,
                                                       QString operation, QString os, ProvisionSteps& steps,
                                                       const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                       VariantAction rollback)
{
    // Stands in when the failure is not a std::exception. It lives as long as the coroutine,
    // because `error` may refer to it until the last line.
    const RemoteHostError unknown(QStringLiteral("setup failed"));
    const std::exception* caught = failure.exception();
    const std::exception& error = caught ? *caught : unknown;
    // The creation script refused an account someone else made (its own refusal text, see createUserScript):
    // createAccess asks the caller instead of recording the grant.
    const bool accountExists = !request.ownerConfirmedExistingAccount &&
        errorDisplayText(error).contains(QLatin1String("already exists and was not created by Korvane"));
    captureRemoteHostError(engine.reporter(), error, operation, provisionContext(request, os));
    // Must come before the rollback: it looks at the last step, and the rollback's own steps would
    // hide whether the original failure was recorded.
    recordSetupFailed(steps, error);
    if (!rollback) {
        RemoteHostProvisionResult result = provisionResult(ProvisionStatus::provisioningFailed, false, pair, sealed,
                                                           steps, friendlyRemoteError(error));
        result.existingAccountRefused = accountExists;
        co_return result;
    }
    bool reconnectFailed = false;
    auto fresh = co_await engine.rollbackClientFor(request.login, error, steps, &reconnectFailed);
    if (fresh)
        connection.replace(std::move(fresh), engine.reporter(), engine.limits());
    // The flag is tested, not `fresh`: an empty pointer without a reconnect failure means the
    // current connection still serves. The rollback is not settled, so it has to record its
    // failures as steps; an exception from it would leave this function without a result.
    if (!reconnectFailed)
        co_await rollback(connection.runner());
    // Built after the rollback so that failureStatus sees its steps, while the error text stays
    // that of the first failure.
    RemoteHostProvisionResult result =
        provisionResult(failureStatus(steps), false, pair, sealed, steps, friendlyRemoteError(error));
    result.existingAccountRefused = accountExists;
    co_return result;
}

RemoteHostLifecycleResult lifecycleResult(LifecycleStatus status, const ProvisionSteps& steps,
                                          std::optional<Json> managedKey)
{
    RemoteHostLifecycleResult result;
    result.status = status;
    result.provisioningSteps = steps.toJson();
    result.managedKey = std::move(managedKey);
    return result;
}

// When `add` fails, neither `action` nor `remove` runs. When both later steps fail, the failure of
// `action` is the one passed on.
QCoro::Task<> withTemporaryBlock(VariantStep add, VariantStep action, VariantStep remove)
{
    co_await add();
    const Caught acted = co_await settle(action());
    const Caught removed = co_await settle(remove());
    if (acted)
        acted.rethrow();
    if (removed)
        removed.rethrow();
}

// The caller must pass `swapStarted` as false, and can read from it after a failure whether the
// old key may already be replaced.
QCoro::Task<> rotateBesideOldKey(VariantStep addNext, VariantStep checks, VariantStep swap, VariantStep removeNext,
                                 bool& swapStarted)
{
    const auto rotate = [&]() -> QCoro::Task<> {
        co_await addNext();
        co_await checks();
        // Set before the swap, not after it: a swap that fails halfway may have replaced the old
        // key, and taking the new one away could then leave the grant without a working key.
        swapStarted = true;
        co_await swap();
    };
    // A failure of `addNext` itself also leads to `removeNext`, which must therefore cope with a
    // block that was never written.
    const Caught failed = co_await settle(rotate());
    if (!failed)
        co_return;
    // The grant's own block was never touched: taking the new one away (best effort, its own failure is
    // dropped) leaves the grant as it was.
    if (!swapStarted)
        co_await settle(removeNext());
    failed.rethrow();
}

} // namespace korvane
