/*
 * Shows one home section at a time: a header bar built from the section's rules, above a panel
 * made by that section's factory. A change of the sidebar holder runs _showSection, which retires
 * the old panel, picks or builds the next one and then has _showHeader rebuild the bar. The header
 * is never patched in place: a new layout choice, theme, add-group state or open team detail makes
 * it again from the current state. Panels that show live tab views are kept in a map and hidden
 * instead of deleted, so _showSection must look there before it calls a factory.
 */
#include "screens/home/ContentPanel.h"

#include "screens/home/DashboardPanel.h"
#include "screens/home/HomeSections.h"
#include "screens/home/HomeTexts.h"

#include "providers/app/AppProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/home/HomeRules.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ButtonAccess.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/PopupMenuAccess.h"
#include "widgets/common/PopupPlacement.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kAddIcon = MaterialIcon::add;
constexpr char16_t kListIcon = MaterialIcon::viewList;
constexpr char16_t kGridIcon = MaterialIcon::viewModule;
constexpr char16_t kRefreshIcon = MaterialIcon::refresh;
constexpr char16_t kGroupIcon = MaterialIcon::folder;
constexpr char16_t kHostIcon = MaterialIcon::dns;

// A header button: the sheet's icon button at its 20 pixels, with the pointing hand.
QToolButton* panelHeaderButton(char16_t icon, const QString& tip, QWidget* parent)
{
    QToolButton* button = iconButton(icon, 20, tip, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// One entry of the hosts add menu: icon, bold title, a description of up to two lines; 320 by 72.
QPushButton* addMenuEntry(char16_t icon, const QString& title, const QString& description, QWidget* parent)
{
    auto* entry = new QPushButton(parent);
    entry->setProperty("variant", "text");
    // The button has no text of its own, so its size hint would know nothing of the labels laid
    // out on it; the size is given instead.
    entry->setFixedSize(320, 72);
    entry->setAutoDefault(true); // Enter chooses the focused entry, as in any menu (Space does too)
    // A screen reader would find an unnamed button here, since title and description are separate
    // labels.
    entry->setAccessibleName(title);
    entry->setAccessibleDescription(description);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    auto* glyph = new QLabel(QString(QChar(icon)), entry);
    glyph->setProperty("role", "icon");
    setTextRole(glyph, TextRole::Accent);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title, entry);
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    auto* line = new QLabel(description, entry);
    line->setWordWrap(true); // up to two lines: some languages say it at length
    line->setProperty("role", "muted");
    line->setStyleSheet(QStringLiteral("font-size: 12px;"));
    texts->addWidget(heading);
    texts->addWidget(line);
    row->addWidget(glyph);
    row->addLayout(texts, 1);
    // The labels cover most of the button. Without this they would be the widgets under the
    // pointer, instead of the button that has to show hover and take the click.
    for (QLabel* label : {glyph, heading, line})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return entry;
}

// What the panel of a section not built yet will hold ("" for none).
QString comingContent(Section section)
{
    // There is no default branch, so a compiler that checks switches over enums can point here
    // when a section is added.
    switch (section) {
    case Section::dashboard:
        return QString();
    case Section::workspaces:
        return QStringLiteral("your workspaces and their terminal tabs");
    case Section::hosts:
        return QStringLiteral("your hosts and groups, in a list or a grid");
    case Section::snippets:
        return QStringLiteral("your saved commands");
    case Section::portForwarding:
        return QStringLiteral("your port forwarding rules");
    case Section::keys:
        return QStringLiteral("your SSH keys");
    case Section::devices:
        return QStringLiteral("the devices of your private network");
    case Section::teams:
        return QStringLiteral("your teams and their members");
    case Section::knownHosts:
        return QStringLiteral("the host keys you have trusted");
    }
    return QString(); // not reached: every section returns above
}

// Shows a part just put in the panel's column. While the panel is not on screen yet (being built), a part never
// hidden on purpose goes out with it anyway: showing it now would lay it out at a size it never has on screen.
void showInLayout(QWidget* part)
{
    // _showSection hides a kept panel explicitly, and Qt does not bring such a child back when its
    // parent is shown. That is why the flag alone is enough to call show(), even while the parent
    // is off screen.
    const QWidget* panel = part->parentWidget();
    if (panel->isVisible() || part->testAttribute(Qt::WA_WState_ExplicitShowHide))
        part->show();
}

QWidget* emptySectionPanel(Section section, const QString& title, QWidget* parent)
{
    // An empty text, as for the dashboard, leaves just a bare frame with a stretch in it.
    const QString coming = comingContent(section);
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("panel-") + sectionToText(section));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 20, 24, 20);
    if (!coming.isEmpty()) {
        // Workspaces fill the area without a header bar, so their title has to stand in the panel
        // itself.
        if (section == Section::workspaces) {
            auto* heading = new QLabel(title, panel);
            heading->setProperty("role", "title");
            layout->addWidget(heading);
        }
        auto* text = new QLabel(
            QStringLiteral("This section will show %1. It is not part of this build yet.").arg(coming), panel);
        text->setProperty("role", "muted");
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    layout->addStretch(1);
    return panel;
}

} // namespace

