/*
 * Carries assistant conversations between a terminal tab and the account service, as JSON through
 * the REST client, with the message text sealed and opened by the vault. createConversation
 * returns the id that saveMessage and clearConversation put into their paths, and
 * loadLatestConversation returns the id together with the opened messages. Nothing is remembered
 * between calls, so the caller has to keep that id. Loading a message list and saving a message
 * need an unlocked vault, while creating and clearing a conversation do not consult it. Failures
 * are thrown to whoever awaits the call.
 */
#include "providers/assistant/AiHistoryService.h"

#include "models/JsonFields.h"
#include "services/ApiService.h"
#include "services/VaultItemOpener.h"
#include "services/assistant/AiStateError.h"

#include <QUrl>

#include <chrono>

namespace korvane {

using namespace json_fields;

namespace {

// An id of the service placed in a path: one segment, whatever it holds.
QString segment(const QString& id)
{
    // Percent-encoding covers "/", "?" and "&" too, so "a/b" becomes "a%2Fb" and cannot change the
    // path or add a query parameter. The encoded bytes are plain ASCII, which makes the Latin-1
    // conversion lossless.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Only an absent text becomes null; a present but empty one is sent as "".
Json textOrNull(const std::optional<QString>& text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

} // namespace

QCoro::Task<std::optional<AiConversationHistory>>
AiHistoryService::loadLatestConversation(Host host, QString tabId, std::optional<QString> sessionId)
{
    QString query;
    if (sessionId && !sessionId->isEmpty())
        query = QStringLiteral("terminal_session_id=") + segment(*sessionId);
    else if (!tabId.isEmpty())
        query = QStringLiteral("tab_id=") + segment(tabId);
    else if (host.id > 0)
        query = QStringLiteral("host_id=") + QString::number(host.id);
    else
        co_return std::nullopt;

    const Json answer = co_await _deps.api.get(QStringLiteral("/ai/conversations/latest?") + query);
    const Json* conversation = find(answer, "conversation");
    if (!conversation || !conversation->is_object())
        co_return std::nullopt;

    // textForm turns the id into text, the form in which the other methods take it. Without an id
    // the history keeps an empty one.
    AiConversationHistory history;
    const Json* id = find(*conversation, "id");
    history.id = id ? textForm(*id) : QString();
    if (std::optional<QString> model = lenientText(*conversation, "model"))
        history.model = std::move(*model);

    const Json* messages = find(answer, "messages");
    if (messages && messages->is_array()) {
        // The vault is asked only once the answer holds a message list, so a conversation without
        // one can be restored while the vault is locked. With a list the lock fails the load, even
        // if the list is empty.
        if (!_deps.vault.isUnlocked())
            throw AiStateError(QString::fromLatin1(kLoadLockedText));
        for (const Json& element : *messages) {
            if (!element.is_object())
                continue;
            const std::optional<QString> blob = optionalText(element, "encrypted_content");
            const std::optional<QString> nonce = optionalText(element, "nonce");
            const std::optional<QString> key = optionalText(element, "encrypted_key");
            if (!blob || !nonce || !key)
                continue;
            // The items are opened one after another, which keeps the messages in the service's
            // order. An exception here leaves the coroutine, so the caller never gets a partial
            // history.
            const Json item = co_await _deps.vault.openItem(*blob, *key, *nonce);
            AiAgentMessage message;
            const Json* messageId = find(element, "id");
            message.id = messageId ? textForm(*messageId) : QString();
            // An element without a role is shown as the assistant's.
            message.role = optionalText(element, "role").value_or(QStringLiteral("assistant"));
            // An opened item must be an object, or the whole load fails. A missing "content" is
            // milder and gives an empty message.
            if (!item.is_object())
                throw JsonTypeError(QStringLiteral("A stored message is not an object"));
            message.content = optionalText(item, "content").value_or(QString());
            history.messages.push_back(std::move(message));
        }
    }
    co_return history;
}

QCoro::Task<QString> AiHistoryService::createConversation(Host host, QString model, QString providerId, QString tabId,
                                                          std::optional<TerminalAiContext> context,
                                                          std::optional<QString> sessionId,
                                                          std::optional<qint64> workspaceId)
{
    Json body = Json::object();
    body["host_id"] = host.id >= 1 ? Json(host.id) : Json(nullptr);
    body["workspace_id"] = workspaceId ? Json(*workspaceId) : Json(nullptr);
    body["terminal_session_id"] = textOrNull(sessionId);
    body["tab_id"] = tabId.toStdString();
    body["provider"] = providerId.toStdString();
    body["model"] = model.toStdString();
    body["title"] = host.label.toStdString();
    body["host_context"] = context ? context->toJson() : Json(nullptr);
    const Json answer = co_await _deps.api.post(QStringLiteral("/ai/conversations"), std::move(body));
    const Json* id = find(answer, "id");
    // Without an id no message could be saved to the new conversation, so its absence is an error
    // and not an empty result.
    if (!id)
        throw JsonTypeError(QStringLiteral("Field \"id\" is missing"));
    co_return textForm(*id);
}

QCoro::Task<> AiHistoryService::saveMessage(QString content, QString conversationId, QString role, QString status)
{
    if (!_deps.vault.isUnlocked())
        throw AiStateError(QString::fromLatin1(kSaveLockedText));
    // Only the content is sealed. The role and the status travel in the clear beside it.
    Json item = Json::object();
    item["content"] = content.toStdString();
    SealedItem sealed;
    try {
        sealed = co_await _deps.vault.sealItem(std::move(item));
    } catch (const VaultLockedError&) {
        // Locked while the cryptography was starting: the same answer as a vault locked from the start.
        throw AiStateError(QString::fromLatin1(kSaveLockedText));
    }
    Json body = Json::object();
    body["role"] = role.toStdString();
    body["encrypted_content"] = sealed.blob.value_or(QString()).toStdString();
    body["nonce"] = sealed.nonce.value_or(QString()).toStdString();
    body["encrypted_key"] = sealed.key.value_or(QString()).toStdString();
    body["status"] = status.toStdString();
    body["token_count"] = nullptr;
    co_await _deps.api.post(
        QStringLiteral("/ai/conversations/") + segment(conversationId) + QStringLiteral("/messages"), std::move(body));
}

QCoro::Task<> AiHistoryService::clearConversation(QString conversationId)
{
    co_await _deps.api.deleteResource(QStringLiteral("/ai/conversations/") + segment(conversationId));
}

AiAgentMessage AiHistoryService::localMessage(const QString& content, const QString& role)
{
    // The role in the id keeps a question and its answer apart even if both are made within the
    // same microsecond.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return AiAgentMessage{QString::number(micros) + QLatin1Char('-') + role, role, content};
}

} // namespace korvane
