/*
 * Shows the stored hosts under collapsible group headers, as cards or rows, and opens the menus
 * and dialogs that act on them. A change in the hosts, groups or layout state asks the scheduler
 * for a render, and render() then builds a fresh content widget from that state, so tiles and
 * headers keep nothing between renders. Tiles and headers call back into the panel, which runs a
 * dialog or passes the wish to HostActions. Dialogs run as detached coroutines that hold guarded
 * pointers, because the panel or the dialog may be gone when they resume. The function at the end
 * registers the panel and its add dialogs with the home sections.
 */
#include "screens/hosts/HostsPanel.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/hosts/HostsPanelRules.h"
#include "screens/home/HomeSections.h"
#include "screens/hosts/ConnectDialog.h"
#include "screens/hosts/DeleteGroupDialog.h"
#include "screens/hosts/GroupDialog.h"
#include "screens/hosts/GroupSelectDialog.h"
#include "screens/hosts/HostDialog.h"
#include "screens/hosts/WorkspacePickerDialog.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/WrapBox.h"
#include "widgets/dialogs/NoticeDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

namespace Icon {
// Each glyph is one UTF-16 unit, which is what lets _groupHeader turn one into text with a single
// QChar.
constexpr char16_t host = MaterialIcon::dns;
constexpr char16_t group = MaterialIcon::folder;
constexpr char16_t expanded = MaterialIcon::expandMore;
constexpr char16_t collapsed = MaterialIcon::chevronRight;
constexpr char16_t menu = MaterialIcon::moreVert;
constexpr char16_t privateNet = MaterialIcon::vpnLock;
constexpr char16_t publicNet = MaterialIcon::publicGlobe;
} // namespace Icon

// What colours an icon or a badge: a role of the theme (secondary icons, the team badge) or the colour of the
// host or group it stands for.
struct Tint {
    // When set, the role wins and `record` is not looked at, so read the colour through color()
    // and not from the fields.
    std::optional<TextRole> role;
    QColor record;

    // A role is looked up in the theme passed in, so one Tint can give different colours under
    // different themes; a record's colour is the same under all of them.
    QColor color(const AppTheme& theme) const { return role ? textRoleColor(theme, *role) : record; }
    // Colours the text of `widget` on top of its other declarations `look`.
    void apply(QWidget* widget, const AppTheme& theme, const QString& look) const
    {
        if (role)
            setTextRole(widget, *role, theme, look);
        else
            setTextColor(widget, record, look);
    }
};

// The empty braces leave an invalid QColor behind, which does no harm because color() and apply()
// test the role first.
Tint roleTint(TextRole role)
{
    return Tint{role, {}};
}

// The empty role is what makes the record's colour count; with any role set here the colour would
// be ignored.
Tint recordTint(const QColor& color)
{
    return Tint{std::nullopt, color};
}

// A small rounded badge: its text in the tint's colour on a faint wash of it.
QLabel* stylePill(QLabel* label, const Tint& tint, const AppTheme& theme, bool compact)
{
    // The arguments fill %1 to %3 in order: a compact badge gets padding 0px 5px and a 10px font,
    // a full one 1px 7px and 11px. The tint is resolved to a plain colour here, once, for the
    // theme given.
    setBadgeLook(label, tint.color(theme),
                 QStringLiteral("border-radius:7px; padding:%1px %2px; font-size:%3px;")
                     .arg(compact ? 0 : 1)
                     .arg(compact ? 5 : 7)
                     .arg(compact ? 10 : 11));
    return label;
}

// Sets no limit on the width, so it suits short texts; teamPill is the one for names of unknown
// length.
QLabel* pill(const QString& text, const Tint& tint, const AppTheme& theme, bool compact, QWidget* parent)
{
    return stylePill(plainLabel(text, parent), tint, theme, compact);
}

// A team's name as a badge: a long name ends in an ellipsis (the tooltip holds all of it) instead of widening
// the row past the list.
QLabel* teamPill(const QString& name, const Tint& tint, const AppTheme& theme, QWidget* parent)
{
    auto* label = new ElidedLabel(name, parent);
    // The cap includes the compact padding of 5 pixels on each side, so at most 150 pixels are
    // left for the name.
    label->setMaximumWidth(160);
    return stylePill(label, tint, theme, true);
}

