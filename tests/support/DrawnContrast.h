#pragma once

// The contrast of a text as drawn, read from a picture of it rather than from the colours a view was given.

#include "utils/ColorUtils.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

namespace drawncontrast {

// The most frequent colour of `where` in `shot` is taken for the background, and the pixel farthest from it
// for the text (the core of a stroke is drawn in the text's own colour).
inline double drawnContrast(const QImage& shot, const QRect& where)
{
    const QImage part = shot.copy(where).convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            ++counts[part.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = qMax(best, korvane::contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

} // namespace drawncontrast
