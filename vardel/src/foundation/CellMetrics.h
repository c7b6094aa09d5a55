#pragma once

#include <QHashFunctions>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cmath>
#include <utility>

namespace vardel {

// The geometry of one terminal cell, in logical pixels. Width, height and baseline fall on whole device
// pixels; the underline and strike-through lines are rounded in logical pixels. Produced by the font
// measurement (measureCellMetrics) and read by the view, the controller and the renderer.
struct CellMetrics {
    double cellWidth = 0;
    double cellHeight = 0;
    double baseline = 0;
    double underlinePosition = 0;
    double underlineThickness = 1;
    double strikethroughPosition = 0;
    double strikethroughThickness = 1;

    friend bool operator==(const CellMetrics&, const CellMetrics&) = default;

    // (row, col) of a point in the terminal's local logical pixels. A metric that is 0, negative or not a
    // number gives 0 for its coordinate; negative offsets give negative cells (callers clamp).
    std::pair<int, int> cellAt(QPointF offset) const
    {
        auto index = [](double d, double size) {
            return size > 0 ? static_cast<int>(std::floor(d / size)) : 0; // NaN fails size > 0
        };
        return {index(offset.y(), cellHeight), index(offset.x(), cellWidth)};
    }
    QRectF cellRangeRect(int row, int startCol, int endCol) const
    {
        return QRectF(startCol * cellWidth, row * cellHeight, (endCol - startCol) * cellWidth, cellHeight);
    }
    QRectF cellRect(int row, int col) const { return cellRangeRect(row, col, col + 1); }

    QString toString() const
    {
        return QStringLiteral("CellMetrics(cellWidth: %1, cellHeight: %2, baseline: %3)")
            .arg(cellWidth)
            .arg(cellHeight)
            .arg(baseline);
    }
};

inline size_t qHash(const CellMetrics& m, size_t seed = 0) noexcept
{
    return qHashMulti(seed, m.cellWidth, m.cellHeight, m.baseline, m.underlinePosition, m.underlineThickness,
                      m.strikethroughPosition, m.strikethroughThickness);
}

} // namespace vardel
