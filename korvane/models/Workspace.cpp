#include "models/Workspace.h"

#include "models/RecordFields.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane {

using namespace json_fields;

std::optional<qint64> Workspace::_intValue(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // 2^63 is the first double past the range.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(truncated);
    }
    if (!value.is_string())
        return std::nullopt;
    QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text.remove(0, 2);
    }
    // Only digits of the base are left: no second sign, no blanks inside.
    if (text.isEmpty() || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ||
        text.contains(QLatin1Char(' ')))
        return std::nullopt;
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<qulonglong>(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return static_cast<qint64>(0 - magnitude);
    }
    if (magnitude > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<qint64>(magnitude);
}

Workspace Workspace::fromJson(const Json& json)
{
    Workspace workspace;
    const auto intOf = [&json](const char* key) -> qint64 {
        const Json* v = find(json, key);
        return v ? _intValue(*v).value_or(0) : 0;
    };
    workspace.id = intOf("id");
    workspace.name = textOr(json, "name", QString());
    workspace.sortOrder = intOf("sort_order");
    (void)intOf("user_id");
    checkText(json, "created_at");
    checkText(json, "updated_at");
    return workspace;
}

} // namespace korvane
