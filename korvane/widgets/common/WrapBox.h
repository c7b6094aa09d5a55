#pragma once

#include <QList>
#include <QWidget>

namespace korvane {

// Lays items of one fixed width out left to right and wraps them into rows, `spacing` apart both ways; each
// row is as high as its tallest item. Its height follows its width, so a scroll area around it scrolls down
// only.
class WrapBox : public QWidget {
public:
    WrapBox(int itemWidth, int spacing, QWidget* parent);
    // `columns` items a row, sharing the box's width.
    static WrapBox* inColumns(int columns, int spacing, QWidget* parent);

    // Takes `item` into the box, after the items already there.
    void add(QWidget* item);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int _perRow(int width) const;
    int _widthOfItems(int width) const;

    int _itemWidth;
    int _columns = 0; // 0: items of _itemWidth, as many a row as fit
    int _spacing;
    QList<QWidget*> _items;
};

} // namespace korvane
