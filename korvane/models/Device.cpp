#include "models/Device.h"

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

Device Device::fromJson(const Json& json)
{
    Device device;
    if (!json.is_object())
        return device;
    device.id = textOf(json, "id").value_or(QString());
    device.name = textOf(json, "name").value_or(QString()).trimmed();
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
    device.online = online != json.end() && online->is_boolean() && online->get<bool>();
    device.lastSeen = textOf(json, "lastSeen");
    device.os = textOf(json, "os");
    return device;
}

} // namespace korvane
