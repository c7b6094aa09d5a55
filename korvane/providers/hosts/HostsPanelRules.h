#pragma once

#include "models/Device.h"
#include "models/Host.h"
#include "models/HostGroup.h"
#include "services/SentryReporter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// What the hosts section shows and offers, as plain functions over the store lists: the sections, the badges,
// the private-network tests, the layout widths and the menus. The panel recomputes them on every render; they
// keep every order the account service delivered and sort nothing.

// One group of the panel with its hosts. Team groups are synthetic and carry a negative id.
struct HostSection {
    HostGroup group;
    QList<Host> hosts;
};

struct HostSections {
    QList<HostSection> sections; // team groups (in order of first appearance), then own groups (list order)
    QList<Host> ungrouped;       // own hosts whose group id is none or names no listed group
    // No hosts and no groups: the panel shows only the empty-state text.
    bool empty = false;
};

// "<team id or 0>:<team name or Team>".
QString teamGroupKey(const Host& host);
// -100000 - (team id, or |hash of the key| when the host has none).
qint64 teamGroupId(const Host& firstHost);
HostSections buildHostSections(const QList<Host>& hosts, const QList<HostGroup>& groups);

// Whether a group id is a synthetic team group's.
inline bool isTeamGroupId(qint64 id)
{
    return id < 0;
}

// Private-network host: network "private"; or a trimmed hostname a.b.c.d with a == "100" and b in 64..127;
// or a trimmed hostname that is an address of a listed device.
bool isPrivateNetworkHost(const Host& host, const QList<Device>& devices);
// The online flag of the first device listing the hostname exactly as stored; none without a match.
std::optional<bool> isHostOnline(const Host& host, const QList<Device>& devices);

// The operating-system badge text: for a stored name (hostOsNamed) or "darwin" its hostOsLabel, another value
// upper-cased; none for none, blank or "unknown".
std::optional<QString> hostOsBadge(const std::optional<QString>& remoteOs);
// "SSH" when the host allows a terminal, "SFTP" when it allows SFTP, in that order.
QStringList capabilityBadges(const Host& host);

// Rows are compact below 768 logical pixels of window width.
bool compactHostRows(int windowWidth);
// Cards are 180 pixels wide, or the window width minus 20 below 500.
int hostCardWidth(int windowWidth);

// A host without a sealed credential blob and without a linked key id asks for credentials when connecting.
bool hostNeedsCredentials(const Host& host);
// The context of the crash reports and breadcrumbs of the host actions, keys in a fixed order.
SentryContext hostSentryContext(const Host& host);

// The entries of the host menu, described without widgets. `Action` tells the view what to run.
struct HostMenuEntry {
    enum class Action { None, Connect, OpenSftp, AddToGroup, MoveToGroup, RemoveFromGroup, Edit, Delete };
    QString label; // empty for a divider
    Action action = Action::None;
    bool danger = false;
    bool divider = false;
    bool enabled = true;

    friend bool operator==(const HostMenuEntry&, const HostMenuEntry&) = default;
};
// `deleteLabel` is the localized "Delete"; every other label is fixed English.
QList<HostMenuEntry> hostMenuEntries(const Host& host, bool mobilePlatform, const QString& deleteLabel);

// The groups a host may move to: every group but its current one, in list order.
QList<HostGroup> groupChoicesFor(const Host& host, const QList<HostGroup>& groups);

// The request body that changes only the host's group: Host::toJson with "group_id" replaced.
Json hostBodyWithGroup(const Host& host, std::optional<qint64> groupId);

// The messages of the host actions.
QString deleteHostMessage(const Host& host);         // Delete host "<label>"?
QString deleteGroupQuestion(const HostGroup& group); // Are you sure you want to delete group "<name>"?
QString hostOfflineMessage(const Host& host);        // <label> is currently offline. Cannot connect.
QString emptyHostsText();                            // No hosts yet. Click "Add Host" to create one.

} // namespace korvane
