/*
 * Turns sections, tab lists, channel events and key presses into plain values that the home screen
 * can show or carry out. Nothing here changes its inputs or keeps state between calls, apart from
 * constant tables built on first use. Visibility and shortcuts both look up the active tab through
 * findTab, because the active id may also be a marker such as "grid-" or "content-" plus the
 * section's text, which matches no tab in the list. Unknown strings fall back to a default or an
 * empty result instead of failing.
 */
#include "providers/home/HomeRules.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace korvane {

namespace {

// The result points into the given list, so it holds only while that list is unchanged;
// resolveShortcut also relies on this to compute the tab's index. Null means that the id names no
// tab.
const TerminalTab* findTab(const TabsState& tabs, const QString& id)
{
    for (const TerminalTab& tab : tabs.tabs) {
        if (tab.id == id)
            return &tab;
    }
    return nullptr;
}

QString quoted(const QString& text, const QString& fallback)
{
    return QLatin1Char('"') + (text.isEmpty() ? fallback : text) + QLatin1Char('"');
}

} // namespace

// The grid needs four things at once: the hosts section, the "grid" layout, the section's grid
// marker as active id, and at least one SSH tab in the section. With two SSH tabs and the marker
// active, gridTabIds holds both, the panel is hidden and visibleTabs stays empty; without SSH tabs
// the marker matches no tab, so the panel shows instead.
HomeVisibility homeVisibility(Section section, const QString& layout, const TabsState& tabs)
{
    HomeVisibility out;
    const QString& active = tabs.activeTabId;
    const QString text = sectionToText(section);
    QStringList gridTabs;
    for (const TerminalTab& tab : tabs.tabs) {
        if (tab.group == section && tab.type == TabKind::ssh)
            gridTabs << tab.id;
    }
    const bool grid = layout == QLatin1String("grid");
    out.tabBarShown = section == Section::hosts;
    out.gridShown = section == Section::hosts && grid && active == QLatin1String("grid-") + text && !gridTabs.isEmpty();
    // The order matters: workspaces and the content marker win outright, then the grid covers the
    // panel, and only then does an active id that names no tab bring the panel up.
    if (section == Section::workspaces || active == QLatin1String("content-") + text)
        out.panelVisible = true;
    else if (out.gridShown)
        out.panelVisible = false;
    else
        out.panelVisible = findTab(tabs, active) == nullptr;
    if (out.gridShown) {
        out.gridTabIds = gridTabs;
        return out;
    }
    if (section == Section::workspaces)
        return out;
    // In the grid layout an SSH tab gets no surface of its own here, so only an active SFTP tab is
    // added; in the other layout both kinds are.
    if (const TerminalTab* tab = findTab(tabs, active);
        tab && tab->group == section && (!grid || tab->type == TabKind::sftp))
        out.visibleTabs.insert(tab->id);
    return out;
}

QString normalizeToastPosition(const std::optional<QString>& value)
{
    static const QStringList kept{QStringLiteral("off"), QStringLiteral("top-left"), QStringLiteral("top-right"),
                                  QStringLiteral("bottom-left"), QStringLiteral("bottom-right")};
    // The comparison is exact and case-sensitive: "Top-Left" is not kept and becomes "top-right".
    if (value && kept.contains(*value))
        return *value;
    return QStringLiteral("top-right");
}

QString addTypeForSection(Section section)
{
    // There is no default branch, so a compiler that checks enum switches can point out a section
    // added later.
    switch (section) {
    case Section::hosts:
        return QStringLiteral("host");
    case Section::devices:
        return QStringLiteral("addDevice");
    case Section::keys:
        return QStringLiteral("key");
    case Section::snippets:
        return QStringLiteral("snippet");
    case Section::portForwarding:
        return QStringLiteral("portForward");
    case Section::teams:
        return QStringLiteral("team");
    case Section::dashboard:
    case Section::workspaces:
    case Section::knownHosts:
        return QString();
    }
    return QString(); // not reached: every section returns above
}

