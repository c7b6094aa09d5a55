// korvane-agent's command line, run as a program: usage and argument errors, the version line, the
// lookup of the multiplexer, install-tmux with fake package managers, and the multiplexer calls and
// output parsing against a fake tmux that records each call. Every case compares standard output,
// standard error and the exit status byte for byte.
#include "AgentHarness.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

namespace fs = std::filesystem;

// The two macros must expand to string literals, since the line is formed by joining adjacent
// literals.
const std::string versionLine = "korvane-agent 1.0.0 " KORVANE_AGENT_TEST_OS "/" KORVANE_AGENT_TEST_ARCH "\n";
// Expected on standard error, with status 1, from the commands that need tmux when the lookup
// finds none.
const std::string notFound = "error: tmux not found. Run: korvane-agent install-tmux\n";

// The field order matters: the cases below fill it by position as {out, err, status}.
struct Expect {
    std::string out;
    std::string err;
    int status;
};

// Uses EXPECT rather than ASSERT, so one failing run reports all three differences together.
void expectRun(const ProcessResult& r, const Expect& e)
{
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.status, e.status);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, which is why the cases are named like identifiers.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// ---- Command line: dispatch, usage and argument errors (tmux on PATH; nothing reaches it) ----

struct ArgCase {
    std::string name;
    std::vector<std::string> args;
    Expect expect;
    // GoogleTest finds this through the argument's type and prints the case name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one from AgentFixture.
class CommandLine : public AgentFixture, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(CommandLine, printsAndExits)
{
    // The real tmux is in reach on purpose: a command that got past the argument checks could then
    // start a server, and the list-sessions call below would exit with 0.
    linkRealTmux(bin / "tmux");
    expectRun(agent(GetParam().args), GetParam().expect);
    // No argument case may have started a multiplexer server.
    EXPECT_NE(tmuxStatus({"list-sessions"}), 0);
}

const std::string invalidId = "error: invalid session id\n";

// Unknown or missing words print the usage on standard output, while a missing or invalid id gives
// an error on standard error; both exit with 1. The invalid ids cover an empty string, a blank,
// shell and tmux target characters, a path, UTF-8 bytes and a length of 129. The list is evaluated
// when GoogleTest registers the tests, after main has started, so usageText from the other source
// file is already built.
INSTANTIATE_TEST_SUITE_P(
    Agent, CommandLine,
    ::testing::Values(
        ArgCase{"no_arguments", {}, {usageText, "", 1}}, ArgCase{"unknown_word", {"help"}, {usageText, "", 1}},
        ArgCase{"words_are_case_sensitive", {"Version"}, {usageText, "", 1}},
        ArgCase{"create_without_id", {"create"}, {"", "error: Usage: korvane-agent create <session-id>\n", 1}},
        ArgCase{"attach_without_id", {"attach"}, {"", "error: Usage: korvane-agent attach <session-id>\n", 1}},
        ArgCase{"destroy_without_id", {"destroy"}, {"", "error: Usage: korvane-agent destroy <session-id>\n", 1}},
        ArgCase{"empty_id", {"create", ""}, {"", invalidId, 1}},
        ArgCase{"id_with_blank", {"create", "a b"}, {"", invalidId, 1}},
        ArgCase{"id_with_shell_characters", {"attach", "x;touch y"}, {"", invalidId, 1}},
        ArgCase{"id_with_target_syntax", {"destroy", "abc:0.1"}, {"", invalidId, 1}},
        ArgCase{"id_with_path", {"destroy", "../x"}, {"", invalidId, 1}},
        ArgCase{"id_not_ascii", {"create", "caf\xc3\xa9"}, {"", invalidId, 1}},
        ArgCase{"id_longer_than_128", {"create", std::string(129, 'a')}, {"", invalidId, 1}},
        ArgCase{"version", {"version"}, {versionLine, "", 0}},
        ArgCase{"version_ignores_extra_arguments", {"version", "x", "y"}, {versionLine, "", 0}}),
    caseName<ArgCase>);

// ---- Multiplexer lookup: PATH (absolute entries only), then ~/.korvane/tmux ----

struct LookupCase {
    std::string name;
    std::vector<std::string> args;
    std::string tmuxAt;  // where the real tmux is put, relative to the test folder; empty: nowhere
    std::string pathVar; // PATH, with "<dir>" replaced by the test folder
    // std::nullopt runs the agent without any HOME variable, which is a different case from a
    // relative one.
    std::optional<std::string> homeVar;
    // Empty means the test folder itself.
    std::string cwd; // relative to the test folder
    bool found;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class Lookup : public AgentFixture, public ::testing::WithParamInterface<LookupCase> {};

// Replaces each marker in turn: with /tmp/t as folder, "<dir>/bin:<dir>/tools" becomes
// "/tmp/t/bin:/tmp/t/tools". The folder's own path must not contain the marker, or the loop would
// not end.
std::string expand(std::string s, const fs::path& dir)
{
    for (size_t at; (at = s.find("<dir>")) != std::string::npos;)
        s.replace(at, 5, dir.string());
    return s;
}

TEST_P(Lookup, findsOnlyTrustedPlaces)
{
    const LookupCase& c = GetParam();
    if (!c.tmuxAt.empty())
        linkRealTmux(dir / c.tmuxAt);
    const std::optional<std::string> homeVar = c.homeVar ? std::optional(expand(*c.homeVar, dir)) : std::nullopt;
    const ProcessResult r =
        agent(c.args, {{"PATH", expand(c.pathVar, dir)}, {"HOME", homeVar}}, (dir / c.cwd).string());
    // The cases that expect a find all run ping, so its answer proves that the located tmux was
    // accepted. mux_running is false because nothing has started a server in this test's
    // TMUX_TMPDIR.
    if (c.found) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out,
                  "{\"arch\":\"" KORVANE_AGENT_TEST_ARCH "\",\"mux\":\"tmux\",\"mux_running\":false,"
                  "\"os\":\"" KORVANE_AGENT_TEST_OS "\",\"status\":\"ok\",\"version\":\"1.0.0\"}\n");
    } else {
        expectRun(r, {"", notFound, 1});
    }
}

