#pragma once

#include <QString>
#include <QWidget>

class QToolButton;
class QVariantAnimation;

namespace korvane {

class AppLocalizations;

// The layout switch of the terminal tab strip: a rounded box 28 px high with the grid and the tabs button (28 by
// 24 px each); the button of the layout in force is highlighted, the highlight moving over 140 ms. A reader's
// Toggle of either button is its click (ButtonAccess.h).
class WorkspaceLayoutToggle final : public QWidget {
public:
    WorkspaceLayoutToggle(const AppLocalizations& t, QWidget* parent);

    // Highlights the button of `layout` ("grid" or "tabs"); the first call places the highlight, later ones move it.
    void showLayout(const QString& layout, bool dark);

    QToolButton* gridButton() const { return _grid; }
    QToolButton* tabsButton() const { return _tabs; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* _grid = nullptr;
    QToolButton* _tabs = nullptr;
    QVariantAnimation* _highlight = nullptr;
    qreal _x = 2;
    qreal _target = 2;
    bool _placed = false;
    bool _dark = false;
};

} // namespace korvane
