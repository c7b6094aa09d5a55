#include "widgets/common/WrapBox.h"

namespace korvane {

WrapBox::WrapBox(int itemWidth, int spacing, QWidget* parent)
    : QWidget(parent)
    , _itemWidth(itemWidth)
    , _spacing(spacing)
{}

void WrapBox::add(QWidget* item)
{
    item->setParent(this);
    _items.append(item);
}

int WrapBox::_perRow(int width) const
{
    return qMax(1, (width + _spacing) / (_itemWidth + _spacing));
}

int WrapBox::heightForWidth(int width) const
{
    const int perRow = _perRow(width);
    int height = 0;
    for (int i = 0; i < _items.size(); i += perRow) {
        int rowHeight = 0;
        for (int j = i; j < qMin(i + perRow, int(_items.size())); ++j)
            rowHeight = qMax(rowHeight, _items[j]->sizeHint().height());
        height += rowHeight + (i ? _spacing : 0);
    }
    return height;
}

QSize WrapBox::sizeHint() const
{
    return {_itemWidth, heightForWidth(qMax(width(), _itemWidth))};
}

QSize WrapBox::minimumSizeHint() const
{
    return {_itemWidth, heightForWidth(qMax(width(), _itemWidth))};
}

void WrapBox::resizeEvent(QResizeEvent*)
{
    const int perRow = _perRow(width());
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

} // namespace korvane
