/*
 * Reads a host group from its JSON record and writes back its name and colour; the id is required
 * on reading and left out on writing.
 */
#include "models/HostGroup.h"

#include "models/Host.h"
#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

HostGroup HostGroup::fromJson(const Json& json)
{
    HostGroup group;
    group.id = requiredInt(json, "id");
    group.name = textOr(json, "name", QString());
    group.color = readRecordColor(json);
    return group;
}

Json HostGroup::toJson() const
{
    Json out = Json::object();
    out["name"] = text(name);
    out["color"] = text(color);
    return out;
}

} // namespace korvane
