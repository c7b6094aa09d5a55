/*
 * Reads one device record key by key into a default Device; input that is not an object gives that
 * default back, with an empty name instead of "Unknown device".
 */
#include "models/Device.h"

namespace korvane {

using namespace json_fields;

Device Device::fromJson(const Json& json)
{
    Device device;
    if (!json.is_object())
        return device;
    device.id = presentText(json, "id").value_or(QString());
    device.name = presentText(json, "name").value_or(QString()).trimmed();
    if (device.name.isEmpty())
        device.name = QStringLiteral("Unknown device");
    const auto ips = json.find("ipAddresses");
    if (ips != json.end() && ips->is_array()) {
        for (const Json& element : *ips) {
            if (element.is_null())
                continue;
            const QString address = textForm(element);
            if (!address.isEmpty())
                device.ipAddresses.append(address);
        }
    }
    const auto online = json.find("online");
    // The type is tested before get<bool>, which throws on another type; 1 or "true" therefore
    // reads as offline.
    device.online = online != json.end() && online->is_boolean() && online->get<bool>();
    device.lastSeen = presentText(json, "lastSeen");
    device.os = presentText(json, "os");
    return device;
}

} // namespace korvane
