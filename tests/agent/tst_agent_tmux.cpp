// korvane-agent against real tmux, each test with its own tmux server (TMUX_TMPDIR) and home folder:
// create, list, destroy, ping and attach, including session names that share a prefix and an attach
// whose terminal is a pane of an outer tmux.
#include "AgentHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace agenttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RealTmux : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        if (HasFatalFailure())
            return;
        linkRealTmux(bin / "tmux");
    }

    // A session made by tmux itself, as another user of the server would.
    void foreignSession(const std::string& name) { tmux({"new-session", "-d", "-s", name}); }

    bool hasSession(const std::string& name) { return tmuxStatus({"has-session", "-t", "=" + name}) == 0; }

    std::string option(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"show-options", "-v"};
        all.insert(all.end(), args.begin(), args.end());
        std::string value = tmux(all);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    // Waits until `done` holds; the limit only catches a hang.
    template <typename Pred>
    bool waitFor(Pred done, std::chrono::milliseconds limit = 120s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }
};

// The pane's shell has printed "hist-two" and, after it, its next prompt: nothing more comes until a key does.
bool promptAfterHistory(const std::string& pane)
{
    const size_t at = pane.find("hist-two\n");
    return at != std::string::npos && pane.find_first_not_of('\n', at + 9) != std::string::npos;
}

std::string created(const std::string& id)
{
    return "{\"status\":\"created\",\"session\":\"korv-" + id + "\"}\n";
}

