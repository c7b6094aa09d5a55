#pragma once

#include "models/JsonFields.h"
#include "models/SealedItem.h"

#include <QString>

#include <optional>

namespace korvane {

// A stored SSH key. Sealed keys carry the vault item triple; the key store opens one on request and fills in
// `privateKey` and `passphrase` from the item's {"private_key", "passphrase"}. Same JSON rules as Host.h.
struct SshKey {
    qint64 id = 0;
    QString name;
    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
    std::optional<QString> passphrase;
    SealedItem sealed; // item key field "encrypted_key"
    bool isTeamKey = false;
    std::optional<QString> teamName;
    std::optional<QString> createdAt;

    // The sealed triple is present and none of its parts is empty.
    bool encrypted() const { return sealed.complete(); }

    static SshKey fromJson(const Json& json);
    // "name", "private_key", "public_key", "passphrase", "encrypted_blob", "nonce", "encrypted_key".
    Json toJson() const;
};

} // namespace korvane
