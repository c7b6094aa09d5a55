#pragma once

#include "models/JsonFields.h"

#include <QString>

namespace korvane {

// A group of hosts. Same JSON rules as Host.h; a colour the views cannot show reads as the default colour.
struct HostGroup {
    qint64 id = 0;
    QString name;
    QString color = QStringLiteral("#6366f1");

    static HostGroup fromJson(const Json& json);
    // {"name", "color"}.
    Json toJson() const;
};

} // namespace korvane
