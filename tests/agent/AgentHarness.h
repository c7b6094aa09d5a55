// Test harness for korvane-agent: runs programs with an exact environment and collects their
// standard output, standard error and exit status; a fixture with its own folder, search path, home
// folder and tmux server (TMUX_TMPDIR) per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agenttest {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1; // exit status; 128 + signal when killed
    bool timedOut = false;
};

struct RunOptions {
    std::vector<std::string> env; // the whole environment, "NAME=value"
    std::string cwd;              // empty: the test's own
    std::string input;            // written to standard input, which is then closed
    std::chrono::seconds limit{30};
};

ProcessResult runProgram(const std::vector<std::string>& argv, const RunOptions& options);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes, bool executable = false);

// Finds a program on the test's own PATH, for the real peers (tmux).
std::optional<std::string> findOnTestPath(const std::string& name);

// The expected usage text of the agent.
extern const std::string usageText;

class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The agent's environment: PATH = <dir>/bin only, HOME, TMUX_TMPDIR, SHELL, TERM=dumb, LANG.
    // `overrides` replace or add entries; a value of std::nullopt removes the entry.
    std::vector<std::string> env(const std::map<std::string, std::optional<std::string>>& overrides = {}) const;

    ProcessResult agent(const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& overrides = {},
                        const std::string& cwd = {}, const std::string& input = {});
    // The real tmux against this test's server; fails the test when it does not exit with 0.
    std::string tmux(const std::vector<std::string>& args);
    int tmuxStatus(const std::vector<std::string>& args);

    // Puts the real tmux at <dir>/bin/tmux (or another place).
    void linkRealTmux(const std::filesystem::path& at);
    // A program at <dir>/bin/<name> that prints "<name> <args>" on standard output, "<name> progress"
    // on standard error, appends "<name> <args>" to <dir>/calls.log and exits with `status`.
    void fakeInstaller(const std::string& name, int status);

    std::filesystem::path dir;
    std::filesystem::path bin;
    std::filesystem::path home;
    std::string realTmux;
    std::string agentBinary;
};

} // namespace agenttest
