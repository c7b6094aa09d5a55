#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

class QPainter;

namespace vardel {

enum class AtlasEntryLane { text, emoji, sprite, decoration };

// The text form: "AtlasEntryLane.text", "AtlasEntryLane.emoji", ...
QString atlasEntryLaneName(AtlasEntryLane lane);

// Where one glyph lies in its lane's texture (device pixels) and the offset from the cell's top-left
// corner at which its rectangle is drawn.
struct AtlasEntry {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double bearingY = 0;
    double bearingX = 0;
    AtlasEntryLane lane = AtlasEntryLane::text;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    friend bool operator==(const AtlasEntry&, const AtlasEntry&) = default;
};

// A glyph that does not fit in its lane's texture even at the maximum size.
class AtlasFullException : public std::runtime_error {
public:
    AtlasFullException(double requestedWidth, double requestedHeight, int width, int height, int maxSize);
    double requestedWidth, requestedHeight;
    int width, height, maxSize;
};

// A texture that packs rectangles on shelves with one free pixel to the right of and below every entry,
// starts at 256 × 256 and grows by doubling (width first while it is not wider than high) up to
// 4096 × 4096. Entries never move. The image is redrawn (old image copied, new entries painted) only by
// replaceImage.
class AtlasTexture {
public:
    static constexpr int kInitialSize = 256;
    static constexpr int kMaxSize = 4096;

    AtlasEntry allocate(AtlasEntryLane lane, double bearingX, double bearingY, double height, double width);
    void replaceImage(const std::function<void(QPainter&)>& paint);
    void dispose();

    int width() const { return _width; }
    int height() const { return _height; }
    int cursorX() const { return _cursorX; }
    int cursorY() const { return _cursorY; }
    int rowHeight() const { return _rowHeight; }
    const std::optional<QImage>& image() const { return _image; }

private:
    bool _grow();

    int _width = kInitialSize;
    int _height = kInitialSize;
    int _cursorX = 0;
    int _cursorY = 0;
    int _rowHeight = 0;
    std::optional<QImage> _image;
};

} // namespace vardel
