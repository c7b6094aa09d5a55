#include "LocalPtyService.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "utils/SignalWait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane {

namespace {

constexpr int kMaxGrid = 65535;
constexpr auto kPollInterval = std::chrono::milliseconds(200);

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString requireId(const QVariantMap& arguments, const char* method)
{
    const QVariant id = arguments.value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty())
        throw LocalPtyError(QLatin1String(method) + QStringLiteral(": \"id\" must be a tab id"));
    return id.toString();
}

int requireGridNumber(const QVariantMap& arguments, const char* key, const char* method)
{
    const QVariant value = arguments.value(QLatin1String(key));
    bool isInteger = false;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        isInteger = true;
        break;
    default:
        break;
    }
    const qlonglong number = value.toLongLong();
    if (!isInteger || number < 1 || number > kMaxGrid)
        throw LocalPtyError(QStringLiteral("%1: \"%2\" must be an integer from 1 to %3")
                                .arg(QLatin1String(method), QLatin1String(key))
                                .arg(kMaxGrid));
    return int(number);
}

// The terminal size of a "start" or "resize": "cols" and "rows".
winsize requireGrid(const QVariantMap& arguments, const char* method)
{
    winsize size = {};
    size.ws_col = static_cast<unsigned short>(requireGridNumber(arguments, "cols", method));
    size.ws_row = static_cast<unsigned short>(requireGridNumber(arguments, "rows", method));
    return size;
}

// Everything the child needs, made before the fork: after it only async-signal-safe calls are allowed.
struct ShellPlan {
    struct Shell {
        std::string path;
        std::string argString;
        std::vector<char*> argv;
    };
    std::vector<Shell> shells; // in the order tried
    std::string home;
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
};

// `fallbacks`: the shells after $SHELL; none: the account's login shell, then /bin/sh.
ShellPlan planShell(const std::optional<QStringList>& fallbacks)
{
    ShellPlan plan;
    const passwd* account = getpwuid(getuid());
    std::vector<std::string> paths{qEnvironmentVariable("SHELL").toStdString()};
    if (fallbacks) {
        for (const QString& shell : *fallbacks)
            paths.push_back(shell.toStdString());
    } else {
        paths.push_back(account && account->pw_shell ? account->pw_shell : "");
        paths.push_back("/bin/sh");
    }
    for (const std::string& path : paths) {
        const bool tried = std::any_of(plan.shells.begin(), plan.shells.end(),
                                       [&path](const ShellPlan::Shell& s) { return s.path == path; });
        if (path.empty() || tried)
            continue;
        // A login shell: its name with a leading dash.
        const std::string::size_type slash = path.rfind('/');
        plan.shells.push_back({path, "-" + (slash == std::string::npos ? path : path.substr(slash + 1)), {}});
    }
    plan.home = qEnvironmentVariable("HOME").toStdString();
    if (plan.home.empty() && account && account->pw_dir && *account->pw_dir)
        plan.home = account->pw_dir;
    if (plan.home.empty())
        plan.home = "/";

    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "TERM=", 5) != 0)
            plan.envStrings.emplace_back(*entry);
    }
    plan.envStrings.emplace_back("TERM=xterm-256color");
    for (ShellPlan::Shell& shell : plan.shells)
        shell.argv = {shell.argString.data(), nullptr};
    for (std::string& entry : plan.envStrings)
        plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    return plan;
}

// In the child, between fork and exec: default signal handling and mask, no inherited descriptors beyond the
// terminal, the home folder, then each shell in turn. Every exec that fails writes its errno to `errorFd`, so
// the parent counts how many could not run; the pipe closes with the exec that succeeds.
[[noreturn]] void execShell(const ShellPlan& plan, int errorFd)
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (chdir(plan.home.c_str()) != 0)
        (void)chdir("/");
    for (const ShellPlan::Shell& shell : plan.shells) {
        execve(shell.path.c_str(), shell.argv.data(), plan.envp.data());
        const int error = errno;
        (void)!write(errorFd, &error, sizeof error);
    }
    _exit(127);
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A notifier or timer may be let go of from inside its own signal: it goes on a later turn, idle.
void letGo(std::unique_ptr<QSocketNotifier>& notifier)
{
    if (notifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }
}

