#include "providers/assistant/AiMessageParts.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace korvane {

std::vector<AiMessagePart> aiMessageParts(const QString& content)
{
    static const QRegularExpression fence(QStringLiteral("```(\\w+)?\\n([\\s\\S]*?)```"));
    std::vector<AiMessagePart> parts;
    const auto addText = [&parts](const QString& stretch) {
        const QString text = stretch.trimmed();
        if (!text.isEmpty())
            parts.push_back(AiMessagePart{.kind = AiMessagePart::Kind::text, .text = text});
    };
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = fence.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        addText(content.mid(from, m.capturedStart() - from));
        from = m.capturedEnd();
        AiMessagePart code{
            .kind = AiMessagePart::Kind::code, .text = m.captured(2).trimmed(), .language = m.captured(1).toLower()};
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
    static const std::array<QLatin1String, 9> needles{
        QLatin1String("rm -rf"),     QLatin1String("mkfs"),       QLatin1String("shutdown"),
        QLatin1String("reboot"),     QLatin1String("apt remove"), QLatin1String("apt purge"),
        QLatin1String("yum remove"), QLatin1String("chmod -r"),   QLatin1String("chown -r")};
    const QString lower = text.toLower();
    for (const QLatin1String n : needles) {
        if (lower.contains(n))
            return true;
    }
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
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);
        for (const QRegularExpression* prompt : {&shellPrompt, &continuationPrompt, &powerShellPrompt}) {
            const QRegularExpressionMatch m = prompt->match(line);
            if (m.hasMatch())
                line.remove(0, m.capturedLength());
        }
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

std::optional<AiInsertQuestion> aiInsertQuestion(AiAccessMode mode, const QString& command)
{
    const QString insert = QStringLiteral("Insert");
    if (aiLooksDestructive(command))
        return AiInsertQuestion{QStringLiteral("This command may be destructive. Insert it into the terminal input?"),
                                insert, true};
    if (mode == AiAccessMode::askForApproval)
        return AiInsertQuestion{QStringLiteral("Insert this command into the terminal input?"), insert, false};
    return std::nullopt;
}

} // namespace korvane
