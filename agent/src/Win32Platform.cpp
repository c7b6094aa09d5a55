/*
 * Runs child programs with CreateProcessW and answers lookups from the environment, the user
 * profile and the file system. Text is UTF-8 at the interface and UTF-16 inside, converted by
 * toUtf8 and fromUtf8, while path search, quoting and environment blocks are left to the win32
 * helpers. A run chooses three stream handles, limits inheritance to them, starts the child,
 * closes its own copies, drains the captured output and then waits. Handle and the deleters free
 * what each step acquired, also on an early return.
 */
#include "Win32Platform.h"

#include "Win32Text.h"

#include <windows.h>

#include <userenv.h> // needs the types of windows.h

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace korvane::agent {

namespace {

// The string conversions and calls below cast between wchar_t and char16_t pointers, which needs
// units of equal size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// The pointer is valid only while `s` lives and is unchanged. A temporary argument is fine within
// a single call expression, as in pathExists.
const wchar_t* wide(const std::u16string& s)
{
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// Owns one kernel handle.
class Handle {
public:
    Handle() = default;
    // Some calls report failure as INVALID_HANDLE_VALUE and others as null; folding both into null
    // lets one bool test cover them.
    explicit Handle(HANDLE h)
        : _h(h == INVALID_HANDLE_VALUE ? nullptr : h)
    {}
    Handle(Handle&& other) noexcept
        : _h(std::exchange(other._h, nullptr))
    {}
    Handle& operator=(Handle&& other) noexcept
    {
        // Guards against a self-move, which would otherwise close the handle being kept.
        if (this != &other) {
            reset();
            _h = std::exchange(other._h, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return _h; }
    explicit operator bool() const { return _h != nullptr; }
    void reset()
    {
        if (_h)
            CloseHandle(_h);
        _h = nullptr;
    }

private:
    HANDLE _h = nullptr;
};

// The list lives in a char array made by the caller: its contents are torn down first and the
// memory goes back through the matching delete[].
struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const
    {
        DeleteProcThreadAttributeList(list);
        delete[] reinterpret_cast<char*>(list);
    }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

struct EnvironmentStringsDeleter {
    void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

// An empty variable gives nothing, just like one that is not set.
std::optional<std::u16string> environmentVariable(const char16_t* name)
{
    // With no buffer the call returns the size including the final null, while the second call
    // returns the length without it. For a value of 4 characters needed is 5 and got is 4.
    const DWORD needed = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name), nullptr, 0);
    if (needed == 0)
        return std::nullopt;
    std::u16string value(needed, u'\0');
    const DWORD got = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name),
                                              reinterpret_cast<wchar_t*>(value.data()), needed);
    // got reaches needed only if the value grew between the two calls; it is then treated as not
    // set.
    if (got == 0 || got >= needed)
        return std::nullopt;
    value.resize(got);
    return value;
}

std::string systemMessage(DWORD code)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of &buffer below and the LocalFree afterwards.
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (n > 0 && buffer)
        text.assign(reinterpret_cast<const char16_t*>(buffer), n);
    if (buffer)
        LocalFree(buffer);
    // System messages end in a full stop and a line break, which would break up the agent's
    // one-line error: "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() &&
           (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
        text.pop_back();
    if (text.empty())
        return "error " + std::to_string(code);
    return toUtf8(text);
}

// An inheritable copy of one of the agent's standard handles, or nothing when the agent has none.
Handle inheritableStd(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return {};
    HANDLE copy = nullptr;
    // The copy is inheritable, while the agent's own handle keeps its setting.
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant.
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return Handle(copy);
}

void writeAll(DWORD which, std::string_view bytes)
{
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so at most 1 MiB is offered at a time; a larger size_t
        // cannot be cut short by the cast.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        // A write that succeeds with 0 bytes also ends the loop, which would otherwise spin
        // without progress.
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

} // namespace

std::string toUtf8(std::u16string_view text)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const auto* src = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    // The first call only measures. As the length is passed explicitly, no final null is counted
    // or written.
    const int n = WideCharToMultiByte(CP_UTF8, 0, src, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, src, size, out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of toUtf8, with the same two steps: measure, then convert. A failed measurement
// gives an empty string.
std::u16string fromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

std::optional<std::string> Win32Platform::findExecutable(const std::string& name) const
{
    const auto path = environmentVariable(u"PATH");
    if (!path)
        return std::nullopt;
    const auto pathext = environmentVariable(u"PATHEXT").value_or(u"");
    // Accepts anything that exists and is not a folder; findOnPath gets this test as an argument
    // and so needs no file access of its own.
    const auto isFile = [](const std::u16string& candidate) {
        const DWORD attributes = GetFileAttributesW(wide(candidate));
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    const auto found = win32::findOnPath(fromUtf8(name), *path, pathext, isFile);
    if (!found)
        return std::nullopt;
    return toUtf8(*found);
}

std::optional<std::string> Win32Platform::homeFolder() const
{
    std::optional<std::u16string> home = environmentVariable(u"USERPROFILE");
    // Without USERPROFILE the profile folder is asked for through the process token.
    if (!home || home->empty()) {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            Handle owned(token);
            DWORD size = 0;
            // This call has no buffer and serves only to obtain the size, so its result is not
            // looked at.
            GetUserProfileDirectoryW(token, nullptr, &size);
            if (size > 0) {
                std::u16string buffer(size, u'\0');
                if (GetUserProfileDirectoryW(token, reinterpret_cast<wchar_t*>(buffer.data()), &size)) {
                    // The size counts the final null, so the string is cut at the first null;
                    // otherwise it would become part of every path built from it.
                    buffer.resize(buffer.find(u'\0') == std::u16string::npos ? buffer.size() : buffer.find(u'\0'));
                    home = buffer;
                }
            }
        }
    }
    // The test applies to both sources, so a relative USERPROFILE gives no home folder.
    if (!home || !win32::isAbsolutePath(*home))
        return std::nullopt;
    return toUtf8(*home);
}

bool Win32Platform::pathExists(const std::string& path) const
{
    // Folders count as existing too, unlike in findExecutable.
    return GetFileAttributesW(wide(fromUtf8(path))) != INVALID_FILE_ATTRIBUTES;
}

RunResult Win32Platform::run(const RunRequest& request)
{
    RunResult result;
    // The error code is a parameter, so GetLastError is read at the call, before building the
    // message can change it.
    const auto startFailed = [&](DWORD code) {
        result.kind = RunResult::Kind::StartFailed;
        result.detail = request.program + ": " + systemMessage(code);
        return result;
    };

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null;
    // Opens NUL on first use and shares the one handle among all streams that need it. It is
    // opened as inheritable, since the child must receive it.
    const auto nullDevice = [&]() -> HANDLE {
        if (!null) {
            null = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
        }
        return null.get();
    };

    Handle captureRead, captureWrite;
    if (request.out == Stream::Capture) {
        HANDLE rd = nullptr, wr = nullptr;
        if (!CreatePipe(&rd, &wr, &inheritable, 0))
            return startFailed(GetLastError());
        captureRead = Handle(rd);
        captureWrite = Handle(wr);
        // CreatePipe made both ends inheritable, but the child needs only the write end.
        SetHandleInformation(captureRead.get(), HANDLE_FLAG_INHERIT, 0);
    }

    // Each child stream: an inheritable copy of ours, the capture pipe, or the NUL device.
    Handle inheritedIn, inheritedOut, inheritedErr;
    // `inherited` keeps the copy open until the child has started; the returned value is only a
    // view of it. When the agent has no such stream, the child gets the NUL device instead.
    const auto streamHandle = [&](Stream stream, DWORD which, Handle& inherited) -> HANDLE {
        if (stream == Stream::Capture)
            return captureWrite.get();
        if (stream == Stream::Inherit) {
            inherited = inheritableStd(which);
            if (inherited)
                return inherited.get();
        }
        return nullDevice();
    };
    // Only standard output has a capture pipe, so Capture on input or error falls back to the NUL
    // device.
    const HANDLE in =
        streamHandle(request.in == Stream::Capture ? Stream::Null : request.in, STD_INPUT_HANDLE, inheritedIn);
    const HANDLE out = streamHandle(request.out, STD_OUTPUT_HANDLE, inheritedOut);
    const HANDLE err =
        streamHandle(request.err == Stream::Capture ? Stream::Null : request.err, STD_ERROR_HANDLE, inheritedErr);
    if (!in || !out || !err)
        return startFailed(GetLastError());

    // Only these handles reach the child, whatever else of the agent is inheritable.
    std::vector<HANDLE> handles;
    // A handle may stand in the list only once. When list captures the output, input and error
    // share NUL, so the three streams give two entries.
    for (const HANDLE h : {in, out, err}) {
        if (std::find(handles.begin(), handles.end(), h) == handles.end())
            handles.push_back(h);
    }
    SIZE_T attributeSize = 0;
    // Asks for the size of a list with one attribute; this call is expected to fail and only fills
    // in attributeSize.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    AttributeList attributes(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[attributeSize]));
    if (!InitializeProcThreadAttributeList(attributes.get(), 1, 0, &attributeSize)) {
        const DWORD code = GetLastError();
        // The list was never initialised, so its normal deleter must not run on it: the memory is
        // released by hand. The error code was saved above because freeing could change it.
        delete[] reinterpret_cast<char*>(attributes.release());
        return startFailed(code);
    }
    // The attribute refers to the vector's memory and does not copy it, so `handles` must stay
    // alive and unchanged until the process is created.
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
        return startFailed(GetLastError());

    STARTUPINFOEXW startup{};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, tells
    // CreateProcessW that an attribute list follows.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes.get();

    const std::u16string program = fromUtf8(request.program);
    std::vector<std::u16string> argv{program};
    for (const auto& a : request.args)
        argv.push_back(fromUtf8(a));
    // Windows passes a single string to the child, so the arguments are joined here, program
    // first. It is not const because CreateProcessW may write into the buffer.
    std::u16string commandLine = win32::commandLine(argv);

    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    std::u16string environment;
    if (request.xtermTerm) {
        std::unique_ptr<wchar_t, EnvironmentStringsDeleter> current(GetEnvironmentStringsW());
        environment = win32::environmentBlock(
            win32::splitEnvironmentBlock(reinterpret_cast<const char16_t*>(current.get())), u"TERM=xterm-256color");
        // The block holds UTF-16 text, and without this flag it would be read as ANSI. When
        // xtermTerm is off, a null block is passed and the child gets the agent's environment.
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    PROCESS_INFORMATION info{};
    // Handle inheritance must be on (TRUE) for the handle list to take effect; the list then
    // narrows it to the chosen streams.
    if (!CreateProcessW(wide(program), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, TRUE, flags,
                        request.xtermTerm ? environment.data() : nullptr, nullptr, &startup.StartupInfo, &info))
        return startFailed(GetLastError());
    Handle process(info.hProcess);
    // The thread handle is not used further, but it is ours to close, and the Handle does so.
    Handle thread(info.hThread);

    // Our copies of the child's ends: the capture pipe reports its end only once they are closed.
    captureWrite.reset();
    inheritedIn.reset();
    inheritedOut.reset();
    inheritedErr.reset();
    null.reset();

    // Output is drained before the wait, or a child that fills the pipe would block while the
    // agent waits for it. Once the last write end is closed, ReadFile fails and the loop ends.
    if (captureRead) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(captureRead.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
            result.output.append(buffer, n);
    }

    WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) {
        result.kind = RunResult::Kind::StartFailed;
        result.detail = "wait: " + systemMessage(GetLastError());
        return result;
    }
    result.kind = RunResult::Kind::Exited;
    // The code is widened as an unsigned number, so 0xC0000005 shows up as 3221225477 and not as a
    // negative status. A crashed child is thus reported as Exited; Signalled is not used here.
    result.status = static_cast<long long>(exitCode);
    return result;
}

void Win32Platform::writeOut(std::string_view bytes)
{
    writeAll(STD_OUTPUT_HANDLE, bytes);
}

void Win32Platform::writeErr(std::string_view bytes)
{
    writeAll(STD_ERROR_HANDLE, bytes);
}

} // namespace korvane::agent
