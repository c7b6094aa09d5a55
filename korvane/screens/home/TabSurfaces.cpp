/*
 * Keeps the terminal view of each open tab alive while moving it between a hidden parking widget,
 * a single-tab layer and a scrolling grid. Each call of show first drops the views of closed tabs
 * and makes missing ones, then parks what is not lent, and last moves the wanted views into a
 * layer. The grid is laid out by hand from the ids and column limit stored by that call, and again
 * when the scroll area is resized. Lending marks a tab's id so that these steps pass its view over
 * until takeBack parks it.
 */
#include "screens/home/TabSurfaces.h"

#include "widgets/terminal/TabViewPlacement.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

namespace korvane {

TabSurfaces::TabSurfaces(TabViewFactory tabView, QWidget* parent)
    : QWidget(parent)
    , _tabView(std::move(tabView))
{
    setObjectName(QStringLiteral("tab-surfaces"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _parking = new QWidget(this);
    _parking->hide();
    _single = new QWidget(this);
    _single->setObjectName(QStringLiteral("tab-surface"));
    auto* singleLayout = new QVBoxLayout(_single);
    singleLayout->setContentsMargins(0, 0, 0, 0);
    // The grid scrolls vertically: its cells keep their width-to-height ratio, so a height too small for the
    // rows gives taller cells than the space shows.
    _grid = new QScrollArea(this);
    _grid->setObjectName(QStringLiteral("host-grid"));
    _grid->setFrameShape(QFrame::NoFrame);
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // _layoutGrid sets the size of the cells' widget itself; a resizable scroll area would
    // override it to fit the viewport.
    _grid->setWidgetResizable(false);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    _gridCells = new QWidget;
    _gridCells->setObjectName(QStringLiteral("host-grid-cells"));
    _grid->setWidget(_gridCells);
    _grid->installEventFilter(this);
    layout->addWidget(_single);
    layout->addWidget(_grid);
    _single->hide();
    _grid->hide();
}

void TabSurfaces::show(const TabsState& tabs, const HomeVisibility& visibility,
                       const std::optional<QString>& maxColumns)
{
    // A tab that left the list takes its view with it; every other tab keeps (or gets) exactly one.
    QSet<QString> open;
    for (const TerminalTab& tab : tabs.tabs)
        open.insert(tab.id);
    for (auto it = _views.begin(); it != _views.end();) {
        if (!open.contains(it.key())) {
            // deleteLater waits for the event loop, so a view whose own signal led to this call is
            // not destroyed under its feet. The view goes even if it is lent.
            if (it.value())
                it.value()->deleteLater();
            // With the id gone from _lent, a later takeBack for the closed tab does nothing.
            _lent.remove(it.key());
            it = _views.erase(it);
        } else {
            ++it;
        }
    }
    for (const TerminalTab& tab : tabs.tabs)
        _viewFor(tab);
    // Park every view but the lent ones, then move the shown ones into place.
    for (auto it = _views.cbegin(); it != _views.cend(); ++it) {
        const QPointer<QWidget>& view = it.value();
        if (_lent.contains(it.key()))
            continue;
        if (view && view->parent() != _parking)
            view->setParent(_parking);
        // Views need not implement TabViewPlacement; those that do are told they left the grid,
        // and _layoutGrid tells them again if they return to it.
        if (auto* placement = dynamic_cast<TabViewPlacement*>(view.data()))
            placement->setInHostGrid(false);
    }
    // Stored before the grid is shown, because showing and activating the layout can resize it,
    // and the event filter then runs _layoutGrid with these values.
    _gridIds = visibility.gridShown ? visibility.gridTabIds : QStringList{};
    _maxColumns = maxColumns;
    _single->hide();
    _grid->hide();
    _showing = false;
    if (visibility.gridShown) {
        _grid->show();
        layout()->activate(); // the grid's size, which its cells follow
        _layoutGrid();
        _showing = true;
        return;
    }
    for (const QString& id : visibility.visibleTabs) {
        if (QWidget* view = _lent.contains(id) ? nullptr : _views.value(id)) {
            // Reparenting hides a widget, so the view needs its own show() below. A view that was
            // here before left this layout when it was parked.
            view->setParent(_single);
            _single->layout()->addWidget(view);
            view->show();
            _single->show();
            _showing = true;
        }
    }
}

void TabSurfaces::_layoutGrid()
{
    constexpr int kGap = 10;
    QList<QWidget*> cells;
    for (const QString& id : std::as_const(_gridIds)) {
        if (QWidget* view = _lent.contains(id) ? nullptr : _views.value(id).data())
            cells << view;
    }
    // The ratio comes from the whole space the grid is given; when the cells are taller than that space, the
    // scroll bar takes its width from the cells, which keep the ratio.
    const QSize given = _grid->size();
    const GridGeometry geometry = hostGridGeometry(int(_gridIds.size()), given.width(), given.height(), _maxColumns);
    // No usable geometry, for example when the space is too small: the cells are hidden but kept,
    // and the next layout with room shows them again.
    if (geometry.columns <= 0 || cells.isEmpty()) {
        _gridCells->resize(0, 0);
        for (QWidget* view : std::as_const(cells))
            view->hide();
        return;
    }
    const int columns = geometry.columns;
    // Division rounded up: 3 cells in 2 columns give (3 + 2 - 1) / 2 = 2 rows.
    const int rows = int((cells.size() + columns - 1) / columns);
    // The outer gaps and those between columns come off the width first. For 830 pixels and 2
    // columns, 830 - 20 - 10 leaves 800, so a cell is 400 wide, and 250 high at a ratio of 1.6.
    const auto cellSize = [&](int width) {
        const double cellWidth = double(width - 2 * kGap - (columns - 1) * kGap) / columns;
        return QSizeF(cellWidth, cellWidth / geometry.ratio);
    };
    // Two rows of 250 give 20 + 500 + 10 = 530 pixels.
    const auto contentHeight = [&](const QSizeF& cell) {
        return int(std::lround(2 * kGap + rows * cell.height() + (rows - 1) * kGap));
    };
    int width = given.width();
    QSizeF cell = cellSize(width);
    // With 500 pixels given, those 530 need the scroll bar. If it is 14 wide, the cells are worked
    // out again for 816 and become 393 wide, so the bar covers none of them.
    if (contentHeight(cell) > given.height()) {
        width -= _grid->verticalScrollBar()->sizeHint().width();
        cell = cellSize(width);
    }
    _gridCells->resize(width, contentHeight(cell));
    int index = 0;
    for (QWidget* view : std::as_const(cells)) {
        if (view->parent() != _gridCells)
            view->setParent(_gridCells);
        // Cells fill row by row: in 2 columns, index 2 lands in column 0 of row 1.
        const int column = index % columns;
        const int row = index / columns;
        const QPointF topLeft(kGap + column * (cell.width() + kGap), kGap + row * (cell.height() + kGap));
        view->setGeometry(QRectF(topLeft, cell).toRect());
        if (auto* placement = dynamic_cast<TabViewPlacement*>(view))
            placement->setInHostGrid(true);
        view->show();
        ++index;
    }
}

QWidget* TabSurfaces::_viewFor(const TerminalTab& tab)
{
    QWidget* view = _views.value(tab.id);
    if (!view && _tabView) {
        view = _tabView(tab, _parking);
        if (view)
            view->setParent(_parking);
        // A null result is stored as well, and the factory is asked again on the next call. The
        // same happens if a view was destroyed elsewhere, since its QPointer reads as null.
        _views.insert(tab.id, view);
    }
    return view;
}

QWidget* TabSurfaces::lendView(const TerminalTab& tab)
{
    QWidget* view = _viewFor(tab);
    // Only marks the view and does not move it; the borrower has to reparent it. A tab without a
    // view is not marked.
    if (view)
        _lent.insert(tab.id);
    return view;
}

void TabSurfaces::takeBack(const QString& tabId)
{
    // Ignores an id that is not lent, so a view in use here is not parked by mistake. A returned
    // view stays parked until the next show().
    if (!_lent.remove(tabId))
        return;
    if (QWidget* view = _views.value(tabId); view && view->parent() != _parking) {
        view->setParent(_parking); // hidden with its new parent; no layout resizes it there
        if (auto* placement = dynamic_cast<TabViewPlacement*>(view))
            placement->setInHostGrid(false);
    }
}

bool TabSurfaces::eventFilter(QObject* watched, QEvent* event)
{
    // isHidden() tells whether the grid itself was hidden, not whether it is on screen, so its
    // cells are also kept right while a parent is hidden.
    if (watched == _grid && event->type() == QEvent::Resize && !_grid->isHidden())
        _layoutGrid();
    return QWidget::eventFilter(watched, event);
}

} // namespace korvane
