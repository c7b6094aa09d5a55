#pragma once

#include "models/Snippet.h"

#include <QString>

namespace korvane {

// The rules of the snippets section, as plain functions.

// What stands in for a command that is not available: "Vault locked" while the vault is locked, "Re-share
// required" for a team snippet that could not be opened, else "Encrypted snippet".
QString encryptedSnippetLabel(const Snippet& snippet);
// The command when it is not empty, else encryptedSnippetLabel.
QString snippetCommandText(const Snippet& snippet);
// The confirmation questions of the menu: Duplicate snippet "<name>"? and Delete snippet "<name>"?
QString duplicateSnippetQuestion(const QString& name);
QString deleteSnippetQuestion(const QString& name);
// The text of an empty list.
QString emptySnippetsText();

} // namespace korvane
