#include "services/TerminalContextRegistry.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

namespace {

// A decoder whose state between two reads is a value: the reads of a flood are decoded when the transcript is
// read, each from the state the read before it left, also when that one was not decoded whole.
class ReadDecoder : public QStringDecoder {
public:
    struct State {
        int internalState = 0;
        qsizetype remainingChars = 0;
        std::array<unsigned char, sizeof(QStringConverter::State::state_data)> pending{};
        bool operator==(const State&) const = default;
    };

    explicit ReadDecoder(const State& from)
        : QStringDecoder(QStringDecoder::Utf8)
    {
        state.internalState = from.internalState;
        state.remainingChars = from.remainingChars;
        std::memcpy(state.state_data, from.pending.data(), from.pending.size());
    }
    // (only the bytes of a character it holds: the rest of its store is left from before)
    State saved() const
    {
        State s;
        s.internalState = state.internalState;
        s.remainingChars = std::clamp<qsizetype>(state.remainingChars, 0, qsizetype(s.pending.size()));
        std::memcpy(s.pending.data(), state.state_data, size_t(s.remainingChars));
        return s;
    }
};

// What one read of output leaves for the next.
struct OutputState {
    ReadDecoder::State decoder;
    // An escape sequence the read ended inside: it waits for its rest, so that it goes whole.
    QString unfinishedSequence;
    // Inside a private-key block (its first line seen, its end line not yet): left out.
    bool inKeyBlock = false;
    bool operator==(const OutputState&) const = default;
};

} // namespace

struct TranscriptBuffer {
    QStringList outputLines;
    QStringList commands;
    QString pendingOutput;
    QString pendingInput;
    // The line being typed follows a password prompt: it is dropped, not recorded.
    bool secretLine = false;
    // The prompt on the pending output line has had its secret line; it asks again only after new output.
    bool promptAnswered = false;
    // The same as OutputState::inKeyBlock for typed lines (a key pasted into a here-document).
    bool inputInKeyBlock = false;
    // Typed lines whose Enter has gone out, oldest first, each waiting for the output line that ends after
    // it; none for a line that is never recorded (typed after a password prompt, or empty).
    std::deque<std::optional<QString>> entered;
    // A typed line has begun and has not ended: the output is watched for its echo.
    bool lineOpen = false;
    // The printable output of the current output line since the watched line's first key.
    QString echo;
    // The last output character was a carriage return.
    bool afterCarriageReturn = false;
    // The state after the output taken so far.
    OutputState output;
    // While a typed line is watched, the decoder and the unfinished escape sequence after the newest read, which
    // the watch takes at once (its lines wait); with no read waiting, those of `output`.
    ReadDecoder::State watchDecoder;
    QString watchSequence;
    // Reads of raw output not taken yet, oldest first (the reads themselves, shared with the terminal).
    std::vector<QByteArray> unread;
    qsizetype unreadBytes = 0;
};

// Bounds of the echo watch: lines typed ahead of their echo, and the output kept for one output line.
constexpr std::size_t maxEnteredLines = 64;
constexpr qsizetype maxEchoChars = 8192;
// An unfinished sequence longer than this (a string sequence never terminated) is dropped, not held.
constexpr qsizetype maxUnfinishedSequence = 4096;

