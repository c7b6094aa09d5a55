/*
 * Turns stored role and status values into what the teams views show: a translated word, a pill or
 * a one-line label. The role and status functions work alike: a value the enum knows is
 * translated, any other keeps its stored word, and the badge functions build on that text and add
 * a tone taken from the same value.
 */
#include "screens/teams/TeamTexts.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/TeamRecords.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"

namespace korvane {

QString localizedRole(const AppLocalizations& l, const StoredTeamRole& role)
{
    const std::optional<TeamRole> known = role.value();
    if (!known)
        return role.word(); // any other value as it comes
    switch (*known) {
    case TeamRole::owner:
        return l.owner();
    case TeamRole::member:
        return l.member();
    case TeamRole::admin:
        return l.admin();
    }
    return role.word(); // not reached: every role returns above
}

QString localizedStatus(const AppLocalizations& l, const StoredMemberStatus& status)
{
    const std::optional<MemberStatus> known = status.value();
    if (!known)
        return status.word(); // an unknown account status as it comes
    switch (*known) {
    case MemberStatus::active:
        return l.active();
    case MemberStatus::shared:
        return l.shared();
    case MemberStatus::notShared:
        return l.notShared();
    case MemberStatus::disabled:
        return l.disabled();
    case MemberStatus::notRegistered:
        return l.notRegistered();
    case MemberStatus::vaultRequired:
        return l.vaultRequired();
    case MemberStatus::inactive:
        return l.inactive();
    }
    return status.word(); // not reached: every status returns above
}

QLabel* roleBadge(const AppLocalizations& l, const StoredTeamRole& role)
{
    return pill(localizedRole(l, role), roleTone(role), QStringLiteral("role-badge"));
}

QLabel* statusBadge(const AppLocalizations& l, const StoredMemberStatus& status, const QString& name)
{
    return pill(localizedStatus(l, status), statusTone(status), name);
}

ElidedLabel* elided(const QString& text, const QString& name, const QString& look, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // The plain format is already set when the text arrives, so a name such as "<b>Ops</b>"
    // appears with its angle brackets.
    label->setFullText(text);
    label->setObjectName(name);
    if (!look.isEmpty())
        label->setStyleSheet(look);
    // An explicit minimum overrides the one from the size hint, so a long name can shrink to 20
    // pixels instead of widening its row.
    label->setMinimumWidth(20);
    return label;
}

} // namespace korvane
