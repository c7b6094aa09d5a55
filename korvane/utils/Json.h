#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

// The one JSON value type of the application: nlohmann's ordered_json, strict about integers versus fractions
// and keeping key order (the account service's documents are read and written back in their own order).
using Json = nlohmann::ordered_json;

// Parsing JSON that comes from outside the program (the account service's answers, the live channel's events).
//
// The parser keeps its own stack on the heap, but copying, comparing and writing a parsed value back as text
// recurse once per level of nesting. A document nested a few hundred thousand levels deep (a few hundred KB
// of "[") would therefore overflow the stack in whichever of those runs first. Every reader of outside JSON
// parses through parseBoundedJson(), so no value deeper than kMaxJsonNesting exists in the program: a deeper
// document is refused exactly like text that is not JSON at all.

// Arrays and objects inside one another, counting the outermost one as 1. The account service's documents
// are at most a handful of levels deep.
inline constexpr int kMaxJsonNesting = 256;

// The parsed value, or none when `text` is not JSON or nests arrays and objects deeper than `maxNesting`.
// A deeper document is abandoned at the first level past the limit, without parsing the rest.
std::optional<Json> parseBoundedJson(std::string_view text, int maxNesting = kMaxJsonNesting);

} // namespace korvane
