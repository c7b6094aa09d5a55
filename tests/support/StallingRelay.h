#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// A TCP relay on loopback in front of one server, standing in for a slow network or one that stops carrying
// anything: it passes bytes both ways, at a given speed if told, until told to stall, and then, after a given number
// of further bytes (both directions counted together), reads nothing more from either side of any connection it
// carries. The connections stay open (no end, no reset), as over a network whose packets no longer arrive.
// Deterministic: where the stall comes is said in bytes, never in time.
//
// Listens on 127.0.0.1 at a random free port; connects each accepted client to the server. Runs on a thread of its
// own; the destructor closes every socket and joins it. Not copyable; the calls are made from the test's thread.
class StallingRelay final {
public:
    // Null on failure, with the reason in *why.
    static std::unique_ptr<StallingRelay> start(const QString& serverHost, quint16 serverPort, QString* why);
    ~StallingRelay();

    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    QString host() const; // "127.0.0.1"
    quint16 port() const;

    // From now on, `bytes` more are passed on (the bytes already taken in are passed on too); then nothing is.
    void stallAfter(qint64 bytes);
    // From now on the relay passes on at most `bytesPerSecond` each way, as a slow network does; 0 lifts the limit.
    void limitRate(qint64 bytesPerSecond);
    // The stall has come: the relay reads no more.
    bool stalled() const;

private:
    struct Loop;
    explicit StallingRelay(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> _loop;
};
