/*
 * Strict counterparts to lenient field reading: an absent field gives none or the caller's
 * fallback, while a value of the wrong type throws instead of being converted. The writers at the
 * end turn optional values back into JSON.
 */
#include "models/RecordFields.h"

#include "utils/PortNumber.h"

namespace korvane::json_fields {

std::optional<qint64> optionalInt(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    return integerValue(*v, key);
}

qint64 portOr(const Json& object, const char* key, qint64 fallback)
{
    const std::optional<qint64> value = optionalInt(object, key);
    if (!value)
        return fallback;
    // Only a value found in the record is range-checked: 0 or 70000 throws, but a fallback of 0 is
    // returned as given.
    if (!portNumber(*value))
        throw JsonTypeError(QStringLiteral("Field \"%1\" must be a port number (1-65535)").arg(QLatin1String(key)));
    return *value;
}

bool boolOr(const Json& object, const char* key, bool fallback)
{
    const Json* v = find(object, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        throw JsonTypeError(QStringLiteral("Field \"%1\" must be a boolean").arg(QLatin1String(key)));
    return v->get<bool>();
}

QString textOr(const Json& object, const char* key, const QString& fallback)
{
    return optionalText(object, key).value_or(fallback);
}

std::optional<QList<qint64>> optionalIntList(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        throw JsonTypeError(QStringLiteral("Field \"%1\" must be a list").arg(QLatin1String(key)));
    QList<qint64> out;
    out.reserve(qsizetype(v->size()));
    // One element that is not an integer fails the whole list; no partial list is returned.
    for (const Json& element : *v)
        out.append(integerValue(element, key));
    return out;
}

Json orNull(const std::optional<QString>& value)
{
    // Both branches are wrapped in Json because a string and nullptr share no common type for the
    // conditional operator.
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json orNull(const std::optional<qint64>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json text(const QString& value)
{
    return Json(value.toStdString());
}

} // namespace korvane::json_fields
