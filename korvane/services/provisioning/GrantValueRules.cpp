#include "services/provisioning/GrantValueRules.h"

#include "models/JsonFields.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/RemoteRunner.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

bool hasSpace(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

bool hasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    });
}

// A CIDR block whose address has bits set below its prefix ("10.0.0.1/24"): the network address it stands for,
// or none.
std::optional<QString> networkOfLooseBlock(const QString& block)
{
    const qsizetype slash = block.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const auto [network, prefix] = QHostAddress::parseSubnet(block);
    if (network.isNull())
        return std::nullopt;
    const QHostAddress written(block.left(slash));
    if (written == network)
        return std::nullopt;
    return network.toString() + QLatin1Char('/') + QString::number(prefix);
}

} // namespace

std::optional<QString> checkRemoteUsernameValue(const QString& name)
{
    if (name != name.trimmed())
        return QStringLiteral("The remote username has blanks or line breaks around it.");
    return validateRemoteUsername(name);
}

std::optional<QString> allowedIpPatternError(const QString& ip)
{
    if (ip.contains(QLatin1Char('"')) || ip.contains(QLatin1Char(',')) || hasSpace(ip))
        return QStringLiteral("Invalid IP/host pattern: ") + ip;
    return std::nullopt;
}

std::optional<QString> allowedIpError(const QString& ip)
{
    if (const auto why = allowedIpPatternError(ip))
        return why;
    if (ip == QLatin1String("*"))
        return QStringLiteral("\"*\" admits every address. Leave the list empty for no restriction.");
    if (linuxpolicy::checkAllowedIps({ip}))
        return QStringLiteral("Use an IP address or CIDR block: ") + ip +
            QStringLiteral(" (host names and patterns never match, sshd compares client addresses only)");
    if (const auto network = networkOfLooseBlock(ip))
        return QStringLiteral("Use the block's network address: ") + *network + QStringLiteral(" for ") + ip;
    return std::nullopt;
}

std::optional<QString> checkAllowedIpList(const QStringList& ips)
{
    for (const QString& raw : ips) {
        const QString ip = raw.trimmed();
        if (ip.isEmpty())
            continue;
        if (const auto why = allowedIpError(ip))
            return why;
    }
    return std::nullopt;
}

namespace {

std::optional<qint64> limitInRange(std::optional<qint64> value, bool megabytes)
{
    const qint64 maximum = megabytes ? std::numeric_limits<qint64>::max() / 1024 : std::numeric_limits<qint64>::max();
    if (!value || *value <= 0 || *value > maximum)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<qint64> resourceLimitValue(const QString& text, bool megabytes)
{
    return limitInRange(json_fields::wholeNumber(text, json_fields::IntText::decimalOrHex), megabytes);
}

std::optional<qint64> resourceLimitOf(const Json& value, bool megabytes)
{
    if (value.is_number_float())
        return std::nullopt;
    return limitInRange(json_fields::lenientInt(value, json_fields::IntText::decimalOrHex), megabytes);
}

std::optional<QString> checkResourceLimits(const Json& limits)
{
    if (limits.is_null())
        return std::nullopt;
    if (!limits.is_object())
        return QStringLiteral("The resource limits are not a map of limits.");
    // The engine reads each limit under the dialog's key and under an older name.
    static const std::array<std::pair<const char*, bool>, 8> read{{{"max_processes", false},
                                                                   {"nproc", false},
                                                                   {"memory_mb", true},
                                                                   {"max_memory_mb", true},
                                                                   {"cpu_minutes", false},
                                                                   {"max_cpu_minutes", false},
                                                                   {"max_logins", false},
                                                                   {"sessions", false}}};
    for (const auto& [key, megabytes] : read) {
        const auto it = limits.find(key);
        if (it == limits.end() || it->is_null())
            continue;
        if (!resourceLimitOf(*it, megabytes))
            return QStringLiteral("%1 (%2)").arg(QLatin1String(kResourceLimitsError), QLatin1String(key));
    }
    return std::nullopt;
}

std::optional<QString> checkLoginShell(const QString& shell)
{
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9._+/-]{1,254}$"));
    if (!plain.match(shell).hasMatch() || shell.contains(QLatin1String("/../")) || shell.endsWith(QLatin1String("/..")))
        return QStringLiteral("The login shell must be an absolute path of plain characters.");
    return std::nullopt;
}

std::optional<QString> checkAdminLogin(const QString& login)
{
    if (login.isEmpty() || login.size() > 256 || hasControl(login))
        return QStringLiteral("The host's login name is empty, too long or holds control characters.");
    return std::nullopt;
}

} // namespace korvane