// The registry and the sections are kept as references and used at every section change, so both
// must outlive this widget. The device list and the view lender may be null, which is checked
// where they are used.
ContentPanel::ContentPanel(ProviderRegistry& registry, const HomeSections& sections, TabViewLender* views,
                           QWidget* parent)
    : QWidget(parent)
    , _registry(registry)
    , _sections(sections)
    , _sidebarView(registry.read(sidebarViewProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
    , _devices(registry.tryRead(devicesProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _views(views)
{
    setObjectName(QStringLiteral("content-panel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The lambda leaves `remake` at false, so a notice that names the section already shown keeps
    // its panel and whatever state it holds.
    connect(&_sidebarView, &StateHolderBase::changed, this, [this] { _showSection(); });
    connect(&_viewLayout, &StateHolderBase::changed, this, &ContentPanel::_showHeader);
    // The signals above tell only of later changes; the section that is current now has to be
    // shown by hand, once the column exists.
    _showSection();
}

void ContentPanel::setAddGroupAvailable(bool available)
{
    // Rebuilding the header replaces its buttons, so a repeated value is dropped here.
    if (_addGroupAvailable == available)
        return;
    _addGroupAvailable = available;
    _showHeader();
}

void ContentPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new language: the section's panel is made again in it (a panel kept for its views shows its own texts
    // again), and so is the header.
    if (event->type() == QEvent::LanguageChange && !_relanguagePending) {
        // Qt is still passing the event on to the children at this point, and remaking the panel
        // would delete some of them. The work waits for the next turn, and the flag folds several
        // events into one remake.
        _relanguagePending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the work, so that an event arriving during the rebuild can queue
            // another one.
            _relanguagePending = false;
            _showSection(true);
        });
    }
    // A new theme reaches the window's widgets as a style change: the header's colours follow on the next turn.
    if (event->type() == QEvent::StyleChange && !_restylePending) {
        // The header holds colours fixed when it was built, such as the painted icon of the add
        // button, so it is rebuilt and not just repainted.
        _restylePending = true;
        QTimer::singleShot(0, this, [this] {
            _restylePending = false;
            _showHeader();
        });
    }
}

void ContentPanel::_onDetailOpenChanged(bool open)
{
    // Only the teams section has the button this flag hides, and a repeated state needs no new
    // header.
    if (_section != Section::teams || open == _hideCreateTeam)
        return;
    _hideCreateTeam = open;
    _showHeader();
}

void ContentPanel::_showSection(bool remake)
{
    const Section section = _sidebarView.value();
    // _section starts as the dashboard, so comparing sections alone would skip the very first
    // call. The null _panel lets it through, as it does when the panel was destroyed elsewhere.
    if (_panel && section == _section && !remake)
        return;
    _section = section;
    // An open detail counts for one visit. If the flag stayed set, a later visit to teams would
    // begin without its create button.
    if (section != Section::teams)
        _hideCreateTeam = false;
    if (_panel) {
        _column->removeWidget(_panel);
        // On a remake of a section with tab views the panel is hidden here and found again in the
        // map below, so the same widget returns and its views are not rebuilt.
        if (_keptPanels.values().contains(_panel))
            _panel->hide(); // its views live on, hidden
        else
            delete _panel; // the old section's panel and whatever it was loading go now
    }
    // Just the title key is taken from these controls, so the two flags can be false whatever the
    // real state is.
    const QString title = homeText(homeTexts(this), headerControls(section, false, false).titleKey);
    // Without a lender the factory stays empty, and the section falls through to the branches
    // below as if it had no tab panel.
    const HomeTabPanelFactory tabPanel = _views ? _sections.tabPanel(section) : HomeTabPanelFactory();
    // The order of the branches matters: a kept panel comes first, or a second one would be built
    // for the same views. A missing entry and one whose widget has been destroyed both read as
    // null here, and the insert below then replaces the stale entry.
    if (QWidget* kept = _keptPanels.value(section)) {
        _panel = kept;
    } else if (tabPanel) {
        _panel = tabPanel(_registry, *_views, this);
        _keptPanels.insert(section, _panel);
    } else if (section == Section::dashboard) {
        _panel = new DashboardPanel(_registry, this);
    } else if (const HomePanelFactory factory = _sections.panel(section)) {
        _panel = factory(_registry, this);
    } else {
        _panel = emptySectionPanel(section, title, this);
    }
    // The signal is looked up by its text at run time, so a panel can offer it without a common
    // base class. The text-based connect needs _onDetailOpenChanged to stay a declared slot with
    // this exact signature. A kept panel passes here on each visit, and the unique connection
    // prevents a second call per signal.
    if (_panel->metaObject()->indexOfSignal("detailOpenChanged(bool)") >= 0)
        connect(_panel, SIGNAL(detailOpenChanged(bool)), this, SLOT(_onDetailOpenChanged(bool)), Qt::UniqueConnection);
    _column->addWidget(_panel, 1);
    showInLayout(_panel);
    _showHeader();
}

void ContentPanel::_showHeader()
{
    // These controls decide which of the blocks below run.
    const HeaderControls controls = headerControls(_section, _addGroupAvailable, _hideCreateTeam);
    QString focusName; // the header control that had the focus keeps it across the rebuild
    if (_header) {
        // The name is remembered, not the pointer, because the focused button goes away with the
        // old header.
        QWidget* focused = QApplication::focusWidget();
        if (focused && _header->isAncestorOf(focused))
            focusName = focused->objectName();
        _column->removeWidget(_header);
        // Out of the tree at once; deleted later, since one of its buttons may be emitting the signal that
        // brought us here.
        _header->hide();
        _header->setParent(nullptr);
        _header->deleteLater();
        _header = nullptr;
    }
    // _header is null from here on for a section that has no bar, and the next call copes with
    // that.
    if (!controls.header)
        return;
    const AppLocalizations& l = homeTexts(this);
    _header = new QFrame(this);
    _header->setObjectName(QStringLiteral("content-header"));
    auto* row = new QHBoxLayout(_header);
    row->setContentsMargins(20, 10, 16, 10);
    row->setSpacing(8);
    _title = new QLabel(homeText(l, controls.titleKey), _header);
    _title->setObjectName(QStringLiteral("panel-title"));
    _title->setProperty("role", "heading");
    row->addWidget(_title);
    row->addStretch(1);
    const QString addLabel = homeText(l, controls.addLabelKey);
    if (controls.addMenu) {
        QToolButton* menu = panelHeaderButton(kAddIcon, l.add(), _header);
        markAsPopupButton(menu); // readers meet its popup entries as a menu of it (PopupMenuAccess.h)
        menu->setObjectName(QStringLiteral("header-add-menu"));
        connect(menu, &QToolButton::clicked, this, [this, menu] { _openAddMenu(menu); });
        row->addWidget(menu);
    }
    if (controls.addIcon) {
        QToolButton* add = panelHeaderButton(kAddIcon, addLabel, _header);
        add->setObjectName(QStringLiteral("header-add"));
        connect(add, &QToolButton::clicked, this, &ContentPanel::addRequested);
        row->addWidget(add);
    }
    if (controls.layoutToggle) {
        const QString layout = _viewLayout.value();
        const AppTheme theme = ThemeScope::themeOf(this);
        // The object names, the checked state and the stored value share the same two words. With
        // "grid" stored, "layout-grid" is checked in the accent colour and "layout-list" is
        // unchecked and muted.
        for (const auto& [value, icon, name] : {std::tuple{QStringLiteral("list"), kListIcon, l.listView()},
                                                std::tuple{QStringLiteral("grid"), kGridIcon, l.gridView()}}) {
            QToolButton* toggle = panelHeaderButton(icon, name, _header);
            toggle->setObjectName(QStringLiteral("layout-") + value);
            toggle->setCheckable(true);
            toggleByClick(toggle); // a reader's Toggle switches the layout as a click does
            toggle->setChecked(layout == value);
            setTextRole(toggle, layout == value ? TextRole::Accent : TextRole::Muted, theme);
            connect(toggle, &QToolButton::clicked, this, [this, value] {
                ValueHolder<QString>& holder = _viewLayout;
                // A new value comes back to _showHeader through the holder's changed signal, so
                // only the unchanged case calls it directly. Qt has already flipped the button's
                // check by the time clicked arrives.
                if (holder.value() != value)
                    holder.set(value);
                else
                    _showHeader(); // pressing the active one changes nothing; keep it checked
            });
            row->addWidget(toggle);
        }
    }
    if (controls.deviceRefresh) {
        QToolButton* refresh = panelHeaderButton(kRefreshIcon, l.refresh(), _header);
        refresh->setObjectName(QStringLiteral("header-refresh"));
        // Without a device list a click does nothing. The pointer is tested at the click, not when
        // the button is made.
        connect(refresh, &QToolButton::clicked, this, [this] {
            if (DevicesNotifier* devices = _devices)
                runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("machines.fetch"), devices->fetch());
        });
        row->addWidget(refresh);
    }
    if (controls.addButton) {
        auto* add = new QPushButton(addLabel, _header);
        // The glyph is painted once into an image with the present accent colour, which is why a
        // theme change has to go through _showHeader.
        add->setIcon(QIcon(QPixmap::fromImage([accent = ThemeScope::themeOf(this).colors.accent] {
            QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so it is cleared before the glyph is drawn over
            // it.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setFont(iconFont(30));
            painter.setPen(accent);
            painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(kAddIcon)));
            return image;
        }())));
        add->setObjectName(QStringLiteral("header-add-button"));
        add->setProperty("variant", "outlined");
        add->setAccessibleName(addLabel);
        connect(add, &QPushButton::clicked, this, &ContentPanel::addRequested);
        row->addWidget(add);
    }
    // The panel is already in the column when the header is made, so the header is inserted at the
    // top and not appended.
    _column->insertWidget(0, _header);
    showInLayout(_header);
    // The new control is found by its object name, so the names must stay the same across
    // rebuilds. If the control is not part of the new header, nothing is found and the focus is
    // left alone.
    if (!focusName.isEmpty()) {
        if (auto* again = _header->findChild<QWidget*>(focusName))
            again->setFocus();
    }
}