// The network badge: the private or public icon, and for a private host with a known device its dot.
QWidget* networkBadge(const std::optional<QString>& network, std::optional<bool> online, const AppTheme& theme,
                      QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("network-badge"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // Only the exact text "private" counts. An absent network compares unequal to it, so such a
    // host gets the public icon.
    const bool isPrivate = network == QStringLiteral("private");
    auto* icon = iconLabel(isPrivate ? Icon::privateNet : Icon::publicNet, 12, mutedColor(theme), box);
    icon->setObjectName(isPrivate ? QStringLiteral("network-private") : QStringLiteral("network-public"));
    row->addWidget(icon);
    // `online` is tested for holding a value, not for being true: a known false still gets a dot,
    // in the danger tone. A public host gets none even if its state is known.
    if (isPrivate && online) {
        auto* dot = new QLabel(box);
        dot->setObjectName(*online ? QStringLiteral("network-online") : QStringLiteral("network-offline"));
        // The label has no text to give it a size, so the dot's size is fixed.
        dot->setFixedSize(7, 7);
        dot->setProperty("role", QStringLiteral("dot"));
        setTone(dot, *online ? Tone::Success : Tone::Danger);
        row->addWidget(dot);
    }
    // The icon is a glyph that assistive tools cannot read out sensibly, so the box carries the
    // words.
    box->setAccessibleName(isPrivate ? QStringLiteral("Private network") : QStringLiteral("Public network"));
    return box;
}

// Returns null when the host has no badges, so callers must test the result before adding it. An
// empty box would still cost them the layout's spacing.
QWidget* capabilityRow(const Host& host, const Tint& tint, const AppTheme& theme, QWidget* parent)
{
    const QStringList badges = capabilityBadges(host);
    if (badges.isEmpty())
        return nullptr;
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (const QString& badge : badges) {
        QLabel* p = pill(badge, tint, theme, true, box);
        p->setObjectName(QStringLiteral("capability-") + badge.toLower());
        row->addWidget(p);
    }
    return box;
}

// The group header's toggle holds its chevron, icon, name and count in a layout of its own: it asks for what
// they ask, and makes do with what they make do with (the name elides).
class GroupToggle final : public QToolButton {
public:
    using QToolButton::QToolButton;
    // A tool button measures its own text and icon, and both are empty here since the content sits
    // in child labels. The fallback serves the time before _groupHeader has given the button its
    // layout.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QToolButton::sizeHint(); }
    // This is smaller than the size hint by as much as the name can elide, and so lets the header
    // shrink with the window.
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QToolButton::minimumSizeHint();
    }
};

} // namespace

// ---- tiles

