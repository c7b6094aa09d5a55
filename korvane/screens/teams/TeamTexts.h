#pragma once

#include "models/Team.h"

#include <QString>

class QLabel;
class QWidget;

namespace korvane {

class AppLocalizations;
class ElidedLabel;

// The texts of the teams section as its views show them.

// A role in the user's language: "owner", "admin" and "member" translated, any other value as it comes.
QString localizedRole(const AppLocalizations& l, const StoredTeamRole& role);
// An account or sharing status in the user's language; an unknown one as it comes.
QString localizedStatus(const AppLocalizations& l, const StoredMemberStatus& status);

// The role of a team or member as a pill named "role-badge".
QLabel* roleBadge(const AppLocalizations& l, const StoredTeamRole& role);
// A status as a pill named `name`.
QLabel* statusBadge(const AppLocalizations& l, const StoredMemberStatus& status, const QString& name);

// One line of plain text named `name`, cut with an ellipsis, with `look` (font declarations, never a colour) as its
// sheet.
ElidedLabel* elided(const QString& text, const QString& name, const QString& look, QWidget* parent = nullptr);

} // namespace korvane
