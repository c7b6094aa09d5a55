#include "providers/teams/access/PolicyEditors.h"

#include "providers/teams/TeamRecords.h"
#include "services/CommandRestrictionsService.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/MacosPolicy.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <limits>

namespace korvane {

namespace {

// The lines of a multi-line field: split at "\n", trimmed, empty ones dropped, in order.
QStringList filledLines(const QString& text)
{
    QStringList out;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

QStringList withoutDuplicates(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        if (!out.contains(line))
            out << line;
    return out;
}

bool hasSpace(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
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

AllowedIpsParseResult parseAllowedIps(const QString& text)
{
    const QStringList ips = withoutDuplicates(filledLines(text));
    for (const QString& ip : ips)
        if (ip.contains(QLatin1Char('"')) || ip.contains(QLatin1Char(',')) || hasSpace(ip))
            return {{}, QStringLiteral("Invalid IP/host pattern: ") + ip};
    for (const QString& ip : ips) {
        if (ip == QLatin1String("*"))
            return {{}, QStringLiteral("\"*\" admits every address. Leave the list empty for no restriction.")};
        if (linuxpolicy::checkAllowedIps({ip}))
            return {{},
                    QStringLiteral("Use an IP address or CIDR block: ") + ip +
                        QStringLiteral(" (host names and patterns never match, sshd compares client addresses only)")};
        if (const auto network = networkOfLooseBlock(ip))
            return {{}, QStringLiteral("Use the block's network address: ") + *network + QStringLiteral(" for ") + ip};
    }
    return {ips, std::nullopt};
}

QString resourceLimitText(const Json& limits, const char* key)
{
    return jsonText(limits, key);
}

namespace {

// An optional sign, then decimal digits, or "0x"/"0X" and hexadecimal digits; none when it does not parse or
// leaves the signed 64-bit range.
std::optional<qint64> wholeNumber(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([+-]?)(?:0[xX]([0-9A-Fa-f]+)|([0-9]+))$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const bool hex = !m.captured(2).isEmpty();
    const quint64 magnitude = hex ? m.captured(2).toULongLong(&ok, 16) : m.captured(3).toULongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    const bool negative = m.captured(1) == QLatin1String("-");
    if (negative) {
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return magnitude == 0 ? 0 : -qint64(magnitude - 1) - 1;
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(magnitude);
}

} // namespace

ResourceLimitsParseResult parseResourceLimits(const std::array<QString, 4>& fields)
{
    ResourceLimitsParseResult out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const QString text = fields[i].trimmed();
        if (text.isEmpty())
            continue;
        const std::optional<qint64> value = wholeNumber(text);
        // The host's limits file takes memory in kilobytes: the megabytes times 1024 must stay in range.
        const qint64 maximum = std::string_view(kResourceLimitKeys[i]) == "memory_mb"
            ? std::numeric_limits<qint64>::max() / 1024
            : std::numeric_limits<qint64>::max();
        if (!value || *value <= 0 || *value > maximum)
            return {Json::object(), QStringLiteral("Use positive whole numbers only.")};
        out.limits[kResourceLimitKeys[i]] = *value;
    }
    return out;
}

LimitedSudoPreview limitedSudoPreview(const QString& text, const QString& remoteUser,
                                      const std::optional<QString>& hostOs)
{
    const LimitedSudoCommandParseResult parsed = parseLimitedSudoCommands(text);
    if (parsed.error || parsed.commands.isEmpty())
        return {QStringLiteral("Add at least one absolute command path to preview sudoers policy."),
                parsed.error.has_value()};
    const QString level = QStringLiteral("limited_passwordless_sudo");
    const bool mac = CommandRestrictionsService::normalizeOs(hostOs) == QLatin1String("macos");
    return {mac ? macospolicy::sudoRule(remoteUser, level, parsed.commands)
                : linuxpolicy::sudoRule(remoteUser, level, parsed.commands),
            false};
}

} // namespace korvane
