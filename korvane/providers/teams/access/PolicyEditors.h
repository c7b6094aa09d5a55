#pragma once
// The checks and values of the grant editor's Allowed IPs, Resource Limits and Limited Sudo Commands dialogs,
// as plain functions, no widgets. What they accept is what the provisioning engine writes on the host and
// what the grant payload carries: "allowed_ips" (a list of texts), "resource_limits" (an object of whole
// numbers) and "sudo_commands" (a list of texts).

#include "services/provisioning/GrantValueRules.h"
#include "services/provisioning/LimitedSudo.h"
#include "utils/Json.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace korvane {

// ---- allowed addresses (the managed key's from= option)

struct AllowedIpsParseResult {
    QStringList ips;              // trimmed, no empty lines, duplicates dropped (first kept)
    std::optional<QString> error; // the first refused line's message; `ips` is then not used
};
// The text of the Allowed IPs field: one IPv4 or IPv6 address or CIDR block per line (allowedIpError, shared with
// the engine). Empty text: an empty list (no source restriction).
AllowedIpsParseResult parseAllowedIps(const QString& text);

// ---- resource limits

// A limit of the map as the field shows it: a text as it is, a number in its JSON form, missing or null empty.
QString resourceLimitText(const Json& limits, const char* key);

struct ResourceLimitsParseResult {
    Json limits = Json::object(); // only the filled fields, as JSON integers, in the keys' order
    std::optional<QString> error; // "Use positive whole numbers only."
};
// The four field texts in the keys' order. A blank field adds nothing; any other must be a whole number
// (resourceLimitValue, shared with the engine).
ResourceLimitsParseResult parseResourceLimits(const std::array<QString, 4>& fields);

// ---- limited sudo: the one parser, shared with the engine (services/provisioning/LimitedSudo.h)

struct LimitedSudoPreview {
    QString text;
    bool error = false; // draw in the error colour
};
// The sudoers line the engine writes for `remoteUser` on the host's system with the parsed commands, or "Add
// at least one absolute command path to preview sudoers policy." (an error while the text does not parse).
LimitedSudoPreview limitedSudoPreview(const QString& text, const QString& remoteUser,
                                      const std::optional<QString>& hostOs);

} // namespace korvane
