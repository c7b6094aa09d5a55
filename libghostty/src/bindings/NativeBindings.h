#pragma once

// The single marshalling object between the object layer and the engine's entry points.
//
// It owns the scratch cells that receive out-parameters (allocated once, zero-filled, never freed), the
// engine callbacks registered per terminal with their enquiry answer buffers, the text lent to each key
// event and the process-wide PNG decoder. Every operation returns the Result of its entry point (with
// the value read, where there is one); the object layer applies the result check. A value is read from
// its scratch cell right after its own entry point returns, whatever the code, so a callback running
// inside a calling-back entry point may use any cell.
//
// One instance serves the whole process (nativeBindings()); it is touched only from the user-interface
// thread, like the engine itself.

#include "bindings/Enums.h"
#include "impl/Values.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vt_abi.h>

namespace libghostty {

using TerminalHandle = GhosttyTerminalImpl*;
using RenderStateHandle = GhosttyRenderStateImpl*;
using RowIteratorHandle = GhosttyRenderStateRowIteratorImpl*;
using RowCellsHandle = GhosttyRenderStateRowCellsImpl*;
using KeyEventHandle = GhosttyKeyEventImpl*;
using KeyEncoderHandle = GhosttyKeyEncoderImpl*;
using MouseEventHandle = GhosttyMouseEventImpl*;
using MouseEncoderHandle = GhosttyMouseEncoderImpl*;
using FormatterHandle = GhosttyFormatterImpl*;
using KittyGraphicsHandle = GhosttyKittyGraphicsImpl*;
using KittyImageHandle = GhosttyKittyImageImpl*;
using PlacementIteratorHandle = GhosttyKittyPlacementIteratorImpl*;

// A decoded image: 8-bit RGBA rows, top first, without gaps.
struct DecodedImage {
    int width = 0;
    int height = 0;
    QByteArray rgba;
};
using PngDecodeFunction = std::function<std::optional<DecodedImage>(const QByteArray& png)>;

// The handlers of a terminal's engine callbacks. An empty function is a closed callable.
struct TerminalHandlers {
    std::function<void(QByteArray)> writePty;
    std::function<void()> bell;
    std::function<void()> titleChanged;
    std::function<ColorScheme()> colorScheme;
    std::function<TerminalSizeInfo()> size;
    std::function<DeviceAttributesResponse()> deviceAttributes;
    std::function<std::optional<QByteArray>()> enquiry;
};

class NativeBindings {
public:
    NativeBindings();
    NativeBindings(const NativeBindings&) = delete;
    NativeBindings& operator=(const NativeBindings&) = delete;

    // ---- terminal
    std::pair<Result, TerminalHandle> terminalNew(int cols, int rows, uint64_t maxScrollback);
    void terminalFree(TerminalHandle t);
    void terminalVtWrite(TerminalHandle t, const char* data, size_t len);
    Result terminalResize(TerminalHandle t, uint32_t cols, uint32_t rows, uint32_t cellWidthPx, uint32_t cellHeightPx);
    std::pair<Result, bool> terminalModeGet(TerminalHandle t, uint32_t mode);
    Result terminalModeSet(TerminalHandle t, uint32_t mode, bool value);
    void terminalScrollViewport(TerminalHandle t, TerminalScrollViewportTag tag, int64_t delta);
    std::pair<Result, Scrollbar> terminalGetScrollbar(TerminalHandle t);
    std::pair<Result, TerminalScreen> terminalGetActiveScreen(TerminalHandle t);
    std::pair<Result, uint64_t> terminalGetTotalRows(TerminalHandle t);
    std::pair<Result, uint64_t> terminalGetScrollbackRows(TerminalHandle t);
    std::pair<Result, RgbColor> terminalGetCursorColor(TerminalHandle t);
    std::pair<Result, KittyGraphicsHandle> terminalGetKittyGraphics(TerminalHandle t);
    Result terminalSetColor(TerminalHandle t, TerminalOption option, std::optional<RgbColor> color);
    Result terminalSetColorPalette(TerminalHandle t, const std::vector<RgbColor>& palette);
    Result terminalSetApcSize(TerminalHandle t, size_t bytes);
    Result terminalSetU64(TerminalHandle t, TerminalOption option, uint64_t value);

