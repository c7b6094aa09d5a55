/*
 * Builds the exact UTF-16 strings that starting a process on Windows takes, without a Win32 call
 * of its own. commandLine joins what quoteArgument returns, findOnPath filters folders with
 * isAbsolutePath and leaves the file test to its caller, and environmentBlock accepts the entry
 * list that splitEnvironmentBlock yields. The functions share no state and can be called in any
 * order. Case is folded for ASCII letters alone.
 */
#include "Win32Text.h"

#include <algorithm>

namespace korvane::agent::win32 {

namespace {

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string asciiLower(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out)
        c = asciiLower(c);
    return out;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

// The name of an environment entry: up to the first '=' after its first character, so that
// "=C:=C:\dir" has the name "=C:".
std::u16string_view entryName(std::u16string_view entry)
{
    // When there is no '=' past index 0, find gives npos and substr returns the whole entry as its
    // name.
    const size_t eq = entry.find(u'=', 1);
    return entry.substr(0, eq);
}

bool isSlash(char16_t c)
{
    return c == u'\\' || c == u'/';
}

} // namespace

std::u16string quoteArgument(std::u16string_view arg)
{
    // An empty argument goes on to be quoted and becomes two double quotes; returned bare, it
    // would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(arg);

    std::u16string out = u"\"";
    // Backslashes are held back as a count, because how many to write depends on what follows
    // them. For a\"b the count is 1 at the quote, so three backslashes and the quote come out; in
    // "b c\d" the single backslash stays single.
    size_t backslashes = 0;
    for (const char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are escapes: double them, then escape the quote.
            out.append(backslashes * 2 + 1, u'\\');
            out += u'"';
        } else {
            out.append(backslashes, u'\\');
            out += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote would escape it: double them.
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

std::u16string commandLine(const std::vector<std::u16string>& argv)
{
    std::u16string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            out += u' ';
        out += quoteArgument(argv[i]);
    }
    return out;
}

bool isAbsolutePath(std::u16string_view path)
{
    if (path.size() >= 3 && path[1] == u':' && isSlash(path[2])) {
        const char16_t d = asciiLower(path[0]);
        return d >= u'a' && d <= u'z';
    }
    // UNC: two separators, then a server name.
    return path.size() > 2 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]);
}

std::optional<std::u16string> findOnPath(std::u16string_view name, std::u16string_view pathVariable,
                                         std::u16string_view pathext,
                                         const std::function<bool(const std::u16string&)>& isFile)
{
    std::vector<std::u16string> extensions;
    size_t start = 0;
    while (start <= pathext.size()) {
        const size_t semi = pathext.find(u';', start);
        const std::u16string ext = asciiLower(
            pathext.substr(start, semi == std::u16string_view::npos ? std::u16string_view::npos : semi - start));
        if ((ext == u".exe" || ext == u".com") &&
            std::find(extensions.begin(), extensions.end(), ext) == extensions.end())
            extensions.push_back(ext);
        if (semi == std::u16string_view::npos)
            break;
        start = semi + 1;
    }
    // The default covers an empty PATHEXT only: a value such as ".bat;.cmd" leaves the list empty,
    // and the search then finds nothing.
    if (pathext.empty())
        extensions = {u".com", u".exe"};

    // Entries are separated by ';' outside double quotes; the quotes are not part of the folder.
    std::vector<std::u16string> folders(1);
    bool quoted = false;
    for (const char16_t c : pathVariable) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u';' && !quoted)
            folders.emplace_back();
        else
            folders.back() += c;
    }
    for (auto& dir : folders) {
        if (!isAbsolutePath(dir))
            continue;
        // back() needs a non-empty string, which isAbsolutePath has just ensured. "C:\bin" gains a
        // separator, "C:\" already has one.
        if (!isSlash(dir.back()))
            dir += u'\\';
        // Folder order outweighs extension order: with ".com;.exe", tool.exe in the first folder
        // wins over tool.com in the second.
        for (const auto& ext : extensions) {
            std::u16string candidate = dir;
            candidate.append(name);
            candidate += ext;
            if (isFile(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

std::u16string environmentBlock(const std::vector<std::u16string>& entries, const std::optional<std::u16string>& extra)
{
    const std::u16string_view extraName = extra ? entryName(*extra) : std::u16string_view{};
    std::u16string block;
    for (const auto& entry : entries) {
        // An empty entry would add a lone NUL, which ends the block early and hides the entries
        // after it.
        if (entry.empty())
            continue;
        if (extra && equalsIgnoringCase(entryName(entry), extraName))
            continue;
        block += entry;
        block += u'\0';
    }
    if (extra) {
        block += *extra;
        block += u'\0';
    }
    if (block.empty())
        block += u'\0';
    block += u'\0';
    return block;
}

std::vector<std::u16string> splitEnvironmentBlock(const char16_t* block)
{
    std::vector<std::u16string> entries;
    if (!block)
        return entries;
    // An empty string ends the block, so the input must carry that final extra NUL.
    while (*block) {
        std::u16string entry(block);
        block += entry.size() + 1;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace korvane::agent::win32
