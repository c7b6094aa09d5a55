/*
 * Looks for fixed words in a device's system text, then in its name; one match suffices.
 */
#include "utils/DeviceUtils.h"

namespace korvane {

bool isMobileDevice(const std::optional<QString>& os, const QString& name)
{
    const QString system = os.value_or(QString()).toLower();
    for (const char* word : {"ios", "android", "iphone", "ipad"}) {
        if (system.contains(QLatin1String(word)))
            return true;
    }
    const QString lowerName = name.toLower();
    // "ios" is not searched in names, so "studios" does not match.
    for (const char* word : {"iphone", "ipad", "android"}) {
        if (lowerName.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace korvane
