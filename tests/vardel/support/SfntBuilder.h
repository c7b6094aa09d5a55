/*
 * Lays font tables out as one byte array with big-endian fields. The table makers return
 * zero-filled buffers with just a few fields set, and build() places them behind a 12-byte header
 * and a directory of 16-byte records. Lengths and record overrides are used as given, so a table
 * can be cut short or its record can lie about it. Checksums and the header's search fields stay
 * zero, and tables are neither sorted nor padded.
 */
#pragma once

// Builds small sfnt files table by table, so tests can hand the font parser exactly the fault they mean.
#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace sfnt {

struct Table {
    QByteArray tag;                        // four characters
    QByteArray data;                       // table contents
    std::optional<quint32> offsetOverride; // record offset instead of the real one
    std::optional<quint32> lengthOverride; // record length instead of the real one
};

inline void putU16(QByteArray& b, int at, quint16 v)
{
    if (b.size() < at + 2)
        b.resize(at + 2, '\0');
    b[at] = char(v >> 8);
    b[at + 1] = char(v & 0xff);
}

inline void putU32(QByteArray& b, int at, quint32 v)
{
    putU16(b, at, quint16(v >> 16));
    putU16(b, at + 2, quint16(v & 0xffff));
}

inline QByteArray build(const QList<Table>& tables)
{
    QByteArray out(12 + 16 * tables.size(), '\0');
    putU32(out, 0, 0x00010000);
    putU16(out, 4, quint16(tables.size()));
    for (int i = 0; i < tables.size(); ++i) {
        const Table& t = tables[i];
        const int rec = 12 + 16 * i;
        out.replace(rec, 4, t.tag.leftJustified(4, ' ', true));
        // out.size() is read before the append below, so it is this table's start: with two tables
        // the first begins at 12 + 32 = 44, and after 54 bytes of head the second begins at 98.
        putU32(out, rec + 8, t.offsetOverride.value_or(quint32(out.size())));
        putU32(out, rec + 12, t.lengthOverride.value_or(quint32(t.data.size())));
        out.append(t.data);
    }
    return out;
}

inline QByteArray head(quint16 unitsPerEm, int length = 54)
{
    QByteArray b(length, '\0');
    // putU16 would grow a shorter buffer to 20 bytes and undo the requested length.
    if (length >= 20)
        putU16(b, 18, unitsPerEm);
    return b;
}

inline QByteArray hhea(int length = 36)
{
    return QByteArray(length, '\0');
}

inline QByteArray post(qint16 position, qint16 thickness, int length = 32)
{
    // Written at full size first and cut afterwards, so length 9 leaves just the high byte of
    // position.
    QByteArray b(qMax(length, 12), '\0');
    putU16(b, 8, quint16(position));
    putU16(b, 10, quint16(thickness));
    b.truncate(length);
    return b;
}

inline QByteArray os2(quint16 version, qint16 strikeSize, qint16 strikePos, qint16 xHeight, qint16 capHeight,
                      int length = 96)
{
    QByteArray b(qMax(length, 90), '\0');
    putU16(b, 0, version);
    putU16(b, 26, quint16(strikeSize));
    putU16(b, 28, quint16(strikePos));
    putU16(b, 86, quint16(xHeight));
    putU16(b, 88, quint16(capHeight));
    b.truncate(length);
    return b;
}

} // namespace sfnt
