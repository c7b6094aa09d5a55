#pragma once

#include "models/AiAgentRecords.h"
#include "providers/state/StateHolder.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace korvane {

class AiProviderClient;
class ApiService;
class AuthNotifier;
class SentryReporter;
class VaultItemOpener;
class VaultKeyPair;
class VaultNotifier;

// The assistant's settings for the signed-in account, one holder for the whole application: the provider
// configurations with their items opened through the vault, the preferences, the skills and the limits
// (AiAgentState). It starts unconfigured; load() replaces the state whole.
//
// The opened API keys belong to the account and the unlocked vault that opened them. The holder publishes the
// unconfigured state and wipes every key it opened (AiApiKey::wipe, which empties every copy of a
// configuration at once) when the vault locks, when its key pair is replaced, when a session ends or another
// user signs in, and when a load fails; a load that was running then ends without publishing. A load that
// succeeds wipes the keys of the state it replaces. UI thread only; its dependencies must outlive it.
class AiAgentNotifier : public StateHolder<AiAgentState> {
    Q_OBJECT
public:
    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
        // Opens the provider items with the unlocked pair.
        VaultItemOpener& vault;
        // Watched for locks and replaced key pairs; none: only sign-in changes and failures clear.
        VaultNotifier* vaultState = nullptr;
        // Watched for the end of a session and a change of user; none: not watched.
        AuthNotifier* auth = nullptr;
        // Reaches the model providers for sendMessage and loadModelsForActiveProvider; none: they fail.
        AiProviderClient* providers = nullptr;
    };

    explicit AiAgentNotifier(Dependencies deps, QObject* parent = nullptr);
    ~AiAgentNotifier() override;

    // GET "/ai/settings", then "/ai/effective-settings"; opens every configured provider's item ("vault_locked"
    // while the vault is locked, "missing_encrypted_config" for an incomplete item, "decrypt_failed", reported
    // as "ai_agent" / "aiAgent.decryptProviderConfig", when it does not open); sets the account's default
    // model on the active provider; when the active provider is not configured on the service, falls back to
    // the first configured one in the order gemini, openai, ollama and saves that choice with one PUT
    // "/ai/preferences" that is not awaited (a failure is reported as "aiAgent.saveFallbackProviderPreference").
    // Publishes the new state. Any other failure is reported ("ai_agent" / "aiAgent.loadSettings") and
    // publishes the unconfigured state. Never fails.
    QCoro::Task<> load();

    // Publishes the unconfigured state and wipes the opened keys; a running load ends without publishing.
    void clear();

    // Sends `prompt` to the active provider of the published state and gives the reply text (possibly empty);
    // `history` oldest first, a blank `model` for the configuration's own. Failures as AiProviderClient says.
    QCoro::Task<QString> sendMessage(std::vector<AiAgentMessage> history, QString model, QString prompt,
                                     std::optional<TerminalAiContext> context);
    // The models the active provider offers; never empty. Fails only when no answer came.
    QCoro::Task<QStringList> loadModelsForActiveProvider();

private:
    // Wipes the keys of `configs`.
    static void _wipe(const std::array<AiProviderConfig, 3>& configs) noexcept;
    // Publishes `next` and wipes the keys of the state it replaces.
    void _replace(AiAgentState next);

    Dependencies _deps;
    // Raised by clear(): a load that started under another value publishes nothing.
    quint64 _generation = 0;
    quint64 _authSession = 0;
    std::weak_ptr<VaultKeyPair> _vaultPair; // the key pair the vault held at its last change
    bool _vaultHeldPair = false;
};

} // namespace korvane
