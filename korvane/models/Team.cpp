/*
 * Reads teams and members from the account service's JSON and maps roles and statuses to their
 * words. Each field falls back on its own, so a damaged value costs that field and not the record.
 * Roles and account statuses pass through StoredWord, which keeps a word the lookups here do not
 * know. The list readers apply the single-record readers to a whole answer.
 */
#include "models/Team.h"

#include "models/JsonFields.h"

namespace korvane {

namespace {

// The id under `key` as sent; none when missing or null.
std::optional<QString> idTextOf(const Json& record, const char* key)
{
    const Json* id = json_fields::find(record, key);
    return id ? std::optional<QString>(json_fields::idText(*id)) : std::nullopt;
}

} // namespace

QString teamRoleName(TeamRole role)
{
    switch (role) {
    case TeamRole::owner:
        return QStringLiteral("owner");
    case TeamRole::admin:
        return QStringLiteral("admin");
    case TeamRole::member:
        return QStringLiteral("member");
    }
    return QString(); // not reached: every role returns above
}

std::optional<TeamRole> teamRoleNamed(const QString& word)
{
    // Compares with the words teamRoleName gives, case included: "Admin" matches nothing and is
    // kept as an unknown word. A new role must be added to this list too.
    for (const TeamRole role : {TeamRole::owner, TeamRole::admin, TeamRole::member})
        if (word == teamRoleName(role))
            return role;
    return std::nullopt;
}

QString userStatusName(UserStatus status)
{
    switch (status) {
    case UserStatus::active:
        return QStringLiteral("active");
    }
    return QString(); // not reached: every status returns above
}

std::optional<UserStatus> userStatusNamed(const QString& word)
{
    if (word == userStatusName(UserStatus::active))
        return UserStatus::active;
    return std::nullopt;
}

QString memberStatusText(MemberStatus status)
{
    switch (status) {
    case MemberStatus::active:
        return QStringLiteral("Active");
    case MemberStatus::vaultRequired:
        return QStringLiteral("Vault Required");
    case MemberStatus::notRegistered:
        return QStringLiteral("Not Registered");
    case MemberStatus::inactive:
        return QStringLiteral("Inactive");
    case MemberStatus::shared:
        return QStringLiteral("Shared");
    case MemberStatus::notShared:
        return QStringLiteral("Not Shared");
    case MemberStatus::disabled:
        return QStringLiteral("Disabled");
    }
    return QString(); // not reached: every status returns above
}

std::optional<MemberStatus> noMemberStatusNamed(const QString&)
{
    // Makes StoredMemberStatus::fromWord keep every word as unknown, even "Active", which
    // therefore does not equal a status made from MemberStatus::active.
    return std::nullopt;
}

Team teamOf(const Json& record)
{
    Team t;
    // Anything but an object yields the defaults: no id, no name, role member, count 0.
    if (!record.is_object())
        return t;
    // The id is kept in two forms because they can differ in presence: an id of "abc" has no whole
    // number but still has its text.
    t.id = json_fields::lenientInt(json_fields::find(record, "id"));
    t.idText = idTextOf(record, "id");
    t.name = json_fields::presentText(record, "name");
    // Assigned only when a role is present; otherwise the default member role from the struct
    // stays.
    if (const std::optional<QString> role = json_fields::firstPresentText(record, {"my_role", "role"}))
        t.role = StoredTeamRole::fromWord(*role);
    t.memberCount = json_fields::lenientInt(json_fields::find(record, "member_count")).value_or(0);
    return t;
}

TeamMember teamMemberOf(const Json& record)
{
    TeamMember m;
    if (!record.is_object())
        return m;
    m.id = json_fields::lenientInt(json_fields::find(record, "id"));
    m.idText = idTextOf(record, "id");
    m.userId = json_fields::lenientInt(json_fields::find(record, "user_id"));
    m.userIdText = idTextOf(record, "user_id");
    if (const std::optional<QString> role = json_fields::presentText(record, "role"))
        m.role = StoredTeamRole::fromWord(*role);
    m.userName = json_fields::presentText(record, "user_name");
    m.userEmail = json_fields::presentText(record, "user_email");
    // Overlaps with userName on purpose: userName holds only "user_name", while this falls back to
    // the invitation's name, so a member with just "invited_name" has a displayName and no
    // userName.
    m.displayName = json_fields::firstPresentText(record, {"user_name", "name", "invited_name"});
    m.email = json_fields::firstPresentText(record, {"user_email", "email", "invited_email"}).value_or(QString());
    // Unlike the role, a missing status gets no default: userStatus stays none, which is distinct
    // from an unknown word.
    if (const std::optional<QString> status = json_fields::presentText(record, "user_status"))
        m.userStatus = StoredUserStatus::fromWord(*status);
    m.vaultSetup = json_fields::isLiteralTrue(record, "user_vault_setup");
    m.publicKey = json_fields::presentText(record, "user_public_key").value_or(QString());
    // Looks at the raw value again because publicKey has lost its type: a JSON number 42 gives the
    // text "42" there, yet publicKeyIsText stays false. The null test must come first, as find
    // gives no pointer for a missing key.
    const Json* key = json_fields::find(record, "user_public_key");
    m.publicKeyIsText = key && key->is_string() && !key->get<std::string>().empty();
    // A missing status is an empty optional, which compares unequal to the text, so it counts as
    // not shared.
    m.hostsShared = json_fields::presentText(record, "sharing_status") == QLatin1String("shared");
    return m;
}

QList<Team> teamsOf(const Json& list)
{
    return json_fields::recordsOf(list, &teamOf);
}

QList<TeamMember> teamMembersOf(const Json& list)
{
    return json_fields::recordsOf(list, &teamMemberOf);
}

} // namespace korvane
