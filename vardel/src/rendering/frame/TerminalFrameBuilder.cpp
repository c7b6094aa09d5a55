/*
 * Turns the terminal's render state into the sprite buffer's lanes, rebuilding only the rows that
 * need it. sync refreshes colours, cursor and pre-edit text, marks the rows they touch and calls
 * _build, which copies changed rows into RowFacts and replays each row cell by cell through a
 * RowState. Along a row, equal backgrounds merge into one rectangle and neighbouring operators
 * into one shaped run; both must be flushed before the state they were opened with changes. Glyphs
 * come from the atlas through the resolver, and a new atlas generation voids every entry held,
 * which forces a full pass. configure must have sized the rows before a build can write them.
 */
#include "TerminalFrameBuilder.h"

#include "atlas/font/TextLayoutSupport.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vardel {

using libghostty::CellWide;
using libghostty::DirtyState;
using libghostty::RenderStateCursorVisualStyle;
using libghostty::Style;

namespace {

// Styles with an id from this value up are resolved again at each style change instead of being
// cached.
constexpr int kStyleCacheSize = 1024;
// Operator runs longer than this are shaped in pieces, each with kChunkContext characters of its
// neighbours on either side, so that shaping at a cut sees what surrounds it.
constexpr int kChunkCells = 256;
constexpr int kChunkContext = 16;
constexpr int kShapedRunLimit = 1024;

// The four ranges are all of printable ASCII except space, digits and letters; only these
// characters are gathered into runs and shaped together.
bool isOperator(char32_t cp)
{
    return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
        (cp >= 0x7B && cp <= 0x7E);
}

std::uint32_t withAlpha(std::uint32_t argb, int alpha)
{
    // The old alpha is replaced, not scaled: 0xFF336699 with alpha 128 becomes 0x80336699.
    return (argb & 0x00FFFFFFu) | (std::uint32_t(alpha & 0xFF) << 24);
}

QString textOfCodepoints(const char32_t* begin, const char32_t* end)
{
    return QString::fromUcs4(begin, qsizetype(end - begin));
}

} // namespace

