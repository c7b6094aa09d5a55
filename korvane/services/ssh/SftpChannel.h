#pragma once

#include "services/ssh/SftpSession.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QPromise>
#include <QString>

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace korvane::sftpsession {

// The worker side of a connection's SFTP session: the channel, the packets going out within its window, the
// answers coming in, and the deadline of every request. Lives in the connection's worker and is only touched on
// its thread; SftpSession reaches it through queued jobs, and gets its answers as futures.
//
// A request unanswered within `limit` is either the SFTP server's silence or a connection that stopped carrying
// anything (a stalled network); the two are told apart by asking the connection itself. While requests wait and
// nothing has come from the server for half the limit, a keepalive@openssh.com global request goes out, which
// every server answers on its connection whatever its SFTP side does. Anything arriving after it shows the
// connection alive; nothing for the other half of the limit, and the connection is let go (`lost`): every request
// then fails as the connection's loss (SshError{Closed}), the shells end and the connection says it was lost. A
// request past its deadline fails as the SFTP server's silence (SshError{Sftp}) only once a probe sent after the
// request was answered; until then it waits for that verdict. So a stalled connection is told about the limit
// after its last bytes, and a silent SFTP server at the request's deadline. A request's time does not run while the
// channel carries bytes either way: over a slow network a request waits behind the requests and answers before
// it for longer than the limit, and the server is answering all the while.
// The probe uses libssh's one slot for global requests with a reply: a connection that runs SFTP opens no remote
// forward (the forwards have connections of their own).
struct Channel {
    using Clock = std::chrono::steady_clock;
    using Promise = std::shared_ptr<QPromise<Reply>>;
    using Started = std::shared_ptr<QPromise<QByteArrayList>>; // the server's extension names

    // Set by the worker.
    std::function<QString()> stepError; // why a network step of the session failed
    std::function<void(quint64)> ended; // tells the UI side that the channel is gone, with endings' count
    std::function<bool()> alive;        // the session still talks to the server
    // The connection stopped answering: the worker lets it go (which shuts this channel down).
    std::function<void(const QString&)> lost;
    ssh_session session = nullptr; // the connection's, once logged in
    // The session's socket counts (ssh_set_counters): a read that took bytes from the socket without completing a
    // packet moved all the same, and the next read goes on without waiting for the socket.
    const ssh_counter_struct* traffic = nullptr;

    std::chrono::milliseconds limit{std::chrono::seconds(30)};

    // How many channels ended (or failed to start) so far. Counted before their requests fail: the UI side may see
    // a failure before the queued `ended` comes, and reads this to know that its channel is gone.
    std::atomic<quint64> endings{0};
    // Counts an ending and tells the UI side; before any request of the channel fails.
    void noteEnded() { ended(++endings); }

    // Opens the channel, asks for the subsystem and sends the version; `started` is kept until the server
    // answers with its version (or fails). Throws SshError when the channel cannot be opened.
    void start(const Started& started);
    void send(quint8 type, const QByteArray& fields, const Promise& promise, const QString& what, quint64 transfer);
    // The same with the whole packet made by the caller: kHead bytes for the length, type and request id (filled
    // in here), then the fields. Saves a copy of a large write's data.
    static constexpr qsizetype kHead = 9;
    void sendPacket(quint8 type, QByteArray packet, const Promise& promise, const QString& what, quint64 transfer);
    // Writes what is due, reads what the server answered, settles the requests, ends those past their
    // deadline; true when anything moved.
    bool pump();
    // Milliseconds until the next deadline, or -1 when nothing waits.
    qint64 nextDeadline() const;
    // Fails the requests of `transfer` at once.
    void cancel(quint64 transfer);
    // Every request fails with `reason`; the next call starts the subsystem anew.
    void shutdown(SshError::Kind kind, const QString& reason);
    bool isOpen() const { return _channel != nullptr; }

    static void fail(const Promise& promise, const SshError& e);

private:
    struct Wait {
        Promise promise;
        Clock::time_point sent;
        Clock::time_point deadline;
        QString what; // names the request and its path in errors
        quint64 transfer = 0;
    };
    QString _limitText() const;
    QString _failure() const;
    void _flush();
    void _sent(qsizetype n);
    quint64 _socketBytesIn() const { return traffic ? traffic->in_bytes : 0; }
    void _takePackets();
    void _dispatch(quint8 type, const char* body, qsizetype size);
    void _settle(quint32 id, quint8 type, QByteArray body); // the answer to request `id`: its body after the id
    void _expire();
    bool _waiting() const { return !_waits.empty() || _versionWait; }
    // Something will wait from now on: the connection's silence is counted from here.
    void _startWatching();
    // Follows the connection's answers while requests wait, sends the probe when due; true when the connection
    // was let go for its silence.
    bool _watch();
    void _probe();
    // Whether the SFTP server's silence on a request sent at `sent` is known not to be the connection's: a probe
    // sent after it was answered.
    bool _connectionAnsweredSince(Clock::time_point sent) const { return _probeAnswered && *_probeAnswered >= sent; }
    // The channel broke: an SFTP failure with `reason`, or the connection's loss when the connection went with it.
    void _broken(const QString& reason);

    ssh_channel _channel = nullptr;
    QByteArray _in;      // read from the channel; from _inAt on not yet taken as packets
    qsizetype _inAt = 0; // moved to the front only when a read needs the room at the end
    // A large answer being read straight into the array that is handed on (past its type and request id).
    struct Direct {
        bool active = false;
        quint8 type = 0;
        quint32 id = 0;
        QByteArray body;
        qsizetype filled = 0;
    } _direct;
    std::deque<QByteArray> _out;
    qsizetype _outSent = 0; // of the first packet in _out
    QByteArray _gathered;   // small packets of _out put together for one write
    Started _versionWait;
    Clock::time_point _versionSent;
    Clock::time_point _versionDeadline;
    std::map<quint32, Wait> _waits;
    // No wait's deadline is before this (it may be earlier than the earliest: answered requests leave it behind).
    // Waits held for the connection's verdict are not counted: they are looked at again when anything arrives.
    Clock::time_point _earliest = Clock::time_point::max();
    bool _holding = false; // a wait is past its deadline, held for the probe's verdict
    // When the channel last carried bytes either way. A request's time runs only while the channel carries
    // nothing: on a slow network it waits behind the requests and answers before it, with the server answering.
    Clock::time_point _moved;
    // The connection's answers: its socket count when last looked at, and when it last moved (or watching began).
    quint64 _seenIn = 0;
    Clock::time_point _heard;
    std::optional<Clock::time_point> _probeSent;     // a probe went out then and nothing has come since
    std::optional<Clock::time_point> _probeAnswered; // when the last probe that was answered went out
    quint32 _nextId = 1;
    quint64 _sinceWindow = 0; // bytes read since the receive window was last raised
    QString _endReason;       // why the last channel ended: the answer to requests sent after it
};

// The connection under `session` is gone: libssh saw its socket close or fail. A reset socket leaves libssh's
// "connected" flag set, so the session's state is asked too.
bool connectionGone(ssh_session session);

} // namespace korvane::sftpsession
