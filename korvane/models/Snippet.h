#pragma once

#include "models/JsonFields.h"
#include "models/SealedItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// A host linked to a snippet: only its id is kept ("label" is type-tested and dropped).
struct SnippetHost {
    qint64 id = 0;
    static SnippetHost fromJson(const Json& json);
};

// A saved command. Sealed snippets carry the vault item triple whose content is {"command", "description"};
// the snippet store opens them as it reads the list. Same JSON rules as Host.h.
struct Snippet {
    qint64 id = 0;
    QString name;
    QString command;
    std::optional<QString> description;
    SealedItem sealed;                    // item key field "encrypted_snippet_key"
    std::optional<QList<qint64>> hostIds; // an empty list stays empty
    std::optional<QList<SnippetHost>> hosts;
    bool confirmBeforeRun = false;
    bool isTeamSnippet = false;
    std::optional<QString> teamName;
    // Set on this device when opening the sealed item failed ("vault_locked" while the vault is locked).
    std::optional<QString> decryptError;

    bool encrypted() const { return sealed.complete(); }

    static Snippet fromJson(const Json& json);
    // "name", "command", "description", "encrypted_blob", "nonce", "encrypted_snippet_key",
    // "confirm_before_run".
    Json toJson() const;
};

} // namespace korvane