// The ignored places do hold a working tmux, so a careless lookup would find it. PATH "bin" is
// resolved from the test folder, where bin/tmux exists; PATH ":" has two empty entries and runs
// inside bin; without HOME the run starts in work, where .korvane/tmux lies; HOME "home" is
// relative to the test folder. The missing_for_ cases place no tmux at all and check that each
// command reports it alike.
INSTANTIATE_TEST_SUITE_P(
    Agent, Lookup,
    ::testing::Values(
        LookupCase{"on_path", {"ping"}, "bin/tmux", "<dir>/bin", "<dir>/home", "", true},
        LookupCase{"later_path_entry", {"ping"}, "tools/tmux", "<dir>/bin:<dir>/tools", "<dir>/home", "", true},
        LookupCase{"in_home_korvane_folder", {"ping"}, "home/.korvane/tmux", "<dir>/bin", "<dir>/home", "", true},
        LookupCase{"relative_path_entry_ignored", {"ping"}, "bin/tmux", "bin", "<dir>/home", "", false},
        LookupCase{"empty_path_entry_ignored", {"ping"}, "bin/tmux", ":", "<dir>/home", "bin", false},
        LookupCase{"no_current_folder_fallback_without_home",
                   {"ping"},
                   "work/.korvane/tmux",
                   "<dir>/bin",
                   std::nullopt,
                   "work",
                   false},
        LookupCase{"relative_home_ignored", {"ping"}, "home/.korvane/tmux", "<dir>/bin", "home", "", false},
        LookupCase{"missing_for_create", {"create", "x"}, "", "<dir>/bin", "<dir>/home", "", false},
        LookupCase{"missing_for_attach", {"attach", "x"}, "", "<dir>/bin", "<dir>/home", "", false},
        LookupCase{"missing_for_list", {"list"}, "", "<dir>/bin", "<dir>/home", "", false},
        LookupCase{"missing_for_destroy", {"destroy", "x"}, "", "<dir>/bin", "<dir>/home", "", false},
        LookupCase{"missing_for_ping", {"ping"}, "", "<dir>/bin", "<dir>/home", "", false}),
    caseName<LookupCase>);

// The bin folder is empty here, so a version command that looked for tmux first would print the
// not-found error instead.
TEST_F(AgentFixture, versionNeedsNoMultiplexer)
{
    expectRun(agent({"version"}), {versionLine, "", 0});
}

