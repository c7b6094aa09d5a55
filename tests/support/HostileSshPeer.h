#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QProcess;
class QTemporaryDir;

// A small SSH server that misbehaves on purpose (tests/fixtures/hostile-ssh/hostile_sshd.py, written with
// python3-paramiko; the script's header lists the modes: stalled and endless SFTP, odd names, silent channel
// opens, abusive keyboard-interactive, re-keys under another host key).
//
// Listens on 127.0.0.1 at a random free port; the password login takes password(). start() returns once it
// listens (bounded wait); the destructor kills it and removes its folder. A missing python3-paramiko makes
// start() fail with "python3-paramiko missing: run scripts/install-deps.sh".
class HostileSshPeer final {
public:
    static std::unique_ptr<HostileSshPeer> start(const QString& mode, QString* why);
    ~HostileSshPeer();
    HostileSshPeer(const HostileSshPeer&) = delete;
    HostileSshPeer& operator=(const HostileSshPeer&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return _port; }
    QString password() const { return QStringLiteral("secret"); }
    // What keyboard-interactive rounds were answered with, one line per round ("1 secret").
    QString answers() const;
    // What the SFTP modes were asked to open, rename and remove, one line each (see the script's header).
    QString sftpLog() const;

private:
    HostileSshPeer();
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
};

// Watches the event loop of the thread it lives on: the longest time between two turns while it runs, less the
// time the thread was ready to run but waited for a processor (other programs' load is not a stall of ours;
// Linux's per-thread scheduler statistics tell that time). Work the thread did and calls that blocked it count.
class UiStallWatch final {
public:
    // The longest stall a check allows. The faults such checks are for hold the thread while a peer does not
    // answer, for seconds; the thread's own work on a large answer varies with the machine's load and is
    // measured by bench/sftp_bench against an idle loop in the same run.
    static constexpr qint64 kWaitedForPeerMs = 1000;

    UiStallWatch();
    ~UiStallWatch();
    qint64 longestStallMs() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

// The process's peak resident memory since the last reset (Linux's VmHWM, reset through clear_refs); -1 when it
// cannot be read. resetPeakResident answers whether the reset took.
bool resetPeakResident();
qint64 peakResidentKiB();
qint64 peakResidentMiB();