// Covers Hangul, kana and fullwidth forms as well as ideographs. The answer decides both the width
// of pre-edit characters and whether a wide cell is drawn as a plain codepoint or as emoji, so a
// change to the ranges affects both.
bool isCjkCodepoint(std::uint32_t cp)
{
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
        (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xA960 && cp <= 0xA97F) ||
        (cp >= 0xD7B0 && cp <= 0xD7FF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

// ---- RowDirtyTracker

void RowDirtyTracker::markRow(int row)
{
    // Rows outside the grid are ignored, so callers may pass a row from before a resize.
    if (row < 0 || row >= int(_marks.size()))
        return;
    _marks[size_t(row)] = 1;
    _any = true;
}

void RowDirtyTracker::markRange(int start, int end)
{
    // The range is half open: with 24 rows, (-3, 5) marks rows 0 to 4 and (20, 30) marks 20 to 23.
    start = std::max(start, 0);
    end = std::min(end, int(_marks.size()));
    if (start >= end)
        return;
    std::fill(_marks.begin() + start, _marks.begin() + end, std::uint8_t(1));
    _any = true;
}

void RowDirtyTracker::markAll()
{
    // With no rows, _any must stay false, or a build would be started for nothing.
    if (_marks.empty())
        return;
    std::fill(_marks.begin(), _marks.end(), std::uint8_t(1));
    _any = true;
}

void RowDirtyTracker::resize(int rows)
{
    // Marks are dropped even when the row count stays the same; the branch only spares the vector
    // a new size.
    if (int(_marks.size()) == rows)
        std::fill(_marks.begin(), _marks.end(), std::uint8_t(0));
    else
        _marks.assign(size_t(std::max(rows, 0)), 0);
    _any = false;
}

void RowDirtyTracker::clear()
{
    if (!_any)
        return;
    std::fill(_marks.begin(), _marks.end(), std::uint8_t(0));
    _any = false;
}

// ---- Pre-edit

int PreeditText::cellWidth(char32_t cp)
{
    // Control, formatting and combining characters and variation selectors take no cell. This is
    // tested first, before the wide ranges.
    const bool zero = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFFFC || cp == 0xFEFF ||
        (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
        (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
        (cp >= 0xE0100 && cp <= 0xE01EF);
    if (zero)
        return 0;
    if (isCjkCodepoint(cp) || (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF))
        return 2;
    return 1;
}

// Splits the text into codepoints with their cell widths. Characters of width 0 are left out, so
// each stored one takes one or two cells and the total is the sum of those kept.
PreeditText PreeditText::parse(const QString& text)
{
    PreeditText out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600. A
            // surrogate without its partner falls through as a codepoint of its own.
            cp = 0x10000 + (((cp & 0x3FF) << 10) | (text[i + 1].unicode() & 0x3FF));
            ++i;
        }
        const int w = cellWidth(cp);
        if (w == 0)
            continue;
        out.codepoints.push_back({cp, w});
        out.width += w;
    }
    return out;
}

// Finds the longest tail that fits, so the end of the text, where typing goes on, stays in view.
// Returns its first index and its width: widths 2, 1, 2 in 4 cells give {1, 3}. When nothing fits
// the index is the size and the width 0.
std::pair<int, int> PreeditText::visibleSuffix(int maxWidth) const
{
    int sum = 0;
    int first = int(codepoints.size());
    for (int i = int(codepoints.size()) - 1; i >= 0; --i) {
        if (sum + codepoints[size_t(i)].width > maxWidth)
            break;
        sum += codepoints[size_t(i)].width;
        first = i;
    }
    return {first, sum};
}

// Places the pre-edit text at the cursor, and gives nothing when the cursor is hidden or outside
// the grid, or when no character has a width.
std::optional<PreeditRange> PreeditRange::resolve(int cols, const libghostty::Cursor& cursor, int rows,
                                                  const QString& text)
{
    if (!cursor.visible || rows <= 0 || cols <= 0 || cursor.row < 0 || cursor.row >= rows || cursor.col < 0 ||
        cursor.col >= cols)
        return std::nullopt;
    PreeditText parsed = PreeditText::parse(text);
    if (parsed.isEmpty())
        return std::nullopt;
    int start = cursor.col;
    // Text that would run over the right edge is moved left: width 5 at column 78 of 80 starts at
    // 75. Text wider than the row starts at 0 and loses its beginning instead.
    if (cols - start < parsed.width)
        start = std::max(cols - parsed.width, 0);
    auto [first, width] = parsed.visibleSuffix(cols - start);
    // Happens when not even the last character fits, such as a wide one in a grid of one column.
    if (width <= 0)
        return std::nullopt;
    return PreeditRange{cursor.row, start, start + width, first, std::move(parsed.codepoints)};
}

// ---- CellContentResolver

bool CellContentResolver::_usesCodepointEntry(char32_t cp, int graphemeLength, int span)
{
    if (graphemeLength > 1)
        return false;
    if (span == 1)
        return cp <= 0xFFFFF;
    return _atlas.hasSprite(int(cp)) || isCjkCodepoint(cp);
}

std::optional<AtlasEntry> CellContentResolver::resolveCell(char32_t cp, int length, const QString& clusterText,
                                                           int span, const Style& style)
{
    if (length == 0)
        return std::nullopt;
    QString text;
    if (length == 1) {
        if (cp == 0x20)
            return std::nullopt;
        // Taken before any QString is built, which keeps the common single-character cell cheap.
        if (_usesCodepointEntry(cp, 1, span))
            return resolveCodepoint(cp, style, span);
        text = QString::fromUcs4(&cp, 1);
    } else {
        text = clusterText;
    }
    if (text.isEmpty() || text == QLatin1String(" "))
        return std::nullopt;
    // For a cluster, the first codepoint stands for the whole when choosing between CJK and emoji.
    return resolve(text.toUcs4().value(0), text, length, span, style);
}

std::optional<AtlasEntry> CellContentResolver::resolve(char32_t cp, const QString& text, int graphemeLength, int span,
                                                       const Style& style)
{
    if (text.isEmpty())
        return std::nullopt;
    if (_usesCodepointEntry(cp, graphemeLength, span))
        return resolveCodepoint(cp, style, span);
    // Emoji are recognised by the emoji variation selector U+FE0F, or by being two cells wide
    // without being CJK.
    const bool emoji = text.contains(QChar(0xFE0F)) || (span == 2 && !isCjkCodepoint(cp));
    return _atlas.tryAdd(GlyphText{style.bold, style.italic, text}, span, emoji);
}

// Looks up a single codepoint through two small caches in front of the atlas. The reference
// returned for anything but narrow ASCII points to _lastEntry, which the next such call
// overwrites, so it must be used or copied before then. Both caches hold atlas entries and have to
// be forgotten when the atlas generation changes.
const std::optional<AtlasEntry>& CellContentResolver::resolveCodepoint(char32_t cp, const Style& style, int span)
{
    if (span == 1 && cp >= 0x21 && cp <= 0x7E) {
        // One block of kAscii slots per style, with bold adding 1 and italic 2: a bold italic 'A'
        // is at 32 + 3 * kAscii.
        const size_t slot = size_t(cp - 0x21) + size_t(kAscii) * ((style.bold ? 1 : 0) + (style.italic ? 2 : 0));
        if (!_asciiKnown[slot]) {
            _ascii[slot] = _atlas.tryAddCodepoint(int(cp), style.bold, style.italic, 1);
            // Set even when the atlas gave no entry, so a failed character is not tried again for
            // each cell.
            _asciiKnown[slot] = true;
        }
        return _ascii[slot];
    }
    // One remembered entry is enough for repeated characters, such as a line drawn with the same
    // box character.
    if (_lastCodepoint == std::int64_t(cp) && _lastSpan == span && _lastBold == style.bold &&
        _lastItalic == style.italic)
        return _lastEntry;
    _lastEntry = _atlas.tryAddCodepoint(int(cp), style.bold, style.italic, span);
    _lastCodepoint = cp;
    _lastSpan = span;
    _lastBold = style.bold;
    _lastItalic = style.italic;
    return _lastEntry;
}

// ---- TerminalFrameBuilder

struct TerminalFrameBuilder::RowState {
    int row = 0;
    int col = 0;
    double x = 0;
    double top = 0;
    double bottom = 0;
    // Negative until the first cell, which forces its style to be resolved.
    int lastStyleId = -1;
    std::optional<std::uint32_t> lastCellBackground;
    bool lastSelected = false;
    bool selected = false;
    // The colours of the style and cell alone. They are kept apart from foreground and background
    // below, which also reflect the selection, so leaving a selection needs no new lookup.
    std::uint32_t baseForeground = 0xFFFFFFFF;
    std::uint32_t baseBackground = 0;
    bool baseHasBackground = false;
    std::uint32_t foreground = 0xFFFFFFFF;
    std::uint32_t background = 0;
    bool hasBackground = false;
    bool inverse = false;
    bool hideForeground = false;
    bool hasDecorations = false;
    Style style;
    // Start of the open background run, which reaches up to the column being written; the other
    // run fields hold what its cells have in common.
    int runStart = 0;
    std::uint32_t runColor = 0;
    bool runInverse = false;
    bool runHasBackground = false;
    // Set once the whole pre-edit text is written, so that further cells beneath it are only
    // skipped.
    bool preeditDone = false;
    // The style the open operator run was added with.
    Style runStyle;
    std::uint32_t runForeground = 0;
};

// Keeps references to the atlas, buffer and state, which must outlive the builder. Starting from
// the atlas's present generation keeps the first sync from taking it for a changed atlas.
TerminalFrameBuilder::TerminalFrameBuilder(Atlas& atlas, SpriteBuffer& buffer, TerminalPaintState& state)
    : _atlas(atlas)
    , _buffer(buffer)
    , _state(state)
    , _resolver(atlas)
    , _builtGeneration(atlas.generation())
    , _styleCache(kStyleCacheSize)
{}

TerminalFrameBuilder::~TerminalFrameBuilder()
{
    dispose();
}

void TerminalFrameBuilder::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    // Released in the reverse of the order in which a build binds them: cells to the row iterator,
    // iterator to the render state.
    _cells.dispose();
    _rowIterator.dispose();
    _renderState.dispose();
}

// Sizes all per-row storage together and drops what was known of the old grid. Until rows are read
// again their facts are invalid, so the next build that reaches one reads it from the render
// state.
void TerminalFrameBuilder::configure(int rows, int cols)
{
    _buffer.configure(rows, cols);
    _tracker.resize(rows);
    _rowFacts.assign(size_t(std::max(rows, 0)), RowFacts{});
    _forgetFacts();
}

// Facts hold style ids, so rows and style table have to be dropped together; otherwise an old row
// could look up an id that now means another style.
void TerminalFrameBuilder::_forgetFacts()
{
    for (RowFacts& facts : _rowFacts)
        facts.valid = false;
    _styles.clear();
    _styleKnown.clear();
}

const Style& TerminalFrameBuilder::_styleOf(int id) const
{
    static const Style none;
    // An id that has not been read yields the default style.
    return id >= 0 && id < int(_styles.size()) ? _styles[size_t(id)] : none;
}

// Brings the buffer up to date. With refresh the terminal is read again; without it only marked
// rows are rebuilt, from the facts already stored, which suits changes such as blinking or
// selection. The first call always refreshes, because the render state holds nothing yet.
void TerminalFrameBuilder::sync(libghostty::Terminal& terminal, const QString& preeditText, bool refresh)
{
    DirtyState level = DirtyState::clean;
    if (refresh || _freshRenderState) {
        refresh = true;
        _freshRenderState = false;
        level = _renderState.update(terminal);
        const libghostty::Scrollbar scrollbar = terminal.scrollbar();
        // New terminal colours reach every row through default colours, so none can be kept.
        if (_state.updateTerminalColors(_renderState.colors()))
            level = DirtyState::full;
        if (level == DirtyState::full)
            _forgetFacts(); // style ids renumbered, or an empty cell's own background resolved anew
        _state.viewportTop = int(scrollbar.offset);
        // Must come before _updatePreedit, which places the text at the cursor stored here.
        _syncCursor(terminal, scrollbar);
    }
    auto [newRow, oldRow] = _updatePreedit(preeditText);
    // The new row gets the text and the old one gets its own cells back; they may be the same row.
    if (newRow)
        _tracker.markRow(*newRow);
    if (oldRow)
        _tracker.markRow(*oldRow);
    _state.preeditActive = _preeditRange.has_value();

    // The atlas was reset since the last build. The resolver forgets first, as the cursor glyph
    // would otherwise come from its old entries.
    if (_atlas.generation() != _builtGeneration) {
        _resolver.forget();
        refreshCursorGlyph();
        _tracker.markAll();
    }
    _lastRebuilt = 0;
    _rebuilt.assign(size_t(std::max(_state.rows, 0)), 0);
    const int generation = _atlas.generation();
    if (refresh) {
        if (level != DirtyState::clean || _tracker.anyMarked()) {
            // Marks can call for work although the terminal itself has not changed; that is a
            // partial build.
            _build(level == DirtyState::clean ? DirtyState::partial : level);
            _renderState.setDirty(DirtyState::clean);
        }
    } else if (_tracker.anyMarked()) {
        _build(DirtyState::partial);
    }
    // A full lane reset the atlas while building: every entry handed out before is void.
    if (_atlas.generation() != generation) {
        _resolver.forget();
        refreshCursorGlyph();
        // Rows written before the reset point to void entries, so all are written again, this time
        // with the characters already known to be needed.
        _build(DirtyState::full);
    }
    _builtGeneration = _atlas.generation();
}

// Rebuilds the rows that the level, the terminal's dirty flags or the tracker ask for, then clears
// the marks. Only a row that changed or has no valid facts is read from the terminal; a merely
// marked one is replayed from its stored facts.
void TerminalFrameBuilder::_build(DirtyState level)
{
    const TerminalTheme& theme = _state.theme;
    // Shaped runs are keyed by text, bold and italic alone, so a change of font must empty the
    // cache.
    if (theme.fontFamily != _shapedFamily || theme.fontSize != _shapedSize ||
        theme.fontFamilyFallback != _shapedFallback) {
        _shapedRuns.clear();
        _shapedFamily = theme.fontFamily;
        _shapedSize = theme.fontSize;
        _shapedFallback = theme.fontFamilyFallback;
    }
    // Converts atlas pixels to the layout's units: 0.5 at a device pixel ratio of 2.
    _spriteScale = 1.0 / _atlas.config().devicePixelRatio;
    // A new number makes every style cache entry stale at once without touching it. Zero is
    // skipped on overflow, so it never stands for a current build.
    ++_generation;
    if (_generation == 0)
        ++_generation;
    _rowIterator.reset(_renderState);
    const int rows = std::min(_state.rows, int(_rowFacts.size()));
    // The iterator has to step for every row, rebuilt or not, to stay level with i.
    for (int i = 0; i < rows && _rowIterator.next(); ++i) {
        const bool changed = _rowIterator.dirty();
        if (level == DirtyState::full || changed || _tracker.isMarked(i)) {
            RowFacts& facts = _rowFacts[size_t(i)];
            if (changed || !facts.valid)
                _readRow(facts);
            _rebuildRow(i, facts);
            if (changed)
                _rowIterator.clearDirty();
            // A row built again after an atlas reset is counted only once.
            if (!_rebuilt[size_t(i)])
                ++_lastRebuilt;
            _rebuilt[size_t(i)] = 1;
        }
    }
    _tracker.clear();
    _atlas.ensureImage();
    _buffer.seal();
}

// Copies a row's cells out of the render state. valid stays false until the end, so a read that is
// broken off by an exception is repeated by the next build.
void TerminalFrameBuilder::_readRow(RowFacts& facts)
{
    facts.valid = false;
    facts.cells.clear();
    facts.clusters.clear();
    _cells.reset(_rowIterator);
    while (_cells.next()) {
        CellFacts cell;
        cell.codepoint = _cells.codepoint();
        cell.graphemeLength = _cells.graphemeLength();
        cell.styleId = std::uint16_t(_cells.styleId());
        cell.wide = _cells.wide();
        // Only cells without text are asked for a background of their own; for cells with text the
        // style decides.
        if (cell.graphemeLength == 0) {
            if (const auto own = _cells.backgroundArgb()) {
                cell.hasBackground = true;
                cell.background = *own;
            }
        } else if (cell.graphemeLength > 1) {
            // Only clusters store text, as an index into the row's list; a single codepoint is
            // enough for other cells.
            cell.cluster = int(facts.clusters.size());
            facts.clusters.push_back(_cells.content());
        }
        const size_t id = cell.styleId;
        if (id >= _styleKnown.size()) {
            _styleKnown.resize(id + 1, 0);
            _styles.resize(id + 1);
        }
        // Each style is read at the first cell that uses it; later cells rely on the id until the
        // facts are forgotten.
        if (!_styleKnown[id]) {
            _styles[id] = _cells.style();
            _styleKnown[id] = 1;
        }
        facts.cells.push_back(cell);
    }
    facts.valid = true;
}

// Writes one row into the buffer between beginRow and endRow. _row and _cell point into facts only
// during this call.
void TerminalFrameBuilder::_rebuildRow(int row, const RowFacts& facts)
{
    _buffer.beginRow(row);
    RowState rs;
    rs.row = row;
    rs.top = row * _state.metrics.cellHeight;
    rs.bottom = rs.top + _state.metrics.cellHeight;
    rs.baseBackground = rs.background = rs.runColor = _state.terminalBackgroundArgb;
    _operatorRun.clear();
    _row = &facts;
    const int cols = _state.cols;
    const int count = int(facts.cells.size());
    for (int x = 0; rs.col < cols && x < count; ++x) {
        if (x < rs.col)
            continue; // the spacer after a wide cell
        _cell = &facts.cells[size_t(x)];
        _writeCell(rs);
    }
    // Both runs may still be open after the last cell. The background run is closed at the grid's
    // edge, even if the row has fewer cells than columns.
    _flush(rs);
    _flushBackgroundRun(rs, cols);
    _buffer.endRow();
    _cell = nullptr;
    _row = nullptr;
}

// Writes the cell at rs.col and moves on by its span. The order matters: open runs are closed
// under the old style, then the style changes, then the background and glyph of this cell are
// added.
void TerminalFrameBuilder::_writeCell(RowState& rs)
{
    const int span = _cell->wide == CellWide::wide ? 2 : 1;
    const double w = _state.metrics.cellWidth;
    // True when the cell [col, col + span) overlaps the pre-edit range, so a wide cell with only
    // one half beneath it is left out as well.
    if (_preeditRange && _preeditRange->row == rs.row && rs.col < _preeditRange->end &&
        rs.col + span > _preeditRange->start) {
        if (!rs.preeditDone) {
            _flush(rs);
            // The background before the text is closed at its first column, and the run after it
            // starts at its end. The cells in between add neither glyphs nor backgrounds.
            _flushBackgroundRun(rs, _preeditRange->start);
            _reopenEmptyRun(rs, _preeditRange->end);
            _emitPreedit(rs);
            rs.preeditDone = true;
        }
        rs.col += span;
        rs.x = rs.col * w;
        return;
    }
    // Selections count rows from the top of the scrollback: row 5 with viewportTop 100 is tested
    // as 105.
    const bool selected = _state.selection && _state.selection->contains(rs.row + _state.viewportTop, rs.col);
    std::optional<std::uint32_t> own;
    if (_cell->hasBackground)
        own = _cell->background;
    if (_cell->styleId != rs.lastStyleId || own != rs.lastCellBackground || selected != rs.lastSelected ||
        rs.lastStyleId < 0) {
        // Operators gathered so far belong to the old style and colour, so a ligature never spans
        // a style or selection boundary.
        _flush(rs);
        _updateStyle(rs, own, selected);
    }
    _syncBackgroundRun(rs);
    // Hidden text, including the dark phase of blinking, still keeps its background, which was
    // handled just above.
    if (rs.hideForeground) {
        _flush(rs);
    } else {
        _emit(rs, span);
        if (rs.hasDecorations)
            _emitDecorations(rs, span, rs.x);
    }
    if (span == 2) {
        // A wide cell ends its background run, clamped so that one in the last column does not
        // reach past the grid.
        const int end = std::min(rs.col + 2, _state.cols);
        _flushBackgroundRun(rs, end);
        _reopenEmptyRun(rs, end);
    }
    rs.col += span;
    rs.x = rs.col * w;
}

// Refreshes the row's current style in two steps. The base colours are resolved only if the style
// or the cell's own background changed; the selection is then laid over them, so crossing its edge
// costs no lookup.
void TerminalFrameBuilder::_updateStyle(RowState& rs, std::optional<std::uint32_t> own, bool selected)
{
    if (_cell->styleId != rs.lastStyleId || own != rs.lastCellBackground || rs.lastStyleId < 0) {
        _resolveBase(rs, own);
        rs.lastStyleId = _cell->styleId;
        rs.lastCellBackground = own;
        rs.inverse = rs.style.inverse;
        rs.hideForeground = rs.style.invisible || (rs.style.blink && !_state.blinkVisible);
        rs.hasDecorations =
            rs.style.underline != libghostty::SgrUnderline::none || rs.style.strikethrough || rs.style.overline;
    }
    if (selected) {
        // Selected text takes the terminal's background colour, and without a theme colour the
        // selection is filled with the terminal's foreground.
        rs.foreground = _state.terminalBackgroundArgb;
        const auto& sel = _state.theme.selectionTheme.background;
        rs.background = sel ? argbOf(sel->resolve()) : _state.terminalForegroundArgb;
        rs.hasBackground = true;
    } else {
        rs.foreground = rs.baseForeground;
        rs.background = rs.baseBackground;
        rs.hasBackground = rs.baseHasBackground;
    }
    rs.selected = selected;
    rs.lastSelected = selected;
}

// Sets the colours before selection. Results that depend on the style alone are cached by id for
// the current build; those with a cell's own background are not, since cells of one style may
// differ in it.
void TerminalFrameBuilder::_resolveBase(RowState& rs, std::optional<std::uint32_t> own)
{
    const int id = _cell->styleId;
    const Style& style = _styleOf(id);
    const bool defaultBg = std::holds_alternative<libghostty::DefaultColor>(style.bg);
    // A background set by the style wins over the cell's own.
    if (!defaultBg)
        own.reset();
    if (!own) {
        if (id >= 0 && id < kStyleCacheSize) {
            StyleEntry& e = _styleCache[size_t(id)];
            if (e.generation == _generation) {
                rs.baseForeground = e.foreground;
                rs.baseBackground = e.background;
                rs.baseHasBackground = e.hasBackground;
                rs.style = e.style;
                return;
            }
        }
        auto [fg, bg] = _resolveStyleColors(style);
        rs.baseForeground = fg;
        rs.baseBackground = bg;
        // A default background that is not inverted is not drawn at all, so no rectangle is added
        // for it.
        rs.baseHasBackground = !defaultBg || style.inverse;
        rs.style = style;
        if (id >= 0 && id < kStyleCacheSize)
            _styleCache[size_t(id)] = StyleEntry{_generation, fg, bg, rs.baseHasBackground, style};
        return;
    }
    auto [fg, bg] = _resolveStyleColors(style);
    rs.baseForeground = fg;
    // With inverse, the swapped colour is the background and the cell's own is not used.
    rs.baseBackground = style.inverse ? bg : *own;
    rs.baseHasBackground = true;
    rs.style = style;
}

std::pair<std::uint32_t, std::uint32_t> TerminalFrameBuilder::_resolveStyleColors(const Style& style) const
{
    std::uint32_t fg = _resolveColor(style.fg, true);
    std::uint32_t bg = _resolveColor(style.bg, false);
    if (style.inverse)
        std::swap(fg, bg);
    // Applied after the swap, so it is the colour the text is drawn in that becomes translucent,
    // never the background.
    if (style.faint)
        fg = withAlpha(fg, _state.faintAlpha);
    return {fg, bg};
}

std::uint32_t TerminalFrameBuilder::_resolveColor(const libghostty::CellColor& color, bool foreground) const
{
    if (const auto* p = std::get_if<libghostty::PaletteColor>(&color))
        return _state.palette[size_t(std::clamp(p->index, 0, 255))];
    if (const auto* rgb = std::get_if<libghostty::RgbColor>(&color))
        return rgb->argb();
    return foreground ? _state.terminalForegroundArgb : _state.terminalBackgroundArgb;
}

// Lets the run grow while the cell matches it, and otherwise closes it and opens another here.
// With columns 0 to 4 red and 5 blue, the cell at 5 adds a red rectangle over [0, 5) and starts a
// blue run at 5.
void TerminalFrameBuilder::_syncBackgroundRun(RowState& rs)
{
    if (rs.background == rs.runColor && rs.hasBackground == rs.runHasBackground && rs.inverse == rs.runInverse)
        return;
    _flushBackgroundRun(rs, rs.col);
    rs.runStart = rs.col;
    rs.runColor = rs.background;
    rs.runHasBackground = rs.hasBackground;
    rs.runInverse = rs.inverse;
}

void TerminalFrameBuilder::_flushBackgroundRun(RowState& rs, int end)
{
    // Also stops a second flush at the same column from adding an empty rectangle, since runStart
    // moves to end below.
    if (!rs.runHasBackground || rs.runStart >= end)
        return;
    const double w = _state.metrics.cellWidth;
    _buffer.backgrounds.add(rs.runStart * w, rs.top, end * w, rs.bottom, rs.runColor);
    rs.runStart = end;
}

// Starts a run that draws nothing, in the form a plain default cell has, so such a cell continues
// it without a flush.
void TerminalFrameBuilder::_reopenEmptyRun(RowState& rs, int at)
{
    rs.runStart = at;
    rs.runColor = _state.terminalBackgroundArgb;
    rs.runHasBackground = false;
    rs.runInverse = false;
    // The next cell must compare against the empty run, not against the colours of the wide cell.
}

void TerminalFrameBuilder::_emitDecorations(RowState& rs, int span, double x)
{
    const CellMetrics& m = _state.metrics;
    // Only the underline can have a colour of its own; the other two lines follow the text, and so
    // the selection.
    const std::uint32_t colour =
        rs.style.underlineColor ? _resolveColor(*rs.style.underlineColor, true) : rs.foreground;
    if (rs.style.underline != libghostty::SgrUnderline::none) {
        if (auto entry = _atlas.tryAddDecoration(rs.style.underline)) {
            // The underline sprite is one cell wide, so a wide cell gets two side by side.
            for (int k = 0; k < span; ++k)
                _buffer.underlines.add(x + k * m.cellWidth, rs.top, *entry, _spriteScale, colour);
        }
    }
    if (rs.style.strikethrough) {
        const double top = rs.top + m.strikethroughPosition;
        _buffer.decorations.add(x, top, x + span * m.cellWidth, top + m.strikethroughThickness, rs.foreground);
    }
    if (rs.style.overline)
        _buffer.decorations.add(x, rs.top, x + span * m.cellWidth, rs.top + m.underlineThickness, rs.foreground);
}

// ---- Foreground

void TerminalFrameBuilder::_emit(RowState& rs, int span)
{
    const int length = _cell->graphemeLength;
    if (length == 0) {
        _flush(rs);
        return;
    }
    const char32_t cp = _cell->codepoint;
    if (span == 1 && length == 1 && cp >= 0x21 && cp <= 0x7E) {
        if (!isOperator(cp)) {
            _flush(rs);
            if (const auto& entry = _resolver.resolveCodepoint(cp, rs.style))
                _emitEntry(rs, *entry, false, rs.x);
        } else {
            if (_operatorRun.empty()) {
                // The run keeps the place, style and colour of its first cell; it is drawn later,
                // when rs.x has moved on.
                _operatorX = rs.x;
                rs.runStyle = rs.style;
                rs.runForeground = rs.foreground;
            }
            _operatorRun.push_back(cp);
        }
        return;
    }
    _flush(rs);
    // A lasting empty string lets both branches yield a reference, so no cluster text is copied.
    static const QString noCluster;
    const QString& cluster = _cell->cluster >= 0 ? _row->clusters[size_t(_cell->cluster)] : noCluster;
    if (auto entry = _resolver.resolveCell(cp, length, cluster, span, rs.style))
        _emitEntry(rs, *entry, span == 2, rs.x);
}

// Draws the operators held back and empties the run. A single one has nothing to join with and
// takes its ordinary atlas glyph; two or more are shaped as text so that ligatures can form.
void TerminalFrameBuilder::_flush(RowState& rs)
{
    if (_operatorRun.empty())
        return;
    if (_operatorRun.size() == 1) {
        if (const auto& entry = _resolver.resolveCodepoint(_operatorRun.front(), rs.runStyle))
            _emitEntry(rs, *entry, false, _operatorX, rs.runForeground);
    } else {
        _emitShapedRun(rs);
    }
    _operatorRun.clear();
}

// Adds an entry to the buffer lane that matches its atlas lane. Bearings are in atlas pixels and
// are scaled: 3 at a ratio of 2 moves the glyph by 1.5. Emoji bring their own colours and sit at
// the cell's corner, so they take neither colour nor bearing.
void TerminalFrameBuilder::_emitEntry(RowState& rs, const AtlasEntry& entry, bool wide, double x,
                                      std::optional<std::uint32_t> colour)
{
    const std::uint32_t c = colour.value_or(rs.foreground);
    const double s = _spriteScale;
    switch (entry.lane) {
    case AtlasEntryLane::text:
        (wide ? _buffer.wideText : _buffer.narrowText)
            .add(x + entry.bearingX * s, rs.top + entry.bearingY * s, entry, s, c);
        break;
    case AtlasEntryLane::sprite:
        _buffer.spriteGlyphs.add(x + entry.bearingX * s, rs.top + entry.bearingY * s, entry, s, c);
        break;
    case AtlasEntryLane::emoji:
        _buffer.emoji.add(x, rs.top, entry, s);
        break;
    case AtlasEntryLane::decoration:
        throw std::logic_error("Decoration atlas entries cannot paint cell content.");
    }
}

QFont TerminalFrameBuilder::_fontFor(const Style& style) const
{
    const TerminalTheme& t = _state.theme;
    return makePixelFont(t.fontFamily, t.fontSize, style.bold ? 700 : 400, style.italic, t.fontFamilyFallback);
}

// Adds an operator run as laid-out text. Up to 256 operators form one piece; a longer run is cut,
// and each piece is shaped with context but clipped to its own cells. For 600 operators, the
// second piece shows 256 to 511 and shapes 240 to 527.
void TerminalFrameBuilder::_emitShapedRun(RowState& rs)
{
    const double w = _state.metrics.cellWidth;
    const int n = int(_operatorRun.size());
    const Style& style = rs.runStyle;
    // Room for the slant of the last italic glyph beyond its cell: font size 14 gives ceil(2.1) =
    // 3.
    const double extra = style.italic ? std::max(1.0, std::ceil(_state.theme.fontSize * 0.15)) : 0.0;
    std::optional<QFont> font;
    for (int b = 0; b < n; b += kChunkCells) {
        const int e = std::min(b + kChunkCells, n);
        const int t = n <= kChunkCells ? 0 : std::max(b - kChunkContext, 0);
        const int textEnd = n <= kChunkCells ? n : std::min(e + kChunkContext, n);
        ShapedRun run;
        ShapedKey key{textOfCodepoints(_operatorRun.data() + t, _operatorRun.data() + textEnd), style.bold,
                      style.italic};
        if (auto it = _shapedRuns.constFind(key); it != _shapedRuns.constEnd()) {
            run.paragraph = *it;
        } else {
            // The whole cache is emptied at the limit; runs already in the buffer hold a shared
            // pointer and keep their text.
            if (_shapedRuns.size() >= kShapedRunLimit)
                _shapedRuns.clear();
            // The font is made only on a cache miss and then serves the run's other pieces.
            if (!font)
                font = _fontFor(style);
            run.paragraph = std::make_shared<const LaidOutText>(key.text, *font);
            _shapedRuns.insert(std::move(key), run.paragraph);
        }
        // The text starts at its context, column t of the run, and is shifted so that its baseline
        // meets the cell's.
        run.offset =
            QPointF(_operatorX + t * w, rs.top + _state.metrics.baseline - run.paragraph->alphabeticBaseline());
        const double left = _operatorX + b * w;
        run.clip =
            QRectF(QPointF(left, rs.top), QPointF(left + (e - b) * w + extra, rs.top + _state.metrics.cellHeight));
        run.colour = rs.runForeground;
        _buffer.shapedRuns.add(std::move(run));
    }
}

// ---- Pre-edit

std::pair<std::optional<int>, std::optional<int>> TerminalFrameBuilder::_updatePreedit(const QString& text)
{
    auto range = PreeditRange::resolve(_state.cols, _state.cursor, _state.rows, text);
    const bool sameRange = (!range && !_preeditRange) || (range && _preeditRange && range->samePlace(*_preeditRange));
    const bool sameText = text == _preeditText;
    std::optional<int> oldRow = _preeditRange ? std::optional<int>(_preeditRange->row) : std::nullopt;
    _preeditText = text;
    _preeditRange = std::move(range);
    if (sameText && sameRange)
        return {std::nullopt, std::nullopt};
    return {_preeditRange ? std::optional<int>(_preeditRange->row) : std::nullopt, oldRow};
}

// Draws the underline and the visible tail of the pre-edit text in the terminal's foreground and a
// default style, whatever the style of the cells beneath.
void TerminalFrameBuilder::_emitPreedit(RowState& rs)
{
    const PreeditRange& r = *_preeditRange;
    const CellMetrics& m = _state.metrics;
    const double y = rs.top + m.underlinePosition;
    _buffer.decorations.add(r.start * m.cellWidth, y, r.end * m.cellWidth, y + m.underlineThickness,
                            _state.terminalForegroundArgb);
    int c = r.start;
    for (size_t i = size_t(r.first); i < r.codepoints.size(); ++i) {
        const auto& cp = r.codepoints[i];
        if (c + cp.width > r.end)
            break;
        const QString text = QString::fromUcs4(&cp.codepoint, 1);
        if (auto entry = _resolver.resolve(cp.codepoint, text, 1, cp.width, Style{}))
            _emitEntry(rs, *entry, cp.width == 2, c * m.cellWidth, _state.terminalForegroundArgb);
        c += cp.width;
    }
}

// ---- Cursor frame

void TerminalFrameBuilder::_hideCursor(const libghostty::Cursor& cursor)
{
    _cursorCell.reset();
    _state.cursor = cursor.copyWith({}, {}, false);
    _state.cursorWide = false;
    _state.cursorGlyph.reset();
}

// Takes the cursor from the render state, or hides it when it is outside the grid or the view is
// scrolled up. The cell beneath is copied, so its glyph can be refreshed later without the
// terminal.
void TerminalFrameBuilder::_syncCursor(libghostty::Terminal& terminal, const libghostty::Scrollbar& scrollbar)
{
    libghostty::Cursor cursor = _renderState.cursor();
    // The offset at which the view shows the newest rows: 1000 rows with 40 in view give 960. The
    // test keeps the unsigned subtraction from wrapping when there are fewer rows than the view
    // holds.
    const std::uint64_t bottom = scrollbar.total >= scrollbar.len ? scrollbar.total - scrollbar.len : 0;
    const bool atBottom = bottom < 1 || scrollbar.offset >= bottom;
    if (!cursor.visible || !atBottom || cursor.row < 0 || cursor.row >= _state.rows || cursor.col < 0 ||
        cursor.col >= _state.cols) {
        _hideCursor(cursor);
        return;
    }
    // On the second half of a wide character the cursor moves to the first, which holds the text.
    if (cursor.wideTail && cursor.col > 0)
        cursor = cursor.copyWith(cursor.col - 1);
    // The theme's shape takes the place of a block only; other shapes are kept.
    if (cursor.shape == RenderStateCursorVisualStyle::block)
        cursor = cursor.copyWith({}, _state.theme.cursorTheme.shape);
    {
        libghostty::GridRef ref = libghostty::GridRef::at(terminal, cursor.col, cursor.row);
        _cursorCell = CursorCell{ref.content(), ref.style(), ref.isWide()};
        ref.dispose();
    }
    _state.cursor = cursor;
    _state.cursorWide = _cursorCell->wide;
    if (auto c = terminal.cursorColor())
        _state.cursorArgb = c->argb();
    else
        _state.cursorArgb = argbOf(_state.theme.cursorTheme.color.resolve());
    // Comes last, as it reads the cursor and cell stored above.
    refreshCursorGlyph();
}

// Chooses the glyph drawn over a block cursor, in the terminal's background colour so that it
// stands out. Without focus, with another shape, or while the text is hidden or blinked off, it is
// cleared. The result depends on focus and blink state, so it has to be called again when either
// changes.
void TerminalFrameBuilder::refreshCursorGlyph()
{
    std::optional<AtlasEntry> glyph;
    if (_cursorCell && _state.focused && _state.cursor.shape == RenderStateCursorVisualStyle::block &&
        !_cursorCell->text.isEmpty() && !_cursorCell->style.invisible &&
        (!_cursorCell->style.blink || _state.blinkVisible)) {
        const QList<uint> cps = _cursorCell->text.toUcs4();
        glyph = _resolver.resolve(cps.value(0), _cursorCell->text, int(cps.size()), _cursorCell->wide ? 2 : 1,
                                  _cursorCell->style);
    }
    _state.cursorGlyph = glyph;
    _state.cursorGlyphArgb = _state.terminalBackgroundArgb;
}

} // namespace vardel
