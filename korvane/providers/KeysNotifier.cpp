/*
 * Holds the account's SSH keys and snippets as published lists. Each write sends its request and
 * then fetches the whole list again, so the published state comes from the service and not from a
 * local patch. The two lists treat sealed items differently: keys are published as received and
 * opened one at a time through getById, while snippets are opened during fetch. An item that
 * cannot be opened is reported and handed back in a usable form instead of failing the call. A
 * QPointer guards the members after a wait, since the notifier may be destroyed meanwhile.
 */
#include "providers/KeysNotifier.h"

#include "models/RecordFields.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

#include <QPointer>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace korvane {

using namespace json_fields;

namespace {

// For example, idPath("/keys/", 7) gives "/keys/7".
QString idPath(const char* base, qint64 id)
{
    return QString::fromLatin1(base) + QString::number(id);
}

// A text that is present but empty counts as missing. The reports use this to say whether a sealed
// field was there without sending its content.
bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The sealed item's content must be a JSON object; anything else fails (without quoting the content).
const Json& itemObject(const Json& content)
{
    if (!content.is_object())
        throw VaultItemContentError("the sealed item does not hold a JSON object");
    // The argument itself comes back, so the result is valid only while the caller keeps its Json;
    // both callers hold it in a local.
    return content;
}

// The class name of the failure in flight ("std::runtime_error", "korvane::VaultItemContentError").
QString failureKind(const std::exception_ptr& failure)
{
    const std::type_info* type = nullptr;
    // An exception_ptr cannot be inspected directly, so the failure is thrown again and caught by
    // reference.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // On a reference to a polymorphic class typeid names the class really thrown, not
        // std::exception. Type information lasts for the whole program, so the pointer stays valid
        // after the handler ends.
        type = &typeid(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
    // fails, the raw name is used below.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type->name());
}

} // namespace

// ---- keys

KeysNotifier::KeysNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault, QObject* parent)
    : StateHolder(QList<SshKey>{}, parent)
    , _api(api)
    , _reporter(reporter)
    , _vault(vault)
{}

QCoro::Task<> KeysNotifier::fetch()
{
    QPointer<KeysNotifier> self(this);
    const Json rows = co_await _api.getList(QStringLiteral("/keys"));
    if (!self)
        co_return;
    // The new list is built aside. If one row cannot be read, the exception leaves before publish
    // and the previous list stays.
    QList<SshKey> keys;
    keys.reserve(qsizetype(rows.size()));
    for (const Json& row : rows)
        keys.append(SshKey::fromJson(row));
    publish(std::move(keys));
}

