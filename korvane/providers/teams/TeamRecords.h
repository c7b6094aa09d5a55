#pragma once

#include "config/AppTheme.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

namespace korvane {

// How the teams section reads the account service's team and member records (JSON objects, read by key with
// fallbacks, never rejected as a whole) and the rules it derives from them. Plain functions, no widgets.

// Ids and counts as whole numbers: json_fields::lenientInt with decimal text.
std::optional<qint64> intValue(const Json& value);
// intValue of `object`'s `key`; none when `object` is no object or lacks the key.
std::optional<qint64> intValue(const Json& object, const char* key);
// The text of `key`: a text as it is, a missing key or null the empty text, any other value its JSON form.
QString jsonText(const Json& object, const char* key);
// Whether `key` is present: not missing and not null (an empty text is present).
bool hasValue(const Json& object, const char* key);

// ---- teams (elements of GET "/teams")

// The signed-in user's role: "my_role", else "role", else "member".
QString teamRole(const Json& team);
bool isOwner(const Json& team);
// Owners and administrators read the team's audit log.
bool canViewTeamAudit(const Json& team);
// "1 Member" for exactly one, otherwise the count (0 when missing) and " Members".
QString memberCountText(const Json& team);

// The tone of the role badge.
Tone roleTone(const QString& role);

// ---- members (elements of GET "/teams/<id>/members")

// "role", "member" when missing.
QString memberRole(const Json& member);
// "user_name", else "name", else "invited_name"; none when none of them is present.
std::optional<QString> memberDisplayName(const Json& member);
// "user_email", else "email", else "invited_email"; empty when none is present.
QString memberEmail(const Json& member);

// The account status, first matching rule: "user_email" and "user_id" both missing: "Not Registered";
// "user_status" "active": "Active" with a set-up vault and a non-empty public key, else "Vault Required";
// another "user_status": its text; otherwise "Inactive".
QString accountStatus(const Json& member);
// The sharing status: the owner's row "Shared"; an account status other than "Active" "Disabled";
// "sharing_status" "shared": "Shared"; otherwise "Not Shared".
QString sharingStatus(const Json& member, const QString& accountStatus);
// The tone of a status badge.
Tone statusTone(const QString& status);

// The signed-in user may act on the member: it owns the team and the member is not the owner.
bool canManageMember(const Json& team, const Json& member);

// ---- request paths; every id is one percent-encoded path segment

QString teamPath(qint64 teamId);
QString teamMembersPath(qint64 teamId);
QString teamMemberPath(qint64 teamId, const Json& memberId);
QString memberConversationPath(qint64 teamId, qint64 memberId);

} // namespace korvane
