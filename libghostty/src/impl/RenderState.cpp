/*
 * Walks a terminal's contents from snapshot to row to cell. RenderState::update() takes the
 * snapshot, RowIterator::reset() binds to it, and CellIterator::reset() binds to the row that the
 * row iterator stands on. Each level depends on the one above, so a new snapshot calls for a new
 * row reset, and each row step for a new cell reset. The objects are reused between frames, and
 * cells decoded earlier are remembered across rows. GridRef stands apart and reads a single cell
 * straight from the terminal.
 */
#include "impl/RenderState.h"

namespace libghostty {

namespace {
NativeBindings& nb()
{
    return nativeBindings();
}
// Below this code point a single code point is narrow without asking the engine.
constexpr uint32_t kFirstWideCandidate = 0x1100;
} // namespace

QString textOf(const std::vector<char32_t>& codepoints)
{
    // Code points above U+FFFF take two QChar units, so U+1F600 gives a string of size 2. An empty
    // vector gives an empty string.
    return QString::fromUcs4(codepoints.data(), static_cast<qsizetype>(codepoints.size()));
}

// ---- RenderState -------------------------------------------------------------------------------------

RenderState::RenderState()
{
    _handle = check(nb().renderStateNew());
}

RenderState::~RenderState()
{
    if (!_handle)
        return;
    try {
        nb().renderStateFree(_handle);
    } catch (...) { // a destructor never throws; a free that cannot be reached leaks the handle
    }
}

void RenderState::dispose()
{
    // Cleared before the free, so a second dispose() or the destructor does nothing.
    RenderStateHandle handle = _handle;
    _handle = nullptr;
    if (handle)
        nb().renderStateFree(handle);
}

DirtyState RenderState::update(Terminal& terminal)
{
    // The values read below describe the snapshot just taken, so the update has to come first.
    // They stay as they are until the next update, even if the terminal is resized meanwhile.
    check(nb().renderStateUpdate(_handle, terminal.handle()));
    _dirty = dirtyStateFrom(check(nb().renderStateGetDirty(_handle)));
    _cols = check(nb().renderStateGetU16(_handle, GHOSTTY_RENDER_STATE_DATA_COLS));
    _rows = check(nb().renderStateGetU16(_handle, GHOSTTY_RENDER_STATE_DATA_ROWS));
    return _dirty;
}

void RenderState::setDirty(DirtyState level)
{
    // The engine is written first, so a failed write leaves the stored level untouched.
    check(nb().renderStateSetDirty(_handle, renderStateDirtyOf(level)));
    _dirty = level;
}

Cursor RenderState::cursor()
{
    Cursor cursor;
    const bool inViewport =
        check(nb().renderStateGetBool(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_HAS_VALUE));
    cursor.visible = check(nb().renderStateGetBool(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE));
    cursor.blinking = check(nb().renderStateGetBool(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING));
    cursor.passwordInput = check(nb().renderStateGetBool(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD_INPUT));
    cursor.shape = check(nb().renderStateGetCursorVisualStyle(_handle));
    // A cursor scrolled out of view has no viewport position. Its col, row and wideTail then keep
    // the defaults of Cursor, while the fields above are filled either way.
    if (inViewport) {
        cursor.col = check(nb().renderStateGetU16(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X));
        cursor.row = check(nb().renderStateGetU16(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y));
        cursor.wideTail = check(nb().renderStateGetBool(_handle, GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_WIDE_TAIL));
    }
    return cursor;
}

TerminalColors RenderState::colors()
{
    return check(nb().renderStateGetColors(_handle));
}

// ---- RowIterator -------------------------------------------------------------------------------------

RowIterator::RowIterator()
{
    _handle = check(nb().rowIteratorNew());
}

RowIterator::~RowIterator()
{
    if (!_handle)
        return;
    try {
        nb().rowIteratorFree(_handle);
    } catch (...) { // a destructor never throws; a free that cannot be reached leaks the handle
    }
}

void RowIterator::dispose()
{
    RowIteratorHandle handle = _handle;
    _handle = nullptr;
    if (handle)
        nb().rowIteratorFree(handle);
}

void RowIterator::reset(RenderState& state)
{
    check(nb().rowIteratorInit(_handle, state.handle()));
    // One before the first row, so that the first next() arrives at row 0.
    _row = -1;
}

bool RowIterator::next()
{
    // At the end the index stays on the last row: after 24 rows, row() remains 23.
    if (!nb().rowIteratorNext(_handle))
        return false;
    ++_row;
    return true;
}

bool RowIterator::dirty()
{
    return check(nb().rowIteratorGetDirty(_handle));
}

void RowIterator::clearDirty()
{
    // Clears the mark of the current row only; the level of the whole snapshot is set by
    // RenderState::setDirty().
    check(nb().rowIteratorSetDirty(_handle, false));
}

// ---- CellIterator ------------------------------------------------------------------------------------

CellIterator::CellIterator()
{
    _handle = check(nb().rowCellsNew());
}

CellIterator::~CellIterator()
{
    if (!_handle)
        return;
    try {
        nb().rowCellsFree(_handle);
    } catch (...) { // a destructor never throws; a free that cannot be reached leaks the handle
    }
}

void CellIterator::dispose()
{
    RowCellsHandle handle = _handle;
    _handle = nullptr;
    if (handle)
        nb().rowCellsFree(handle);
}

void CellIterator::reset(RowIterator& rows)
{
    // Needs a row iterator whose next() has just returned true.
    check(nb().rowCellsInit(_handle, rows.handle()));
    _col = -1;
    // A style id is compared only within one row. The decoded cells are kept, since they depend on
    // nothing but the raw value.
    _cachedStyleId = -1;
}

bool CellIterator::next()
{
    if (!nb().rowCellsNext(_handle))
        return false;
    ++_col;
    _raw = check(nb().rowCellsGetRawCell(_handle));
    // The hash keeps the top 8 bits of a 64-bit product, which gives 0 to 255 and so fits the 256
    // slots. Different raw values can share a slot; the newer one replaces the older.
    Decoded& slot = _decoded[_slotOf(_raw)];
    // The raw value must match because slots are shared. The style id must be tested as well: raw
    // value 0 hashes to slot 0, and an unused slot also holds raw 0, so only its style id of -1
    // tells it apart.
    if (slot.styleId >= 0 && slot.raw == _raw) {
        _graphemeLength = slot.graphemeLength;
        _codepoint = slot.codepoint;
        _styleId = slot.styleId;
        _wide = slot.wide;
        return true;
    }
    _graphemeLength = static_cast<int>(check(nb().rowCellsGetGraphemeLen(_handle)));
    _styleId = check(nb().cellGetStyleId(_raw));
    // A cell without text gets code point 0 and makes no engine call for it.
    _codepoint = _graphemeLength >= 1 ? check(nb().cellGetCodepoint(_raw)) : 0;
    // The letter A (0x41) is settled here, while 0x4E2D is not below 0x1100 and has its width read
    // from the engine. Empty cells and clusters are asked about too.
    if (_graphemeLength == 1 && _codepoint < kFirstWideCandidate)
        _wide = CellWide::narrow;
    else
        _wide = nb().cellGetWide(_raw).second; // used without a check
    // Clusters are left out because the raw value does not tell which further code points follow
    // the first. The final false forgets the background answer of the slot's previous owner.
    if (_graphemeLength <= 1)
        slot = Decoded{_raw, _codepoint, _styleId, _graphemeLength, _wide, false};
    return true;
}

QString CellIterator::content()
{
    if (_graphemeLength == 0)
        return QString();
    // Served from the decoded fields without an engine call; a cluster has to be read while the
    // iterator still stands on its cell.
    if (_graphemeLength == 1) {
        const char32_t cp = _codepoint;
        return QString::fromUcs4(&cp, 1);
    }
    return textOf(check(nb().rowCellsGetGraphemes(_handle, _graphemeLength)));
}

const Style& CellIterator::style()
{
    // After reset() the cached id is -1, so the first call in a row reads the engine. Cells with
    // ids 0, 0, 5, 5, 0 cost three reads. The returned reference is to the member, which a later
    // call may overwrite.
    if (_styleId != _cachedStyleId) {
        _cachedStyle = check(nb().rowCellsGetStyle(_handle));
        _cachedStyleId = _styleId;
    }
    return _cachedStyle;
}

std::optional<uint32_t> CellIterator::backgroundArgb()
{
    Decoded& slot = _decoded[_slotOf(_raw)];
    // The slot may belong to another raw value when the current cell is a cluster, hence the
    // comparison. The shortcut is limited to empty cells, for which the raw value alone settles
    // whether there is a background.
    const bool known = slot.styleId >= 0 && slot.raw == _raw && _graphemeLength == 0;
    if (known && slot.noBackground)
        return std::nullopt;
    auto [result, argb] = nb().rowCellsGetBgColorArgb(_handle);
    // A failed read means no background of its own. Only this negative answer is remembered; an
    // existing colour is read again each time.
    if (result != Result::success) {
        if (known)
            slot.noBackground = true;
        return std::nullopt;
    }
    return argb;
}

// ---- GridRef -----------------------------------------------------------------------------------------

GridRef::GridRef(Terminal& terminal, int x, PointTag tag, int y)
{
    _ref = check(nb().terminalGridRef(terminal.handle(), tag, x, y));
}

// The source is left with null, so its destructor frees nothing and the record has one owner.
GridRef::GridRef(GridRef&& other) noexcept
    : _ref(std::exchange(other._ref, nullptr))
{}

GridRef::~GridRef()
{
    if (_ref)
        nb().gridRefFree(_ref);
}

void GridRef::dispose()
{
    GhosttyGridRef* ref = _ref;
    _ref = nullptr;
    nb().gridRefFree(ref);
}

uint64_t GridRef::cell()
{
    return check(nb().gridRefCell(_ref));
}

uint64_t GridRef::row()
{
    return check(nb().gridRefRow(_ref));
}

CellWide GridRef::wide()
{
    // Takes two engine reads, the raw cell and then its width, and repeats both on each call.
    return check(nb().cellGetWide(cell()));
}

bool GridRef::isWrapped()
{
    // The wrap flag belongs to the row, so the column of the reference makes no difference.
    return check(nb().rowGetWrap(row()));
}

Style GridRef::style()
{
    return check(nb().gridRefStyle(_ref));
}

QString GridRef::content()
{
    return textOf(check(nb().gridRefGraphemes(_ref)));
}

} // namespace libghostty