void letGo(std::unique_ptr<QTimer>& timer)
{
    if (timer) {
        timer->stop();
        timer.release()->deleteLater();
    }
}

// Calls `onEnd` when the process behind `pidFd` may have ended: when the pidfd becomes readable or, without
// a pidfd (-1), at every poll.
struct ExitWatch {
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> poll;

    void start(int pidFd, QObject* context, std::function<void()> onEnd)
    {
        if (pidFd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(pidFd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, context, std::move(onEnd));
        } else {
            poll = std::make_unique<QTimer>();
            QObject::connect(poll.get(), &QTimer::timeout, context, std::move(onEnd));
            poll->start(kPollInterval);
        }
    }
    void stop()
    {
        letGo(notifier);
        letGo(poll);
    }
    ~ExitWatch() { stop(); }
};

LocalShellEnd shellEnd(int status)
{
    if (WIFSIGNALED(status))
        return {.signal = WTERMSIG(status)};
    return {.exitStatus = WEXITSTATUS(status)};
}

} // namespace

// A running shell: its process, the master side of its terminal and the queue of input it has not taken yet.
struct LocalPtyService::Shell {
    QString id;
    pid_t pid = -1;
    int master = -1;
    int pidFd = -1;
    bool hungUp = false; // the terminal's other side is closed
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    ExitWatch exitWatch;
    QByteArray queue;
    qsizetype queued = 0; // bytes of `queue` already written

    void quiet()
    {
        letGo(readable);
        letGo(writable);
        exitWatch.stop();
    }
    ~Shell()
    {
        quiet();
        closeFd(master);
        closeFd(pidFd);
    }
};

// A shell that was stopped, until it is reaped.
struct LocalPtyService::Ending {
    pid_t pid = -1;
    int pidFd = -1;
    ExitWatch exitWatch;
    QTimer grace;

    ~Ending()
    {
        exitWatch.stop();
        closeFd(pidFd);
    }
};

LocalPtyService::LocalPtyService(std::chrono::milliseconds stopGrace, QObject* parent)
    : LocalPty(parent)
    , _stopGrace(stopGrace)
{}

