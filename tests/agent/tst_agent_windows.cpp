// korvane-agent's Windows build, run under wine: its Win32 layer for real (CreateProcessW with a
// quoted command line, the PATH x PATHEXT lookup, the environment block, inherited, captured and
// null standard handles) against a stand-in psmux.exe, compared byte for byte.
#include "AgentHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace agenttest {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> wineProgram()
{
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
        if (access(candidate, X_OK) == 0)
            return std::string(candidate);
    }
    return std::nullopt;
}

std::string windowsPath(const fs::path& p)
{
    return "Z:" + p.string();
}

class WindowsBuild : public ::testing::Test {
protected:
    // One wine server for the whole suite, kept running, with the prefix set up before the first
    // test. Wine's own service processes are started here with their streams on /dev/null: started by
    // a test's run they would hold its output pipes open until the server ends.
    static void SetUpTestSuite()
    {
        const auto wine = wineProgram();
        if (!wine || access(wineServer, X_OK) != 0 || !std::getenv("KORVANE_AGENT_WINEPREFIX"))
            return; // each test reports what is missing
        fs::create_directories(std::getenv("KORVANE_AGENT_WINEPREFIX"));
        const RunOptions quiet{wineEnv({}), {}, {}, std::chrono::seconds(180)};
        runProgram({wineServer, "-k"}, quiet);
        runProgram({"/bin/sh", "-c", "exec \"$0\" -p >/dev/null 2>&1 </dev/null", wineServer}, quiet);
        runProgram({"/bin/sh", "-c", "exec \"$0\" wineboot >/dev/null 2>&1 </dev/null", *wine}, quiet);
    }

    static void TearDownTestSuite()
    {
        if (access(wineServer, X_OK) == 0)
            runProgram({wineServer, "-k"}, RunOptions{wineEnv({})});
    }

    static constexpr const char* wineServer = "/usr/lib/wine/wineserver";

    static std::vector<std::string> wineEnv(const std::vector<std::string>& extra)
    {
        const char* prefix = std::getenv("KORVANE_AGENT_WINEPREFIX");
        std::vector<std::string> env = {
            "WINEPREFIX=" + std::string(prefix ? prefix : ""),
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=",
            "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root"),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "TERM=dumb",
        };
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    void SetUp() override
    {
        const auto wine = wineProgram();
        ASSERT_TRUE(wine && access(wineServer, X_OK) == 0) << "wine64 is missing: run scripts/install-deps.sh";
        _wine = *wine;
        const char* exe = std::getenv("KORVANE_AGENT_WINDOWS_EXE");
        const char* fake = std::getenv("KORVANE_AGENT_FAKE_MUX_EXE");
        ASSERT_TRUE(exe && fake && std::getenv("KORVANE_AGENT_WINEPREFIX")) << "set by the build (ctest)";
        _exe = exe;
        _fake = fake;
        std::string pattern = (fs::temp_directory_path() / "korvane-agent-win-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        _tools = _dir / "my tools"; // a blank in the program path must survive the quoting
        fs::create_directories(_tools);
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!_dir.empty())
            fs::remove_all(_dir, ignored);
    }

    void install(const std::string& name) { fs::copy_file(_fake, _tools / name); }

    ProcessResult agent(const std::vector<std::string>& args, const std::vector<std::string>& vars = {},
                        const std::string& input = {})
    {
        std::vector<std::string> argv{_wine, _exe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> extra{"WINEPATH=" + windowsPath(_tools),
                                       "FAKE_LOG=" + windowsPath(_dir / "calls.log")};
        extra.insert(extra.end(), vars.begin(), vars.end());
        return runProgram(argv, RunOptions{wineEnv(extra), _dir.string(), input, std::chrono::seconds(120)});
    }

    std::string calls() { return readFile(_dir / "calls.log"); }

    static void expectRun(const ProcessResult& r, const std::string& out, const std::string& err, int status)
    {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, status);
    }

    std::string _wine, _exe, _fake;
    fs::path _dir, _tools;
};

const std::string notFound = "error: psmux not found. Run: korvane-agent install-tmux\n";

TEST_F(WindowsBuild, versionAndUsage)
{
    expectRun(agent({"version"}), "korvane-agent 1.0.0 windows/amd64\n", "", 0);
    const ProcessResult usage = agent({});
    EXPECT_EQ(usage.out.substr(0, 52), "korvane-agent - Persistent terminal session manager\n");
    EXPECT_EQ(usage.status, 1);
    expectRun(agent({"create", "a b"}), "", "error: invalid session id\n", 1);
}

TEST_F(WindowsBuild, batchFilesAreNotTheMultiplexer)
{
    writeFile(_tools / "psmux.bat", "@echo off\r\nexit /b 0\r\n");
    writeFile(_tools / "psmux.cmd", "@echo off\r\nexit /b 0\r\n");
    expectRun(agent({"ping"}, {"PATHEXT=.BAT;.CMD;.EXE;.COM"}), "", notFound, 1);
}

