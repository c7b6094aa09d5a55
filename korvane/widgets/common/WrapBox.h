#pragma once

#include <QList>
#include <QWidget>

namespace korvane {

// Lays widgets out left to right and wraps them into rows `spacing` apart.
class WrapBox : public QWidget {
public:
    WrapBox(int itemWidth, int spacing, QWidget* parent)
        : QWidget(parent)
        , _itemWidth(itemWidth)
        , _spacing(spacing)
    {}
    void add(QWidget* w)
    {
        w->setParent(this);
        _items.append(w);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int perRow = qMax(1, (width + _spacing) / (_itemWidth + _spacing));
        int height = 0;
        for (int i = 0; i < _items.size(); i += perRow) {
            int rowHeight = 0;
            for (int j = i; j < qMin(i + perRow, int(_items.size())); ++j)
                rowHeight = qMax(rowHeight, _items[j]->sizeHint().height());
            height += rowHeight + (i ? _spacing : 0);
        }
        return height;
    }
    QSize sizeHint() const override { return {_itemWidth, heightForWidth(qMax(width(), _itemWidth))}; }
    QSize minimumSizeHint() const override { return {_itemWidth, heightForWidth(qMax(width(), _itemWidth))}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int perRow = qMax(1, (width() + _spacing) / (_itemWidth + _spacing));
        int y = 0;
        for (int i = 0; i < _items.size(); i += perRow) {
            int rowHeight = 0;
            for (int j = i; j < qMin(i + perRow, int(_items.size())); ++j)
                rowHeight = qMax(rowHeight, _items[j]->sizeHint().height());
            for (int j = i; j < qMin(i + perRow, int(_items.size())); ++j)
                _items[j]->setGeometry((j - i) * (_itemWidth + _spacing), y, _itemWidth, rowHeight);
            y += rowHeight + _spacing;
        }
        setMinimumHeight(heightForWidth(width()));
    }

private:
    int _itemWidth;
    int _spacing;
    QList<QWidget*> _items;
};

} // namespace korvane