bool updateToastShown(bool outdated, const std::optional<QString>& available,
                      const std::optional<QString>& dismissedVersion, const QString& normalizedPosition)
{
    // Optionals are compared as a whole, so with nothing dismissed any available version counts as
    // new. Dismissing "2.1" hides the notice for "2.1" only, and it shows again once "2.2" is
    // available.
    return outdated && available && available != dismissedVersion && normalizedPosition != QLatin1String("off");
}

// The switch picks the texts and the add style, and the flags are derived from them afterwards.
// Keys, for example, get the add icon, teams the bordered button, and known hosts neither, having
// no add label.
HeaderControls headerControls(Section section, bool addGroupGiven, bool hideCreateTeam)
{
    HeaderControls out;
    bool iconAdd = false; // the add action is the icon button, not the bordered one
    switch (section) {
    case Section::dashboard:
    case Section::workspaces:
        out.header = false;
        return out;
    case Section::hosts:
        out.titleKey = QStringLiteral("hosts");
        out.addLabelKey = QStringLiteral("addHost");
        break;
    case Section::devices:
        out.titleKey = QStringLiteral("myNetwork");
        out.addLabelKey = QStringLiteral("addDevice");
        iconAdd = true;
        break;
    case Section::keys:
        out.titleKey = QStringLiteral("sshKeys");
        out.addLabelKey = QStringLiteral("addSshKey");
        iconAdd = true;
        break;
    case Section::snippets:
        out.titleKey = QStringLiteral("snippets");
        out.addLabelKey = QStringLiteral("addSnippet");
        iconAdd = true;
        break;
    case Section::portForwarding:
        out.titleKey = QStringLiteral("portForwarding");
        out.addLabelKey = QStringLiteral("addRule");
        iconAdd = true;
        break;
    case Section::knownHosts:
        out.titleKey = QStringLiteral("knownHosts");
        break;
    case Section::teams:
        out.titleKey = QStringLiteral("teams");
        out.addLabelKey = QStringLiteral("createTeam");
        break;
    }
    // An open team's details drop the button but leave addLabelKey set, so the label alone does
    // not mean that an add control is shown. Hosts also keep their label without an icon or
    // button, since their adding goes through the menu.
    const bool addAllowed = !out.addLabelKey.isEmpty() && (section != Section::teams || !hideCreateTeam);
    out.addMenu = section == Section::hosts && addGroupGiven;
    out.addIcon = iconAdd;
    out.layoutToggle = section != Section::teams;
    out.deviceRefresh = section == Section::devices;
    out.addButton = addAllowed && !iconAdd && section != Section::hosts;
    return out;
}

BannerContent maintenanceBanner(const QString& message, const QString& startsAt, const QString& endsAt,
                                const QString& severity)
{
    BannerContent out;
    out.text = QStringLiteral("Maintenance Notice: ") + message;
    // Empty ends are left out before joining: two times give " Window: A to B", a single one gives
    // " Window: A", and none adds no window text.
    QStringList window;
    if (!startsAt.isEmpty())
        window << startsAt;
    if (!endsAt.isEmpty())
        window << endsAt;
    if (!window.isEmpty())
        out.text += QStringLiteral(" Window: ") + window.join(QStringLiteral(" to "));
    if (severity == QLatin1String("critical"))
        out.tone = Tone::Error;
    else if (severity == QLatin1String("info"))
        out.tone = Tone::Accent;
    return out;
}

