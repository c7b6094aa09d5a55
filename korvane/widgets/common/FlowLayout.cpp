/*
 * Wraps items into rows, with _arrange doing the work for both measuring and placing.
 * heightForWidth runs it without applying and setGeometry runs it for real, so the height promised
 * to the parent layout matches the rows drawn. Empty items, such as hidden widgets, take neither
 * room nor spacing.
 */
#include "widgets/common/FlowLayout.h"

#include <QWidget>

namespace korvane {

FlowLayout::FlowLayout(int spacing, Qt::Alignment rows, QWidget* parent)
    : QLayout(parent)
    , _spacing(spacing)
    , _rows(rows)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

int FlowLayout::count() const
{
    return int(_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Qt walks a layout by index until it gets null, so an index out of range is a normal call.
    return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // The rectangle's zero height does no harm, as only its width matters when measuring.
    return _arrange(QRect(0, 0, width, 0), false) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const
{
    // The preferred size is that of all items on a single row.
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width ? _spacing : 0) + hint.width();
        height = qMax(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width, height) + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // Items are placed at their size hint and never squeezed, so the widest and the tallest hint
    // bound the minimum.
    for (QLayoutItem* item : _items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect.marginsRemoved(contentsMargins()), true);
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const
{
    // First the rows: which items each holds, its width and height.
    struct Row {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Row> rows;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // With spacing 8 and width 100, items of 40, 40 and 30 make a row of 88; the third would
        // need 126 and starts a new row. An item wider than the rectangle still gets a row of its
        // own.
        if (rows.isEmpty() ||
            (!rows.last().items.isEmpty() && rows.last().width + _spacing + hint.width() > rect.width()))
            rows.append(Row{});
        Row& row = rows.last();
        row.width += (row.items.isEmpty() ? 0 : _spacing) + hint.width();
        row.height = qMax(row.height, hint.height());
        row.items.append(item);
    }
    int height = 0;
    for (const Row& row : rows)
        height += (height ? _spacing : 0) + row.height;
    if (!apply)
        return height;

    const Qt::Alignment align = _rows;
    int y = rect.top();
    // Rows of 20 and 30 with spacing 8 take 58, so in a height of 100 they start 21 down. Rows
    // that are too high start at the top.
    if (align & Qt::AlignVCenter)
        y += qMax(0, (rect.height() - height) / 2);
    for (const Row& row : rows) {
        int x = rect.left();
        // QRect::right() is left + width - 1, hence the added 1.
        if (align & Qt::AlignRight)
            x = rect.right() + 1 - row.width;
        else if (align & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - row.width) / 2;
        // A row wider than the rectangle keeps its start in sight and runs over at the right.
        x = qMax(rect.left(), x);
        for (QLayoutItem* item : row.items) {
            const QSize hint = item->sizeHint();
            item->setGeometry(QRect(QPoint(x, y + (row.height - hint.height()) / 2), hint));
            x += hint.width() + _spacing;
        }
        y += row.height + _spacing;
    }
    return height;
}

} // namespace korvane
