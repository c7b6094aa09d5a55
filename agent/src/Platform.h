// The operating-system services korvane-agent needs: looking programs up, the user's home folder,
// testing paths, running a program with an argument list (never through a command interpreter) and
// writing to the agent's own standard streams. One implementation per platform (PosixPlatform,
// Win32Platform); the agent's commands see only this interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::agent {

// Where a child's standard stream goes.
enum class Stream {
    Null,    // the null device: nothing read, output discarded
    Inherit, // the agent's own stream
    Capture, // standard output only: collected into RunResult::output
};

struct RunRequest {
    std::string program;           // full path of the program, as found by the lookup
    std::vector<std::string> args; // arguments after the program name
    Stream in = Stream::Null;
    Stream out = Stream::Null;
    Stream err = Stream::Null;
    bool xtermTerm = false; // environment: the agent's own plus TERM=xterm-256color, last
};

struct RunResult {
    enum class Kind {
        Exited,      // ran and exited; `status` holds its exit status
        Signalled,   // killed by a signal (POSIX); `detail` names it
        StartFailed, // could not be started; `detail` says why
    };
    Kind kind = Kind::StartFailed;
    long long status = -1;
    std::string detail;
    std::string output; // the collected standard output when it was captured

    bool succeeded() const { return kind == Kind::Exited && status == 0; }
    // The failure's text as messages show it: "exit status 3", the start error, or the signal.
    std::string failureText() const;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Looks `name` up on the executable search path. Only absolute entries of PATH are scanned; on
    // Windows only ".exe" and ".com" files (in PATHEXT order) are accepted.
    virtual std::optional<std::string> findExecutable(const std::string& name) const = 0;
    // The user's home folder (the profile folder on Windows); none when unknown or not absolute.
    virtual std::optional<std::string> homeFolder() const = 0;
    virtual bool pathExists(const std::string& path) const = 0;
    virtual char pathSeparator() const = 0;

    // Runs the program and waits for it to end.
    virtual RunResult run(const RunRequest& request) = 0;

    // Unbuffered writes to the agent's standard output and error, so that they interleave correctly
    // with the output of children that share the streams.
    virtual void writeOut(std::string_view bytes) = 0;
    virtual void writeErr(std::string_view bytes) = 0;
};

} // namespace korvane::agent
