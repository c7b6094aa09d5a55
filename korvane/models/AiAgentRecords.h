#pragma once

#include "models/GuardedBytes.h"
#include "models/TerminalAiState.h"
#include "utils/Json.h"

#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace korvane {

// The assistant's settings as the account service keeps them: one configuration per provider (its secret part
// stored only as a vault item), the account's preferences, the skills and the context limits. Read by the
// settings holder (AiAgentNotifier), the provider clients and prompt composition. Values, replaced whole.

// ---- providers and access modes

// The providers in the order of the fallback choice.
enum class AiProviderType {
    gemini,
    openai,
    ollama,
};
inline constexpr std::array<AiProviderType, 3> kAiProviderTypes{AiProviderType::gemini, AiProviderType::openai,
                                                                AiProviderType::ollama};

// The wire id: "gemini", "openai", "ollama".
QString aiProviderId(AiProviderType provider);
// The display name: "Gemini", "OpenAI", "Ollama".
QString aiProviderLabel(AiProviderType provider);
// The provider whose wire id equals the text exactly; any other text, and none, gives gemini.
AiProviderType aiProviderFromId(const std::optional<QString>& id);
// The model used when a configuration names none: "gemini-flash-latest", "gpt-4o-mini", "llama3.2".
QString aiProviderDefaultModel(AiProviderType provider);

// The Ollama server used when a configuration names none: plain HTTP to this computer, port 11434.
inline constexpr char kAiOllamaDefaultEndpoint[] = "http://127.0.0.1:11434";

// AiAccessMode (models/TerminalAiState.h) on the wire: "ask_for_approval", "approve_for_me", "full_access".
QString aiAccessModeValue(AiAccessMode mode);
// "Ask for approval", "Approve for me", "Full access".
QString aiAccessModeLabel(AiAccessMode mode);
// The mode whose wire value equals the text exactly; anything else gives askForApproval.
AiAccessMode aiAccessModeFromValue(const std::optional<QString>& value);

// ---- one provider's configuration

// An API key opened from the vault, kept in guarded memory. The copies of a configuration share it; wipe()
// releases it for every one of them at once, after which it reads empty. The settings holder wipes the keys it
// opened when it clears its state (sign-out, another user, vault lock, a failed load) and when a newer load
// replaces them. Never logged, never part of an exception text.
class AiApiKey {
public:
    // Copies `text` into guarded memory and wipes `text`.
    explicit AiApiKey(QString& text);
    AiApiKey(const AiApiKey&) = delete;
    AiApiKey& operator=(const AiApiKey&) = delete;

    // The key as text, empty once wiped. The caller wipes its copy (secureWipe) when done with it.
    QString reveal() const;
    // The trimmed key is empty (also once wiped).
    bool isBlank() const;
    void wipe() noexcept;

private:
    std::optional<GuardedBytes> _bytes; // UTF-8; none when the key was empty or is wiped
};

// The configuration of one provider on this device.
struct AiProviderConfig {
    AiProviderType provider = AiProviderType::gemini;
    // From the opened vault item's "api_key"; none when there is none. Read it with apiKey().
    std::shared_ptr<AiApiKey> secretKey;
    // From the opened vault item's "endpoint_url" (used by Ollama); empty when none.
    QString endpointUrl;
    // From the opened vault item's "model", or the account's default model; empty when none.
    QString model;
    // The account service reports a key configured for this provider.
    bool backendConfigured = false;
    // Empty, or "missing_encrypted_config", "vault_locked", "decrypt_failed".
    QString decryptError;

    // The API key as text; empty when there is none or it has been wiped. The caller wipes its copy.
    QString apiKey() const;
    // The configuration can be used on this device: the trimmed endpointUrl is non-empty for Ollama, the
    // trimmed API key (not wiped) for Gemini and OpenAI.
    bool isUsable() const;
    // The trimmed model when non-empty, else the provider's default model.
    QString effectiveModel() const;
    // The trimmed endpointUrl when non-empty, else kAiOllamaDefaultEndpoint.
    QString effectiveEndpoint() const;

    // All texts empty, no key, not configured, no error.
    static AiProviderConfig unconfigured(AiProviderType provider);
    // From the opened vault item {"api_key", "endpoint_url", "model"} (each empty when absent or null; a value
    // of another type fails with JsonTypeError); backendConfigured true, no error. The key's text in `item` is
    // wiped.
    static AiProviderConfig fromSecretJson(AiProviderType provider, Json& item);
    // A copy with the given fields replaced (the key is shared, not copied).
    AiProviderConfig copyWith(std::optional<bool> backendConfigured, std::optional<QString> decryptError = std::nullopt,
                              std::optional<QString> model = std::nullopt) const;
};

