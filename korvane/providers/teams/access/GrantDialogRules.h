#pragma once

#include "models/Grant.h"
#include "models/Team.h"
#include "services/provisioning/ProvisionRecords.h"
#include "utils/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

struct Host;

// The rules of the grant editor's two dialogs (Add host access, Edit host access): the working values, the
// defaults read from the member and the grant, the choices by operating system, the summary texts of the
// rows the editor owns, the submit rule, and what the flows build from a result (the engine's requests, the
// edit's PUT body, whether an edit touches the host). Plain functions, no widgets, no I/O.

// The working values of one opening of a dialog. The Add dialog uses all twenty; the Edit dialog all but
// `hostId` and `remoteUsername`. The result of a dialog is a copy of these.
struct GrantDraft {
    std::optional<qint64> hostId;
    QString remoteUsername;
    StoredGrantRole role = GrantRole::developer; // an edited grant's unknown role stays until a role is chosen
    StoredSudoLevel sudoLevel;                   // an edited grant's unknown level stays until a level is chosen
    bool passwordlessSudo = false;
    QStringList limitedSudoCommands;
    QStringList allowedIps;
    Json resourceLimits = Json::object();
    // The nine flags the dialogs choose; the combined forwarding flag and the four flags no dialog shows stay at
    // their defaults here (draftCapabilities fills them in).
    RemoteHostAccessCapabilities capabilities;
    bool commandRestrictionsEnabled = false;
    QStringList blockedCommandKeys;
    QStringList customBlockedCommands;

    // A privilege choice: the level and the passwordless flag, true for every level but none.
    void choosePrivilege(SudoLevel level);
    // A role choice; an empty choice gives "developer".
    void chooseRole(std::optional<GrantRole> role);
    // The twenty keys of the Add dialog's result ("hostId", "remoteUsername", "role", ...) in their order; the
    // Edit dialog's eighteen when `withHost` is false.
    Json toResultMap(bool withHost = true) const;

    // The nine host flags as the engine's access flags (draftCapabilities: combined flag off, the four others at
    // their defaults), and the nine chosen in `caps` taken back.
    RemoteHostAccessCapabilities caps() const;
    void setCaps(const RemoteHostAccessCapabilities& caps);

    bool operator==(const GrantDraft&) const = default;
};

// Whether the grant allows a forwarding kind ("local", "remote", "dynamic"): the kind's own key when it holds a
// value; otherwise, for "local" only, the older combined "allow_port_forwarding". Any other kind reads the
// combined key alone.
bool grantAllowsPortForward(const Grant& grant, const QString& kind);

// The Edit dialog's working values from the grant: each key with its fallback ("passwordlessSudo" as stored,
// the forwarding kinds through grantAllowsPortForward).
GrantDraft editDraftFromGrant(const Grant& grant);

// One app role of the drop-down.
struct RoleChoice {
    GrantRole role;
    QString label;
    bool operator==(const RoleChoice&) const = default;
};
// viewer "Viewer", developer "Developer", operator "Operator" and, for the Add dialog only, admin "Admin".
QList<RoleChoice> roleChoices(bool withAdmin);
// One server privilege of the drop-down.
struct PrivilegeChoice {
    SudoLevel level;
    QString label;
    bool operator==(const PrivilegeChoice&) const = default;
};
// Windows: none "Standard user", passwordless "Local administrator"; any other host: none "No sudo", limited
// "Limited sudo", passwordless "Passwordless sudo".
QList<PrivilegeChoice> privilegeChoices(bool windows);

// ---- the host

// Whether the remote operating system text is a Windows one (hostOsOf).
bool hostIsWindows(const std::optional<QString>& remoteOs);
// By hostOsOf: "Windows local user", "macOS account", "Linux account" (a distribution's name too), else
// "remote account".
QString hostPlatformLabel(const std::optional<QString>& remoteOs);
// The hosts of the account that the Add dialog offers: those no team shares with it, in list order.
QList<Host> offeredHosts(const QList<Host>& hosts);
// The first host of the list with that id, or none.
std::optional<Host> hostById(const QList<Host>& hosts, std::optional<qint64> id);
// "label (hostname)": the Add dialog's entry for a host.
QString hostChoiceText(const Host& host);

// ---- the member

// "korv_" + the local part of "user_email" (else "user_name", else "id", as text): lower-cased, every
// character other than a-z, 0-9, "_" and "-" replaced by "_". Not shortened.
QString defaultRemoteUsername(const TeamMember& member);
// The SHA-256 fingerprint of a vault public key given in base64 ("SHA256:" and the digest in base64 without
// padding, as ssh-keygen prints key fingerprints); none when the text is no base64 of a 32-byte key.
std::optional<QString> vaultKeyFingerprint(const QString& publicKeyBase64);

// ---- texts of the rows the editor owns

