// Entry point of korvane-agent: the arguments as UTF-8, the platform layer of this build and the
// build's multiplexer, handed to runAgent.
#include "Agent.h"

#ifdef _WIN32
#include "Win32Platform.h"
#else
#include "PosixPlatform.h"
#endif

#include <string>
#include <vector>

#ifndef KORVANE_AGENT_MUX
#error "KORVANE_AGENT_MUX (the multiplexer program) is set by the build"
#endif

namespace {

// Every value comes from a preprocessor macro, so it is fixed when the program is compiled.
korvane::agent::BuildInfo buildInfo()
{
    return korvane::agent::BuildInfo{
        .mux = KORVANE_AGENT_MUX,
        .muxFileName = KORVANE_AGENT_MUX_FILE,
        .os = KORVANE_AGENT_OS,
        .arch = KORVANE_AGENT_ARCH,
        .muxHomePage = KORVANE_AGENT_MUX_HOME_PAGE,
    };
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    // Starting at 1 leaves out the program name. The cast relies on wchar_t being 16 bits wide and
    // holding UTF-16 on Windows.
    for (int i = 1; i < argc; ++i)
        args.push_back(korvane::agent::toUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    korvane::agent::Win32Platform platform;
    return korvane::agent::runAgent(args, platform, buildInfo());
}
#else
int main(int argc, char** argv)
{
    // With argc at 0 both iterators equal argv and the list is empty; a fixed offset of 1 would
    // put the start past the end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    korvane::agent::PosixPlatform platform;
    return korvane::agent::runAgent(args, platform, buildInfo());
}
#endif
