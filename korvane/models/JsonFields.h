#pragma once

#include "utils/Json.h"

#include <QString>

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
// True only for the JSON literal true; no type test.
bool isLiteralTrue(const Json& object, const char* key);
// Fails when present and not a boolean; false when absent.
bool optionalBool(const Json& object, const char* key);
// Type test only: present values must be text.
void checkText(const Json& object, const char* key);

// Tolerant readers, for documents whose malformed values fall back to defaults:
// The text form of a JSON value: a text as it is; numbers, booleans and structures as JSON writes them.
QString textForm(const Json& value);
// Absent or null: none; otherwise the trimmed text form, none when empty.
std::optional<QString> stringOrNull(const Json* value);
// The text form parsed as a decimal integer; a result above 0, else `fallback`.
int positiveIntOr(int fallback, const Json* value);

} // namespace json_fields

} // namespace korvane
