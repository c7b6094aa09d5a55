/*
 * Builds the main screen (sidebar, maintenance banner, tab strip, work area, notices, footer and
 * update toast) and keeps it in step with shared state. A change in a state holder marks the
 * affected parts in _dirty and asks the render scheduler for a turn; _render then calls the _show
 * methods for those parts, which read the holders afresh. User actions go the other way: clicks
 * and shortcuts write to the holders and notifiers or start a detached task, and the screen
 * follows through the change signals. The widgets a _show method touches must exist before it
 * runs, so the constructor builds first and shows last; the tab bar and the toast are made on
 * first need.
 */
#include "screens/home/HomeScreen.h"

#include "screens/home/ContentPanel.h"
#include "screens/home/HomeSections.h"
#include "screens/home/HomeTexts.h"
#include "screens/home/SoftwareUpdateDialog.h"
#include "screens/home/TabSurfaces.h"
#include "screens/home/UpdateToast.h"
#include "widgets/common/SnackBar.h"

#include "config/AppTheme.h"
#include "config/WindowWidths.h"
#include "models/AuthState.h"
#include "models/RuntimeConfig.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/home/HomeDataSync.h"
#include "providers/home/HomeRules.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/settings/UpdateNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"
#include "services/WebPortalService.h"
#include "services/WebSocketService.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/FirstPaint.h"
#include "widgets/common/FocusRegions.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/ProductLogo.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/UnopenedPageDialog.h"
#include "widgets/terminal/TerminalTabBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// The icon of a section's sidebar entry, and the English label that _buildSidebar falls back to
// when sectionTitle gives an empty string.
struct SectionLook {
    QString label;
    char16_t icon;
    QString coming; // what the section's panel will hold
};

// Has no default case, so a compiler that checks enum switches can point at a section added to the
// enum but not here.
SectionLook sectionLook(Section section)
{
    switch (section) {
    case Section::dashboard:
        return {QStringLiteral("Dashboard"), MaterialIcon::dashboard,
                QStringLiteral("an overview of your hosts, keys, devices and readiness")};
    case Section::workspaces:
        return {QStringLiteral("Workspace"), MaterialIcon::viewModule,
                QStringLiteral("your workspaces and their terminal tabs")};
    case Section::hosts:
        return {QStringLiteral("Hosts"), MaterialIcon::dns,
                QStringLiteral("your hosts and groups, in a list or a grid")};
    case Section::snippets:
        return {QStringLiteral("Snippets"), MaterialIcon::code, QStringLiteral("your saved commands")};
    case Section::portForwarding:
        return {QStringLiteral("Port Forwarding"), MaterialIcon::swapHoriz,
                QStringLiteral("your port forwarding rules")};
    case Section::keys:
        return {QStringLiteral("SSH Keys"), MaterialIcon::key, QStringLiteral("your SSH keys")};
    case Section::devices:
        return {QStringLiteral("My Network"), MaterialIcon::share,
                QStringLiteral("the devices of your private network")};
    case Section::teams:
        return {QStringLiteral("Teams"), MaterialIcon::group, QStringLiteral("your teams and their members")};
    case Section::knownHosts:
        return {QStringLiteral("Known Hosts"), MaterialIcon::security,
                QStringLiteral("the host keys you have trusted")};
    }
    return {}; // not reached: every section returns above
}

// The localized title of a section, as the sidebar and the content panel's header name it.
QString sectionTitle(const QObject* view, Section section)
{
    // Stays empty for a value the switch does not handle. Dashboard and workspace have keys of
    // their own; the other sections share the title key of headerControls, so the sidebar and the
    // panel's header cannot drift apart.
    QString key;
    switch (section) {
    case Section::dashboard:
        key = QStringLiteral("dashboard");
        break;
    case Section::workspaces:
        key = QStringLiteral("workspace");
        break;
    case Section::hosts:
    case Section::devices:
    case Section::keys:
    case Section::snippets:
    case Section::portForwarding:
    case Section::knownHosts:
    case Section::teams:
        key = headerControls(section, false, false).titleKey;
        break;
    }
    return homeText(homeTexts(view), key);
}

// A section entry is a button that opens its section, never a check box: its selection is a property the sheet
// reads, and screen readers hear it in the description.
void setSidebarSelected(QToolButton* button, bool selected, const AppLocalizations& l)
{
    // Set before the early return below: after a change of language the selection is the same but
    // its description has to be said in the new language.
    button->setAccessibleDescription(selected ? l.currentSection() : QString());
    // A property that was never set also reads as false, so isValid tells "not selected" from "not
    // yet set". The first call with selected = false therefore still writes the property; the
    // second one returns here.
    if (button->property("selected").toBool() == selected && button->property("selected").isValid())
        return;
    button->setProperty("selected", selected);
    if (!button->testAttribute(Qt::WA_WState_Polished))
        return; // not styled yet: it is, with the property, when it is first shown
    // A style sheet rule on a dynamic property is matched when the widget is polished, so a
    // changed property shows only after the button is unpolished and polished again.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// A sidebar entry that shows its icon alone names itself in a tooltip 350 ms after the pointer comes over it;
// an entry that shows its label has no tooltip to show. The label stays the button's tooltip text for screen
// readers; the platform's own (slower) tooltip is not shown.
class CompactToolTip : public QObject {
public:
    // The object is a child of its button and goes with it, which is why sidebarButton keeps no
    // pointer to it. It works by filtering the button's events: entering starts the timer, and
    // leaving, pressing or hiding stops it.
    explicit CompactToolTip(QToolButton* button)
        : QObject(button)
        , _button(button)
    {
        _timer.setSingleShot(true);
        _timer.setInterval(350);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // The style is tested when the timer fires, not when the pointer enters: hovering a
            // collapsed sidebar opens it, so by then the label may already be in view and a
            // tooltip would only repeat it. The tip stands 4 px to the right of the button, from
            // half its height.
            if (_button->toolButtonStyle() == Qt::ToolButtonIconOnly && _button->isVisible())
                QToolTip::showText(_button->mapToGlobal(QPoint(_button->width() + 4, _button->height() / 2)),
                                   _button->toolTip(), _button);
        });
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip:
            // Consumes the event, so Qt does not show its own tooltip beside this one.
            return true;
        case QEvent::Enter:
            _timer.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            _timer.stop();
            // Qt has one tooltip for the whole application. Comparing the text keeps this button
            // from hiding a tip that another widget has put up in the meantime.
            if (QToolTip::isVisible() && QToolTip::text() == _button->toolTip())
                QToolTip::hideText();
            break;
        default:
            break;
        }
        // Everything but the tooltip request goes on to the button, which still needs the pointer
        // events for hovering and clicking.
        return false;
    }

