#pragma once

#include "rendering/atlas/AtlasConfig.h"
#include "rendering/atlas/AtlasTexture.h"

#include "rendering/atlas/font/TerminalFonts.h"
#include <QtTest>

namespace vardel {
// Printable forms for QCOMPARE.
inline char* toString(AtlasEntryLane lane)
{
    return qstrdup(qPrintable(atlasEntryLaneName(lane)));
}
inline char* toString(const AtlasEntry& e)
{
    return qstrdup(qPrintable(QStringLiteral("AtlasEntry(%1, %2, %3, %4, bearing %5/%6, %7)")
                                  .arg(e.left)
                                  .arg(e.top)
                                  .arg(e.right)
                                  .arg(e.bottom)
                                  .arg(e.bearingX)
                                  .arg(e.bearingY)
                                  .arg(atlasEntryLaneName(e.lane))));
}
} // namespace vardel

namespace atlasfixtures {

// A configuration with DejaVu Sans Mono at the given size and ratio, measured as the view would.
inline vardel::AtlasConfig dejaVu(double fontSize = 14, double ratio = 1)
{
    const QString family = QStringLiteral("DejaVu Sans Mono");
    const auto data = vardel::FontDataResolver::trySystemFonts(family);
    vardel::AtlasConfig config;
    config.fontFamily = family;
    config.fontSize = fontSize;
    config.devicePixelRatio = ratio;
    config.metrics = vardel::measureCellMetrics(data, family, ratio, fontSize);
    return config;
}

// A configuration with exactly these cell metrics (in logical pixels).
inline vardel::AtlasConfig withCell(double cellWidth, double cellHeight, double ratio = 1, double fontSize = 14)
{
    vardel::AtlasConfig config;
    config.fontFamily = QStringLiteral("DejaVu Sans Mono");
    config.fontSize = fontSize;
    config.devicePixelRatio = ratio;
    config.metrics =
        vardel::CellMetrics{cellWidth, cellHeight, cellHeight * 0.75, cellHeight * 0.85, 1, cellHeight * 0.5, 1};
    return config;
}

} // namespace atlasfixtures
