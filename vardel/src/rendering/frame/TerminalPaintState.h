#pragma once

// The state that the render object, the frame builder, the cursor frame and the painters share for one
// terminal view. Colours are 32-bit ARGB. UI thread only.

#include "atlas/AtlasTexture.h"
#include "foundation/CellMetrics.h"
#include "foundation/TerminalSelection.h"
#include "foundation/TerminalTheme.h"
#include "impl/Values.h"

#include <QColor>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vardel {

inline std::uint32_t argbOf(const QColor& c)
{
    return c.rgba();
}

struct TerminalPaintState {
    explicit TerminalPaintState(const TerminalTheme& t, const CellMetrics& m)
        : metrics(m)
    {
        updateTheme(t);
        terminalForegroundArgb = argbOf(t.palette.foreground());
        terminalBackgroundArgb = argbOf(t.palette.background());
    }

    TerminalTheme theme;
    CellMetrics metrics;
    int rows = 0;
    int cols = 0;
    bool blinkVisible = true;
    double devicePixelRatio = 1.0;
    std::uint32_t terminalForegroundArgb = 0xFFFFFFFF;
    std::uint32_t terminalBackgroundArgb = 0xFF000000;
    std::array<std::uint32_t, 256> palette{};
    int faintAlpha = 128;
    std::optional<TerminalSelection> selection;
    int viewportTop = 0;
    libghostty::Cursor cursor{0, 0, true, false, libghostty::RenderStateCursorVisualStyle::block, false, false};
    bool cursorWide = false;
    bool focused = true;
    std::uint32_t cursorArgb = 0xFFFFFFFF;
    std::optional<AtlasEntry> cursorGlyph;
    // The colour the glyph inside a block cursor is drawn in (the glyph is white in the atlas).
    std::uint32_t cursorGlyphArgb = 0xFF000000;
    bool preeditActive = false;

    void updateTheme(const TerminalTheme& t)
    {
        theme = t;
        faintAlpha = vardel::faintAlpha(t.faintOpacity);
        for (int i = 0; i < 256; ++i)
            palette[size_t(i)] = i < t.palette.colors().size() ? argbOf(t.palette[i]) : 0xFF000000u;
    }

    // Takes the engine's resolved colours; true when any differed.
    bool updateTerminalColors(const libghostty::TerminalColors& colors)
    {
        bool changed = false;
        auto store = [&changed](std::uint32_t& field, std::uint32_t value) {
            if (field != value) {
                field = value;
                changed = true;
            }
        };
        store(terminalForegroundArgb, colors.foreground.argb());
        store(terminalBackgroundArgb, colors.background.argb());
        for (size_t i = 0; i < 256; ++i)
            store(palette[i], colors.palette[i].argb());
        return changed;
    }
};

} // namespace vardel