private:
    QToolButton* _button;
    QTimer _timer;
};

// Makes an entry without an icon: _showSidebar draws it from the "glyph" property, since its
// colour depends on the theme and the selection. The caller has to add the button to
// _sidebarButtons, or it gets no icon and does not follow the sidebar's width.
QToolButton* sidebarButton(char16_t icon, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    new CompactToolTip(button);
    button->setProperty("role", "sidebarItem");
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setText(label);
    // The label is kept as a property beside the button's text. A change of language or theme
    // rewrites the property, _openSidebarWidth measures it, and _showSidebar copies it to the text
    // and the tooltip.
    button->setProperty("label", label);
    button->setProperty("glyph", int(icon));
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setFixedHeight(34);
    // A tool button takes the focus by Tab alone by default; this lets a click give it the focus
    // too.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

// The holders and notifiers are looked up once here and used for the screen's whole life. Those
// read with tryRead may be absent and are kept as pointers, so each use has to test for null
// first. Without a URL opener the web portal is left out as well, even when the registry has one.
HomeScreen::HomeScreen(ProviderRegistry& registry, const HomeSections& sections,
                       const TerminalCommandRegistry& terminals, QWidget* parent)
    : QWidget(parent)
    , _registry(registry)
    , _sections(sections)
    , _terminals(terminals)
    , _sidebarView(registry.read(sidebarViewProvider))
    , _sidebarCollapsed(registry.read(sidebarCollapsedProvider))
    , _terminalLayout(registry.read(hostTerminalLayoutProvider))
    , _wsStatus(registry.read(wsStatusProvider))
    , _tabs(registry.read(tabsProvider))
    , _theme(registry.read(themeProvider))
    , _auth(registry.read(authProvider))
    , _runtimeConfig(registry.read(runtimeConfigProvider))
    , _update(registry.read(updateProvider))
    , _settings(registry.read(settingsProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _urlOpener(registry.tryRead(urlOpenerProvider))
    // The web portal opens pages in the browser: none without one.
    , _webPortal(_urlOpener ? registry.tryRead(webPortalServiceProvider) : nullptr)
    , _liveChannel(registry.tryRead(wsServiceProvider))
    , _dataSync(new HomeDataSync(homeDataSyncDependencies(registry), this))
{
    setObjectName(QStringLiteral("home"));
    // The screen can hold the focus itself, so keyPressEvent gets the shortcuts even when no
    // control inside it is focused.
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_buildSidebar());

    auto* main = new QWidget(this);
    _main = main;
    // The filter sees the main column's resizes, which also come from the sidebar's animation and
    // not just from the window, and docks the toast again.
    main->installEventFilter(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _banner = new QLabel(main);
    _banner->setObjectName(QStringLiteral("maintenance-banner"));
    _banner->setWordWrap(true);
    _banner->setContentsMargins(16, 8, 16, 8);
    column->addWidget(_banner);
    // The hosts section's tab strip, made when the section is first shown; it hides itself while the section has
    // no tabs.
    _tabBarHolder = new QWidget(main);
    // The holder stands in the column from the start although the bar comes later: it reserves the
    // bar's place in the layout and in the tab order.
    auto* tabBarLayout = new QVBoxLayout(_tabBarHolder);
    tabBarLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_tabBarHolder);
    _work = new QStackedWidget(main);
    _work->setObjectName(QStringLiteral("work-area"));
    // The tab surfaces first: they lend the tabs' views to the workspaces panel inside the content panel (and
    // join the work area after it, so that they go after it).
    _surfaces = new TabSurfaces(sections.tabView());
    _content = new ContentPanel(registry, sections, _surfaces, _work);
    // The section is read when the signal arrives, so one connection serves whichever section is
    // current at that moment.
    connect(_content, &ContentPanel::addRequested, this,
            [this] { _showDialog(addTypeForSection(_sidebarView.value())); });
    connect(_content, &ContentPanel::addGroupRequested, this, [this] { _showDialog(QStringLiteral("group")); });
    _work->addWidget(_content);
    _work->addWidget(_surfaces);
    // The work area alone has a stretch factor, so spare height goes to it while the banner, the
    // tab strip, the notices and the footer keep the height they ask for.
    column->addWidget(_work, 1);
    _notice = new SnackBar(main);
    column->addWidget(_notice);
    column->addWidget(_buildFooter());
    row->addWidget(main, 1);
    // F6 and Shift+F6 go from region to region, also out of a focused terminal.
    new FocusRegions(this);
    // The footer is not in this list because _buildFooter marks it.
    for (QWidget* region : {static_cast<QWidget*>(_sidebar), _tabBarHolder, static_cast<QWidget*>(_work)})
        FocusRegions::markFocusRegion(region);

    // Each holder marks the parts of the screen it changes; they are shown together on the next turn.
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &HomeScreen::_render);
    // Ties a holder to the parts that depend on it. Marks are added, not replaced: a tab change
    // followed by an update change in the same turn leaves Section, Footer and Toast set, and one
    // _render handles all three. A holder that a _show method starts to read needs its mark here,
    // or the part goes stale.
    const auto marks = [this](StateHolderBase& holder, Parts parts) {
        connect(&holder, &StateHolderBase::changed, this, [this, parts] {
            _dirty |= parts;
            _renderer->request();
        });
    };
    marks(_sidebarView, Part::Section);
    marks(_tabs, Part::Section);
    marks(_terminalLayout, Part::Section);
    marks(_sidebarCollapsed, Part::Sidebar);
    // The sidebar draws its icons in theme colours and its theme entry names the opposite mode;
    // the banner's tone and the footer's status dot are coloured as well.
    marks(_theme, Parts(Part::Sidebar) | Part::Footer | Part::Banner);
    marks(_auth, Part::Sidebar);
    marks(_runtimeConfig, Part::Banner);
    marks(_wsStatus, Part::Footer);
    marks(_update, Parts(Part::Footer) | Part::Toast);
    // Two settings matter here: message_toast_position places the toast, and terminalMaxColumns is
    // handed to the tab surfaces by _showSection.
    marks(_settings, Parts(Part::Toast) | Part::Section);
    connect(_dataSync, &HomeDataSync::notice, _notice, &SnackBar::post);

    // The first pass calls the _show methods directly instead of going through the scheduler, so
    // the screen is already filled in when its first frame is painted.
    _showSection();
    _showSidebar();
    _showBanner();
    _showFooter();
    _showToast();
    // The account's data loads, and the update check runs, once the screen is out: its first frame never waits for
    // the requests.
    auto* firstPaint = new FirstPaint(this);
    connect(firstPaint, &FirstPaint::due, _dataSync, &HomeDataSync::start);
    connect(firstPaint, &FirstPaint::due, &_update, &UpdateNotifier::checkAtStart);
}

HomeScreen::~HomeScreen() = default;

// Shows the marked parts and nothing else. With Section and Sidebar both set, _showSection alone
// runs, because it ends up in _showSidebar anyway.
void HomeScreen::_render()
{
    // The marks are taken and cleared before anything is shown. A holder that changes while the
    // parts are being shown then leaves a fresh mark for the next turn, where clearing at the end
    // would lose it.
    const Parts dirty = std::exchange(_dirty, Parts());
    // In the order the holders' signals were connected before they were coalesced.
    if (dirty.testFlag(Part::Section))
        _showSection(); // shows the sidebar too
    else if (dirty.testFlag(Part::Sidebar))
        _showSidebar();
    if (dirty.testFlag(Part::Footer))
        _showFooter();
    if (dirty.testFlag(Part::Banner))
        _showBanner();
    if (dirty.testFlag(Part::Toast))
        _showToast();
}

// Puts the sidebar's texts into the new language. Only the "label" properties and the accessible
// names are written here; the visible texts, tooltips and the width follow when _showSidebar runs.
// The theme entry is left out because _showSidebar chooses its label by the current mode.
void HomeScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    const AppLocalizations& l = homeTexts(this);
    const auto relabel = [](QToolButton* button, const QString& label) {
        button->setProperty("label", label);
        button->setAccessibleName(label);
    };
    for (auto it = _sectionButtons.cbegin(); it != _sectionButtons.cend(); ++it) {
        const QString label = sectionTitle(this, it.key());
        // An empty title would blank the entry, so the label it already has stays.
        if (!label.isEmpty())
            relabel(it.value(), label);
    }
    // Found by the object name given in _buildSidebar. The two names must stay the same: if one is
    // changed alone, the lookup gives null and the entry silently keeps its old language.
    if (auto* settings = _sidebar->findChild<QToolButton*>(QStringLiteral("sidebar-settings")))
        relabel(settings, l.settings());
    if (auto* logout = _sidebar->findChild<QToolButton*>(QStringLiteral("sidebar-logout")))
        relabel(logout, l.logout());
    _sidebar->setAccessibleName(l.sidebarNavigation());
    // The render scheduler hears of the change too and renders on the next turn: all of it.
    _dirty = Parts(Part::Section) | Part::Sidebar | Part::Footer | Part::Banner | Part::Toast;
    // Asked for here as well, so the marks set above are rendered even if no holder changes.
    _renderer->request();
}