HostTile::HostTile(HostsPanel& panel, Host host, Form form, bool indented, int cardWidth, QWidget* parent)
    : RecordTile(RecordTileFrame{QStringLiteral("host"), host.label, host.username + QLatin1Char('@') + host.hostname,
                                 QString(), "hostId", host.id, QStringLiteral("Host actions: ") + host.label,
                                 QStringLiteral("More"), QSize(), true},
                 form, parent)
    , _host(std::move(host))
{
    // The base class and the member are initialised before this body, and the member took its
    // value by a move, so everything below must read `_host` and not `host`. The theme is asked of
    // the panel because render() builds the content without a parent, so the tile's own parents do
    // not lead to the panel yet.
    const AppTheme theme = ThemeScope::themeOf(&panel);
    const Tint color = recordTint(recordColor(_host.color));
    const Tint team = roleTint(TextRole::Accent);
    // Holds no value when there is no badge to show, and each form below has to cope with that.
    const std::optional<QString> os = hostOsBadge(_host.remoteOs);
    // The button belongs to the base class; each form only has to place it in its own layout.
    QToolButton* const menu = menuButton();
    // The panel is the context and the tile the sender, so the connection ends with whichever goes
    // first and `this` cannot dangle in the lambda. The menu's callbacks take their own copy of
    // the host, as a render may replace the tile while the menu is open.
    connect(this, &RecordTile::menuRequested, &panel,
            [&panel, this](QPoint at) { panel.showHostContextMenu(at, _host); });
    connect(this, &RecordTile::activated, &panel, [&panel, this] { panel.connectHost(_host); });

    const QString userAtHost = _host.username + QLatin1Char('@') + _host.hostname;
    // Each form builds its whole layout and returns; the compact row is what remains at the end of
    // the constructor.
    if (form == Form::Card) {
        setFixedWidth(cardWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 4, 10);
        column->setSpacing(4);
        auto* top = new QHBoxLayout();
        // The state of the device is read once, while the tile is built, so a new dot takes a new
        // render.
        top->addWidget(networkBadge(_host.network, panel.onlineOf(_host), theme, this));
        top->addStretch(1);
        top->addWidget(menu);
        column->addLayout(top);
        if (os) {
            QLabel* badge = pill(*os, color, theme, false, this);
            badge->setObjectName(QStringLiteral("os-badge"));
            column->addWidget(badge, 0, Qt::AlignHCenter);
        } else {
            // Holds the place of the missing badge, so that the icon and the texts do not slide up
            // beside cards that have one.
            column->addSpacing(18);
        }
        auto* icon = iconLabel(Icon::host, 24, color.color(theme), this);
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* labelRow = new QHBoxLayout();
        // This stretch and its twin after the badge centre the label and the team badge together
        // as one unit.
        labelRow->addStretch(1);
        // The side margins of 8 and 4 leave cardWidth - 12, and the texts ask for 12 less: in a
        // card of 180 pixels they get 156 of the 168 available.
        QLabel* label = elidedLabel(_host.label, cardWidth - 24, this);
        label->setObjectName(QStringLiteral("host-label"));
        QFont bold = label->font();
        bold.setWeight(QFont::DemiBold);
        label->setFont(bold);
        labelRow->addWidget(label);
        if (_host.isTeamHost) {
            QLabel* teamBadge = teamPill(_host.teamName.value_or(QString()), team, theme, this);
            teamBadge->setObjectName(QStringLiteral("team-badge"));
            labelRow->addWidget(teamBadge);
        }
        labelRow->addStretch(1);
        column->addLayout(labelRow);
        QLabel* address = elidedLabel(userAtHost, cardWidth - 24, this);
        address->setObjectName(QStringLiteral("host-address"));
        setTextRole(address, TextRole::Muted, theme);
        column->addWidget(address, 0, Qt::AlignHCenter);
        if (QWidget* caps = capabilityRow(_host, color, theme, this))
            column->addWidget(caps, 0, Qt::AlignHCenter);
        return;
    }

    // Rows under a group header start at 28, in line with the note for an empty group, and
    // ungrouped ones at 8. Cards have returned by now, so the indent does not concern them.
    const int indent = indented ? 28 : 8;
    if (form == Form::WideRow) {
        setFixedHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(indent, 0, 4, 0);
        row->setSpacing(8);
        row->addWidget(iconLabel(Icon::host, 18, color.color(theme), this));
        if (os) {
            QLabel* badge = pill(*os, color, theme, true, this);
            badge->setObjectName(QStringLiteral("os-badge"));
            row->addWidget(badge);
        }
        QLabel* label = elidedLabel(_host.label, 180, this);
        label->setObjectName(QStringLiteral("host-label"));
        row->addWidget(label);
        if (_host.isTeamHost) {
            QLabel* teamBadge = teamPill(_host.teamName.value_or(QString()), team, theme, this);
            teamBadge->setObjectName(QStringLiteral("team-badge"));
            row->addWidget(teamBadge);
        }
        row->addWidget(networkBadge(_host.network, panel.onlineOf(_host), theme, this));
        // The address takes the space the others leave. With the Ignored policy its length never
        // widens the row, the stretch of 1 lets it grow, and the minimum of 20 keeps it from
        // vanishing.
        QLabel* address = elidedLabel(userAtHost, 0, this);
        address->setObjectName(QStringLiteral("host-address"));
        setTextRole(address, TextRole::Muted, theme);
        address->setMinimumWidth(20);
        address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(address, 1);
        if (QWidget* caps = capabilityRow(_host, color, theme, this))
            row->addWidget(caps);
        row->addWidget(menu);
        return;
    }

    // For narrow windows the address moves below the label, and the capability badges, if there
    // are any, make a third line.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(indent, 4, 4, 4);
    row->setSpacing(8);
    auto* leftBox = new QWidget(this);
    leftBox->setFixedWidth(64); // the text column starts at one place whatever the badge says
    auto* left = new QVBoxLayout(leftBox);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(iconLabel(Icon::host, 18, color.color(theme), leftBox));
    if (os) {
        QLabel* badge = pill(*os, color, theme, true, leftBox);
        badge->setObjectName(QStringLiteral("os-badge"));
        left->addWidget(badge, 0, Qt::AlignLeft);
    }
    // Pushes the icon and the badge to the top, so the icon stays beside the label however many
    // lines the right side has.
    left->addStretch(1);
    row->addWidget(leftBox);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    auto* first = new QHBoxLayout();
    QLabel* label = elidedLabel(_host.label, 0, this);
    label->setObjectName(QStringLiteral("host-label"));
    // The label gives way first, so the team and network badges after it keep their size in a
    // narrow row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(label, 1);
    if (_host.isTeamHost) {
        QLabel* teamBadge = teamPill(_host.teamName.value_or(QString()), team, theme, this);
        teamBadge->setObjectName(QStringLiteral("team-badge"));
        first->addWidget(teamBadge);
    }
    first->addWidget(networkBadge(_host.network, panel.onlineOf(_host), theme, this));
    lines->addLayout(first);
    QLabel* address = elidedLabel(userAtHost, 0, this);
    address->setObjectName(QStringLiteral("host-address"));
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextRole(address, TextRole::Muted, theme);
    lines->addWidget(address);
    if (QWidget* caps = capabilityRow(_host, color, theme, this))
        lines->addWidget(caps, 0, Qt::AlignLeft);
    row->addLayout(lines, 1);
    // Centred against the whole row, which is two or three lines high.
    row->addWidget(menu, 0, Qt::AlignVCenter);
}