LocalPtyService::~LocalPtyService()
{
    // The application quits: every shell ends now, hung up first, killed after a short wait.
    std::vector<pid_t> pids;
    for (auto& [id, shell] : _shells) {
        shell->quiet();
        ::kill(-shell->pid, SIGHUP);
        closeFd(shell->master);
        pids.push_back(shell->pid);
    }
    for (auto& [raw, ending] : _ending) {
        ::kill(-ending->pid, SIGHUP);
        pids.push_back(ending->pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::min(_stopGrace, std::chrono::milliseconds(300));
    while (!pids.empty()) {
        std::erase_if(pids, [](pid_t pid) {
            const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
            return got == pid || (got < 0 && errno == ECHILD);
        });
        if (pids.empty() || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const pid_t pid : pids) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    _shells.clear();
    _ending.clear();
}

std::optional<pid_t> LocalPtyService::shellPid(const QString& id) const
{
    const auto it = _shells.find(id);
    if (it == _shells.end())
        return std::nullopt;
    return it->second->pid;
}

QCoro::Task<QVariant> LocalPtyService::invoke(QString method, QVariantMap arguments)
{
    if (method == QLatin1String("start"))
        co_return co_await _start(std::move(arguments));
    if (method == QLatin1String("write"))
        _write(arguments);
    else if (method == QLatin1String("resize"))
        _resize(arguments);
    else if (method == QLatin1String("stop"))
        _stop(arguments);
    else
        throw LocalPtyError(QStringLiteral("unknown method \"%1\" on %2").arg(method, QLatin1String(methodChannel)));
    co_return QVariant();
}

QCoro::Task<QVariant> LocalPtyService::_start(QVariantMap arguments)
{
    const QString id = requireId(arguments, "start");
    winsize size = requireGrid(arguments, "start");
    if (_shells.contains(id))
        throw LocalPtyError(QStringLiteral("a local shell is already running for ") + id);

    const ShellPlan plan = planShell(_fallbackShells);
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw LocalPtyError(QStringLiteral("cannot start a local shell: ") + errnoText(errno));
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        const int error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        throw LocalPtyError(QStringLiteral("cannot open a pseudo-terminal: ") + errnoText(error));
    }
    if (pid == 0)
        execShell(plan, errorPipe[1]);
    ::close(errorPipe[1]);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // The shell takes input, resizes and stops from now on.
    auto owned = std::make_unique<Shell>();
    Shell* shell = owned.get();
    shell->id = id;
    shell->pid = pid;
    shell->master = master;
    // Its output is read once the answer is given, so that what is said about the start comes first.
    shell->readable = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    shell->readable->setEnabled(false);
    connect(shell->readable.get(), &QSocketNotifier::activated, this, [this, shell] { _readOutput(*shell); });
    shell->writable = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write);
    shell->writable->setEnabled(false);
    connect(shell->writable.get(), &QSocketNotifier::activated, this, [this, shell] { _drainQueue(*shell); });
    _shells[id] = std::move(owned);

    // The answer waits for the exec: the pipe carries the errno of every shell that could not run, and closes
    // when one runs or none is left.
    QByteArray outcome;
    {
        QSocketNotifier readable(errorPipe[0], QSocketNotifier::Read);
        const QPointer<LocalPtyService> self(this);
        for (;;) {
            co_await waitForSignal(&readable, &QSocketNotifier::activated);
            char buffer[64];
            ssize_t got;
            do {
                got = ::read(errorPipe[0], buffer, sizeof buffer);
            } while (got < 0 && errno == EINTR);
            if (got <= 0 || !self)
                break;
            outcome.append(buffer, got);
        }
        readable.setEnabled(false);
        ::close(errorPipe[0]);
        if (!self)
            throw LocalPtyError(QStringLiteral("the local terminal service has ended"));
    }
    std::vector<int> errors(size_t(outcome.size()) / sizeof(int));
    std::memcpy(errors.data(), outcome.constData(), errors.size() * sizeof(int));

    LocalShellStart answer;
    for (std::size_t i = 0; i < errors.size() && i < plan.shells.size(); ++i)
        answer.skipped.append({QString::fromStdString(plan.shells[i].path), errnoText(errors[i])});
    const auto it = _shells.find(id);
    const bool stillOurs = it != _shells.end() && it->second.get() == shell;
    if (errors.size() >= plan.shells.size()) {
        if (stillOurs) {
            // The child ends right after telling: reap it here.
            std::unique_ptr<Shell> failed = std::move(it->second);
            _shells.erase(it);
            failed.reset();
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
        QStringList reasons;
        for (const LocalShellStart::Skipped& skipped : std::as_const(answer.skipped))
            reasons << skipped.shell + QStringLiteral(": ") + skipped.error;
        if (reasons.isEmpty())
            reasons << QStringLiteral("no shell to run");
        throw LocalPtyError(QStringLiteral("cannot run ") + reasons.join(QStringLiteral("; ")));
    }
    answer.shell = QString::fromStdString(plan.shells[errors.size()].path);
    if (!stillOurs)
        co_return answer.toVariant(); // stopped while it started

    shell->pidFd = openPidFd(pid);
    shell->exitWatch.start(shell->pidFd, this, [this, id] { _shellExited(id); });
    shell->readable->setEnabled(true);
    co_return answer.toVariant();
}

void LocalPtyService::_readOutput(Shell& shell)
{
    QByteArray chunk(kMaxChunkBytes, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < chunk.size()) {
        const ssize_t got = ::read(shell.master, chunk.data() + total, size_t(chunk.size() - total));
        if (got > 0) {
            total += got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of input or EIO: nothing holds the terminal's other side any more. The shell's end is
        // watched separately (it may still be running with its terminal closed).
        shell.hungUp = true;
        shell.readable->setEnabled(false);
        break;
    }
    if (total == 0)
        return;
    chunk.truncate(total);
    // A subscriber may stop this shell from inside the signal: nothing of it is touched after.
    emit received(localPtyEvent(shell.id, chunk));
}

void LocalPtyService::_drainQueue(Shell& shell)
{
    while (shell.queued < shell.queue.size()) {
        const ssize_t put =
            ::write(shell.master, shell.queue.constData() + shell.queued, size_t(shell.queue.size() - shell.queued));
        if (put > 0) {
            shell.queued += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The terminal hung up: the shell is gone and its input with it.
        shell.queue.clear();
        shell.queued = 0;
        break;
    }
    if (shell.queued >= shell.queue.size()) {
        shell.queue.clear();
        shell.queued = 0;
    } else if (shell.queued > 1024 * 1024) {
        shell.queue.remove(0, shell.queued);
        shell.queued = 0;
    }
    shell.writable->setEnabled(!shell.queue.isEmpty());
}

void LocalPtyService::_write(const QVariantMap& arguments)
{
    const QString id = requireId(arguments, "write");
    const QVariant data = arguments.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QByteArray)
        throw LocalPtyError(QStringLiteral("write: \"data\" must be a byte array"));
    const auto it = _shells.find(id);
    if (it == _shells.end())
        return;
    Shell& shell = *it->second;
    const QByteArray bytes = data.toByteArray();
    const qsizetype waiting = shell.queue.size() - shell.queued;
    if (waiting + bytes.size() > kMaxQueuedBytes)
        throw LocalPtyError(
            QStringLiteral("write: the local shell takes no input (%1 bytes are waiting)").arg(waiting));
    shell.queue.append(bytes);
    _drainQueue(shell);
}

void LocalPtyService::_resize(const QVariantMap& arguments)
{
    const QString id = requireId(arguments, "resize");
    const winsize size = requireGrid(arguments, "resize");
    const auto it = _shells.find(id);
    if (it == _shells.end())
        return;
    if (::ioctl(it->second->master, TIOCSWINSZ, &size) != 0 && !it->second->hungUp)
        throw LocalPtyError(QStringLiteral("resize: ") + errnoText(errno));
}

void LocalPtyService::_stop(const QVariantMap& arguments)
{
    const QString id = requireId(arguments, "stop");
    const auto it = _shells.find(id);
    if (it == _shells.end())
        return;
    std::unique_ptr<Shell> shell = std::move(it->second);
    _shells.erase(it);
    _end(std::move(shell));
}

void LocalPtyService::_end(std::unique_ptr<Shell> shell)
{
    auto ending = std::make_unique<Ending>();
    Ending* raw = ending.get();
    raw->pid = shell->pid;
    raw->pidFd = std::exchange(shell->pidFd, -1);
    if (raw->pidFd < 0)
        raw->pidFd = openPidFd(raw->pid);
    // SIGHUP to the shell's process group, then the terminal hangs up (its foreground jobs get SIGHUP too).
    ::kill(-raw->pid, SIGHUP);
    shell.reset();
    _ending[raw] = std::move(ending);

    raw->exitWatch.start(raw->pidFd, this, [this, raw] { _reap(raw); });
    raw->grace.setSingleShot(true);
    connect(&raw->grace, &QTimer::timeout, this, [raw] {
        ::kill(-raw->pid, SIGKILL);
        ::kill(raw->pid, SIGKILL);
    });
    raw->grace.start(_stopGrace);
    _reap(raw);
}

void LocalPtyService::_reap(Ending* ending)
{
    const pid_t got = ::waitpid(ending->pid, nullptr, WNOHANG);
    if (got == ending->pid || (got < 0 && errno == ECHILD))
        _ending.erase(ending);
}

void LocalPtyService::_shellExited(const QString& id)
{
    const auto it = _shells.find(id);
    if (it == _shells.end())
        return;
    int status = 0;
    const pid_t got = ::waitpid(it->second->pid, &status, WNOHANG);
    if (got == 0)
        return; // still running (the poll asks again)
    if (got < 0)
        status = 0;
    // Its last output, then its end; the id is free again before anyone hears of it.
    std::unique_ptr<Shell> shell = std::move(it->second);
    _shells.erase(it);
    QByteArray rest;
    if (!shell->hungUp) {
        char buffer[16 * 1024];
        // Whatever the terminal still holds: its buffers are far smaller than this bound.
        while (rest.size() < 16 * kMaxChunkBytes) {
            const ssize_t n = ::read(shell->master, buffer, sizeof buffer);
            if (n > 0)
                rest.append(buffer, n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    shell.reset();
    const QPointer<LocalPtyService> self(this);
    if (!rest.isEmpty())
        emit received(localPtyEvent(id, rest));
    if (self)
        emit received(localPtyEndEvent(id, shellEnd(status)));
}

} // namespace korvane
