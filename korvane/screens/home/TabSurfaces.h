#pragma once

#include "models/TabsState.h"
#include "providers/home/HomeRules.h"
#include "screens/home/HomeSections.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace korvane {

// The terminal layers of the work area: exactly one live view per open tab, made on first use and moved
// (reparented) between the single-tab layer and the host grid; a section or layout switch never destroys a
// view, so its connection stays open. A view goes only when its tab leaves the tab list. The views come from
// `tabView` (HomeSections::tabView); without one, no tab has a view. A view lent to another place (the
// workspaces canvas) stays where that place put it until it is taken back: showing the host section's tabs
// never moves it.
class TabSurfaces : public QWidget, public TabViewLender {
    Q_OBJECT
public:
    explicit TabSurfaces(TabViewFactory tabView, QWidget* parent = nullptr);

    // Shows what `visibility` says for `tabs`: the grid of its grid tabs, or its one visible tab, or nothing.
    void show(const TabsState& tabs, const HomeVisibility& visibility, const std::optional<QString>& maxColumns);
    // The live view of a tab, or null.
    QWidget* viewOf(const QString& tabId) const { return _views.value(tabId); }
    // Whether a grid or a tab is shown.
    bool showsSomething() const { return _showing; }

    QWidget* lendView(const TerminalTab& tab) override;
    void takeBack(const QString& tabId) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _layoutGrid();
    // The tab's view, made on first ask.
    QWidget* _viewFor(const TerminalTab& tab);

    TabViewFactory _tabView;
    QMap<QString, QPointer<QWidget>> _views;
    QWidget* _parking = nullptr; // the hidden parent of the views not shown
    QWidget* _single = nullptr;
    QScrollArea* _grid = nullptr;  // the host grid, scrolling vertically
    QWidget* _gridCells = nullptr; // inside it: the cells, placed by _layoutGrid
    QSet<QString> _lent;           // ids of the views another place shows
    QStringList _gridIds;
    std::optional<QString> _maxColumns;
    bool _showing = false;
};

} // namespace korvane
