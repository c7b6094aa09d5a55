#pragma once

#include <QString>

#include <optional>

namespace korvane {

// Whether a device of the account is a phone or tablet: its operating system (lower case, empty when absent)
// contains "ios", "android", "iphone" or "ipad", or its name (lower case) contains "iphone", "ipad" or
// "android". Callers pass the `os` and `name` of a device record.
bool isMobileDevice(const std::optional<QString>& os, const QString& name);

} // namespace korvane
