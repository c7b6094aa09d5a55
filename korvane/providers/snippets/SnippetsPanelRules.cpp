/*
 * Gives the fixed English texts shown for snippets, worked out from a snippet or a name without
 * any state; snippetCommandText() falls back to the label of encryptedSnippetLabel() when the
 * command is empty.
 */
#include "providers/snippets/SnippetsPanelRules.h"

namespace korvane {

QString encryptedSnippetLabel(const Snippet& snippet)
{
    // Tested before the team rule, so a team snippet behind a locked vault reads "Vault locked"
    // and not "Re-share required".
    if (snippet.decryptError == QLatin1String("vault_locked"))
        return QStringLiteral("Vault locked");
    if (snippet.isTeamSnippet && snippet.decryptError)
        return QStringLiteral("Re-share required");
    return QStringLiteral("Encrypted snippet");
}

QString snippetCommandText(const Snippet& snippet)
{
    return snippet.command.isEmpty() ? encryptedSnippetLabel(snippet) : snippet.command;
}

QString duplicateSnippetQuestion(const QString& name)
{
    return QStringLiteral("Duplicate snippet \"") + name + QStringLiteral("\"?");
}

QString deleteSnippetQuestion(const QString& name)
{
    return QStringLiteral("Delete snippet \"") + name + QStringLiteral("\"?");
}

QString emptySnippetsText()
{
    return QStringLiteral("No snippets yet. Click \"Add Snippet\" to create one.");
}

} // namespace korvane
