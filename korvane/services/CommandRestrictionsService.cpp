/*
 * Builds a flat rule table from JSON text compiled into the program and tests typed command lines
 * against it. Command and pattern go through the same normalization before they are compared, so
 * case, spacing and a "sudo" prefix make no difference on either side. A built-in rule takes part
 * only when its key is among the host's blocked keys; the host's own patterns are tried after the
 * table. The table is built on first use and shared read-only by later calls.
 */
#include "services/CommandRestrictionsService.h"

#include "models/Host.h"
#include "utils/Json.h"

#include <QRegularExpression>

#include <stdexcept>

namespace korvane {

namespace {

constexpr std::string_view kRulesText =
#include "korvane/CommandRestrictionRules.inc"
    ;

// The ECMAScript white-space class (\s), written out: QRegularExpression's own \s differs from it outside ASCII.
const QString kSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

QString qs(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Reads the table; the data file is part of the program, so a malformed one is a build fault.
QList<CommandRestrictionRule> loadRules()
{
    const std::optional<Json> doc = parseBoundedJson(kRulesText);
    if (!doc || !doc->is_object())
        throw std::logic_error("command_restrictions.json is not a JSON object");
    QList<CommandRestrictionRule> rules;
    const Json& groups = doc->at("groups");
    const Json& systems = doc->at("systems");
    // The nesting of systems, groups and entries fixes the table order, and with it the order in
    // which match() tries the rules. at() throws on a missing name, so each system needs a list
    // for each group.
    for (const HostOs os : {HostOs::linux, HostOs::macos, HostOs::windows}) {
        const std::string name = hostOsName(os).toStdString();
        const Json& system = systems.at(name);
        for (const Json& group : groups) {
            const std::string groupKey = group.at(0).get<std::string>();
            const QString groupName = qs(group.at(1));
            for (const Json& entry : system.at(groupKey)) {
                CommandRestrictionRule rule;
                QString ruleKey;
                // An entry takes one of three forms: a text is both key and label, an array holds
                // key and label, an object adds its own patterns. The text "Reboot" gives the
                // label "Reboot" and, through the fallback below, the pattern "reboot".
                if (entry.is_string()) {
                    ruleKey = rule.label = qs(entry);
                } else if (entry.is_array()) {
                    ruleKey = qs(entry.at(0));
                    rule.label = qs(entry.at(1));
                } else {
                    ruleKey = qs(entry.at("key"));
                    rule.label = qs(entry.at("label"));
                    for (const Json& pattern : entry.at("patterns"))
                        rule.patterns.append(qs(pattern));
                }
                if (rule.patterns.isEmpty())
                    rule.patterns.append(rule.label.toLower());
                // Uses the group's key, not its display name: match() looks this exact text up in
                // the host's blocked keys, so changing a part of it detaches the rule from keys
                // already stored.
                rule.key =
                    hostOsName(os) + QLatin1Char('.') + QString::fromStdString(groupKey) + QLatin1Char('.') + ruleKey;
                rule.os = os;
                rule.group = groupName;
                rules.append(std::move(rule));
            }
        }
    }
    return rules;
}

} // namespace

const QList<CommandRestrictionRule>& CommandRestrictionsService::rules()
{
    // If loadRules() throws, the static stays uninitialized and the next call loads again.
    static const QList<CommandRestrictionRule> table = loadRules();
    return table;
}

QList<CommandRestrictionRule> CommandRestrictionsService::rulesForOs(const std::optional<QString>& os)
{
    const HostOs system = rulesOs(hostOsOf(os));
    QList<CommandRestrictionRule> out;
    for (const CommandRestrictionRule& rule : rules())
        if (rule.os == system)
            out.append(rule);
    return out;
}

QString CommandRestrictionsService::_normalizeCommand(const QString& text)
{
    static const QRegularExpression runs(kSpace + QStringLiteral("+"));
    static const QRegularExpression sudo(QStringLiteral("\\bsudo") + kSpace + QStringLiteral("+"));
    static const QRegularExpression ends(QStringLiteral("^") + kSpace + QStringLiteral("+|") + kSpace +
                                         QStringLiteral("+\\z"));
    // Trimming comes last because removing "sudo" can expose a blank. "  Sudo  rm\t-rf / " becomes
    // " sudo rm -rf / ", then " rm -rf / ", then "rm -rf /"; a line of just "sudo " ends up empty.
    QString out = text.toLower();
    out.replace(runs, QStringLiteral(" "));
    out.remove(sudo);
    out.remove(ends);
    return out;
}

bool CommandRestrictionsService::_matchesPattern(const QString& normalizedCommand, const QString& pattern)
{
    const QString p = _normalizeCommand(pattern);
    // Each text contains the empty text, but a blank pattern must block nothing.
    if (p.isEmpty())
        return false;
    if (p.contains(QLatin1Char(' ')) || p.contains(QLatin1Char('/')) || p.contains(QLatin1Char('-')))
        return normalizedCommand.contains(p);
    // Escaping keeps characters such as "." or "+" literal. The pattern "rm" hits "ls; rm x" but
    // neither "farm" nor "rm_old".
    const QRegularExpression token(QStringLiteral("(?:^|[^a-z0-9_-])") + QRegularExpression::escape(p) +
                                   QStringLiteral("(?:[^a-z0-9_-]|\\z)"));
    return token.match(normalizedCommand).hasMatch();
}

std::optional<CommandRestrictionMatch> CommandRestrictionsService::match(const Host& host, const QString& command)
{
    if (!host.commandRestrictionsEnabled)
        return std::nullopt;
    const QString c = _normalizeCommand(command);
    if (c.isEmpty())
        return std::nullopt;
    for (const CommandRestrictionRule& rule : rulesForOs(host.remoteOs)) {
        if (!host.blockedCommandKeys.contains(rule.key))
            continue;
        for (const QString& pattern : rule.patterns)
            if (_matchesPattern(c, pattern))
                return CommandRestrictionMatch{rule.label, pattern};
    }
    for (const QString& custom : host.customBlockedCommands)
        if (_matchesPattern(c, custom))
            return CommandRestrictionMatch{custom, custom};
    return std::nullopt;
}

} // namespace korvane
