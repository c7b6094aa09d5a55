#pragma once

#include "models/JsonFields.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// A device of the account's private network. Its keys are camelCase and its reader has no type tests: every
// value is taken in its text form (see Device::fromJson).
struct Device {
    QString id;
    QString name;
    QStringList ipAddresses;
    bool online = false;
    std::optional<QString> lastSeen;
    std::optional<QString> os;

    // "id": text form, empty when absent; "name": text form trimmed, "Unknown device" when absent or blank;
    // "ipAddresses": the non-null elements of an array in text form, empty ones dropped (not an array: none);
    // "online": only the JSON literal true; "lastSeen", "os": text form or none. Never throws for an object.
    static Device fromJson(const Json& json);
};

} // namespace korvane
