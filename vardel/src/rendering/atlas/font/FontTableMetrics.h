#pragma once

// Reading a font's own metrics from its sfnt tables. Plain C++ with no Qt so that the fuzz build of the
// engine can compile it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vardel {

// Seven values from the head, post and OS/2 tables of a TrueType or OpenType file, in font units
// (unitsPerEm excepted). Every value but unitsPerEm may be missing.
struct FontTableMetrics {
    int unitsPerEm = 0; // never 0 in a parsed result
    std::optional<int> underlinePosition;
    std::optional<int> underlineThickness;
    std::optional<int> strikeoutPosition;
    std::optional<int> strikeoutSize;
    std::optional<int> capHeight;
    std::optional<int> xHeight;

    friend bool operator==(const FontTableMetrics&, const FontTableMetrics&) = default;
};

// Reads the table directory and a few fixed offsets. Never throws and never reads outside
// [data, data + size): data that is not a usable sfnt file, lacks head or hhea, has unitsPerEm 0, or has a
// table record pointing past the end of the data gives none.
[[nodiscard]] std::optional<FontTableMetrics> parseFontTableMetrics(const std::uint8_t* data,
                                                                    std::size_t size) noexcept;

} // namespace vardel
