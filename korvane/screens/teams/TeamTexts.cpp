#include "screens/teams/TeamTexts.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/TeamRecords.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"

#include <QMap>

namespace korvane {

QString localizedRole(const AppLocalizations& l, const QString& role)
{
    if (role == QLatin1String("owner"))
        return l.owner();
    if (role == QLatin1String("member"))
        return l.member();
    if (role == QLatin1String("admin"))
        return l.admin();
    return role; // any other value as it comes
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

QLabel* roleBadge(const AppLocalizations& l, const QString& role)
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