void ContentPanel::_openAddMenu(QToolButton* anchor)
{
    const AppLocalizations& l = homeTexts(this);
    // A popup window closes on a click outside it, and the delete-on-close attribute frees it
    // then, so no member has to track it.
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("hosts-add-menu"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setProperty("role", "card");
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    QPushButton* group = addMenuEntry(kGroupIcon, l.addGroup(), l.addGroupDescription(), popup);
    group->setObjectName(QStringLiteral("add-menu-group"));
    QPushButton* host = addMenuEntry(kHostIcon, l.addHost(), l.addHostDescription(), popup);
    host->setObjectName(QStringLiteral("add-menu-host"));
    // The menu closes before the request goes out, so whatever the receiver opens does not meet a
    // popup that still grabs input. Closing deletes the popup later, not at once, so the button
    // outlives its own click.
    connect(group, &QPushButton::clicked, this, [this, popup] {
        popup->close();
        emit addGroupRequested();
    });
    connect(host, &QPushButton::clicked, this, [this, popup] {
        popup->close();
        emit addRequested();
    });
    column->addWidget(group);
    column->addWidget(host);
    // The position below uses the popup's width, so the size has to be settled first. For a button
    // 32 wide and a popup 332 wide, x is 32 - 332 = -300 from the button's left edge, which lines
    // up the two right edges.
    popup->adjustSize();
    placePopup(popup, anchor->mapToGlobal(QPoint(anchor->width() - popup->width(), 30)), anchor, globalRect(anchor));
    exposeAsMenu(popup, anchor, {group, host});
    popup->show();
    // The focus goes to the first entry after the popup is shown, so the keyboard can choose at
    // once.
    group->setFocus();
}

} // namespace korvane
