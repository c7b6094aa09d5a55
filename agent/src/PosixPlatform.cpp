/*
 * Runs child programs with posix_spawn and answers lookups from PATH, HOME and the file system. A
 * run prepares the streams, arguments and environment, spawns the child, drains the captured
 * output and only then waits for the exit status. Fd and SpawnActions release what they own on
 * every return path, so an early failure needs no cleanup of its own. Errors come back as a
 * RunResult with a text and are not thrown.
 */
#include "PosixPlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace korvane::agent {

namespace {

// Owns one file descriptor.
class Fd {
public:
    // -1 stands for no descriptor, so a default or moved-from Fd closes nothing.
    Fd() = default;
    explicit Fd(int fd)
        : _fd(fd)
    {}
    Fd(Fd&& other) noexcept
        : _fd(std::exchange(other._fd, -1))
    {}
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this test a self-move would close the descriptor that it is meant to keep.
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return _fd; }
    void reset()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
};

// Pairs init with destroy, because the action list may hold memory of its own; copying is ruled
// out so that it is destroyed once.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &_actions; }

private:
    posix_spawn_file_actions_t _actions;
};

void writeAll(int fd, std::string_view bytes)
{
    // write may take only part of the bytes, so the rest is offered again until nothing is left; a
    // call interrupted by a signal is simply repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // the reader went away; there is nobody left to tell
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    // The regular-file test is needed because directories usually pass the X_OK test as well. stat
    // follows symbolic links, so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> PosixPlatform::findExecutable(const std::string& name) const
{
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest(path);
    // The first match in PATH order wins. With "/usr/bin:bin:/opt/x" only "/usr/bin" and "/opt/x"
    // are tried, and the last entry is handled before the loop ends for lack of a colon.
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Empty and relative entries name folders below the current one, which is not trusted.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::string> PosixPlatform::homeFolder() const
{
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return std::nullopt;
    return std::string(home);
}

bool PosixPlatform::pathExists(const std::string& path) const
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

RunResult PosixPlatform::run(const RunRequest& request)
{
    RunResult result;
    const auto startFailed = [&](const std::string& what, int error) {
        result.kind = RunResult::Kind::StartFailed;
        result.detail = what + ": " + std::strerror(error);
        return result;
    };

    // Opened only if some stream needs it, and then shared by all of those streams.
    Fd null;
    if (request.in == Stream::Null || request.out == Stream::Null || request.err == Stream::Null) {
        null = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (null.get() < 0)
            return startFailed("open /dev/null", errno);
    }
    Fd captureRead, captureWrite;
    if (request.out == Stream::Capture) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return startFailed("pipe", errno);
        captureRead = Fd(fds[0]);
        captureWrite = Fd(fds[1]);
    }

    // Every descriptor of ours is close-on-exec; dup2 gives the child exactly its three streams.
    SpawnActions actions;
    // Inherit adds no action: the child keeps the agent's descriptor of that number. The actions
    // only record descriptor numbers, so `null` and `captureWrite` must stay open until
    // posix_spawn has run.
    const auto connect = [&](Stream stream, int target) {
        if (stream == Stream::Null)
            posix_spawn_file_actions_adddup2(actions.get(), null.get(), target);
        else if (stream == Stream::Capture)
            posix_spawn_file_actions_adddup2(actions.get(), captureWrite.get(), target);
    };
    connect(request.in == Stream::Capture ? Stream::Null : request.in, STDIN_FILENO);
    connect(request.out, STDOUT_FILENO);
    connect(request.err == Stream::Capture ? Stream::Null : request.err, STDERR_FILENO);

    // argv will point into these strings, so the vector must be complete before the pointers are
    // taken; growing it later could move the strings and leave the pointers dangling.
    std::vector<std::string> argvStore;
    argvStore.reserve(request.args.size() + 1);
    // By convention argv[0] is the program itself.
    argvStore.push_back(request.program);
    argvStore.insert(argvStore.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The agent's environment; with xtermTerm every inherited TERM is dropped and
    // TERM=xterm-256color is added as the last entry.
    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        // The '=' is part of the comparison, so variables such as TERMINFO are kept.
        if (request.xtermTerm && std::strncmp(*e, "TERM=", 5) == 0)
            continue;
        envStore.emplace_back(*e);
    }
    if (request.xtermTerm)
        envStore.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn takes the path as given, without a PATH search, and returns the error number
    // instead of setting errno.
    const int spawnError = posix_spawn(&pid, request.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    // The agent's write end must be closed before the read loop; while it is open, read never
    // reports the end of the output.
    captureWrite.reset();
    null.reset();
    if (spawnError != 0)
        return startFailed("fork/exec " + request.program, spawnError);

    // Reading comes before waiting: a child with more output than the pipe holds would block on
    // its write, and waiting first would then never end.
    if (captureRead.get() >= 0) {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(captureRead.get(), buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        captureRead.reset();
    }

    int status = 0;
    // Collects the exit status, which also keeps the child from staying behind as a zombie. A
    // signal that interrupts the wait only starts it again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.kind = RunResult::Kind::StartFailed;
            result.detail = std::string("wait: ") + std::strerror(errno);
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.kind = RunResult::Kind::Exited;
        result.status = WEXITSTATUS(status);
    } else {
        result.kind = RunResult::Kind::Signalled;
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        const char* name = sig ? ::strsignal(sig) : nullptr;
        // strsignal supplies the system's name for the signal; the number serves when there is
        // none.
        result.detail = name ? name : "signal " + std::to_string(sig);
    }
    return result;
}

void PosixPlatform::writeOut(std::string_view bytes)
{
    writeAll(STDOUT_FILENO, bytes);
}

void PosixPlatform::writeErr(std::string_view bytes)
{
    writeAll(STDERR_FILENO, bytes);
}

} // namespace korvane::agent
