/*
 * Derives what the teams section shows and allows from team and member records, and builds its
 * request paths. A member's account status is worked out first and passed into the sharing status;
 * statusTone then gives either one its colour. The paths build on one another, from team to member
 * list to single member, so each id is encoded once, where it is added. Nothing here keeps state.
 */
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

StoredMemberStatus accountStatus(const TeamMember& member)
{
    // Tested before the user status, so a row with neither an email nor a user id counts as not
    // registered whatever status it carries. One of the two is enough to go on.
    if (!member.userEmail && !member.userIdText)
        return MemberStatus::notRegistered;
    if (!member.userStatus)
        return MemberStatus::inactive;
    if (!member.userStatus->is(UserStatus::active))
        return StoredMemberStatus::fromWord(member.userStatus->word());
    return member.vaultSetup && member.publicKeyIsText ? MemberStatus::active : MemberStatus::vaultRequired;
}

MemberStatus sharingStatus(const TeamMember& member, const StoredMemberStatus& account)
{
    // The role comes before the account status, so an owner whose vault is not set up still reads
    // as shared.
    if (member.role.is(TeamRole::owner))
        return MemberStatus::shared;
    if (!account.is(MemberStatus::active))
        return MemberStatus::disabled;
    return member.hostsShared ? MemberStatus::shared : MemberStatus::notShared;
}

Tone statusTone(const StoredMemberStatus& status)
{
    const std::optional<MemberStatus> known = status.value();
    if (!known)
        return Tone::Neutral;
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when MemberStatus gains a value.
    switch (*known) {
    case MemberStatus::active:
    case MemberStatus::shared:
        return Tone::Positive;
    case MemberStatus::notShared:
        return Tone::Accent;
    case MemberStatus::vaultRequired:
        return Tone::Caution;
    case MemberStatus::notRegistered:
    case MemberStatus::inactive:
    case MemberStatus::disabled:
        return Tone::Neutral;
    }
    return Tone::Neutral; // not reached: every status returns above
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
    // A member without an id still gives a well-formed path: for team 7 it is
    // "/teams/7/members/null".
    return teamMembersPath(teamId) + QLatin1Char('/') + idSegment(member.idText);
}

QString memberConversationPath(qint64 teamId, qint64 memberId)
{
    return QStringLiteral("/messages/teams/") + pathSegment(QString::number(teamId)) + QStringLiteral("/members/") +
        pathSegment(QString::number(memberId));
}

} // namespace korvane
