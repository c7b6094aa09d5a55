/*
 * Turns one JSON object into a workspace, forgiving bad integers but not wrongly typed text.
 */
#include "models/Workspace.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

Workspace Workspace::fromJson(const Json& json)
{
    Workspace workspace;
    const auto intOf = [&json](const char* key) -> qint64 {
        return lenientInt(find(json, key), IntText::decimalOrHex).value_or(0);
    };
    workspace.id = intOf("id");
    workspace.name = textOr(json, "name", QString());
    workspace.sortOrder = intOf("sort_order");
    (void)intOf("user_id");
    // Neither timestamp is stored; only the type is checked, so a number here fails the read.
    checkText(json, "created_at");
    checkText(json, "updated_at");
    return workspace;
}

} // namespace korvane