// ---- preferences, limits, skills

// The account's assistant preferences (the "preferences" of GET "/ai/effective-settings").
struct AiAgentPreferences {
    AiProviderType activeProvider = AiProviderType::gemini;
    QString defaultModel;
    // A wire value of AiAccessMode, as the service sent it.
    QString defaultPermissionMode = QStringLiteral("ask_for_approval");
    // Keep the conversation history on the account service.
    bool memoryEnabled = false;
    // Only read and written back.
    int historyRetentionDays = 30;
    // Which kinds of terminal context a prompt may carry (e.g. "host_metadata"); always a JSON object.
    Json contextConfig = Json::object();

    // None gives every default. "default_permission_mode" (when present and not null), else "default_access_mode",
    // else "ask_for_approval"; the retention's text form parsed as a decimal integer, else 30; "context_config"
    // when it is an object, else empty. A text key holding another type fails with JsonTypeError.
    static AiAgentPreferences fromJson(const Json* object);
    // The body of PUT "/ai/preferences": "active_provider", "default_model", "default_permission_mode",
    // "default_access_mode" (the same value), "memory_enabled", "history_retention_days", "context_config".
    Json toApiJson() const;
    // Whether a prompt may carry the kind of context `key` ("host_metadata", "terminal_output",
    // "recent_commands"): only the JSON value false turns it off (missing, null, 0 and "false" allow it).
    static bool contextAllowed(const Json& contextConfig, const char* key);
    bool contextAllowed(const char* key) const { return contextAllowed(contextConfig, key); }
    AiAgentPreferences copyWith(AiProviderType activeProvider,
                                std::optional<QString> defaultModel = std::nullopt) const;

    bool operator==(const AiAgentPreferences&) const = default;
};

// How much of the terminal a prompt carries.
struct AiAgentLimits {
    int maxTerminalOutputLines = 200;
    int maxRecentCommands = 20;

    // None gives the defaults; each value's text form parsed as a decimal integer, else its default. No bounds.
    static AiAgentLimits fromJson(const Json* object);

    bool operator==(const AiAgentLimits&) const = default;
};

// A skill defined on the account service.
struct AiAgentSkill {
    qint64 id = 0;
    QString name = QStringLiteral("Untitled skill");
    QString slug;
    QString description;
    QString skillType = QStringLiteral("prompt");
    QString promptTemplate;
    QString permissionLevel = QStringLiteral("read_only");
    QString riskLevel = QStringLiteral("safe");
    bool enabled = true;     // false only for the JSON value false
    bool userEnabled = true; // false only for the JSON value false

    // Enabled for the account and the user, a "prompt" skill, and a template that is not blank.
    bool runnable() const;

    // The text keys and "permission_mode" must hold text or null (JsonTypeError otherwise); "id"'s text form
    // parsed as an integer, 0 when absent or unparseable.
    static AiAgentSkill fromJson(const Json& object);

    bool operator==(const AiAgentSkill&) const = default;
};

// The body of GET "/ai/effective-settings".
struct AiEffectiveSettings {
    AiAgentPreferences preferences;
    QList<AiAgentSkill> skills;
    AiAgentLimits limits;

    // "preferences" and "limits" read when objects, else defaults; "skills" the object elements of a list.
    static AiEffectiveSettings fromJson(const Json& body);
};

// ---- the published state

// What the settings holder publishes. Every provider always has a configuration.
struct AiAgentState {
    AiProviderType activeProvider = AiProviderType::gemini;
    // Indexed by AiProviderType; each provider unconfigured at first.
    std::array<AiProviderConfig, 3> configs{AiProviderConfig::unconfigured(AiProviderType::gemini),
                                            AiProviderConfig::unconfigured(AiProviderType::openai),
                                            AiProviderConfig::unconfigured(AiProviderType::ollama)};
    AiAgentPreferences preferences;
    QList<AiAgentSkill> skills;
    AiAgentLimits limits;

    const AiProviderConfig& config(AiProviderType provider) const { return configs[size_t(provider)]; }
    AiProviderConfig& config(AiProviderType provider) { return configs[size_t(provider)]; }
    const AiProviderConfig& activeConfig() const { return config(activeProvider); }
    // The skills whose runnable() is true, in the service's order.
    QList<AiAgentSkill> runnablePromptSkills() const;
};

} // namespace korvane