TEST_F(AgentFixture, nonExecutableFileOnPathIsNotTheMultiplexer)
{
    // The name and content would do, only the execute bit is missing, so the lookup has to check
    // more than existence.
    writeFile(bin / "tmux", "#!/bin/sh\nexit 0\n", false);
    expectRun(agent({"ping"}), {"", notFound, 1});
}

// ---- install-tmux: already present, scoop, then choco ----

struct InstallCase {
    std::string name;
    // Places the real tmux in the folder PATH points to; tmuxInHome uses the ~/.korvane place that
    // the lookup of the other commands accepts as well.
    bool tmuxOnPath;
    bool tmuxInHome;
    std::optional<int> scoop; // exit status of the fake scoop; none: not installed
    std::optional<int> choco;
    Expect expect;
    // Compared with the whole log; an empty string also stands for a log that was never created,
    // meaning no installer ran.
    std::string calls; // the package manager calls, in order
    friend void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }
};

class InstallMux : public AgentFixture, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallMux, triesScoopThenChoco)
{
    const InstallCase& c = GetParam();
    if (c.tmuxOnPath)
        linkRealTmux(bin / "tmux");
    if (c.tmuxInHome)
        linkRealTmux(home / ".korvane" / "tmux");
    // A value of 0 still installs the fake; only an empty optional leaves the program out of the
    // bin folder.
    if (c.scoop)
        fakeInstaller("scoop", *c.scoop);
    if (c.choco)
        fakeInstaller("choco", *c.choco);
    expectRun(agent({"install-tmux"}), c.expect);
    EXPECT_EQ(readFile(dir / "calls.log"), c.calls);
}

// Stands before the installer's own output in the expected text. Both go into the same pipe, so
// the agent has to write this line out before it starts the installer.
const std::string installing = "Installing tmux...\n";
const std::string installed = "tmux installed successfully\n";
const std::string cannotInstall =
    "error: could not install tmux. Please install it manually: https://github.com/tmux/tmux\n";

// The installer's exit status alone decides success: the fakes put no tmux anywhere, yet a 0 leads
// to the success line. With scoop at 2 and choco at 0, both are called in that order and the agent
// exits with 0. With tmux on PATH neither is called, although both would succeed. A copy in
// ~/.korvane does not stop the installation, even though ping would accept it. The installers'
// standard error is passed through, ahead of the agent's own error line.
INSTANTIATE_TEST_SUITE_P(
    Agent, InstallMux,
    ::testing::Values(
        InstallCase{"already_installed", true, false, 0, 0, {"tmux is already installed\n", "", 0}, ""},
        InstallCase{"scoop_succeeds",
                    false,
                    false,
                    0,
                    0,
                    {installing + "scoop install tmux\n" + installed, "scoop progress\n", 0},
                    "scoop install tmux\n"},
        InstallCase{"scoop_fails_choco_succeeds",
                    false,
                    false,
                    2,
                    0,
                    {installing + "scoop install tmux\nchoco install tmux -y\n" + installed,
                     "scoop progress\nchoco progress\n", 0},
                    "scoop install tmux\nchoco install tmux -y\n"},
        InstallCase{"only_choco",
                    false,
                    false,
                    std::nullopt,
                    0,
                    {installing + "choco install tmux -y\n" + installed, "choco progress\n", 0},
                    "choco install tmux -y\n"},
        InstallCase{"both_fail",
                    false,
                    false,
                    1,
                    1,
                    {installing + "scoop install tmux\nchoco install tmux -y\n",
                     "scoop progress\nchoco progress\n" + cannotInstall, 1},
                    "scoop install tmux\nchoco install tmux -y\n"},
        InstallCase{"scoop_fails_no_choco",
                    false,
                    false,
                    1,
                    std::nullopt,
                    {installing + "scoop install tmux\n", "scoop progress\n" + cannotInstall, 1},
                    "scoop install tmux\n"},
        InstallCase{"neither_installed", false, false, std::nullopt, std::nullopt, {installing, cannotInstall, 1}, ""},
        InstallCase{"home_copy_does_not_count",
                    false,
                    true,
                    0,
                    std::nullopt,
                    {installing + "scoop install tmux\n" + installed, "scoop progress\n", 0},
                    "scoop install tmux\n"}),
    caseName<InstallCase>);

// ---- Multiplexer calls and outputs against a fake tmux ----

