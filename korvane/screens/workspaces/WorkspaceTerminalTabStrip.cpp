/*
 * Keeps a row of tab buttons in step with inputs pushed in from outside and turns clicks into
 * calls on the handed-in actions. State flows one way: setInputs stores the workspace, its tabs,
 * the active id and the dark flag, and _render then rebuilds what is shown, as it also does when
 * the shared layout holder changes. A click does not alter the stored tabs or active id; the
 * result is expected back through setInputs. Which tabs appear, and which id follows a layout
 * switch, is decided by static functions that need no widget.
 */
#include "screens/workspaces/WorkspaceTerminalTabStrip.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/workspaces/WorkspaceGridRules.h"
#include "screens/workspaces/LocalTerminalView.h"
#include "screens/workspaces/ScrollableTabRow.h"
#include "screens/workspaces/StripTab.h"
#include "screens/workspaces/TabActionDivider.h"
#include "screens/workspaces/WorkspaceAddMenu.h"
#include "screens/workspaces/WorkspaceLayoutToggle.h"
#include "screens/workspaces/WorkspaceStripLook.h"
#include "services/FailureBoundary.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/PopupMenuAccess.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace korvane {

namespace {

const QString kContentWorkspaces = QStringLiteral("content-workspaces");

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a kind is added; the last return covers a value outside the enum.
char16_t tabGlyph(TabKind kind)
{
    switch (kind) {
    case TabKind::sftp:
        return strip::Glyph::sftp;
    case TabKind::browser:
        return strip::Glyph::browser;
    case TabKind::shell:
        return strip::Glyph::localShell;
    case TabKind::ssh:
        return strip::Glyph::sshTerminal;
    }
    return strip::Glyph::sshTerminal;
}

// False for an empty list, so a workspace without tabs has no Grid tab even in the grid layout.
bool hasTerminalTab(const std::vector<TerminalTab>& tabs)
{
    return std::any_of(tabs.begin(), tabs.end(), [](const TerminalTab& t) { return showsTerminal(t.type); });
}

} // namespace

// Builds the fixed controls and wires them, but does not render: until the first setInputs or
// layout change the Grid tab and the grid settings button stay hidden and no tab is listed.
WorkspaceTerminalTabStrip::WorkspaceTerminalTabStrip(SentryReporter& reporter, ValueHolder<QString>& layout,
                                                     Actions actions, QWidget* parent)
    : QWidget(parent)
    , _reporter(reporter)
    , _layout(layout)
    , _actions(std::move(actions))
{
    setObjectName(QStringLiteral("workspace-terminal-tab-strip"));
    setFixedHeight(34);
    strip::applyTheme(this, _dark);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* row = new QHBoxLayout(this);
    // The 1 px bottom margin keeps the child widgets off the line at the strip's lower edge.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    _gridTab = new StripTab(strip::Glyph::grid, 120, 240, this);
    _gridTab->setObjectName(QStringLiteral("workspace-grid-tab"));
    _gridTab->setLabel(t.grid());
    _gridTab->hide();
    _row = new ScrollableTabRow(0, _dark, this);
    _row->setObjectName(QStringLiteral("workspace-terminal-tab-row"));
    _divider = new TabActionDivider(this);
    _add = strip::glyphButton(strip::Glyph::plus, t.add(), 20, this);
    _add->setObjectName(QStringLiteral("workspace-add-menu-button"));
    markAsPopupButton(_add);
    _add->setFixedSize(30, 28);
    _toggle = new WorkspaceLayoutToggle(t, this);
    _gridButton = _toggle->gridButton();
    _tabsButton = _toggle->tabsButton();
    row->addWidget(_gridTab);
    // The only widget with a stretch factor: the tab row takes the spare width, which pushes the
    // controls after it to the right end.
    row->addWidget(_row, 1);
    row->addWidget(_divider, 0, Qt::AlignVCenter);
    row->addWidget(_add, 0, Qt::AlignVCenter);
    // Both the factory and the button it returns may be missing, so later uses of _gridSettings
    // test for null.
    if (_actions.gridSettingsButton) {
        _gridSettings = _actions.gridSettingsButton(this);
        if (_gridSettings) {
            _gridSettings->hide();
            row->addWidget(_gridSettings, 0, Qt::AlignVCenter);
        }
    }
    row->addSpacing(4);
    row->addWidget(_toggle, 0, Qt::AlignVCenter);
    row->addSpacing(6);

    // The workspace id is read at the time of the click, so this one connection keeps working
    // after setInputs changes the workspace.
    connect(_gridTab, &StripTab::tapped, this, [this] {
        if (_actions.select)
            _actions.select(gridId(_workspace.id));
    });
    connect(_add, &QToolButton::clicked, this, &WorkspaceTerminalTabStrip::_openAddMenu);
    connect(_gridButton, &QAbstractButton::clicked, this, [this] { setLayout(QStringLiteral("grid")); });
    connect(_tabsButton, &QAbstractButton::clicked, this, [this] { setLayout(QStringLiteral("tabs")); });
    connect(&_layout, &StateHolderBase::changed, this, &WorkspaceTerminalTabStrip::_render);
}

