#include "providers/assistant/AiSlashMenu.h"

#include "providers/assistant/AiSlashCommands.h"

namespace korvane {

std::vector<AiSlashMenuEntry> aiSlashMenuEntries()
{
    std::vector<AiSlashMenuEntry> out;
    for (const AiSlashCommand& c : aiSlashCommands())
        out.push_back(AiSlashMenuEntry{c.command, c.title, c.description, c.icon});
    return out;
}

} // namespace korvane