// A tmux stand-in: appends "<args joined by blanks> | TERM=<TERM>" to calls.log, then answers from
// the FAKE_* variables it inherits through the agent.
class FakeMux : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        // An ASSERT that fails in the base SetUp() returns only from that function, so without
        // this check the script would be written relative to an empty bin path.
        if (HasFatalFailure())
            return;
        // The script names /bin/cat in full because PATH contains only the test's bin folder.
        // has-session fails by default, so a session counts as missing unless FAKE_HAS is 0. The
        // complaints let the tests see which output the agent swallows and which it passes on.
        // attach-session echoes each input line until end of file, which shows whether it received
        // the agent's standard input. ${TERM-unset} prints "unset" only when the variable is
        // absent, not when it is empty.
        writeFile(
            bin / "tmux",
            "#!/bin/sh\n"
            "echo \"$* | TERM=${TERM-unset}\" >> \"$FAKE_LOG\"\n"
            "case \"$1\" in\n"
            "  has-session) exit ${FAKE_HAS:-1} ;;\n"
            "  new-session) echo 'new-session complaint' >&2; exit ${FAKE_NEW:-0} ;;\n"
            "  list-sessions) /bin/cat \"$FAKE_LIST\" 2>/dev/null; exit ${FAKE_LIST_STATUS:-0} ;;\n"
            "  kill-session) echo 'kill complaint' >&2; exit ${FAKE_KILL:-0} ;;\n"
            "  capture-pane) printf 'old line 1\\nold \\033[1mline\\033[0m 2\\n'; echo 'capture complaint' >&2 ;;\n"
            "  attach-session) echo attached; while read -r l; do echo \"typed $l\"; done;"
            " echo 'attach says bye' >&2; exit ${FAKE_ATTACH:-0} ;;\n"
            "  set-option) echo 'set complaint'; exit ${FAKE_SET:-0} ;;\n"
            "esac\n"
            "exit 0\n",
            true);
    }

    // Takes the map by value because it adds its own entries. They reach the fake only through the
    // agent's environment, so each test also relies on the agent handing its environment on.
    ProcessResult run(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> vars = {},
                      const std::string& input = {})
    {
        vars["FAKE_LOG"] = (dir / "calls.log").string();
        vars["FAKE_LIST"] = (dir / "list.out").string();
        return agent(args, vars, {}, input);
    }

    // Returns everything logged since the test began, so two runs in one test give the lines of
    // both.
    std::string calls() { return readFile(dir / "calls.log"); }
};

// The "=" makes tmux match the session name exactly; otherwise abc could also hit a longer name
// that starts with it. new-session gets the plain name, as -s takes a name and not a target. Only
// new-session runs with TERM changed, the other calls keep the agent's value. The expected output
// also shows that the extra argument is ignored and that the complaints of new-session and of the
// seven set-option calls do not come through.
TEST_F(FakeMux, createRunsTheCallsInOrderWithExactTargets)
{
    expectRun(run({"create", "abc", "ignored"}), {"{\"status\":\"created\",\"session\":\"korv-abc\"}\n", "", 0});
    EXPECT_EQ(calls(),
              "has-session -t =korv-abc | TERM=dumb\n"
              "new-session -d -s korv-abc | TERM=xterm-256color\n"
              "set-option -t =korv-abc: status off | TERM=dumb\n"
              "set-option -t =korv-abc: prefix None | TERM=dumb\n"
              "set-option -t =korv-abc: prefix2 None | TERM=dumb\n"
              "set-option -t =korv-abc: mouse off | TERM=dumb\n"
              "set-option -g default-terminal xterm-256color | TERM=dumb\n"
              "set-option -ga terminal-overrides ,*:smcup@:rmcup@ | TERM=dumb\n"
              "set-option -t =korv-abc: allow-passthrough off | TERM=dumb\n");
}

TEST_F(FakeMux, createSetsTermWhenTheAgentHasNone)
{
    // std::nullopt removes TERM from the agent's environment, so the value in the log must come
    // from the agent itself. Only the new-session line is looked for, not the whole log.
    expectRun(run({"create", "abc"}, {{"TERM", std::nullopt}}),
              {"{\"status\":\"created\",\"session\":\"korv-abc\"}\n", "", 0});
    EXPECT_NE(calls().find("new-session -d -s korv-abc | TERM=xterm-256color\n"), std::string::npos);
}

