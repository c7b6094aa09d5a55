/*
 * Reads a listed rule and turns it back into JSON in two forms: the record as held here, and the
 * body of a create or update request. Reading leaves the opened target and the decryption error
 * unset; they are filled in afterwards, and toJson lays them over the listed record.
 */
#include "models/PortForwardingRule.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

PortForwardingRule PortForwardingRule::fromJson(const Json& json)
{
    PortForwardingRule rule;
    rule.id = requiredInt(json, "id");
    rule.label = textOr(json, "label", QString());
    rule.type = forwardTypeOf(json);
    rule.hostId = optionalInt(json, "host_id");
    rule.localPort = optionalInt(json, "local_port");
    rule.sealed = SealedItem::read(json, "encrypted_port_forward_key");
    rule.hostLabel = textOr(json, "host_label", QString());
    rule.hostHostname = textOr(json, "host_hostname", QString());
    rule.listed = json;
    return rule;
}

Json PortForwardingRule::toJson() const
{
    Json out = listed;
    // The listed record may already carry these keys, so they are removed first and only the
    // current outcome shows.
    out.erase("remote_host");
    out.erase("remote_port");
    out.erase("bind_address");
    out.erase("decrypt_error");
    if (decryptError) {
        out["decrypt_error"] = decryptError->toStdString();
    } else if (sealed.complete() || remoteHost || remotePort || bindAddress) {
        out["remote_host"] = orNull(remoteHost);
        out["remote_port"] = orNull(remotePort);
        out["bind_address"] = orNull(bindAddress);
    }
    return out;
}

Json PortForwardingRule::requestBody() const
{
    Json body = Json::object();
    for (const char* key : kRequestKeys)
        if (const auto it = listed.find(key); it != listed.end())
            body[key] = *it;
    return body;
}

Json PortForwardingRule::requestBody(const QString& label, const ForwardType& type, qint64 hostId, qint64 localPort,
                                     const SealedItem& sealed)
{
    const auto text = [](const std::optional<QString>& part) { return part.value_or(QString()).toStdString(); };
    const Json values[] = {label.toStdString(), type.name().toStdString(), hostId,          localPort,
                           text(sealed.blob),   text(sealed.nonce),        text(sealed.key)};
    // Values and keys are paired by position. This catches a difference in count but not two
    // swapped entries, so both lists must be changed together.
    static_assert(std::size(values) == std::size(kRequestKeys));
    Json body = Json::object();
    for (std::size_t i = 0; i < std::size(kRequestKeys); ++i)
        body[kRequestKeys[i]] = values[i];
    return body;
}

} // namespace korvane
