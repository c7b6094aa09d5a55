#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// Reading account records from the service's JSON. An absent key and a JSON null mean the same thing; a
// present value of the wrong type fails the whole read with JsonTypeError (an integer needs a JSON integer,
// 1.0 is not one). Keys a reader does not know are ignored.

using RecordJson = nlohmann::ordered_json;

// A record field of the wrong type, or a required field missing. The text names the field, never its value.
class JsonTypeError : public std::runtime_error {
public:
    explicit JsonTypeError(const QString& message);
};

namespace json_fields {

// The value under `key`, or null when `object` lacks it. `object` must be a JSON object.
const RecordJson* find(const RecordJson& object, const char* key);

// Text or none; a non-text fails.
std::optional<QString> optionalText(const RecordJson& object, const char* key);
// Text; absent fails.
QString requiredText(const RecordJson& object, const char* key);
// JSON integer; absent or another type fails.
qint64 requiredInt(const RecordJson& object, const char* key);
// True only for the JSON literal true; no type test.
bool isLiteralTrue(const RecordJson& object, const char* key);
// Fails when present and not a boolean; false when absent.
bool optionalBool(const RecordJson& object, const char* key);
// Type test only: present values must be text.
void checkText(const RecordJson& object, const char* key);

} // namespace json_fields
