/*
 * Turns the host, group and device lists into what the hosts panel displays: sections, badges,
 * widths, menu entries and messages. The functions keep no state and change none of their inputs,
 * so the same lists give the same result on each render. Sections come from one pass that splits
 * team hosts from own hosts, after which the own hosts are matched to the listed groups. The menu
 * and the crash context read the same access flags of the host, so both describe the same
 * abilities.
 */
#include "providers/hosts/HostsPanelRules.h"

#include "config/WindowWidths.h"
#include "models/HostOs.h"

#include <QHash>
#include <QMap>

namespace korvane {

QString teamGroupKey(const Host& host)
{
    // A host of team 7 named "Ops" gives "7:Ops"; without id and name it gives "0:Team".
    return QStringLiteral("%1:%2").arg(host.teamId.value_or(0)).arg(host.teamName.value_or(QStringLiteral("Team")));
}

qint64 teamGroupId(const Host& firstHost)
{
    // A fixed seed keeps the id of a team without id stable for the life of the process (and beyond).
    const qint64 n = firstHost.teamId ? *firstHost.teamId : qint64(qHash(teamGroupKey(firstHost), 0) & 0x7fffffff);
    // The mask leaves a hash of 0 to 2147483647, so a team without id lands at or below -100000
    // and passes isTeamGroupId. Team 7 becomes -100007.
    return -100000 - n;
}

HostSections buildHostSections(const QList<Host>& hosts, const QList<HostGroup>& groups)
{
    HostSections out;
    // Groups without hosts are not the empty state: they still become sections below.
    if (hosts.isEmpty() && groups.isEmpty()) {
        out.empty = true;
        return out;
    }
    QList<Host> own;
    // QHash has no defined order, so this list remembers in which order the teams first appeared.
    QStringList teamKeys;
    QHash<QString, QList<Host>> teamHosts;
    for (const Host& host : hosts) {
        if (!host.isTeamHost) {
            own.append(host);
            continue;
        }
        const QString key = teamGroupKey(host);
        if (!teamHosts.contains(key))
            teamKeys.append(key);
        teamHosts[key].append(host);
    }
    for (const QString& key : teamKeys) {
        const QList<Host>& members = teamHosts[key];
        // A key enters `teamKeys` only together with its first host, so `members` is never empty
        // here.
        const Host& first = members.first();
        HostGroup group;
        group.id = teamGroupId(first);
        // A missing and an empty team name both get the fallback title, although the grouping key
        // tells them apart.
        const QString teamName = first.teamName.value_or(QString());
        group.name = teamName.isEmpty() ? QStringLiteral("Team Hosts") : teamName;
        group.color = QString::fromLatin1(kDefaultRecordColor);
        out.sections.append(HostSection{group, members});
    }
    // With groups 1 and 2 listed, an own host pointing to group 9 matches no section. This set
    // sends it to the ungrouped hosts, so it does not vanish from the panel.
    QSet<qint64> known;
    for (const HostGroup& group : groups)
        known.insert(group.id);
    for (const HostGroup& group : groups) {
        HostSection section{group, {}};
        for (const Host& host : own)
            if (host.groupId == group.id)
                section.hosts.append(host);
        out.sections.append(section);
    }
    for (const Host& host : own)
        if (!host.groupId || !known.contains(*host.groupId))
            out.ungrouped.append(host);
    return out;
}

bool isPrivateNetworkHost(const Host& host, const QList<Device>& devices)
{
    if (host.network == QStringLiteral("private"))
        return true;
    const QString trimmed = host.hostname.trimmed();
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    if (parts.size() == 4 && parts[0] == QStringLiteral("100")) {
        bool ok = false;
        const int second = parts[1].toInt(&ok);
        if (ok && second >= 64 && second <= 127)
            return true;
    }
    for (const Device& device : devices)
        if (device.ipAddresses.contains(trimmed))
            return true;
    return false;
}

std::optional<bool> isHostOnline(const Host& host, const QList<Device>& devices)
{
    for (const Device& device : devices)
        if (device.ipAddresses.contains(host.hostname))
            return device.online;
    // No value means that no device lists this hostname, which callers can tell apart from a
    // listed device that is offline.
    return std::nullopt;
}

std::optional<QString> hostOsBadge(const std::optional<QString>& remoteOs)
{
    const QString trimmed = remoteOs.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // "darwin" is mapped before the name lookup and in any letter case, so "Darwin" gets the macOS
    // label.
    const std::optional<HostOs> named =
        trimmed.compare(QLatin1String("darwin"), Qt::CaseInsensitive) == 0 ? HostOs::macos : hostOsNamed(trimmed);
    if (!named)
        return trimmed.toUpper();
    // A recognised "unknown" gives no badge, while a text that is not recognised was already
    // returned in capitals above.
    if (*named == HostOs::unknown)
        return std::nullopt;
    return hostOsLabel(*named);
}

QStringList capabilityBadges(const Host& host)
{
    QStringList out;
    if (host.allowsTerminal())
        out << QStringLiteral("SSH");
    if (host.allowsSftp())
        out << QStringLiteral("SFTP");
    return out;
}

bool compactHostRows(int windowWidth)
{
    return windowWidth < 768;
}

int hostCardWidth(int windowWidth)
{
    // The width jumps at the limit: a window of 499 gives a card of 479, one of 500 gives 180.
    return windowWidth < kNarrowWindowWidth ? windowWidth - 20 : 180;
}

bool hostNeedsCredentials(const Host& host)
{
    return !host.sealed.blob && !host.keyId;
}

SentryContext hostSentryContext(const Host& host)
{
    // An absent value becomes an invalid QVariant, so its key stays in the context.
    const auto orNull = [](const auto& value) { return value ? QVariant(*value) : QVariant(); };
    return {
        {QStringLiteral("host_id"), host.id},
        {QStringLiteral("host_label"), host.label},
        {QStringLiteral("host_port"), host.port},
        {QStringLiteral("host_remote_os"), orNull(host.remoteOs)},
        {QStringLiteral("host_is_team"), host.isTeamHost},
        {QStringLiteral("host_is_private"), host.isPrivate()},
        {QStringLiteral("host_allows_terminal"), host.allowsTerminal()},
        {QStringLiteral("host_allows_sftp"), host.allowsSftp()},
        {QStringLiteral("host_needs_credentials"), hostNeedsCredentials(host)},
        {QStringLiteral("host_has_group"), host.groupId.has_value()},
        {QStringLiteral("host_team_id"), orNull(host.teamId)},
    };
}

QList<HostMenuEntry> hostMenuEntries(const Host& host, bool mobilePlatform, const QString& deleteLabel)
{
    using A = HostMenuEntry::Action;
    const HostMenuEntry divider{QString(), A::None, false, true, false};
    QList<HostMenuEntry> out;
    if (host.allowsTerminal())
        out << HostMenuEntry{QStringLiteral("SSH Connect"), A::Connect};
    if (!mobilePlatform && host.allowsSftp())
        out << HostMenuEntry{QStringLiteral("SFTP Browser"), A::OpenSftp};
    // Grouping, editing and deleting are offered for own hosts only; a team host keeps just the
    // connection entries.
    if (!host.isTeamHost) {
        out << divider;
        if (!host.groupId) {
            out << HostMenuEntry{QStringLiteral("Add to Group"), A::AddToGroup};
        } else {
            out << HostMenuEntry{QStringLiteral("Move to Group"), A::MoveToGroup};
            out << HostMenuEntry{QStringLiteral("Remove from Group"), A::RemoveFromGroup};
        }
        out << divider << HostMenuEntry{QStringLiteral("Edit"), A::Edit} << divider
            << HostMenuEntry{deleteLabel, A::Delete, true};
    }
    // Only a team host can get here with an empty list, since an own host always has Edit and
    // Delete. On a mobile platform that includes a team host that allows SFTP alone.
    if (out.isEmpty())
        out << HostMenuEntry{QStringLiteral("No access allowed"), A::None, false, false, false};
    return out;
}

QList<HostGroup> groupChoicesFor(const Host& host, const QList<HostGroup>& groups)
{
    QList<HostGroup> out;
    // An empty optional differs from every id, so a host without a group is offered all groups.
    for (const HostGroup& group : groups)
        if (host.groupId != group.id)
            out.append(group);
    return out;
}

Json hostBodyWithGroup(const Host& host, std::optional<qint64> groupId)
{
    Json body = host.toJson();
    // Without a group the key is sent as an explicit null rather than left out; the other fields
    // go along as Host::toJson wrote them.
    body["group_id"] = groupId ? Json(*groupId) : Json(nullptr);
    return body;
}

QString deleteHostMessage(const Host& host)
{
    return QStringLiteral("Delete host \"%1\"?").arg(host.label);
}

QString deleteGroupQuestion(const HostGroup& group)
{
    return QStringLiteral("Are you sure you want to delete group \"%1\"?").arg(group.name);
}

QString hostOfflineMessage(const Host& host)
{
    return host.label + QStringLiteral(" is currently offline. Cannot connect.");
}

QString emptyHostsText()
{
    return QStringLiteral("No hosts yet. Click \"Add Host\" to create one.");
}

} // namespace korvane