TEST_F(WindowsBuild, createQuotesArgumentsAndPutsTermLast)
{
    install("psmux.exe");
    expectRun(agent({"create", "abc"}), "{\"status\":\"created\",\"session\":\"korv-abc\"}\n", "", 0);
    EXPECT_EQ(calls(),
              "psmux.exe: has-session|-t|=korv-abc | TERM=dumb\n"
              "psmux.exe: new-session|-d|-s|korv-abc | TERM=xterm-256color\n"
              "psmux.exe: set-option|-t|=korv-abc:|status|off | TERM=dumb\n"
              "psmux.exe: set-option|-t|=korv-abc:|prefix|None | TERM=dumb\n"
              "psmux.exe: set-option|-t|=korv-abc:|prefix2|None | TERM=dumb\n"
              "psmux.exe: set-option|-t|=korv-abc:|mouse|off | TERM=dumb\n"
              "psmux.exe: set-option|-g|default-terminal|xterm-256color | TERM=dumb\n"
              "psmux.exe: set-option|-ga|terminal-overrides|,*:smcup@:rmcup@ | TERM=dumb\n"
              "psmux.exe: set-option|-t|=korv-abc:|allow-passthrough|off | TERM=dumb\n");
    expectRun(agent({"create", "abc"}, {"FAKE_HAS=0"}), "{\"status\":\"exists\",\"session\":\"korv-abc\"}\n", "", 0);
    expectRun(agent({"create", "abc"}, {"FAKE_NEW=5"}), "", "error: failed to create session: exit status 5\n", 1);
}

TEST_F(WindowsBuild, listCapturesOutputWithCrLfLines)
{
    install("psmux.exe");
    expectRun(agent({"list"}),
              "[{\"id\":\"a\",\"name\":\"korv-a\",\"created\":\"1700000000\",\"windows\":1},"
              "{\"id\":\"b\",\"name\":\"korv-b\",\"created\":\"1700000002\",\"windows\":2}]\n",
              "", 0);
    EXPECT_EQ(calls(),
              "psmux.exe: list-sessions|-F|#{session_name}\t#{session_created}\t#{session_windows} | TERM=dumb\n");
    expectRun(agent({"list"}, {"FAKE_LIST_STATUS=1"}), "[]\n", "", 0);
}

TEST_F(WindowsBuild, pingNamesTheExecutable)
{
    install("psmux.exe");
    expectRun(agent({"ping"}),
              "{\"arch\":\"amd64\",\"mux\":\"psmux.exe\",\"mux_running\":true,\"os\":\"windows\",\"status\":\"ok\","
              "\"version\":\"1.0.0\"}\n",
              "", 0);
    expectRun(agent({"ping"}, {"FAKE_LIST_STATUS=1"}),
              "{\"arch\":\"amd64\",\"mux\":\"psmux.exe\",\"mux_running\":false,\"os\":\"windows\",\"status\":\"ok\","
              "\"version\":\"1.0.0\"}\n",
              "", 0);
}

TEST_F(WindowsBuild, attachPassesTheStreamsThrough)
{
    install("psmux.exe");
    expectRun(agent({"attach", "abc"}, {"FAKE_HAS=0"}, "ls\n"), "old line\n\x1b[2J\x1b[Hattached\ntyped ls\n", "", 0);
    EXPECT_EQ(calls(),
              "psmux.exe: has-session|-t|=korv-abc | TERM=dumb\n"
              "psmux.exe: capture-pane|-p|-e|-S|-|-t|=korv-abc: | TERM=dumb\n"
              "psmux.exe: attach-session|-t|=korv-abc | TERM=xterm-256color\n");
    expectRun(agent({"attach", "abc"}, {"FAKE_HAS=0", "FAKE_ATTACH=2"}), "old line\n\x1b[2J\x1b[Hattached\n",
              "error: failed to attach: exit status 2\n", 1);
}

TEST_F(WindowsBuild, destroyFailure)
{
    install("psmux.exe");
    expectRun(agent({"destroy", "abc"}, {"FAKE_KILL=1"}), "", "error: failed to destroy session: exit status 1\n", 1);
}

TEST_F(WindowsBuild, installSkipsScoopShimsAndUsesChoco)
{
    // scoop installs itself as .cmd/.ps1 shims, which the lookup refuses.
    writeFile(_tools / "scoop.cmd", "@echo off\r\nexit /b 0\r\n");
    install("choco.exe");
    expectRun(agent({"install-tmux"}),
              "Installing psmux...\nchoco.exe install|psmux|-y\npsmux installed successfully\n", "choco.exe progress\n",
              0);
    expectRun(agent({"install-tmux"}, {"FAKE_INSTALL=1"}), "Installing psmux...\nchoco.exe install|psmux|-y\n",
              "choco.exe progress\nerror: could not install psmux. Please install it manually: "
              "https://github.com/psmux/psmux\n",
              1);
}

} // namespace
} // namespace agenttest
