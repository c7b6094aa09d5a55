#pragma once

#include "config/AppTheme.h"
#include "models/Team.h"

#include <QFrame>

namespace korvane {

class AppLocalizations;

// One member of a team as a row of the members table: name, e-mail, account and sharing status, role, and the
// actions (a MemberActions the row takes over) in a column 124 pixels wide. The stretch of each column is the
// header's (membersTableHeader).
class MemberRow : public QFrame {
    Q_OBJECT
public:
    MemberRow(const TeamMember& member, const AppLocalizations& l, const AppTheme& theme, QWidget* actions,
              QWidget* parent = nullptr);
};

// The tinted header row of the members table, 34 high, with the columns' captions.
QFrame* membersTableHeader(const AppLocalizations& l, const AppTheme& theme, QWidget* parent = nullptr);

} // namespace korvane
