/*
 * Pulls a handful of fixed-offset fields out of an sfnt file held in memory. The parser checks the
 * directory, remembers where four tables lie, checks their ranges and only then reads fields
 * through Reader, whose getters return none when out of bounds. A missing head or hhea or a bad
 * range ends the parse with none, while an absent or short post or OS/2 table merely leaves its
 * fields empty.
 */
#include "FontTableMetrics.h"

#include <cstring>

namespace vardel {

namespace {

// A bounds-checked big-endian reader over the whole file. Every offset is a 64-bit sum, so a table offset
// near 2^32 plus a field offset cannot wrap around into the data.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : _data(data)
        , _size(size)
    {}

    // The first test must come first, as it keeps the subtraction from wrapping. With 100 bytes,
    // offset 98 and length 4 fail because only 2 bytes remain.
    bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= _size && length <= _size - offset; }

    std::optional<std::uint16_t> u16(std::uint64_t offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return static_cast<std::uint16_t>((_data[offset] << 8) | _data[offset + 1]);
    }

    std::optional<std::int16_t> s16(std::uint64_t offset) const
    {
        const auto v = u16(offset);
        if (!v)
            return std::nullopt;
        // Reinterprets the two bytes as two's complement: 0xFF9C becomes -100.
        return static_cast<std::int16_t>(*v);
    }

    std::optional<std::uint32_t> u32(std::uint64_t offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        // Each byte is widened before the shift; as a plain int, a first byte of 128 or more would
        // reach the sign bit.
        return (std::uint32_t(_data[offset]) << 24) | (std::uint32_t(_data[offset + 1]) << 16) |
            (std::uint32_t(_data[offset + 2]) << 8) | std::uint32_t(_data[offset + 3]);
    }

private:
    const std::uint8_t* _data;
    std::size_t _size;
};

struct TableRecord {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

} // namespace

std::optional<FontTableMetrics> parseFontTableMetrics(const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr || size < 12)
        return std::nullopt;
    const Reader in(data, size);
    const std::uint64_t numTables = *in.u16(4);
    // This check covers every 16-byte record, which is what allows the unchecked dereferences in
    // the loop. Ten tables need 12 + 160 = 172 bytes.
    if (!in.has(12, 16 * numTables))
        return std::nullopt;

    std::optional<TableRecord> head, hhea, post, os2;
    for (std::uint64_t i = 0; i < numTables; ++i) {
        const std::uint64_t at = 12 + 16 * i;
        const TableRecord record{*in.u32(at + 8), *in.u32(at + 12)};
        // The tag is not null-terminated, hence memcmp over four bytes. If a tag occurs twice, the
        // later record wins.
        const char* tag = reinterpret_cast<const char*>(data + at);
        if (std::memcmp(tag, "head", 4) == 0)
            head = record;
        else if (std::memcmp(tag, "hhea", 4) == 0)
            hhea = record;
        else if (std::memcmp(tag, "post", 4) == 0)
            post = record;
        else if (std::memcmp(tag, "OS/2", 4) == 0)
            os2 = record;
    }

    // The minimum lengths are the ends of the fields used below: 18 + 2 in head and 4 + 6 in hhea.
    if (!head || !hhea || head->length < 20 || hhea->length < 10)
        return std::nullopt;

    // A table whose record claims more than the file holds is malformed: the whole parse fails rather
    // than reading the fields that happen to lie inside the data.
    for (const auto* table : {&head, &hhea, &post, &os2}) {
        if (*table && !in.has((*table)->offset, (*table)->length))
            return std::nullopt;
    }

    FontTableMetrics m;
    const auto unitsPerEm = in.u16(head->offset + 18);
    if (!unitsPerEm || *unitsPerEm == 0)
        return std::nullopt;
    m.unitsPerEm = *unitsPerEm;

    // Ascender, descender and line gap: not used, but they must be there.
    if (!in.has(hhea->offset + 4, 6))
        return std::nullopt;

    if (post && post->length >= 12) {
        const auto position = in.s16(post->offset + 8);
        const auto thickness = in.s16(post->offset + 10);
        if (!position || !thickness)
            return std::nullopt;
        if (*thickness != 0)
            m.underlineThickness = *thickness;
        // A position of 0 counts only beside a non-zero thickness: 0 with 50 is stored, while 0
        // with 0 is taken as not set. The strikeout pair below follows the same rule.
        if (*position != 0 || *thickness != 0)
            m.underlinePosition = *position;
    }

    if (os2 && os2->length >= 30) {
        const auto version = in.u16(os2->offset);
        const auto strikeSize = in.s16(os2->offset + 26);
        const auto strikePosition = in.s16(os2->offset + 28);
        if (!version || !strikeSize || !strikePosition)
            return std::nullopt;
        if (*strikeSize != 0)
            m.strikeoutSize = *strikeSize;
        if (*strikePosition != 0 || *strikeSize != 0)
            m.strikeoutPosition = *strikePosition;
        // Both heights need version 2 and a table reaching byte 90 (88 + 2). Otherwise they stay
        // empty and the strikeout values are kept.
        if (*version >= 2 && os2->length >= 90) {
            const auto xHeight = in.s16(os2->offset + 86);
            const auto capHeight = in.s16(os2->offset + 88);
            if (!xHeight || !capHeight)
                return std::nullopt;
            if (*xHeight > 0)
                m.xHeight = *xHeight;
            if (*capHeight > 0)
                m.capHeight = *capHeight;
        }
    }
    return m;
}

} // namespace vardel