// The body is taken by value because a coroutine may outlive the caller's argument. A failed
// request throws to the awaiting caller and skips the refetch.
QCoro::Task<> KeysNotifier::create(Json body)
{
    QPointer<KeysNotifier> self(this);
    co_await _api.post(QStringLiteral("/keys"), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> KeysNotifier::update(qint64 id, Json body)
{
    QPointer<KeysNotifier> self(this);
    co_await _api.put(idPath("/keys/", id), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> KeysNotifier::remove(qint64 id)
{
    QPointer<KeysNotifier> self(this);
    co_await _api.deleteResource(idPath("/keys/", id));
    if (self)
        co_await fetch();
}

QCoro::Task<SshKey> KeysNotifier::getById(qint64 id)
{
    QPointer<KeysNotifier> self(this);
    const Json row = co_await _api.get(idPath("/keys/", id));
    SshKey key = SshKey::fromJson(row);
    // Without the notifier its vault cannot be reached, so the key goes back as the service sent
    // it, possibly still sealed.
    if (!self)
        co_return key;
    co_return co_await _decryptKey(std::move(key));
}

// Gives the key back unchanged when it is not encrypted, when the vault is locked or when opening
// fails. A caller that needs the private key must therefore check for a key that is still sealed,
// as TabsNotifier does.
QCoro::Task<SshKey> KeysNotifier::_decryptKey(SshKey key)
{
    if (!key.encrypted() || !_vault.isUnlocked())
        co_return key;
    QPointer<KeysNotifier> self(this);
    // Set only by the handler. Success returns from inside the try, so the code after it runs for
    // failures alone.
    std::exception_ptr failure;
    try {
        const Json content = co_await _vault.openItem(*key.encryptedBlob, *key.encryptedKey, *key.nonce);
        const Json& item = itemObject(content);
        // The opened texts go into a copy, so a field that fails to read leaves the original key
        // untouched for the fallback return.
        SshKey opened = key;
        opened.privateKey = optionalText(item, "private_key");
        opened.passphrase = optionalText(item, "passphrase");
        co_return opened;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _reporter.captureCaught(failure, QStringLiteral("vault"), QStringLiteral("keys.decryptKey"), {},
                                {{QStringLiteral("key_id"), key.id},
                                 {QStringLiteral("is_team_key"), key.isTeamKey},
                                 {QStringLiteral("has_encrypted_blob"), nonEmpty(key.encryptedBlob)},
                                 {QStringLiteral("has_nonce"), nonEmpty(key.nonce)},
                                 {QStringLiteral("has_encrypted_key"), nonEmpty(key.encryptedKey)}});
    co_return key;
}

// ---- snippets

SnippetsNotifier::SnippetsNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault, QObject* parent)
    : StateHolder(QList<Snippet>{}, parent)
    , _api(api)
    , _reporter(reporter)
    , _vault(vault)
{}

QCoro::Task<> SnippetsNotifier::fetch()
{
    QPointer<SnippetsNotifier> self(this);
    const Json rows = co_await _api.getList(QStringLiteral("/snippets"));
    if (!self)
        co_return;
    QList<Snippet> read;
    read.reserve(qsizetype(rows.size()));
    for (const Json& row : rows)
        read.append(Snippet::fromJson(row));
    // Tasks start at once: every snippet is being opened before the first is awaited.
    std::vector<QCoro::Task<Snippet>> opening;
    opening.reserve(size_t(read.size()));
    // Each task receives its own copy of the snippet, so it does not depend on the list it was
    // started from.
    for (const Snippet& snippet : read)
        opening.push_back(_decryptSnippet(snippet));
    QList<Snippet> snippets;
    snippets.reserve(read.size());
    // Results are collected in list order, whichever task ends first. One snippet that fails to
    // open does not end the loop, because its task returns a record with an error.
    for (auto& task : opening)
        snippets.append(co_await std::move(task));
    if (!self)
        co_return;
    publish(std::move(snippets));
}

QCoro::Task<> SnippetsNotifier::create(Json body)
{
    QPointer<SnippetsNotifier> self(this);
    co_await _api.post(QStringLiteral("/snippets"), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> SnippetsNotifier::update(qint64 id, Json body)
{
    QPointer<SnippetsNotifier> self(this);
    co_await _api.put(idPath("/snippets/", id), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> SnippetsNotifier::remove(qint64 id)
{
    QPointer<SnippetsNotifier> self(this);
    co_await _api.deleteResource(idPath("/snippets/", id));
    if (self)
        co_await fetch();
}

QCoro::Task<> SnippetsNotifier::duplicate(qint64 id)
{
    // Points into the published list, which a publish replaces. Everything needed from it is
    // therefore copied into the body before the first wait.
    const Snippet* found = nullptr;
    for (const Snippet& snippet : state())
        if (snippet.id == id)
            found = &snippet;
    if (!found)
        throw RecordNotFoundError("No snippet with id " + std::to_string(id) + " in the list");
    Json body = found->toJson();
    // A snippet named "Deploy" is posted as "Deploy (Copy)".
    body["name"] = (found->name + QStringLiteral(" (Copy)")).toStdString();
    // The list may hold the opened texts of a sealed snippet. Setting both fields to null keeps
    // that clear text out of the request.
    if (found->encrypted()) {
        body["command"] = nullptr;
        body["description"] = nullptr;
    }
    QPointer<SnippetsNotifier> self(this);
    co_await _api.post(QStringLiteral("/snippets"), std::move(body));
    if (self)
        co_await fetch();
}

Snippet SnippetsNotifier::_withDecryptError(Snippet snippet, QString error)
{
    snippet.decryptError = std::move(error);
    return snippet;
}

// The outcome is told through decryptError: "vault_locked" when the vault is locked, the class
// name of the failure when opening fails, such as "korvane::VaultItemContentError", and nothing
// after success. An unsealed snippet passes through as it is.
QCoro::Task<Snippet> SnippetsNotifier::_decryptSnippet(Snippet snippet)
{
    if (!snippet.encrypted())
        co_return snippet;
    if (!_vault.isUnlocked())
        co_return _withDecryptError(std::move(snippet), QStringLiteral("vault_locked"));
    QPointer<SnippetsNotifier> self(this);
    std::exception_ptr failure;
    try {
        const Json content =
            co_await _vault.openItem(*snippet.encryptedBlob, *snippet.encryptedSnippetKey, *snippet.nonce);
        const Json& item = itemObject(content);
        Snippet opened = snippet;
        // A missing command becomes an empty text, whereas a missing description stays absent.
        opened.command = optionalText(item, "command").value_or(QString());
        opened.description = optionalText(item, "description");
        opened.decryptError = std::nullopt;
        co_return opened;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _reporter.captureCaught(failure, QStringLiteral("vault"), QStringLiteral("snippets.decryptSnippet"), {},
                                {{QStringLiteral("snippet_id"), snippet.id},
                                 {QStringLiteral("is_team_snippet"), snippet.isTeamSnippet},
                                 {QStringLiteral("has_encrypted_blob"), nonEmpty(snippet.encryptedBlob)},
                                 {QStringLiteral("has_nonce"), nonEmpty(snippet.nonce)},
                                 {QStringLiteral("has_encrypted_key"), nonEmpty(snippet.encryptedSnippetKey)}});
    co_return _withDecryptError(std::move(snippet), failureKind(failure));
}

} // namespace korvane
