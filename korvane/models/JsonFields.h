#pragma once

#include "utils/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <stdexcept>

namespace korvane {

// Reading account records from the service's JSON. An absent key and a JSON null mean the same thing; a
// present value of the wrong type fails the whole read with JsonTypeError (an integer needs a JSON integer,
// 1.0 is not one). Keys a reader does not know are ignored.

// A record field of the wrong type, or a required field missing. The text names the field, never its value.
class JsonTypeError : public std::runtime_error {
public:
    explicit JsonTypeError(const QString& message);
};

namespace json_fields {

// The value under `key`, or null when `object` lacks it. `object` must be a JSON object.
const Json* find(const Json& object, const char* key);

// Text or none; a non-text fails.
std::optional<QString> optionalText(const Json& object, const char* key);
// Text; absent fails.
QString requiredText(const Json& object, const char* key);
// JSON integer; absent or another type fails.
qint64 requiredInt(const Json& object, const char* key);
// A present value read strictly: exactInt, else JsonTypeError naming `key` (out of range, or not an integer).
qint64 integerValue(const Json& value, const char* key);
// True only for the JSON literal true; no type test.
bool isLiteralTrue(const Json& object, const char* key);
// Type test only: present values must be text.
void checkText(const Json& object, const char* key);

// Tolerant readers, for documents whose malformed values fall back to defaults:
// The value under `key`; null when `object` is no JSON object, lacks the key or holds null there.
const Json* member(const Json& object, const char* key);
// The text under `key` when it is a JSON text; none for anything else (absent, null, another type, or `object`
// no JSON object).
std::optional<QString> lenientText(const Json& object, const char* key);
// The text form of a JSON value: a text as it is; numbers, booleans and structures as JSON writes them.
QString textForm(const Json& value);
// The text of an id as sent: a whole number (exactInt) in decimal, a text as it is, anything else its JSON form.
QString idText(const Json& id);
// The text form of the value under `key`; none when `object` lacks it or holds null, or is no JSON object.
std::optional<QString> presentText(const Json& object, const char* key);
// presentText of the first of `keys` that gives one; none when none does.
std::optional<QString> firstPresentText(const Json& object, std::initializer_list<const char*> keys);
// Fails only when `object` is no JSON object: true unless the value under `key` is the JSON literal false.
bool notLiteralFalse(const Json& object, const char* key);
// A list of texts: each element's text form without outer blanks, empty ones dropped, order kept; none when the
// value under `key` is no list.
QStringList textList(const Json& object, const char* key);
// The records of a list answer, each read by `read`, in order; anything but a list gives none.
template <typename Record>
QList<Record> recordsOf(const Json& list, Record (*read)(const Json&))
{
    QList<Record> out;
    if (!list.is_array())
        return out;
    for (const Json& record : list)
        out << read(record);
    return out;
}
// Absent or null: none; otherwise the trimmed text form, none when empty.
std::optional<QString> stringOrNull(const Json* value);
// The text form parsed as a decimal integer; a result above 0, else `fallback`.
int positiveIntOr(int fallback, const Json* value);

// ---- whole numbers: the one reading of integers for every record, event and setting

// How a lenient reader takes a whole number written as text.
enum class IntText {
    decimal,      // an optional sign and decimal digits
    decimalOrHex, // those, or a sign and "0x"/"0X" with hexadecimal digits
};

// An optional sign, then digits as `form` allows and nothing else (no blanks); none when it does not parse or
// leaves the signed 64-bit range.
std::optional<qint64> wholeNumber(const QString& text, IntText form = IntText::decimal);
// A JSON integer within the signed 64-bit range; none for any other value, an unsigned one past it among them.
std::optional<qint64> exactInt(const Json& value);
// exactInt of the value under `key`; none when there is none (member).
std::optional<qint64> exactIntAt(const Json& object, const char* key);
// exactInt; a finite fraction truncated toward zero when that fits; a text, trimmed, that wholeNumber reads in
// `form`; anything else (absent, null, a boolean, a structure, a text that does not parse) none.
std::optional<qint64> lenientInt(const Json& value, IntText form = IntText::decimal);
std::optional<qint64> lenientInt(const Json* value, IntText form = IntText::decimal);
// A count for display: any number, truncated toward zero, or decimal text, clamped to the int range (digits past
// 64 bits give the end of their sign); anything that is no whole number 0.
int clampedInt(const Json& value);

} // namespace json_fields

} // namespace korvane
