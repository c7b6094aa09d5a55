/*
 * Splits an assistant reply into text and code parts and prepares shell code for insertion into a
 * terminal. aiMessageParts finds the fenced blocks, makes control characters visible and lets
 * aiIsShell decide whether a block also gets the destructive check and a cleaned command.
 * aiInsertQuestion then chooses the confirmation for a command, and aiJoinedForReview folds
 * several lines into one. The functions share no state beyond constant tables and patterns.
 */
#include "providers/assistant/AiMessageParts.h"

#include "l10n/generated/AppLocalizations.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace korvane {

std::vector<AiMessagePart> aiMessageParts(const QString& content)
{
    // The language tag is optional, and the body match is lazy, so two blocks in one reply stay
    // separate. A fence that is never closed does not match and remains part of the text.
    static const QRegularExpression fence(QStringLiteral("```(\\w+)?\\n([\\s\\S]*?)```"));
    std::vector<AiMessagePart> parts;
    // Blank stretches, such as the line between two adjacent blocks, produce no part.
    const auto addText = [&parts](const QString& stretch) {
        const QString text = aiVisibleControls(stretch.trimmed());
        if (!text.isEmpty())
            parts.push_back(AiMessagePart{.kind = AiMessagePart::Kind::text, .text = text});
    };
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = fence.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        addText(content.mid(from, m.capturedStart() - from));
        from = m.capturedEnd();
        AiMessagePart code{.kind = AiMessagePart::Kind::code,
                           .text = aiVisibleControls(m.captured(2).trimmed()),
                           .language = m.captured(1).toLower()};
        // The checks and the command use the text with its controls already visible, so what gets
        // inserted comes from what the user sees.
        code.shell = aiIsShell(code.language, code.text);
        if (code.shell) {
            code.destructive = aiLooksDestructive(code.text);
            code.command = aiCommandForInsert(code.text);
        }
        parts.push_back(std::move(code));
    }
    addText(content.mid(from));
    return parts;
}

// A known tag settles it; otherwise the start of the code decides, so an untagged "$ ls" counts as
// shell. The tag is compared exactly, so the caller lowers it first.
bool aiIsShell(const QString& language, const QString& code)
{
    static const std::array<QLatin1String, 6> languages{QLatin1String("bash"),       QLatin1String("sh"),
                                                        QLatin1String("shell"),      QLatin1String("zsh"),
                                                        QLatin1String("powershell"), QLatin1String("ps1")};
    for (const QLatin1String l : languages) {
        if (language == l)
            return true;
    }
    qsizetype start = 0;
    while (start < code.size() && code.at(start).isSpace())
        ++start;
    const QStringView body = QStringView(code).mid(start);
    static const std::array<QLatin1String, 8> prefixes{
        QLatin1String("$ "),       QLatin1String("sudo "),  QLatin1String("Get-"),  QLatin1String("Set-"),
        QLatin1String("Install-"), QLatin1String("Start-"), QLatin1String("Stop-"), QLatin1String("Restart-")};
    for (const QLatin1String p : prefixes) {
        if (body.startsWith(p))
            return true;
    }
    return false;
}

bool aiLooksDestructive(const QString& text)
{
    // The needles are lowercase because the text is lowered before the search: "chmod -R" is found
    // as "chmod -r".
    static const std::array<QLatin1String, 9> needles{
        QLatin1String("rm -rf"),     QLatin1String("mkfs"),       QLatin1String("shutdown"),
        QLatin1String("reboot"),     QLatin1String("apt remove"), QLatin1String("apt purge"),
        QLatin1String("yum remove"), QLatin1String("chmod -r"),   QLatin1String("chown -r")};
    const QString lower = text.toLower();
    for (const QLatin1String n : needles) {
        if (lower.contains(n))
            return true;
    }
    // The word boundaries let "dd if=a of=b" match but not "add".
    static const QRegularExpression dd(QStringLiteral("\\bdd\\b"));
    return dd.match(lower).hasMatch();
}

