/*
 * Reads selected text and inline images out of a terminal. A Formatter is tied to one selection
 * when it is built, and format() then returns the text. Image access starts at
 * KittyGraphics::of(): placements() lists what is placed where, and image() looks up the stored
 * picture, whose properties KittyImage fetches one engine read at a time. Store and image handles
 * are borrowed, so nothing here frees them, whereas formatters and placement iterators are owned
 * and must be freed.
 */
#include "impl/Formatter.h"

#include "ffi/EntryPoints.h"

namespace libghostty {

namespace {
NativeBindings& nb()
{
    return nativeBindings();
}
} // namespace

Formatter::Formatter(const Selection& selection, Terminal& terminal, bool unwrap)
{
    // Both grid references are freed when this constructor returns, also when creation fails.
    GridRef start(terminal, selection.startX, selection.tag, selection.startY);
    // If this second reference cannot be made, start is already complete and its destructor still
    // frees it.
    GridRef end(terminal, selection.endX, selection.tag, selection.endY);
    _handle = check(nb().formatterNew(terminal.handle(), start.record(), end.record(), selection.rectangle, unwrap));
}

Formatter::~Formatter()
{
    if (_handle) {
        try {
            nb().formatterFree(_handle);
        } catch (...) {}
    }
}

void Formatter::dispose()
{
    // Cleared before the free, so a repeated dispose() or the later destructor finds null.
    FormatterHandle handle = std::exchange(_handle, nullptr);
    if (handle)
        nb().formatterFree(handle);
}

QString Formatter::format()
{
    // Each call runs the engine's formatter again; the result is not kept. Bytes that are not
    // valid UTF-8 become replacement characters.
    return QString::fromUtf8(check(nb().formatterFormat(_handle)));
}

// ---- images -------------------------------------------------------------------------------------------

uint32_t KittyImage::id()
{
    return check(nb().kittyImageGetU32(_handle, GHOSTTY_KITTY_IMAGE_DATA_ID));
}

uint32_t KittyImage::width()
{
    return check(nb().kittyImageGetU32(_handle, GHOSTTY_KITTY_IMAGE_DATA_WIDTH));
}

uint32_t KittyImage::height()
{
    return check(nb().kittyImageGetU32(_handle, GHOSTTY_KITTY_IMAGE_DATA_HEIGHT));
}

KittyImageFormat KittyImage::format()
{
    // The engine reports the format as a plain number, which is converted to the enum only after
    // the read has been checked.
    return kittyImageFormatFrom(check(nb().kittyImageGetU32(_handle, GHOSTTY_KITTY_IMAGE_DATA_FORMAT)));
}

KittyImageCompression KittyImage::compression()
{
    return kittyImageCompressionFrom(check(nb().kittyImageGetU32(_handle, GHOSTTY_KITTY_IMAGE_DATA_COMPRESSION)));
}

QByteArray KittyImage::pixelData()
{
    return check(nb().kittyImagePixelData(_handle));
}

std::optional<KittyGraphics> KittyGraphics::of(Terminal& terminal)
{
    auto [result, handle] = nb().terminalGetKittyGraphics(terminal.handle());
    // A failed query and a null store both mean that there are no images to show, so neither
    // raises an exception.
    if (result != Result::success || !handle)
        return std::nullopt;
    return KittyGraphics(handle, terminal.handle());
}

std::optional<KittyImage> KittyGraphics::image(uint32_t id)
{
    if (!_handle)
        return std::nullopt;
    // This lookup answers with a handle and no result code; null stands for an id that is not
    // stored.
    KittyImageHandle image = ENGINE_CALL(ghostty_kitty_graphics_image)(_handle, id);
    if (!image)
        return std::nullopt;
    return KittyImage(image);
}

std::vector<Placement> KittyGraphics::placements()
{
    PlacementIteratorHandle iterator = nullptr;
    check(resultFromCode(ENGINE_CALL(ghostty_kitty_graphics_placement_iterator_new)(nullptr, &iterator)));
    // Frees the iterator on every way out, including a throw from a check() below. Its destructor
    // swallows exceptions because a second one during unwinding would end the process.
    struct FreeIterator {
        PlacementIteratorHandle it;
        ~FreeIterator()
        {
            try {
                ENGINE_CALL(ghostty_kitty_graphics_placement_iterator_free)(it);
            } catch (...) {}
        }
    } freeIterator{iterator};

    // Placed after the guard, so the iterator is freed on this throw too. A null store is an error
    // here, whereas image() answers nullopt.
    if (!_handle || !iterator)
        throw InvalidValueException();
    // The engine wants the address of a handle. It gets a copy, so the handle used by the loop and
    // the guard cannot change; the engine fills the object behind it with the store's placements.
    PlacementIteratorHandle cell = iterator;
    check(resultFromCode(
        ENGINE_CALL(ghostty_kitty_graphics_get)(_handle, GHOSTTY_KITTY_GRAPHICS_DATA_PLACEMENT_ITERATOR, &cell)));

    auto get = ENGINE_CALL(ghostty_kitty_graphics_placement_get);
    // Reads one value of the placement the iterator stands on, so it may be used only after a
    // successful next.
    auto u32 = [&](uint32_t datum) {
        uint32_t value = 0;
        check(resultFromCode(get(iterator, datum, &value)));
        return value;
    };
    std::vector<Placement> placements;
    while (ENGINE_CALL(ghostty_kitty_graphics_placement_next)(iterator)) {
        Placement p;
        p.imageId = u32(GHOSTTY_KITTY_PLACEMENT_DATA_IMAGE_ID);
        u32(GHOSTTY_KITTY_PLACEMENT_DATA_PLACEMENT_ID);
        bool isVirtual = false;
        check(resultFromCode(get(iterator, GHOSTTY_KITTY_PLACEMENT_DATA_IS_VIRTUAL, &isVirtual)));
        p.xOffset = u32(GHOSTTY_KITTY_PLACEMENT_DATA_X_OFFSET);
        p.yOffset = u32(GHOSTTY_KITTY_PLACEMENT_DATA_Y_OFFSET);
        for (uint32_t datum : {GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_X, GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_Y,
                               GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_WIDTH, GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_HEIGHT,
                               GHOSTTY_KITTY_PLACEMENT_DATA_COLUMNS, GHOSTTY_KITTY_PLACEMENT_DATA_ROWS})
            u32(datum);
        // The stacking order is signed and therefore bypasses u32, where -1 would read as
        // 4294967295.
        int32_t z = 0;
        check(resultFromCode(get(iterator, GHOSTTY_KITTY_PLACEMENT_DATA_Z, &z)));
        p.z = z;

        KittyImageHandle image = ENGINE_CALL(ghostty_kitty_graphics_image)(_handle, p.imageId);
        // A placement whose image is not found is still listed, with renderInfo left at its
        // invisible default.
        if (image && _terminal) {
            GhosttyPlacementRenderInfo info{};
            info.size = sizeof(GhosttyPlacementRenderInfo);
            const Result result = resultFromCode(
                ENGINE_CALL(ghostty_kitty_graphics_placement_render_info)(iterator, image, _terminal, &info));
            // Unlike the reads above, a failure here does not abort the list; the placement just
            // keeps the default renderInfo.
            if (result == Result::success) {
                // Filled by position, so the order must follow the declaration of RenderInfo;
                // info.visible lands in viewportVisible.
                p.renderInfo = RenderInfo{info.pixel_width,  info.pixel_height, info.grid_cols,    info.grid_rows,
                                          info.viewport_col, info.viewport_row, info.visible,      info.source_x,
                                          info.source_y,     info.source_width, info.source_height};
            }
        }
        placements.push_back(p);
    }
    return placements;
}

void LibGhostty::setPngDecoder(PngDecodeFunction decode)
{
    nb().setPngDecoder(std::move(decode)); // the result code is not examined
}

} // namespace libghostty
