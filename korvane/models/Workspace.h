#pragma once

#include "models/JsonFields.h"

#include <QString>

#include <optional>

namespace korvane {

// A named group of terminal tabs. The two integers are read leniently (_intValue, 0 when it yields nothing);
// "name", "created_at" and "updated_at" must be text when present (JsonTypeError otherwise).
struct Workspace {
    qint64 id = 0;
    QString name;
    qint64 sortOrder = 0;

    static Workspace fromJson(const Json& json);

    // An integer as it is; another number truncated toward zero; a text parsed as a whole integer (blanks
    // around it ignored, optional sign, "0x" for hexadecimal); anything else, or a text that does not parse or
    // does not fit, none.
    static std::optional<qint64> _intValue(const Json& value);
};

} // namespace korvane
