// korvane-agent's command line: dispatch and the session commands (create, attach, list, destroy,
// ping, version, install-tmux) over a terminal multiplexer with the tmux command set. Each run handles
// one command and ends; nothing is kept between runs and no file is written.
//
// Failures are thrown as AgentFailure and caught once in runAgent, which prints "error: <message>" on
// standard error and returns exit status 1.
#pragma once

#include "Platform.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::agent {

// What differs between the builds: the multiplexer program and the names the version line reports.
struct BuildInfo {
    std::string mux;         // program looked up on PATH and named in every message: "psmux", "tmux"
    std::string muxFileName; // its file name in ~/.korvane: "psmux.exe", "tmux"
    std::string os;          // "windows", "linux", "darwin"
    std::string arch;        // "amd64", "arm64"
    std::string muxHomePage; // printed when no package manager could install the multiplexer
};

inline constexpr std::string_view agentVersion = "1.0.0";
inline constexpr std::string_view sessionPrefix = "korv-";

class AgentFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for the session ids the agent accepts: 1 to 128 of A-Z, a-z, 0-9, '_' and '-'. Anything
// else could change what a multiplexer target means.
bool isValidSessionId(std::string_view id);

// One entry of the list output.
struct Session {
    std::string id;
    std::string name;
    std::string created;
    long long windows = 0;
};

// Parses the output of list-sessions with the "name<TAB>created<TAB>windows" format; keeps only the
// agent's own sessions, in the multiplexer's order.
std::vector<Session> parseSessionList(std::string_view output);
std::string sessionsJson(const std::vector<Session>& sessions);

// The last element of a path, split at '/' and, for Windows paths, '\'.
std::string lastPathElement(std::string_view path);

// Runs one command line (`args` excludes the program name) and returns the exit status.
int runAgent(const std::vector<std::string>& args, Platform& platform, const BuildInfo& build);

} // namespace korvane::agent
