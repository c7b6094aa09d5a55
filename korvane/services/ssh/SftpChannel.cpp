#include "services/ssh/SftpChannel.h"

#include "services/ssh/SftpWire.h"

#include <QtEndian>

#include <libssh/server.h> // ssh_send_keepalive, which a client may send too

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace korvane::sftpsession {

namespace {

constexpr uint32_t kReadChunk = 32 * 1024; // bytes taken from the channel per read
// The receive window the channel keeps open. libssh on its own keeps it between 0.6 and 1.2 MB, which bounds a
// download to about 1 MB per round trip however many reads are in flight; asked for more than its window and
// buffer hold, it raises the window to what was asked. So every half window taken, one read asks for all of it.
constexpr uint32_t kWindow = 8 * 1024 * 1024;
// libssh takes at most 4 KiB from the socket per call: one pump goes on for this many reads while the socket has
// bytes, rather than waiting on the socket between each, and then lets the other channels and jobs have a turn.
constexpr int kReadsPerPump = 256;
constexpr qsizetype kWriteChunk = 32 * 1024; // bytes given to the channel per write
// An answer at least this large (a download's data) is read straight into the array it is handed on in, rather
// than into the read buffer and copied from there.
constexpr quint32 kDirect = 64 * 1024;

} // namespace

void Channel::fail(const Promise& promise, const SshError& e)
{
    promise->setException(std::make_exception_ptr(e));
    promise->finish();
}

QString Channel::_limitText() const
{
    return QStringLiteral("the server did not answer within %1 s").arg(double(limit.count()) / 1000.0);
}

void Channel::start(const Started& started)
{
    if (!session || !alive())
        throw SshError(SshError::Kind::Closed, QStringLiteral("The connection was lost"));
    if (_channel) { // a start already under way or done
        if (_versionWait)
            throw SshError(SshError::Kind::Sftp, QStringLiteral("SFTP is starting"));
        started->addResult(QByteArrayList());
        started->finish();
        return;
    }
    ssh_channel ch = ssh_channel_new(session);
    if (!ch)
        throw SshError(SshError::Kind::Sftp, QStringLiteral("Cannot open SFTP: %1").arg(stepError()));
    if (ssh_channel_open_session(ch) != SSH_OK) {
        const QString why = stepError();
        ssh_channel_free(ch);
        throw SshError(SshError::Kind::Sftp, QStringLiteral("Cannot open SFTP: cannot open a channel: %1").arg(why));
    }
    if (ssh_channel_request_subsystem(ch, "sftp") != SSH_OK) {
        const QString why = stepError();
        ssh_channel_close(ch);
        ssh_channel_free(ch);
        throw SshError(SshError::Kind::Sftp, QStringLiteral("Cannot start SFTP: %1").arg(why));
    }
    _channel = ch;
    _endReason.clear();
    _sinceWindow = kWindow;                                                      // the first read raises the window
    _out.push_back(sftpwire::Writer().u32(5).u8(sftpwire::Init).u32(3).bytes()); // INIT carries no id
    _startWatching();
    _versionWait = started;
    _versionSent = Clock::now();
    _versionDeadline = _versionSent + limit;
    _flush();
}

void Channel::send(quint8 type, const QByteArray& fields, const Promise& p, const QString& what, quint64 transfer)
{
    QByteArray packet(kHead + fields.size(), Qt::Uninitialized);
    std::memcpy(packet.data() + kHead, fields.constData(), size_t(fields.size()));
    sendPacket(type, std::move(packet), p, what, transfer);
}

void Channel::sendPacket(quint8 type, QByteArray packet, const Promise& p, const QString& what, quint64 transfer)
{
    if (!alive())
        return fail(p, SshError(SshError::Kind::Closed, what + QStringLiteral(": the connection was lost")));
    if (!_channel || _versionWait)
        return fail(
            p,
            SshError(SshError::Kind::Sftp,
                     what + QStringLiteral(": ") +
                         (!_channel && !_endReason.isEmpty() ? _endReason : QStringLiteral("SFTP is not open"))));
    const quint32 id = _nextId++;
    char* head = packet.data();
    qToBigEndian<quint32>(quint32(packet.size() - 4), head); // the packet's length counts the fields too
    head[4] = char(type);
    qToBigEndian<quint32>(id, head + 5);
    _out.push_back(std::move(packet));
    _startWatching();
    const auto sent = Clock::now();
    const auto deadline = sent + limit;
    _waits.emplace(id, Wait{p, sent, deadline, what, transfer});
    _earliest = std::min(_earliest, deadline);
    // Written on the pump's next turn, together with the requests that come before it.
}

// Why a read or write of the channel failed: the server ended it, or what libssh says. A write refused because the
// server has closed the channel is the server's end too: libssh keeps such a channel open, and not at its end while
// output sent before the close is unread, until that output has been read.
QString Channel::_failure() const
{
    if (ssh_channel_is_closed(_channel) || ssh_channel_is_eof(_channel) ||
        ssh_get_error_code(ssh_channel_get_session(_channel)) == SSH_REQUEST_DENIED)
        return QStringLiteral("the server ended the SFTP session");
    return QStringLiteral("the SFTP channel failed: %1").arg(stepError());
}

bool connectionGone(ssh_session session)
{
    return !session || ssh_is_connected(session) == 0 || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

// When the connection under the channel is gone, what broke the channel was that, not the SFTP session, and the
// requests fail as the connection's loss.
void Channel::_broken(const QString& reason)
{
    if (connectionGone(session))
        shutdown(SshError::Kind::Closed, QStringLiteral("the connection was lost"));
    else
        shutdown(SshError::Kind::Sftp, reason);
}

// Sends what the channel's window lets through now; the rest waits for the next turn. Small packets go out together
// in one write (one SSH packet, one send) rather than one each.
void Channel::_flush()
{
    while (_channel && !_out.empty()) {
        const uint32_t window = ssh_channel_window_size(_channel);
        if (window == 0)
            return;
        const qsizetype most = std::min<qsizetype>(qsizetype(window), kWriteChunk);
        const QByteArray& front = _out.front();
        const char* data = front.constData() + _outSent;
        qsizetype n = std::min(front.size() - _outSent, most);
        if (n < most && _out.size() > 1) {
            _gathered.resize(0);
            for (auto it = _out.begin(); it != _out.end() && _gathered.size() < most; ++it) {
                const qsizetype from = it == _out.begin() ? _outSent : 0;
                _gathered.append(it->constData() + from, std::min(it->size() - from, most - _gathered.size()));
            }
            data = _gathered.constData();
            n = _gathered.size();
        }
        const int rc = ssh_channel_write(_channel, data, uint32_t(n));
        if (rc == SSH_ERROR)
            return _broken(_failure());
        if (rc <= 0)
            return;
        _sent(rc);
    }
}

// The first `n` bytes of _out went out.
void Channel::_sent(qsizetype n)
{
    _moved = Clock::now();
    while (n > 0 && !_out.empty()) {
        const qsizetype left = _out.front().size() - _outSent;
        if (n < left) {
            _outSent += n;
            return;
        }
        n -= left;
        _out.pop_front();
        _outSent = 0;
    }
}

bool Channel::pump()
{
    if (!_channel)
        return false;
    bool progressed = false;
    for (int rounds = 0; _channel && rounds < kReadsPerPump; ++rounds) {
        _flush(); // what was queued, or held back until the last read brought a larger window
        if (!_channel)
            break;
        const quint64 socketBefore = _socketBytesIn();
        if (_direct.active) {
            // The rest of a large answer, into its own array. The window is raised after it.
            QByteArray& body = _direct.body;
            const int n = ssh_channel_read_nonblocking(_channel, body.data() + _direct.filled,
                                                       uint32_t(body.size() - _direct.filled), 0);
            if (n == SSH_ERROR) {
                _broken(_failure());
                return true;
            }
            if (n <= 0) {
                if (_socketBytesIn() == socketBefore)
                    break;
                progressed = true;
                continue;
            }
            progressed = true;
            _moved = Clock::now();
            _sinceWindow += quint64(n);
            _direct.filled += n;
            if (_direct.filled == body.size()) {
                _direct.active = false;
                _settle(_direct.id, _direct.type, std::exchange(body, QByteArray()));
            }
            continue;
        }
        const bool raise =
            _sinceWindow >= kWindow / 2 && !ssh_channel_is_eof(_channel) && !ssh_channel_is_closed(_channel);
        uint32_t most = raise ? kWindow : kReadChunk;
        if (const qsizetype have = _in.size() - _inAt; !raise && have >= 4) {
            // No further than the end of the packet under way: then the buffer empties, and it is filled from its
            // start again rather than moved or grown.
            const qsizetype missing = 4 + qsizetype(qFromBigEndian<quint32>(_in.constData() + _inAt)) - have;
            if (missing > 0 && missing < qsizetype(most))
                most = uint32_t(missing);
        }
        if (_inAt > 0 && _in.capacity() - _in.size() < qsizetype(most)) {
            // The part of a packet still to come goes to the front, so the buffer is reused rather than grown.
            std::memmove(_in.data(), _in.constData() + _inAt, size_t(_in.size() - _inAt));
            _in.resize(_in.size() - _inAt);
            _inAt = 0;
        }
        const qsizetype kept = _in.size();
        _in.resize(kept + qsizetype(most)); // read straight behind what is kept
        const int n = raise ? ssh_channel_read_timeout(_channel, _in.data() + kept, most, 0, 0)
                            : ssh_channel_read_nonblocking(_channel, _in.data() + kept, most, 0);
        _in.resize(kept + std::max(n, 0));
        if (raise)
            _sinceWindow = 0;
        if (n == SSH_ERROR) {
            _broken(_failure());
            return true;
        }
        if (n <= 0) {
            if (_socketBytesIn() == socketBefore)
                break; // the socket has nothing more now
            progressed = true;
            continue;
        }
        progressed = true;
        _moved = Clock::now();
        _sinceWindow += quint64(n);
        _takePackets();
    }
    if (_channel && (ssh_channel_is_eof(_channel) || ssh_channel_is_closed(_channel))) {
        _broken(QStringLiteral("the server ended the SFTP session"));
        progressed = true;
    }
    if (_watch())
        return true;
    _expire();
    return progressed;
}

void Channel::_startWatching()
{
    if (_waiting())
        return;
    _seenIn = _socketBytesIn();
    _heard = Clock::now();
    _probeSent.reset();
}

bool Channel::_watch()
{
    const auto now = Clock::now();
    if (const quint64 in = _socketBytesIn(); in != _seenIn) {
        _seenIn = in;
        _heard = now;
        if (_probeSent)
            _probeAnswered = std::exchange(_probeSent, std::nullopt);
    }
    if (!_channel || !_waiting()) {
        _probeSent.reset();
        return false;
    }
    const auto half = std::max(std::chrono::milliseconds(1), limit / 2);
    if (_probeSent) {
        if (now - *_probeSent < half)
            return false;
        lost(QStringLiteral("The server stopped answering: nothing came from it for %1 s")
                 .arg(double(std::chrono::ceil<std::chrono::milliseconds>(now - _heard).count()) / 1000.0));
        return true;
    }
    if (now - _heard >= half)
        _probe();
    return false;
}

// Sends a probe, unless one is still unanswered (libssh keeps one global request with a reply at a time: the
// first call collects the answer to the last probe, when there is one, and the second sends the new one). Neither
// call waits for the server.
void Channel::_probe()
{
    const int blocking = ssh_is_blocking(session);
    ssh_set_blocking(session, 0);
    ssh_send_keepalive(session);
    ssh_send_keepalive(session);
    ssh_set_blocking(session, blocking);
    _probeSent = Clock::now();
}

void Channel::_takePackets()
{
    qsizetype& at = _inAt;
    while (_channel && _in.size() - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(_in.constData() + at);
        if (length == 0 || length > sftpwire::kMaxPacket)
            return _broken(QStringLiteral("the server sent an SFTP packet of %1 bytes").arg(length));
        if (_in.size() - at - 4 < qsizetype(length)) {
            const quint8 type = quint8(_in.at(at + 4));
            if (length >= kDirect && _in.size() - at >= 9 && type != sftpwire::Version) {
                // A large answer under way: what came of it moves to its own array, and the rest is read there.
                const qsizetype have = _in.size() - at - 9;
                _direct.active = true;
                _direct.type = type;
                _direct.id = qFromBigEndian<quint32>(_in.constData() + at + 5);
                _direct.body = QByteArray(qsizetype(length) - 5, Qt::Uninitialized);
                std::memcpy(_direct.body.data(), _in.constData() + at + 9, size_t(have));
                _direct.filled = have;
                at = _in.size();
            }
            break;
        }
        const quint8 type = quint8(_in.at(at + 4));
        const char* body = _in.constData() + at + 5;
        at += 4 + qsizetype(length);
        _dispatch(type, body, qsizetype(length) - 1);
    }
    if (_channel && at == _in.size()) {
        _in.resize(0); // keeps its capacity
        at = 0;
    }
}

void Channel::_dispatch(quint8 type, const char* body, qsizetype size)
{
    if (type == sftpwire::Version) {
        if (!_versionWait)
            return _broken(QStringLiteral("the server sent its SFTP version twice"));
        const QByteArray fields(body, size);
        sftpwire::Reader r(fields);
        const quint32 version = r.u32();
        if (!r.ok() || version != 3)
            return _broken(QStringLiteral("the server speaks SFTP version %1, not 3").arg(version));
        QByteArrayList extensions;
        while (r.ok() && !r.atEnd() && extensions.size() < 64) {
            const QByteArray name = r.str();
            r.str(); // its data
            if (r.ok())
                extensions.append(name.left(256));
        }
        auto started = std::move(_versionWait);
        started->addResult(extensions);
        started->finish();
        return;
    }
    if (size < 4)
        return _broken(QStringLiteral("the server sent an SFTP answer without a request id"));
    _settle(qFromBigEndian<quint32>(body), type, QByteArray(body + 4, size - 4));
}

void Channel::_settle(quint32 id, quint8 type, QByteArray body)
{
    const auto it = _waits.find(id);
    if (it == _waits.end())
        return; // an answer to a request that already failed (its deadline passed, or it was cancelled)
    const Promise promise = it->second.promise;
    _waits.erase(it);
    promise->addResult(Reply{type, std::move(body)});
    promise->finish();
}

void Channel::_expire()
{
    const auto now = Clock::now();
    bool held = false;
    // A request past its deadline fails as the server's silence once the connection is known to answer; until then
    // it is held, and a probe asks.
    const auto due = [&](Clock::time_point sent, Clock::time_point deadline) {
        if (deadline > now)
            return false;
        if (_connectionAnsweredSince(sent))
            return true;
        held = true;
        if (!_probeSent)
            _probe();
        return false;
    };
    if (_versionWait && due(_versionSent, _versionDeadline))
        return _broken(_limitText());
    if (_earliest > now && !_holding) {
        _holding = held;
        return;
    }
    _earliest = Clock::time_point::max();
    const Clock::time_point movedLimit = _moved + limit;
    for (auto it = _waits.begin(); it != _waits.end();) {
        const Clock::time_point deadline = std::max(it->second.deadline, movedLimit);
        if (due(it->second.sent, deadline)) {
            fail(it->second.promise,
                 SshError(SshError::Kind::Sftp, it->second.what + QStringLiteral(": ") + _limitText()));
            it = _waits.erase(it);
        } else {
            if (deadline > now)
                _earliest = std::min(_earliest, deadline);
            ++it;
        }
    }
    _holding = held;
}

qint64 Channel::nextDeadline() const
{
    std::optional<Clock::time_point> next;
    if (_versionWait && (!_holding || _versionDeadline > Clock::now()))
        next = _versionDeadline;
    if (!_waits.empty() && _earliest != Clock::time_point::max() && (!next || _earliest < *next))
        next = _earliest;
    if (_channel && _waiting()) {
        // The probe's turn: it goes out, or its answer is overdue.
        const auto half = std::max(std::chrono::milliseconds(1), limit / 2);
        const Clock::time_point probe = _probeSent ? *_probeSent + half : _heard + half;
        if (!next || probe < *next)
            next = probe;
    }
    if (!next)
        return -1;
    return std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count());
}

void Channel::cancel(quint64 transfer)
{
    for (auto it = _waits.begin(); it != _waits.end();) {
        if (it->second.transfer == transfer) {
            fail(it->second.promise, SshError(SshError::Kind::Sftp, it->second.what + QStringLiteral(": cancelled")));
            it = _waits.erase(it);
        } else {
            ++it;
        }
    }
}

void Channel::shutdown(SshError::Kind kind, const QString& reason)
{
    // The UI side hears of the end before the failures, so a request it makes on hearing of a failure opens a
    // new channel.
    _endReason = reason;
    if (_channel) {
        if (alive())
            ssh_channel_close(_channel);
        ssh_channel_free(_channel);
        _channel = nullptr;
        noteEnded();
    }
    if (_versionWait) {
        auto started = std::move(_versionWait);
        started->setException(std::make_exception_ptr(SshError(kind, QStringLiteral("Cannot start SFTP: ") + reason)));
        started->finish();
    }
    auto waits = std::move(_waits);
    _waits.clear();
    for (auto& [id, wait] : waits)
        fail(wait.promise, SshError(kind, wait.what + QStringLiteral(": ") + reason));
    _earliest = Clock::time_point::max();
    _holding = false;
    _probeSent.reset();
    _in = {};
    _inAt = 0;
    _direct = {};
    _out.clear();
    _outSent = 0;
    _gathered = {};
}

} // namespace korvane::sftpsession
