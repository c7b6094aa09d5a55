#pragma once

#include "foundation/CellMetrics.h"
#include "foundation/TerminalTheme.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

namespace vardel {

// The value that selects a glyph atlas: views with equal configurations share one atlas (the render
// cache's key).
struct AtlasConfig {
    double fontSize = 0;
    QString fontFamily;
    int fontWeight = 400;
    QStringList fontFamilyFallback = defaultFontFamilyFallback();
    CellMetrics metrics;
    double devicePixelRatio = 1;

    // Font family and size from the theme; the theme's own weight and fallback list are not used.
    static AtlasConfig fromTheme(const TerminalTheme& theme, const CellMetrics& metrics, double devicePixelRatio)
    {
        return AtlasConfig{theme.fontSize, theme.fontFamily, 400, defaultFontFamilyFallback(),
                           metrics,        devicePixelRatio};
    }

    friend bool operator==(const AtlasConfig&, const AtlasConfig&) = default;
};

inline size_t qHash(const AtlasConfig& c, size_t seed = 0) noexcept
{
    return qHashMulti(seed, c.fontSize, c.fontWeight, c.fontFamily,
                      qHashRange(c.fontFamilyFallback.begin(), c.fontFamilyFallback.end()), c.metrics,
                      c.devicePixelRatio);
}

} // namespace vardel
