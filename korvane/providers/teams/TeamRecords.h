#pragma once

#include "config/AppTheme.h"
#include "models/Team.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

namespace korvane {

// The rules the teams section derives from team and member records (models/Team), and its readers of loose
// JSON values. The JSON forms of the rules read the record first (teamOf, teamMemberOf), for callers that
// still hold the record as it came. Plain functions, no widgets.

// Ids and counts as whole numbers: json_fields::lenientInt with decimal text.
std::optional<qint64> intValue(const Json& value);
// intValue of `object`'s `key`; none when `object` is no object or lacks the key.
std::optional<qint64> intValue(const Json& object, const char* key);
// The text of `key`: a text as it is, a missing key or null the empty text, any other value its JSON form.
QString jsonText(const Json& object, const char* key);
// Whether `key` is present: not missing and not null (an empty text is present).
bool hasValue(const Json& object, const char* key);

// ---- teams (elements of GET "/teams")

// The signed-in user's role (Team::role).
QString teamRole(const Json& team);
bool isOwner(const Team& team);
bool isOwner(const Json& team);
// Owners and administrators read the team's audit log.
bool canViewTeamAudit(const Team& team);
bool canViewTeamAudit(const Json& team);
// "1 Member" for exactly one, otherwise the count (0 when missing) and " Members".
QString memberCountText(const Team& team);
QString memberCountText(const Json& team);

// The tone of the role badge.
Tone roleTone(const QString& role);

// ---- members (elements of GET "/teams/<id>/members")

// TeamMember::role, displayName and email.
QString memberRole(const Json& member);
std::optional<QString> memberDisplayName(const Json& member);
QString memberEmail(const Json& member);

// The account status, first matching rule: "user_email" and "user_id" both missing: "Not Registered";
// "user_status" "active": "Active" with a set-up vault and a non-empty public key, else "Vault Required";
// another "user_status": its text; otherwise "Inactive".
QString accountStatus(const TeamMember& member);
QString accountStatus(const Json& member);
// The sharing status: the owner's row "Shared"; an account status other than "Active" "Disabled";
// "sharing_status" "shared": "Shared"; otherwise "Not Shared".
QString sharingStatus(const TeamMember& member, const QString& accountStatus);
QString sharingStatus(const Json& member, const QString& accountStatus);
// The tone of a status badge.
Tone statusTone(const QString& status);

// The signed-in user may act on the member: it owns the team and the member is not the owner.
bool canManageMember(const Team& team, const TeamMember& member);
bool canManageMember(const Json& team, const Json& member);

// ---- request paths; every id is one percent-encoded path segment

QString teamPath(qint64 teamId);
QString teamMembersPath(qint64 teamId);
QString teamMemberPath(qint64 teamId, const Json& memberId);
QString memberConversationPath(qint64 teamId, qint64 memberId);

} // namespace korvane
