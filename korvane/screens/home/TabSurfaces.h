#pragma once

#include "models/TabsState.h"
#include "providers/home/HomeRules.h"
#include "screens/home/HomeSections.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGridLayout;
class QStackedLayout;

namespace korvane {

// The terminal layers of the work area: exactly one live view per open tab, made on first use and moved
// (reparented) between the single-tab layer and the host grid; a section or layout switch never destroys a
// view, so its connection stays open. A view goes only when its tab leaves the tab list. The views come from
// `tabView` (HomeSections::tabView); without one, no tab has a view.
class TabSurfaces : public QWidget {
    Q_OBJECT
public:
    explicit TabSurfaces(TabViewFactory tabView, QWidget* parent = nullptr);

    // Shows what `visibility` says for `tabs`: the grid of its grid tabs, or its one visible tab, or nothing.
    void show(const TabsState& tabs, const HomeVisibility& visibility, const std::optional<QString>& maxColumns);
    // The live view of a tab, or null.
    QWidget* viewOf(const QString& tabId) const { return _views.value(tabId); }
    // Whether a grid or a tab is shown.
    bool showsSomething() const { return _showing; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _layoutGrid();

    TabViewFactory _tabView;
    QMap<QString, QPointer<QWidget>> _views;
    QWidget* _parking = nullptr; // the hidden parent of the views not shown
    QWidget* _single = nullptr;
    QWidget* _grid = nullptr;
    QStringList _gridIds;
    std::optional<QString> _maxColumns;
    bool _showing = false;
};

} // namespace korvane