QString WorkspaceTerminalTabStrip::gridId(qint64 workspaceId)
{
    return workspaceGridId(workspaceId);
}

// For tabs a (ssh) and b (sftp), "grid" gives the Grid tab and [b], while "tabs" gives no Grid tab
// and [a, b]. With b alone, "grid" gives no Grid tab and [b]. The order of the input is kept.
WorkspaceTerminalTabStrip::Listing WorkspaceTerminalTabStrip::listing(const QString& layout,
                                                                      const std::vector<TerminalTab>& tabs)
{
    Listing out;
    out.gridShown = layout == QLatin1String("grid") && hasTerminalTab(tabs);
    const bool gridLayout = layout == QLatin1String("grid");
    for (const TerminalTab& tab : tabs) {
        if (gridLayout && showsTerminal(tab.type))
            continue;
        out.tabIds << tab.id;
    }
    return out;
}

// With a (ssh) then b (sftp), "grid" gives the grid id and "tabs" gives b. With b alone both give
// b, because a grid without a terminal has no tab to activate.
QString WorkspaceTerminalTabStrip::activeIdAfterSwitch(const QString& layout, qint64 workspaceId,
                                                       const std::vector<TerminalTab>& tabs)
{
    if (layout == QLatin1String("grid") && hasTerminalTab(tabs))
        return gridId(workspaceId);
    if (!tabs.empty())
        return tabs.back().id;
    return kContentWorkspaces;
}

QList<StripTab*> WorkspaceTerminalTabStrip::listedTabs() const
{
    // The ids come from listing because _tabs is a hash and has no order of its own; an id without
    // a view would give a null entry.
    QList<StripTab*> out;
    for (const QString& id : listing(_layout.value(), _tabList).tabIds)
        out << _tabs.value(id);
    return out;
}

QWidget* WorkspaceTerminalTabStrip::gridSettingsButton() const
{
    // isHidden asks whether the button itself was hidden, so the answer does not depend on the
    // strip or its window being on screen yet, as isVisible would.
    return _gridSettings && !_gridSettings->isHidden() ? _gridSettings : nullptr;
}

// Replaces all inputs together and then renders once, so _render does not see a new tab list with
// an old active id.
void WorkspaceTerminalTabStrip::setInputs(const Workspace& workspace, std::vector<TerminalTab> tabs,
                                          const QString& activeTabId, bool dark)
{
    _workspace = workspace;
    _tabList = std::move(tabs);
    _activeTabId = activeTabId;
    // Only the parts that _render does not theme are handled here; the Grid tab, the listed tabs
    // and the layout switch get the flag there each time.
    if (dark != _dark) {
        _dark = dark;
        strip::applyTheme(this, dark);
        _divider->setDark(dark);
        _row->setDark(dark);
        update();
    }
    _render();
}

// Reuses the view of every tab that is still listed, creates views for new ids and drops the rest,
// so a widget survives a change of title or active tab.
void WorkspaceTerminalTabStrip::_render()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    const Listing shown = listing(_layout.value(), _tabList);
    const QString grid = gridId(_workspace.id);
    const bool gridActive = shown.gridShown && _activeTabId == grid;

    _gridTab->setVisible(shown.gridShown);
    _gridTab->setDark(_dark);
    _gridTab->setActive(gridActive);
    if (_gridSettings)
        _gridSettings->setVisible(gridActive);
    _toggle->showLayout(_layout.value(), _dark);

    QHash<QString, StripTab*> kept;
    QList<QWidget*> views;
    for (const QString& id : shown.tabIds) {
        const auto it =
            std::find_if(_tabList.begin(), _tabList.end(), [&](const TerminalTab& x) { return x.id == id; });
        // The id was taken from this same list just above, so the search finds an entry.
        const TerminalTab& tab = *it;
        // take removes the view from the old map; whatever is left there after the loop belongs to
        // tabs no longer listed.
        StripTab* view = _tabs.take(id);
        if (!view) {
            view = new StripTab(tabGlyph(tab.type), 120, 240, this);
            view->setObjectName(QStringLiteral("workspace-terminal-tab-") + id);
        }
        // Reused views still carry the connections of the last render. Without this, a second
        // render would make one click run its action twice, and the menu would also open for the
        // old copy of the tab.
        view->disconnect(this);
        view->setDark(_dark);
        if (_actions.close)
            view->setCloseButton(t.close(), t.close(), true);
        view->setLabel(LocalTerminalView::shownTitle(tab, t));
        view->setActive(_activeTabId == id);
        connect(view, &StripTab::tapped, this, [this, id] {
            if (_actions.select)
                _actions.select(id);
        });
        connect(view, &StripTab::closeClicked, this, [this, id] {
            if (_actions.close)
                _actions.close(id);
        });
        // Captures the whole tab by value, since the reference points into _tabList, which the
        // next setInputs replaces.
        connect(view, &StripTab::menuRequested, this, [this, tab](QPoint at) { _openMenu(tab, at); });
        kept.insert(id, view);
        views << view;
    }
    // deleteLater rather than delete, because a render can be set off from inside a signal of the
    // very view that goes, such as its close click.
    for (StripTab* gone : std::as_const(_tabs))
        gone->deleteLater();
    _tabs = kept;
    _row->setViews(views);
}

void WorkspaceTerminalTabStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    const AppLocalizations& t = AppLocalizations::of(this);
    _gridTab->setLabel(t.grid());
    const std::initializer_list<std::pair<QAbstractButton*, QString>> named{
        {_add, t.add()}, {_gridButton, t.grid()}, {_tabsButton, t.tabs()}};
    // Tooltip and accessible name are set together, as these buttons show no text of their own.
    for (const auto& [button, name] : named) {
        button->setToolTip(name);
        button->setAccessibleName(name);
    }
}

void WorkspaceTerminalTabStrip::setLayout(const QString& layout)
{
    // A click toggles the pressed button; the highlight shows the layout in force until it changes.
    _toggle->showLayout(_layout.value(), _dark);
    if (_layout.value() == layout)
        return;
    // After the current frame: the layout, then the active id from the workspace's tabs at that moment.
    QTimer::singleShot(0, this, [this, layout] {
        // The layout goes first: its change signal runs _render. The id is then worked out from
        // the members as they are now, not as they were at the click, and the timer is dropped if
        // the strip is destroyed before it fires.
        _layout.set(layout);
        if (_actions.setActiveTab)
            _actions.setActiveTab(activeIdAfterSwitch(layout, _workspace.id, _tabList));
    });
}

void WorkspaceTerminalTabStrip::_openAddMenu()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // Turns a member of Actions into a menu callback. The action is looked up when the entry is
    // chosen, an unset one does nothing, and the guarded pointer covers a strip destroyed while
    // the menu is open.
    auto runner = [this](std::function<void()> WorkspaceTerminalTabStrip::Actions::*member) {
        const QPointer<WorkspaceTerminalTabStrip> self(this);
        return [self, member] {
            if (self && (self->_actions.*member))
                (self->_actions.*member)();
        };
    };
    QList<WorkspaceAddMenu::Entry> entries{
        {QStringLiteral("localTerminal"), strip::Glyph::localShell, t.openLocalTerminal(), t.localTerminalDescription(),
         runner(&Actions::addLocalShell)},
        {QStringLiteral("ssh"), strip::Glyph::sshTerminal, t.openSsh(), t.sshTerminalDescription(),
         runner(&Actions::addSsh)},
        {QStringLiteral("sftp"), strip::Glyph::sftp, t.openSftp(), t.sftpDescription(), runner(&Actions::addSftp)},
    };
    auto* menu = new WorkspaceAddMenu(std::move(entries), _dark, _add);
    menu->popupBelow(_add);
}

void WorkspaceTerminalTabStrip::_openMenu(const TerminalTab& tab, QPoint globalPosition)
{
    // Without either action the menu would be empty, so none is opened.
    if (!_actions.rename && !_actions.remove)
        return;
    const AppLocalizations& t = AppLocalizations::of(this);
    const QPointer<WorkspaceTerminalTabStrip> self(this);
    QList<ContextMenuItem> items;
    if (_actions.rename)
        items.append({t.rename(), [self, tab] {
                          if (self && self->_actions.rename)
                              self->_actions.rename(tab);
                      }});
    if (_actions.remove)
        items.append({t.delete_(),
                      [self, tab] {
                          if (self && self->_actions.remove)
                              self->_actions.remove(tab);
                      },
                      true});
    // The menu is a coroutine that outlasts this call; runDetached lets it run on and takes the
    // reporter and the two names for a failure.
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.terminalTabMenu"),
                showContextMenu(this, globalPosition, std::move(items)));
}

void WorkspaceTerminalTabStrip::paintEvent(QPaintEvent*)
{
    strip::paint(this, _dark);
}

} // namespace korvane
