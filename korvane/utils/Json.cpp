#include "utils/Json.h"

namespace korvane {

namespace {

// Thrown from the parser's callback to abandon a document at the first level past the limit.
struct NestedTooDeep {};

} // namespace

std::optional<Json> parseBoundedJson(std::string_view text, int maxNesting)
{
    // The callback sees the depth of a value before it is entered: 0 for the outermost array or object.
    const Json::parser_callback_t guard = [maxNesting](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxNesting)
            throw NestedTooDeep{};
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const NestedTooDeep&) {
        return std::nullopt;
    }
}

} // namespace korvane
