#pragma once
// Which slash commands the composer's menu offers for the text typed so far.

#include <QString>

#include <vector>

namespace korvane {

class AppLocalizations;

// What the menu shows of one slash command (the table's own record carries its prompt and command lists too).
struct AiSlashMenuEntry {
    QString command;     // "/check-disk"
    QString title;       // "Check disk"
    QString description; // one line
    char16_t icon = 0;   // a Material icon code point

    friend bool operator==(const AiSlashMenuEntry&, const AiSlashMenuEntry&) = default;
};

// The slash commands (aiSlashCommands) as the menu shows them in the language of `texts`, in table order.
std::vector<AiSlashMenuEntry> aiSlashMenuEntries(const AppLocalizations& texts);

// The commands to offer for `text`, in table order: none unless the text, leading blanks aside, begins with
// "/"; every command for a bare "/"; else those whose command (without its "/") contains the query (the rest
// after the "/", trimmed and lower-cased), or whose lower-cased title or description does.
template <class Command>
std::vector<Command> aiMatchingSlashCommands(const QString& text, const std::vector<Command>& commands)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    if (start >= text.size() || text.at(start) != QLatin1Char('/'))
        return {};
    const QString query = text.mid(start + 1).trimmed().toLower();
    if (query.isEmpty())
        return commands;
    std::vector<Command> out;
    for (const Command& c : commands) {
        const QString name = c.command.startsWith(QLatin1Char('/')) ? c.command.mid(1) : c.command;
        if (name.contains(query) || c.title.toLower().contains(query) || c.description.toLower().contains(query))
            out.push_back(c);
    }
    return out;
}

} // namespace korvane
