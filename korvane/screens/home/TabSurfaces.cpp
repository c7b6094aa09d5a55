#include "screens/home/TabSurfaces.h"

#include "widgets/terminal/TabViewPlacement.h"

#include <QGridLayout>
#include <QSet>
#include <QVBoxLayout>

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
    _grid = new QWidget(this);
    _grid->setObjectName(QStringLiteral("host-grid"));
    auto* gridLayout = new QGridLayout(_grid);
    gridLayout->setContentsMargins(10, 10, 10, 10);
    gridLayout->setSpacing(10);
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
            if (it.value())
                it.value()->deleteLater();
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
        if (auto* placement = dynamic_cast<TabViewPlacement*>(view.data()))
            placement->setInHostGrid(false);
    }
    _gridIds = visibility.gridShown ? visibility.gridTabIds : QStringList{};
    _maxColumns = maxColumns;
    _single->hide();
    _grid->hide();
    _showing = false;
    if (visibility.gridShown) {
        _layoutGrid();
        _grid->show();
        _showing = true;
        return;
    }
    for (const QString& id : visibility.visibleTabs) {
        if (QWidget* view = _lent.contains(id) ? nullptr : _views.value(id)) {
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
    auto* layout = static_cast<QGridLayout*>(_grid->layout());
    const GridGeometry geometry = hostGridGeometry(int(_gridIds.size()), width(), height(), _maxColumns);
    const int columns = qMax(1, geometry.columns);
    int index = 0;
    for (const QString& id : std::as_const(_gridIds)) {
        QWidget* view = _lent.contains(id) ? nullptr : _views.value(id);
        if (!view)
            continue;
        if (view->parent() != _grid)
            view->setParent(_grid);
        layout->removeWidget(view);
        layout->addWidget(view, index / columns, index % columns);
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
        _views.insert(tab.id, view);
    }
    return view;
}

QWidget* TabSurfaces::lendView(const TerminalTab& tab)
{
    QWidget* view = _viewFor(tab);
    if (view)
        _lent.insert(tab.id);
    return view;
}

void TabSurfaces::takeBack(const QString& tabId)
{
    if (!_lent.remove(tabId))
        return;
    if (QWidget* view = _views.value(tabId); view && view->parent() != _parking) {
        view->setParent(_parking); // hidden with its new parent; no layout resizes it there
        if (auto* placement = dynamic_cast<TabViewPlacement*>(view))
            placement->setInHostGrid(false);
    }
}

void TabSurfaces::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_grid->isVisible())
        _layoutGrid();
}

} // namespace korvane
