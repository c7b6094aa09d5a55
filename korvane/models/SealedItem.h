#pragma once

#include "models/JsonFields.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace korvane {

// A vault item as a record stores it: the base64 ciphertext ("encrypted_blob"), its base64 nonce ("nonce") and
// the base64 item key sealed to the vault. The item key's field is named by the record ("encrypted_key" for a
// key, "encrypted_snippet_key" for a snippet, "encrypted_host_key" for a host); the value never opens itself.
struct SealedItem {
    std::optional<QString> blob;
    std::optional<QString> nonce;
    std::optional<QString> key;

    // All three parts are present and none is empty: the item can be opened.
    bool complete() const;
    // All three parts are present, empty or not.
    bool present() const;
    // Which parts hold text, for a failure report ("has_encrypted_blob", "has_nonce", "has_encrypted_key"); never
    // the parts themselves.
    QList<std::pair<QString, QVariant>> presenceReport() const;
    // Each part of this item, else the same part of `other`.
    SealedItem orElse(const SealedItem& other) const;

    // Reads the three texts of `object` (absent or null: none; another type fails with JsonTypeError).
    static SealedItem read(const Json& object, const char* keyName);
    // Writes the three fields into `out`, none as JSON null.
    void write(Json& out, const char* keyName) const;

    bool operator==(const SealedItem&) const = default;
};

} // namespace korvane