    // Callback registration: the engine is given a static trampoline that finds the handler by the
    // terminal it is called for. Result codes of ghostty_terminal_set are mapped but not checked.
    void terminalSetOnWritePty(TerminalHandle t, std::function<void(QByteArray)> handler);
    void terminalSetOnBell(TerminalHandle t, std::function<void()> handler);
    void terminalSetOnTitleChanged(TerminalHandle t, std::function<void()> handler);
    void terminalSetOnColorScheme(TerminalHandle t, std::function<ColorScheme()> handler);
    void terminalSetOnSize(TerminalHandle t, std::function<TerminalSizeInfo()> handler);
    void terminalSetOnDeviceAttributes(TerminalHandle t, std::function<DeviceAttributesResponse()> handler);
    // An empty handler unregisters the enquiry callback; its answer record is kept until release.
    void terminalSetOnEnquiry(TerminalHandle t, std::function<std::optional<QByteArray>()> handler);
    // Clears every registered option in the engine, closes the callables, frees the answer buffers.
    void terminalDisposeCallbacks(TerminalHandle t);
    bool hasCallbacks(TerminalHandle t) const { return _handlers.count(t) != 0; }

    // ---- grid references, cells, rows
    std::pair<Result, GhosttyGridRef*> terminalGridRef(TerminalHandle t, PointTag tag, int x, int y);
    void gridRefFree(GhosttyGridRef* ref);
    std::pair<Result, uint64_t> gridRefCell(const GhosttyGridRef* ref);
    std::pair<Result, uint64_t> gridRefRow(const GhosttyGridRef* ref);
    std::pair<Result, Style> gridRefStyle(const GhosttyGridRef* ref);
    std::pair<Result, std::vector<char32_t>> gridRefGraphemes(const GhosttyGridRef* ref);
    std::pair<Result, CellWide> cellGetWide(uint64_t raw);
    std::pair<Result, int> cellGetStyleId(uint64_t raw);
    std::pair<Result, uint32_t> cellGetCodepoint(uint64_t raw);
    std::pair<Result, bool> rowGetWrap(uint64_t row);

    // ---- render state
    std::pair<Result, RenderStateHandle> renderStateNew();
    void renderStateFree(RenderStateHandle s);
    Result renderStateUpdate(RenderStateHandle s, TerminalHandle t);
    std::pair<Result, RenderStateDirty> renderStateGetDirty(RenderStateHandle s);
    std::pair<Result, int> renderStateGetU16(RenderStateHandle s, uint32_t datum);
    std::pair<Result, bool> renderStateGetBool(RenderStateHandle s, uint32_t datum);
    std::pair<Result, RenderStateCursorVisualStyle> renderStateGetCursorVisualStyle(RenderStateHandle s);
    std::pair<Result, TerminalColors> renderStateGetColors(RenderStateHandle s);
    Result renderStateSetDirty(RenderStateHandle s, RenderStateDirty level);
    std::pair<Result, RowIteratorHandle> rowIteratorNew();
    void rowIteratorFree(RowIteratorHandle it);
    bool rowIteratorNext(RowIteratorHandle it);
    Result rowIteratorInit(RowIteratorHandle it, RenderStateHandle s);
    std::pair<Result, bool> rowIteratorGetDirty(RowIteratorHandle it);
    Result rowIteratorSetDirty(RowIteratorHandle it, bool dirty);
    std::pair<Result, RowCellsHandle> rowCellsNew();
    void rowCellsFree(RowCellsHandle c);
    bool rowCellsNext(RowCellsHandle c);
    Result rowCellsInit(RowCellsHandle c, RowIteratorHandle it);
    std::pair<Result, uint64_t> rowCellsGetRawCell(RowCellsHandle c);
    std::pair<Result, uint32_t> rowCellsGetGraphemeLen(RowCellsHandle c);
    std::pair<Result, std::vector<char32_t>> rowCellsGetGraphemes(RowCellsHandle c, int count);
    std::pair<Result, Style> rowCellsGetStyle(RowCellsHandle c);
    std::pair<Result, uint32_t> rowCellsGetBgColorArgb(RowCellsHandle c);

