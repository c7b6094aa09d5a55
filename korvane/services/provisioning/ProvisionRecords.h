#pragma once
// The records the teams flows hand to the provisioning engine and get back: the step record and the step list,
// the access flags, the requests and results, and the grant's marker. Plain values, no I/O.
//
// A request carries the host record and the administrator's login to it as the flow read and opened them once
// (the host's saved credentials, HostAccessEngine::loginFor): the engine connects with that login, and the managed
// account's login check with the same host, port and limits.

#include "models/AccessCapabilities.h"
#include "models/Grant.h"
#include "models/Host.h"
#include "models/HostOs.h"
#include "models/SudoLevel.h"
#include "services/ssh/SshLogin.h"
#include "utils/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace korvane {

// An error the engine raises for the user. Its display text (what() and displayText()) is "Bad state: " and the
// message.
class RemoteHostError : public std::runtime_error {
public:
    explicit RemoteHostError(const QString& message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A request's level where a host would apply it; a word the client does not know raises a RemoteHostError that
// names it ("The sudo level "root_always" is not one Korvane knows.").
SudoLevel knownSudoLevel(const StoredSudoLevel& level);
// Whether a sudo rule is written for the account (Linux and macOS): the limited level, or the passwordless level
// with passwordless sudo asked for; never at level none.
bool sudoGranted(SudoLevel sudoLevel, bool passwordlessSudo);
// Whether passwordless sudo is checked on the host after the policy is written: the limited level, or passwordless
// sudo asked for.
bool sudoVerified(SudoLevel sudoLevel, bool passwordlessSudo);

// The account to be managed exists and was not made by this engine, and the request does not say that its
// owner confirmed adopting it. createAccess raises it instead of recording the grant (nothing of the grant is
// on the host), so the caller can ask and run the same request again with ownerConfirmedExistingAccount set.
class RemoteAccountExistsError : public RemoteHostError {
public:
    explicit RemoteAccountExistsError(const QString& user);
    const QString& user() const { return _user; }

private:
    QString _user;
};

// The text a step, a result or a friendly message shows for an error: the engine's own "Bad state: ..." form,
// the other errors' own texts.
QString errorDisplayText(const std::exception& error);

// One recorded step of a remote operation. Never holds a password.
struct RemoteProvisionStep {
    QString label;
    QString command;
    int exitCode = -1;
    QString stdoutText;
    QString stderrText;
    bool ok = false;

    static RemoteProvisionStep failed(const QString& label, const QString& errorText);
    // {"label", "command", "exit_code", "stdout", "stderr", "ok"} in this order.
    Json toJson() const;
    bool operator==(const RemoteProvisionStep&) const = default;
};

using OnStep = std::function<void(const RemoteProvisionStep&)>;

// The step list of one operation and the caller's progress callback: record() appends and then, when a
// callback is given, calls it in the same turn.
struct ProvisionSteps {
    QList<RemoteProvisionStep> steps;
    OnStep onStep;

    void record(RemoteProvisionStep step);
    // Appends without telling the callback (the failure steps of Share and Unshare).
    void appendOnly(RemoteProvisionStep step) { steps.append(std::move(step)); }
    bool lastIsOk() const { return steps.isEmpty() || steps.last().ok; }
    // The list of the steps' toJson maps: "provisioning_steps".
    Json toJson() const;
};

// What a host's SSH server cannot enforce of a grant, for the editors to say so beside the options. The kinds are
// the editor's keys "local", "remote" and "dynamic".
//   Linux and macOS: the key line limits remote forwards with permitlisten and local ones with permitopen (both
//   pointing at nothing a forward can use). A local forward and a dynamic SOCKS forward reach the server as the
//   same request (a direct-tcpip channel), so the server cannot tell them apart; and permitlisten does not apply
//   to remote forwards of Unix sockets, which stay possible while any kind is allowed.
//   Windows: only no-port-forwarding (OpenSSH for Windows before 7.8 refuses a key line with permitlisten), so
//   the three kinds are one permission; SFTP cannot be withheld.
//   Every OS: "key changes not allowed" is advisory. On Linux root owns ~/.ssh and authorized_keys, but the
//   member owns the home folder and can rename ~/.ssh and bring a folder of their own; macOS and Windows leave
//   the key file to the account.
struct HostEnforcement {
    // Groups of kinds the host cannot tell apart: allowing one kind of a group allows the others.
    QList<QStringList> forwardKindGroups;
    // The kinds the grant leaves off that the host allows all the same (another kind of their group is on).
    QStringList forwardKindsAllowedAnyway;
    // Remote forwards of Unix sockets stay possible (some kind is allowed; Linux and macOS).
    bool unixSocketRemoteForwards = false;
    // The grant refuses key changes, and the host cannot hold the member to it.
    bool keyChangesAdvisory = false;
    // The grant refuses SFTP, and the host cannot (Windows).
    bool sftpNotEnforced = false;
    bool operator==(const HostEnforcement&) const = default;
};
// `os`: the system whose rules apply (rulesOs); an unknown one gets the Linux answer.
HostEnforcement hostEnforcement(HostOs os, const RemoteHostAccessCapabilities& caps);
// The same from a host's "remote_os" text, read by hostOsOf: an unknown system gets the Linux answer (rulesOs).
HostEnforcement hostEnforcement(const QString& remoteOs, const RemoteHostAccessCapabilities& caps);

// The one builder of a grant's marker: "team:4 member:17 host:9 user:23". Integers only, so the marker can
// hold nothing but fixed words, colons, blanks and digits.
QString grantMarker(qint64 teamId, qint64 memberId, qint64 hostId, qint64 memberUserId);
// The managed key's comment: "korvane-" team "-" user "-" host.
QString managedKeyComment(qint64 teamId, qint64 memberUserId, qint64 hostId);
// Whether a text has the exact form grantMarker() makes (lifecycle requests carry the marker as text).
bool isGrantMarker(const QString& marker);

struct RemoteHostProvisionRequest {
    qint64 teamId = 0;
    qint64 memberId = 0;
    qint64 memberUserId = 0;
    QString memberPublicKey;
    Host host;
    SshLogin login;
    QString remoteUsername;
    StoredGrantRole role = GrantRole::developer;
    StoredSudoLevel sudoLevel; // a word the client does not know is refused by name before anything runs
    bool passwordlessSudo = false;
    QStringList limitedSudoCommands;
    QStringList groups;
    QStringList allowedIps;
    Json resourceLimits = Json::object();
    bool commandPolicyEnabled = false;
    QStringList blockedCommandKeys;
    QStringList customBlockedCommands;
    RemoteHostAccessCapabilities capabilities;
    QString shell = QStringLiteral("/bin/bash");
    QString sudoPassword;
    // The account already exists and its owner confirmed that the grant may adopt it.
    bool ownerConfirmedExistingAccount = false;

    QString marker() const { return grantMarker(teamId, memberId, host.id, memberUserId); }
};

struct RemoteHostLifecycleRequest {
    Host host;
    SshLogin login;
    QString remoteUsername;
    QString marker;
    StoredSudoLevel sudoLevel;
    bool passwordlessSudo = false;
    QStringList limitedSudoCommands;
    QStringList allowedIps;
    Json resourceLimits = Json::object();
    RemoteHostAccessCapabilities capabilities;
    QString publicKey;
    QString sudoPassword;
};

// Where a set-up (or a key rotation's set-up) left the account. Decided with a `switch` without `default`.
enum class ProvisionStatus {
    active,             // set up and checked
    provisioningFailed, // failed, and what was made is rolled back
    failedNeedsCleanup, // failed, and a rollback step failed too
};
// The word the create payload carries as "status" and "provisioning_status": "active", "provisioning_failed",
// "failed_needs_cleanup".
QString provisionStatusName(ProvisionStatus status);

// Where a lifecycle operation (verify, enable, disable, revoke, rotate) left the account.
enum class LifecycleStatus {
    active,             // verified, enabled or rotated
    disabled,           // disabled
    revoked,            // revoked
    verificationFailed, // a check of the account failed; nothing was changed
    failedNeedsCleanup, // a change failed halfway
};

struct RemoteHostProvisionResult {
    ProvisionStatus status = ProvisionStatus::provisioningFailed;
    bool createdRemoteUser = false;
    Json managedKey = Json::object();
    Json provisioningSteps = Json::array();
    std::optional<QString> error;
    // The account exists, was not made by this engine, and the request did not say its owner confirmed it:
    // nothing of the grant was left on the host. createAccess raises RemoteAccountExistsError for it.
    bool existingAccountRefused = false;
};

struct RemoteHostLifecycleResult {
    LifecycleStatus status = LifecycleStatus::failedNeedsCleanup;
    Json provisioningSteps = Json::array();
    std::optional<QString> error;
    std::optional<Json> managedKey;
};

} // namespace korvane
