// JSON text helpers of korvane-agent: compact output, strings escaped so the output stays valid JSON
// whatever a session name holds.
#pragma once

#include <string>
#include <string_view>

namespace korvane::agent {

// `text` as a quoted JSON string: standard escapes, other control characters as \u00XX, the
// characters <, > and & as \u003c, \u003e and \u0026 (safe to embed in HTML), U+2028 and U+2029
// escaped, and each byte that is not part of valid UTF-8 replaced by \ufffd.
std::string jsonString(std::string_view text);

} // namespace korvane::agent
