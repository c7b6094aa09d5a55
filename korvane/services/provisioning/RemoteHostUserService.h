#pragma once
// The provisioning engine of managed host access: creates a member's managed account on a shared host over
// SSH with the administrator's own stored credentials (the login its request carries), and later verifies, shares
// again, unshares, re-keys or revokes it. Each operation opens its own connection (plus a second one for the
// managed-key login check), runs labelled steps one after another, reports each to `onStep`, and returns a result
// carrying all steps.
//
// Before anything is written the engine re-checks what the service sent (ids are integers by type; the public
// key is one ed25519 line equal to the grant's; allowed addresses are IPs or CIDRs; limited sudo commands
// follow the editor's strict rule): a hostile value fails the operation before any connection. Operations on
// one host (hostname:port) run one after another in this process, and the host's own edits are serialised by
// flock. The one-time sudo password reaches the host on standard input only and is checked once ("check sudo
// password") before the first change; a wrong one stops the operation at once.
//
// Accounts are never adopted when their UID is below 1000, when they are the connecting administrator's login,
// or when they belong to sudo, wheel or admin; another existing account only when the request says its owner
// confirmed it (Run Setup and Rotate alike). Creating or adopting an account leaves the grant's mark on the host
// (LinuxPolicy.h, MacosPolicy.h, WindowsPolicy.h): an account that carries it is the grant's own and is repaired
// without asking, and Share, Edit (enableAccess), Unshare and Revoke act on no other account (they stop with an
// error, nothing changed). The mark also records the fingerprint of the managed key that Run Setup or Rotate
// installed; Share and Edit install no other key (a key the service swapped is refused, naming both). Revoke
// deletes the account only when the mark says the grant created it (never by the grant's "created_remote_user");
// an adopted one gets back what adoption changed and is kept. Either way every file the grant wrote goes. The existence probe has three answers;
// an account whose existence is unknown is never deleted.
//
// Rotate Key (every OS) puts the new key in beside the old one and runs every check (policy files, the new key's login,
// passwordless sudo) before the swap; a failed check takes the new key away again. Once the swap began the new key
// is returned with the result whatever fails after it, so that it is stored: the host may hold only it.
//
// Unshare and Revoke run each of their steps even when one fails (a key folder the member turned into a link is
// refused, and must not keep the sudo policy, the expiry or the end of the sessions from happening); the first
// failure is what they report.

#include "services/FailureBoundary.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/ManagedKeys.h"
#include "services/provisioning/ProvisionRecords.h"
#include "services/provisioning/RemoteRunner.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class ApiService;
class KnownHostsService;
class RemoteHostUserService;
class SentryReporter;
class SodiumCryptoService;

// What an operating system other than Linux does (macOS, Windows): given the open runner, the request and the
// step list. An error raised here passes to the engine's caller unchanged.
class RemoteHostOsVariant {
public:
    virtual ~RemoteHostOsVariant() = default;
    // `passwordLogin`: the request's login with the one-time password as login password, when one was typed
    // (Windows).
    virtual QCoro::Task<RemoteHostProvisionResult> provision(RemoteHostUserService& engine, RemoteRunner& runner,
                                                             const RemoteHostProvisionRequest& request,
                                                             const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                             ProvisionSteps& steps,
                                                             std::optional<SshLogin> passwordLogin) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> verify(RemoteHostUserService& engine, RemoteRunner& runner,
                                                          const RemoteHostLifecycleRequest& request,
                                                          ProvisionSteps& steps) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> enable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                          const RemoteHostLifecycleRequest& request,
                                                          ProvisionSteps& steps) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> disable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                           const RemoteHostLifecycleRequest& request,
                                                           ProvisionSteps& steps) = 0;
    // Rotation checks the new key beside the old one and swaps only after every check passed; it sets
    // `swapStarted` when it begins the swap, so that a failure after it still returns (and stores) the new key.
    virtual QCoro::Task<RemoteHostLifecycleResult> rotate(RemoteHostUserService& engine, RemoteRunner& runner,
                                                          const RemoteHostProvisionRequest& request,
                                                          const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                          ProvisionSteps& steps, bool& swapStarted) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> revoke(RemoteHostUserService& engine, RemoteRunner& runner,
                                                          const RemoteHostLifecycleRequest& request,
                                                          ProvisionSteps& steps) = 0;
};

class RemoteHostUserService {
public:
    struct Dependencies {
        SentryReporter& reporter;
        ApiService& api;
        KnownHostsService& knownHosts; // the terminal tabs' store: only "trusted" keys connect
        std::function<QCoro::Task<std::shared_ptr<const SodiumCryptoService>>()> crypto;
        RemoteHostOsVariant* macos = nullptr; // none: macOS hosts count as unsupported
        RemoteHostOsVariant* windows = nullptr;
        RemoteRunnerLimits limits = {};
        QString keygenProgram = QStringLiteral("ssh-keygen");
    };

    explicit RemoteHostUserService(Dependencies deps);
    ~RemoteHostUserService();

    static std::optional<QString> validateRemoteUsername(const QString& name)
    {
        return korvane::validateRemoteUsername(name);
    }

