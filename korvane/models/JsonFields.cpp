/*
 * Takes typed values out of JSON records, strictly or tolerantly. Strict readers go through find,
 * which throws when the container is no object, and throw again on a wrong type. Tolerant ones go
 * through member or take a value directly, and fall back to none or a default. Between the two,
 * isLiteralTrue, notLiteralFalse and textList need an object but accept a value of another type.
 * Whole numbers are decoded by exactInt, wholeNumber and truncatedInt, which give none outside the
 * signed 64-bit range instead of wrapping.
 */
#include "models/JsonFields.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane {

JsonTypeError::JsonTypeError(const QString& message)
    : std::runtime_error(message.toStdString())
{}

namespace json_fields {

// The result points into `object`, so it is usable only while that object lives and is not
// changed.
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
    // A wrong type has already thrown in optionalText, so only an absent or null value is left to
    // fail here; an empty text passes.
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
    return integerValue(*v, key);
}

qint64 integerValue(const Json& value, const char* key)
{
    if (const std::optional<qint64> n = exactInt(value))
        return *n;
    // exactInt refuses an unsigned number only when it is above the signed range, so this case
    // means too large; fractions, texts and the rest get the message below.
    if (value.is_number_unsigned())
        throw JsonTypeError(QStringLiteral("Field \"%1\" is out of range").arg(QLatin1String(key)));
    throw JsonTypeError(QStringLiteral("Field \"%1\" must be an integer").arg(QLatin1String(key)));
}

bool isLiteralTrue(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

void checkText(const Json& object, const char* key)
{
    (void)optionalText(object, key);
}

QString textForm(const Json& value)
{
    // Texts are taken out directly because dump() would add quotes and escapes.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString idText(const Json& id)
{
    // The number 5 and the text "5" both give "5".
    if (const std::optional<qint64> n = exactInt(id))
        return QString::number(*n);
    return textForm(id);
}

const Json* member(const Json& object, const char* key)
{
    // The object test comes first because find would throw on anything else.
    return object.is_object() ? find(object, key) : nullptr;
}

std::optional<QString> lenientText(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QString> presentText(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    return v ? std::optional<QString>(textForm(*v)) : std::nullopt;
}

std::optional<QString> firstPresentText(const Json& object, std::initializer_list<const char*> keys)
{
    // An empty text counts as present and ends the search.
    for (const char* key : keys)
        if (std::optional<QString> text = presentText(object, key))
            return text;
    return std::nullopt;
}

bool notLiteralFalse(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    // Absent, null, 0 and the text "false" all give true, so a missing flag reads as on.
    return !(v && v->is_boolean() && !v->get<bool>());
}

QStringList textList(const Json& object, const char* key)
{
    QStringList out;
    const Json* v = find(object, key);
    if (!v || !v->is_array())
        return out;
    // [" a ", "", null, 5] gives "a", "null", "5".
    for (const Json& element : *v) {
        const QString text = textForm(element).trimmed();
        if (!text.isEmpty())
            out << text;
    }
    return out;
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
    // Parsing the text form lets 8 and " 8 " both give 8, while the fraction 8.0 is written "8.0"
    // and takes the fallback.
    const std::optional<qint64> parsed =
        (value && !value->is_null()) ? wholeNumber(textForm(*value).trimmed()) : std::nullopt;
    if (!parsed || *parsed <= 0 || *parsed > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(*parsed);
}

namespace {

constexpr quint64 kInt64Max = quint64(std::numeric_limits<qint64>::max());

// A fraction truncated toward zero; none when it is not finite or leaves the signed 64-bit range (2^63 is the
// first double past it).
std::optional<qint64> truncatedInt(double number)
{
    const double truncated = std::trunc(number);
    // The lower test is strict because -2^63 is an exact double and fits. The range must be
    // settled before the cast, which is undefined for a value outside it.
    if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(truncated);
}

} // namespace

std::optional<qint64> wholeNumber(const QString& text, IntText form)
{
    // The empty second group keeps the decimal digits in group 3 for both patterns, so the code
    // below can read either match the same way.
    static const QRegularExpression decimal(QStringLiteral("^([+-]?)()([0-9]+)$"));
    static const QRegularExpression decimalOrHex(QStringLiteral("^([+-]?)(?:0[xX]([0-9A-Fa-f]+)|([0-9]+))$"));
    const QRegularExpressionMatch m = (form == IntText::decimalOrHex ? decimalOrHex : decimal).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const bool hex = !m.captured(2).isEmpty();
    const quint64 magnitude = hex ? m.captured(2).toULongLong(&ok, 16) : m.captured(3).toULongLong(&ok, 10);
    // The digits exceed even the unsigned 64-bit range.
    if (!ok)
        return std::nullopt;
    if (m.captured(1) == QLatin1String("-")) {
        if (magnitude > kInt64Max + 1)
            return std::nullopt;
        // Negating magnitude - 1 and then subtracting 1 reaches -2^63 without overflow: for 2^63
        // it is -(2^63 - 1) - 1. Zero is handled apart because magnitude - 1 would wrap.
        return magnitude == 0 ? 0 : -qint64(magnitude - 1) - 1;
    }
    if (magnitude > kInt64Max)
        return std::nullopt;
    return qint64(magnitude);
}

std::optional<qint64> exactInt(const Json& value)
{
    // Must come before the is_number_integer test, which is true for unsigned numbers too; a value
    // above the signed range would otherwise be converted to a wrong one.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > kInt64Max)
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (!value.is_number_integer())
        return std::nullopt;
    return value.get<qint64>();
}

std::optional<qint64> exactIntAt(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    return v ? exactInt(*v) : std::nullopt;
}

std::optional<qint64> lenientInt(const Json& value, IntText form)
{
    if (value.is_number_integer())
        return exactInt(value);
    // 2.9 gives 2 and -2.9 gives -2, but the text "2.9" gives none, since wholeNumber accepts no
    // fraction.
    if (value.is_number_float())
        return truncatedInt(value.get<double>());
    if (value.is_string())
        return wholeNumber(QString::fromStdString(value.get<std::string>()).trimmed(), form);
    return std::nullopt;
}

std::optional<qint64> lenientInt(const Json* value, IntText form)
{
    return value ? lenientInt(*value, form) : std::nullopt;
}

int clampedInt(const Json& value)
{
    constexpr int low = std::numeric_limits<int>::min();
    constexpr int high = std::numeric_limits<int>::max();
    // Both int limits are exact as doubles, and the cast runs only strictly between them. Rounding
    // a large 64-bit value to double does no harm, as such a value lies far beyond either limit.
    const auto clamp = [](double number) {
        return number >= double(high) ? high : number <= double(low) ? low : int(number);
    };
    if (value.is_number_unsigned())
        return clamp(double(value.get<std::uint64_t>()));
    if (value.is_number_integer())
        return clamp(double(value.get<std::int64_t>()));
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? clamp(std::trunc(number)) : 0;
    }
    if (!value.is_string())
        return 0;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (const std::optional<qint64> n = wholeNumber(text))
        return clamp(double(*n));
    // More digits than 64 bits hold still name a side.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    // Reached when wholeNumber gave none, so "12.5" and "abc" end as 0, while
    // "-99999999999999999999" goes on and gives the lowest int.
    if (!digits.match(text).hasMatch())
        return 0;
    return text.startsWith(QLatin1Char('-')) ? low : high;
}

} // namespace json_fields

} // namespace korvane
