#pragma once

#include "models/JsonFields.h"

#include <QString>

#include <optional>

namespace korvane {

// The signed-in account, as "/auth/me", the sign-in answers and the vault operations return it.
// The four vault fields are the vault setup payload stored with the account.
struct User {
    qint64 id = 0;
    std::optional<QString> uid;
    QString email;
    std::optional<QString> name;
    std::optional<QString> theme;
    bool vaultSetup = false;
    std::optional<QString> publicKey;
    std::optional<QString> encryptedPrivateKey;
    std::optional<QString> privateKeySalt;
    std::optional<QString> privateKeyNonce;

    friend bool operator==(const User&, const User&) = default;

    // Reads one user object. Throws JsonTypeError for a missing "id" or "email" (also null) and for a present
    // value of the wrong type; "vault_setup" counts only as the JSON literal true.
    static User fromJson(const Json& json);
};

} // namespace korvane
