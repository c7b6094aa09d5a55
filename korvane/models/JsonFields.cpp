#include "models/JsonFields.h"

#include <cstdint>
#include <limits>

namespace korvane {

JsonTypeError::JsonTypeError(const QString& message)
    : std::runtime_error(message.toStdString())
{}

namespace json_fields {

const Json* find(const Json& object, const char* key)
{
    if (!object.is_object())
        throw JsonTypeError(QStringLiteral("Expected a JSON object"));
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw JsonTypeError(QStringLiteral("Field \"%1\" must be a text").arg(QLatin1String(key)));
    return QString::fromStdString(v->get<std::string>());
}

QString requiredText(const Json& object, const char* key)
{
    std::optional<QString> text = optionalText(object, key);
    if (!text)
        throw JsonTypeError(QStringLiteral("Field \"%1\" is missing").arg(QLatin1String(key)));
    return *text;
}

qint64 requiredInt(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v)
        throw JsonTypeError(QStringLiteral("Field \"%1\" is missing").arg(QLatin1String(key)));
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw JsonTypeError(QStringLiteral("Field \"%1\" is out of range").arg(QLatin1String(key)));
        return static_cast<qint64>(u);
    }
    if (!v->is_number_integer())
        throw JsonTypeError(QStringLiteral("Field \"%1\" must be an integer").arg(QLatin1String(key)));
    return v->get<qint64>();
}

bool isLiteralTrue(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

bool optionalBool(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v)
        return false;
    if (!v->is_boolean())
        throw JsonTypeError(QStringLiteral("Field \"%1\" must be a boolean").arg(QLatin1String(key)));
    return v->get<bool>();
}

void checkText(const Json& object, const char* key)
{
    (void)optionalText(object, key);
}

QString textForm(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

std::optional<QString> stringOrNull(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    const QString text = textForm(*value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

int positiveIntOr(int fallback, const Json* value)
{
    const QString text = (value && !value->is_null()) ? textForm(*value) : QString();
    bool ok = false;
    const qlonglong parsed = text.toLongLong(&ok, 10);
    if (!ok || parsed <= 0 || parsed > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(parsed);
}

} // namespace json_fields

} // namespace korvane