namespace {

const QRegularExpression& ansiPattern()
{
    static const QRegularExpression re(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"));
    return re;
}

// The words that make a name hold a secret.
QString secretWords()
{
    return QStringLiteral(
        "(?:password|passwd|passphrase|token|api[_-]?key|secret|access[_-]?key|private[_-]?key|credentials?)");
}

// A name holding a secret word, with whatever prefix or suffix it carries (AWS_SECRET_ACCESS_KEY,
// GITHUB_TOKEN, db_password, --password), then ":" or "=" and the value: quoted whole, else up to the next
// white space.
const QRegularExpression& secretPattern()
{
    static const QRegularExpression re(QStringLiteral("(?<![\\w.-])([\\w.-]*") + secretWords() +
                                           QStringLiteral("[\\w.-]*)\\s*[:=]\\s*(?:\"[^\"]*\"?|'[^']*'?|\\S+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Any secret word: text without one holds no match of secretPattern(), whose search is slow on long output
// (it tries every position and every length of a name).
const QRegularExpression& secretWordPattern()
{
    static const QRegularExpression re(secretWords(), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A MySQL or MariaDB client given its password glued to -p ("mysql -u root -pS3cret db").
const QRegularExpression& mysqlPasswordPattern()
{
    static const QRegularExpression re(QStringLiteral("(\\b(?:mysql|mariadb)[\\w-]*\\b[^\\r\\n]*?\\s-p)\\S+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// An Authorization header's credentials, with or without their scheme ("Authorization: Bearer eyJ...").
const QRegularExpression& authorizationPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(\\bauthorization\\s*[:=]\\s*(?:(?:bearer|basic|digest|token)\\s+)?)[^\\s\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A private-key block: its first line, its body and its end line, or everything to the end of the text when
// the end is not in it.
const QRegularExpression& keyBlockPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY-----)[\\s\\S]*?(-----END \\2PRIVATE KEY-----|$)"));
    return re;
}

const QRegularExpression& keyBlockStart()
{
    static const QRegularExpression re(QStringLiteral("-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----"));
    return re;
}

const QRegularExpression& keyBlockEnd()
{
    static const QRegularExpression re(QStringLiteral("-----END [A-Z0-9 ]*PRIVATE KEY-----"));
    return re;
}

// Whether the text may hold a private key's first line: the patterns above match none where this is false, and
// finding the words is far faster than running them over a flood of output.
bool mayHoldKeyBlock(const QString& text)
{
    return text.contains(QLatin1String("-----BEGIN "));
}

// True when the text opens a private-key block that it does not end.
bool opensKeyBlock(const QString& text)
{
    if (!mayHoldKeyBlock(text))
        return false;
    const qsizetype start = text.lastIndexOf(keyBlockStart());
    return start >= 0 && text.indexOf(keyBlockEnd(), start) < 0;
}

// Inside a private-key block: the text from the block's end line on, or none while the block goes on.
std::optional<QString> afterKeyBlock(const QString& text)
{
    const qsizetype end = text.indexOf(keyBlockEnd());
    if (end < 0)
        return std::nullopt;
    return text.mid(end);
}

// Every match of `re` replaced by its first group followed by `tail`.
QString replaceKeepingGroup(const QString& text, const QRegularExpression& re, QStringView tail)
{
    auto it = re.globalMatch(text);
    if (!it.hasNext())
        return text; // (shared, not copied: most output holds no match)
    QString out;
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += m.captured(1);
        out += tail;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// ---- credentials on command lines

// The credentials of an address ("https://alice:hunter2@host", "postgresql://app:pw@db"): the user stays, the
// password goes.
const QRegularExpression& urlCredentialsPattern()
{
    static const QRegularExpression re(QStringLiteral("(\\b[a-z][a-z0-9+.-]*://[^\\s/@:]*:)[^\\s/]+(?=@)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// An option whose name says it carries a secret ("--password", "--db-pass", "-storepass", "--api-key"): the
// word after it, unless that is another option.
const QRegularExpression& secretOptionPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^--?[\\w-]*(?:pass|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|credentials?)"
                       "[\\w-]*$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The words that make a line worth a closer look; a line without any of them holds no credential the rules
// below find (most output).
bool mayHoldCredentials(QStringView line)
{
    static const QRegularExpression words(
        QStringLiteral("://|sshpass|login|redis-cli|curl|sudo|config|pass|secret|token|api[_-]?key|access[_-]?key|"
                       "private[_-]?key|credential"),
        QRegularExpression::CaseInsensitiveOption);
    return words.match(line).hasMatch();
}

// One word of a command line as the shell splits it (quotes kept in the word; an unterminated quote runs to
// the end of the line), or an operator that ends a simple command ("|", "||", "&", "&&", ";").
struct ShellWord {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operatorWord = false;
};

QList<ShellWord> shellWords(QStringView line)
{
    QList<ShellWord> words;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == u'|' || c == u'&' || c == u';') {
            const qsizetype start = i++;
            if (c != u';' && i < line.size() && line[i] == c)
                ++i;
            words.append({start, i, true});
            continue;
        }
        const qsizetype start = i;
        while (i < line.size() && !line[i].isSpace() && line[i] != u'|' && line[i] != u'&' && line[i] != u';') {
            const QChar q = line[i];
            if (q == u'\\' && i + 1 < line.size()) {
                i += 2;
                continue;
            }
            if (q == u'"' || q == u'\'') {
                const qsizetype close = line.indexOf(q, i + 1);
                i = close < 0 ? line.size() : close + 1;
                continue;
            }
            ++i;
        }
        words.append({start, i, false});
    }
    return words;
}

// The command name of a word ("/usr/bin/sshpass" is "sshpass").
QStringView commandName(QStringView word)
{
    const qsizetype slash = word.lastIndexOf(u'/');
    return slash < 0 ? word : word.mid(slash + 1);
}

// Masks the credentials that the command line `line` hands to programs: the password options of the common
// tools (sshpass -p, docker/podman/helm ... login -p and --password, redis-cli -a and --pass, curl's -u
// user:password), any option whose name says it holds a secret followed by its value, "configure set" of a
// secret-looking name (aws), and whatever a command pipes into "sudo -S" (its arguments, whatever they are:
// nothing of that command can be told apart from the password). A value whose end cannot be found (an open
// quote) is masked to the end of the line.
QString maskCommandLine(const QString& line)
{
    const QList<ShellWord> words = shellWords(line);
    QList<std::pair<qsizetype, qsizetype>> masks; // [start, end) spans, replaced by "[redacted]"
    const auto word = [&](qsizetype i) { return QStringView(line).mid(words[i].start, words[i].end - words[i].start); };
    const auto maskWord = [&](qsizetype i, qsizetype from = 0) {
        if (i < words.size() && !words[i].operatorWord && words[i].start + from < words[i].end)
            masks.append({words[i].start + from, words[i].end});
    };
    // A value for an option is a word that is no operator.
    const auto valueAt = [&](qsizetype i) { return i < words.size() && !words[i].operatorWord; };

    qsizetype segment = 0;   // first word of the current simple command
    qsizetype previous = -1; // first word of the simple command before it, when a single "|" joins them
    while (segment < words.size()) {
        qsizetype end = segment;
        while (end < words.size() && !words[end].operatorWord)
            ++end;
        bool login = false;
        bool sudoStdin = false;
        for (qsizetype i = segment; i < end; ++i) {
            const QStringView w = word(i);
            const QStringView name = commandName(w);
            if (name == u"sshpass") {
                // sshpass's own options come before the command it runs (whose -p may be a port).
                for (qsizetype j = i + 1; j < end && word(j).startsWith(u'-'); ++j) {
                    const QStringView o = word(j);
                    if (o == u"-p") {
                        maskWord(j + 1);
                        ++j;
                    } else if (o.startsWith(u"-p")) {
                        maskWord(j, 2);
                    } else if (o == u"-f" || o == u"-d" || o == u"-P") {
                        ++j;
                    }
                }
            } else if (w == u"login") {
                login = true;
            } else if (login && (w == u"-p" || w == u"--password")) {
                maskWord(i + 1);
            } else if (login && w.startsWith(u"-p") && !w.startsWith(u"--")) {
                maskWord(i, 2);
            } else if (name == u"redis-cli") {
                for (qsizetype j = i + 1; j < end; ++j) {
                    if ((word(j) == u"-a" || word(j) == u"--pass") && valueAt(j + 1))
                        maskWord(j + 1);
                }
            } else if (name == u"curl") {
                for (qsizetype j = i + 1; j < end; ++j) {
                    const QStringView o = word(j);
                    qsizetype at = -1; // the user:password word, and where its value starts in it
                    qsizetype skip = 0;
                    if (o == u"-u" || o == u"--user" || o == u"-U" || o == u"--proxy-user") {
                        at = j + 1;
                    } else if (o.startsWith(u"--user=") || o.startsWith(u"--proxy-user=")) {
                        at = j;
                        skip = o.indexOf(u'=') + 1;
                    } else if ((o.startsWith(u"-u") || o.startsWith(u"-U")) && !o.startsWith(u"--")) {
                        at = j;
                        skip = 2;
                    }
                    if (at >= 0 && at < end) {
                        const qsizetype colon = word(at).indexOf(u':', skip);
                        if (colon >= 0)
                            maskWord(at, colon + 1);
                    }
                }
            } else if (name == u"sudo") {
                for (qsizetype j = i + 1; j < end && word(j).startsWith(u'-'); ++j) {
                    const QStringView o = word(j);
                    if (o == u"--stdin" || (!o.startsWith(u"--") && o.contains(u'S')))
                        sudoStdin = true;
                    // (options that take a value: the user, the group, the prompt, ...)
                    static const QStringList valued{"-u", "-g", "-p", "-C", "-D", "-r", "-t", "-U", "-T"};
                    if (valued.contains(o))
                        ++j;
                }
            } else if ((w == u"set") && i > segment && (word(i - 1) == u"configure" || word(i - 1) == u"config") &&
                       i + 2 < end && secretWordPattern().match(word(i + 1)).hasMatch()) {
                maskWord(i + 2);
            } else if (w == u"<<<") {
                if (sudoStdin)
                    maskWord(i + 1);
            } else if (secretOptionPattern().match(w).hasMatch() && valueAt(i + 1) && !word(i + 1).startsWith(u'-')) {
                maskWord(i + 1);
            }
        }
        // What is piped into "sudo -S" is the password: every argument of the command that writes it (after an
        // echo or printf when there is one: a line of output may begin with the shell's prompt).
        if (sudoStdin && previous >= 0) {
            qsizetype writer = previous;
            for (qsizetype j = previous; j < segment - 1; ++j) {
                if (commandName(word(j)) == u"echo" || commandName(word(j)) == u"printf")
                    writer = j;
            }
            for (qsizetype j = writer + 1; j < segment - 1; ++j)
                maskWord(j);
        }
        previous = end < words.size() && word(end) == u"|" ? segment : -1;
        segment = end + 1;
    }
    if (masks.isEmpty())
        return line;
    std::sort(masks.begin(), masks.end());
    QString out;
    qsizetype last = 0;
    for (const auto& [start, stop] : masks) {
        if (start < last)
            continue; // (one span inside another)
        out += QStringView(line).mid(last, start - last);
        out += QStringLiteral("[redacted]");
        last = stop;
    }
    out += QStringView(line).mid(last);
    return out;
}

// maskCommandLine for every line of `text` that may hold a credential.
QString maskCredentials(const QString& text)
{
    if (!mayHoldCredentials(text))
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (mayHoldCredentials(line)) {
            line = replaceKeepingGroup(line, urlCredentialsPattern(), u"[redacted]");
            line = maskCommandLine(line);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TerminalContextRegistry::TerminalContextRegistry() = default;
TerminalContextRegistry::~TerminalContextRegistry() = default;

TranscriptBuffer& TerminalContextRegistry::bufferFor(const QString& tabId)
{
    auto it = _buffers.find(tabId);
    if (it == _buffers.end())
        it = _buffers.emplace(tabId, std::make_unique<TranscriptBuffer>()).first;
    return *it->second;
}

namespace {

// ESC and a character that opens a string sequence (OSC, DCS, APC, PM, SOS). Over UTF-16 text or over raw bytes:
// every character that shapes a sequence is ASCII, and a character outside ASCII (all of whose bytes are too)
// ends a sequence where any one of its bytes would.
template <typename Unit>
bool opensString(const Unit* text, qsizetype size)
{
    if (size < 2 || text[0] != 0x1B)
        return false;
    const auto kind = text[1];
    return kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X';
}

template <typename Unit>
TerminalContextRegistry::Sequence sequenceLength(const Unit* text, qsizetype size)
{
    if (size == 0 || text[0] != 0x1B)
        return {0, true};
    if (size < 2)
        return {1, false};
    const auto kind = text[1];
    if (opensString(text, size)) {
        // A string up to BEL or ST.
        for (qsizetype i = 2; i < size; ++i) {
            if (text[i] == 0x07)
                return {i + 1, true};
            if (text[i] == 0x1B && i + 1 < size)
                return {text[i + 1] == '\\' ? i + 2 : i, true};
        }
        return {size, false};
    }
    if (kind == '[') {
        // CSI: parameter and intermediate bytes, then one final byte; any other character ends it early.
        for (qsizetype i = 2; i < size; ++i) {
            const auto c = text[i];
            if (c >= 0x40 && c <= 0x7E)
                return {i + 1, true};
            if (c < 0x20 || c > 0x3F)
                return {i, true};
        }
        return {size, false};
    }
    if (kind == 'O')
        return {std::min<qsizetype>(3, size), size >= 3};
    if (kind >= 0x20 && kind <= 0x2F) {
        // Intermediate bytes, then one final byte (a character set designation such as ESC ( B).
        for (qsizetype i = 2; i < size; ++i) {
            const auto c = text[i];
            if (c < 0x20 || c > 0x2F)
                return {c >= 0x30 && c <= 0x7E ? i + 1 : i, true};
        }
        return {size, false};
    }
    // Alt with a key, or a two-character sequence: ESC and the next character.
    return {kind < 0x20 && kind != 0x1B ? 1 : 2, true};
}

} // namespace

qsizetype TerminalContextRegistry::keySequenceLength(QStringView text)
{
    // Typed, such a pair is Alt with that key, never a string.
    return opensString(text.utf16(), text.size()) ? 2 : escapeSequenceLength(text).length;
}

TerminalContextRegistry::Sequence TerminalContextRegistry::escapeSequenceLength(QStringView text)
{
    return sequenceLength(text.utf16(), text.size());
}

namespace {

const QRegularExpression& promptPattern()
{
    static const QRegularExpression re(QStringLiteral("\\b(password|passphrase|pin)\\b[^\\n]*:\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

void trimTo(QStringList& list, int max)
{
    if (list.size() > max)
        list.remove(0, list.size() - max);
}

// The line the remote side is printing now. A prompt waits on an unfinished line; a completed "Password:"
// line from before, or a prompt already answered, is not a prompt for what is typed now.
QString lastOutputLine(const TranscriptBuffer& b)
{
    return b.promptAnswered ? QString() : b.pendingOutput;
}

} // namespace

QString TerminalContextRegistry::sanitize(const QString& text)
{
    QString clean = text;
    if (clean.contains(QChar(0x1B)))
        clean.remove(ansiPattern());
    auto blocks = mayHoldKeyBlock(clean) ? keyBlockPattern().globalMatch(clean) : QRegularExpressionMatchIterator();
    QString out = blocks.hasNext() ? QString() : clean;
    qsizetype last = 0;
    while (blocks.hasNext()) {
        const QRegularExpressionMatch m = blocks.next();
        out += QStringView(clean).mid(last, m.capturedStart() - last);
        out += m.captured(1) + QStringLiteral("[redacted]") + m.captured(3);
        last = m.capturedEnd();
    }
    if (last > 0)
        out += QStringView(clean).mid(last);
    out = replaceKeepingGroup(out, mysqlPasswordPattern(), u"[redacted]");
    out = replaceKeepingGroup(out, authorizationPattern(), u"[redacted]");
    out = maskCredentials(out);
    if (!secretWordPattern().match(out).hasMatch())
        return out;
    return replaceKeepingGroup(out, secretPattern(), u"=[redacted]");
}

bool TerminalContextRegistry::isPasswordPrompt(const QString& line)
{
    return promptPattern().match(sanitize(line)).hasMatch();
}

namespace {

// A typed line the output has shown: the transcript's next command, unless it belongs to a private key.
std::optional<QString> commitCommand(TranscriptBuffer& b, const QString& typed)
{
    if (b.inputInKeyBlock) {
        if (typed.contains(keyBlockEnd()))
            b.inputInKeyBlock = false;
        return std::nullopt;
    }
    b.inputInKeyBlock = opensKeyBlock(typed);
    const QString line = TerminalContextRegistry::sanitize(typed).trimmed();
    if (line.isEmpty())
        return std::nullopt;
    b.commands.append(line);
    trimTo(b.commands, TerminalContextRegistry::maxCommands);
    return line;
}

// White space is left out of the comparison: a shell wrapping a long line writes blanks and line breaks of its
// own into the echo.
QString withoutSpace(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(text).remove(space);
}

bool endsWithLine(const QString& echo, const QString& line)
{
    const QString typed = withoutSpace(line);
    return !typed.isEmpty() && withoutSpace(echo).endsWith(typed);
}

// The echo ends with the beginning of the line but not with all of it: the line's echo is under way, broken by
// the shell's wrap of a long line.
bool echoUnderWay(const QString& echo, const QString& line)
{
    const QString typed = withoutSpace(line);
    const QString shown = withoutSpace(echo);
    for (qsizetype k = std::min(typed.size() - 1, shown.size()); k > 0; --k) {
        if (shown.endsWith(QStringView(typed).left(k)))
            return true;
    }
    return false;
}

// The end of the run of printable characters (none below 32, no DEL) that starts at `from`.
qsizetype printableRunEnd(QStringView text, qsizetype from)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = from;
#if defined(__SSE2__)
    // Eight characters at a time: a saturating subtraction of 31 leaves zero exactly for those below 32.
    const __m128i below = _mm_set1_epi16(31);
    const __m128i del = _mm_set1_epi16(127);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i stop =
            _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(chars, below), zero), _mm_cmpeq_epi16(chars, del));
        if (const int mask = _mm_movemask_epi8(stop))
            return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    while (i < n && p[i] >= 32 && p[i] != 127)
        ++i;
    return i;
}

// Follows the output (without its escape sequences) for the echo of typed lines; returns the lines it has
// shown.
QStringList watchEcho(TranscriptBuffer& b, const QString& text)
{
    QStringList shown;
    if (!b.lineOpen && b.entered.empty())
        return shown;
    const auto printable = [](QChar c) { return c.unicode() >= 32 && c.unicode() != 127; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') && b.entered.empty()) {
            // A line break while the line is still being typed (a wrapped line): the echo goes on.
            b.echo += c;
        } else if (c == QLatin1Char('\n') && b.entered.front() && !endsWithLine(b.echo, *b.entered.front()) &&
                   echoUnderWay(b.echo, *b.entered.front())) {
            b.echo += c;
        } else if (c == QLatin1Char('\n')) {
            const std::optional<QString> typed = std::move(b.entered.front());
            b.entered.pop_front();
            // Not echoed back: a secret. Nothing of it is kept.
            if (typed && endsWithLine(b.echo, *typed)) {
                if (const auto line = commitCommand(b, *typed))
                    shown.append(*line);
            }
            b.echo.clear();
            if (!b.lineOpen && b.entered.empty())
                break;
        } else if (c == QLatin1Char('\b')) {
            b.echo.chop(1);
        } else if (c == QLatin1Char('\r')) {
            b.afterCarriageReturn = true;
            continue;
        } else if (printable(c)) {
            // A shell wrapping a long line writes the first character of the new row, returns to the row's
            // start and writes it again: the second one is not more text.
            if (!(b.afterCarriageReturn && !b.echo.isEmpty() && b.echo.back() == c))
                b.echo += c;
            // The printable characters after it go in as one run (a flood while a line is typed comes here).
            const qsizetype end = printableRunEnd(text, i + 1);
            b.echo += QStringView(text).sliced(i + 1, end - i - 1);
            i = end - 1;
        }
        b.afterCarriageReturn = false;
    }
    if (b.echo.size() > maxEchoChars)
        b.echo.remove(0, b.echo.size() - maxEchoChars);
    return shown;
}

} // namespace

namespace {

// `output` after the `unfinished` sequence of the last one, without its escape sequences; a sequence it ends
// inside becomes the new `unfinished`.
QString withoutSequences(QString& unfinished, const QString& output)
{
    // (the text between sequences is copied a run at a time: a flood of output comes through here)
    const QString text = unfinished.isEmpty() ? output : std::exchange(unfinished, QString()) + output;
    const QStringView view(text);
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype escape = text.indexOf(QChar(0x1B), i);
        plain += view.mid(i, escape < 0 ? -1 : escape - i);
        if (escape < 0)
            break;
        const auto sequence = TerminalContextRegistry::escapeSequenceLength(view.mid(escape));
        if (!sequence.finished) {
            if (sequence.length <= maxUnfinishedSequence)
                unfinished = text.mid(escape);
            break;
        }
        i = escape + std::max<qsizetype>(sequence.length, 1);
    }
    return plain;
}

// The part of `text` (without escape sequences) outside private-key blocks; none while a block goes on.
std::optional<QString> outsideKeyBlock(bool& inKeyBlock, const QString& text)
{
    QString kept = text;
    if (inKeyBlock) {
        const std::optional<QString> rest = afterKeyBlock(text);
        if (!rest)
            return std::nullopt;
        inKeyBlock = false;
        kept = *rest;
    }
    inKeyBlock = opensKeyBlock(kept);
    return kept;
}

// One read as the transcript takes it.
struct ReadText {
    // Without escape sequences: empty when the read printed nothing.
    QString text;
    // What it adds to the output lines, secrets masked (nothing of a private-key block).
    QString added;
};

ReadText takeText(OutputState& state, const QString& output)
{
    ReadText read;
    // Escape sequences go whole, also when a read ends inside one: none leaves a printable tail.
    read.text = withoutSequences(state.unfinishedSequence, output);
    if (!read.text.isEmpty()) {
        if (const std::optional<QString> kept = outsideKeyBlock(state.inKeyBlock, read.text))
            read.added = TerminalContextRegistry::sanitize(*kept);
    }
    return read;
}

QString decode(ReadDecoder::State& state, QByteArrayView bytes)
{
    ReadDecoder decoder(state);
    QString text = decoder.decode(bytes);
    state = decoder.saved();
    return text;
}

// Lines end at LF, a CR before it dropped; the rest waits for its line end.
void appendOutput(TranscriptBuffer& b, const QString& added)
{
    if (added.isEmpty())
        return;
    // Each read is masked on its own; a line that earlier reads began (the shell's echo of what is typed comes
    // a character at a time) is masked again whole when it ends.
    const bool carried = !b.pendingOutput.isEmpty();
    b.pendingOutput += added;
    QStringList pieces = b.pendingOutput.split(QLatin1Char('\n'));
    b.pendingOutput = pieces.takeLast();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString& piece = pieces[i];
        if (piece.endsWith(QLatin1Char('\r')))
            piece.chop(1);
        if (!piece.trimmed().isEmpty())
            b.outputLines.append(i == 0 && carried ? TerminalContextRegistry::sanitize(piece) : piece);
    }
    trimTo(b.outputLines, TerminalContextRegistry::maxOutputLines);
}

QStringList takeOutput(TranscriptBuffer& b, const QString& output)
{
    const ReadText read = takeText(b.output, output);
    if (read.text.isEmpty())
        return {};
    const QStringList shown = watchEcho(b, read.text);
    b.promptAnswered = false;
    appendOutput(b, read.added);
    return shown;
}

// The lines of `text` that end in it and begin after a line end in it, blank ones left out: lines that reach
// the output lines whatever came before.
int linesWithin(QStringView text)
{
    int lines = 0;
    qsizetype start = text.indexOf(u'\n');
    while (start >= 0) {
        const qsizetype end = text.indexOf(u'\n', start + 1);
        if (end < 0)
            break;
        if (!text.sliced(start + 1, end - start - 1).trimmed().isEmpty())
            ++lines;
        start = end;
    }
    return lines;
}

// A dash at `i` that five dashes in a row or a dash right before an escape character begin.
bool opensKeyBlockLine(const unsigned char* p, qsizetype n, qsizetype i)
{
    if (p[i] != '-' || i + 1 >= n)
        return false;
    if (p[i + 1] == 0x1B)
        return true;
    return i + 4 < n && p[i + 1] == '-' && p[i + 2] == '-' && p[i + 3] == '-' && p[i + 4] == '-';
}

// Five dashes in a row, or a dash right before an escape character: bytes without either hold no first or end
// line of a private-key block, whatever escape sequences are taken out of them.
bool mayHoldKeyBlockLine(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    // Most output holds no dash at all: the C library's search tells that fastest.
    const void* firstDash = std::memchr(p, '-', size_t(n));
    if (!firstDash)
        return false;
    qsizetype i = static_cast<const unsigned char*>(firstDash) - p;
#if defined(__SSE2__)
    // 64 bytes at a time: most hold no dash at all; in those that do, the bytes after each are compared too.
    const auto bytesAt = [p](qsizetype at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    const __m128i dash = _mm_set1_epi8('-');
    const __m128i escape = _mm_set1_epi8(0x1B);
    for (; i + 64 + 4 <= n; i += 64) {
        const auto dashesAt = [&](qsizetype at) { return _mm_cmpeq_epi8(bytesAt(at), dash); };
        const __m128i any =
            _mm_or_si128(_mm_or_si128(dashesAt(i), dashesAt(i + 16)), _mm_or_si128(dashesAt(i + 32), dashesAt(i + 48)));
        if (_mm_movemask_epi8(any) == 0)
            continue;
        for (qsizetype at = i; at < i + 64; at += 16) {
            const __m128i run = _mm_and_si128(_mm_and_si128(dashesAt(at + 1), dashesAt(at + 2)),
                                              _mm_and_si128(dashesAt(at + 3), dashesAt(at + 4)));
            const __m128i next = _mm_or_si128(run, _mm_cmpeq_epi8(bytesAt(at + 1), escape));
            if (_mm_movemask_epi8(_mm_and_si128(dashesAt(at), next)) != 0)
                return true;
        }
    }
#endif
    for (; i < n; ++i) {
        if (opensKeyBlockLine(p, n, i))
            return true;
    }
    return false;
}

// A decoder that has begun (a byte order mark is no longer its to drop) and holds no part of a character.
const ReadDecoder::State& decoderBetweenCharacters()
{
    static const ReadDecoder::State state = [] {
        ReadDecoder::State begun;
        decode(begun, "\n");
        return begun;
    }();
    return state;
}

// The state after `read` from `state`, found from the read's end alone where that gives what taking the read
// whole gives; false where it might not (`state` is then as it was).
//
// The decoder: from a byte that starts a character (ASCII or a lead byte) at index 4 or later, decoding goes on
// alike whatever the read before left (at most three of the read's bytes complete a character split from it,
// and a character never takes a byte that starts one). The escape sequences: an escape character ends any
// sequence before it, or begins the terminator of a string, which ends where the same two characters end as a
// sequence of their own; but not when it is the key of an ESC before it or the last character of "ESC O", or
// when the character after it is not there yet. From an escape character that is none of those, the
// sequences are read alike whatever came before. The private-key block: see mayHoldKeyBlockLine.
bool skipRead(OutputState& state, QByteArrayView read)
{
    if (mayHoldKeyBlockLine(read))
        return false;
    const char* data = read.data();
    qsizetype from = -1;
    bool anyEscape = false;
    for (qsizetype end = read.size(); end > 0;) {
        const void* at = memrchr(data, 0x1B, size_t(end));
        if (!at)
            break;
        anyEscape = true;
        end = static_cast<const char*>(at) - data;
        if (end < 4)
            break;
        if (end + 1 < read.size() && data[end - 1] != 0x1B && data[end - 1] != 'O') {
            from = end;
            break;
        }
    }
    if (from < 0) {
        // Bytes without an escape character change no sequence state unless one is unfinished.
        if (anyEscape || !state.unfinishedSequence.isEmpty() || read.size() <= 4)
            return false;
        for (from = read.size() - 1; from >= 4 && (static_cast<unsigned char>(data[from]) & 0xC0) == 0x80; --from) {}
        if (from < 4)
            return false;
        ReadDecoder::State decoder = decoderBetweenCharacters();
        decode(decoder, read.sliced(from));
        state.decoder = decoder;
        return true;
    }
    ReadDecoder::State decoder = decoderBetweenCharacters();
    const QString tail = decode(decoder, read.sliced(from));
    // (the character after the escape character is not all there yet)
    if (tail.size() < 2)
        return false;
    QString unfinished;
    withoutSequences(unfinished, tail);
    state.unfinishedSequence = unfinished;
    state.decoder = decoder;
    return true;
}

// The state before each read of `reads`: `from` before the first, and before each other one the state the
// read before it leaves (most found from its end alone).
std::vector<OutputState> follow(const OutputState& from, const std::vector<QByteArray>& reads)
{
    std::vector<OutputState> before;
    before.reserve(reads.size());
    before.push_back(from);
    for (std::size_t k = 0; k + 1 < reads.size(); ++k) {
        OutputState state = before.back();
        const QByteArray& read = reads[k];
        if (!skipRead(state, read)) {
            const QString text = withoutSequences(state.unfinishedSequence, decode(state.decoder, read));
            if (!text.isEmpty())
                outsideKeyBlock(state.inKeyBlock, text);
        }
        before.push_back(std::move(state));
    }
    return before;
}

// Takes the unread output: every read is followed for what carries over to the next, and only the newest
// reads, back to the one from whose first line end on they hold the last maxOutputLines lines, are cleaned;
// the lines of the reads before them would all fall out of the bound. `before` is follow()'s answer when the
// caller has it.
void settle(TranscriptBuffer& b, std::vector<OutputState> before = {})
{
    if (b.unread.empty())
        return;
    const std::vector<QByteArray> reads = std::exchange(b.unread, {});
    b.unreadBytes = 0;
    const qsizetype count = qsizetype(reads.size());
    if (before.empty())
        before = follow(b.output, reads);
    std::vector<ReadText> texts(reads.size());
    OutputState after;
    qsizetype first = 0;
    int lines = 0;
    for (qsizetype k = count - 1; k >= 0; --k) {
        OutputState state = before[size_t(k)];
        const QString decoded = decode(state.decoder, reads[size_t(k)]);
        texts[size_t(k)] = takeText(state, decoded);
        if (k == count - 1)
            after = std::move(state);
        else
            Q_ASSERT(state == before[size_t(k) + 1]);
        lines += linesWithin(texts[size_t(k)].added);
        if (lines >= TerminalContextRegistry::maxOutputLines) {
            first = k;
            break;
        }
    }
    if (first > 0) {
        // Everything before the first line end from here on is in lines above the last maxOutputLines.
        b.outputLines.clear();
        b.pendingOutput.clear();
        QString& added = texts[size_t(first)].added;
        added.remove(0, added.indexOf(QLatin1Char('\n')) + 1);
    }
    for (qsizetype k = first; k < count; ++k) {
        // (the watch for typed lines took each read as it came: see recordOutputBytes)
        if (!texts[size_t(k)].text.isEmpty())
            b.promptAnswered = false;
        appendOutput(b, texts[size_t(k)].added);
    }
    b.output = std::move(after);
}

// What certainLines() makes of a byte: a printable ASCII character, white space (a character outside ASCII
// may be white space to a pattern), another control character, or one of those it follows.
enum class ByteKind : unsigned char { printable, space, control, lineEnd, escape, assign, quote, apostrophe };

constexpr std::array<ByteKind, 256> byteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        if (c > 0x20 && c < 0x7F)
            kinds[c] = ByteKind::printable;
        else if ((c >= 0x09 && c <= 0x0D) || c == ' ' || c >= 0x80)
            kinds[c] = ByteKind::space;
        else
            kinds[c] = ByteKind::control;
    }
    kinds['\n'] = ByteKind::lineEnd;
    kinds[0x1B] = ByteKind::escape;
    kinds[':'] = kinds['='] = ByteKind::assign;
    kinds['"'] = ByteKind::quote;
    kinds['\''] = ByteKind::apostrophe;
    return kinds;
}();

// A lower bound on linesWithin() of what taking `read` from `state` adds, counted in the bytes without
// cleaning them; 0 where that is not cheap to tell. The escape sequences are found as in the text (every
// character that shapes one is ASCII, and a character outside ASCII ends one where its first byte does), and
// a line counts when a printable ASCII character is left in it: cleaning never takes one away without putting
// a mark in its place. It keeps every line end too, but those in the white space around the ":" or "=" of a
// masked value and in a quoted value: a read where such a place holds one counts none, as one that may touch a
// private-key block, or begins inside a character or an escape sequence other than a control sequence.
int certainLines(const OutputState& state, QByteArrayView read)
{
    if (state.inKeyBlock || state.decoder.remainingChars != 0 || mayHoldKeyBlockLine(read))
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(read.data());
    const qsizetype n = read.size();
    qsizetype i = 0;
    if (!state.unfinishedSequence.isEmpty()) {
        // A control sequence ends at the first character that cannot go on with it, a line end among them.
        if (state.unfinishedSequence.size() < 2 || state.unfinishedSequence[1] != QLatin1Char('['))
            return 0;
        while (i < n && p[i] >= 0x20 && p[i] <= 0x3F)
            ++i;
        if (i < n && p[i] >= 0x40 && p[i] <= 0x7E)
            ++i;
    }
    int lines = 0;
    bool afterLineEnd = false;    // the line now began after a line end of this read
    bool printable = false;       // ... and holds a printable ASCII character
    bool spaceHasLineEnd = false; // the white space since the last other character holds a line end
    bool afterAssign = false;     // only white space since a ":" or "="
    bool quoteOpen[2] = {};       // a quote right after one (and its white space), not closed yet: '"', '\''
    while (i < n) {
        const ByteKind kind = byteKinds[p[i]];
        if (kind <= ByteKind::space) {
            // Most bytes: a run of printable characters and white space changes the state as its last printable
            // character does.
            bool any = false;
            do
                any |= byteKinds[p[i]] == ByteKind::printable;
            while (++i < n && byteKinds[p[i]] <= ByteKind::space);
            if (any) {
                printable = true;
                afterAssign = false;
                spaceHasLineEnd = false;
            }
            continue;
        }
        if (kind == ByteKind::escape) {
            const TerminalContextRegistry::Sequence sequence = sequenceLength(p + i, n - i);
            if (!sequence.finished)
                break; // (the rest waits for the next read)
            i += std::max<qsizetype>(sequence.length, 1);
            continue;
        }
        ++i;
        if (kind == ByteKind::lineEnd) {
            if (afterAssign || quoteOpen[0] || quoteOpen[1])
                return 0;
            if (afterLineEnd && printable)
                ++lines;
            afterLineEnd = true;
            printable = false;
            spaceHasLineEnd = true;
            continue;
        }
        if (kind == ByteKind::assign) {
            if (spaceHasLineEnd)
                return 0;
            afterAssign = true;
        } else if (kind == ByteKind::quote || kind == ByteKind::apostrophe) {
            quoteOpen[kind == ByteKind::apostrophe] = afterAssign;
            afterAssign = false;
        } else {
            afterAssign = false;
        }
        spaceHasLineEnd = false;
        printable = printable || kind != ByteKind::control;
    }
    return lines;
}

// Brings the unread output back within half its bounds, when it has reached them. The newest reads that are
// sure to hold maxOutputLines lines by themselves wait on; those before them are only followed for what they
// carry over (their lines, and the output lines so far, would all fall out of the bound when the reads that
// wait are taken). Where the newest reads within half the bounds cannot be told to do that, the output is
// taken now.
void shed(TranscriptBuffer& b)
{
    std::vector<OutputState> before = follow(b.output, b.unread);
    const qsizetype count = qsizetype(b.unread.size());
    qsizetype kept = 0;
    int lines = 0;
    for (qsizetype k = count - 1; k > 0; --k) {
        kept += b.unread[size_t(k)].size();
        if (kept > TerminalContextRegistry::maxUnreadBytes / 2 ||
            count - k > TerminalContextRegistry::maxUnreadReads / 2)
            break;
        lines += certainLines(before[size_t(k)], b.unread[size_t(k)]);
        if (lines >= TerminalContextRegistry::maxOutputLines) {
            b.unread.erase(b.unread.begin(), b.unread.begin() + k);
            b.unreadBytes = kept;
            b.output = std::move(before[size_t(k)]);
            return;
        }
    }
    settle(b, std::move(before));
}

} // namespace

TranscriptBuffer& TerminalContextRegistry::settled(const QString& tabId)
{
    TranscriptBuffer& b = bufferFor(tabId);
    settle(b);
    return b;
}

QStringList TerminalContextRegistry::recordOutput(const QString& tabId, const QString& output)
{
    return takeOutput(settled(tabId), output);
}

QStringList TerminalContextRegistry::recordOutputBytes(const QString& tabId, const QByteArray& bytes)
{
    TranscriptBuffer& b = bufferFor(tabId);
    if (bytes.isEmpty())
        return {};
    QStringList shown;
    if (b.lineOpen || !b.entered.empty()) {
        // A typed line waits for its echo: the read's text is watched now, so that the line is audited as it
        // shows. (A watch begins with a key, which takes the waiting reads: from then on its state is the newest
        // read's.)
        if (b.unread.empty()) {
            b.watchDecoder = b.output.decoder;
            b.watchSequence = b.output.unfinishedSequence;
        }
        shown = watchEcho(b, withoutSequences(b.watchSequence, decode(b.watchDecoder, bytes)));
    }
    // The lines wait, as the read came, until the transcript is read.
    b.unread.push_back(bytes);
    b.unreadBytes += bytes.size();
    if (b.unreadBytes > maxUnreadBytes || qsizetype(b.unread.size()) > maxUnreadReads)
        shed(b);
    return shown;
}

void TerminalContextRegistry::recordInput(const QString& tabId, const QString& text)
{
    TranscriptBuffer& b = settled(tabId);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (cp == 10 || cp == 13) {
            const bool wasSecret = b.secretLine;
            b.secretLine = false;
            if (wasSecret)
                b.promptAnswered = true;
            // Every Enter is followed by one output line end, an empty or secret line's too.
            if (!wasSecret && !b.pendingInput.trimmed().isEmpty())
                b.entered.emplace_back(b.pendingInput);
            else
                b.entered.emplace_back(std::nullopt);
            if (b.entered.size() > maxEnteredLines)
                b.entered.pop_front();
            b.pendingInput.clear();
            b.lineOpen = false;
        } else if (cp == 3 || cp == 21) {
            // Ctrl+C and Ctrl+U abandon the line on the remote side: it is not a command.
            b.pendingInput.clear();
            b.lineOpen = false;
        } else {
            if (!b.lineOpen && b.entered.empty())
                b.echo.clear();
            b.lineOpen = true;
            if (cp == 27) {
                // A key sequence (or a paste marker): its effect on the line is the caller's to tell
                // (replaceTypedLine); none of its characters is typed text.
                width = keySequenceLength(QStringView(text).mid(i));
            } else if (b.secretLine) {
                // typed after a password prompt: nothing of it is kept
            } else if (cp == 8 || cp == 127) {
                if (!b.pendingInput.isEmpty())
                    b.pendingInput.chop(1);
            } else if (cp > 31) {
                if (b.pendingInput.isEmpty() && isPasswordPrompt(lastOutputLine(b)))
                    b.secretLine = true;
                else
                    b.pendingInput += text.mid(i, width);
            }
        }
        i += width - 1;
    }
}

void TerminalContextRegistry::replaceTypedLine(const QString& tabId, const QString& line)
{
    TranscriptBuffer& b = settled(tabId);
    if (!b.secretLine)
        b.pendingInput = line;
}

bool TerminalContextRegistry::echoShows(const QString& tabId, const QString& line)
{
    const TranscriptBuffer& b = settled(tabId);
    return (b.lineOpen || !b.entered.empty()) && endsWithLine(b.echo, line);
}

bool TerminalContextRegistry::awaitingSecret(const QString& tabId)
{
    const TranscriptBuffer& b = settled(tabId);
    return b.secretLine || (b.pendingInput.isEmpty() && isPasswordPrompt(lastOutputLine(b)));
}

QString TerminalContextRegistry::recentOutput(const QString& tabId, int n)
{
    const TranscriptBuffer& b = settled(tabId);
    QStringList lines = b.outputLines;
    const QString pending = sanitize(b.pendingOutput).trimmed();
    // (inside a private-key block the pending line holds only its masked first line)
    if (!pending.isEmpty())
        lines.append(pending);
    if (n < lines.size())
        lines = lines.mid(lines.size() - std::max(n, 0));
    return lines.join(QLatin1Char('\n'));
}

QStringList TerminalContextRegistry::recentCommands(const QString& tabId, int n)
{
    const TranscriptBuffer& b = settled(tabId);
    if (n >= b.commands.size())
        return b.commands;
    return b.commands.mid(b.commands.size() - std::max(n, 0));
}

void TerminalContextRegistry::clear(const QString& tabId)
{
    _buffers.erase(tabId);
}

void TerminalInputService::registerWriter(const QString& sessionId, Writer writer)
{
    _writers.insert(sessionId, std::move(writer));
}

void TerminalInputService::unregisterWriter(const QString& sessionId)
{
    _writers.remove(sessionId);
}

bool TerminalInputService::hasWriter(const QString& sessionId) const
{
    return _writers.contains(sessionId);
}

} // namespace korvane
