/*
 * Builds the table's header and its rows as separate widgets with no common grid. Their columns
 * line up only because both use the same side margins, spacing, stretch factors and actions width,
 * so a change to one of these has to be made in both places.
 */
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

// Shared by header and rows: a different width in one of them would change the space left for the
// other columns and shift them.
constexpr int kActionsWidth = 124;

// Wraps a badge so that the cell, not the badge, takes the column's width; the stretch after it
// keeps the badge at its own size on the left.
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

MemberRow::MemberRow(const TeamMember& member, const AppLocalizations& l, const AppTheme& theme, QWidget* actions,
                     QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("member-row"));
    setMinimumHeight(44);
    setProperty("role", QStringLiteral("tableRow"));
    auto* cells = new QHBoxLayout(this);
    cells->setContentsMargins(10, 4, 10, 4);
    cells->setSpacing(8);
    const StoredMemberStatus account = accountStatus(member);
    // The factors add up to 11. In a row 1000 wide, margins take 20, five gaps 40 and the actions
    // 124, which leaves 816: about 222 for the e-mail and 148 for each other column, as long as no
    // cell needs more.
    cells->addWidget(elided(member.displayName.value_or(l.pendingInvite()), QStringLiteral("member-name"),
                            QStringLiteral("font-size:13px;")),
                     2);
    ElidedLabel* email = elided(member.email, QStringLiteral("member-email"), {});
    setTextRole(email, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    cells->addWidget(email, 3);
    cells->addWidget(badgeCell(statusBadge(l, account, QStringLiteral("account-status"))), 2);
    cells->addWidget(badgeCell(statusBadge(l, sharingStatus(member, account), QStringLiteral("sharing-status"))), 2);
    cells->addWidget(badgeCell(roleBadge(l, member.role)), 2);
    // `actions` must not be null, for the owner's row either: an empty widget still holds the
    // column open and keeps the others in line.
    actions->setFixedWidth(kActionsWidth);
    cells->addWidget(actions);
}

QFrame* membersTableHeader(const AppLocalizations& l, const AppTheme& theme, QWidget* parent)
{
    auto* head = new QFrame(parent);
    head->setObjectName(QStringLiteral("members-table-header"));
    head->setFixedHeight(34);
    head->setProperty("role", QStringLiteral("tableHeader"));
    auto* cells = new QHBoxLayout(head);
    cells->setContentsMargins(10, 0, 10, 0);
    cells->setSpacing(8);
    const auto column = [&](const QString& caption) {
        ElidedLabel* label = elided(caption, QStringLiteral("members-column"), {});
        setTextRole(label, TextRole::Muted, theme, QStringLiteral("font-size:11px; font-weight:600;"));
        return label;
    };
    // Order and factors repeat those of the cells in MemberRow's constructor.
    const std::pair<QString, int> columns[] = {
        {l.member(), 2}, {l.email(), 3}, {l.accountStatus(), 2}, {l.sharingStatus(), 2}, {l.role(), 2}};
    for (const auto& [caption, flex] : columns)
        cells->addWidget(column(caption), flex);
    ElidedLabel* actions = column(l.actions());
    actions->setFixedWidth(kActionsWidth);
    // Right-aligned to stand over the icons, which MemberActions pushes to the right.
    actions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cells->addWidget(actions);
    return head;
}

} // namespace korvane
