// The text rules of the agent's Win32 layer, tested on every platform: argument quoting (checked
// against fixed command lines and against a parser with the C runtime's rules), the PATH x PATHEXT
// lookup, absolute paths and the environment block.
#include "Win32Text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace korvane::agent::win32;
using namespace std::string_literals;

// Keeps one byte per code unit, so the text must be ASCII: a larger value would be cut by the
// cast. A NUL turns into '|', which lets a whole environment block be compared with a printable
// literal, while a real '|' in the input looks the same.
std::string narrow(const std::u16string& s)
{
    std::string out;
    for (const char16_t c : s)
        out += c == u'\0' ? '|' : static_cast<char>(c); // the tests use ASCII; NULs shown as '|'
    return out;
}

// Turns each byte into one code unit without decoding UTF-8, so test data must stay ASCII. For
// such text without NULs, narrow() gives the original back.
std::u16string widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// How the Microsoft C runtime splits the arguments after the program name (2n backslashes and a
// quote: n backslashes and a toggle; 2n+1 and a quote: n backslashes and a literal quote; a doubled
// quote inside quotes is a literal quote).
std::vector<std::u16string> parseArguments(std::u16string_view line)
{
    std::vector<std::u16string> args;
    size_t i = 0;
    // Each turn skips the blanks and then reads one argument up to the next blank outside quotes.
    while (true) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        // Tested after the blanks are skipped, so blanks at the end of the line do not add an
        // empty argument.
        if (i >= line.size())
            break;
        std::u16string arg;
        // Starts afresh for each argument. A quote that is never closed makes the argument run to
        // the end of the line, blanks included.
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            // The run is counted before anything is appended, because its meaning depends on
            // whether a quote follows it.
            size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                // Five backslashes and a quote, as in the backslashes_before_quote case, give 5 /
                // 2 = 2 backslashes, and the odd one left over makes the quote literal.
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    // Steps over the first quote of the pair; the shared increment below steps
                    // over the second. The quoted state stays on.
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')))
                    arg += line[i++];
            }
        }
        // Also reached with empty text: a pair of quotes enters the loop, toggles twice and
        // appends nothing, yet still counts as an argument.
        args.push_back(arg);
    }
    return args;
}

