/*
 * Builds fonts, images and laid-out text that share one resolution, so measured and painted sizes
 * agree. LaidOutText lays its text out against layoutDevice() in the constructor and stores the
 * resulting sizes. Its draw() later paints the same layout without laying it out again.
 */
#include "TextLayoutSupport.h"

#include <QPainter>
#include <QTextLine>

namespace vardel {

namespace {
constexpr int kDotsPerMeter = 3780; // rounds to 96 dots per inch
}

QImage makeLayoutImage(int width, int height)
{
    // A zero-sized QImage is null and cannot be painted on, hence the minimum of 1. New pixels are
    // uninitialised, so the fill is needed.
    QImage image(qMax(1, width), qMax(1, height), QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::transparent);
    return image;
}

QPaintDevice* layoutDevice()
{
    thread_local QImage device = makeLayoutImage(1, 1);
    return &device;
}

QFont makePixelFont(const QString& family, double pixelSize, int weight, bool italic,
                    const QStringList& fallbackFamilies)
{
    QFont font;
    QStringList families{family};
    for (const QString& f : fallbackFamilies) {
        if (!families.contains(f))
            families.append(f);
    }
    font.setFamilies(families);
    // 13 pixels become 9.75 points. The lower bound is there because QFont rejects point sizes of
    // zero or less.
    font.setPointSizeF(qMax(0.01, pixelSize) * 72.0 / kLayoutDpi);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

LaidOutText::LaidOutText(const QString& text, const QFont& font, double layoutWidth)
    : _layout(std::make_unique<QTextLayout>(text, font, layoutDevice()))
{
    QTextOption option;
    option.setWrapMode(layoutWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    _layout->setTextOption(option);
    // Every layout is made to be drawn, and a shaped run is drawn frame after frame: the shaped glyphs are
    // kept rather than shaped again for every draw.
    _layout->setCacheEnabled(true);
    _layout->beginLayout();
    double y = 0;
    bool first = true;
    for (QTextLine line = _layout->createLine(); line.isValid(); line = _layout->createLine()) {
        // Setting the width is what lays the line out, so it must precede reading height, natural
        // width and ascent. Wrapped lines stack: two of height 18 start at 0 and 18 and total 36,
        // while the baseline comes from the first.
        line.setLineWidth(layoutWidth > 0 ? layoutWidth : 1e6); // "unlimited": NoWrap keeps one line
        line.setPosition(QPointF(0, y));
        y += line.height();
        _naturalWidth = qMax(_naturalWidth, line.naturalTextWidth());
        if (first) {
            _ascent = line.ascent();
            first = false;
        }
    }
    _layout->endLayout();
    _height = y;
}

void LaidOutText::draw(QPainter& painter, QPointF origin) const
{
    // Lines were placed from y 0, so the first baseline lands at origin.y() +
    // alphabeticBaseline().
    _layout->draw(&painter, origin);
}

} // namespace vardel