// ---- panel

HostsPanel::HostsPanel(ProviderRegistry& registry, QWidget* parent)
    : RecordPanel(parent, Place::KeptWithFocus)
    , ViewPrompts(this)
    , _registry(registry)
    , _reporter(registry.read(sentryReporterProvider))
    , _hosts(registry.read(hostsProvider))
    , _groups(registry.read(groupsProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
    , _devices(registry.tryRead(devicesProvider))
{
    setObjectName(QStringLiteral("hosts-panel"));
    setAccessibleName(QStringLiteral("Hosts"));
    _actions = new HostActions(hostActionsDependencies(registry), *this, this);
    scrollArea()->setObjectName(QStringLiteral("hosts-scroll"));
    // The casts give the three notifiers one element type for the list. A change goes to the
    // scheduler and not straight to render(), which leaves the moment of drawing to the scheduler.
    for (StateHolderBase* holder : {static_cast<StateHolderBase*>(&_hosts), static_cast<StateHolderBase*>(&_groups),
                                    static_cast<StateHolderBase*>(&_viewLayout)})
        connect(holder, &StateHolderBase::changed, scheduler(), &RenderScheduler::request);
    // Comes last because rendering reads the members set above. The first content is built from
    // whatever the notifiers already hold, before the fetch that showEvent starts.
    renderNow();
}

HostsPanel::~HostsPanel()
{
    // Set before the base classes take the children apart, so whoever asks isShown() from here on
    // is told no.
    _destroying = true;
}

// Answers whether the panel still stands, not whether it is visible: one that is hidden behind
// another section still gives true.
bool HostsPanel::isShown() const
{
    return !_destroying;
}

void HostsPanel::showEvent(QShowEvent* event)
{
    RecordPanel::showEvent(event);
    // Qt sends a show event each time the panel comes back into view, and the flag limits the
    // fetch to the first one. It is set before the timer fires, so hiding and showing again
    // meanwhile cannot queue a second fetch.
    if (!_fetched) {
        _fetched = true;
        // After the first frame: both lists at once, neither awaited.
        QTimer::singleShot(0, this, [this] {
            SentryReporter& reporter = _reporter;
            runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.fetch"), _hosts.fetch());
            runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("groups.fetch"), _groups.fetch());
        });
    }
}

// There are three answers: online, offline, or no value when there is no devices provider or
// isHostOnline cannot tell. networkBadge draws no dot for the last.
std::optional<bool> HostsPanel::onlineOf(const Host& host) const
{
    DevicesNotifier* devices = _devices;
    return devices ? isHostOnline(host, devices->state()) : std::nullopt;
}

// Builds the complete list anew each time; what must outlast a render, such as the collapsed
// groups, lives in the panel.
void HostsPanel::render()
{
    const int windowWidth = this->windowWidth();
    const QList<Host>& hosts = _hosts.state();
    const QList<HostGroup>& groups = _groups.state();
    const bool grid = _viewLayout.value() == QStringLiteral("grid");
    const HostSections sections = buildHostSections(hosts, groups);
    const AppTheme theme = ThemeScope::themeOf(this);
    const int unreadable = int(_hosts.unreadable().size() + _groups.unreadable().size());
    // Called before the early return below and also with 0, so the note follows the present count
    // whether or not there are hosts to show.
    showUnreadable(unreadable);

    // Has no parent until showContent() takes it, so every way out of this method must pass it on;
    // otherwise the old list would stay and this one would leak.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("hosts-content"));
    auto* column = new QVBoxLayout(content);
    // Narrow windows give the cards all but 20 pixels of their width.
    const int margin = windowWidth < kNarrowWindowWidth ? 10 : 12;
    column->setContentsMargins(margin, margin, margin, margin);
    // In the grid the gaps come from the 12 pixels added after each section, so the column adds
    // none of its own.
    column->setSpacing(grid ? 0 : 2);
    if (sections.empty && unreadable == 0) { // with unreadable ones, the note above says why none shows
        QLabel* empty = plainLabel(emptyHostsText(), content);
        empty->setObjectName(QStringLiteral("hosts-empty"));
        empty->setAlignment(Qt::AlignCenter);
        setTextRole(empty, TextRole::Muted, theme);
        column->addWidget(empty, 1);
        showContent(content);
        return;
    }
    const bool compact = compactHostRows(windowWidth);
    const int cardWidth = hostCardWidth(windowWidth);
    // Adds one run of hosts in the current form. In the grid they share a wrapping box and
    // `indented` has no effect; in the list each row goes straight into the column.
    const auto addHosts = [&](const QList<Host>& list, bool indented) {
        if (grid) {
            auto* wrap = new WrapBox(cardWidth, 12, content);
            for (const Host& h : list)
                wrap->add(new HostTile(*this, h, HostTile::Form::Card, false, cardWidth, wrap));
            column->addWidget(wrap);
            return;
        }
        for (const Host& h : list)
            column->addWidget(new HostTile(*this, h, compact ? HostTile::Form::CompactRow : HostTile::Form::WideRow,
                                           indented, 0, content));
    };
    // A group gets its header even when it has no hosts, so an empty one can still be edited or
    // deleted.
    for (const HostSection& section : sections.sections) {
        column->addWidget(_groupHeader(section.group, section.hosts.size(), content));
        // The tiles of a collapsed group are not built at all, rather than hidden; its header
        // still shows the full count.
        if (!_collapsedGroupIds.contains(section.group.id)) {
            if (section.hosts.isEmpty()) {
                QLabel* none = plainLabel(QStringLiteral("No hosts in this group"), content);
                none->setObjectName(QStringLiteral("group-empty"));
                // 28 is the indent of the rows in a group and 8 the left margin inside a card, so
                // the note lines up with what would stand in its place.
                none->setContentsMargins(grid ? 8 : 28, 4, 0, 4);
                setTextRole(none, TextRole::Muted, theme);
                column->addWidget(none);
            } else {
                addHosts(section.hosts, true);
            }
        }
        if (grid)
            column->addSpacing(12);
    }
    // Hosts without a group follow after all the groups, with no header of their own.
    if (!sections.ungrouped.isEmpty())
        addHosts(sections.ungrouped, false);
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // panel.
    column->addStretch(1);
    showContent(content);
}

// Gives a widget's record a key that stays the same across renders, though the widgets do not. The
// prefix keeps equal ids apart: host 7 is "host:7" and group 7 is "group:7". A widget with neither
// property gives an invalid QVariant.
QVariant HostsPanel::recordOf(const QWidget* widget) const
{
    if (const QVariant host = widget->property("hostId"); host.isValid())
        return QStringLiteral("host:") + host.toString();
    if (const QVariant group = widget->property("groupId"); group.isValid())
        return QStringLiteral("group:") + group.toString();
    return {};
}

// `group` refers into the sections that are local to render(), so the connections made here must
// capture copies; a reference would dangle once render() returns.
QWidget* HostsPanel::_groupHeader(const HostGroup& group, int hostCount, QWidget* parent)
{
    const AppTheme theme = ThemeScope::themeOf(this);
    const bool collapsed = _collapsedGroupIds.contains(group.id);
    auto* header = new QFrame(parent);
    header->setObjectName(QStringLiteral("group-header"));
    // recordOf() finds the group by this property, so the name must be the same in both places.
    header->setProperty("groupId", group.id);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    auto* toggle = new GroupToggle(header);
    toggle->setObjectName(QStringLiteral("group-toggle"));
    toggle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // a tool button's own is fixed: no eliding
    toggle->setFocusPolicy(Qt::StrongFocus);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button has no text of its own, so its name is given here, and the description tells in
    // words what the chevron shows.
    toggle->setAccessibleName(group.name);
    toggle->setAccessibleDescription(collapsed ? QStringLiteral("Collapsed") : QStringLiteral("Expanded"));
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(2, 0, 6, 0);
    toggleRow->setSpacing(6);
    QLabel* chevron = iconLabel(collapsed ? Icon::collapsed : Icon::expanded, 18, mutedColor(theme), toggle);
    chevron->setObjectName(collapsed ? QStringLiteral("chevron-collapsed") : QStringLiteral("chevron-expanded"));
    toggleRow->addWidget(chevron);
    toggleRow->addWidget(iconLabel(Icon::group, 18, recordColor(group.color), toggle));
    QLabel* name = elidedLabel(group.name, 0, toggle);
    name->setObjectName(QStringLiteral("group-name"));
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    // The stretch gives the name the room that is left, so the name is what shortens while the
    // chevron, icon and count stay whole.
    toggleRow->addWidget(name, 1);
    QLabel* count = plainLabel(QString::number(hostCount), toggle);
    count->setObjectName(QStringLiteral("group-count"));
    setTextRole(count, TextRole::Muted, theme);
    toggleRow->addWidget(count);
    const qint64 id = group.id;
    connect(toggle, &QToolButton::clicked, this, [this, id] { toggleGroup(id); });
    // Aligned left, the toggle stays as wide as its content; the rest of the header does not
    // toggle the group, and the stretch after it moves the menu button to the right edge.
    row->addWidget(toggle, 0, Qt::AlignLeft);
    row->addStretch(1);
    // A team's group gets neither the button nor the context menu, so it cannot be edited or
    // deleted from here.
    if (!isTeamGroupId(group.id)) {
        auto* menu = new QToolButton(header);
        menu->setObjectName(QStringLiteral("group-menu"));
        menu->setProperty("variant", "icon");
        menu->setText(QString(QChar(Icon::menu)));
        menu->setFont(iconFont(18));
        menu->setAccessibleName(QStringLiteral("Group actions: ") + group.name);
        menu->setFocusPolicy(Qt::StrongFocus);
        // Opens the menu at the button's lower left corner, whereas a right click on the header
        // opens it at the pointer.
        connect(menu, &QToolButton::clicked, this,
                [this, menu, group] { showGroupContextMenu(menu->mapToGlobal(QPoint(0, menu->height())), group); });
        row->addWidget(menu);
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(header, &QWidget::customContextMenuRequested, this,
                [this, header, group](QPoint at) { showGroupContextMenu(header->mapToGlobal(at), group); });
    }
    return header;
}

// Groups are remembered by id and not by position, so the choice survives renders and a changed
// order. The id of a deleted group may stay in the set without effect, since render() only asks
// about groups that exist.
void HostsPanel::toggleGroup(qint64 groupId)
{
    if (_collapsedGroupIds.contains(groupId))
        _collapsedGroupIds.remove(groupId);
    else
        _collapsedGroupIds.insert(groupId);
    // Goes through the scheduler because this runs inside the clicked signal of a toggle that the
    // new content replaces.
    scheduler()->request();
}

// Both a tile's activation and the Connect entry of its menu end here, so the two behave alike.
void HostsPanel::connectHost(const Host& host)
{
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.connect"), _actions->connect(host));
}

// hostMenuEntries decides which entries there are, their order and whether they are enabled; this
// method only ties each to its action. The callbacks hold a copy of the host and a guarded pointer
// to the panel, as both the tile and the panel may be gone when one is chosen.
void HostsPanel::showHostContextMenu(QPoint globalPosition, const Host& host)
{
    SentryReporter& reporter = _reporter;
    reporter.addBreadcrumb(QStringLiteral("hosts"), hostSentryContext(host),
                           QStringLiteral("Host context menu opened"));
    QList<ContextMenuItem> items;
    const QPointer<HostsPanel> self(this);
    for (const HostMenuEntry& entry :
         hostMenuEntries(host, HostActions::kMobilePlatform, AppLocalizations::of(this).delete_())) {
        // A divider has no action, so it skips the switch.
        if (entry.divider) {
            items << ContextMenuItem::divider;
            continue;
        }
        ContextMenuItem item;
        item.label = entry.label;
        item.danger = entry.danger;
        item.enabled = entry.enabled;
        switch (entry.action) {
        case HostMenuEntry::Action::Connect:
            item.onTap = [self, host] {
                if (self)
                    self->connectHost(host);
            };
            break;
        case HostMenuEntry::Action::OpenSftp:
            item.onTap = [self, host, &reporter] {
                if (self)
                    runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.openSftp"),
                                self->_actions->openSftp(host));
            };
            break;
        // Adding and moving differ only in the wording of the entry: either way the user picks a
        // group, and the host is put into it.
        case HostMenuEntry::Action::AddToGroup:
        case HostMenuEntry::Action::MoveToGroup:
            item.onTap = [self, host] {
                if (self)
                    self->_showGroupSelect(host);
            };
            break;
        case HostMenuEntry::Action::RemoveFromGroup:
            item.onTap = [self, host] {
                if (self)
                    self->_removeFromGroup(host);
            };
            break;
        case HostMenuEntry::Action::Edit:
            item.onTap = [self, host] {
                if (self)
                    self->_editHost(host);
            };
            break;
        case HostMenuEntry::Action::Delete:
            item.onTap = [self, host] {
                if (self)
                    self->_deleteHost(host);
            };
            break;
        // The entry is shown but gets no callback.
        case HostMenuEntry::Action::None:
            break;
        }
        items << item;
    }
    runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.contextMenu"),
                showContextMenu(this, globalPosition, items));
}

