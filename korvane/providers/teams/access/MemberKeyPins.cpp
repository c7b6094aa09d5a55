#include "providers/teams/access/MemberKeyPins.h"

#include "providers/teams/access/GrantDialogRules.h"
#include "services/StorageService.h"

namespace korvane {

MemberKeyPins::MemberKeyPins(Preferences& preferences, std::function<std::optional<qint64>()> accountId)
    : _preferences(preferences)
    , _accountId(std::move(accountId))
{}

QString MemberKeyPins::storageKey(qint64 accountId, qint64 memberId)
{
    return QStringLiteral("kqt-member-key.%1.%2").arg(accountId).arg(memberId);
}

std::optional<MemberKeyPins::Reading> MemberKeyPins::read(const TeamMember& member) const
{
    const std::optional<qint64> account = _accountId();
    const std::optional<qint64> memberId = member.id;
    const QString key = member.publicKey.trimmed();
    const std::optional<QString> fingerprint = vaultKeyFingerprint(key);
    if (!account || !memberId || !fingerprint)
        return std::nullopt;
    const std::optional<QString> pinned = _preferences.text(storageKey(*account, *memberId));
    if (!pinned)
        return Reading{Reading::Kind::firstSeen, *fingerprint, std::nullopt};
    if (*pinned == key)
        return Reading{Reading::Kind::same, *fingerprint, std::nullopt};
    return Reading{Reading::Kind::changed, *fingerprint,
                   vaultKeyFingerprint(*pinned).value_or(QStringLiteral("unreadable"))};
}

void MemberKeyPins::pin(const TeamMember& member)
{
    const std::optional<qint64> account = _accountId();
    const std::optional<qint64> memberId = member.id;
    const QString key = member.publicKey.trimmed();
    if (!account || !memberId || !vaultKeyFingerprint(key))
        return;
    _preferences.setText(storageKey(*account, *memberId), key);
}

} // namespace korvane
