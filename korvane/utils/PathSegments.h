#pragma once

#include <QString>

namespace korvane {

// Identifiers from the account service that go into a request path or query are written as one path segment
// or one query value: every UTF-8 byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) is percent-encoded,
// and in a path segment the dot as well, so "a/../b", "..", "x?y", "a&b=c" or "1 2" cannot change which resource
// a request names.
QString pathSegment(const QString& id);
QString queryValue(const QString& value);

} // namespace korvane