QString aiCommandForInsert(const QString& code)
{
    static const QRegularExpression shellPrompt(QStringLiteral("^\\s*\\$\\s+"));
    static const QRegularExpression continuationPrompt(QStringLiteral("^\\s*>\\s+"));
    static const QRegularExpression powerShellPrompt(QStringLiteral("^\\s*PS\\s+[^>]+>\\s*"));
    QStringList lines = code.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // A blank after a closing backslash would stop it from continuing the line, so trailing
        // blanks go first.
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);
        // Each pattern is anchored at the line start, so removing the matched length from 0 cuts
        // just the prompt. "PS C:\> Get-Date" becomes "Get-Date".
        for (const QRegularExpression* prompt : {&shellPrompt, &continuationPrompt, &powerShellPrompt}) {
            const QRegularExpressionMatch m = prompt->match(line);
            if (m.hasMatch())
                line.remove(0, m.capturedLength());
        }
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

AiShownMessage aiShownMessage(const QString& content)
{
    if (content.size() <= aiShownMessageLimit)
        return {content, false};
    qsizetype end = aiShownMessageLimit;
    // A cut between the two halves of a surrogate pair would leave a broken character, so the text
    // ends one unit earlier.
    if (content.at(end - 1).isHighSurrogate())
        --end;
    return {content.left(end), true};
}

// Control characters are written out: ESC (0x1b) becomes "^[" because 0x1b + 0x40 is "[", DEL
// becomes "^?", and 0x85 becomes "\x85".
QString aiVisibleControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype column = 0; // in the current line, for the tab stops
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // CR LF: the line feed ends the line
        if (c == '\n') {
            out += QLatin1Char('\n');
            column = 0;
        } else if (c == '\t') {
            // Fills up to the next multiple of 8: at column 3 a tab gives 5 blanks.
            const qsizetype blanks = 8 - column % 8;
            out += QString(blanks, QLatin1Char(' '));
            column += blanks;
        } else if (c < 0x20 || c == 0x7f) {
            out += QLatin1Char('^');
            out += QChar(c == 0x7f ? u'?' : char16_t(c + 0x40));
            column += 2;
        } else if (c >= 0x80 && c <= 0x9f) {
            out += QStringLiteral("\\x") + QString::number(c, 16);
            column += 4;
        } else {
            out += QChar(c);
            ++column;
        }
    }
    return out;
}

QString aiJoinedForReview(const QString& command)
{
    // After an opening operator or "then", "do" or "else" a semicolon would be a syntax error, so
    // a blank joins instead. The lines "for f in *", "do", "echo $f", "done" become "for f in *;
    // do echo $f; done".
    static const QRegularExpression needsMore(QStringLiteral("([|&{(;]|(^|;\\s*)(then|do|else))$"));
    QString joined;
    bool continues = false; // the last line ended in a line continuation
    for (const QString& raw : command.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        // Inside a continuation a leading "#" belongs to the command, so that line is kept.
        if (line.isEmpty() || (!continues && line.startsWith(QLatin1Char('#'))))
            continue;
        if (!joined.isEmpty())
            joined += continues || needsMore.match(joined).hasMatch() ? QStringLiteral(" ") : QStringLiteral("; ");
        // The backslash continues a line in POSIX shells, the backtick in PowerShell.
        continues = line.endsWith(QLatin1Char('\\')) || line.endsWith(QLatin1Char('`'));
        if (continues)
            line = line.chopped(1).trimmed();
        joined += line;
    }
    return joined.trimmed();
}

// The order matters: destructive commands and those of several lines are asked about in every
// mode, and only a harmless single line depends on the mode.
std::optional<AiInsertQuestion> aiInsertQuestion(const AppLocalizations& texts, AiAccessMode mode,
                                                 const QString& command)
{
    if (aiLooksDestructive(command))
        return AiInsertQuestion{texts.aiInsertDestructiveQuestion(), texts.aiInsert(), true};
    if (command.contains(QLatin1Char('\n')))
        return AiInsertQuestion{texts.aiInsertSeveralLinesQuestion(), texts.aiInsert(), false};
    if (mode == AiAccessMode::askForApproval)
        return AiInsertQuestion{texts.aiInsertQuestion(), texts.aiInsert(), false};
    return std::nullopt;
}

} // namespace korvane