// Makes the sidebar's widgets once, from top to bottom. What depends on state is left to
// _showSidebar: the width, the icons, the user's name, the collapse button's arrow and the theme
// entry's final label. The light mode text and glyph given to that entry here last only until the
// constructor's first pass.
QWidget* HomeScreen::_buildSidebar()
{
    _sidebar = new QFrame(this);
    _sidebar->setObjectName(QStringLiteral("sidebar"));
    _sidebar->setProperty("role", "card");
    _sidebar->setAccessibleName(homeTexts(this).sidebarNavigation());
    // Enter and Leave of the whole sidebar drive the hover preview in eventFilter.
    _sidebar->installEventFilter(this);
    auto* column = new QVBoxLayout(_sidebar);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(2);

    auto* header = new QHBoxLayout;
    auto* logo = new QLabel(_sidebar);
    _logo = logo;
    // Drawn for the screen's pixel ratio, so the logo is not a scaled-up 24 px image on a
    // high-density display.
    logo->setPixmap(productLogo(24, logo->devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Korvane"));
    _productName = new QLabel(QStringLiteral("Korvane"), _sidebar);
    _productName->setProperty("role", "subtitle");
    // The stretch factors 1 and 100 leave the logo hardly more than its own width beside the
    // product name. Once _showSidebarForms hides the name, the logo has the row to itself and its
    // centre alignment puts it in the middle of the compact bar.
    header->addWidget(logo, 1);
    header->addWidget(_productName, 100);
    column->addLayout(header);
    column->addSpacing(12);

    for (const korvane::Section section : kSidebarSections) {
        const SectionLook look = sectionLook(section);
        const QString label = sectionTitle(this, section);
        QToolButton* button = sidebarButton(look.icon, label.isEmpty() ? look.label : label, _sidebar);
        button->setObjectName(QStringLiteral("section-") + sectionToText(section));
        connect(button, &QToolButton::clicked, this, [this, section] { _selectSection(section); });
        // Two collections with different uses: the map finds a button by its section, for the
        // selection and for new labels, while the list also holds settings, theme and logout, and
        // is what the icons, the width and the label style are worked out over.
        _sectionButtons.insert(section, button);
        _sidebarButtons << button;
        column->addWidget(button);
    }
    // Takes up the free height, so the entries below stay at the bottom of the sidebar.
    column->addStretch(1);
    auto* divider = new QFrame(_sidebar);
    divider->setProperty("role", "divider");
    divider->setFixedHeight(1);
    column->addWidget(divider);

    const AppLocalizations& l = homeTexts(this);
    QToolButton* settings = sidebarButton(MaterialIcon::settings, l.settings(), _sidebar);
    settings->setObjectName(QStringLiteral("sidebar-settings"));
    connect(settings, &QToolButton::clicked, this,
            [this] { _openSettingsPage(QStringLiteral("sidebar.openSettings")); });
    _themeButton = sidebarButton(MaterialIcon::lightMode, l.lightMode(), _sidebar);
    _themeButton->setObjectName(QStringLiteral("sidebar-theme"));
    connect(_themeButton, &QToolButton::clicked, this, &HomeScreen::_toggleTheme);
    QToolButton* logout = sidebarButton(MaterialIcon::logout, l.logout(), _sidebar);
    logout->setObjectName(QStringLiteral("sidebar-logout"));
    connect(logout, &QToolButton::clicked, this, &HomeScreen::_logout);
    _sidebarButtons << settings << _themeButton << logout;
    column->addWidget(settings);
    column->addWidget(_themeButton);
    column->addWidget(logout);

    auto* divider2 = new QFrame(_sidebar);
    divider2->setProperty("role", "divider");
    divider2->setFixedHeight(1);
    column->addWidget(divider2);
    auto* userRow = new QHBoxLayout;
    _userName = new QLabel(_sidebar);
    _userName->setProperty("role", "muted");
    _collapseButton = new QToolButton(_sidebar);
    _collapseButton->setObjectName(QStringLiteral("sidebar-collapse"));
    _collapseButton->setProperty("variant", "icon");
    _collapseButton->setFont(iconFont(18));
    _collapseButton->setFixedSize(28, 28);
    connect(_collapseButton, &QToolButton::clicked, this, [this] {
        ValueHolder<bool>& collapsed = _sidebarCollapsed;
        // The pointer is over the sidebar when this is clicked, so a preview is usually on. Left
        // on, it would defeat the next collapse: with collapsed = true and the preview still true,
        // _showSidebar computes compact = false and the sidebar stays open. Cleared, the sidebar
        // collapses at once and previews again after the pointer leaves and returns.
        _hoverPreview = false;
        collapsed.set(!collapsed.value());
    });
    userRow->addWidget(_userName, 1);
    userRow->addWidget(_collapseButton);
    column->addLayout(userRow);

    // One animation object serves both directions; _showSidebar gives it a start and an end width
    // before each run.
    _sidebarAnimation = new QVariantAnimation(this);
    _sidebarAnimation->setObjectName(QStringLiteral("sidebar-animation"));
    _sidebarAnimation->setDuration(kSidebarAnimationMs);
    _sidebarAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step sets the width and then looks at the forms again, so the labels and the product
    // name appear at the step where there is room for them, not at the end of the run.
    connect(_sidebarAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& width) {
        _sidebar->setFixedWidth(width.toInt());
        _showSidebarForms();
    });
    return _sidebar;
}

// Makes the footer's widgets; _showFooter fills them. The English texts for reconnecting and
// updating are replaced by the localized ones in the constructor's first pass.
QWidget* HomeScreen::_buildFooter()
{
    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setProperty("role", "card");
    FocusRegions::markFocusRegion(footer);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 4, 12, 4);
    _statusDot = new QLabel(QStringLiteral("\u25CF"), footer);
    _statusText = new QLabel(footer);
    _statusText->setObjectName(QStringLiteral("footer-status"));
    _statusText->setProperty("role", "muted");
    _reconnect = new QPushButton(QStringLiteral("Reconnect"), footer);
    _reconnect->setObjectName(QStringLiteral("footer-reconnect"));
    _reconnect->setProperty("variant", "text");
    _reconnect->setAccessibleName(QStringLiteral("Reconnect"));
    // A link in the thin bar (the sheet's #footer-reconnect): as high as the version text, so the bar (and the
    // terminals above it) keep their size.
    connect(_reconnect, &QPushButton::clicked, this, [this] {
        // Without a live channel service the click does nothing.
        if (WebSocketService* channel = _liveChannel)
            channel->reconnect();
    });
    _version = new QPushButton(footer);
    _version->setObjectName(QStringLiteral("footer-version"));
    _version->setFlat(true);
    _version->setCursor(Qt::PointingHandCursor);
    _updatePill = new QPushButton(QStringLiteral("New Update"), footer);
    _updatePill->setObjectName(QStringLiteral("footer-update"));
    _updatePill->setAccessibleName(QStringLiteral("New Update"));
    _updatePill->setCursor(Qt::PointingHandCursor);
    // The version and the update pill are two ways into the same dialog.
    for (QPushButton* badge : {_version, _updatePill})
        connect(badge, &QPushButton::clicked, this, [this] { SoftwareUpdateDialog::showOver(_registry, this); });
    row->addWidget(_statusDot);
    row->addWidget(_statusText);
    row->addWidget(_reconnect);
    // A widget and not a layout stretch, because _showFooter has to hide it on a narrow window.
    // While visible it pushes the version and the update pill to the right edge.
    _footerGap = new QWidget(footer);
    _footerGap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(_footerGap);
    row->addWidget(_version);
    row->addWidget(_updatePill);
    _footerRow = row;
    return footer;
}

