#pragma once

#include "models/AccessCapabilities.h"
#include "models/StoredWord.h"
#include "models/SudoLevel.h"
#include "utils/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// Where a grant's access stands on its host. Decided with a `switch` without `default`; the words exist only where
// the account service's answer is read.
enum class GrantStatus {
    draft,              // "draft": saved, never set up
    pending,            // "pending"
    active,             // "active": set up and verified
    disabled,           // "disabled": unshared
    provisioningFailed, // "provisioning_failed"
    verificationFailed, // "verification_failed"
    failedNeedsCleanup, // "failed_needs_cleanup": an operation failed halfway
};
// The word of a status ("draft", ..., "failed_needs_cleanup").
QString grantStatusName(GrantStatus status);
// The status of exactly one of those words; none for any other text.
std::optional<GrantStatus> grantStatusNamed(const QString& word);
// A status as a grant carries it: a word the client does not know is kept, shown and treated as no known status.
using StoredGrantStatus = StoredWord<GrantStatus, grantStatusName, grantStatusNamed>;

// The application role a grant gives the member on its host. Decided with a `switch` without `default`; the words
// exist only where the grant is read, where the editor's choices hold them, and where a role is sent (the edit's PUT
// body, the engine's create payload).
enum class GrantRole {
    viewer,    // "viewer"
    developer, // "developer"
    operator_, // "operator" (a C++ keyword)
    admin,     // "admin": offered by the Add dialog only
};
// The word of a role ("viewer", "developer", "operator", "admin").
QString grantRoleName(GrantRole role);
// The role of exactly one of those words; none for any other text.
std::optional<GrantRole> grantRoleNamed(const QString& word);
// A role as a grant carries it: a word the client does not know is kept, shown as it comes and sent back unchanged
// by an edit that picks no role.
using StoredGrantRole = StoredWord<GrantRole, grantRoleName, grantRoleNamed>;

// A managed host-access grant (`HostAccessGrant` of the account service: an element of
// GET "/teams/<team>/members/<member>/hosts") as the teams section uses it. Read once, where the answer arrives,
// key by key with a fallback each: a grant is never refused as a whole, and a value of another type reads as
// the fallback or its JSON text, as each field says. A grant that is no JSON object reads as one without keys.
struct Grant {
    // "id" and "host_id" as whole numbers (json_fields::lenientInt); none when missing, null or no whole number.
    std::optional<qint64> id;
    std::optional<qint64> hostId;
    // "host_id" written as the JSON gives it (a text as it is, null as "null"); none when the key is missing.
    std::optional<QString> hostIdText;
    // Texts: a text as it is, another value its JSON form; a missing key or null gives the fallback named.
    StoredGrantStatus status = GrantStatus::draft; // "status", else "draft"
    std::optional<QString> hostLabel;              // "host_label", else none
    QString hostname;                              // "hostname", else empty
    QString port = QStringLiteral("22");           // "port" written as the JSON gives it, else "22"
    QString remoteUsername;                        // "remote_username", else empty
    StoredGrantRole role = GrantRole::developer;   // "role", else "developer"
    std::optional<QString> remoteOs;               // "remote_os", else none
    QString publicKey;                             // "public_key", else empty
    // "sudo_level" ("none" when missing or null); a word that names no level is kept as it is.
    StoredSudoLevel sudoLevel;
    // Flags true only for the JSON literal true.
    bool passwordlessSudo = false;     // "passwordless_sudo"
    bool commandPolicyEnabled = false; // "command_policy_enabled"
    bool createdRemoteUser = false;    // "created_remote_user"
    // Lists of texts ("sudo_commands", "allowed_ips", "blocked_command_keys", "custom_blocked_commands"): each
    // element's text without outer blanks, empty ones dropped, order kept; anything but a list gives none.
    QStringList sudoCommands;
    QStringList allowedIps;
    QStringList blockedCommandKeys;
    QStringList customBlockedCommands;
    // "resource_limits" when it is a map, else an empty map.
    Json resourceLimits = Json::object();
    // The fourteen "allow_*" flags: "allow_terminal", "allow_sftp", "allow_snippets", "allow_file_download" and
    // "allow_clipboard_paste" on unless false; the nine others off unless true.
    RemoteHostAccessCapabilities capabilities;
    // Whether "allow_port_forward_local" holds a value (not missing, not null): a grant without it takes local
    // forwarding from the older combined "allow_port_forwarding".
    bool localForwardStated = false;

    bool operator==(const Grant&) const = default;
};

// The grant of one record of the account service. Never throws.
Grant grantOf(const Json& record);
// The grants of a list answer, in order; anything but a list gives none.
QList<Grant> grantsOf(const Json& list);

} // namespace korvane
