#include "screens/teams/MemberRow.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/TeamRecords.h"
#include "screens/teams/TeamTexts.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace korvane {

namespace {

constexpr int kActionsWidth = 124;

QWidget* badgeCell(QLabel* badge)
{
    auto* cell = new QWidget;
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(badge);
    line->addStretch(1);
    return cell;
}

} // namespace

MemberRow::MemberRow(const Json& member, const AppLocalizations& l, const AppTheme& theme, QWidget* actions,
                     QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("member-row"));
    setMinimumHeight(44);
    setStyleSheet(QStringLiteral("QFrame#member-row { border:none; border-bottom:1px solid %1; }")
                      .arg(theme.colors.border.name()));
    auto* cells = new QHBoxLayout(this);
    cells->setContentsMargins(10, 4, 10, 4);
    cells->setSpacing(8);
    const QString account = accountStatus(member);
    cells->addWidget(elided(memberDisplayName(member).value_or(l.pendingInvite()), QStringLiteral("member-name"),
                            QStringLiteral("font-size:13px;")),
                     2);
    cells->addWidget(elided(memberEmail(member), QStringLiteral("member-email"),
                            QStringLiteral("font-size:12px; color:%1;").arg(mutedColor(theme).name())),
                     3);
    cells->addWidget(badgeCell(statusBadge(l, theme, account, QStringLiteral("account-status"))), 2);
    cells->addWidget(badgeCell(statusBadge(l, theme, sharingStatus(member, account), QStringLiteral("sharing-status"))),
                     2);
    cells->addWidget(badgeCell(roleBadge(l, theme, memberRole(member))), 2);
    actions->setFixedWidth(kActionsWidth);
    cells->addWidget(actions);
}

QFrame* membersTableHeader(const AppLocalizations& l, const AppTheme& theme, QWidget* parent)
{
    auto* head = new QFrame(parent);
    head->setObjectName(QStringLiteral("members-table-header"));
    head->setFixedHeight(34);
    const QColor tint = theme.colors.border;
    head->setStyleSheet(
        QStringLiteral("QFrame#members-table-header { background:rgba(%1,%2,%3,110); border-radius:6px; }")
            .arg(tint.red())
            .arg(tint.green())
            .arg(tint.blue()));
    auto* cells = new QHBoxLayout(head);
    cells->setContentsMargins(10, 0, 10, 0);
    cells->setSpacing(8);
    const QString look = QStringLiteral("font-size:11px; font-weight:600; color:%1;").arg(mutedColor(theme).name());
    const std::pair<QString, int> columns[] = {
        {l.member(), 2}, {l.email(), 3}, {l.accountStatus(), 2}, {l.sharingStatus(), 2}, {l.role(), 2}};
    for (const auto& [caption, flex] : columns)
        cells->addWidget(elided(caption, QStringLiteral("members-column"), look), flex);
    ElidedLabel* actions = elided(l.actions(), QStringLiteral("members-column"), look);
    actions->setFixedWidth(kActionsWidth);
    actions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cells->addWidget(actions);
    return head;
}

} // namespace korvane
