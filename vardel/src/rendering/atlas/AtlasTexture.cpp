/*
 * Hands out rectangles in a growing texture and keeps the picture that fills them. allocate() only
 * moves the shelf cursor and may enlarge the recorded size; no pixel changes until replaceImage()
 * builds an image of that size and lets the caller paint. Entries must therefore be allocated
 * before the replaceImage() call that paints them.
 */
#include "AtlasTexture.h"

#include "font/TextLayoutSupport.h"

#include <QPainter>

#include <cmath>

namespace vardel {

QString atlasEntryLaneName(AtlasEntryLane lane)
{
    switch (lane) {
    case AtlasEntryLane::text:
        return QStringLiteral("AtlasEntryLane.text");
    case AtlasEntryLane::emoji:
        return QStringLiteral("AtlasEntryLane.emoji");
    case AtlasEntryLane::sprite:
        return QStringLiteral("AtlasEntryLane.sprite");
    case AtlasEntryLane::decoration:
        return QStringLiteral("AtlasEntryLane.decoration");
    }
    return {};
}

namespace {
std::string fullText(double w, double h, int width, int height, int maxSize)
{
    return QStringLiteral("AtlasFullException: requested %1x%2 in %3x%4 atlas with max size %5")
        .arg(w, 0, 'f', 1)
        .arg(h, 0, 'f', 1)
        .arg(width)
        .arg(height)
        .arg(maxSize)
        .toStdString();
}
} // namespace

AtlasFullException::AtlasFullException(double requestedWidth, double requestedHeight, int width, int height,
                                       int maxSize)
    : std::runtime_error(fullText(requestedWidth, requestedHeight, width, height, maxSize))
    , requestedWidth(requestedWidth)
    , requestedHeight(requestedHeight)
    , width(width)
    , height(height)
    , maxSize(maxSize)
{}

// One call doubles one side only, so 256 × 256 becomes 512 × 256 and then 512 × 512. Callers loop
// until their own condition holds.
bool AtlasTexture::_grow()
{
    if (_width <= _height && _width < kMaxSize)
        _width = std::min(2 * _width, kMaxSize);
    else if (_height < kMaxSize)
        _height = std::min(2 * _height, kMaxSize);
    else if (_width < kMaxSize)
        _width = std::min(2 * _width, kMaxSize);
    else
        return false;
    return true;
}

AtlasEntry AtlasTexture::allocate(AtlasEntryLane lane, double bearingX, double bearingY, double h, double w)
{
    // Sizes are whole pixels in practice; a fractional or hostile size is rounded up, and anything that
    // is not a finite non-negative number is refused like an oversized one.
    const bool finite = std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
    if (!finite || w + 1 > kMaxSize || h + 1 > kMaxSize)
        throw AtlasFullException(w, h, _width, _height, kMaxSize);
    const int iw = int(std::ceil(w)), ih = int(std::ceil(h));
    while (iw + 1 > _width || ih + 1 > _height) {
        if (!_grow())
            throw AtlasFullException(w, h, _width, _height, kMaxSize);
    }
    // The shelf is full. With 100 × 20 entries in a 256 wide texture the first two start at x 0
    // and 101; the third would need 202 + 101 = 303, so it starts at x 0, y 21.
    if (_cursorX + iw + 1 > _width) {
        _cursorX = 0;
        _cursorY = _cursorY + _rowHeight + 1;
        _rowHeight = 0;
    }
    while (_cursorY + ih + 1 > _height) {
        if (!_grow())
            throw AtlasFullException(w, h, _width, _height, kMaxSize);
    }
    // The entry keeps the exact size while the cursor moves by the rounded one: a width of 10.5
    // ends at x + 10.5 and the next entry starts at x + 12.
    AtlasEntry entry{double(_cursorX), double(_cursorY), _cursorX + w, _cursorY + h, bearingY, bearingX, lane};
    _cursorX += iw + 1;
    _rowHeight = std::max(_rowHeight, ih);
    return entry;
}

void AtlasTexture::replaceImage(const std::function<void(QPainter&)>& paint)
{
    QImage next = makeLayoutImage(_width, _height);
    {
        // The inner block ends the painter before the image is moved.
        QPainter canvas(&next);
        if (_image)
            canvas.drawImage(0, 0, *_image);
        paint(canvas);
    }
    _image = std::move(next);
}

void AtlasTexture::dispose()
{
    // Only the picture goes; size and cursor stay, so a later replaceImage() starts from a
    // transparent image.
    _image.reset();
}

} // namespace vardel
