#pragma once

#include <QHashFunctions>
#include <QString>

namespace vardel {

// The geometry of one terminal cell, in logical pixels. Width, height and baseline fall on whole device
// pixels; the underline and strike-through lines are rounded in logical pixels. Produced by the font
// measurement (measureCellMetrics) and read by the view, the controller and the renderer.
//
// Only what the renderer needs today; the selection helpers (cellAt, cellRect, ...) come with the
// controller.
struct CellMetrics {
    double cellWidth = 0;
    double cellHeight = 0;
    double baseline = 0;
    double underlinePosition = 0;
    double underlineThickness = 1;
    double strikethroughPosition = 0;
    double strikethroughThickness = 1;

    friend bool operator==(const CellMetrics&, const CellMetrics&) = default;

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
