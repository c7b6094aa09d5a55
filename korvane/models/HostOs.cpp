/*
 * Translates between operating system texts and HostOs. Free text is matched by substring in
 * hostOsOf, while hostOsNamed accepts only the names hostOsName gives, so a stored name reads back
 * as the same value.
 */
#include "models/HostOs.h"

namespace korvane {

HostOs hostOsOf(const std::optional<QString>& remoteOs)
{
    const QString text = remoteOs.value_or(QString()).toLower();
    if (text.contains(QLatin1String("windows")))
        return HostOs::windows;
    // Tested before the Linux names, so a text matching both groups ends here: "machine linux"
    // holds "mac" and gives macos.
    if (text.contains(QLatin1String("darwin")) || text.contains(QLatin1String("mac")))
        return HostOs::macos;
    for (const char* name : {"linux", "ubuntu", "debian", "centos", "rhel", "fedora"})
        if (text.contains(QLatin1String(name)))
            return HostOs::linux;
    return HostOs::unknown;
}

std::optional<HostOs> hostOsNamed(const QString& name)
{
    const QString text = name.trimmed().toLower();
    // Comparing with hostOsName keeps both directions in step. A new system must be added to this
    // list by hand, because the compiler does not check it as it can a switch.
    for (const HostOs os : {HostOs::linux, HostOs::macos, HostOs::windows, HostOs::unknown})
        if (text == hostOsName(os))
            return os;
    return std::nullopt;
}

HostOs rulesOs(HostOs os)
{
    return os == HostOs::unknown ? HostOs::linux : os;
}

QString hostOsName(HostOs os)
{
    switch (os) {
    case HostOs::linux:
        return QStringLiteral("linux");
    case HostOs::macos:
        return QStringLiteral("macos");
    case HostOs::windows:
        return QStringLiteral("windows");
    case HostOs::unknown:
        return QStringLiteral("unknown");
    }
    return QString(); // not reached: every system returns above
}

QString hostOsLabel(HostOs os)
{
    switch (os) {
    case HostOs::linux:
        return QStringLiteral("Linux");
    case HostOs::macos:
        return QStringLiteral("macOS");
    case HostOs::windows:
        return QStringLiteral("Windows");
    case HostOs::unknown:
        return QString();
    }
    return QString(); // not reached: every system returns above
}

} // namespace korvane
