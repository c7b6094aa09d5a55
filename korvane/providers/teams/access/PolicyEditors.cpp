/*
 * Turns the text typed in the grant dialogs into values to store, an error message, or a preview
 * line. The address and limit parsers share one pattern: trim the input, skip what is blank, hand
 * each remaining piece to a rule from the provisioning services, and stop at the first refusal
 * with an empty result. The sudo preview instead parses the whole text at once and passes the
 * commands to the rule builder of the host's system. Nothing here keeps state between calls.
 */
#include "providers/teams/access/PolicyEditors.h"

#include "models/HostOs.h"
#include "models/SudoLevel.h"
#include "providers/teams/TeamRecords.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/MacosPolicy.h"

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

} // namespace

AllowedIpsParseResult parseAllowedIps(const QString& text)
{
    const QStringList ips = withoutDuplicates(filledLines(text));
    // Every line's form first, then what each one names.
    for (const QString& ip : ips)
        if (const auto why = allowedIpPatternError(ip))
            return {{}, why};
    // A separate pass, so a malformed third line is reported before a well-formed first line that
    // allowedIpError refuses.
    for (const QString& ip : ips)
        if (const auto why = allowedIpError(ip))
            return {{}, why};
    return {ips, std::nullopt};
}

QString resourceLimitText(const Json& limits, const char* key)
{
    return jsonText(limits, key);
}

ResourceLimitsParseResult parseResourceLimits(const std::array<QString, 4>& fields)
{
    ResourceLimitsParseResult out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const QString text = fields[i].trimmed();
        if (text.isEmpty())
            continue;
        // The string_view makes this compare characters; comparing the two char pointers would
        // test addresses. Fields and kResourceLimitKeys are paired by index, so their orders must
        // match.
        const std::optional<qint64> value =
            resourceLimitValue(text, std::string_view(kResourceLimitKeys[i]) == "memory_mb");
        if (!value)
            return {Json::object(), QString::fromLatin1(kResourceLimitsError)};
        out.limits[kResourceLimitKeys[i]] = *value;
    }
    return out;
}

LimitedSudoPreview limitedSudoPreview(const QString& text, const QString& remoteUser,
                                      const std::optional<QString>& hostOs)
{
    const LimitedSudoCommandParseResult parsed = parseLimitedSudoCommands(text);
    // Blank input shows the hint in the normal colour; only a parse error sets the flag.
    if (parsed.error || parsed.commands.isEmpty())
        return {QStringLiteral("Add at least one absolute command path to preview sudoers policy."),
                parsed.error.has_value()};
    const SudoLevel level = SudoLevel::limitedPasswordless;
    // Whatever hostOsOf does not read as macOS gets the Linux rule.
    const bool mac = hostOsOf(hostOs) == HostOs::macos;
    return {mac ? macospolicy::sudoRule(remoteUser, level, parsed.commands)
                : linuxpolicy::sudoRule(remoteUser, level, parsed.commands),
            false};
}

} // namespace korvane
