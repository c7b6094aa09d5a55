/*
 * Starts programs with a fixed environment, gathers what they print, and builds the throwaway
 * folder each agent test works in. SetUp() finds the agent and the real tmux and makes the
 * folders; agent(), tmux() and tmuxStatus() then put together arguments and environment and hand
 * them to runProgram(), which blocks until the program has ended. They share one TMUX_TMPDIR, so
 * the agent and the direct tmux calls meet the same server. TearDown() stops that server before it
 * deletes the folder.
 */
#include "AgentHarness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace agenttest {

namespace fs = std::filesystem;

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be private to this source file.
const std::string usageText = "korvane-agent - Persistent terminal session manager\n"
                              "\n"
                              "Usage:\n"
                              "  korvane-agent create <session-id>    Create a new session\n"
                              "  korvane-agent attach <session-id>    Attach to an existing session\n"
                              "  korvane-agent list                   List active sessions\n"
                              "  korvane-agent destroy <session-id>   Destroy a session\n"
                              "  korvane-agent ping                   Health check\n"
                              "  korvane-agent version                Show version\n"
                              "  korvane-agent install-tmux           Install tmux if missing\n";

// Spawns argv[0], which must be a path since PATH is not searched, feeds it the input, then
// collects both output streams until they close or the limit passes. A program that cannot be
// started fails the test and returns status -1 with empty texts.
ProcessResult runProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    ProcessResult result;
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies that dup2 puts on 0, 1
    // and 2 do not inherit the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // Its own process group, so that a stuck run can be killed with everything it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The harness ignores SIGPIPE for its own writes; the program gets the default disposition back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid, which the kill(-pid) below
    // depends on.
    posix_spawnattr_setpgroup(&attr, 0);

    // posix_spawn takes pointers to mutable characters, so they point into these copies, which
    // must not change until the call is done.
    std::vector<std::string> argStore = argv, envStore = options.env;
    std::vector<char*> args, envp;
    for (auto& a : argStore)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argStore[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent has to drop the child's ends: with its own copy of a write end still open, the
    // reads below would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        close(outPipe[0]);
        close(errPipe[0]);
        close(inPipe[1]);
        return result;
    }

    // Standard input is written whole before reading: the inputs used here are small.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        // A program may exit without reading its input, so a failed write does not count as a test
        // failure.
        const ssize_t n = write(inPipe[1], options.input.data(), options.input.size());
        (void)n;
    }
    close(inPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // Computed anew in each round, so a program that keeps printing cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, because output may still be waiting in the pipe
            // after the writer is gone.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the closed stream drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Follows the shell's convention: exit 3 gives 3, while a run ended by SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result.timedOut)
        ADD_FAILURE() << argv[0] << " did not end within " << options.limit.count() << " s";
    return result;
}

// A missing file reads as an empty string, which lets tests compare a call log that was never
// written with "".
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes, bool executable)
{
    fs::create_directories(path.parent_path());
    {
        // The inner block closes the stream before the mode is set, so the content is complete and
        // the script is no longer open for writing when it gets run.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The first match in PATH order wins. Empty entries, which a shell would take as the current
// folder, are skipped.
std::optional<std::string> findOnTestPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dirName;
    while (std::getline(entries, dirName, ':')) {
        const fs::path candidate = fs::path(dirName) / name;
        if (!dirName.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

void AgentFixture::SetUp()
{
    const char* agentBin = std::getenv("KORVANE_AGENT_BIN");
    ASSERT_NE(agentBin, nullptr) << "KORVANE_AGENT_BIN is set by the build (ctest)";
    agentBinary = agentBin;
    const auto tmuxFound = findOnTestPath("tmux");
    ASSERT_TRUE(tmuxFound) << "tmux is missing: run scripts/install-deps.sh";
    realTmux = *tmuxFound;

    std::string pattern = (fs::temp_directory_path() / "korvane-agent-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be mutable and holds the
    // real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir = pattern;
    bin = dir / "bin";
    home = dir / "home";
    fs::create_directories(bin);
    fs::create_directories(home);
    // tmux creates its socket folder below TMUX_TMPDIR but not that folder itself.
    fs::create_directories(dir / "tmux");
}

// GoogleTest calls this even when SetUp() failed, so either path may still be empty. The server
// goes first because its socket lies in the folder being deleted.
void AgentFixture::TearDown()
{
    if (dir.empty())
        return;
    if (!realTmux.empty())
        tmuxStatus({"kill-server"});
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The map keeps each name unique, so an override replaces the default instead of adding a second
// entry. An empty string stays as "NAME=", whereas std::nullopt drops the variable.
std::vector<std::string> AgentFixture::env(const std::map<std::string, std::optional<std::string>>& overrides) const
{
    std::map<std::string, std::optional<std::string>> vars = {
        {"PATH", bin.string()}, {"HOME", home.string()}, {"TMUX_TMPDIR", (dir / "tmux").string()},
        {"SHELL", "/bin/sh"},   {"TERM", "dumb"},        {"LANG", "C.UTF-8"},
    };
    for (const auto& [name, value] : overrides)
        vars[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        if (value)
            out.push_back(name + "=" + *value);
    }
    return out;
}

ProcessResult AgentFixture::agent(const std::vector<std::string>& args,
                                  const std::map<std::string, std::optional<std::string>>& overrides,
                                  const std::string& cwd, const std::string& input)
{
    std::vector<std::string> argv{agentBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, RunOptions{env(overrides), cwd, input});
}

int AgentFixture::tmuxStatus(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{realTmux};
    argv.insert(argv.end(), args.begin(), args.end());
    // Uses the system folders as PATH, because the test's bin folder may hold nothing or only
    // fakes.
    return runProgram(argv, RunOptions{env({{"PATH", "/usr/bin:/bin"}})}).status;
}

std::string AgentFixture::tmux(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{realTmux};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = runProgram(argv, RunOptions{env({{"PATH", "/usr/bin:/bin"}})});
    EXPECT_EQ(r.status, 0) << "tmux " << args.front() << ": " << r.err;
    return r.out;
}

void AgentFixture::linkRealTmux(const fs::path& at)
{
    fs::create_directories(at.parent_path());
    // Throws when the path is already taken, so a test can link each place only once.
    fs::create_symlink(realTmux, at);
}

// The script uses only shell builtins and an absolute interpreter path, so it runs although PATH
// holds nothing but the test's bin folder. Appending to one shared log keeps the order of calls
// across several installers.
void AgentFixture::fakeInstaller(const std::string& name, int status)
{
    writeFile(bin / name,
              "#!/bin/sh\n"
              "echo \"" +
                  name +
                  " $*\"\n"
                  "echo \"" +
                  name +
                  " progress\" >&2\n"
                  "echo \"" +
                  name + " $*\" >> '" + (dir / "calls.log").string() +
                  "'\n"
                  "exit " +
                  std::to_string(status) + "\n",
              true);
}

} // namespace agenttest
