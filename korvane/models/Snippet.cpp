/*
 * Reads snippet records strictly, where one field of the wrong type rejects the whole snippet, and
 * writes the smaller set of fields that make up its editable content.
 */
#include "models/Snippet.h"

#include "models/RecordFields.h"

namespace korvane {

using namespace json_fields;

SnippetHost SnippetHost::fromJson(const Json& json)
{
    SnippetHost host;
    host.id = requiredInt(json, "id");
    // The label is checked although it is not kept, so a malformed one still fails the read.
    checkText(json, "label");
    return host;
}

Snippet Snippet::fromJson(const Json& json)
{
    Snippet snippet;
    snippet.id = requiredInt(json, "id");
    snippet.name = textOr(json, "name", QString());
    snippet.command = textOr(json, "command", QString());
    snippet.description = optionalText(json, "description");
    snippet.sealed = SealedItem::read(json, "encrypted_snippet_key");
    snippet.hostIds = optionalIntList(json, "host_ids");
    if (const Json* hosts = find(json, "hosts")) {
        if (!hosts->is_array())
            throw JsonTypeError(QStringLiteral("Field \"hosts\" must be a list"));
        // The rows are gathered in a local list and moved in only after all have been read. An
        // empty array therefore gives an empty list, while an absent key leaves none.
        QList<SnippetHost> read;
        for (const Json& row : *hosts) {
            if (!row.is_object())
                throw JsonTypeError(QStringLiteral("Field \"hosts\" must hold objects"));
            read.append(SnippetHost::fromJson(row));
        }
        snippet.hosts = std::move(read);
    }
    snippet.confirmBeforeRun = isLiteralTrue(json, "confirm_before_run");
    snippet.isTeamSnippet = boolOr(json, "is_team_snippet", false);
    snippet.teamName = optionalText(json, "team_name");
    snippet.decryptError = optionalText(json, "decrypt_error");
    return snippet;
}

Json Snippet::toJson() const
{
    // The id, host links, team fields and decryption error are left out, so this output is not a
    // full record that fromJson could restore.
    Json out = Json::object();
    out["name"] = text(name);
    out["command"] = text(command);
    out["description"] = orNull(description);
    sealed.write(out, "encrypted_snippet_key");
    out["confirm_before_run"] = confirmBeforeRun;
    return out;
}

} // namespace korvane