// One argument and the exact text expected for it on a command line. The name also becomes the
// test's suffix, so it must be unique and made of letters, digits and underscores.
struct QuoteCase {
    std::string name;
    std::string arg;
    std::string quoted;
    // GoogleTest finds this through argument-dependent lookup and prints the case name instead of
    // the raw bytes of the struct.
    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class QuoteArgument : public ::testing::TestWithParam<QuoteCase> {};

// Checks the quoting twice: against the fixed text, and by parsing it back. The first pins the
// exact form, including that plain words get no quotes; the second shows that the form means the
// same argument.
TEST_P(QuoteArgument, quotesAndParsesBack)
{
    const std::u16string arg = widen(GetParam().arg);
    const std::u16string quoted = quoteArgument(arg);
    EXPECT_EQ(narrow(quoted), GetParam().quoted);
    // As the second argument of a command line, it comes back unchanged.
    const auto parsed = parseArguments(u"x " + quoted + u" y");
    // The neighbours x and y expose quoting that leaks: an unclosed quote would swallow y, and a
    // bare blank would split the argument, so the count would not be 3. It must be fatal because
    // parsed[1] is read next.
    ASSERT_EQ(parsed.size(), 3u) << narrow(quoted);
    EXPECT_EQ(narrow(parsed[1]), GetParam().arg);
}

INSTANTIATE_TEST_SUITE_P(Win32Text, QuoteArgument,
                         ::testing::Values(QuoteCase{"plain", "has-session", "has-session"},
                                           QuoteCase{"exact_target", "=korv-abc:", "=korv-abc:"},
                                           QuoteCase{"format_with_tabs", "#{session_name}\t#{session_created}",
                                                     "\"#{session_name}\t#{session_created}\""},
                                           QuoteCase{"empty", "", "\"\""}, QuoteCase{"blank", "a b", "\"a b\""},
                                           QuoteCase{"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
                                           QuoteCase{"backslashes_not_before_quote", "C:\\a\\b", "C:\\a\\b"},
                                           QuoteCase{"trailing_backslash_with_blank", "C:\\Program Files\\",
                                                     "\"C:\\Program Files\\\\\""},
                                           QuoteCase{"backslashes_before_quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
                                           QuoteCase{"only_quote", "\"", "\"\\\"\""},
                                           QuoteCase{"vertical_tab_and_newline", "a\vb\nc", "\"a\vb\nc\""},
                                           QuoteCase{"terminal_overrides", ",*:smcup@:rmcup@", ",*:smcup@:rmcup@"},
                                           QuoteCase{"shell_characters_stay_literal", "a&b|c>d", "a&b|c>d"}),
                         [](const auto& info) { return info.param.name; });

// The program path is quoted for its blank, while the remaining words stay bare and are joined by
// single blanks.
TEST(Win32Text, commandLineQuotesTheProgramAndEachArgument)
{
    EXPECT_EQ(narrow(commandLine({u"C:\\Program Files\\psmux\\psmux.exe", u"set-option", u"-ga", u"terminal-overrides",
                                  u",*:smcup@:rmcup@"})),
              "\"C:\\Program Files\\psmux\\psmux.exe\" set-option -ga terminal-overrides ,*:smcup@:rmcup@");
}

struct AbsoluteCase {
    std::string name;
    std::string path;
    bool absolute;
    friend void PrintTo(const AbsoluteCase& c, std::ostream* os) { *os << c.name; }
};

class AbsolutePath : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsolutePath, recognisesDriveAndUncRoots)
{
    EXPECT_EQ(isAbsolutePath(widen(GetParam().path)), GetParam().absolute);
}

// An absolute path is a drive letter, a colon and a slash of either kind, or two backslashes and a
// server name. C:bin depends on the current folder of drive C and \bin on the current drive, so
// both count as relative.
INSTANTIATE_TEST_SUITE_P(Win32Text, AbsolutePath,
                         ::testing::Values(AbsoluteCase{"drive_backslash", "C:\\Windows", true},
                                           AbsoluteCase{"drive_slash", "d:/tools", true},
                                           AbsoluteCase{"drive_root", "C:\\", true},
                                           AbsoluteCase{"unc", "\\\\server\\share\\bin", true},
                                           AbsoluteCase{"empty", "", false}, AbsoluteCase{"dot", ".", false},
                                           AbsoluteCase{"relative", "bin", false},
                                           AbsoluteCase{"drive_relative", "C:bin", false},
                                           AbsoluteCase{"root_without_drive", "\\bin", false},
                                           AbsoluteCase{"not_a_drive_letter", "1:\\bin", false},
                                           AbsoluteCase{"three_backslashes", "\\\\\\x", false}),
                         [](const auto& info) { return info.param.name; });

// One lookup of psmux against an imaginary file system. An empty found means that the lookup must
// come back with nothing, even if files lists some candidates.
struct LookupCase {
    std::string name;
    std::string path;
    std::string pathext;
    std::set<std::string> files; // existing regular files (case as given)
    std::optional<std::string> found;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class FindOnPath : public ::testing::TestWithParam<LookupCase> {};

// Checks the result and also each path that was asked about, so a lookup that probes a batch file
// and then rejects it fails as well.
TEST_P(FindOnPath, acceptsOnlyExeAndComInAbsoluteFolders)
{
    const LookupCase& c = GetParam();
    std::vector<std::string> asked;
    // Stands in for the file system, which lets Windows paths be tested on any platform. The match
    // is case-sensitive, so the lookup has to ask with the lower-case extensions used in the
    // cases.
    const auto isFile = [&](const std::u16string& candidate) {
        asked.push_back(narrow(candidate));
        return c.files.count(narrow(candidate)) > 0;
    };
    const auto found = findOnPath(u"psmux", widen(c.path), widen(c.pathext), isFile);
    // Narrowed inside the optional, so that a failure prints readable text and "not found" can be
    // compared directly.
    EXPECT_EQ(found ? std::optional(narrow(*found)) : std::nullopt, c.found);
    for (const auto& candidate : asked) {
        // Takes the last four characters; a candidate shorter than that would make substr throw.
        const std::string ext = candidate.substr(candidate.size() - 4);
        EXPECT_TRUE(ext == ".exe" || ext == ".com") << "looked at " << candidate;
    }
}

// .COM stands before .EXE, so psmux.com wins when a folder holds both. The entries after these two
// must never lead to a probe.
const std::string defaultPathext = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

INSTANTIATE_TEST_SUITE_P(
    Win32Text, FindOnPath,
    ::testing::Values(
        LookupCase{"exe_in_second_folder",
                   "C:\\Windows;C:\\tools",
                   defaultPathext,
                   {"C:\\tools\\psmux.exe"},
                   "C:\\tools\\psmux.exe"},
        LookupCase{"first_folder_wins",
                   "C:\\a;C:\\b",
                   defaultPathext,
                   {"C:\\a\\psmux.exe", "C:\\b\\psmux.exe"},
                   "C:\\a\\psmux.exe"},
        LookupCase{"pathext_order_com_first",
                   "C:\\a",
                   defaultPathext,
                   {"C:\\a\\psmux.exe", "C:\\a\\psmux.com"},
                   "C:\\a\\psmux.com"},
        LookupCase{"pathext_order_exe_first",
                   "C:\\a",
                   ".EXE;.COM",
                   {"C:\\a\\psmux.exe", "C:\\a\\psmux.com"},
                   "C:\\a\\psmux.exe"},
        LookupCase{"batch_files_never", "C:\\a", ".BAT;.CMD", {"C:\\a\\psmux.bat", "C:\\a\\psmux.cmd"}, std::nullopt},
        LookupCase{"batch_before_exe_skipped",
                   "C:\\a;C:\\b",
                   ".CMD;.EXE",
                   {"C:\\a\\psmux.cmd", "C:\\b\\psmux.exe"},
                   "C:\\b\\psmux.exe"},
        LookupCase{"empty_pathext_means_com_exe", "C:\\a", "", {"C:\\a\\psmux.exe"}, "C:\\a\\psmux.exe"},
        LookupCase{"relative_entries_skipped",
                   ".;bin;\\tools;C:rel;;C:\\ok",
                   defaultPathext,
                   {".\\psmux.exe", "bin\\psmux.exe", "\\tools\\psmux.exe", "C:rel\\psmux.exe", "C:\\ok\\psmux.exe"},
                   "C:\\ok\\psmux.exe"},
        LookupCase{"quoted_entry_with_semicolon",
                   "\"C:\\odd;dir\";C:\\b",
                   defaultPathext,
                   {"C:\\odd;dir\\psmux.exe"},
                   "C:\\odd;dir\\psmux.exe"},
        LookupCase{"trailing_separator", "C:\\a\\", defaultPathext, {"C:\\a\\psmux.exe"}, "C:\\a\\psmux.exe"},
        LookupCase{"unc_folder",
                   "\\\\srv\\share\\bin",
                   defaultPathext,
                   {"\\\\srv\\share\\bin\\psmux.exe"},
                   "\\\\srv\\share\\bin\\psmux.exe"},
        LookupCase{"nothing_found", "C:\\a;C:\\b", defaultPathext, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct EnvCase {
    std::string name;
    std::vector<std::string> entries;
    // True passes a TERM entry as the extra one; false passes none, and an inherited TERM then
    // stays as it is.
    bool addTerm;
    std::string block; // NULs shown as '|'
    friend void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }
};

class EnvironmentBlock : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvironmentBlock, endsWithTermAndTwoNuls)
{
    std::vector<std::u16string> entries;
    for (const auto& e : GetParam().entries)
        entries.push_back(widen(e));
    const auto extra = GetParam().addTerm ? std::optional<std::u16string>(u"TERM=xterm-256color") : std::nullopt;
    EXPECT_EQ(narrow(environmentBlock(entries, extra)), GetParam().block);
}

// A replaced variable is matched by its whole name in any case, so TERMINAL and TERM_PROGRAM stay,
// and so does =TERM=odd, whose name begins with the equals sign. Each entry ends in one '|' and
// the block adds one more; with no entries at all the block is still two NULs.
INSTANTIATE_TEST_SUITE_P(
    Win32Text, EnvironmentBlock,
    ::testing::Values(EnvCase{"term_added_last",
                              {"=C:=C:\\Users\\me", "PATH=C:\\Windows", "USERPROFILE=C:\\Users\\me"},
                              true,
                              "=C:=C:\\Users\\me|PATH=C:\\Windows|USERPROFILE=C:\\Users\\me|TERM=xterm-256color||"},
                      EnvCase{"inherited_term_replaced_in_any_case",
                              {"TERM=dumb", "A=1", "term=vt100", "Term=x"},
                              true,
                              "A=1|TERM=xterm-256color||"},
                      EnvCase{"similar_names_kept",
                              {"TERMINAL=wt", "XTERM=1", "TERM_PROGRAM=x", "=TERM=odd"},
                              true,
                              "TERMINAL=wt|XTERM=1|TERM_PROGRAM=x|=TERM=odd|TERM=xterm-256color||"},
                      EnvCase{"empty_environment", {}, true, "TERM=xterm-256color||"},
                      EnvCase{"unchanged_without_extra", {"TERM=dumb", "A=1"}, false, "TERM=dumb|A=1||"},
                      EnvCase{"empty_without_extra", {}, false, "||"}),
    [](const auto& info) { return info.param.name; });

TEST(Win32Text, splitEnvironmentBlockReadsEachEntry)
{
    // The s suffix keeps the literal's full length; without it the string would end at the first
    // NUL.
    const std::u16string block = u"=C:=C:\\x\0A=1\0TERM=dumb\0\0"s;
    // Only a pointer is passed, so the empty entry made by the double NUL is what tells the reader
    // where to stop.
    const auto entries = splitEnvironmentBlock(block.c_str());
    ASSERT_EQ(entries.size(), 3u);
    // The leading equals sign belongs to the name of a per-drive folder entry, so the entry must
    // come through whole.
    EXPECT_EQ(narrow(entries[0]), "=C:=C:\\x");
    EXPECT_EQ(narrow(entries[2]), "TERM=dumb");
    // Feeds the split entries back into environmentBlock: the first two keep their order,
    // TERM=dumb is dropped and the new TERM goes last.
    EXPECT_EQ(narrow(environmentBlock(entries, u"TERM=xterm-256color")), "=C:=C:\\x|A=1|TERM=xterm-256color||");
}

} // namespace
