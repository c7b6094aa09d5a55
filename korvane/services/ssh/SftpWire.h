#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace korvane {

struct SftpAttributes;

// The SFTP protocol (version 3) as bytes: packets built for the server and answers read from it. Pure; used by
// SshConnection, which carries the packets over a channel of its own so that no request can hold up the
// connection. Every reader refuses what runs past the end of its packet and never throws.
namespace sftpwire {

enum Type : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Stat = 17,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

enum StatusCode : quint32 {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
};

// Largest packet taken from a server: a data answer carries at most what was asked (up to 256 KiB), a name answer a
// batch of entries. A length above this is a broken or hostile server.
inline constexpr quint32 kMaxPacket = 4 * 1024 * 1024;

// Builds the body of a packet: fields in order, each in the protocol's encoding.
class Writer {
public:
    Writer& u8(quint8 v);
    Writer& u32(quint32 v);
    Writer& u64(quint64 v);
    Writer& str(const QByteArray& bytes);
    Writer& noAttrs(); // an empty attribute block
    Writer& mode(quint32 permissions);
    // The whole packet: length, type, request id, then the fields.
    QByteArray packet(quint8 type, quint32 id) const;
    const QByteArray& bytes() const { return _bytes; }

private:
    QByteArray _bytes;
};

// Reads the fields of one packet body in order. After the first field that runs past the end, ok() is false
// and every further read gives zero or empty.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : _bytes(bytes)
    {}
    quint32 u32();
    quint64 u64();
    QByteArray str();
    bool attrs(SftpAttributes* out);
    bool ok() const { return _ok; }
    bool atEnd() const { return _pos == _bytes.size(); }

private:
    bool _need(qsizetype n);
    const QByteArray& _bytes;
    qsizetype _pos = 0;
    bool _ok = true;
};

// A status answer: its code and the server's message.
struct StatusReply {
    quint32 code = Failure;
    QString message;
};
std::optional<StatusReply> readStatus(const QByteArray& body);

// The name of an entry as a person reads it: UTF-8 with malformed sequences and control characters
// (NUL among them) shown as U+FFFD.
QString displayName(const QByteArray& bytes);

// The protocol's words for a status code ("no such file", "permission denied", ...).
QString statusText(quint32 code);

} // namespace sftpwire
} // namespace korvane
