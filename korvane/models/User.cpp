/*
 * Builds the signed-in account from its JSON object. Only the id and email are required; the other
 * texts stay none when absent.
 */
#include "models/User.h"

namespace korvane {

using namespace json_fields;

User User::fromJson(const Json& json)
{
    User user;
    user.id = requiredInt(json, "id");
    user.uid = optionalText(json, "uid");
    user.email = requiredText(json, "email");
    user.name = optionalText(json, "name");
    user.theme = optionalText(json, "theme");
    // The text "true" or the number 1 reads as false.
    user.vaultSetup = isLiteralTrue(json, "vault_setup");
    user.publicKey = optionalText(json, "public_key");
    user.encryptedPrivateKey = optionalText(json, "encrypted_private_key");
    user.privateKeySalt = optionalText(json, "private_key_salt");
    user.privateKeyNonce = optionalText(json, "private_key_nonce");
    // Read for their type and dropped; "two_factor_enabled" is dropped unread.
    checkText(json, "role");
    checkText(json, "auth_provider");
    checkText(json, "created_at");
    return user;
}

} // namespace korvane
