#pragma once
// The local pseudo-terminal service of this host application (the two channels of services/LocalPty.h),
// over forkpty.
//
// "start" runs the user's shell as a login shell in $HOME (else the account's home) with
// TERM=xterm-256color, on a new pseudo-terminal of the asked size. The shells are tried in order until one
// runs: $SHELL, the account's login shell, /bin/sh (each once; an empty one is left out). The answer comes
// once a shell's program is running and names it and the ones before it that could not be run, with the
// reason (LocalShellStart); when none can run, the call fails with every reason ("cannot run /bin/nosh: No
// such file or directory; /bin/sh: ..."). Only one shell runs per id.
//
// The terminal's master side is close-on-exec (no other shell inherits it) and non-blocking. Its output is
// read when a QSocketNotifier says it is readable, at most kMaxChunkBytes per turn, and sent as one raw event
// per turn. "write" queues the bytes and writes what the terminal takes now; the rest waits for the
// notifier to say it is writable, so a shell that reads nothing never blocks the UI (a queue over
// kMaxQueuedBytes refuses the write). "resize" sets the terminal's size (TIOCSWINSZ; the shell gets
// SIGWINCH).
//
// "stop" forgets the id at once (a new "start" may reuse it), sends SIGHUP to the shell's process group
// and closes the master side (the terminal hangs up); a shell still running after the grace gets SIGKILL
// with its process group. Every ended shell is reaped (waitpid): the service learns of the end through a
// pidfd, or by polling where the system has none. A shell that exits by itself is reaped the same way; its
// id is forgotten, its last output is sent, then its end event (exit status or signal). Writes, resizes and
// stops for an id without a shell do nothing.
//
// The destructor ends every shell (the application quits): SIGHUP, a short wait, SIGKILL, waitpid.
// UI thread only.

#include "services/LocalPty.h"

#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace korvane {

class LocalPtyService final : public LocalPty {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxChunkBytes = 64 * 1024;
    static constexpr qsizetype kMaxQueuedBytes = 64 * 1024 * 1024;

    explicit LocalPtyService(std::chrono::milliseconds stopGrace = std::chrono::milliseconds(500),
                             QObject* parent = nullptr);
    ~LocalPtyService() override;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override;

    // The process id of the shell running under `id`, if one does (tests and benchmarks look at it in /proc).
    std::optional<pid_t> shellPid(const QString& id) const;
    // Shells stopped or ended whose process has not been reaped yet.
    int endingCount() const { return int(_ending.size()); }
    // The shells tried after $SHELL, in order, instead of the account's login shell and /bin/sh (tests make
    // every shell fail with it).
    void setFallbackShells(QStringList shells) { _fallbackShells = std::move(shells); }

private:
    struct Shell;
    struct Ending;

    QCoro::Task<QVariant> _start(QVariantMap arguments);
    void _write(const QVariantMap& arguments);
    void _resize(const QVariantMap& arguments);
    void _stop(const QVariantMap& arguments);

    void _readOutput(Shell& shell);
    void _drainQueue(Shell& shell);
    void _shellExited(const QString& id);
    // Hangs the shell up and keeps it until it is reaped.
    void _end(std::unique_ptr<Shell> shell);
    void _reap(Ending* ending);

    std::chrono::milliseconds _stopGrace;
    std::optional<QStringList> _fallbackShells;
    std::map<QString, std::unique_ptr<Shell>> _shells;
    std::map<Ending*, std::unique_ptr<Ending>> _ending;
};

} // namespace korvane
