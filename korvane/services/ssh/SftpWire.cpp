/*
 * Encodes SFTP requests and decodes the server's answers, numbers in big-endian order. A Writer
 * gathers fields through chained calls, and packet() puts the header in front last, once the
 * length is known. A Reader moves a position through bytes it only refers to, so they must outlive
 * it. Its reads pass through _need, whose failure sticks, so a caller can read several fields and
 * check ok() once.
 */
#include "services/ssh/SftpWire.h"

#include "services/ssh/SshConnection.h"

#include <QtEndian>

namespace korvane::sftpwire {

namespace {

constexpr quint32 kAttrSize = 0x01;
constexpr quint32 kAttrUidGid = 0x02;
constexpr quint32 kAttrPermissions = 0x04;
constexpr quint32 kAttrTimes = 0x08;
constexpr quint32 kAttrExtended = 0x80000000;
constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kTypeDirectory = 0040000;
constexpr quint32 kTypeSymlink = 0120000;

} // namespace

Writer& Writer::u8(quint8 v)
{
    _bytes.append(char(v));
    return *this;
}

Writer& Writer::u32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    _bytes.append(b, 4);
    return *this;
}

Writer& Writer::u64(quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    _bytes.append(b, 8);
    return *this;
}

Writer& Writer::str(const QByteArray& bytes)
{
    u32(quint32(bytes.size()));
    _bytes.append(bytes);
    return *this;
}

Writer& Writer::noAttrs()
{
    return u32(0);
}

Writer& Writer::mode(quint32 permissions)
{
    return u32(kAttrPermissions).u32(permissions);
}

QByteArray Writer::packet(quint8 type, quint32 id) const
{
    Writer head;
    // The length leaves out its own four bytes: 5 is the type (1) plus the id (4), so 10 bytes of
    // fields announce 15.
    head.u32(quint32(_bytes.size() + 5)).u8(type).u32(id);
    return head._bytes + _bytes;
}

bool Reader::_need(qsizetype n)
{
    // Subtracting instead of adding n to _pos keeps a huge announced length from overflowing.
    if (!_ok || n < 0 || _bytes.size() - _pos < n) {
        _ok = false;
        return false;
    }
    return true;
}

quint32 Reader::u32()
{
    if (!_need(4))
        return 0;
    const quint32 v = qFromBigEndian<quint32>(_bytes.constData() + _pos);
    _pos += 4;
    return v;
}

quint64 Reader::u64()
{
    if (!_need(8))
        return 0;
    const quint64 v = qFromBigEndian<quint64>(_bytes.constData() + _pos);
    _pos += 8;
    return v;
}

QByteArray Reader::str()
{
    const quint32 n = u32();
    if (!_need(qsizetype(n)))
        return {};
    const QByteArray out = _bytes.mid(_pos, qsizetype(n));
    _pos += qsizetype(n);
    return out;
}

// Fields come in this fixed order, each present only if its flag is set; those absent leave `out`
// as it was.
bool Reader::attrs(SftpAttributes* out)
{
    const quint32 flags = u32();
    if (flags & kAttrSize)
        out->size = u64();
    if (flags & kAttrUidGid) {
        // Unused, but read to move on to the next field.
        u32();
        u32();
    }
    if (flags & kAttrPermissions) {
        out->permissions = u32();
        out->isDirectory = (out->permissions & kTypeMask) == kTypeDirectory;
        out->isSymlink = (out->permissions & kTypeMask) == kTypeSymlink;
    }
    if (flags & kAttrTimes) {
        u32(); // access time
        out->modified = qint64(u32());
    }
    if (flags & kAttrExtended) {
        const quint32 count = u32();
        // The count is the server's word; _ok ends the loop once the packet runs out.
        for (quint32 i = 0; i < count && _ok; ++i) {
            str();
            str();
        }
    }
    return _ok;
}

// Gives nullopt only when the code itself is cut off; a missing message comes back empty.
std::optional<StatusReply> readStatus(const QByteArray& body)
{
    Reader r(body);
    StatusReply s;
    s.code = r.u32();
    if (!r.ok())
        return std::nullopt;
    s.message = QString::fromUtf8(r.str()).left(200); // older servers send neither message nor language
    return s;
}

// For showing only: replaced bytes cannot be recovered, so the result must not serve as a path.
QString displayName(const QByteArray& bytes)
{
    QString out = QString::fromUtf8(bytes);
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(QChar::ReplacementCharacter);
    return out;
}

QString statusText(quint32 code)
{
    // Indexed by code, so the order must follow StatusCode; 3 gives "permission denied", 9 gives
    // "error 9".
    static const char* const names[] = {
        "ok",          "end of file",   "no such file",    "permission denied",    "failure",
        "bad message", "no connection", "connection lost", "operation unsupported"};
    return code < std::size(names) ? QString::fromLatin1(names[code]) : QStringLiteral("error %1").arg(code);
}

} // namespace korvane::sftpwire
