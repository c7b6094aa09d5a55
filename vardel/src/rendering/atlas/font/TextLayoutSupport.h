#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <memory>

namespace vardel {

// Text is laid out and painted at fractional pixel sizes. QFont takes fractional sizes only in points,
// so every layout and every atlas image uses one fixed resolution of 96 dots per inch, at which a point
// size of px × 72 / 96 is exactly px pixels.
inline constexpr int kLayoutDpi = 96;

// A 1 × 1 image at kLayoutDpi that text layouts are made for. One per thread of the UI loop.
QPaintDevice* layoutDevice();

// A transparent ARGB image of the given device-pixel size at kLayoutDpi.
QImage makeLayoutImage(int width, int height);

// A font of the given family, pixel size and weight, with the fallback families after it.
QFont makePixelFont(const QString& family, double pixelSize, int weight, bool italic,
                    const QStringList& fallbackFamilies);

// One laid-out line of text without a width limit (or with the given width), the counterpart of a
// laid-out paragraph. Owns its QTextLayout, which keeps its shaped glyphs for drawing.
class LaidOutText {
public:
    LaidOutText(const QString& text, const QFont& font, double layoutWidth = -1);

    double maxIntrinsicWidth() const { return _naturalWidth; }
    double height() const { return _height; }
    double alphabeticBaseline() const { return _ascent; }

    // Draws the text with its top-left corner at origin, in the painter's current pen colour.
    void draw(QPainter& painter, QPointF origin) const;

private:
    std::unique_ptr<QTextLayout> _layout;
    double _naturalWidth = 0;
    double _height = 0;
    double _ascent = 0;
};

} // namespace vardel
