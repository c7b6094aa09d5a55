#pragma once

#include <QWidget>

namespace korvane {

// The divider between a strip's tabs and its actions: 1 px wide, 20 px high, 8 px on either side, in the border
// colour of the strip's theme.
class TabActionDivider final : public QWidget {
public:
    explicit TabActionDivider(QWidget* parent);
    void setDark(bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _dark = false;
};

} // namespace korvane