namespace {

// A widget made after the screen joins the end of the window's tab order: its controls go back to where `place` is,
// after the last control before `place` (`place` itself when it takes the focus).
void joinTabOrderAt(QWidget* made, QWidget* place)
{
    // The anchor is `place` itself when it accepts the focus, otherwise the nearest earlier widget
    // that does. The focus policy decides, not visibility, so a hidden update pill still serves as
    // an anchor.
    QWidget* before = place->focusPolicy() != Qt::NoFocus ? place : nullptr;
    // The focus chain is a ring, so the walk back has to end by itself: at an anchor, at the
    // window, or on coming round to `place` again. In the last two cases `before` stays null.
    for (QWidget* at = place->previousInFocusChain(); !before && at != place && at != place->window();
         at = at->previousInFocusChain()) {
        if (at->focusPolicy() != Qt::NoFocus)
            before = at;
    }
    // The controls are gathered before any is moved, since setTabOrder relinks the very chain this
    // loop follows. The walk covers `made` and the run of its descendants after it, and ends at
    // the first widget outside.
    QList<QWidget*> controls;
    for (QWidget* at = made; at == made || made->isAncestorOf(at); at = at->nextInFocusChain()) {
        if (at->focusPolicy() != Qt::NoFocus)
            controls << at;
    }
    // Each control is put after the one before it, which keeps their own order: with anchor A and
    // controls x and y, the calls are (A, x) and then (x, y).
    for (QWidget* control : std::as_const(controls)) {
        // With no anchor the first control stays where it is and the others line up behind it.
        if (before)
            QWidget::setTabOrder(before, control);
        before = control;
    }
}

} // namespace

