#include "models/SshKey.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

bool SshKey::encrypted() const
{
    return encryptedBlob && !encryptedBlob->isEmpty() && nonce && !nonce->isEmpty() && encryptedKey &&
        !encryptedKey->isEmpty();
}

SshKey SshKey::fromJson(const Json& json)
{
    SshKey key;
    key.id = requiredInt(json, "id");
    key.name = textOr(json, "name", QString());
    key.privateKey = optionalText(json, "private_key");
    key.publicKey = optionalText(json, "public_key");
    key.passphrase = optionalText(json, "passphrase");
    key.encryptedBlob = optionalText(json, "encrypted_blob");
    key.nonce = optionalText(json, "nonce");
    key.encryptedKey = optionalText(json, "encrypted_key");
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
    out["encrypted_blob"] = orNull(encryptedBlob);
    out["nonce"] = orNull(nonce);
    out["encrypted_key"] = orNull(encryptedKey);
    return out;
}

} // namespace korvane
