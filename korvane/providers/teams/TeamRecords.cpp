#include "providers/teams/TeamRecords.h"

#include "models/JsonFields.h"
#include "utils/PathSegments.h"

namespace korvane {

namespace {

// The value of a key that is present: not missing and not null.
const Json* field(const Json& object, const char* key)
{
    const Json* v = object.is_object() ? json_fields::find(object, key) : nullptr;
    return v && !v->is_null() ? v : nullptr;
}

// The first of `keys` present in `member`.
const Json* firstPresent(const Json& member, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (const Json* v = field(member, key))
            return v;
    return nullptr;
}

} // namespace

std::optional<qint64> intValue(const Json& value)
{
    return json_fields::lenientInt(value);
}

std::optional<qint64> intValue(const Json& object, const char* key)
{
    const Json* v = field(object, key);
    return v ? intValue(*v) : std::nullopt;
}

QString jsonText(const Json& object, const char* key)
{
    const Json* v = field(object, key);
    return v ? json_fields::textForm(*v) : QString();
}

bool hasValue(const Json& object, const char* key)
{
    return field(object, key) != nullptr;
}

QString teamRole(const Json& team)
{
    if (hasValue(team, "my_role"))
        return jsonText(team, "my_role");
    if (hasValue(team, "role"))
        return jsonText(team, "role");
    return QStringLiteral("member");
}

bool isOwner(const Json& team)
{
    return teamRole(team) == QLatin1String("owner");
}

bool canViewTeamAudit(const Json& team)
{
    const QString role = teamRole(team);
    return role == QLatin1String("owner") || role == QLatin1String("admin");
}

QString memberCountText(const Json& team)
{
    const qint64 count = intValue(team, "member_count").value_or(0);
    return count == 1 ? QStringLiteral("1 Member") : QString::number(count) + QStringLiteral(" Members");
}

Tone roleTone(const QString& role)
{
    if (role == QLatin1String("owner"))
        return Tone::Accent;
    if (role == QLatin1String("admin"))
        return Tone::Positive;
    return Tone::Neutral;
}

QString memberRole(const Json& member)
{
    return hasValue(member, "role") ? jsonText(member, "role") : QStringLiteral("member");
}

std::optional<QString> memberDisplayName(const Json& member)
{
    if (const Json* v = firstPresent(member, {"user_name", "name", "invited_name"}))
        return json_fields::textForm(*v);
    return std::nullopt;
}

QString memberEmail(const Json& member)
{
    const Json* v = firstPresent(member, {"user_email", "email", "invited_email"});
    return v ? json_fields::textForm(*v) : QString();
}

QString accountStatus(const Json& member)
{
    if (!hasValue(member, "user_email") && !hasValue(member, "user_id"))
        return QStringLiteral("Not Registered");
    if (hasValue(member, "user_status")) {
        const QString status = jsonText(member, "user_status");
        if (status != QLatin1String("active"))
            return status;
        const Json* vault = field(member, "user_vault_setup");
        const Json* key = field(member, "user_public_key");
        const bool vaultReady = vault && vault->is_boolean() && vault->get<bool>();
        const bool keyPresent = key && key->is_string() && !key->get<std::string>().empty();
        return vaultReady && keyPresent ? QStringLiteral("Active") : QStringLiteral("Vault Required");
    }
    return QStringLiteral("Inactive");
}

QString sharingStatus(const Json& member, const QString& account)
{
    if (memberRole(member) == QLatin1String("owner"))
        return QStringLiteral("Shared");
    if (account != QLatin1String("Active"))
        return QStringLiteral("Disabled");
    if (jsonText(member, "sharing_status") == QLatin1String("shared"))
        return QStringLiteral("Shared");
    return QStringLiteral("Not Shared");
}

Tone statusTone(const QString& status)
{
    if (status == QLatin1String("Active") || status == QLatin1String("Shared"))
        return Tone::Positive;
    if (status == QLatin1String("Not Shared"))
        return Tone::Accent;
    if (status == QLatin1String("Vault Required"))
        return Tone::Caution;
    return Tone::Neutral;
}

bool canManageMember(const Json& team, const Json& member)
{
    return isOwner(team) && memberRole(member) != QLatin1String("owner");
}

QString teamPath(qint64 teamId)
{
    return QStringLiteral("/teams/") + pathSegment(QString::number(teamId));
}

QString teamMembersPath(qint64 teamId)
{
    return teamPath(teamId) + QStringLiteral("/members");
}

QString teamMemberPath(qint64 teamId, const Json& memberId)
{
    return teamMembersPath(teamId) + QLatin1Char('/') + pathSegment(json_fields::idText(memberId));
}

QString memberConversationPath(qint64 teamId, qint64 memberId)
{
    return QStringLiteral("/messages/teams/") + pathSegment(QString::number(teamId)) + QStringLiteral("/members/") +
        pathSegment(QString::number(memberId));
}

} // namespace korvane
