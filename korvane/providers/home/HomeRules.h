#pragma once

#include "config/AppTheme.h"
#include "models/Section.h"
#include "models/TabsState.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

namespace korvane {

// The decisions of the home screen as plain functions of their inputs, so that the view only shows them.

// Which layers of the work area are visible for the current section, host terminal layout ("tabs" or "grid")
// and active tab id.
struct HomeVisibility {
    bool gridShown = false;
    bool panelVisible = true;
    bool tabBarShown = false;
    QStringList gridTabIds;    // the section's SSH tabs in list order, when the grid is shown
    QSet<QString> visibleTabs; // ids of the tabs whose own surface is visible (at most one)

    friend bool operator==(const HomeVisibility&, const HomeVisibility&) = default;
};
HomeVisibility homeVisibility(Section section, const QString& layout, const TabsState& tabs);

// "off" and the four corners are kept; any other value, or none, is "top-right".
QString normalizeToastPosition(const std::optional<QString>& value);

// Whether the floating update notice shows: an outdated install whose available version the user has not
// dismissed, with the notice not turned "off".
bool updateToastShown(bool outdated, const std::optional<QString>& available,
                      const std::optional<QString>& dismissedVersion, const QString& normalizedPosition);

// The header bar of a section's content panel, left to right: the title, the hosts add menu, an add icon
// button, the list/grid toggle, the device refresh, and a bordered add button. Titles and labels are text
// keys of the localized catalogue ("" for none).
struct HeaderControls {
    bool header = true; // false: the section's panel fills the area alone
    QString titleKey;
    bool addMenu = false;
    bool addIcon = false;
    bool layoutToggle = false;
    bool deviceRefresh = false;
    QString addLabelKey;    // the add label (tooltip of the add icon, text of the add button)
    bool addButton = false; // the bordered add button
    friend bool operator==(const HeaderControls&, const HeaderControls&) = default;
};
// `addGroupGiven`: the home screen gave an add-group action; `hideCreateTeam`: a team's details are open.
HeaderControls headerControls(Section section, bool addGroupGiven, bool hideCreateTeam);

// The add type behind a section's add action ("" opens nothing).
QString addTypeForSection(Section section);

// The maintenance banner's text, and the tone of its severity: "critical" Error, "info" Accent, else Caution.
struct BannerContent {
    QString text;
    Tone tone = Tone::Caution;
};
BannerContent maintenanceBanner(const QString& message, const QString& startsAt, const QString& endsAt,
                                const QString& severity);

// The host grid's geometry for the given space (width and height in pixels; negative = unbounded).
struct GridGeometry {
    int columns = 0; // 0: the grid shows nothing
    int rows = 0;
    double ratio = 0; // cell width / cell height
    friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};
GridGeometry hostGridGeometry(int tabCount, int width, int height, const std::optional<QString>& maxColumns);

// Dashboard card columns: 4 from 1400, 3 from 1100, 2 from 720, else 1.
int dashboardColumns(int width);

// The refresh key of a "data-changed" resource ("" when ignored).
QString refreshKeyForResource(const QString& resource);

// The short notices of the live channel's events.
QString hostAccessNotice(const QString& hostLabel, bool granted);
QString itemAccessNotice(const QString& resource, const QString& itemName, bool granted);
QString rulesRemovedNotice(int count, const QString& hostLabel);
QString accountUpdatedNotice();

// The footer's status text and dot tone of a channel status.
struct ChannelStatusView {
    QString text;
    QString tone; // "success", "warning", "danger", "muted"
    bool reconnect = false;
};
ChannelStatusView channelStatusView(const QString& status);

// The application-wide key bindings, resolved against the tab list at the moment of the press.
enum class ShortcutKind {
    None,
    CloseTab,
    ActivateTab,
    FontBump,
    FontReset,
    ClearTerminal,
    ScrollTerminal,
    OpenSettings
};
struct ShortcutAction {
    ShortcutKind kind = ShortcutKind::None;
    QString tabId;  // CloseTab, ActivateTab, ClearTerminal, ScrollTerminal
    int amount = 0; // FontBump: +1/-1; ScrollTerminal: -10/+10
    friend bool operator==(const ShortcutAction&, const ShortcutAction&) = default;
};
// `key` is a Qt::Key; `keypad` tells whether the key came from the numeric keypad (which never matches).
ShortcutAction resolveShortcut(int key, Qt::KeyboardModifiers modifiers, bool keypad, const TabsState& tabs);
// The bindings a terminal with the focus leaves to the window for switching tabs: Ctrl+1 to Ctrl+9 and
// Ctrl+PageUp/PageDown everywhere, and on Windows also Ctrl+[ and Ctrl+]. On Linux those two stay with the
// program, as in every terminal there (Ctrl+[ is Escape, Ctrl+] vim's tag jump); outside a terminal they switch
// tabs on every platform.
const QList<QKeyCombination>& tabSwitchingKeys();

} // namespace korvane