TEST_F(RealTmux, createTwiceSetsTheOptionsOnceThenReportsExists)
{
    const ProcessResult first = agent({"create", "abc"});
    EXPECT_EQ(first.out, created("abc"));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    ASSERT_TRUE(hasSession("korv-abc"));

    EXPECT_EQ(option({"-t", "=korv-abc:", "status"}), "off");
    EXPECT_EQ(option({"-t", "=korv-abc:", "prefix"}), "None");
    EXPECT_EQ(option({"-t", "=korv-abc:", "prefix2"}), "None");
    EXPECT_EQ(option({"-t", "=korv-abc:", "mouse"}), "off");
    EXPECT_EQ(option({"-w", "-t", "=korv-abc:", "allow-passthrough"}), "off");
    EXPECT_EQ(option({"-g", "default-terminal"}), "xterm-256color");
    EXPECT_NE(option({"-s", "terminal-overrides"}).find("*:smcup@:rmcup@"), std::string::npos);
    // The server was started by new-session with TERM=xterm-256color, although the agent had TERM=dumb.
    EXPECT_EQ(tmux({"show-environment", "-g", "TERM"}), "TERM=xterm-256color\n");

    tmux({"set-option", "-t", "=korv-abc:", "mouse", "on"});
    const ProcessResult second = agent({"create", "abc"});
    EXPECT_EQ(second.out, "{\"status\":\"exists\",\"session\":\"korv-abc\"}\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(option({"-t", "=korv-abc:", "mouse"}), "on");
}

TEST_F(RealTmux, createIsNotFooledBySessionWithLongerName)
{
    foreignSession("korv-abc123");
    const ProcessResult r = agent({"create", "abc"});
    EXPECT_EQ(r.out, created("abc"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(hasSession("korv-abc"));
    // The options went to the new session only: the other one has no status value of its own.
    EXPECT_EQ(option({"-t", "=korv-abc:", "status"}), "off");
    EXPECT_EQ(option({"-t", "=korv-abc123:", "status"}), "");
}

TEST_F(RealTmux, listWithoutServer)
{
    const ProcessResult r = agent({"list"});
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(RealTmux, listShowsOnlyAgentSessions)
{
    ASSERT_EQ(agent({"create", "b"}).status, 0);
    ASSERT_EQ(agent({"create", "a"}).status, 0);
    foreignSession("work");
    foreignSession("korvx");
    tmux({"new-window", "-t", "=korv-b:"});
    const std::string createdA = tmux({"display-message", "-p", "-t", "=korv-a:", "#{session_created}"});
    const std::string createdB = tmux({"display-message", "-p", "-t", "=korv-b:", "#{session_created}"});

    const ProcessResult r = agent({"list"});
    EXPECT_EQ(r.out,
              "[{\"id\":\"a\",\"name\":\"korv-a\",\"created\":\"" + createdA.substr(0, createdA.size() - 1) +
                  "\",\"windows\":1},{\"id\":\"b\",\"name\":\"korv-b\",\"created\":\"" +
                  createdB.substr(0, createdB.size() - 1) + "\",\"windows\":2}]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

struct DestroyCase {
    std::string name;
    std::vector<std::string> sessions; // made before the call
    std::string id;
    std::string out, err;
    int status;
    std::vector<std::string> remaining; // sessions after the call
    friend void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }
};

class Destroy : public RealTmux, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(Destroy, killsExactlyTheNamedSession)
{
    const DestroyCase& c = GetParam();
    for (const auto& s : c.sessions)
        foreignSession(s);
    const ProcessResult r = agent({"destroy", c.id});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    for (const auto& s : c.sessions) {
        const bool shouldRemain = std::find(c.remaining.begin(), c.remaining.end(), s) != c.remaining.end();
        EXPECT_EQ(hasSession(s), shouldRemain) << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Agent, Destroy,
    ::testing::Values(DestroyCase{"existing",
                                  {"korv-abc", "korv-abd"},
                                  "abc",
                                  "{\"status\":\"destroyed\",\"session\":\"korv-abc\"}\n",
                                  "",
                                  0,
                                  {"korv-abd"}},
                      DestroyCase{"missing",
                                  {"korv-other"},
                                  "abc",
                                  "",
                                  "error: failed to destroy session: exit status 1\n",
                                  1,
                                  {"korv-other"}},
                      DestroyCase{"prefix_of_another_session",
                                  {"korv-abc123"},
                                  "abc",
                                  "",
                                  "error: failed to destroy session: exit status 1\n",
                                  1,
                                  {"korv-abc123"}},
                      DestroyCase{
                          "no_server", {}, "abc", "", "error: failed to destroy session: exit status 1\n", 1, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(RealTmux, pingWithAndWithoutServer)
{
    const std::string head = "{\"arch\":\"" KORVANE_AGENT_TEST_ARCH "\",\"mux\":\"tmux\",\"mux_running\":";
    const std::string tail = ",\"os\":\"" KORVANE_AGENT_TEST_OS "\",\"status\":\"ok\",\"version\":\"1.0.0\"}\n";
    ProcessResult r = agent({"ping"});
    EXPECT_EQ(r.out, head + "false" + tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    ASSERT_EQ(agent({"create", "p"}).status, 0);
    r = agent({"ping"});
    EXPECT_EQ(r.out, head + "true" + tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(RealTmux, attachToMissingOrPrefixSession)
{
    foreignSession("korv-abc123");
    const ProcessResult r = agent({"attach", "abc"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: session not found: korv-abc\n");
    EXPECT_EQ(r.status, 1);
}

// Without a terminal tmux refuses to attach: the history and the clear are out first.
TEST_F(RealTmux, attachWithoutTerminalFailsAfterTheHistory)
{
    ASSERT_EQ(agent({"create", "h"}).status, 0);
    tmux({"send-keys", "-t", "=korv-h:", "printf 'hist-%s\\n' one two", "Enter"});
    ASSERT_TRUE(waitFor([&] { return promptAfterHistory(tmux({"capture-pane", "-p", "-t", "=korv-h:"})); }));
    const std::string history = tmux({"capture-pane", "-p", "-e", "-S", "-", "-t", "=korv-h:"});

    const ProcessResult r = agent({"attach", "h"});
    EXPECT_EQ(r.out, history + "\x1b[2J\x1b[H");
    EXPECT_EQ(r.err, "open terminal failed: not a terminal\nerror: failed to attach: exit status 1\n");
    EXPECT_EQ(r.status, 1);
}

// The agent runs in a pane of an outer tmux (its own server), which is its terminal. The raw bytes
// the agent writes to that terminal are recorded with pipe-pane: the session's history, the clear,
// then the live session; detaching ends the agent with status 0.
TEST_F(RealTmux, attachInsideOuterTmux)
{
    ASSERT_EQ(agent({"create", "live"}).status, 0);
    tmux({"send-keys", "-t", "=korv-live:", "printf 'hist-%s\\n' one two", "Enter"});
    ASSERT_TRUE(waitFor([&] { return promptAfterHistory(tmux({"capture-pane", "-p", "-t", "=korv-live:"})); }));
    const std::string history = tmux({"capture-pane", "-p", "-e", "-S", "-", "-t", "=korv-live:"});

    const fs::path go = dir / "go", status = dir / "status", raw = dir / "raw.bin";
    const fs::path outerTmp = dir / "outer";
    fs::create_directories(outerTmp);
    // The pane's program: print dots until the test has seen one recorded, then a line end, then run the
    // agent against the inner server (tmux may record a pane's first output or not: only what follows a
    // recorded dot is sure to be recorded). TMUX is unset as in an SSH session: inside a pane it would point
    // tmux at the outer server.
    writeFile(dir / "pane.sh",
              "#!/bin/sh\n"
              "while [ ! -e '" +
                  go.string() +
                  "' ]; do printf .; sleep 0.05; done\n"
                  "printf '\\n'\n"
                  "unset TMUX\n"
                  "export TMUX_TMPDIR='" +
                  (dir / "tmux").string() + "' PATH='" + bin.string() +
                  "'\n"
                  "'" +
                  agentBinary +
                  "' attach live\n"
                  "echo $? > '" +
                  status.string() +
                  "'\n"
                  "sleep 30\n",
              true);
    const std::vector<std::string> outerEnv =
        env({{"TMUX_TMPDIR", outerTmp.string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}});
    const auto outer = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{realTmux, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, RunOptions{outerEnv});
    };
    ASSERT_EQ(outer({"new-session", "-d", "-s", "outer", "-x", "100", "-y", "30", (dir / "pane.sh").string()}).status,
              0);
    struct OuterServer {
        std::function<void()> stop;
        ~OuterServer() { stop(); }
    } outerGuard{[&] { outer({"kill-server"}); }};
    ASSERT_EQ(outer({"pipe-pane", "-O", "-t", "=outer:", "exec cat > '" + raw.string() + "'"}).status, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(raw).find('.') != std::string::npos; })) << "nothing was recorded";
    writeFile(go, "");

    const std::string clear = "\x1b[2J\x1b[H";
    const auto withCrlf = [](const std::string& s) {
        std::string out;
        for (const char c : s) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    };
    const std::string expectedStart = withCrlf(history) + clear;
    // Where the agent's output starts: after the dots and their line end.
    const auto agentStart = [&](const std::string& bytes) {
        const size_t dots = bytes.find_first_not_of('.');
        return dots != std::string::npos && bytes.compare(dots, 2, "\r\n") == 0 ? dots + 2 : std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] {
        const std::string bytes = readFile(raw);
        const size_t start = agentStart(bytes);
        return start != std::string::npos && bytes.size() > start + expectedStart.size();
    })) << "the agent wrote nothing after the clear: "
        << readFile(raw);

    // Live: what the session prints now reaches the outer terminal.
    tmux({"send-keys", "-t", "=korv-live:", "echo live-$((6*7))", "Enter"});
    ASSERT_TRUE(waitFor([&] { return readFile(raw).find("live-42") != std::string::npos; }))
        << "the live output did not arrive";
    ASSERT_TRUE(waitFor([&] {
        return hasSession("korv-live") &&
            tmux({"list-clients", "-t", "=korv-live"}).find("korv-live") != std::string::npos;
    }));

    tmux({"detach-client", "-s", "=korv-live"});
    ASSERT_TRUE(waitFor([&] { return !readFile(status).empty(); })) << "the agent did not end after the detach";
    EXPECT_EQ(readFile(status), "0\n");
    EXPECT_TRUE(hasSession("korv-live"));

    const std::string bytes = readFile(raw);
    const size_t start = agentStart(bytes);
    ASSERT_NE(start, std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(start, expectedStart.size()), expectedStart);
    EXPECT_NE(bytes.find("live-42", start + expectedStart.size()), std::string::npos);
}

} // namespace
} // namespace agenttest
