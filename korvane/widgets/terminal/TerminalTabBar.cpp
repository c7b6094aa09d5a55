/*
 * Shows the tabs of the selected section as a strip of chips, with a button that switches between
 * grid and tabs layout. A change in the tab list, the section or the layout asks the scheduler for
 * a render; _rebuild then derives a list of chip descriptions and remakes the widgets when that
 * list differs from the last one. Clicks go the other way: they write to the tab list or the
 * layout, and the resulting change updates the strip. The chip widgets are therefore disposable,
 * and the keyboard focus is carried across a rebuild by id.
 */
#include "widgets/terminal/TerminalTabBar.h"

#include "providers/app/AppProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ButtonAccess.h"
#include "widgets/common/EnterPressesButtons.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/PopupPlacement.h"
#include "widgets/common/RenderScheduler.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace korvane {

namespace {

constexpr char16_t kGridIcon = MaterialIcon::gridView;
constexpr char16_t kTabsIcon = MaterialIcon::tab;
constexpr char16_t kFolderIcon = MaterialIcon::folder;
constexpr char16_t kTerminalIcon = MaterialIcon::terminal;

// A chip's or a layout entry's glyph, 16 pixels square at twice the pixels, drawn 15 high.
QIcon chipIcon(char16_t glyph, const QColor& color)
{
    return glyphIcon(glyph, color, 16, 15, 2);
}

} // namespace