// Called by _showSection the first time the hosts section is shown, and not again once _tabBar is
// set.
void HomeScreen::_buildTabBar()
{
    auto* bar = new TerminalTabBar(_registry, _tabBarHolder);
    _tabBarHolder->layout()->addWidget(bar);
    // The bar is younger than the footer and would otherwise be reached after it; the holder marks
    // where the strip belongs, between the sidebar and the work area.
    joinTabOrderAt(bar, _tabBarHolder);
    _tabBar = bar;
}

// Called by _showToast when there is first something to show. The toast starts hidden, and
// _showToast relies on that to know it has to store the download address.
void HomeScreen::_buildToast()
{
    _toast = new UpdateToast(_main);
    _toast->hide();
    // In the tab order after the footer's controls, the last of the screen.
    joinTabOrderAt(_toast, _updatePill);
    connect(_toast, &UpdateToast::dismissed, this, [this] {
        // Remembers which version was dismissed, not merely that one was, and hands it to
        // updateToastShown on each later pass. Calling _showToast at once hides the notice without
        // waiting for a holder to change.
        _dismissedUpdateVersion = _update.state().available;
        _showToast();
    });
    connect(_toast, &UpdateToast::checkRequested, this, [this] {
        // The address as it was when the notice was shown.
        const QUrl address(_toast->property("downloadUrl").toString());
        // With no opener the click does nothing. With one that fails to open the page, the address
        // is shown so the user can open it by hand.
        if (_urlOpener && !_urlOpener->open(address))
            showUnopenedPage(this, address, homeTexts(this).openDownloadPageInBrowser());
    });
}

// Brings the screen to the current section, tabs and terminal layout. The order matters: the
// selection is set before the sidebar draws its icons, and the surfaces take in the tabs before
// the work area asks whether they show something.
void HomeScreen::_showSection()
{
    const korvane::Section section = _sidebarView.value();
    if (section == korvane::Section::hosts && !_tabBar)
        _buildTabBar();
    _tabBarHolder->setVisible(section == korvane::Section::hosts);
    for (auto it = _sectionButtons.cbegin(); it != _sectionButtons.cend(); ++it)
        setSidebarSelected(it.value(), it.key() == section, homeTexts(this));
    _showSidebar(); // the selected icon takes the accent colour
    const TabsState& tabs = _tabs.state();
    // Whether the section's panel or its terminals are in view follows from the section, the
    // terminal layout and the tabs together, which is why a change in any of the three marks
    // Section.
    const HomeVisibility visibility = homeVisibility(section, _terminalLayout.value(), tabs);
    const SettingsMap& settings = _settings.state();
    const auto maxColumns = settings.constFind(QStringLiteral("terminalMaxColumns"));
    // A setting that is absent is passed as no value, so the surfaces can tell it from one that is
    // present but empty.
    _surfaces->show(tabs, visibility,
                    maxColumns == settings.cend() ? std::nullopt : std::optional<QString>(*maxColumns));
    _content->setAddGroupAvailable(section == korvane::Section::hosts);
    // The content panel is also the fallback: when the rules ask for no panel but the surfaces
    // have nothing to show, it keeps the work area from being blank.
    if (visibility.panelVisible || !_surfaces->showsSomething()) {
        _work->setCurrentWidget(_content);
    } else {
        _work->setCurrentWidget(_surfaces);
    }
}

// Works out the open width from the longest label in the current language, so a longer translation
// widens the sidebar within fixed limits.
int HomeScreen::_openSidebarWidth() const
{
    int widest = 0;
    for (QToolButton* button : std::as_const(_sidebarButtons)) {
        // Measured on a copy of the font in DemiBold, whichever entry is selected, so the width
        // does not change as the selection moves.
        QFont bold = button->font();
        bold.setWeight(QFont::DemiBold);
        const QFontMetrics metrics(bold);
        // A tool button sets its label between two spaces.
        widest = std::max(widest,
                          metrics.horizontalAdvance(button->property("label").toString()) +
                              2 * metrics.horizontalAdvance(u' '));
    }
    // The icon and its gap, the entry's padding and focus border and a little room for rounding, the sidebar's margins.
    const QMargins margins = _sidebar->layout()->contentsMargins();
    // Example: a widest label of 100 px, its two spaces included, and side margins of 8 px give 20
    // + 4 + 100 + 20 + 2 + 4 + 16 = 166.
    const int needed = 20 + 4 + widest + 2 * 10 + 2 + 4 + margins.left() + margins.right();
    // Short labels do not shrink the sidebar below kSidebarOpen, and long ones do not push it past
    // kSidebarOpenMost.
    return std::clamp(needed, kSidebarOpen, kSidebarOpenMost);
}