void HostsPanel::showGroupContextMenu(QPoint globalPosition, const HostGroup& group)
{
    const QPointer<HostsPanel> self(this);
    ContextMenuItem edit;
    edit.label = QStringLiteral("Edit");
    // The group is copied, since the header that asked for this menu may be replaced by a render
    // while the menu is open.
    edit.onTap = [self, group] {
        if (!self)
            return;
        auto* dialog = new GroupDialog(self->_registry, group, self);
        runDetached(self->_reporter, QStringLiteral("hosts"), QStringLiteral("groups.editDialog"),
                    [dialog]() -> QCoro::Task<> {
                        // The dialog is a child of the panel and dies with it, even while it is
                        // being awaited; the guarded pointer then reads null and the clean-up is
                        // skipped. Otherwise deleteLater() puts the deletion off until control is
                        // back in the event loop, since the coroutine may resume from within the
                        // dialog's own closing. The other dialogs here follow the same pattern.
                        const QPointer<GroupDialog> d(dialog);
                        co_await runDialog(dialog);
                        if (d)
                            d->deleteLater();
                    });
    };
    ContextMenuItem remove;
    remove.label = AppLocalizations::of(this).delete_();
    remove.danger = true;
    remove.onTap = [self, group] {
        if (self)
            self->_showDeleteGroupDialog(group);
    };
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("groups.contextMenu"),
                showContextMenu(this, globalPosition, {edit, remove}));
}

