#include "models/SealedItem.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

bool SealedItem::complete() const
{
    return present() && !blob->isEmpty() && !nonce->isEmpty() && !key->isEmpty();
}

bool SealedItem::present() const
{
    return blob && nonce && key;
}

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
