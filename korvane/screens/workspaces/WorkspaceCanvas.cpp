/*
 * Shows the selected workspace by moving live tab views between a lender, a single slot and grid
 * cards. State changes request a render; _render() computes the plan, picks the stack page,
 * returns views that are no longer needed and then borrows the ones to show, leaving card
 * placement to _layoutGrid(). _borrowed records which views are held here, and _borrow() and
 * _giveBack() keep it in step with the lender. User actions change the shared state on a later
 * turn, and the next render picks up the result. The factory at the end builds the views for shell
 * and browser tabs.
 */
#include "screens/workspaces/WorkspaceCanvas.h"

#include "screens/home/HomeSections.h"
#include "screens/workspaces/LocalTerminalView.h"
#include "screens/workspaces/WorkspaceBrowserView.h"
#include "screens/workspaces/WorkspaceTerminalFrame.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "services/SentryReporter.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/terminal/SshTabView.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace korvane {

namespace {

constexpr char16_t kErrorIcon = MaterialIcon::error;
constexpr char16_t kWorkspacesIcon = MaterialIcon::viewModule;
constexpr char16_t kTerminalIcon = MaterialIcon::terminal;

} // namespace

// _viewsAlive is null from the start when the lender is not a QObject, and the destructor then
// takes the same path as for a lender that has already gone. The pages are all built before the
// first render, which writes into them.
WorkspaceCanvas::WorkspaceCanvas(ProviderRegistry& registry, TabViewLender& views, QWidget* parent)
    : QWidget(parent)
    , _views(views)
    , _viewsAlive(dynamic_cast<QObject*>(&views))
    , _workspaces(registry.read(workspacesProvider))
    , _tabs(registry.read(tabsProvider))
    , _layout(registry.read(hostTerminalLayoutProvider))
    , _expanded(registry.read(workspaceExpandedTerminalProvider))
{
    setObjectName(QStringLiteral("workspace-canvas"));
    setAutoFillBackground(true);
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    _progress = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(_progress);
    auto* bar = new QProgressBar(_progress);
    bar->setObjectName(QStringLiteral("workspace-loading"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    progressColumn->addStretch(1);
    progressColumn->addWidget(bar, 0, Qt::AlignCenter);
    progressColumn->addStretch(1);

    _message = new QWidget(this);
    _message->setObjectName(QStringLiteral("workspace-empty-message"));
    auto* column = new QVBoxLayout(_message);
    column->setSpacing(8);
    _messageIcon = new QLabel(_message);
    _messageIcon->setObjectName(QStringLiteral("workspace-empty-icon"));
    _messageIcon->setFont(iconFont(30));
    _messageTitle = new QLabel(_message);
    _messageTitle->setObjectName(QStringLiteral("workspace-empty-title"));
    _messageText = new QLabel(_message);
    _messageText->setObjectName(QStringLiteral("workspace-empty-text"));
    _messageText->setWordWrap(true);
    column->addStretch(1);
    for (QLabel* label : {_messageIcon, _messageTitle, _messageText}) {
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    column->addStretch(1);

    _single = new QWidget(this);
    _single->setObjectName(QStringLiteral("workspace-surface-slot"));
    auto* singleLayout = new QVBoxLayout(_single);
    singleLayout->setContentsMargins(0, 0, 0, 0);

    _gridArea = new QScrollArea(this);
    _gridArea->setObjectName(QStringLiteral("workspace-grid"));
    _gridArea->setFrameShape(QFrame::NoFrame);
    // A bar that is always present keeps the viewport width independent of how tall the cards are.
    _gridArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _gridArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // _layoutGrid() sizes the inner widget and places the cards by coordinates, so the scroll area
    // must not resize it.
    _gridArea->setWidgetResizable(false);
    // Made without a parent because setWidget() below hands ownership to the scroll area.
    _gridInner = new QWidget;
    _gridInner->setObjectName(QStringLiteral("workspace-grid-cards"));
    _gridArea->setWidget(_gridInner);

    for (QWidget* page : {_progress, _message, _single, static_cast<QWidget*>(_gridArea)})
        _stack->addWidget(page);

    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &WorkspaceCanvas::_render);
    // All four holders feed one scheduler, so an action that changes several of them, such as
    // closeTab(), needs no render of its own for each change.
    for (StateHolderBase* holder : std::initializer_list<StateHolderBase*>{&_workspaces, &_tabs, &_layout, &_expanded})
        connect(holder, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    _applyTheme();
    // Rendering at once gives plan() and the stack their real content before the constructor
    // returns.
    _renderer->renderNow();
}

WorkspaceCanvas::~WorkspaceCanvas()
{
    // The views belong to the home screen: back to its hidden holder before this canvas goes (unless the
    // holder went first, as the whole screen goes).
    if (!_viewsAlive)
        return;
    // The keys are copied first because _giveBack() removes entries from _borrowed.
    const QStringList ids = _borrowed.keys();
    for (const QString& id : ids)
        _giveBack(id);
}

void WorkspaceCanvas::setGridMetrics(const WorkspaceGridMetrics& metrics)
{
    _metrics = metrics;
    _renderer->request();
}

QWidget* WorkspaceCanvas::shownView(const QString& tabId) const
{
    return _borrowed.value(tabId);
}

QFrame* WorkspaceCanvas::card(const QString& tabId) const
{
    return _cards.value(tabId);
}

// Passing no tab collapses the grid to all its cards. The workspace is read now, not when the
// timer fires, so a switch in between cannot send the change to another workspace. The delay lets
// the button's click finish before its view is moved, and the timer is dropped if the canvas is
// destroyed first.
void WorkspaceCanvas::setExpandedTab(std::optional<QString> tabId)
{
    const std::optional<qint64> workspace = _plan.workspaceId;
    if (!workspace)
        return;
    QTimer::singleShot(0, this, [this, workspace, tabId] {
        _expanded.set(withExpandedTerminal(_expanded.value(), *workspace, tabId));
    });
}

// Also clears the workspace's expanded entry, so the remaining cards return to the full grid. The
// tab is removed even when no workspace is selected; only the expansion step needs one.
void WorkspaceCanvas::closeTab(const QString& tabId)
{
    const std::optional<qint64> workspace = _plan.workspaceId;
    QTimer::singleShot(0, this, [this, workspace, tabId] {
        _tabs.removeTab(tabId);
        if (workspace)
            _expanded.set(withExpandedTerminal(_expanded.value(), *workspace, std::nullopt));
    });
}

void WorkspaceCanvas::_toggleExpanded(const QString& tabId)
{
    if (_plan.content != WorkspaceCanvasPlan::Content::grid || !_borrowed.contains(tabId))
        return; // a late request from a view no longer in this grid
    // Compares with the expansion laid out last: with "a" expanded, a request from "a" collapses
    // the grid, while one from "b" expands "b".
    setExpandedTab(_geometry.expandedId == tabId ? std::nullopt : std::optional<QString>(tabId));
}

// Returns the view already held, or asks the lender for it. The result is null when the tab has
// left the state or the lender has no view, so callers must check it. A held view that was
// destroyed reads as null through its QPointer and is asked for again.
QWidget* WorkspaceCanvas::_borrow(const QString& tabId)
{
    if (QWidget* view = _borrowed.value(tabId))
        return view;
    const auto& tabs = _tabs.state().tabs;
    const auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    if (it == tabs.end())
        return nullptr;
    QWidget* view = _views.lendView(*it);
    if (view)
        _borrowed.insert(tabId, view);
    return view;
}

// The entry leaves _borrowed before anything else, so shownView() no longer reports the view. The
// lender is told even when the view itself has been destroyed.
void WorkspaceCanvas::_giveBack(const QString& tabId)
{
    QPointer<QWidget> view = _borrowed.take(tabId);
    if (view)
        _place(view, tabId, false, false); // no card controls in the hidden holder
    _views.takeBack(tabId);
}

// Runs on every render and layout, so it has to be repeatable: the frame's actions are simply
// replaced, while the SSH view's signal is connected once. Views of other kinds, such as the
// browser view, get no card controls.
void WorkspaceCanvas::_place(QWidget* view, const QString& tabId, bool inCard, bool expanded)
{
    if (inCard)
        _revealWhenFailed(tabId, view);
    if (auto* frame = qobject_cast<WorkspaceTerminalFrame*>(view)) {
        if (!inCard) {
            frame->setCardActions({}, {}, false);
            return;
        }
        // The callbacks are stored in the frame, which belongs to the lender and can outlive this
        // canvas, hence the guarded pointer.
        const QPointer<WorkspaceCanvas> self(this);
        frame->setCardActions(
            [self, tabId] {
                if (self)
                    self->closeTab(tabId);
            },
            [self, tabId] {
                if (self)
                    self->_toggleExpanded(tabId);
            },
            expanded);
        return;
    }
    if (auto* ssh = qobject_cast<SshTabView*>(view)) {
        ssh->setInHostGrid(inCard);
        ssh->setExpandControl(inCard, expanded);
        // The map remembers the view and not just the tab, so a view remade under the same tab id
        // is connected again, while the same view never toggles twice for one click.
        if (_expandHooked.value(tabId) != ssh) {
            _expandHooked.insert(tabId, ssh);
            connect(ssh, &SshTabView::toggleExpandRequested, this, [this, tabId] { _toggleExpanded(tabId); });
        }
    }
}

// Completes the focus that _render() put off because the canvas was hidden. The flag is cleared
// first, so later shows leave the focus alone.
void WorkspaceCanvas::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_focusWhenShown)
        return;
    _focusWhenShown = false;
    if (QWidget* view = shownView(_singleId))
        _focus(view);
}

// A frame or tab view is only a container, so the focus goes to the terminal inside it. A frame
// with some other body falls through to the plain setFocus() at the end.
void WorkspaceCanvas::_focus(QWidget* view)
{
    if (auto* frame = qobject_cast<WorkspaceTerminalFrame*>(view)) {
        if (auto* local = qobject_cast<LocalTerminalView*>(frame->body())) {
            local->focusTerminal();
            return;
        }
    }
    if (auto* ssh = qobject_cast<SshTabView*>(view)) {
        ssh->focusTerminal();
        return;
    }
    view->setFocus();
}

// The plan is computed once and kept in _plan, which the actions, the resize handler and
// _layoutGrid() read until the next render. Texts are looked up each time, so a message page
// follows the language in force when it is rendered.
void WorkspaceCanvas::_render()
{
    using Content = WorkspaceCanvasPlan::Content;
    const TabsState& tabs = _tabs.state();
    _plan = workspaceCanvasPlan(_workspaces.state(), tabs, _layout.value() == QLatin1String("grid"));
    const AppLocalizations& l = AppLocalizations::of(this);
    const auto message = [&](char16_t icon, const QString& title, const QString& text) {
        _messageIcon->setText(QString(QChar(icon)));
        _messageTitle->setText(title);
        _messageText->setText(text);
        _stack->setCurrentWidget(_message);
    };
    switch (_plan.content) {
    case Content::loading:
        _stack->setCurrentWidget(_progress);
        break;
    case Content::loadFailed:
        message(kErrorIcon, l.unableToLoadWorkspaces(), _plan.error.value_or(QString()));
        break;
    case Content::noWorkspaces:
        message(kWorkspacesIcon, l.noWorkspaces(), l.createWorkspaceToGroupTabs());
        break;
    case Content::emptyWorkspace:
        message(kTerminalIcon, l.noTerminalsInWorkspace(), l.startHostChooseWorkspace());
        break;
    case Content::grid:
        _stack->setCurrentWidget(_gridArea);
        break;
    case Content::single:
        _stack->setCurrentWidget(_single);
        break;
    }
    // Forgetting the last grid makes the next one count as new, so coming back to it does not
    // scroll to a card as though its tab had just joined.
    if (_plan.content != Content::grid) {
        _geometry = {};
        _gridWorkspace.reset();
        _gridIds.clear();
    }
    // Give back first what is no longer shown here, then take what is.
    QStringList wanted;
    if (_plan.content == Content::single)
        wanted = {_plan.shownTabId};
    const QStringList held = _borrowed.keys();
    for (const QString& id : held) {
        // Grid tabs are kept here even if their card will be hidden; _layoutGrid() returns those
        // once the geometry is known.
        if (!wanted.contains(id) && !(_plan.content == Content::grid && _plan.gridTabIds.contains(id)))
            _giveBack(id);
    }
    if (_plan.content == Content::grid) {
        _layoutGrid();
    } else {
        // Deletion must be deferred: when the grid gives way to a single tab, that tab's view is
        // still a child of its card. It is moved into the slot further down, before the card is
        // destroyed; deleting the card at once would destroy the view with it.
        for (auto it = _cards.begin(); it != _cards.end(); ++it)
            it.value()->deleteLater();
        _cards.clear();
    }
    if (_plan.content == Content::single) {
        QWidget* view = _borrow(_plan.shownTabId);
        if (view) {
            _place(view, _plan.shownTabId, false, false);
            if (view->parentWidget() != _single) {
                view->setParent(_single);
                _single->layout()->addWidget(view);
            }
            // setParent() hides a widget, so a moved view has to be shown explicitly.
            view->show();
            // Only a change of tab moves the keyboard focus; a render for any other reason leaves
            // it where the user put it. While the canvas is hidden, the focus waits for
            // showEvent().
            if (_singleId != _plan.shownTabId) {
                _focusWhenShown = !isVisible();
                if (isVisible())
                    _focus(view);
            }
        }
        _singleId = _plan.shownTabId;
    } else {
        // With the id cleared, returning from a grid or a message to the same tab counts as newly
        // shown and focuses it again.
        _singleId.clear();
        _focusWhenShown = false;
    }
}

// Places the cards from the plan already in _plan, so a resize can call it without a full render.
// It first drops stale cards, then places or hides the current ones, and sizes the inner widget
// before any scrolling.
void WorkspaceCanvas::_layoutGrid()
{
    if (_plan.content != WorkspaceCanvasPlan::Content::grid || !_plan.workspaceId)
        return;
    _geometry = workspaceGridGeometry(_plan.gridTabIds, width(), height(), _metrics,
                                      _expanded.value().value(*_plan.workspaceId));
    // Cards of tabs that left the grid go; their views were given back already.
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!_plan.gridTabIds.contains(it.key())) {
            it.value()->deleteLater();
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    for (const WorkspaceGridCard& spec : std::as_const(_geometry.cards)) {
        if (spec.hidden) {
            // Another card is expanded: this one's view waits, alive, in the hidden holder.
            if (QFrame* frame = _cards.value(spec.tabId))
                frame->hide();
            // Returning the view also removes its card controls; the empty frame stays in _cards
            // and is filled again when the card reappears.
            if (_borrowed.contains(spec.tabId))
                _giveBack(spec.tabId);
            continue;
        }
        QFrame* frame = _cards.value(spec.tabId);
        if (!frame) {
            frame = new QFrame(_gridInner);
            frame->setObjectName(QStringLiteral("workspace-card-") + spec.tabId);
            frame->setProperty("role", QStringLiteral("workspaceCard"));
            auto* inner = new QVBoxLayout(frame);
            // The margin leaves one pixel of the card around the view: a card of 300 by 200 holds
            // a view of 298 by 198.
            inner->setContentsMargins(1, 1, 1, 1);
            _cards.insert(spec.tabId, frame);
        }
        // Positions are rounded to the nearest pixel and sizes are cut down, so a card is never
        // larger than computed: x 345.67 and width 333.33 become 346 and 333.
        frame->setGeometry(int(std::lround(spec.x)), int(std::lround(spec.y)), int(std::floor(spec.width)),
                           int(std::floor(spec.height)));
        if (QWidget* view = _borrow(spec.tabId)) {
            _place(view, spec.tabId, true, spec.expanded);
            // Reparenting only on a real move spares a view that is already in its card from being
            // hidden and shown again on each resize.
            if (view->parentWidget() != frame) {
                view->setParent(frame);
                frame->layout()->addWidget(view);
            }
            view->show();
        }
        frame->show();
    }
    // The loop above touches no frame when the geometry has no cards, so the existing ones are
    // hidden here and kept for a later layout.
    if (_geometry.cards.isEmpty()) {
        for (QFrame* frame : std::as_const(_cards))
            frame->hide();
    }
    const int viewportWidth = _gridArea->viewport()->width();
    // The height is rounded up so that the last part of a pixel can still be reached: 812.3
    // becomes 813. This must come before _reveal(), which scrolls within the new size.
    _gridInner->resize(viewportWidth, int(std::ceil(_geometry.contentHeight)));
    // A tab that joined the grid shown is scrolled into view (the last one, when several came at once).
    const bool sameGrid = _gridWorkspace == _plan.workspaceId;
    QString joined;
    for (const QString& id : std::as_const(_plan.gridTabIds)) {
        // With "a" and "b" laid out before and "a", "b", "c" planned now, joined becomes "c". A
        // different workspace leaves it empty, so switching workspaces does not scroll.
        if (sameGrid && !_gridIds.contains(id))
            joined = id;
    }
    _gridWorkspace = _plan.workspaceId;
    _gridIds = _plan.gridTabIds;
    if (!joined.isEmpty())
        _reveal(joined);
}

void WorkspaceCanvas::_reveal(const QString& tabId)
{
    QFrame* frame = _cards.value(tabId);
    // isHidden() asks whether the card itself was hidden, as when another is expanded; isVisible()
    // would also be false while the whole canvas is not on screen.
    if (_plan.content != WorkspaceCanvasPlan::Content::grid || !frame || frame->isHidden())
        return;
    _gridArea->ensureWidgetVisible(frame, 0, kWorkspaceGridMarginTop);
}

// The connection stays after the view goes back to the lender, which does no harm because
// _reveal() ignores tabs without a shown card. A new view under the same tab id is hooked again.
void WorkspaceCanvas::_revealWhenFailed(const QString& tabId, QWidget* view)
{
    if (_failureHooked.value(tabId) == view)
        return;
    _failureHooked.insert(tabId, view);
    QObject* source = view;
    // For a framed view the failure signal comes from the terminal in the frame. Another kind of
    // body makes source null, and both casts below then connect nothing.
    if (auto* frame = qobject_cast<WorkspaceTerminalFrame*>(view))
        source = qobject_cast<LocalTerminalView*>(frame->body());
    if (auto* ssh = qobject_cast<SshTabView*>(source))
        connect(ssh, &SshTabView::failed, this, [this, tabId] { _reveal(tabId); });
    else if (auto* local = qobject_cast<LocalTerminalView*>(source))
        connect(local, &LocalTerminalView::failed, this, [this, tabId] { _reveal(tabId); });
}

// The inner widget and the viewport get the palette explicitly, so the area around and between the
// cards has the same background as the canvas.
void WorkspaceCanvas::_applyTheme()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ThemeScope::themeOf(this).colors.background);
    setPalette(palette);
    _gridInner->setAutoFillBackground(true);
    _gridInner->setPalette(palette);
    _gridArea->viewport()->setPalette(palette);
}

void WorkspaceCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Runs directly instead of through the scheduler, so the cards follow the new size within the
    // same event. The other pages are sized by the stacked layout.
    if (_plan.content == WorkspaceCanvasPlan::Content::grid)
        _layoutGrid();
}

void WorkspaceCanvas::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new theme reaches the window's widgets as a style change (our own palette changes are not one).
    if (event->type() == QEvent::StyleChange) {
        _applyTheme();
        _renderer->request();
    }
}

// The returned function keeps references to the registry and the tabs but its own copy of
// `others`. An empty `others` gives null for the tab kinds not handled here.
TabViewFactory workspaceTabViewFactory(ProviderRegistry& registry, TerminalTabs& tabs, TabViewFactory others)
{
    return [&registry, &tabs, others](const TerminalTab& tab, QWidget* parent) -> QWidget* {
        if (tab.type != TabKind::shell && tab.type != TabKind::browser)
            return others ? others(tab, parent) : nullptr;
        // Covers the assistant panel as well as the terminal and the browser view: an exception
        // from any of these steps ends in the failure view, not in the caller.
        try {
            if (tab.type == TabKind::browser)
                return new WorkspaceBrowserView(registry, tab, parent);
            TerminalCommandRegistry& commands = tabs.commands;
            auto* terminal = new LocalTerminalView(registry, commands, tab);
            auto* frame = new WorkspaceTerminalFrame(registry, commands, tab, AppLocalizations::of(parent).local(),
                                                     terminal, parent);
            // The local shell's assistant inserts through the tab's command inserter (it asks before a line break
            // runs a line) and runs no diagnostics. It is built inside the frame, where it finds the window's
            // texts and theme; the frame then places it beside the terminal.
            if (AiPanelMaker* panels = tabs.aiPanels()) {
                AiAgentPanelHooks hooks;
                // The hook holds the tab id by value and the command registry by reference, so it
                // finds the terminal through the registry and keeps no pointer to the frame or the
                // view.
                hooks.insertCommand = [&commands, id = tab.id](QString text) {
                    return commands.insertCommand(id, std::move(text));
                };
                frame->setAssistantPanel(panels->makeAiPanel(tab.id, std::move(hooks), frame));
            }
            return frame;
        } catch (...) {
            return terminalStartFailedView(registry, std::current_exception(), QStringLiteral("workspaces"),
                                           QStringLiteral("workspaces.createView"), parent);
        }
    };
}

} // namespace korvane