// Example: 5 tabs in 1000 x 600 without a column limit leave 980 x 580, which gives 2 columns and
// 3 rows. Cells are (980 - 10) / 2 = 485 wide and (580 - 20) / 3 = 186.7 high, a ratio of about
// 2.6.
GridGeometry hostGridGeometry(int tabCount, int width, int height, const std::optional<QString>& maxColumns)
{
    if (tabCount <= 0 || width < 0 || height < 0)
        return {};
    const int w = width - 20;
    const int h = height - 20;
    if (w <= 0 || h <= 0)
        return {};
    const int autoColumns = w >= 1500 ? 3 : (w >= 820 ? 2 : 1);
    int limit = autoColumns;
    static const QStringList numbers{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                     QStringLiteral("4")};
    // Only the texts "1" to "4" set a limit, so toInt cannot fail here; any other value leaves the
    // automatic count.
    if (maxColumns && numbers.contains(*maxColumns))
        limit = maxColumns->toInt();
    GridGeometry out;
    // The limit can only lower the automatic count: "4" at a width that allows 3 still gives 3.
    // The outer clamp avoids empty columns when there are fewer tabs, and needs the tabCount check
    // above to keep its bounds valid.
    out.columns = std::clamp(std::clamp(autoColumns, 1, limit), 1, tabCount);
    // Integer division rounded up, so that a partly filled last row counts.
    out.rows = std::clamp((tabCount + out.columns - 1) / out.columns, 1, tabCount);
    const double cellWidth = double(w - (out.columns - 1) * 10) / out.columns;
    const double cellHeight = double(h - (out.rows - 1) * 10) / out.rows;
    // Many rows in a low area can use up the height with gaps alone: 5 rows in 30 pixels leave 30
    // - 40 = -10, so a fixed ratio replaces a negative one or a division by zero.
    out.ratio = cellHeight > 0 ? cellWidth / cellHeight : 1.45;
    return out;
}

int dashboardColumns(int width)
{
    if (width >= 1400)
        return 4;
    if (width >= 1100)
        return 3;
    if (width >= 720)
        return 2;
    return 1;
}

QString refreshKeyForResource(const QString& resource)
{
    static const QMap<QString, QString> keys{
        {QStringLiteral("hosts"), QStringLiteral("hosts-groups")},
        {QStringLiteral("keys"), QStringLiteral("keys")},
        {QStringLiteral("snippets"), QStringLiteral("snippets")},
        {QStringLiteral("machines"), QStringLiteral("machines")},
        {QStringLiteral("workspaces"), QStringLiteral("workspaces")},
        {QStringLiteral("portForwarding"), QStringLiteral("port-forwarding")},
        {QStringLiteral("teams"), QStringLiteral("teams-refresh")},
        {QStringLiteral("profile"), QStringLiteral("auth")},
        {QStringLiteral("settings"), QStringLiteral("settings")},
        {QStringLiteral("knownHosts"), QStringLiteral("known-hosts-refresh")},
    };
    // A resource without an entry yields an empty string, which stands for ignoring the event.
    return keys.value(resource);
}

QString hostAccessNotice(const QString& hostLabel, bool granted)
{
    return granted
        ? QStringLiteral("Access to ") + quoted(hostLabel, QStringLiteral("a host")) + QStringLiteral(" was added.")
        : QStringLiteral("Access to ") + quoted(hostLabel, QStringLiteral("this host")) +
            QStringLiteral(" was removed.");
}

QString itemAccessNotice(const QString& resource, const QString& itemName, bool granted)
{
    // Any resource other than "keys" is worded as a snippet, so callers must pass only these two
    // kinds.
    const QString kind = resource == QLatin1String("keys") ? QStringLiteral("key") : QStringLiteral("snippet");
    return QStringLiteral("Access to ") + kind + QLatin1Char(' ') + quoted(itemName, QStringLiteral("item")) +
        (granted ? QStringLiteral(" was added.") : QStringLiteral(" was removed."));
}

QString rulesRemovedNotice(int count, const QString& hostLabel)
{
    // Only a count of 1 takes the singular; 0 reads "0 port forwarding rules were removed".
    return QString::number(count) + QStringLiteral(" port forwarding ") +
        (count == 1 ? QStringLiteral("rule was") : QStringLiteral("rules were")) + QStringLiteral(" removed for ") +
        quoted(hostLabel, QStringLiteral("this host")) + QLatin1Char('.');
}

QString accountUpdatedNotice()
{
    return QStringLiteral("Your account was updated by an admin.");
}

