#pragma once

#include "services/provisioning/ProvisionRecords.h"
#include "utils/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// How the member host-access page and its flows read a managed host grant (an element of GET
// "/teams/<team>/members/<member>/hosts"): every key by itself with a fallback, never the record as a whole.
// Plain functions, no widgets.

// A list of the grant: when `key` holds a list, each element's text form trimmed, empty ones dropped, order
// kept; anything else an empty list.
QStringList stringListFromGrant(const Json& grant, const char* key);
// A copy of "resource_limits" when it is an object; anything else an empty object.
Json mapFromGrant(const Json& grant);
// The engine's access flags of a grant: terminal, SFTP, snippets, file download and clipboard paste on unless
// their key holds the boolean false; the other nine off unless their key holds the boolean true.
RemoteHostAccessCapabilities grantCapabilities(const Json& grant);
// Whether the grant allows a forwarding kind ("local", "remote", "dynamic"): the kind's own key when it holds a
// value; otherwise, for "local" only, the older combined "allow_port_forwarding". Any other kind reads the
// combined key alone.
bool grantAllowsPortForward(const Json& grant, const QString& kind);

// The marker of the grant's managed key block, from the engine's one builder (grantMarker): the selected
// team's "id", the member's "id", the grant's "host_id" and the member's "user_id"; none when one of them does
// not read as an integer.
std::optional<QString> managedMarker(const Json& team, const Json& member, const Json& grant);

// "host_label", else "Host".
QString grantHostLabel(const Json& grant);
// "remote_username", else the empty text.
QString grantRemoteUsername(const Json& grant);
// "hostname" (else empty) + ":" + "port" (else 22).
QString grantHostAddress(const Json& grant);

} // namespace korvane
