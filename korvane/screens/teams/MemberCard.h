#pragma once

#include "config/AppTheme.h"
#include "models/Team.h"

#include <QFrame>

namespace korvane {

class AppLocalizations;

// One member of a team as a card (the handheld layout): name and e-mail over the role badge, the account and
// sharing statuses, and, for everyone but the owner, a divider and the actions (a MemberActions the card takes
// over) aligned right.
class MemberCard : public QFrame {
    Q_OBJECT
public:
    MemberCard(const TeamMember& member, const AppLocalizations& l, const AppTheme& theme, QWidget* actions,
               QWidget* parent = nullptr);
};

} // namespace korvane
