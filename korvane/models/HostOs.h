#pragma once

#include <QString>

#include <optional>

namespace korvane {

// The operating system of a host, as the client tells systems apart. Decided with a `switch` without `default`,
// so that a new system is a compile error wherever it must be handled. The text forms exist only at the edges:
// the record's "remote_os" (free text, read by hostOsOf) and the names the host test stores (hostOsName).
// Some compilers' GNU modes (and moc's predefinitions) define `linux` as a macro.
#ifdef linux
#undef linux
#endif
enum class HostOs {
    linux,
    macos,
    windows,
    unknown,
};

// A remote OS text (a record's "remote_os", a release line), by substring of the lower-cased text, tested in this
// order: "windows" is Windows; "darwin" or "mac" macOS; "linux", "ubuntu", "debian", "centos", "rhel" or "fedora"
// Linux; anything else, the empty text and none unknown.
HostOs hostOsOf(const std::optional<QString>& remoteOs);
// The exact stored name (any case, blanks around it ignored) of hostOsName; none for any other text.
std::optional<HostOs> hostOsNamed(const QString& name);
// The system whose rules apply to a host: an unknown system is treated as Linux (the provisioning engine's
// scripts, the command restrictions, the grant editor's notes).
HostOs rulesOs(HostOs os);

// The stored name: "linux", "macos", "windows" or "unknown".
QString hostOsName(HostOs os);
// The name shown: "Linux", "macOS", "Windows"; unknown the empty text.
QString hostOsLabel(HostOs os);

} // namespace korvane
