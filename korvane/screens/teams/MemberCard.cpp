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

MemberCard::MemberCard(const Json& member, const AppLocalizations& l, const AppTheme& theme, QWidget* actions,
                       QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("member-card"));
    setStyleSheet(QStringLiteral("QFrame#member-card { border:1px solid %1; border-radius:10px; background:%2; }")
                      .arg(theme.colors.border.name(), theme.colors.surface.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(elided(memberDisplayName(member).value_or(l.pendingInvite()), QStringLiteral("member-name"),
                            QStringLiteral("font-size:17px; font-weight:700;")));
    names->addWidget(elided(memberEmail(member), QStringLiteral("member-email"),
                            QStringLiteral("font-size:13px; color:%1;").arg(mutedColor(theme).name())));
    top->addLayout(names, 1);
    top->addWidget(roleBadge(l, theme, memberRole(member)), 0, Qt::AlignTop);
    column->addLayout(top);
    const QString account = accountStatus(member);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(statusBadge(l, theme, account, QStringLiteral("account-status")));
    badges->addWidget(statusBadge(l, theme, sharingStatus(member, account), QStringLiteral("sharing-status")));
    badges->addStretch(1);
    column->addLayout(badges);
    if (memberRole(member) == QLatin1String("owner")) {
        delete actions;
        return;
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:%1;").arg(theme.colors.border.name()));
    column->addWidget(line);
    auto* actionsRow = new QHBoxLayout;
    actionsRow->addStretch(1);
    actionsRow->addWidget(actions);
    column->addLayout(actionsRow);
}

} // namespace korvane
