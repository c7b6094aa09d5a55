#pragma once

#include "../AtlasConfig.h"
#include "../AtlasTexture.h"

namespace vardel {

// One lane of a glyph atlas: its own texture, its kind, and a list of entries allocated since the last
// image regeneration together with what is needed to paint them.
class AtlasLane {
public:
    explicit AtlasLane(AtlasEntryLane kind)
        : _kind(kind)
    {}
    virtual ~AtlasLane() = default;
    AtlasLane(const AtlasLane&) = delete;
    AtlasLane& operator=(const AtlasLane&) = delete;

    virtual void configure(const AtlasConfig& config) = 0;

    AtlasEntry allocate(double bearingY, double height, double width, double bearingX = 0)
    {
        return _texture.allocate(_kind, bearingX, bearingY, height, width);
    }

    // Regenerates the texture's image when entries are pending.
    void ensureImage()
    {
        if (!hasPending())
            return;
        _texture.replaceImage([this](QPainter& canvas) { paintPending(canvas); });
    }

    const std::optional<QImage>& image() const { return _texture.image(); }
    const AtlasTexture& texture() const { return _texture; }
    AtlasEntryLane kind() const { return _kind; }

    // Drops pending work and the image.
    virtual void dispose()
    {
        clearPending();
        _texture.dispose();
    }

    virtual bool hasPending() const = 0;

protected:
    virtual void paintPending(QPainter& canvas) = 0;
    virtual void clearPending() = 0;

    AtlasTexture _texture;

private:
    AtlasEntryLane _kind;
};

} // namespace vardel
