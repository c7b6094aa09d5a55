// The text rules of the Win32 platform layer, as pure functions over UTF-16 text so that they build
// and are tested on every platform: quoting an argument list into one command line, looking a
// program up on PATH with PATHEXT, and building a child's environment block.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::agent::win32 {

// One argument quoted so that the Windows C runtime (and CommandLineToArgvW) parses it back
// unchanged: left bare when it is non-empty and holds no blank, tab, line feed, vertical tab or
// double quote; otherwise enclosed in double quotes, each quote preceded by a backslash and the
// backslashes before a quote or the closing quote doubled.
std::u16string quoteArgument(std::u16string_view arg);

// The command line for CreateProcessW: the program path and every argument quoted, joined by blanks.
std::u16string commandLine(const std::vector<std::u16string>& argv);

// "C:\..." and "C:/..." (drive and root) and "\\server\share" (UNC) are absolute; "\dir", "C:dir",
// "dir" and "" are not.
bool isAbsolutePath(std::u16string_view path);

// Looks `name` up in each absolute entry of `pathVariable` (separated by semicolons outside double
// quotes; the quotes are dropped) with the
// extensions of `pathext` in their order, of which only ".exe" and ".com" are accepted (any case; a
// batch file would run through the command interpreter, which parses the arguments again). An empty
// PATHEXT means ".com;.exe". `isFile` says whether a regular file exists at a candidate path.
std::optional<std::u16string> findOnPath(std::u16string_view name, std::u16string_view pathVariable,
                                         std::u16string_view pathext,
                                         const std::function<bool(const std::u16string&)>& isFile);

// The environment block for CreateProcessW with CREATE_UNICODE_ENVIRONMENT: each of `entries`
// ("NAME=value") NUL-terminated, followed by one more NUL. When `extra` is given, every entry with
// the same name (compared without regard to case, as Windows does) is dropped and `extra` is added
// last. Entries that begin with '=' (the per-drive folders) keep their place.
std::u16string environmentBlock(const std::vector<std::u16string>& entries, const std::optional<std::u16string>& extra);

// Splits a block as GetEnvironmentStringsW returns it into its entries.
std::vector<std::u16string> splitEnvironmentBlock(const char16_t* block);

} // namespace korvane::agent::win32
