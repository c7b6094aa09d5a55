#pragma once

// The text of a selection, read access to the inline images of a terminal, and the PNG decoder hook.

#include "impl/RenderState.h"

#include <QString>

#include <vector>

namespace libghostty {

// Formats one selection of one terminal as plain text. Owns its engine formatter (dispose() frees it
// once; the destructor is the backstop). Free it before its terminal.
class Formatter {
public:
    // The selection's ends are inclusive, in the coordinates of its tag (the program uses screen rows).
    Formatter(const Selection& selection, Terminal& terminal, bool unwrap);
    ~Formatter();
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;
    void dispose();
    QString format();

private:
    FormatterHandle _handle = nullptr;
};

// Where a placement shows in the viewport; the all-zero value (not visible) cannot be drawn.
struct RenderInfo {
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint32_t gridCols = 0;
    uint32_t gridRows = 0;
    int32_t viewportCol = 0;
    int32_t viewportRow = 0;
    bool viewportVisible = false;
    uint32_t sourceX = 0;
    uint32_t sourceY = 0;
    uint32_t sourceWidth = 0;
    uint32_t sourceHeight = 0;
    friend bool operator==(const RenderInfo&, const RenderInfo&) = default;
};

struct Placement {
    uint32_t imageId = 0;
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;
    int32_t z = 0;
    RenderInfo renderInfo;
};

// A borrowed handle on one stored image; valid until the next write into its terminal.
class KittyImage {
public:
    explicit KittyImage(KittyImageHandle handle)
        : _handle(handle)
    {}
    uint32_t id();
    uint32_t width();
    uint32_t height();
    KittyImageFormat format();
    KittyImageCompression compression();
    QByteArray pixelData(); // a copy

private:
    KittyImageHandle _handle;
};

// The kitty graphics store of one terminal (borrowed; the engine owns it). Obtain it anew per frame.
class KittyGraphics {
public:
    static std::optional<KittyGraphics> of(Terminal& terminal);
    std::vector<Placement> placements();
    std::optional<KittyImage> image(uint32_t id);

private:
    KittyGraphics(KittyGraphicsHandle handle, TerminalHandle terminal)
        : _handle(handle)
        , _terminal(terminal)
    {}
    KittyGraphicsHandle _handle;
    TerminalHandle _terminal;
};

namespace LibGhostty {
// Installs the process-wide PNG decoder; the last installation wins for every terminal.
void setPngDecoder(PngDecodeFunction decode);
} // namespace LibGhostty

} // namespace libghostty
