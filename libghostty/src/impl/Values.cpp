/*
 * Builds the text forms of the engine values and the changed copy of a cursor, without touching
 * the engine.
 */
#include "impl/Values.h"

namespace libghostty {

// Each alternative of the variant has its own toString(), so a new colour kind without one fails
// to compile here.
QString toString(const CellColor& color)
{
    return std::visit([](const auto& c) { return c.toString(); }, color);
}

// An empty optional means keep, while false is a value: copyWith({}, {}, false) hides the cursor.
Cursor Cursor::copyWith(std::optional<int> newCol, std::optional<RenderStateCursorVisualStyle> newShape,
                        std::optional<bool> newVisible) const
{
    Cursor c = *this;
    if (newCol)
        c.col = *newCol;
    if (newShape)
        c.shape = *newShape;
    if (newVisible)
        c.visible = *newVisible;
    return c;
}

QString Cursor::toString() const
{
    return QStringLiteral("Cursor(row: %1, col: %2, visible: %3, shape: %4)")
        .arg(row)
        .arg(col)
        .arg(visible ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(QLatin1String(libghostty::toString(shape)));
}

QString Selection::toString() const
{
    // The fifth slot brings its own comma, so a plain selection leaves no gap.
    return QStringLiteral("Selection(%1,%2 -> %3,%4%5, %6)")
        .arg(startX)
        .arg(startY)
        .arg(endX)
        .arg(endY)
        .arg(rectangle ? QStringLiteral(", rectangle") : QString())
        .arg(QLatin1String(libghostty::toString(tag)));
}

} // namespace libghostty
