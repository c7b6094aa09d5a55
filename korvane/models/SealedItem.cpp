/*
 * Reads, merges, checks and writes the three parts of a sealed item, without opening it.
 */
#include "models/SealedItem.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

bool SealedItem::complete() const
{
    // present() must be tested first, since the dereferences after it need all three parts to hold
    // a value.
    return present() && !blob->isEmpty() && !nonce->isEmpty() && !key->isEmpty();
}

bool SealedItem::present() const
{
    return blob && nonce && key;
}

QList<std::pair<QString, QVariant>> SealedItem::presenceReport() const
{
    const auto nonEmpty = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    return {{QStringLiteral("has_encrypted_blob"), nonEmpty(blob)},
            {QStringLiteral("has_nonce"), nonEmpty(nonce)},
            {QStringLiteral("has_encrypted_key"), nonEmpty(key)}};
}

// Presence decides, not content: an empty text here still wins over a non-empty one in the other
// item. Parts are chosen separately, so the result can mix both items.
SealedItem SealedItem::orElse(const SealedItem& other) const
{
    return SealedItem{
        blob ? blob : other.blob,
        nonce ? nonce : other.nonce,
        key ? key : other.key,
    };
}

SealedItem SealedItem::read(const Json& object, const char* keyName)
{
    return SealedItem{
        optionalText(object, "encrypted_blob"),
        optionalText(object, "nonce"),
        optionalText(object, keyName),
    };
}

void SealedItem::write(Json& out, const char* keyName) const
{
    out["encrypted_blob"] = orNull(blob);
    out["nonce"] = orNull(nonce);
    out[keyName] = orNull(key);
}

} // namespace korvane
