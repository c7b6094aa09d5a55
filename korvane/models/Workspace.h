#pragma once

#include "models/JsonFields.h"

#include <QString>

namespace korvane {

// A named group of terminal tabs. The two integers are read leniently (json_fields::lenientInt with decimal or
// hexadecimal text, 0 when it yields nothing);
// "name", "created_at" and "updated_at" must be text when present (JsonTypeError otherwise).
struct Workspace {
    qint64 id = 0;
    QString name;
    qint64 sortOrder = 0;

    static Workspace fromJson(const Json& json);
};

} // namespace korvane