void HostsPanel::_showGroupSelect(const Host& host)
{
    auto* dialog = new GroupSelectDialog(host, _groups.state(), this);
    const QPointer<HostsPanel> self(this);
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.groupSelect"),
                [self, dialog, host]() -> QCoro::Task<> {
                    const QPointer<GroupSelectDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (!d)
                        co_return;
                    // Read before the dialog is released. No value means that nothing was chosen,
                    // and the host is left alone; it must not reach setHostGroup, where no value
                    // takes the host out of its group.
                    const std::optional<qint64> chosen = d->chosen();
                    d->deleteLater();
                    if (self && chosen)
                        self->_actions->setHostGroup(host, chosen);
                });
}

// The texts are fetched before the coroutine starts, so that it needs nothing from the panel but
// the guarded pointer.
void HostsPanel::_removeFromGroup(const Host& host)
{
    const QPointer<HostsPanel> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    const QString message = t.removeHostFromGroup(host.label);
    const QString confirm = t.remove();
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.removeFromGroup"),
                [self, host, message, confirm]() -> QCoro::Task<> {
                    const bool yes = co_await showConfirmDialog(self, message, confirm, false);
                    // Both tests are needed: the user has to agree, and the panel has to have
                    // outlived the question.
                    if (self && yes)
                        self->_actions->setHostGroup(host, std::nullopt);
                });
}

