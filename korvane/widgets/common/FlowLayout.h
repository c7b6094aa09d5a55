#pragma once

#include <QLayout>
#include <QList>

namespace korvane {

// Lays its items out left to right at their preferred sizes and starts a new row where the next item would not
// fit, `spacing` apart both ways; each row is as high as its tallest item, and the items of a row are centred
// on it. The rows sit at the left, right or centre of the layout's rectangle as `rows` says, and the block of
// rows at its top or vertical centre. Its height follows its width: it is one row wide at most and its
// widest item at least.
class FlowLayout : public QLayout {
public:
    FlowLayout(int spacing, Qt::Alignment rows, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (or only measures, without `apply`) and returns the height the rows take.
    int _arrange(const QRect& rect, bool apply) const;

    int _spacing;
    Qt::Alignment _rows;
    QList<QLayoutItem*> _items;
};

} // namespace korvane
