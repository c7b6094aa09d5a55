#pragma once
// The rules for the values of a grant that end up in a host's scripts: one set, used by the grant editor's
// dialogs when the administrator types them and by the provisioning engine, which checks every value the account
// service hands it again before it builds any command (on every system), and refuses the whole operation with the
// rule's message when one fails. The limited sudo commands have their own parser beside it (LimitedSudo.h), the
// public key and the marker theirs (LinuxPolicy.h, ProvisionRecords.h).

#include "utils/Json.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace korvane {

// The managed account's name exactly as given (no blanks or line breaks around it) and validateRemoteUsername's
// rule.
std::optional<QString> checkRemoteUsernameValue(const QString& name);

// One line of the Allowed IPs dialog, trimmed and not empty: an IPv4 or IPv6 address or CIDR block written as its
// network address. sshd compares from= with the client's address only (UseDNS no), so a host name never matches;
// "*" and other patterns are refused too.
std::optional<QString> allowedIpError(const QString& ip);
// Its first part alone: no double quote, comma or white space ("Invalid IP/host pattern: " and the line).
std::optional<QString> allowedIpPatternError(const QString& ip);
// A list as the service sends it: every entry, trimmed, passes allowedIpError; blank entries are skipped (the key
// line leaves them out).
std::optional<QString> checkAllowedIpList(const QStringList& ips);

// The four limits in the Resource Limits dialog's order: "max_processes", "memory_mb", "cpu_minutes",
// "max_logins".
inline constexpr std::array<const char*, 4> kResourceLimitKeys{"max_processes", "memory_mb", "cpu_minutes",
                                                               "max_logins"};
inline constexpr char kResourceLimitsError[] = "Use positive whole numbers only.";
// One limit's trimmed text: a whole number (optional sign, decimal digits or 0x and hexadecimal digits) from 1 up
// to what the host can take (memory in megabytes is written as kilobytes, so it must stay in range times 1024).
std::optional<qint64> resourceLimitValue(const QString& text, bool megabytes);
// One limit as the service sends it: a JSON integer, or a text that resourceLimitValue accepts once trimmed;
// none for anything else (a fraction among them).
std::optional<qint64> resourceLimitOf(const Json& value, bool megabytes);
// A limits map as the service sends it: not an object (null counts as none) is refused; every limit the engine
// reads (the dialog's four keys and the older names it also reads) is missing, null, or read by resourceLimitOf.
std::optional<QString> checkResourceLimits(const Json& limits);

// The login shell a new account gets: an absolute path of letters, digits and . _ + - /, at most 255 characters.
std::optional<QString> checkLoginShell(const QString& shell);

// The administrator's own login (the host record's "username", trimmed), which the scripts compare accounts with:
// one line without control characters, at most 256 characters.
std::optional<QString> checkAdminLogin(const QString& login);

} // namespace korvane
