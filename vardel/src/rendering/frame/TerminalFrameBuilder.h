#pragma once

// The frame builder: turns the engine's render state into the per-row sprite lists of the sprite buffer.
// At each paint it refreshes the render state when told to, takes the resolved colours and the cursor,
// and rebuilds only the rows that the engine reports dirty or that were marked here (selection, pre-edit,
// blink, theme, grid); other rows keep the sprites of an earlier frame. It also places the pre-edit
// overlay and decides how the cursor is drawn. One frame builder per atlas. UI thread only.

#include "SpriteBuffer.h"
#include "atlas/Atlas.h"
#include "frame/TerminalPaintState.h"
#include "impl/RenderState.h"

#include <QFont>
#include <QHash>

#include <array>

#include <cstdint>
#include <optional>
#include <vector>

namespace vardel {

bool isCjkCodepoint(std::uint32_t cp);

// Rows marked for rebuilding for reasons the engine does not know about.
class RowDirtyTracker {
public:
    void markRow(int row);
    void markRange(int start, int end); // end exclusive
    void markAll();
    void resize(int rows);
    void clear();
    bool isMarked(int row) const { return row >= 0 && row < int(_marks.size()) && _marks[size_t(row)]; }
    bool anyMarked() const { return _any; }
    int length() const { return int(_marks.size()); }

private:
    std::vector<std::uint8_t> _marks;
    bool _any = false;
};

// The text an input method is composing, as code points with their cell widths (zero-width ones left out).
struct PreeditText {
    struct Codepoint {
        char32_t codepoint;
        int width;
        friend bool operator==(const Codepoint&, const Codepoint&) = default;
    };
    std::vector<Codepoint> codepoints;
    int width = 0;

    static int cellWidth(char32_t cp);
    static PreeditText parse(const QString& text);
    // (index of the first code point shown, width shown) of the longest tail that fits in maxWidth.
    std::pair<int, int> visibleSuffix(int maxWidth) const;
    bool isEmpty() const { return codepoints.empty(); }
};

struct PreeditRange {
    int row = 0;
    int start = 0;
    int end = 0;
    int first = 0;
    std::vector<PreeditText::Codepoint> codepoints;

    static std::optional<PreeditRange> resolve(int cols, const libghostty::Cursor& cursor, int rows,
                                               const QString& text);
    bool samePlace(const PreeditRange& o) const
    {
        return row == o.row && start == o.start && end == o.end && first == o.first;
    }
};

// Atlas entries for cell content, with a memo of printable ASCII per bold/italic and a one-entry memo of
// the last other code-point lookup.
class CellContentResolver {
public:
    explicit CellContentResolver(Atlas& atlas)
        : _atlas(atlas)
    {}
    // A cell's content: its first code point, its number of code points and, for more than one, their text.
    std::optional<AtlasEntry> resolveCell(char32_t cp, int graphemeLength, const QString& clusterText, int span,
                                          const libghostty::Style& style);
    std::optional<AtlasEntry> resolve(char32_t cp, const QString& text, int graphemeLength, int span,
                                      const libghostty::Style& style);
    // The answer lives in the resolver's memo: valid until the next resolve or forget.
    const std::optional<AtlasEntry>& resolveCodepoint(char32_t cp, const libghostty::Style& style, int span = 1);
    void forget()
    {
        _lastCodepoint = -1;
        _asciiKnown.fill(false);
    }

private:
    static constexpr int kAscii = 0x7E - 0x21 + 1;
    bool _usesCodepointEntry(char32_t cp, int graphemeLength, int span);
    Atlas& _atlas;
    std::array<bool, 4 * kAscii> _asciiKnown{};
    std::array<std::optional<AtlasEntry>, 4 * kAscii> _ascii;
    std::int64_t _lastCodepoint = -1;
    int _lastSpan = 0;
    bool _lastBold = false;
    bool _lastItalic = false;
    std::optional<AtlasEntry> _lastEntry;
};

class TerminalFrameBuilder {
public:
    TerminalFrameBuilder(Atlas& atlas, SpriteBuffer& buffer, TerminalPaintState& state);
    ~TerminalFrameBuilder();
    TerminalFrameBuilder(const TerminalFrameBuilder&) = delete;
    TerminalFrameBuilder& operator=(const TerminalFrameBuilder&) = delete;

    void configure(int rows, int cols);
    void markRowsDirty(int start, int end) { _tracker.markRange(start, end); }
    void markAllRowsDirty() { _tracker.markAll(); }
    void refreshCursorGlyph();
    void sync(libghostty::Terminal& terminal, const QString& preeditText, bool refresh);
    void dispose();

