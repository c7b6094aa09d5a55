#include "services/TerminalContextRegistry.h"

#include <QRegularExpression>

#include <memory>
#include <unordered_map>

namespace korvane {

struct TranscriptBuffer {
    QStringList outputLines;
    QStringList commands;
    QString pendingOutput;
    QString pendingInput;
    // The line being typed follows a password prompt: it is dropped, not recorded.
    bool secretLine = false;
    // The prompt on the pending output line has had its secret line; it asks again only after new output.
    bool promptAnswered = false;
    QStringDecoder decoder{QStringDecoder::Utf8};
};

namespace {

const QRegularExpression& ansiPattern()
{
    static const QRegularExpression re(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"));
    return re;
}

const QRegularExpression& secretPattern()
{
    static const QRegularExpression re(QStringLiteral("(password|passwd|token|api[_-]?key|secret)\\s*[:=]\\s*\\S+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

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

TerminalContextRegistry::TerminalContextRegistry() = default;
TerminalContextRegistry::~TerminalContextRegistry() = default;

TranscriptBuffer& TerminalContextRegistry::bufferFor(const QString& tabId)
{
    auto it = _buffers.find(tabId);
    if (it == _buffers.end())
        it = _buffers.emplace(tabId, std::make_unique<TranscriptBuffer>()).first;
    return *it->second;
}

QString TerminalContextRegistry::sanitize(const QString& text)
{
    QString clean = text;
    clean.remove(ansiPattern());
    QString out;
    qsizetype last = 0;
    auto it = secretPattern().globalMatch(clean);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(clean).mid(last, m.capturedStart() - last);
        out += m.captured(1);
        out += QStringLiteral("=[redacted]");
        last = m.capturedEnd();
    }
    out += QStringView(clean).mid(last);
    return out;
}

bool TerminalContextRegistry::isPasswordPrompt(const QString& line)
{
    return promptPattern().match(sanitize(line)).hasMatch();
}

void TerminalContextRegistry::recordOutput(const QString& tabId, const QString& text)
{
    TranscriptBuffer& b = bufferFor(tabId);
    if (text.isEmpty())
        return;
    b.promptAnswered = false;
    b.pendingOutput += sanitize(text);
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    QStringList pieces = b.pendingOutput.split(lineBreak);
    b.pendingOutput = pieces.takeLast();
    for (const QString& piece : pieces) {
        if (!piece.trimmed().isEmpty())
            b.outputLines.append(piece);
    }
    trimTo(b.outputLines, maxOutputLines);
}

void TerminalContextRegistry::recordOutputBytes(const QString& tabId, const QByteArray& bytes)
{
    TranscriptBuffer& b = bufferFor(tabId);
    const QString text = b.decoder.decode(bytes);
    recordOutput(tabId, text);
}

void TerminalContextRegistry::recordInput(const QString& tabId, const QString& text)
{
    TranscriptBuffer& b = bufferFor(tabId);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (cp == 10 || cp == 13) {
            const QString line = sanitize(b.pendingInput).trimmed();
            b.pendingInput.clear();
            const bool wasSecret = b.secretLine;
            b.secretLine = false;
            if (wasSecret)
                b.promptAnswered = true;
            if (!wasSecret && !line.isEmpty()) {
                b.commands.append(line);
                trimTo(b.commands, maxCommands);
            }
        } else if (cp == 3 || cp == 21) {
            // Ctrl+C and Ctrl+U abandon the line on the remote side: it is not a command.
            b.pendingInput.clear();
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
        i += width - 1;
    }
}

bool TerminalContextRegistry::awaitingSecret(const QString& tabId)
{
    const TranscriptBuffer& b = bufferFor(tabId);
    return b.secretLine || (b.pendingInput.isEmpty() && isPasswordPrompt(lastOutputLine(b)));
}

QString TerminalContextRegistry::recentOutput(const QString& tabId, int n)
{
    const TranscriptBuffer& b = bufferFor(tabId);
    QStringList lines = b.outputLines;
    const QString pending = b.pendingOutput.trimmed();
    if (!pending.isEmpty())
        lines.append(pending);
    if (n < lines.size())
        lines = lines.mid(lines.size() - std::max(n, 0));
    return lines.join(QLatin1Char('\n'));
}

QStringList TerminalContextRegistry::recentCommands(const QString& tabId, int n)
{
    const TranscriptBuffer& b = bufferFor(tabId);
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
