#pragma once

#include "models/JsonFields.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvane::json_fields {

// More strict readers for the account records (see JsonFields.h for the rules).

// JSON integer or none; a fractional number, a numeric text or any other type fails.
std::optional<qint64> optionalInt(const Json& object, const char* key);
// A port: a JSON integer from 1 to 65535, or `fallback` when absent; anything else fails.
qint64 portOr(const Json& object, const char* key, qint64 fallback);
// Boolean or `fallback` when absent; another type fails.
bool boolOr(const Json& object, const char* key, bool fallback);
// Text or `fallback` when absent; another type fails.
QString textOr(const Json& object, const char* key, const QString& fallback);
// Absent: none. Otherwise a JSON array of integers (an empty one stays empty); anything else fails.
std::optional<QList<qint64>> optionalIntList(const Json& object, const char* key);
// Writers: none becomes JSON null.
Json orNull(const std::optional<QString>& value);
Json orNull(const std::optional<qint64>& value);
Json text(const QString& value);

} // namespace korvane::json_fields
