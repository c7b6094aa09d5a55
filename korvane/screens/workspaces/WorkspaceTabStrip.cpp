/*
 * Builds the strip's fixed widgets once, then matches its tabs against each state passed to
 * setInputs: a tab is looked up by workspace id, reused or created, wired again with the fresh
 * workspace value and handed to the scrollable row in list order. _tabs and _order are refilled
 * together, so tabs() can turn the ordered ids back into widgets. Taps, the close button and the
 * context menu end in the callbacks held in _actions, where an empty callback makes the control do
 * nothing. The menu outlives the call that opens it, so its entries reach the strip through a
 * guarded pointer.
 */
#include "screens/workspaces/WorkspaceTabStrip.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/workspaces/ScrollableTabRow.h"
#include "screens/workspaces/StripTab.h"
#include "screens/workspaces/TabActionDivider.h"
#include "screens/workspaces/WorkspaceStripLook.h"
#include "services/FailureBoundary.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/IconKit.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace korvane {

namespace {

// The add button's plus, 18 pixels in the strip's text colour.
QIcon addIcon(bool dark)
{
    // The application's ratio is the highest among the screens, so the glyph has enough pixels on
    // each of them; without an application object it falls back to 1.0.
    return glyphIcon(strip::Glyph::plus, strip::themeFor(dark).colors.text, 18, 18,
                     qApp ? qApp->devicePixelRatio() : 1.0);
}

} // namespace

WorkspaceTabStrip::WorkspaceTabStrip(SentryReporter& reporter, Actions actions, QWidget* parent)
    : QWidget(parent)
    , _reporter(reporter)
    , _actions(std::move(actions))
{
    setObjectName(QStringLiteral("workspace-tab-strip"));
    setFixedHeight(36);
    // _dark is still false here, so the strip starts out light. setInputs relies on that: it
    // reapplies the palette only when the flag differs from _dark.
    strip::applyTheme(this, _dark);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* layout = new QHBoxLayout(this);
    // The 1 px bottom margin keeps the children off the lowest pixel row, which leaves 35 of the
    // 36 px to them.
    layout->setContentsMargins(0, 0, 0, 1);
    layout->setSpacing(0);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("workspace-loading"));
    // A range of 0 to 0 is what turns the bar into Qt's busy indicator.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(2);
    _progress->setAccessibleName(QStringLiteral("Loading workspaces"));
    _progress->hide();
    _row = new ScrollableTabRow(12, _dark, this);
    _row->setObjectName(QStringLiteral("workspace-tab-row"));
    _divider = new TabActionDivider(this);
    _add = new QPushButton(t.addWorkspace(), this);
    _add->setObjectName(QStringLiteral("workspace-add"));
    _add->setProperty("variant", "outlined");
    _add->setAccessibleName(t.addWorkspace());
    _add->setFixedHeight(28);
    // The strip's compact button: the sheet's outlined look with a padding that fits 28 px.
    _add->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 12px; } QPushButton:focus { padding: 0px 11px; }"));
    _add->setAutoDefault(false);
    // The bar and the row have the same stretch, and setInputs shows just one of them at a time,
    // so the visible one takes the free width and the divider and button stay at the right end.
    layout->addWidget(_progress, 1, Qt::AlignVCenter);
    layout->addWidget(_row, 1);
    layout->addWidget(_divider, 0, Qt::AlignVCenter);
    layout->addWidget(_add, 0, Qt::AlignVCenter);
    layout->addSpacing(12);
    connect(_add, &QPushButton::clicked, this, [this] {
        if (_actions.add)
            _actions.add();
    });
    _add->setIcon(addIcon(_dark));
}

void WorkspaceTabStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The accessible name was set explicitly, so it does not follow the button's text and has to
    // be renewed along with it.
    const AppLocalizations& t = AppLocalizations::of(this);
    _add->setText(t.addWorkspace());
    _add->setAccessibleName(t.addWorkspace());
}