    // ---- key and mouse input
    std::pair<Result, KeyEventHandle> keyEventNew();
    void keyEventFree(KeyEventHandle e); // also frees the text lent to the engine
    void keyEventSetUtf8(KeyEventHandle e, const std::optional<QByteArray>& utf8);
    std::pair<Result, KeyEncoderHandle> keyEncoderNew();
    std::pair<Result, QByteArray> keyEncoderEncode(KeyEncoderHandle enc, KeyEventHandle e);
    std::pair<Result, MouseEventHandle> mouseEventNew();
    std::pair<Result, MouseEncoderHandle> mouseEncoderNew();
    std::pair<Result, QByteArray> mouseEncoderEncode(MouseEncoderHandle enc, MouseEventHandle e);
    std::pair<Result, QByteArray> focusEncode(FocusEvent event);
    std::pair<Result, QByteArray> pasteEncode(const QByteArray& utf8, bool bracketed);
    std::pair<Result, QByteArray> sizeReportEncode(SizeReportStyle style, const TerminalSizeInfo& size);
    size_t lentKeyTexts() const { return _keyTexts.size(); }

    // ---- formatter and inline images
    std::pair<Result, FormatterHandle> formatterNew(TerminalHandle t, const GhosttyGridRef& start,
                                                    const GhosttyGridRef& end, bool rectangle, bool unwrap);
    std::pair<Result, QByteArray> formatterFormat(FormatterHandle f);
    void formatterFree(FormatterHandle f);
    std::pair<Result, uint32_t> kittyImageGetU32(KittyImageHandle image, uint32_t datum);
    std::pair<Result, QByteArray> kittyImagePixelData(KittyImageHandle image);

    // Installs the process-wide PNG decoder (the last installation wins).
    Result setPngDecoder(PngDecodeFunction decode);

private:
    struct AnswerBuffers {
        uint8_t* bytes = nullptr;
        GhosttyString* record = nullptr;
    };
    struct Scratch {
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        int32_t i32;
        bool flag;
        GhosttyStyle style;
        GhosttyTerminalScrollbar scrollbar;
        GhosttyRenderStateColors colors;
        size_t size;
        GhosttyColorRgb rgb;
        uint32_t codepoints[32];
        void* pointer;
    };

    TerminalHandlers& _handlersOf(TerminalHandle t);
    void _register(TerminalHandle t, TerminalOption option, const void* trampoline);
    static Style _readNativeStyle(const GhosttyStyle& style);

    static void _onWritePty(GhosttyTerminalImpl*, void*, const uint8_t*, size_t) noexcept;
    static void _onBell(GhosttyTerminalImpl*, void*) noexcept;
    static void _onTitleChanged(GhosttyTerminalImpl*, void*) noexcept;
    static bool _onColorScheme(GhosttyTerminalImpl*, void*, uint32_t*) noexcept;
    static bool _onSize(GhosttyTerminalImpl*, void*, GhosttySizeReportSize*) noexcept;
    static bool _onDeviceAttributes(GhosttyTerminalImpl*, void*, GhosttyDeviceAttributes*) noexcept;
    static GhosttyString _onEnquiry(GhosttyTerminalImpl*, void*) noexcept;
    static bool _onDecodePng(void*, const GhosttyAllocator*, const uint8_t*, size_t, GhosttySysImage*) noexcept;

    Scratch* _scratch;
    std::unordered_map<TerminalHandle, TerminalHandlers> _handlers;
    std::unordered_map<TerminalHandle, AnswerBuffers> _answers;
    std::unordered_map<KeyEventHandle, char*> _keyTexts;
    PngDecodeFunction _pngDecoder;
};

// The process-wide marshalling object, created on first use and kept until the process ends.
NativeBindings& nativeBindings();

} // namespace libghostty