// Every set-option call exits with 1 here, yet the session counts as created and the agent exits
// with 0.
TEST_F(FakeMux, createIgnoresFailingOptionCalls)
{
    expectRun(run({"create", "abc"}, {{"FAKE_SET", "1"}}),
              {"{\"status\":\"created\",\"session\":\"korv-abc\"}\n", "", 0});
}

// An existing session is reported as a success with its own status word. The single logged call
// proves that neither new-session nor any option call followed.
TEST_F(FakeMux, createOfExistingSessionChangesNothing)
{
    expectRun(run({"create", "abc"}, {{"FAKE_HAS", "0"}}),
              {"{\"status\":\"exists\",\"session\":\"korv-abc\"}\n", "", 0});
    EXPECT_EQ(calls(), "has-session -t =korv-abc | TERM=dumb\n");
}

// The 3 from tmux appears only in the message, while the agent itself exits with 1. No option is
// set after the failure, and tmux's own complaint is not shown.
TEST_F(FakeMux, createFailureNamesTheExitStatus)
{
    expectRun(run({"create", "abc"}, {{"FAKE_NEW", "3"}}), {"", "error: failed to create session: exit status 3\n", 1});
    EXPECT_EQ(calls(), "has-session -t =korv-abc | TERM=dumb\nnew-session -d -s korv-abc | TERM=xterm-256color\n");
}

// Three parts arrive in one stream: the captured history, the sequences that clear the screen and
// move the cursor home, then the output of attach-session. The typed lines prove that standard
// input reaches tmux, and its standard error comes through as well, while the complaint of
// capture-pane is dropped. Only attach-session gets the changed TERM.
TEST_F(FakeMux, attachPrintsHistoryClearsThenPassesTheTerminalThrough)
{
    expectRun(run({"attach", "abc"}, {{"FAKE_HAS", "0"}}, "ls\nexit\n"),
              {"old line 1\nold \x1b[1mline\x1b[0m 2\n\x1b[2J\x1b[Hattached\ntyped ls\ntyped exit\n",
               "attach says bye\n", 0});
    EXPECT_EQ(calls(),
              "has-session -t =korv-abc | TERM=dumb\n"
              "capture-pane -p -e -S - -t =korv-abc: | TERM=dumb\n"
              "attach-session -t =korv-abc | TERM=xterm-256color\n");
}

// Without input the fake's read loop ends at once, so no typed lines appear. The history is
// already out by the time the attach fails; the agent's message follows tmux's own text, and
// status 2 becomes 1.
TEST_F(FakeMux, attachFailureAfterTheHistory)
{
    expectRun(run({"attach", "abc"}, {{"FAKE_HAS", "0"}, {"FAKE_ATTACH", "2"}}),
              {"old line 1\nold \x1b[1mline\x1b[0m 2\n\x1b[2J\x1b[Hattached\n",
               "attach says bye\nerror: failed to attach: exit status 2\n", 1});
}

// FAKE_HAS is left at its default of 1. The log ends after has-session, so neither the history nor
// the attach is tried.
TEST_F(FakeMux, attachToMissingSession)
{
    expectRun(run({"attach", "abc"}), {"", "error: session not found: korv-abc\n", 1});
    EXPECT_EQ(calls(), "has-session -t =korv-abc | TERM=dumb\n");
}

// destroy calls kill-session directly, without asking has-session first, and replaces tmux's
// complaint with its own message.
TEST_F(FakeMux, destroyFailureNamesTheExitStatus)
{
    expectRun(run({"destroy", "abc"}, {{"FAKE_KILL", "1"}}),
              {"", "error: failed to destroy session: exit status 1\n", 1});
    EXPECT_EQ(calls(), "kill-session -t =korv-abc | TERM=dumb\n");
}