TerminalTabBar::TerminalTabBar(ProviderRegistry& registry, QWidget* parent)
    : QFrame(parent)
    , _tabs(registry.read(tabsProvider))
    , _sidebarView(registry.read(sidebarViewProvider))
    , _terminalLayout(registry.read(hostTerminalLayoutProvider))
{
    setObjectName(QStringLiteral("terminal-tab-bar"));
    setAccessibleName(QStringLiteral("Terminal tabs"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    _scroll = new QScrollArea(this);
    // Lets the row fill the visible width when the chips are few, so the stretch at its end can
    // hold them to the left.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The bar's height is fixed, so a scroll bar of normal thickness would cover much of the
    // chips.
    _scroll->horizontalScrollBar()->setFixedHeight(3);
    _row = new QWidget(_scroll);
    _rowLayout = new QHBoxLayout(_row);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(0);
    _scroll->setWidget(_row);
    row->addWidget(_scroll, 1);

    _layoutButton = new QToolButton(this);
    _layoutButton->setObjectName(QStringLiteral("terminal-layout"));
    _layoutButton->setProperty("variant", "icon");
    _layoutButton->setFont(iconFont(18));
    _layoutButton->setFixedSize(30, 30);
    _layoutButton->setFocusPolicy(Qt::StrongFocus);
    // The menu is made anew for each click, so its check mark shows the layout of that moment, and
    // it deletes itself when closed.
    connect(_layoutButton, &QToolButton::clicked, this, [this] {
        QMenu* menu = makeLayoutMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        popupMenu(menu, _layoutButton->mapToGlobal(QPoint(0, _layoutButton->height())), _layoutButton,
                  globalRect(_layoutButton));
    });
    row->addWidget(_layoutButton);

    // However many of the tab list, the section and the layout change in one turn, the strip is rebuilt once.
    _render = new RenderScheduler(this);
    connect(_render, &RenderScheduler::renderDue, this, &TerminalTabBar::_rebuild);
    // The three holders have different types and a braced list needs a single one, hence the casts
    // to their common base.
    for (const StateHolderBase* holder :
         {static_cast<const StateHolderBase*>(&_tabs), static_cast<const StateHolderBase*>(&_sidebarView),
          static_cast<const StateHolderBase*>(&_terminalLayout)})
        connect(holder, &StateHolderBase::changed, _render, &RenderScheduler::request);
    // A theme switch draws the chips' icons again in the new colours.
    if (ThemeScope* scope = ThemeScope::nearest(this)) {
        connect(scope, &ThemeScope::themeChanged, this, [this] {
            // The colours are not part of a Chip, so the comparison in _rebuild would find nothing
            // changed and keep the old icons. Emptying the remembered list makes it differ
            // whenever there are chips to draw.
            _chips.clear();
            _render->request();
        });
    }
    // Comes after renderDue is connected, since the first strip is drawn through that signal.
    _render->renderNow();
}

// Works in two halves: first it describes the chips that should exist, then, if that description
// is new, it replaces the widgets. The bar's visibility and the layout button are brought up to
// date in between, on each run.
void TerminalTabBar::_rebuild()
{
    const TabsState& state = _tabs.state();
    const Section view = _sidebarView.value();
    const QString layout = _terminalLayout.value();
    const bool grid = layout == QLatin1String("grid");
    // These ids are what setActiveTab receives for the chips that are not tabs. chooseLayout
    // builds the same "grid-" id, so the two places must agree.
    const QString contentId = QStringLiteral("content-") + sectionToText(view);
    const QString gridId = QStringLiteral("grid-") + sectionToText(view);

    QList<Chip> chips;
    bool anyTab = false;
    for (const TerminalTab& tab : state.tabs)
        anyTab = anyTab || tab.group == view;
    // With two terminals and one SFTP tab under hosts, the tabs layout gives four chips: Hosts and
    // the three tabs. The grid layout gives three: Hosts, Grid and the SFTP tab, because the
    // terminals are then reached through the Grid chip. A section without tabs gets no chips and
    // the bar hides.
    if (anyTab) {
        chips << Chip{contentId, view == Section::hosts ? QStringLiteral("Hosts") : sectionToText(view),
                      state.activeTabId == contentId, false, false};
        if (view == Section::hosts && grid)
            chips << Chip{gridId, QStringLiteral("Grid"), state.activeTabId == gridId, false, false};
        for (const TerminalTab& tab : state.tabs) {
            const bool sftp = tab.type == TabKind::sftp;
            if (tab.group != view || (grid && !sftp))
                continue;
            chips << Chip{tab.id, tab.title, state.activeTabId == tab.id, true, sftp};
        }
    }
    setVisible(anyTab);

    const QString layoutTip = QStringLiteral("Terminal layout");
    // Set before the early return below, because the layout can change while the chips stay equal,
    // as in a section other than hosts that holds just SFTP tabs.
    _layoutButton->setText(QString(QChar(grid ? kGridIcon : kTabsIcon)));
    _layoutButton->setToolTip(layoutTip);
    _layoutButton->setAccessibleName(layoutTip);
    // The count tells the first run from later ones: a finished rebuild leaves at least the
    // stretch in the row, so an empty layout means that nothing has been built yet, even if both
    // lists are empty.
    if (chips == _chips && _rowLayout->count() > 0)
        return;
    _chips = chips;

    // Keep the focused chip focused across the rebuild when it is still there.
    QString focusedId;
    if (QWidget* focused = focusWidget(); focused && _row->isAncestorOf(focused))
        focusedId = focused->property("chipId").toString() + focused->property("chipPart").toString();
    while (QLayoutItem* item = _rowLayout->takeAt(0)) {
        // Later: the pressed chip may be the one going. Out of the bar at once, so nothing finds it.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that does not delete its widget, which
        // is why the widget is dealt with separately. The stretch has no widget.
        delete item;
    }
    // The click handlers capture this reference, which binds them to the notifier itself and not
    // to a local variable, so they stay valid after this method returns for as long as the
    // notifier lives.
    TabsNotifier& tabs = _tabs;
    const AppTheme theme = ThemeScope::themeOf(this);
    for (const Chip& chip : std::as_const(_chips)) {
        auto* cell = new QWidget(_row);
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(0, 0, 0, 0);
        cellRow->setSpacing(0);
        auto* button = new QToolButton(cell);
        button->setObjectName(QStringLiteral("chip-") + chip.id);
        button->setProperty("role", "chip");
        button->setProperty("selected", chip.selected);
        button->setProperty("chipId", chip.id);
        button->setText(chip.title);
        button->setAccessibleName(chip.title);
        button->setToolTip(chip.title);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setFixedHeight(kHeight - 2);
        button->setCheckable(true);
        toggleByClick(button); // a reader's Toggle activates the tab as a click does
        button->setChecked(chip.selected);
        // Tabs show a folder or a terminal, the Grid chip shows the grid glyph, and the section's
        // content chip has text alone.
        if (chip.closable || chip.id.startsWith(QLatin1String("grid-"))) {
            const char16_t icon = chip.closable ? (chip.sftpIcon ? kFolderIcon : kTerminalIcon) : kGridIcon;
            button->setIcon(chipIcon(icon, chip.selected ? theme.colors.accent : mutedColor(theme)));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        button->installEventFilter(this); // Enter presses it, like Space
        // Copied for the handlers, because the chip belongs to _chips, which a later rebuild
        // replaces while this button may still exist.
        const QString id = chip.id;
        // The click's toggle would uncheck the active tab's chip, which nothing renders again: a chosen chip stays
        // checked, the others follow the tab list.
        connect(button, &QToolButton::clicked, this, [&tabs, id, button] {
            button->setChecked(true);
            tabs.setActiveTab(id);
        });
        cellRow->addWidget(button);
        if (chip.closable) {
            auto* close = new QToolButton(cell);
            close->setObjectName(QStringLiteral("chip-close-") + chip.id);
            close->setProperty("role", "chipClose");
            close->setProperty("variant", "icon"); // the style sheet's icon font
            close->setProperty("chipId", chip.id);
            close->setProperty("chipPart", QStringLiteral("close"));
            close->setFont(iconFont(14));
            close->setText(QString(QChar(MaterialIcon::close)));
            close->setToolTip(QStringLiteral("Close ") + chip.title);
            close->setAccessibleName(QStringLiteral("Close ") + chip.title);
            close->setFocusPolicy(Qt::StrongFocus);
            close->setFixedSize(22, 22);
            close->installEventFilter(this);
            // Removing the tab changes the list and so leads to a rebuild that takes this very
            // button away; deleteLater above keeps it alive until its click has been handled.
            connect(close, &QToolButton::clicked, this, [&tabs, id] { tabs.removeTab(id); });
            cellRow->addWidget(close);
            cellRow->addSpacing(4);
        }
        _rowLayout->addWidget(cell);
        // Looks at both buttons of the new cell. If the focused tab has gone, nothing matches and
        // no chip is given the focus.
        if (!focusedId.isEmpty()) {
            for (QToolButton* b : cell->findChildren<QToolButton*>()) {
                if (b->property("chipId").toString() + b->property("chipPart").toString() == focusedId)
                    b->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    // Keeps the chips to the left, and leaves the row non-empty even without chips, which the
    // early return above counts on.
    _rowLayout->addStretch(1);
}

bool TerminalTabBar::eventFilter(QObject* watched, QEvent* event)
{
    // The chips and their close controls take Enter as well as Space, wherever the bar is shown.
    if (EnterPressesButtons::press(watched, event))
        return true;
    return QFrame::eventFilter(watched, event);
}

// The menu is a child of the bar and would live as long as it does, so a caller that shows it
// should arrange its deletion, as the layout button does.
QMenu* TerminalTabBar::makeLayoutMenu()
{
    const AppTheme theme = ThemeScope::themeOf(this);
    const QString current = _terminalLayout.value();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("terminal-layout-menu"));
    menu->setAccessibleName(QStringLiteral("Terminal layout"));
    for (const auto& [label, value, icon] : {std::tuple{QStringLiteral("Grid"), QStringLiteral("grid"), kGridIcon},
                                             std::tuple{QStringLiteral("Tabs"), QStringLiteral("tabs"), kTabsIcon}}) {
        const bool isCurrent = current == value;
        QAction* action = menu->addAction(chipIcon(icon, isCurrent ? theme.colors.accent : mutedColor(theme)), label);
        action->setCheckable(true);
        action->setChecked(isCurrent);
        action->setData(value);
        // triggered also fires for the entry that is already checked, so choosing Grid again while
        // a tab is active still brings the grid up.
        connect(action, &QAction::triggered, this, [this, value] { chooseLayout(value); });
    }
    return menu;
}

// Stores the layout, then makes sure that what is active can be shown in it: the section's grid
// for "grid", one of the section's own tabs otherwise.
void TerminalTabBar::chooseLayout(const QString& layout)
{
    _terminalLayout.set(layout);
    TabsNotifier& tabs = _tabs;
    const Section view = _sidebarView.value();
    if (layout == QLatin1String("grid")) {
        tabs.setActiveTab(QStringLiteral("grid-") + sectionToText(view));
        return;
    }
    const TabsState& state = tabs.state();
    // Ends as the last tab of the section in list order: with tabs a and b and the grid active, b
    // becomes active; with a active, the loop returns and a stays. It is a copy, so it does not
    // depend on the list that setActiveTab changes.
    QString last;
    for (const TerminalTab& tab : state.tabs) {
        if (tab.group != view)
            continue;
        if (tab.id == state.activeTabId)
            return; // the active tab is one of the section's: it stays
        last = tab.id;
    }
    // A section without tabs leaves the active id as it was.
    if (!last.isEmpty())
        tabs.setActiveTab(last);
}

} // namespace korvane