// Shows the sidebar's width, entries, user name and collapse button. It can be called at any time
// and as often as needed: the animation and the icons, its costly parts, are touched only when
// their result would differ.
void HomeScreen::_showSidebar()
{
    const bool collapsed = _sidebarCollapsed.value();
    // A collapsed sidebar under the pointer is shown open without changing the stored state, so it
    // closes again when the pointer leaves.
    const bool compact = collapsed && !_hoverPreview;
    // The width changes over 160 ms; each part takes its full form once the width it is given allows it.
    const int target = compact ? kSidebarCompact : _openSidebarWidth();
    // Nothing can be seen to move while the sidebar is not visible, as in the constructor's first
    // pass, so it takes its width at once.
    if (!_sidebar->isVisible()) {
        _sidebarAnimation->stop();
        _sidebar->setFixedWidth(target);
    } else if (_sidebarAnimation->state() != QAbstractAnimation::Running
                   ? _sidebar->maximumWidth() != target
                   : _sidebarAnimation->endValue().toInt() != target) {
        // Reached when the target differs from the resting width or, during a run, from the width
        // the run is heading for. Comparing with the end value matters: renders in mid-run with an
        // unchanged target would otherwise restart the animation again and again.
        _sidebarAnimation->stop();
        // Starts from the width of this moment, so a sidebar that is turned round halfway goes
        // back without a jump. setFixedWidth sets the maximum width, so that holds the last width
        // given even before the layout has applied it.
        _sidebarAnimation->setStartValue(_sidebar->maximumWidth());
        _sidebarAnimation->setEndValue(target);
        _sidebarAnimation->start();
    }
    const bool dark = _theme.mode() == ThemeMode::Dark;
    // The entry names the mode that a click leads to, not the current one: in dark mode it offers
    // light mode, with the matching icon.
    _themeButton->setProperty("label", dark ? homeTexts(this).lightMode() : homeTexts(this).darkMode());
    _themeButton->setProperty("glyph", int(dark ? MaterialIcon::lightMode : MaterialIcon::darkMode));
    _themeButton->setAccessibleName(_themeButton->property("label").toString());
    const AppTheme theme = ThemeScope::themeOf(this);
    for (QToolButton* button : std::as_const(_sidebarButtons)) {
        const QString label = button->property("label").toString();
        const bool selected = button->property("selected").toBool();
        // An icon is drawn again only when its glyph or its colour changed.
        const auto glyph = char16_t(button->property("glyph").toInt());
        const QColor color = selected ? theme.colors.accent : mutedColor(theme);
        // Glyph and colour together identify the drawn icon, alpha included. Selecting an entry
        // changes its colour and so its key, and just that entry and the one left behind are drawn
        // again.
        const QString drawn = QString(QChar(glyph)) + color.name(QColor::HexArgb);
        if (button->property("iconDrawn").toString() != drawn) {
            button->setIcon(glyphIcon(glyph, color, 20, 18, 2));
            button->setProperty("iconDrawn", drawn);
        }
        button->setIconSize(QSize(20, 20));
        button->setText(label);
        button->setToolTip(label);
    }
    const AuthState& auth = _auth.state();
    // The user's name, or the e-mail address when the name is absent or empty. With no user it
    // stays empty, and _showSidebarForms then hides the label.
    QString who;
    if (auth.user)
        who = auth.user->name.value_or(QString()).isEmpty() ? auth.user->email : *auth.user->name;
    _userName->setText(who);
    // Arrow and tip follow the stored state, not the preview: in a previewed sidebar the button
    // still says "open", because a click there makes it stay open.
    _collapseButton->setText(QString(QChar(collapsed ? MaterialIcon::chevronRight : MaterialIcon::chevronLeft)));
    const QString tip = collapsed ? homeTexts(this).openSidebar() : homeTexts(this).closeSidebar();
    _collapseButton->setToolTip(tip);
    _collapseButton->setAccessibleName(tip);
    // Comes last because it decides by the text of _userName, set above, whether that label is
    // shown.
    _showSidebarForms();
}

