/*
 * Opens the sealed snippets of a fetched list and makes copies of listed ones. _read() starts one
 * _decryptSnippet() per row and collects the results; a row that cannot be opened comes back
 * marked with an error instead of failing the list. duplicate() builds its body from a row already
 * in the list, seals the content first if that row was stored in the clear, and passes the body to
 * create().
 */
#include "providers/snippets/SnippetsNotifier.h"

#include "models/RecordFields.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

#include <QPointer>

#include <string>
#include <vector>

namespace korvane {

using namespace json_fields;

SnippetsNotifier::SnippetsNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault, QObject* parent)
    : RecordListHolder(api, reporter, QStringLiteral("/snippets"), QStringLiteral("snippets"), parent)
    , _reporter(reporter)
    , _vault(vault)
{}

QCoro::Task<QList<Snippet>> SnippetsNotifier::_read(QList<Snippet> read, const Json& rows)
{
    (void)rows;
    // Tasks start at once: every snippet is being opened before the first is awaited.
    std::vector<QCoro::Task<Snippet>> opening;
    opening.reserve(size_t(read.size()));
    for (const Snippet& snippet : read)
        opening.push_back(_decryptSnippet(snippet));
    QList<Snippet> snippets;
    snippets.reserve(read.size());
    // Awaited in the order they were started, so the list keeps its row order even when a later
    // snippet is opened sooner.
    for (auto& task : opening)
        snippets.append(co_await std::move(task));
    co_return snippets;
}

QCoro::Task<> SnippetsNotifier::duplicate(qint64 id)
{
    // Points into the current list, which may be replaced during a wait; it must not be used after
    // the first co_await.
    const Snippet* found = nullptr;
    for (const Snippet& snippet : state())
        if (snippet.id == id)
            found = &snippet;
    if (!found)
        throw RecordNotFoundError("No snippet with id " + std::to_string(id) + " in the list");
    Json body = found->toJson();
    // Copying a copy adds the suffix again: "Deploy (Copy)" becomes "Deploy (Copy) (Copy)".
    body["name"] = (found->name + QStringLiteral(" (Copy)")).toStdString();
    QPointer<SnippetsNotifier> self(this);
    if (!found->encrypted()) {
        // A snippet stored in the clear (from before sealing) gets a sealed copy: its command leaves the
        // device only inside a vault item.
        if (!_vault.isUnlocked())
            throw VaultLockedError("Unlock your vault before saving snippets.");
        Json item = Json::object();
        // The item takes the texts from the body, so this has to come before they are set to null
        // below.
        item["command"] = body["command"];
        item["description"] = body["description"];
        const SealedItem sealed = co_await _vault.sealItem(std::move(item));
        if (!self)
            co_return;
        sealed.write(body, "encrypted_snippet_key");
    }
    // Done for sealed snippets too, since a listed one may hold its opened command in memory.
    body["command"] = nullptr;
    body["description"] = nullptr;
    co_await create(std::move(body));
}

Snippet SnippetsNotifier::_withDecryptError(Snippet snippet, QString error)
{
    snippet.decryptError = std::move(error);
    return snippet;
}

QCoro::Task<Snippet> SnippetsNotifier::_decryptSnippet(Snippet snippet)
{
    if (!snippet.encrypted())
        co_return snippet;
    if (!_vault.isUnlocked())
        co_return _withDecryptError(std::move(snippet), QStringLiteral("vault_locked"));
    Caught failed;
    std::optional<Snippet> opened = co_await openSealedRecord<Snippet>(
        _vault, snippet.sealed,
        {_reporter, QStringLiteral("vault"), QStringLiteral("snippets.decryptSnippet"), this,
         SentryContext{{QStringLiteral("snippet_id"), snippet.id},
                       {QStringLiteral("is_team_snippet"), snippet.isTeamSnippet}} +
             snippet.sealed.presenceReport()},
        [&snippet](const Json& item) {
            // Starts from the whole record, so the id, the name and the flags stay; only the
            // content and the error are replaced. An item without a command gives empty text.
            Snippet read = snippet;
            read.command = optionalText(item, "command").value_or(QString());
            read.description = optionalText(item, "description");
            read.decryptError = std::nullopt;
            return read;
        },
        &failed);
    if (opened)
        co_return std::move(*opened);
    // `failed` is read only here, where no record came back.
    co_return _withDecryptError(std::move(snippet), failureKindName(failed.failure));
}

} // namespace korvane