// "No commands configured", else "<n> command(s) allowed".
QString limitedSudoSummary(const QStringList& commands);
// "Configure allowed sudo commands before provisioning." (Edit: "... before saving.") when empty, else one
// command per line.
QString limitedSudoTooltip(const QStringList& commands, bool edit);
// "Any source IP", else "<n> source(s) allowed".
QString allowedIpsSummary(const QStringList& addresses);
// "No source IP restriction.", else one address per line.
QString allowedIpsTooltip(const QStringList& addresses);
// "No OS limits", else "<n> limit(s) configured".
QString resourceLimitsSummary(const Json& limits);
// "No resource limits configured.", else "key: value" per line in map order.
QString resourceLimitsTooltip(const Json& limits);
// The red note under the fields while the passwordless flag is on; none otherwise. Add: the Windows or sudo
// wording by host; Edit: "Changing server privilege updates the remote host and requires the owner sudo
// password.".
std::optional<QString> privilegeNote(const GrantDraft& draft, bool windows, bool edit);

// What a Windows host does differently, shown beside the rows it concerns.
// An administrator's key lives in the host's shared administrators key file: the warning while an
// administrator level is chosen on a Windows host; none otherwise.
std::optional<QString> windowsAdministratorKeyWarning(const GrantDraft& draft, bool windows);

// ---- the elevated-privilege confirmation

// The sudo the engine writes for a grant: every command (passwordless) or the listed ones (limitedPasswordless,
// never without commands: the engine writes ALL then).
struct GrantedSudo {
    SudoLevel level = SudoLevel::passwordless;
    QStringList commands;
    bool operator==(const GrantedSudo&) const = default;
};
// What a grant of `level` with the passwordless flag and `commands` gives on the host, by the engine's own rule
// (sudoGranted; on Windows shouldUseAdminAuthorizedKeys, an administrator); none when it gives no sudo. A level
// the client does not know reads as every command: the engine refuses it, and asking costs nothing.
std::optional<GrantedSudo> grantedSudo(const StoredSudoLevel& level, bool passwordless, const QStringList& commands,
                                       bool windows);

// The elevated-privilege confirmation of every grant of sudo (Add, Edit, Run Setup, Share).
struct ElevatedConfirmation {
    QString hostLabel;
    QString remoteUsername;
    bool windows = false;
    // Add only: the fingerprint of the member key the managed key is sealed for ("unreadable" shown when none).
    bool showMemberKey = false;
    std::optional<QString> memberKeyFingerprint;
    std::optional<QString> warning; // windowsAdministratorKeyWarning
    // The exact level and command list, shown with what a listed program can reach (not on Windows, whose only
    // level is an administrator).
    std::optional<GrantedSudo> sudo;
};
// The confirmation for a grant as the service has it (Run Setup, Share): asked only when `sudo` is set.
ElevatedConfirmation elevatedConfirmation(const Grant& grant, const QString& hostLabel);

// ---- submitting

// Why "Provision Access" / "Save Changes" keeps the dialog open: limited sudo on a system that cannot limit it
// (limitedSudoRefusal: Windows), or "Configure at least one limited sudo command." for limited sudo without
// commands.
std::optional<QString> submitRefusal(const GrantDraft& draft, const std::optional<QString>& hostOs);

// ---- what the flows build

// The capabilities of a result: terminal and SFTP on unless off, the combined flag off, the seven other
// choices as chosen; snippets, upload, download and paste from `copied` (Add: the defaults; Edit: the grant's).
RemoteHostAccessCapabilities draftCapabilities(const GrantDraft& draft,
                                               const RemoteHostAccessCapabilities& copied = {});

// The Add flow's engine request: `target` names the member, host and login (its team, member, user, key, host and
// login fields; ids that do not read as integers stay out, the caller checks them first), the rest comes from the
// dialog's result.
RemoteHostProvisionRequest addProvisionRequest(RemoteHostProvisionRequest target, const GrantDraft& result,
                                               const QString& sudoPassword);

// The values an edit saves, worked out from the grant and the dialog's result.
struct EditChange {
    StoredSudoLevel oldLevel;
    bool oldPasswordless = false;
    StoredSudoLevel newLevel;
    bool newPasswordless = false;
    QStringList commands;
    QStringList allowedIps;
    Json resourceLimits = Json::object();
    RemoteHostAccessCapabilities capabilities;
};
EditChange editChange(const Grant& grant, const GrantDraft& result);
// Whether saving must re-apply the policy on the host: one of the nine host flags differs from the grant's
// capabilities, or the sudo commands, the allowed addresses, the resource limits (as text, order counts), the
// level or the passwordless flag differ. The role, the command restrictions and the four copied flags never do.
bool editTouchesHost(const Grant& grant, const EditChange& change);
// The flat PUT body of "/teams/host-access/<id>".
Json editPutBody(const GrantDraft& result, const EditChange& change);
// The re-apply's lifecycle request.
RemoteHostLifecycleRequest editLifecycleRequest(const Grant& grant, const Host& host, SshLogin login,
                                                const QString& marker, const EditChange& change,
                                                const QString& sudoPassword);

} // namespace korvane
