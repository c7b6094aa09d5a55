#include "screens/teams/TeamTexts.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/TeamRecords.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"

#include <QMap>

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

QString localizedStatus(const AppLocalizations& l, const QString& status)
{
    static const QMap<QString, QString (AppLocalizations::*)() const> keys{
        {QStringLiteral("Active"), &AppLocalizations::active},
        {QStringLiteral("Shared"), &AppLocalizations::shared},
        {QStringLiteral("Not Shared"), &AppLocalizations::notShared},
        {QStringLiteral("Disabled"), &AppLocalizations::disabled},
        {QStringLiteral("Not Registered"), &AppLocalizations::notRegistered},
        {QStringLiteral("Vault Required"), &AppLocalizations::vaultRequired},
        {QStringLiteral("Inactive"), &AppLocalizations::inactive},
    };
    const auto key = keys.constFind(status);
    return key == keys.constEnd() ? status : (l.*key.value())();
}

QLabel* roleBadge(const AppLocalizations& l, const StoredTeamRole& role)
{
    return pill(localizedRole(l, role), roleTone(role), QStringLiteral("role-badge"));
}

QLabel* statusBadge(const AppLocalizations& l, const QString& status, const QString& name)
{
    return pill(localizedStatus(l, status), statusTone(status), name);
}

ElidedLabel* elided(const QString& text, const QString& name, const QString& look, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFullText(text);
    label->setObjectName(name);
    if (!look.isEmpty())
        label->setStyleSheet(look);
    label->setMinimumWidth(20);
    return label;
}

} // namespace korvane