ChannelStatusView channelStatusView(const QString& status)
{
    if (status == QLatin1String("connected"))
        return {QStringLiteral("Connected"), QStringLiteral("success"), false};
    if (status == QLatin1String("connecting"))
        return {QStringLiteral("Connecting..."), QStringLiteral("warning"), false};
    if (status == QLatin1String("reconnecting"))
        return {QStringLiteral("Reconnecting..."), QStringLiteral("warning"), false};
    if (status == QLatin1String("failed"))
        return {QStringLiteral("Connection failed"), QStringLiteral("danger"), true};
    // Any unknown status ends here too; "failed" is the only one that offers a reconnect.
    return {QStringLiteral("Disconnected"), QStringLiteral("muted"), false};
}

ShortcutAction resolveShortcut(int key, Qt::KeyboardModifiers modifiers, bool keypad, const TabsState& tabs)
{
    if (keypad)
        return {};
    // Other modifier bits are masked out first, so the exact comparisons below see just these
    // four. Ctrl+Shift+W therefore matches nothing, as it is neither Shift alone nor Ctrl alone.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const TerminalTab* active = findTab(tabs, tabs.activeTabId);
    const bool activeSsh = active && active->type == TabKind::ssh;
    if (held == Qt::ShiftModifier) {
        if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && activeSsh)
            return {ShortcutKind::ScrollTerminal, active->id, key == Qt::Key_PageUp ? -10 : 10};
        return {};
    }
    if (held != Qt::ControlModifier)
        return {};
    const int n = int(tabs.tabs.size());
    switch (key) {
    case Qt::Key_W:
        return active ? ShortcutAction{ShortcutKind::CloseTab, active->id, 0} : ShortcutAction{};
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (n == 0)
            return {};
        const int direction = key == Qt::Key_BracketLeft || key == Qt::Key_PageUp ? -1 : 1;
        int target = 0;
        // Without an active tab, as when a marker is active, both directions go to the first tab.
        if (active) {
            const int p = int(active - tabs.tabs.data());
            // Adding n keeps the remainder from going negative: from tab 0 of 3, going back gives
            // (0 - 1 + 3) % 3 = 2, the last tab.
            target = (p + direction + n) % n;
        }
        return {ShortcutKind::ActivateTab, tabs.tabs[size_t(target)].id, 0};
    }
    case Qt::Key_Equal:
        return {ShortcutKind::FontBump, {}, 1};
    case Qt::Key_Minus:
        return {ShortcutKind::FontBump, {}, -1};
    case Qt::Key_0:
        return {ShortcutKind::FontReset, {}, 0};
    case Qt::Key_K:
        return activeSsh ? ShortcutAction{ShortcutKind::ClearTerminal, active->id, 0} : ShortcutAction{};
    case Qt::Key_Comma:
        return {ShortcutKind::OpenSettings, {}, 0};
    default:
        break;
    }
    // The digit key codes are consecutive, so Ctrl+1 maps to index 0; Ctrl+4 with three tabs falls
    // through to no action.
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        const int index = key - Qt::Key_1;
        if (index < n)
            return {ShortcutKind::ActivateTab, tabs.tabs[size_t(index)].id, 0};
    }
    return {};
}

const QList<QKeyCombination>& tabSwitchingKeys()
{
    // Built once on first use. Each combination must also be handled by resolveShortcut, as these
    // all are, or a focused terminal would give up a key that switches nothing.
    static const QList<QKeyCombination> keys = [] {
        QList<QKeyCombination> list{Qt::CTRL | Qt::Key_PageUp, Qt::CTRL | Qt::Key_PageDown};
#ifdef Q_OS_WIN
        list << (Qt::CTRL | Qt::Key_BracketLeft) << (Qt::CTRL | Qt::Key_BracketRight);
#endif
        for (int key = Qt::Key_1; key <= Qt::Key_9; ++key)
            list << (Qt::CTRL | Qt::Key(key));
        return list;
    }();
    return keys;
}

} // namespace korvane
