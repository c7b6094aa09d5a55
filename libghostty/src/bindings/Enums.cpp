/*
 * Turns the engine's raw numbers into enumeration members, translates between the two dirty-level
 * enumerations and names some members as text. The number conversions share one template that
 * compares the value with an explicit list, so a member added to an enumeration is rejected until
 * its list here names it as well. Nothing here keeps state.
 */
#include "bindings/Enums.h"

#include <initializer_list>

namespace libghostty {

namespace {

// Each caller passes its own member list because C++ cannot enumerate an enum; `name` serves only
// the error text.
template <typename E>
E member(const char* name, int64_t value, std::initializer_list<E> members)
{
    for (E m : members) {
        // The comparison is made in 64 bits, so a number too large for the enumeration's own type
        // cannot be cut down to a valid member.
        if (static_cast<int64_t>(m) == value)
            return m;
    }
    // Nothing matched, so the caller gets an exception with the name and number instead of a cast
    // to a nonexistent member.
    throw UnknownValueError(name, value);
}

} // namespace

TerminalScreen terminalScreenFrom(int64_t value)
{
    return member("TerminalScreen", value, {TerminalScreen::primary, TerminalScreen::alternate});
}

RenderStateDirty renderStateDirtyFrom(int64_t value)
{
    return member("RenderStateDirty", value,
                  {RenderStateDirty::false_, RenderStateDirty::partial, RenderStateDirty::full});
}

RenderStateCursorVisualStyle cursorVisualStyleFrom(int64_t value)
{
    using S = RenderStateCursorVisualStyle;
    return member("RenderStateCursorVisualStyle", value, {S::bar, S::block, S::underline, S::blockHollow});
}

CellWide cellWideFrom(int64_t value)
{
    return member("CellWide", value, {CellWide::narrow, CellWide::wide, CellWide::spacerTail, CellWide::spacerHead});
}

StyleColorTag styleColorTagFrom(int64_t value)
{
    return member("StyleColorTag", value, {StyleColorTag::none, StyleColorTag::palette, StyleColorTag::rgb});
}

SgrUnderline sgrUnderlineFrom(int64_t value)
{
    using U = SgrUnderline;
    return member("SgrUnderline", value, {U::none, U::single, U::double_, U::curly, U::dotted, U::dashed});
}

KittyImageFormat kittyImageFormatFrom(int64_t value)
{
    using F = KittyImageFormat;
    return member("KittyImageFormat", value, {F::rgb, F::rgba, F::png, F::grayAlpha, F::gray});
}

KittyImageCompression kittyImageCompressionFrom(int64_t value)
{
    return member("KittyImageCompression", value, {KittyImageCompression::none, KittyImageCompression::zlibDeflate});
}

DirtyState dirtyStateFrom(RenderStateDirty dirty)
{
    switch (dirty) {
    case RenderStateDirty::false_:
        return DirtyState::clean;
    case RenderStateDirty::partial:
        return DirtyState::partial;
    case RenderStateDirty::full:
        return DirtyState::full;
    }
    // Reached only by a value outside the three members; full is the choice that repaints too much
    // rather than too little.
    return DirtyState::full;
}

RenderStateDirty renderStateDirtyOf(DirtyState state)
{
    switch (state) {
    case DirtyState::clean:
        return RenderStateDirty::false_;
    case DirtyState::partial:
        return RenderStateDirty::partial;
    case DirtyState::full:
        return RenderStateDirty::full;
    }
    // Same fallback as in dirtyStateFrom: an unlisted value counts as full.
    return RenderStateDirty::full;
}

const char* toString(RenderStateCursorVisualStyle value)
{
    switch (value) {
    case RenderStateCursorVisualStyle::bar:
        return "RenderStateCursorVisualStyle.bar";
    case RenderStateCursorVisualStyle::block:
        return "RenderStateCursorVisualStyle.block";
    case RenderStateCursorVisualStyle::underline:
        return "RenderStateCursorVisualStyle.underline";
    case RenderStateCursorVisualStyle::blockHollow:
        return "RenderStateCursorVisualStyle.blockHollow";
    }
    // Text forms do not throw, unlike the number conversions; an unlisted value shows as a
    // question mark.
    return "RenderStateCursorVisualStyle.?";
}

const char* toString(PointTag value)
{
    // With two members a single test is enough: whatever is not `screen` reads as active.
    return value == PointTag::screen ? "PointTag.screen" : "PointTag.active";
}

const char* toString(MouseTrackingMode value)
{
    switch (value) {
    case MouseTrackingMode::none:
        return "MouseTrackingMode.none";
    case MouseTrackingMode::x10:
        return "MouseTrackingMode.x10";
    case MouseTrackingMode::normal:
        return "MouseTrackingMode.normal";
    case MouseTrackingMode::button:
        return "MouseTrackingMode.button";
    case MouseTrackingMode::any:
        return "MouseTrackingMode.any";
    }
    return "MouseTrackingMode.?";
}

} // namespace libghostty
