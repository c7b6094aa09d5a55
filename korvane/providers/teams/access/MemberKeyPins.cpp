/*
 * Decides whether a member's vault key may be taken as known, by comparing the member record with
 * a pin kept in the preferences. Reading and pinning both ask for the signed-in user afresh and
 * derive the same address-based entry name, so they meet at one entry. Reading changes nothing
 * stored; a first sight or a confirmed change lasts only once the caller pins it.
 */
#include "providers/teams/access/MemberKeyPins.h"

#include "providers/teams/access/GrantDialogRules.h"
#include "services/StorageService.h"
#include "utils/Json.h"

#include <QCryptographicHash>

namespace korvane {

namespace {

// The form an address is compared in: surrounding blanks dropped, lower case (the service may change either).
QString addressForm(const QString& email)
{
    return email.trimmed().toLower();
}

QString addressDigest(const QString& email)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(addressForm(email).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A stored pin: {"user_id": the member's account id as sent, or null; "public_key": the key}.
struct StoredPin {
    std::optional<QString> userId;
    QString publicKey;
};

std::optional<StoredPin> storedPin(const std::optional<QString>& text)
{
    // No entry gives none (not pinned yet), whereas a damaged entry below still counts as a pin,
    // so it leads to a question and not to a first sight.
    if (!text)
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which fails the is_object
    // test.
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("public_key") || !json["public_key"].is_string())
        return StoredPin{std::nullopt, QString()}; // unreadable: never matches a key
    StoredPin pin{std::nullopt, QString::fromStdString(json["public_key"].get<std::string>())};
    if (json.contains("user_id") && json["user_id"].is_string())
        pin.userId = QString::fromStdString(json["user_id"].get<std::string>());
    return pin;
}

QString pinText(const TeamMember& member)
{
    Json json = Json::object();
    json["user_id"] = member.userIdText ? Json(member.userIdText->toStdString()) : Json(nullptr);
    // Trimmed as in read(), which compares the key text exactly.
    json["public_key"] = member.publicKey.trimmed().toStdString();
    return QString::fromStdString(json.dump());
}

} // namespace

MemberKeyPins::MemberKeyPins(Preferences& preferences, std::function<std::optional<SignedIn>()> signedIn)
    : _preferences(preferences)
    , _signedIn(std::move(signedIn))
{}

QString MemberKeyPins::storageKey(const QString& ownEmail, const QString& memberEmail)
{
    return QStringLiteral("kqt-member-pin.%1.%2").arg(addressDigest(ownEmail), addressDigest(memberEmail));
}

QString MemberKeyPins::olderStorageKey(qint64 accountId, qint64 memberId)
{
    // Ids 7 and 12 give "kqt-member-key.7.12".
    return QStringLiteral("kqt-member-key.%1.%2").arg(accountId).arg(memberId);
}

std::optional<MemberKeyPins::Reading> MemberKeyPins::read(const TeamMember& member) const
{
    const std::optional<SignedIn> own = _signedIn();
    const QString key = member.publicKey.trimmed();
    const std::optional<QString> fingerprint = vaultKeyFingerprint(key);
    if (!own || addressForm(own->email).isEmpty() || addressForm(member.email).isEmpty() || !fingerprint)
        return std::nullopt;
    const std::optional<StoredPin> pinned = storedPin(_preferences.text(storageKey(own->email, member.email)));
    if (!pinned) {
        // The older entry is consulted only when the address has no pin, so it cannot override
        // one.
        const std::optional<QString> older =
            member.id ? _preferences.text(olderStorageKey(own->accountId, *member.id)) : std::nullopt;
        if (!older)
            return Reading{Reading::Kind::firstSeen, MemberKeyDoubt::key, *fingerprint, std::nullopt};
        return Reading{Reading::Kind::changed, MemberKeyDoubt::olderPin, *fingerprint,
                       vaultKeyFingerprint(older->trimmed()).value_or(QStringLiteral("unreadable"))};
    }
    const QString pinnedFingerprint = vaultKeyFingerprint(pinned->publicKey).value_or(QStringLiteral("unreadable"));
    // The key is tested before the account, so when both differ the reason given is the key.
    if (pinned->publicKey != key)
        return Reading{Reading::Kind::changed, MemberKeyDoubt::key, *fingerprint, pinnedFingerprint};
    // Two absent ids compare equal; an id on one side only counts as a change.
    if (pinned->userId != member.userIdText)
        return Reading{Reading::Kind::changed, MemberKeyDoubt::account, *fingerprint, pinnedFingerprint};
    return Reading{Reading::Kind::same, MemberKeyDoubt::key, *fingerprint, std::nullopt};
}

// Overwrites an existing pin without comparing, so call it only after a first sight or a confirmed
// change.
void MemberKeyPins::pin(const TeamMember& member)
{
    const std::optional<SignedIn> own = _signedIn();
    if (!own || addressForm(own->email).isEmpty() || addressForm(member.email).isEmpty() ||
        !vaultKeyFingerprint(member.publicKey.trimmed()))
        return;
    _preferences.setText(storageKey(own->email, member.email), pinText(member));
    // Removed only after the new pin is set; the other order would leave a moment with neither,
    // which reads as a first sight.
    if (member.id)
        _preferences.remove(olderStorageKey(own->accountId, *member.id));
}

} // namespace korvane
