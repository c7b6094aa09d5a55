#pragma once

#include "models/StoredWord.h"
#include "utils/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// A person's role in a team. Decided with a `switch` without `default`; the words exist only where the account
// service's answer is read and where a role is sent.
enum class TeamRole {
    owner,  // "owner"
    admin,  // "admin"
    member, // "member"
};
// The word of a role ("owner", "admin", "member").
QString teamRoleName(TeamRole role);
// The role of exactly one of those words; none for any other text.
std::optional<TeamRole> teamRoleNamed(const QString& word);
// A role as a team or member carries it: a word the client does not know is kept, shown as it comes and given no
// rights.
using StoredTeamRole = StoredWord<TeamRole, teamRoleName, teamRoleNamed>;

// A member's account as the account service states it ("user_status"). The word exists only where the member is
// read.
enum class UserStatus {
    active, // "active": a usable account
};
// The word of a status ("active").
QString userStatusName(UserStatus status);
// The status of exactly that word; none for any other text.
std::optional<UserStatus> userStatusNamed(const QString& word);
// A status as a member carries it: another word is kept as read and shown as it comes.
using StoredUserStatus = StoredWord<UserStatus, userStatusName, userStatusNamed>;

// A member's account or sharing status as its badge shows it (derived from the member by providers/teams'
// accountStatus and sharingStatus). Decided with a `switch` without `default`.
enum class MemberStatus {
    active,        // "Active"
    vaultRequired, // "Vault Required"
    notRegistered, // "Not Registered"
    inactive,      // "Inactive"
    shared,        // "Shared"
    notShared,     // "Not Shared"
    disabled,      // "Disabled"
};
// The English text of a status ("Active", ..., "Disabled"), as a badge shows it before translation.
QString memberStatusText(MemberStatus status);
// No text is read back as a status: a badge's text is never input, so every word given is kept as it is.
std::optional<MemberStatus> noMemberStatusNamed(const QString& word);
// A badge's status: a known one, or an account status the client does not know ("user_status" other than
// "active"), kept as read and shown as it comes.
using StoredMemberStatus = StoredWord<MemberStatus, memberStatusText, noMemberStatusNamed>;

// A team of the account service (an element of GET "/teams") as the teams section uses it. Read once, where the
// answer arrives, key by key with a fallback each: a team is never refused as a whole. A missing key and a JSON
// null read alike; a text reads as it is and another value as its JSON form. A team that is no JSON object reads
// as one without keys.
struct Team {
    // "id" as a whole number (json_fields::lenientInt); none when missing, null or no whole number.
    std::optional<qint64> id;
    std::optional<QString> idText; // "id" as sent (json_fields::idText); none when missing or null
    std::optional<QString> name;   // "name"; none when missing or null (an empty text is a name)
    // The signed-in user's role: "my_role", else "role", else "member".
    StoredTeamRole role = TeamRole::member;
    // "member_count" as a whole number, else 0.
    qint64 memberCount = 0;

    bool operator==(const Team&) const = default;
};

// A member of a team (an element of GET "/teams/<id>/members"), read as a team is.
struct TeamMember {
    std::optional<qint64> id;               // "id" as a whole number
    std::optional<QString> idText;          // "id" as sent (json_fields::idText); none when missing or null
    std::optional<qint64> userId;           // "user_id" as a whole number
    std::optional<QString> userIdText;      // "user_id" as sent, as idText
    StoredTeamRole role = TeamRole::member; // "role", else "member"
    std::optional<QString> userName;        // "user_name"
    std::optional<QString> userEmail;       // "user_email"
    // "user_name", else "name", else "invited_name".
    std::optional<QString> displayName;
    // "user_email", else "email", else "invited_email"; empty when none is present.
    QString email;
    std::optional<StoredUserStatus> userStatus; // "user_status"; none when missing or null
    bool vaultSetup = false;                    // "user_vault_setup" is the JSON literal true
    QString publicKey;                          // "user_public_key", else empty
    // "user_public_key" is a JSON text that is not empty (a key of another type does not count as one).
    bool publicKeyIsText = false;
    bool hostsShared = false; // "sharing_status" is "shared"

    bool operator==(const TeamMember&) const = default;
};

// The team or member of one record. Never throws.
Team teamOf(const Json& record);
TeamMember teamMemberOf(const Json& record);
// The records of a list answer, in order; anything but a list gives none.
QList<Team> teamsOf(const Json& list);
QList<TeamMember> teamMembersOf(const Json& list);

} // namespace korvane
