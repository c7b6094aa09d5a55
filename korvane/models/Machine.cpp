/*
 * Reads one device record without failing on odd shapes: a value that is not an object gives a
 * default Machine, and absent or null texts become empty or none.
 */
#include "models/Machine.h"

namespace korvane {

using namespace json_fields;

namespace {

std::optional<QString> textOf(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    return textForm(*it);
}

} // namespace

Machine Machine::fromJson(const Json& json)
{
    Machine machine;
    if (!json.is_object())
        return machine;
    machine.id = textOf(json, "id").value_or(QString());
    // Trimming comes before the emptiness test, so a name of blanks only, such as "  ", also
    // becomes the placeholder.
    machine.name = textOf(json, "name").value_or(QString()).trimmed();
    if (machine.name.isEmpty())
        machine.name = QStringLiteral("Unknown device");
    const auto ips = json.find("ipAddresses");
    if (ips != json.end() && ips->is_array()) {
        for (const Json& element : *ips) {
            if (element.is_null())
                continue;
            const QString address = textForm(element);
            if (!address.isEmpty())
                machine.ipAddresses.append(address);
        }
    }
    const auto online = json.find("online");
    // Only the JSON value true counts; 1 or "true" reads as offline. The type test must stay in
    // front, since get<bool>() throws on another type.
    machine.online = online != json.end() && online->is_boolean() && online->get<bool>();
    machine.lastSeen = textOf(json, "lastSeen");
    machine.os = textOf(json, "os");
    return machine;
}

} // namespace korvane
