#pragma once

#include "config/AppTheme.h"
#include "models/Team.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

namespace korvane {

class AppLocalizations;

// The rules the teams section derives from team and member records (models/Team), and its readers of the loose
// JSON answers its flows get back (a provisioning result, a conversation). Plain functions, no widgets.

// Ids and counts as whole numbers: json_fields::lenientInt with decimal text.
std::optional<qint64> intValue(const Json& value);
// intValue of `object`'s `key`; none when `object` is no object or lacks the key.
std::optional<qint64> intValue(const Json& object, const char* key);
// The text of `key`: a text as it is, a missing key or null the empty text, any other value its JSON form.
QString jsonText(const Json& object, const char* key);
// Whether `key` is present: not missing and not null (an empty text is present).
bool hasValue(const Json& object, const char* key);

// ---- teams (elements of GET "/teams")

// The signed-in user owns the team (Team::role).
bool isOwner(const Team& team);
// Owners and administrators read the team's audit log.
bool canViewTeamAudit(const Team& team);
// "1 Member" for exactly one, otherwise the count (0 when missing) and " Members", in the interface language.
QString memberCountText(const Team& team, const AppLocalizations& t);

// The tone of the role badge.
Tone roleTone(const StoredTeamRole& role);

// ---- members (elements of GET "/teams/<id>/members")

// The account status, first matching rule: "user_email" and "user_id" both missing: "Not Registered";
// "user_status" "active": "Active" with a set-up vault and a non-empty public key, else "Vault Required";
// another "user_status": its text; otherwise "Inactive".
// An unknown "user_status" is kept as read, never taken for a badge's own status however it is written.
StoredMemberStatus accountStatus(const TeamMember& member);
// The sharing status: the owner's row "Shared"; an account status other than "Active" "Disabled";
// "sharing_status" "shared": "Shared"; otherwise "Not Shared".
MemberStatus sharingStatus(const TeamMember& member, const StoredMemberStatus& accountStatus);
// The tone of a status badge; neutral for an unknown account status.
Tone statusTone(const StoredMemberStatus& status);

// The signed-in user may act on the member: it owns the team and the member is not the owner.
bool canManageMember(const Team& team, const TeamMember& member);

// ---- request paths; every id is one percent-encoded path segment

// An id as the JSON gave it (Team::idText, TeamMember::idText, Grant::hostIdText), "null" for a missing one: how
// every id the client writes back reads, in paths and in the managed marker.
QString writtenId(const std::optional<QString>& idText);
// writtenId as one path segment.
QString idSegment(const std::optional<QString>& idText);
QString teamPath(qint64 teamId);
QString teamMembersPath(qint64 teamId);
// The member's own path, its id as the JSON gave it.
QString teamMemberPath(qint64 teamId, const TeamMember& member);
QString memberConversationPath(qint64 teamId, qint64 memberId);

} // namespace korvane