// The exit status of list-sessions alone decides mux_running: 0 gives true, 1 gives false. A
// server that is not running is no error, so ping exits with 0 both times. The fake's list file
// does not exist here, which shows that no session output is needed.
TEST_F(FakeMux, pingReportsTheMultiplexerState)
{
    const std::string head = "{\"arch\":\"" KORVANE_AGENT_TEST_ARCH "\",\"mux\":\"tmux\",\"mux_running\":";
    const std::string tail = ",\"os\":\"" KORVANE_AGENT_TEST_OS "\",\"status\":\"ok\",\"version\":\"1.0.0\"}\n";
    expectRun(run({"ping"}, {{"FAKE_LIST_STATUS", "0"}}), {head + "true" + tail, "", 0});
    expectRun(run({"ping"}, {{"FAKE_LIST_STATUS", "1"}}), {head + "false" + tail, "", 0});
    EXPECT_EQ(calls(), "list-sessions | TERM=dumb\nlist-sessions | TERM=dumb\n");
}

struct ListCase {
    std::string name;
    std::string output; // what list-sessions prints
    // The exit status of the fake list-sessions, not of the agent, which is expected to exit with
    // 0 in every case.
    int status;
    std::string json; // the agent's line, without its line feed
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class ListParsing : public FakeMux, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListParsing, printsTheAgentSessions)
{
    writeFile(dir / "list.out", GetParam().output);
    expectRun(run({"list"}, {{"FAKE_LIST_STATUS", std::to_string(GetParam().status)}}),
              {GetParam().json + "\n", "", 0});
    // The separators in the format are real tab characters, the same ones that divide the fields
    // of the fake output below.
    EXPECT_EQ(calls(), "list-sessions -F #{session_name}\t#{session_created}\t#{session_windows} | TERM=dumb\n");
}

INSTANTIATE_TEST_SUITE_P(
    Agent, ListParsing,
    ::testing::Values(
        ListCase{"empty", "", 0, "[]"},
        ListCase{"only_foreign_sessions", "work\t1700000000\t1\nkorvx\t1\t1\n", 0, "[]"},
        ListCase{"call_fails", "korv-a\t1\t1\n", 1, "[]"},
        ListCase{"agent_sessions_in_order", "korv-b\t1700000002\t3\nmain\t1700000001\t1\nkorv-a\t1700000000\t1\n", 0,
                 R"([{"id":"b","name":"korv-b","created":"1700000002","windows":3},)"
                 R"({"id":"a","name":"korv-a","created":"1700000000","windows":1}])"},
        ListCase{"name_only_line", "korv-a\n", 0, R"([{"id":"a","name":"korv-a","created":"","windows":0}])"},
        ListCase{"name_and_created", "korv-a\tyesterday\n", 0,
                 R"([{"id":"a","name":"korv-a","created":"yesterday","windows":0}])"},
        ListCase{"bare_prefix", "korv-\t5\t1\n", 0, R"([{"id":"","name":"korv-","created":"5","windows":1}])"},
        ListCase{"blank_lines_and_outer_space", "\n\n  korv-a\t5\t2\n\n\nkorv-b\t6\t4  \n\n", 0,
                 R"([{"id":"a","name":"korv-a","created":"5","windows":2},)"
                 R"({"id":"b","name":"korv-b","created":"6","windows":4}])"},
        ListCase{"windows_field_rules", "korv-a\t1\tmany\nkorv-b\t2\t12abc\nkorv-c\t3\t7\textra\nkorv-d\t4\t-\n", 0,
                 R"([{"id":"a","name":"korv-a","created":"1","windows":0},)"
                 R"({"id":"b","name":"korv-b","created":"2","windows":12},)"
                 R"({"id":"c","name":"korv-c","created":"3","windows":7},)"
                 R"({"id":"d","name":"korv-d","created":"4","windows":0}])"},
        ListCase{"windows_line_endings", "korv-a\t1\t1\r\nkorv-b\t2\t2\r\n", 0,
                 R"([{"id":"a","name":"korv-a","created":"1","windows":1},)"
                 R"({"id":"b","name":"korv-b","created":"2","windows":2}])"},
        ListCase{"names_escaped_as_json", "korv-q\"<a>&b\\\x01\x7f\xc3\xa9\xff\xe2\x80\xa8\t1\t1\n", 0,
                 "[{\"id\":\"q\\\"\\u003ca\\u003e\\u0026b\\\\\\u0001\x7f\xc3\xa9\\ufffd\\u2028\","
                 "\"name\":\"korv-q\\\"\\u003ca\\u003e\\u0026b\\\\\\u0001\x7f\xc3\xa9\\ufffd\\u2028\","
                 "\"created\":\"1\",\"windows\":1}]"}),
    caseName<ListCase>);

} // namespace
} // namespace agenttest
