/*
 * Turns one command line into calls of a tmux-like program and prints the outcome, mostly as JSON.
 * runAgent picks the command, checks the session id, puts the prefix before it and calls one
 * method of Agent. The session methods first find the multiplexer, then run it through Platform,
 * so this code makes no operating-system call itself. Each run comes back as a RunResult; a
 * failure that matters is thrown by fail and becomes an error line and status 1 in runAgent. The
 * sessions live in the multiplexer, which is asked afresh each time.
 */
#include "Agent.h"

#include "Json.h"

#include <charconv>

namespace korvane::agent {

namespace {

// The multiplexer fills in one such line per session. parseSessionList relies on this order and on
// the tabs, so the two must change together.
constexpr std::string_view listFormat = "#{session_name}\t#{session_created}\t#{session_windows}";
constexpr std::string_view clearScreen = "\x1b[2J\x1b[H";

// Being noreturn, it can end a function that returns a value, as in _muxBinary, with no return
// statement after it.
[[noreturn]] void fail(const std::string& message)
{
    throw AgentFailure(message);
}

void printUsage(Platform& p)
{
    p.writeOut("korvane-agent - Persistent terminal session manager\n"
               "\n"
               "Usage:\n"
               "  korvane-agent create <session-id>    Create a new session\n"
               "  korvane-agent attach <session-id>    Attach to an existing session\n"
               "  korvane-agent list                   List active sessions\n"
               "  korvane-agent destroy <session-id>   Destroy a session\n"
               "  korvane-agent ping                   Health check\n"
               "  korvane-agent version                Show version\n"
               "  korvane-agent install-tmux           Install tmux if missing\n");
}

// `status` goes in unescaped, so pass only fixed words that need no JSON escaping. With "created"
// and "korv-dev" the line is {"status":"created","session":"korv-dev"}.
std::string statusJson(std::string_view status, const std::string& session)
{
    return "{\"status\":\"" + std::string(status) + "\",\"session\":" + jsonString(session) + "}\n";
}

std::string_view trimWhitespace(std::string_view s)
{
    constexpr std::string_view ws = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(ws);
    if (first == std::string_view::npos)
        return {};
    // A non-blank character exists at this point, so the backward search cannot fail. For " a b "
    // first is 1 and the last is 3, which gives the 3 characters "a b".
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The decimal integer at the start of `field` (after blanks, with an optional sign); 0 when there is
// none or it does not fit.
long long leadingInteger(std::string_view field)
{
    size_t i = field.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0;
    field.remove_prefix(i);
    // std::from_chars accepts a leading '-' but not a '+', so the plus sign is taken off by hand.
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    (void)ptr;
    // Text after the digits is no error: "12 x" gives 12. An empty field or a number too large for
    // long long sets ec and gives 0.
    return ec == std::errc() ? value : 0;
}

// The commands of one run. Session names are always addressed with the multiplexer's exact-match
// form: "=name" for a session target and "=name:" for a window or pane target (a bare name would
// also match a session whose name merely begins with it).
class Agent {
public:
    Agent(Platform& platform, const BuildInfo& build)
        : _p(platform)
        , _build(build)
    {}

    // `name` is the full session name, prefix included. An existing session counts as success: it
    // is reported as "exists" and none of the options below is applied to it again.
    void create(const std::string& name)
    {
        const std::string mux = _muxBinary();
        if (_mux(mux, {"has-session", "-t", "=" + name}).succeeded()) {
            _p.writeOut(statusJson("exists", name));
            return;
        }
        // -d leaves the new session detached, so this call returns while the session goes on;
        // attach connects a terminal to it later.
        RunRequest request{mux, {"new-session", "-d", "-s", name}};
        request.xtermTerm = true;
        const RunResult created = _p.run(request);
        if (!created.succeeded())
            fail("failed to create session: " + created.failureText());

        const std::string window = "=" + name + ":";
        // The results of these option calls are ignored, so a multiplexer that refuses one of them
        // still yields a usable session. With no status line, no prefix keys and no mouse
        // handling, the multiplexer adds as little as possible of its own to what the user sees
        // and types.
        _mux(mux, {"set-option", "-t", window, "status", "off"});
        _mux(mux, {"set-option", "-t", window, "prefix", "None"});
        _mux(mux, {"set-option", "-t", window, "prefix2", "None"});
        _mux(mux, {"set-option", "-t", window, "mouse", "off"});
        // -g sets the default for the whole server, so this line and the next reach sessions other
        // than `name` too.
        _mux(mux, {"set-option", "-g", "default-terminal", "xterm-256color"});
        // -a appends to the present value, and the leading comma separates the new entry from
        // those before it. The entry removes smcup and rmcup for every terminal type, so attaching
        // does not switch the outer terminal to its alternate screen.
        _mux(mux, {"set-option", "-ga", "terminal-overrides", ",*:smcup@:rmcup@"});
        _mux(mux, {"set-option", "-t", window, "allow-passthrough", "off"});
        _p.writeOut(statusJson("created", name));
    }

    // Prints the session's past output first and then hands the terminal over; the call returns
    // when the attached client ends, by a detach or by the end of the session.
    void attach(const std::string& name)
    {
        const std::string mux = _muxBinary();
        if (!_mux(mux, {"has-session", "-t", "=" + name}).succeeded())
            fail("session not found: " + name);

        // "-S -" starts at the oldest line of the history and -e keeps colours and attributes as
        // escape sequences. The text goes straight to the agent's own output and is not collected.
        // A failure here is ignored, since the session can be attached without its history.
        RunRequest history{mux, {"capture-pane", "-p", "-e", "-S", "-", "-t", "=" + name + ":"}};
        history.out = Stream::Inherit;
        _p.run(history);
        // The attached client draws the current screen itself, so the visible copy left by the
        // history is erased first. This has to come after the history run and before the attach.
        _p.writeOut(clearScreen);

        RunRequest attach{mux, {"attach-session", "-t", "=" + name}};
        // The client is interactive and needs the real terminal on all three streams; with the
        // default null device it would have no terminal to work on.
        attach.in = attach.out = attach.err = Stream::Inherit;
        attach.xtermTerm = true;
        const RunResult result = _p.run(attach);
        if (!result.succeeded())
            fail("failed to attach: " + result.failureText());
    }

    void list()
    {
        const std::string mux = _muxBinary();
        RunRequest request{mux, {"list-sessions", "-F", std::string(listFormat)}};
        request.out = Stream::Capture;
        const RunResult result = _p.run(request);
        // A failing list-sessions is taken to mean that there are no sessions, as when no server
        // is running, so callers get an empty array and exit status 0.
        if (!result.succeeded()) {
            _p.writeOut("[]\n");
            return;
        }
        _p.writeOut(sessionsJson(parseSessionList(result.output)) + "\n");
    }

    // There is no has-session check as in attach: an unknown name makes kill-session itself fail,
    // and that failure is reported.
    void destroy(const std::string& name)
    {
        const std::string mux = _muxBinary();
        const RunResult result = _mux(mux, {"kill-session", "-t", "=" + name});
        if (!result.succeeded())
            fail("failed to destroy session: " + result.failureText());
        _p.writeOut(statusJson("destroyed", name));
    }

    void ping()
    {
        const std::string mux = _muxBinary();
        // Only the exit status matters here: a failing list-sessions reports mux_running as false
        // and leaves the status "ok". A multiplexer that cannot be found is different, because
        // _muxBinary throws before anything is printed.
        const bool running = _mux(mux, {"list-sessions"}).succeeded();
        _p.writeOut("{\"arch\":" + jsonString(_build.arch) + ",\"mux\":" + jsonString(lastPathElement(mux)) +
                    ",\"mux_running\":" + (running ? "true" : "false") + ",\"os\":" + jsonString(_build.os) +
                    ",\"status\":\"ok\",\"version\":" + jsonString(agentVersion) + "}\n");
    }

    void installMux()
    {
        if (_p.findExecutable(_build.mux)) {
            _p.writeOut(_build.mux + " is already installed\n");
            return;
        }
        _p.writeOut("Installing " + _build.mux + "...\n");
        const std::vector<std::vector<std::string>> installers = {
            {"scoop", "install", _build.mux},
            {"choco", "install", _build.mux, "-y"},
        };
        // The installers are tried in order. One that is not on the search path is skipped, and
        // one that fails gives way to the next; only when none has succeeded is the error below
        // reached.
        for (const auto& installer : installers) {
            const auto program = _p.findExecutable(installer.front());
            if (!program)
                continue;
            // The first word was used for the lookup, so only the rest is passed on: {"scoop",
            // "install", mux} runs the found scoop with "install" and mux.
            RunRequest request{*program, {installer.begin() + 1, installer.end()}};
            request.out = request.err = Stream::Inherit;
            if (_p.run(request).succeeded()) {
                _p.writeOut(_build.mux + " installed successfully\n");
                return;
            }
        }
        fail("could not install " + _build.mux + ". Please install it manually: " + _build.muxHomePage);
    }

private:
    // The multiplexer: on the search path, else in ~/.korvane. The current folder is never tried.
    std::string _muxBinary() const
    {
        if (auto found = _p.findExecutable(_build.mux))
            return *found;
        if (auto home = _p.homeFolder()) {
            const char sep = _p.pathSeparator();
            std::string path = *home;
            // A home folder that is a root already ends in the separator: "/" gives
            // "/.korvane/tmux" and "/home/u" gives "/home/u/.korvane/tmux". back() needs a
            // non-empty path, which holds because homeFolder returns only absolute ones.
            if (path.back() != sep)
                path += sep;
            path += std::string(".korvane") + sep + _build.muxFileName;
            if (_p.pathExists(path))
                return path;
        }
        fail(_build.mux + " not found. Run: korvane-agent install-tmux");
    }

    // A multiplexer call with no standard stream connected.
    RunResult _mux(const std::string& mux, std::vector<std::string> args)
    {
        return _p.run(RunRequest{mux, std::move(args)});
    }

    // Both are references, so the platform and the build information must outlive the Agent; in
    // runAgent they belong to the caller.
    Platform& _p;
    const BuildInfo& _build;
};

} // namespace

std::string RunResult::failureText() const
{
    switch (kind) {
    case Kind::Exited:
        return "exit status " + std::to_string(status);
    case Kind::Signalled:
        return "signal: " + detail;
    case Kind::StartFailed:
        return detail;
    }
    // Reached only if `kind` holds none of the three enumerators.
    return detail;
}

bool isValidSessionId(std::string_view id)
{
    if (id.empty() || id.size() > 128)
        return false;
    // The ranges are compared directly, so the result does not depend on the locale, and any byte
    // of a multi-byte character is refused.
    for (const char c : id) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::vector<Session> parseSessionList(std::string_view output)
{
    std::vector<Session> sessions;
    std::string_view rest = trimWhitespace(output);
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // Without a newline this is the last line and `rest` becomes empty, which ends the loop;
        // npos + 1 would wrap to 0 and start over.
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        // A multiplexer on Windows may end its lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;

        // At most two cuts are made, so a further tab would stay in the third field.
        // "korv-dev<TAB>100<TAB>3" gives "korv-dev", "100" and "3" with count 3; a line without
        // tabs gives only a name and count 1.
        std::string_view fields[3];
        size_t count = 0;
        while (count < 2) {
            const size_t tab = line.find('\t');
            if (tab == std::string_view::npos)
                break;
            fields[count++] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        fields[count++] = line;

        // Sessions started by other means share the server and are left out here. For "korv-dev"
        // the id is "dev", the form that the commands take as their argument.
        if (fields[0].substr(0, sessionPrefix.size()) != sessionPrefix)
            continue;
        Session s;
        s.name = std::string(fields[0]);
        s.id = s.name.substr(sessionPrefix.size());
        // Missing fields keep their defaults, an empty `created` and 0 windows, so a short line
        // still yields a session.
        if (count > 1)
            s.created = std::string(fields[1]);
        if (count > 2)
            s.windows = leadingInteger(fields[2]);
        sessions.push_back(std::move(s));
    }
    return sessions;
}

std::string sessionsJson(const std::vector<Session>& sessions)
{
    std::string out = "[";
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        if (i > 0)
            out += ',';
        out += "{\"id\":" + jsonString(s.id) + ",\"name\":" + jsonString(s.name) +
            ",\"created\":" + jsonString(s.created) + ",\"windows\":" + std::to_string(s.windows) + "}";
    }
    out += ']';
    return out;
}

std::string lastPathElement(std::string_view path)
{
    // Both separators count on every platform. A path without one is returned whole, and a path
    // that ends in one gives an empty string.
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int runAgent(const std::vector<std::string>& args, Platform& platform, const BuildInfo& build)
{
    try {
        if (args.empty()) {
            printUsage(platform);
            return 1;
        }
        const std::string& command = args[0];
        // Constructing the Agent looks nothing up, so version and the usage text work without a
        // multiplexer installed.
        Agent agent(platform, build);

        if (command == "create" || command == "attach" || command == "destroy") {
            if (args.size() < 2)
                fail("Usage: korvane-agent " + command + " <session-id>");
            // This check must stay ahead of the name built below, since the session methods put
            // the name into multiplexer targets without looking at it again.
            if (!isValidSessionId(args[1]))
                fail("invalid session id");
            const std::string name = std::string(sessionPrefix) + args[1];
            if (command == "create")
                agent.create(name);
            else if (command == "attach")
                agent.attach(name);
            else
                agent.destroy(name);
        } else if (command == "version") {
            platform.writeOut("korvane-agent " + std::string(agentVersion) + " " + build.os + "/" + build.arch + "\n");
        } else if (command == "install-tmux") {
            agent.installMux();
        } else if (command == "list") {
            agent.list();
        } else if (command == "ping") {
            agent.ping();
        } else {
            printUsage(platform);
            return 1;
        }
        return 0;
    } catch (const std::exception& failure) {
        // AgentFailure carries the messages of the command line; anything else (out of memory,
        // an unexpected system error) still ends the run the same way.
        platform.writeErr("error: " + std::string(failure.what()) + "\n");
        return 1;
    }
}

} // namespace korvane::agent
