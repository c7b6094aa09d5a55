/*
 * Places items in rows, holding either as many of a fixed width as fit or a set number of columns
 * that share the width. _perRow and _widthOfItems settle that choice, heightForWidth adds up the
 * rows, and resizeEvent walks them again to set the geometries. Both walks must break rows alike,
 * or the reported height would not match the layout.
 */
#include "widgets/common/WrapBox.h"

namespace korvane {

namespace {

// The narrowest an item of a box in columns gets before the box asks for more width.
constexpr int kLeastColumnWidth = 60;

} // namespace

WrapBox::WrapBox(int itemWidth, int spacing, QWidget* parent)
    : QWidget(parent)
    , _itemWidth(itemWidth)
    , _spacing(spacing)
{}

WrapBox* WrapBox::inColumns(int columns, int spacing, QWidget* parent)
{
    auto* box = new WrapBox(kLeastColumnWidth, spacing, parent);
    box->_columns = qMax(1, columns);
    return box;
}

void WrapBox::add(QWidget* item)
{
    item->setParent(this);
    _items.append(item);
}

int WrapBox::_perRow(int width) const
{
    // A row of n items has n - 1 gaps, hence the extra spacing: width 320, items of 100 and
    // spacing 10 give 330 / 110 = 3.
    return _columns ? _columns : qMax(1, (width + _spacing) / (_itemWidth + _spacing));
}

int WrapBox::_widthOfItems(int width) const
{
    // The gaps come off first: width 320, three columns and spacing 10 leave 300 / 3 = 100 each.
    return _columns ? qMax(1, (width - (_columns - 1) * _spacing) / _columns) : _itemWidth;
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
    const int least = _columns ? _columns * _itemWidth + (_columns - 1) * _spacing : _itemWidth;
    return {least, heightForWidth(qMax(width(), least))};
}

QSize WrapBox::minimumSizeHint() const
{
    return sizeHint();
}

void WrapBox::resizeEvent(QResizeEvent*)
{
    const int perRow = _perRow(width());
    const int itemWidth = _widthOfItems(width());
    int y = 0;
    for (int i = 0; i < _items.size(); i += perRow) {
        int rowHeight = 0;
        for (int j = i; j < qMin(i + perRow, int(_items.size())); ++j)
            rowHeight = qMax(rowHeight, _items[j]->sizeHint().height());
        for (int j = i; j < qMin(i + perRow, int(_items.size())); ++j)
            _items[j]->setGeometry((j - i) * (itemWidth + _spacing), y, itemWidth, rowHeight);
        y += rowHeight + _spacing;
    }
    // A narrower box may need more rows, so the minimum height is renewed for each new width.
    setMinimumHeight(heightForWidth(width()));
}

} // namespace korvane