void HostsPanel::_deleteHost(const Host& host)
{
    const QPointer<HostsPanel> self(this);
    // Composed up front from the host as it is now, and the same copy is what gets deleted after a
    // yes.
    const QString message = deleteHostMessage(host);
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.deleteConfirm"),
                [self, host, message]() -> QCoro::Task<> {
                    const bool yes = co_await showConfirmDialog(self, message);
                    if (self && yes)
                        self->_actions->deleteHost(host);
                });
}

void HostsPanel::_editHost(const Host& host)
{
    // The options are the host to edit, then a host name and a port for a new one. Editing sets
    // only the first, showHostDialogAt only the other two, and showAddHostDialog none.
    auto* dialog = new HostDialog(_registry, HostDialog::Options{host, std::nullopt, std::nullopt}, this);
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.editDialog"), [dialog]() -> QCoro::Task<> {
        const QPointer<HostDialog> d(dialog);
        co_await runDialog(dialog);
        if (d)
            d->deleteLater();
    });
}

namespace {

// The add dialogs run on their own; `parent` owns them while they are open.
void showAddHostDialog(ProviderRegistry& registry, QWidget* parent)
{
    auto* dialog = new HostDialog(registry, HostDialog::Options{}, parent);
    // There need not be a HostsPanel when this is called, so the reporter comes from the registry.
    // That holds for the two functions below as well.
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("hosts"), QStringLiteral("hosts.addDialog"),
                [dialog]() -> QCoro::Task<> {
                    const QPointer<HostDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

// Opens the dialog for a new host with the address already given. addHostsSection registers it as
// `hostAtAddress`, so its parameters must keep fitting that field.
void showHostDialogAt(ProviderRegistry& registry, QWidget* parent, const QString& hostname, int port)
{
    auto* dialog = new HostDialog(registry, HostDialog::Options{std::nullopt, hostname, port}, parent);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("hosts"), QStringLiteral("knownHosts.createHost"),
                [dialog]() -> QCoro::Task<> {
                    const QPointer<HostDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

void showAddGroupDialog(ProviderRegistry& registry, QWidget* parent)
{
    // No group means a new one; showGroupContextMenu passes the existing group to the same dialog.
    auto* dialog = new GroupDialog(registry, std::nullopt, parent);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("hosts"), QStringLiteral("groups.addDialog"),
                [dialog]() -> QCoro::Task<> {
                    const QPointer<GroupDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

} // namespace

void HostsPanel::_showDeleteGroupDialog(const HostGroup& group)
{
    // Gathered once, when the dialog opens: the number shown to the user and the list given to
    // deleteGroup come from the same hosts.
    QList<Host> members;
    for (const Host& h : _hosts.state())
        if (h.groupId == group.id)
            members << h;
    auto* dialog = new DeleteGroupDialog(group, members.size(), this);
    const QPointer<HostsPanel> self(this);
    HostActions* actions = _actions;
    const QPointer<HostActions> actionsAlive(actions);
    // The dialog is both sender and context, so the connection ends with it. The actions are
    // watched separately and the request is dropped if they are gone.
    connect(dialog, &DeleteGroupDialog::deleteRequested, dialog, [dialog, actionsAlive, group, members](bool all) {
        if (!actionsAlive)
            return;
        const QPointer<DeleteGroupDialog> d(dialog);
        // The coroutine below captures nothing and takes all it needs as parameters by value.
        // Those are copied into its frame, while captures would sit in a temporary lambda that is
        // gone after this statement, long before the coroutine resumes. A QCoro task starts at
        // once, and dropping the returned Task does not stop it.
        HostActions* a = actionsAlive.data();
        // The deletions run to their end even when the dialog is closed meanwhile.
        [](QPointer<DeleteGroupDialog> d, HostActions* a, HostGroup group, QList<Host> members,
           bool all) -> QCoro::Task<> {
            const bool done = co_await a->deleteGroup(group, members, all);
            if (!d)
                co_return;
            // Accepting ends the runDialog() awaited below, which then releases the dialog. After
            // a failure it stays open for another try.
            if (done)
                d->accept();
            else
                d->allowRetry();
        }(d, a, group, members, all);
    });
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("groups.deleteDialog"), [dialog]() -> QCoro::Task<> {
        const QPointer<DeleteGroupDialog> d(dialog);
        co_await runDialog(dialog);
        if (d)
            d->deleteLater();
    });
}

// Gives no value when the user cancels and also when the dialog was destroyed while open, so the
// caller has one case to handle. The translations are used only before the wait, while the panel
// surely exists.
QCoro::Task<std::optional<Workspace>> HostsPanel::pickWorkspace(Pick kind, QList<Workspace> workspaces,
                                                                Workspace preselected)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    auto* dialog = new WorkspacePickerDialog(kind == Pick::Ssh ? t.openSshInWorkspace() : t.openSftpInWorkspace(),
                                             t.open(), std::move(workspaces), preselected, this);
    const QPointer<WorkspacePickerDialog> d(dialog);
    const int result = co_await runDialog(dialog);
    if (!d)
        co_return std::nullopt;
    // A workspace may still be marked in a dialog that was dismissed, so the choice counts only if
    // the dialog was accepted. It is read before the dialog is released.
    const std::optional<Workspace> chosen = result == QDialog::Accepted ? d->chosen() : std::nullopt;
    d->deleteLater();
    co_return chosen;
}

// Finishes only when the notice has been closed, so a caller that awaits it goes on after that.
QCoro::Task<> HostsPanel::showOffline(Host host)
{
    auto* dialog = new NoticeDialog(AppLocalizations::of(this).deviceOffline(), hostOfflineMessage(host), this);
    const QPointer<NoticeDialog> d(dialog);
    co_await runDialog(dialog);
    if (d)
        d->deleteLater();
}

// Returns at once, unlike showOffline: the dialog runs detached and there is no result to wait
// for.
void HostsPanel::openConnectDialog(Host host, qint64 workspaceId)
{
    auto* dialog = new ConnectDialog(_registry, std::move(host), workspaceId, this);
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("hosts.connectDialog"), [dialog]() -> QCoro::Task<> {
        const QPointer<ConnectDialog> d(dialog);
        co_await runDialog(dialog);
        if (d)
            d->deleteLater();
    });
}

// The home screen gets functions and not widgets, so a panel is built only when one is asked for.
void addHostsSection(HomeSections& sections)
{
    sections.add(
        Section::hosts,
        HomeSection{
            .panel = [](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                // The bare pointer follows Qt's ownership: the parent passed in deletes the panel.
                return new HostsPanel(registry, parent);
            },
            .addDialogs = {{QStringLiteral("host"), showAddHostDialog}, {QStringLiteral("group"), showAddGroupDialog}},
            .hostAtAddress = showHostDialogAt,
        });
}

} // namespace korvane
