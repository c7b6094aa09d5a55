/*
 * Converts SSH key records from and to JSON. The two directions are not mirror images: the id,
 * team fields and creation time are read but not written, so a round trip through toJson loses
 * them.
 */
#include "models/SshKey.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

SshKey SshKey::fromJson(const Json& json)
{
    SshKey key;
    key.id = requiredInt(json, "id");
    key.name = textOr(json, "name", QString());
    key.privateKey = optionalText(json, "private_key");
    key.publicKey = optionalText(json, "public_key");
    key.passphrase = optionalText(json, "passphrase");
    key.sealed = SealedItem::read(json, "encrypted_key");
    key.isTeamKey = boolOr(json, "is_team_key", false);
    key.teamName = optionalText(json, "team_name");
    key.createdAt = optionalText(json, "created_at");
    return key;
}

Json SshKey::toJson() const
{
    Json out = Json::object();
    out["name"] = text(name);
    out["private_key"] = orNull(privateKey);
    out["public_key"] = orNull(publicKey);
    out["passphrase"] = orNull(passphrase);
    // Must name the same item key field as the read in fromJson, or a sealed key written here
    // would not be found again.
    sealed.write(out, "encrypted_key");
    return out;
}

} // namespace korvane
