#pragma once

#include "models/Host.h"
#include "models/TerminalAiState.h"

#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class VaultItemOpener;

// A conversation restored from the account service.
struct AiConversationHistory {
    QString id;
    std::optional<QString> model;
    std::vector<AiAgentMessage> messages; // opened, in the service's order
};

// A tab's assistant conversation kept on the account service (when the account's memoryEnabled is on). Every
// message travels and is stored only as a vault item {"content": text} sealed to the vault's own public key.
// Holds no state between calls; its dependencies are read at each call. Failures reach the caller: the REST client's
// errors, the vault's opening failures, and AiStateError ("Bad state: ...") for a locked vault.
// UI thread only; its dependencies must outlive the service.
class AiHistoryService {
public:
    struct Dependencies {
        ApiService& api;
        VaultItemOpener& vault;
    };

    explicit AiHistoryService(Dependencies deps)
        : _deps(deps)
    {}

    // GET "/ai/conversations/latest" with one query parameter: "terminal_session_id" when the session id is
    // non-empty, else "tab_id" when the tab id is non-empty, else "host_id" for a host id above 0; none of
    // them: none without a request. None when the answer's "conversation" is not an object. A "messages" list
    // needs the unlocked vault ("Unlock your vault before loading AI history."); an element missing any part of
    // its sealed triple is skipped, one that does not open fails the load.
    QCoro::Task<std::optional<AiConversationHistory>> loadLatestConversation(Host host, QString tabId,
                                                                             std::optional<QString> sessionId);

    // POST "/ai/conversations" {"host_id" (null below 1), "workspace_id", "terminal_session_id", "tab_id",
    // "provider", "model", "title" (the host's label), "host_context"}; the new conversation's id as text.
    QCoro::Task<QString> createConversation(Host host, QString model, QString providerId, QString tabId,
                                            std::optional<TerminalAiContext> context, std::optional<QString> sessionId,
                                            std::optional<qint64> workspaceId);

    // Seals {"content": text} for the vault ("Unlock your vault before saving AI history." before any request
    // when it is locked) and POSTs "/ai/conversations/<id>/messages" {"role", "encrypted_content", "nonce",
    // "encrypted_key", "status", "token_count": null}.
    QCoro::Task<> saveMessage(QString content, QString conversationId, QString role, QString status);

    // DELETE "/ai/conversations/<id>".
    QCoro::Task<> clearConversation(QString conversationId);

    // A message made on this device: id = microseconds since the epoch + "-" + role. No request.
    static AiAgentMessage localMessage(const QString& content, const QString& role);

    static constexpr char kLoadLockedText[] = "Unlock your vault before loading AI history.";
    static constexpr char kSaveLockedText[] = "Unlock your vault before saving AI history.";

private:
    Dependencies _deps;
};

} // namespace korvane
