#pragma once

// Rendering helpers for the renderer tests: one procedural glyph into a transparent image, coverage
// read-back, and PNG output into the build folder's test-artifacts.
#include "rendering/atlas/sprite/SpriteFace.h"

#include "TestPaths.h"

#include <QImage>
#include <QPainter>

namespace glyphs {

// The glyph of cp painted into a W × H cell whose top-left corner lies at (margin, margin) of a
// transparent image; the painter is scaled by `scale` first (the cell keeps its size in glyph units).
inline QImage render(const vardel::SpriteFace& face, int cp, double W, double H, int margin = 0, double scale = 1)
{
    QImage image(int((W + 2 * margin) * scale), int((H + 2 * margin) * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const vardel::SpriteGlyph* glyph = face.glyphFor(cp);
    if (!glyph)
        return image;
    QPainter p(&image);
    p.scale(scale, scale);
    vardel::SpriteContext context;
    context.reset();
    glyph->paint(p, QRectF(margin, margin, W, H), context);
    return image;
}

// Alpha (0-255) at pixel (x, y) relative to the cell's corner at (margin, margin); 0 outside the image.
inline int alpha(const QImage& image, int x, int y, int margin = 0)
{
    const int px = x + margin, py = y + margin;
    if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
        return 0;
    return qAlpha(image.pixel(px, py));
}

// The set pixels (alpha above `threshold`) of rows [y0, y1) and columns [x0, x1), as rows of '#' and '.'.
inline QString picture(const QImage& image, int x0, int y0, int x1, int y1, int margin = 0, int threshold = 127)
{
    QString out;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            out += alpha(image, x, y, margin) > threshold ? QLatin1Char('#') : QLatin1Char('.');
        out += QLatin1Char('\n');
    }
    return out;
}

// Saved over a dark background: glyph coverage is white on transparent.
inline QString savePng(const QImage& image, const QString& name)
{
    const QString path = testpaths::artifactsDir() + QLatin1Char('/') + name;
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(QColor(0x1e, 0x1f, 0x29));
    QPainter p(&out);
    p.drawImage(0, 0, image);
    p.end();
    out.save(path);
    return path;
}

} // namespace glyphs