    // Provisions (every OS) and posts the grant: POST /teams/<team>/members/<member>/hosts. Returns the payload.
    QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep);
    QCoro::Task<Json> buildCreatePayload(RemoteHostProvisionRequest request, OnStep onStep);
    QCoro::Task<RemoteHostProvisionResult> provisionLinuxAccess(RemoteHostProvisionRequest request, OnStep onStep);

    QCoro::Task<RemoteHostLifecycleResult> verifyAccess(RemoteHostLifecycleRequest request, OnStep onStep);
    QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep = {});
    QCoro::Task<RemoteHostLifecycleResult> disableAccess(RemoteHostLifecycleRequest request);
    QCoro::Task<RemoteHostLifecycleResult> rotateManagedKey(RemoteHostProvisionRequest request, OnStep onStep);
    QCoro::Task<RemoteHostLifecycleResult> revokeAccess(RemoteHostLifecycleRequest request);

    // A connection logged in with `login` (the request's, or one beside it), within the engine's limits.
    QCoro::Task<std::unique_ptr<SshConnection>> connectWith(SshLogin login);
    // The managed-key login check, "verify managed SSH login", on a second connection of its own: to the host of
    // the administrator's `login`, as `user` with the managed private key only.
    QCoro::Task<> verifyManagedKeyLogin(const SshLogin& login, const QString& user, const QString& privateKey,
                                        ProvisionSteps& steps);
    // After a closed transport: a new connection with `login` (step "reconnect remote host"), none when that
    // failed (step "rollback reconnect warning"); any other error: the same client (null return means "keep
    // yours").
    QCoro::Task<std::unique_ptr<SshConnection>> rollbackClientFor(const SshLogin& login, const std::exception& error,
                                                                  ProvisionSteps& steps, bool* failed);

    // One rollback action: run it; when it raises, report it ("remoteHostUser.rollbackStep") and record
    // "<label> warning" with the error's text; never raises.
    QCoro::Task<> rollbackStep(QString label, ProvisionSteps& steps, std::function<QCoro::Task<>()> action);

    SentryReporter& reporter() const { return _deps.reporter; }
    const RemoteRunnerLimits& limits() const { return _deps.limits; }

private:
    class HostQueue;
    struct HostTurn;
    QCoro::Task<std::shared_ptr<HostTurn>> _waitForHost(const SshLogin& login);
    // The variant that takes a macOS or Windows host over; none for Linux; raises "Unsupported remote host
    // operating system." for any other answer and for an OS without a variant.
    RemoteHostOsVariant* _variantFor(HostOs os) const;
    // An operation's run on the host: the variant's result (macOS or Windows, the connection closed after it),
    // or none (Linux steps, or a failure); the failure, neither reported nor raised.
    template <typename Result>
    struct HostRun {
        std::optional<Result> variantResult;
        Caught failure;
    };
    // The remote OS detected; on macOS or Windows that variant's own operation (`onVariant`), then the connection
    // closed; on Linux, `linuxSteps`.
    template <typename Result>
    QCoro::Task<HostRun<Result>> _runOnHost(RemoteRunner& runner, ProvisionSteps& steps, SshConnection& client,
                                            std::function<QCoro::Task<Result>(RemoteHostOsVariant&)> onVariant,
                                            std::function<QCoro::Task<>()> linuxSteps);
    // Reports a failed operation (feature "remote_host_user") and gives the error's display and friendly texts.
    std::pair<QString, QString> _reportFailure(const Caught& failure, const QString& operation,
                                               QList<std::pair<QString, QVariant>> context);
    QCoro::Task<RemoteHostProvisionResult> _provision(RemoteHostProvisionRequest request, OnStep onStep);
    QCoro::Task<RemoteHostLifecycleResult> _lifecycle(QString operation, RemoteHostLifecycleRequest request,
                                                      OnStep onStep);
    QCoro::Task<RemoteHostLifecycleResult> _rotate(RemoteHostProvisionRequest request, OnStep onStep);
    QCoro::Task<RemoteHostLifecycleResult> _revoke(RemoteHostLifecycleRequest request);
    QCoro::Task<> _rollbackProvisioning(RemoteRunner& runner, const RemoteHostProvisionRequest& request,
                                        std::optional<bool> existed, bool adopted, ProvisionSteps& steps);
    // Rotate on an existing account without the grant's mark that the administrator agreed to adopt: the
    // adoption rules, then the mark.
    QCoro::Task<> _adoptForRotation(RemoteRunner& runner, LinuxPolicySteps& policy,
                                    const RemoteHostProvisionRequest& request, ProvisionSteps& steps);
    QCoro::Task<std::shared_ptr<const GeneratedSshKeyPair>> _newManagedKey(const RemoteHostProvisionRequest& request,
                                                                           SealedItem* sealed);
    QCoro::Task<> _verifyLogin(LinuxPolicySteps& policy, const SshLogin& login, const GeneratedSshKeyPair& pair,
                               const QString& marker, const RemoteHostAccessCapabilities& caps,
                               const QStringList& allowedIps);

    Dependencies _deps;
    std::unique_ptr<HostQueue> _queue;
};

// "<host name>:<port>" of a host record as the engine connects to it; raises RemoteHostError for a record without
// a host name or port.
QString hostRecordAddress(const Host& host);

// The crash-report contexts.
QList<std::pair<QString, QVariant>> requestContext(const RemoteHostLifecycleRequest& request);
QList<std::pair<QString, QVariant>> provisionContext(const RemoteHostProvisionRequest& request,
                                                     std::optional<QString> os);

} // namespace korvane
