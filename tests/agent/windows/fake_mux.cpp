// A Windows stand-in for psmux, scoop and choco (chosen by its own file name). It appends one line to
// the file named by FAKE_LOG: its name, its arguments as the C runtime parsed them (separated by '|')
// and its TERM; then it answers from the FAKE_* variables.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

std::string utf8(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    std::string self = utf8(argv[0]);
    self = self.substr(self.find_last_of("\\/") + 1);
    for (auto& c : self)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            args += '|';
        args += utf8(argv[i]);
    }
    const char* term = std::getenv("TERM");
    if (const char* logPath = std::getenv("FAKE_LOG")) {
        if (FILE* log = std::fopen(logPath, "ab")) {
            std::fprintf(log, "%s: %s | TERM=%s\n", self.c_str(), args.c_str(), term ? term : "unset");
            std::fclose(log);
        }
    }

    if (self == "scoop.exe" || self == "choco.exe") {
        std::printf("%s %s\n", self.c_str(), args.c_str());
        std::fprintf(stderr, "%s progress\n", self.c_str());
        return envInt("FAKE_INSTALL", 0);
    }

    const std::string command = argc > 1 ? utf8(argv[1]) : "";
    if (command == "has-session")
        return envInt("FAKE_HAS", 1);
    if (command == "new-session")
        return envInt("FAKE_NEW", 0);
    if (command == "kill-session")
        return envInt("FAKE_KILL", 0);
    if (command == "list-sessions") {
        std::fputs("korv-a\t1700000000\t1\r\nwork\t1700000001\t1\r\nkorv-b\t1700000002\t2\r\n", stdout);
        return envInt("FAKE_LIST_STATUS", 0);
    }
    if (command == "capture-pane") {
        std::fputs("old line\n", stdout);
        std::fputs("capture complaint\n", stderr);
        return 0;
    }
    if (command == "attach-session") {
        std::fputs("attached\n", stdout);
        char line[256];
        while (std::fgets(line, sizeof line, stdin))
            std::printf("typed %s", line);
        std::fflush(stdout);
        return envInt("FAKE_ATTACH", 0);
    }
    return 0;
}