// Chooses between full and compact forms for the width the sidebar has now. Called on each
// animation step and at the end of _showSidebar, so it must not start an animation itself.
void HomeScreen::_showSidebarForms()
{
    // While it collapses every part is compact at once; while it opens each waits for the width it needs.
    const bool compact = _sidebarCollapsed.value() && !_hoverPreview;
    const QMargins margins = _sidebar->layout()->contentsMargins();
    // Uses the width last set rather than the laid-out one, which may lag behind during the
    // animation. With side margins of 8 px, a sidebar of 200 px has 184 px to compare with the
    // limits below.
    const int available = _sidebar->maximumWidth() - margins.left() - margins.right();
    // Entry labels and the header's name have separate limits, so one may appear before the other
    // as the sidebar opens.
    const bool labels = !compact && available >= kSidebarButtonLabelWidth;
    const bool named = !compact && available >= kSidebarHeaderNameWidth;
    for (QToolButton* button : std::as_const(_sidebarButtons))
        button->setToolButtonStyle(labels ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    _productName->setVisible(named);
    _logo->setAlignment(named ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    _userName->setVisible(named && !_userName->text().isEmpty());
}

void HomeScreen::_showBanner()
{
    // The banner is shown only for a notice that is present, enabled, has a message and applies
    // according to targets(). Failing any of these, it is hidden and its old text does not matter.
    const std::optional<MaintenanceNotice>& notice = _runtimeConfig.state().maintenanceNotice;
    if (!notice || !notice->enabled || notice->message.isEmpty() || !notice->targets()) {
        _banner->hide();
        return;
    }
    // A start or end time that is absent is passed as an empty string.
    const BannerContent content = maintenanceBanner(notice->message, notice->startAt.value_or(QString()),
                                                    notice->endAt.value_or(QString()), notice->severity);
    _banner->setText(content.text);
    // The severity's colour for the bottom border, over a tint of it on the window's background (the sheet's
    // #maintenance-banner).
    setTone(_banner, content.tone);
    _banner->show();
}

void HomeScreen::_showFooter()
{
    // The raw channel status picks the text directly, while the dot's colour and the Reconnect
    // button come from the view that channelStatusView makes of it.
    const QString channel = _wsStatus.value();
    const ChannelStatusView status = channelStatusView(channel);
    const AppLocalizations& l = homeTexts(this);
    // The map holds pointers to the text methods, not the texts, so it can be static and still
    // give the words of the language in use at each call.
    static const QMap<QString, QString (AppLocalizations::*)() const> localized{
        {QStringLiteral("connected"), &AppLocalizations::connected},
        {QStringLiteral("connecting"), &AppLocalizations::connecting},
        {QStringLiteral("reconnecting"), &AppLocalizations::reconnecting},
        {QStringLiteral("failed"), &AppLocalizations::connectionFailed}};
    // "failed" gives the connectionFailed text; a status that is not in the map is shown as
    // disconnected.
    _statusText->setText((l.*localized.value(channel, &AppLocalizations::disconnected))());
    _reconnect->setText(l.reconnect());
    _reconnect->setAccessibleName(l.reconnect());
    _updatePill->setText(l.newUpdate());
    _updatePill->setAccessibleName(l.newUpdate());
    static const QMap<QString, TextRole> dots{{QStringLiteral("success"), TextRole::Success},
                                              {QStringLiteral("warning"), TextRole::Warning},
                                              {QStringLiteral("danger"), TextRole::Error},
                                              {QStringLiteral("muted"), TextRole::Muted}};
    // A tone that is not in the map gives a muted dot.
    setTextRole(_statusDot, dots.value(status.tone, TextRole::Muted));
    _reconnect->setVisible(status.reconnect);
    const UpdateState& update = _update.state();
    _version->setText(QStringLiteral("Korvane v") + update.installed);
    _version->setAccessibleName(_version->text());
    _updatePill->setVisible(update.outdated);
    setStyleProperty(_updatePill, "mandatory", update.mandatory); // a required update in the error colour
    // On a narrow window the badge follows the status and the whole row is centred.
    const bool narrow = width() < kNarrowWindowWidth;
    // The gap has to go on a narrow window: it takes all spare width, and with it in the row there
    // would be nothing left to centre.
    _footerGap->setVisible(!narrow);
    _footerRow->setAlignment(narrow ? Qt::AlignHCenter : Qt::Alignment());
    if (narrow)
        _footerRow->setContentsMargins(12, 4, 12, 4);
}

// Shows, moves or hides the update notice. It runs on every resize of the main column as well as
// on changes of state, so it must stay harmless when repeated.
void HomeScreen::_showToast()
{
    const UpdateState& update = _update.state();
    const QString position = normalizeToastPosition(_settings.state().value(QStringLiteral("message_toast_position")));
    // Outdated state, available version, last dismissed version and position setting decide
    // together. When the notice is not due and was never made, nothing is built.
    if (!updateToastShown(update.outdated, update.available, _dismissedUpdateVersion, position)) {
        if (_toast)
            _toast->hide();
        return;
    }
    if (!_toast)
        _buildToast(); // made when first shown: most starts have no update to tell of
    // The address is stored only as the notice goes from hidden to shown, so a configuration
    // change does not swap the link of a notice already on screen. isHidden is the right test
    // because isVisible is also false while the screen itself is not shown yet.
    if (_toast->isHidden())
        _toast->setProperty("downloadUrl", _runtimeConfig.state().downloadUrl);
    // updateToastShown has to answer false while there is no available version, since the value is
    // dereferenced here.
    _toast->setVersion(*update.available);
    // The cast holds because the constructor gives _main a QVBoxLayout; a layout of another kind
    // there would break it.
    _toast->dockIn(static_cast<QBoxLayout*>(_main->layout()), _work, position);
}

void HomeScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The footer's arrangement depends on the screen's width, which no holder reports.
    _showFooter();
}

void HomeScreen::_showDialog(const QString& addType)
{
    // An empty opener means that no dialog is registered for this type, and the request is
    // dropped.
    if (const HomeDialogOpener opener = _sections.addDialog(addType))
        opener(_registry, this);
}

void HomeScreen::_selectSection(korvane::Section section)
{
    ValueHolder<korvane::Section>& view = _sidebarView;
    // Taken before the section changes; afterwards from_view would name the new section.
    const SentryContext context{{QStringLiteral("from_view"), sectionToText(view.value())},
                                {QStringLiteral("to_view"), sectionToText(section)}};
    _reporter.addBreadcrumb(QStringLiteral("navigation"), context, QStringLiteral("Sidebar navigation"));
    // A failure is reported; the button's click, which started it, has no one to pass it on to.
    catchAndReport(
        _reporter, QStringLiteral("navigation"), QStringLiteral("sidebar.navigate"),
        [&] {
            // The section changes first, then the tab last active in it is activated or, if there
            // is none, the section's own content tab, named "content-" plus the section's text.
            // Both changes mark Section, so the screen is rendered once with the two in agreement.
            view.set(section);
            TabsNotifier& tabs = _tabs;
            tabs.setActiveTab(
                tabs.state().activeTabPerView.value(section, QStringLiteral("content-") + sectionToText(section)));
        },
        context);
}

// Opens the settings page through the web portal; with no portal it does nothing. `operation`
// names the way in, sidebar or shortcut, so that reports can tell them apart.
void HomeScreen::_openSettingsPage(const QString& operation)
{
    WebPortalService* portal = _webPortal;
    if (!portal)
        return;
    // The page opens asynchronously and the screen may be gone by the time the task resumes, so
    // the task holds a guarded pointer and tests it before touching the screen.
    QPointer<HomeScreen> self(this);
    const QString fallback = _runtimeConfig.state().settingsUrl;
    SentryReporter* reporter = &_reporter;
    runDetached(*reporter, QStringLiteral("web_portal"), operation,
                [self, portal, reporter, fallback, operation]() -> QCoro::Task<> {
                    const Caught caught =
                        co_await catchAndReport(*reporter, QStringLiteral("web_portal"), operation, self.data(),
                                                [portal, fallback]() -> QCoro::Task<> {
                                                    co_await portal->open(QStringLiteral("settings"), fallback);
                                                });
                    // Ends here on success, and also when the screen has gone and there is nowhere
                    // left to show a failure.
                    if (!caught || caught.ownerGone || !self)
                        co_return;
                    // No browser: the address to open by hand. Any other failure: what went wrong.
                    try {
                        // Rethrown so that the catch clauses can sort the stored failure by its
                        // type.
                        std::rethrow_exception(caught.failure);
                    } catch (const WebPortalOpenError& e) {
                        showUnopenedPage(self, e.address(), homeTexts(self).openSettingsPageInBrowser());
                    } catch (...) {
                        self->_notice->post(QStringLiteral("Failed to open Settings: ") + failureText(caught.failure));
                    }
                });
}

void HomeScreen::_toggleTheme()
{
    // Settled at the click, so a change of mode while the setting is being saved does not alter
    // what is saved.
    const QString next = _theme.mode() == ThemeMode::Dark ? QStringLiteral("light") : QStringLiteral("dark");
    // The task is given the notifiers and not the screen, so it can finish after the screen has
    // closed.
    SentryReporter* reporterOf = &_reporter;
    SettingsNotifier* settingsOf = &_settings;
    ThemeNotifier* theme = &_theme;
    runDetached(_reporter, QStringLiteral("settings"), QStringLiteral("sidebar.toggleTheme"),
                [reporterOf, settingsOf, theme, next]() -> QCoro::Task<> {
                    SentryReporter& reporter = *reporterOf;
                    SettingsNotifier& settings = *settingsOf;
                    const Caught caught = co_await catchAndReport(
                        reporter, QStringLiteral("settings"), QStringLiteral("sidebar.updateThemeSetting"), &settings,
                        [&settings, next]() -> QCoro::Task<> {
                            co_await settings.update(SettingsMap{{QStringLiteral("application_theme"), next}});
                        },
                        SentryContext{{QStringLiteral("next_theme"), next}});
                    // The theme is set directly only after saving has failed; when saving
                    // succeeds, this task does nothing more.
                    if (caught && !caught.ownerGone) // offline, say: the theme still switches on this device
                        co_await theme->setTheme(next);
                });
}

void HomeScreen::_logout()
{
    QPointer<HomeScreen> self(this);
    AuthNotifier* auth = &_auth;
    runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("auth.logout"), [self, auth]() -> QCoro::Task<> {
        const AppLocalizations& l = homeTexts(self);
        // The user can take any time to answer, and the screen may close meanwhile. Logging out
        // therefore needs both a yes and a screen that still exists.
        const bool confirmed = co_await showConfirmDialog(self, l.logoutConfirm(), l.logout(), false);
        if (!confirmed || !self)
            co_return;
        co_await auth->logout();
    });
}