QList<StripTab*> WorkspaceTabStrip::tabs() const
{
    // QHash has no defined order; _order supplies the left-to-right sequence.
    QList<StripTab*> out;
    for (qint64 id : _order)
        out << _tabs.value(id);
    return out;
}

void WorkspaceTabStrip::setInputs(const WorkspacesState& state, bool dark)
{
    if (dark != _dark) {
        _dark = dark;
        strip::applyTheme(this, dark);
        _divider->setDark(dark);
        _row->setDark(dark);
        _add->setIcon(addIcon(dark));
        update();
    }
    const AppLocalizations& t = AppLocalizations::of(this);
    // A reload while workspaces are already listed keeps the tabs on show; the bar appears only
    // when there is nothing to list yet.
    const bool loading = state.isLoading && state.workspaces.isEmpty();
    _progress->setVisible(loading);
    _row->setVisible(!loading);

    const std::optional<Workspace> selected = state.selectedWorkspace();
    const bool deletable = state.workspaces.size() > 1;
    QHash<qint64, StripTab*> kept;
    QList<QWidget*> views;
    _order.clear();
    for (const Workspace& w : state.workspaces) {
        // take() removes the tab from _tabs, so whatever is left there after the loop belongs to
        // workspaces no longer listed. With tabs 1, 2, 3 and a state of 1, 3, 4, tabs 1 and 3 are
        // reused, 4 is created and 2 is left over.
        StripTab* tab = _tabs.take(w.id);
        if (!tab) {
            tab = new StripTab(strip::Glyph::workspace, 130, 220, this);
            tab->setObjectName(QStringLiteral("workspace-tab-%1").arg(w.id));
        }
        // The handlers below capture w and deletable by value. Without dropping the earlier ones,
        // a reused tab would run its action once per past setInputs call, with outdated
        // workspaces.
        tab->disconnect(this);
        tab->setDark(dark);
        tab->setCloseButton(t.deleteWorkspace(), deletable ? t.deleteWorkspace() : t.lastWorkspaceCannotBeDeleted(),
                            deletable);
        tab->setLabel(w.name);
        tab->setActive(selected && selected->id == w.id);
        connect(tab, &StripTab::tapped, this, [this, w] {
            if (_actions.select)
                _actions.select(w);
        });
        connect(tab, &StripTab::closeClicked, this, [this, w, deletable] {
            if (deletable && _actions.remove)
                _actions.remove(w);
        });
        connect(tab, &StripTab::menuRequested, this, [this, w, deletable](QPoint at) { _openMenu(w, deletable, at); });
        kept.insert(w.id, tab);
        views << tab;
        _order << w.id;
    }
    // Deletion is deferred because a tab's own signal can lead here, for example when its close
    // button removes the workspace; it also keeps the widget alive while setViews takes it out of
    // the row.
    for (StripTab* gone : std::as_const(_tabs))
        gone->deleteLater();
    _tabs = kept;
    _row->setViews(views);
}

void WorkspaceTabStrip::_openMenu(const Workspace& workspace, bool deletable, QPoint globalPosition)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // The entries copy the workspace and guard the strip: while the menu is open, setInputs may
    // drop the handler that owns the referenced workspace, or the strip itself may be destroyed.
    const QPointer<WorkspaceTabStrip> self(this);
    QList<ContextMenuItem> items{
        {t.rename(),
         [self, workspace] {
             if (self && self->_actions.rename)
                 self->_actions.rename(workspace);
         }},
        {t.delete_(),
         [self, workspace, deletable] {
             if (self && deletable && self->_actions.remove)
                 self->_actions.remove(workspace);
         },
         true, false, deletable},
    };
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.tabMenu"),
                showContextMenu(this, globalPosition, std::move(items)));
}

void WorkspaceTabStrip::paintEvent(QPaintEvent*)
{
    strip::paint(this, _dark);
}

} // namespace korvane
