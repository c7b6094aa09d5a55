/*
 * Turns the slash-command table into menu entries, in table order, with titles and descriptions in
 * the language of the given texts.
 */
#include "providers/assistant/AiSlashMenu.h"

#include "providers/assistant/AiSlashCommands.h"

namespace korvane {

std::vector<AiSlashMenuEntry> aiSlashMenuEntries(const AppLocalizations& texts)
{
    std::vector<AiSlashMenuEntry> out;
    for (const AiSlashCommand& c : aiSlashCommands())
        out.push_back(AiSlashMenuEntry{c.command, c.titleIn(texts), c.descriptionIn(texts), c.icon});
    return out;
}

} // namespace korvane