// Watches the main column for resizes and the sidebar for the pointer. It consumes nothing, so
// both widgets still handle their events themselves.
bool HomeScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _main && event->type() == QEvent::Resize)
        _showToast();
    // The preview exists for a collapsed sidebar alone. The tests of _hoverPreview keep a repeated
    // Enter or Leave from showing the sidebar again for nothing.
    if (watched == _sidebar && _sidebarCollapsed.value()) {
        if (event->type() == QEvent::Enter && !_hoverPreview) {
            _hoverPreview = true;
            _showSidebar();
        } else if (event->type() == QEvent::Leave && _hoverPreview) {
            _hoverPreview = false;
            _showSidebar();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Gets the keys that the focused control did not accept. resolveShortcut turns key, modifiers and
// tabs into an action, and the switch carries it out.
void HomeScreen::keyPressEvent(QKeyEvent* event)
{
    TabsNotifier& tabs = _tabs;
    const ShortcutAction action = resolveShortcut(event->key(), event->modifiers(),
                                                  event->modifiers().testFlag(Qt::KeypadModifier), tabs.state());
    SentryReporter& reporter = _reporter;
    SettingsNotifier& settings = _settings;
    switch (action.kind) {
    case ShortcutKind::None:
        // A key that is no shortcut goes to the base class, which leaves it unaccepted for the
        // parent, and returns before the accept at the end.
        QWidget::keyPressEvent(event);
        return;
    case ShortcutKind::CloseTab:
        tabs.removeTab(action.tabId);
        break;
    case ShortcutKind::ActivateTab:
        tabs.setActiveTab(action.tabId);
        break;
    case ShortcutKind::FontBump:
        // Saving a font size is asynchronous, so it runs detached, and a failure goes to the
        // reporter under this operation's name.
        runDetached(reporter, QStringLiteral("settings"), QStringLiteral("settings.bumpFontSize"),
                    settings.bumpFontSize(action.amount));
        break;
    case ShortcutKind::FontReset:
        runDetached(reporter, QStringLiteral("settings"), QStringLiteral("settings.resetFontSize"),
                    settings.resetFontSize());
        break;
    case ShortcutKind::ClearTerminal:
        _terminals.clear(action.tabId);
        break;
    case ShortcutKind::ScrollTerminal:
        // The sign gives the direction and the size the distance: -3 scrolls up by 3, and 3
        // scrolls down by 3.
        if (action.amount < 0)
            _terminals.scrollUp(action.tabId, -action.amount);
        else
            _terminals.scrollDown(action.tabId, action.amount);
        break;
    case ShortcutKind::OpenSettings:
        _openSettingsPage(QStringLiteral("shortcuts.openSettings"));
        break;
    }
    // Marks the key as used, so that it does not travel on to a parent widget.
    event->accept();
}

} // namespace korvane
