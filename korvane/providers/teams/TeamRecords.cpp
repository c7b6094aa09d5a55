#include "providers/teams/TeamRecords.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/JsonFields.h"
#include "utils/PathSegments.h"

namespace korvane {

std::optional<qint64> intValue(const Json& value)
{
    return json_fields::lenientInt(value);
}

std::optional<qint64> intValue(const Json& object, const char* key)
{
    return json_fields::lenientInt(json_fields::member(object, key));
}

QString jsonText(const Json& object, const char* key)
{
    return json_fields::presentText(object, key).value_or(QString());
}

bool hasValue(const Json& object, const char* key)
{
    return json_fields::member(object, key) != nullptr;
}

bool isOwner(const Team& team)
{
    return team.role.is(TeamRole::owner);
}

bool canViewTeamAudit(const Team& team)
{
    return team.role.is(TeamRole::owner) || team.role.is(TeamRole::admin);
}

QString memberCountText(const Team& team, const AppLocalizations& t)
{
    return team.memberCount == 1 ? t.oneMember() : t.memberCount(team.memberCount);
}

Tone roleTone(const StoredTeamRole& role)
{
    if (role.is(TeamRole::owner))
        return Tone::Accent;
    if (role.is(TeamRole::admin))
        return Tone::Positive;
    return Tone::Neutral;
}

QString accountStatus(const TeamMember& member)
{
    if (!member.userEmail && !member.userIdText)
        return QStringLiteral("Not Registered");
    if (member.userStatus) {
        if (*member.userStatus != QLatin1String("active"))
            return *member.userStatus;
        return member.vaultSetup && member.publicKeyIsText ? QStringLiteral("Active")
                                                           : QStringLiteral("Vault Required");
    }
    return QStringLiteral("Inactive");
}

QString sharingStatus(const TeamMember& member, const QString& account)
{
    if (member.role.is(TeamRole::owner))
        return QStringLiteral("Shared");
    if (account != QLatin1String("Active"))
        return QStringLiteral("Disabled");
    if (member.sharingStatus == QLatin1String("shared"))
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

bool canManageMember(const Team& team, const TeamMember& member)
{
    return isOwner(team) && !member.role.is(TeamRole::owner);
}

QString writtenId(const std::optional<QString>& idText)
{
    return idText.value_or(QStringLiteral("null"));
}

QString idSegment(const std::optional<QString>& idText)
{
    return pathSegment(writtenId(idText));
}

QString teamPath(qint64 teamId)
{
    return QStringLiteral("/teams/") + pathSegment(QString::number(teamId));
}

QString teamMembersPath(qint64 teamId)
{
    return teamPath(teamId) + QStringLiteral("/members");
}

QString teamMemberPath(qint64 teamId, const TeamMember& member)
{
    return teamMembersPath(teamId) + QLatin1Char('/') + idSegment(member.idText);
}

QString memberConversationPath(qint64 teamId, qint64 memberId)
{
    return QStringLiteral("/messages/teams/") + pathSegment(QString::number(teamId)) + QStringLiteral("/members/") +
        pathSegment(QString::number(memberId));
}

} // namespace korvane
