/*
 * Stacks names and role badge, status badges and actions from top to bottom, once, in the
 * constructor. The card takes over `actions` in either case: it becomes a child widget or, for the
 * owner, is deleted.
 */
#include "screens/teams/MemberCard.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/TeamRecords.h"
#include "screens/teams/TeamTexts.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace korvane {

MemberCard::MemberCard(const TeamMember& member, const AppLocalizations& l, const AppTheme& theme, QWidget* actions,
                       QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("member-card"));
    setProperty("role", QStringLiteral("roundCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    // The widgets below are made without a parent. They become the card's children once their
    // layouts are joined to `column`, which is installed on the card.
    auto* top = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // Only a missing display name is replaced by the invitation text; a name that is present but
    // empty is shown empty.
    names->addWidget(elided(member.displayName.value_or(l.pendingInvite()), QStringLiteral("member-name"),
                            QStringLiteral("font-size:17px; font-weight:700;")));
    ElidedLabel* email = elided(member.email, QStringLiteral("member-email"), {});
    setTextRole(email, TextRole::Muted, theme, QStringLiteral("font-size:13px;"));
    names->addWidget(email);
    top->addLayout(names, 1);
    top->addWidget(roleBadge(l, member.role), 0, Qt::AlignTop);
    column->addLayout(top);
    // Worked out once and also handed to sharingStatus, so both badges rest on the same account
    // status.
    const StoredMemberStatus account = accountStatus(member);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(statusBadge(l, account, QStringLiteral("account-status")));
    badges->addWidget(statusBadge(l, sharingStatus(member, account), QStringLiteral("sharing-status")));
    badges->addStretch(1);
    column->addLayout(badges);
    if (member.role.is(TeamRole::owner)) {
        // Not being in a layout, the widget would have no owner here. The caller must not use its
        // pointer afterwards; a null pointer is fine for the owner.
        delete actions;
        return;
    }
    auto* line = new QFrame;
    line->setProperty("role", QStringLiteral("divider"));
    column->addWidget(line);
    auto* actionsRow = new QHBoxLayout;
    actionsRow->addStretch(1);
    actionsRow->addWidget(actions);
    column->addLayout(actionsRow);
}

} // namespace korvane