    // Rows rebuilt by the last sync (for tests and the benchmark).
    int lastRebuiltRows() const { return _lastRebuilt; }
    // Which rows the last sync rebuilt (one byte per grid row).
    const std::vector<std::uint8_t>& rebuiltRows() const { return _rebuilt; }
    const std::optional<PreeditRange>& preeditRange() const { return _preeditRange; }

private:
    struct RowState;
    // The engine's facts of one cell of the render state, as the rows are built from them.
    struct CellFacts {
        char32_t codepoint = 0;       // the first code point; 0 for an empty cell
        std::uint32_t background = 0; // an empty cell's own background (opaque ARGB), when hasBackground
        int graphemeLength = 0;       // code points in the cell
        int cluster = -1;             // for more than one code point: their text in RowFacts::clusters
        std::uint16_t styleId = 0;    // the render state's style id
        libghostty::CellWide wide = libghostty::CellWide::narrow;
        bool hasBackground = false;
    };
    // The cells of one viewport row as last read from the render state. Valid while the render state
    // reports the row clean: a row rebuilt for a reason of our own (selection, blink, theme, atlas) is
    // built again from them without asking the engine.
    struct RowFacts {
        std::vector<CellFacts> cells;
        std::vector<QString> clusters;
        bool valid = false;
    };
    struct StyleEntry {
        std::uint32_t generation = 0;
        std::uint32_t foreground = 0;
        std::uint32_t background = 0;
        bool hasBackground = false;
        libghostty::Style style;
    };

    void _build(libghostty::DirtyState level);
    void _readRow(RowFacts& facts);
    void _forgetFacts();
    const libghostty::Style& _styleOf(int id) const;
    void _rebuildRow(int row, const RowFacts& facts);
    void _writeCell(RowState& rs);
    void _updateStyle(RowState& rs, std::optional<std::uint32_t> ownBackground, bool selected);
    void _resolveBase(RowState& rs, std::optional<std::uint32_t> ownBackground);
    std::pair<std::uint32_t, std::uint32_t> _resolveStyleColors(const libghostty::Style& style) const;
    std::uint32_t _resolveColor(const libghostty::CellColor& color, bool foreground) const;
    void _syncBackgroundRun(RowState& rs);
    void _flushBackgroundRun(RowState& rs, int end);
    void _reopenEmptyRun(RowState& rs, int at);
    void _emitDecorations(RowState& rs, int span, double x);
    // Foreground: glyphs and operator runs.
    void _emit(RowState& rs, int span);
    void _flush(RowState& rs);
    void _emitEntry(RowState& rs, const AtlasEntry& entry, bool wide, double x,
                    std::optional<std::uint32_t> colour = {});
    void _emitShapedRun(RowState& rs);
    QFont _fontFor(const libghostty::Style& style) const;
    // Pre-edit and cursor.
    std::pair<std::optional<int>, std::optional<int>> _updatePreedit(const QString& text);
    void _emitPreedit(RowState& rs);
    void _syncCursor(libghostty::Terminal& terminal, const libghostty::Scrollbar& scrollbar);
    void _hideCursor(const libghostty::Cursor& cursor);

    Atlas& _atlas;
    SpriteBuffer& _buffer;
    TerminalPaintState& _state;
    libghostty::RenderState _renderState;
    libghostty::RowIterator _rowIterator;
    libghostty::CellIterator _cells;
    RowDirtyTracker _tracker;
    CellContentResolver _resolver;
    bool _disposed = false;
    bool _freshRenderState = true;
    // The atlas generation the sprite lists were built with: a reset since (a view sharing the atlas, or
    // a cursor glyph, filled a lane) voids every entry the lists and the resolver hold.
    int _builtGeneration;

    // The cells of each viewport row, and the styles by the render state's style id (an id names one
    // style until an update reports everything changed). Both are forgotten on such an update, a change of
    // the terminal's colours and a new grid.
    std::vector<RowFacts> _rowFacts;
    std::vector<libghostty::Style> _styles;
    std::vector<std::uint8_t> _styleKnown;
    const CellFacts* _cell = nullptr; // the cell being built
    const RowFacts* _row = nullptr;   // its row

    // Per frame.
    std::vector<StyleEntry> _styleCache;
    std::uint32_t _generation = 0;
    double _spriteScale = 1;
    int _lastRebuilt = 0;
    std::vector<std::uint8_t> _rebuilt;

    // The operator run of the current row.
    std::vector<char32_t> _operatorRun;
    double _operatorX = 0;

    // Laid-out operator runs by text and style, kept across frames (a rebuilt row mostly shows the same
    // runs again); made again when the theme's font changes, dropped all at once when there are too many.
    struct ShapedKey {
        QString text;
        bool bold = false;
        bool italic = false;
        friend bool operator==(const ShapedKey&, const ShapedKey&) = default;
        friend size_t qHash(const ShapedKey& key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.text, key.bold, key.italic);
        }
    };
    QHash<ShapedKey, std::shared_ptr<const LaidOutText>> _shapedRuns;
    QString _shapedFamily;
    double _shapedSize = 0;
    QStringList _shapedFallback;

    QString _preeditText;
    std::optional<PreeditRange> _preeditRange;

    // Cursor frame.
    struct CursorCell {
        QString text;
        libghostty::Style style;
        bool wide = false;
    };
    std::optional<CursorCell> _cursorCell;
};

} // namespace vardel
