/*
 * Loads the assistant's provider settings, opens the sealed API keys through the vault and
 * publishes them as one state, which the message and model requests then use. The holder owns the
 * opened keys: a state that is replaced has its keys wiped, and so have the keys of a load that is
 * not published. A lock, a swapped key pair or a new session calls clear(), which raises
 * _generation; a waiting load compares that number when it resumes and gives up if it has moved.
 */
#include "providers/assistant/AiAgentNotifier.h"

#include "models/JsonFields.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"
#include "services/assistant/AiProviderClient.h"

#include <QPointer>

namespace korvane {

using namespace json_fields;

namespace {

const QString kFeature = QStringLiteral("ai_agent");

// Compares owners, not addresses. The weak pointer keeps the old control block alive even after
// the pair is gone, so a new pair that happens to land at the freed address is still told apart.
bool samePair(const std::weak_ptr<VaultKeyPair>& a, const std::shared_ptr<VaultKeyPair>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// The sealed parts of one provider entry: each text, none when absent or null (another type fails the load).
struct SealedConfig {
    std::optional<QString> blob;
    std::optional<QString> nonce;
    std::optional<QString> key;

    // An empty text counts as missing, the same as an absent or null one.
    bool complete() const { return blob && !blob->isEmpty() && nonce && !nonce->isEmpty() && key && !key->isEmpty(); }
};

} // namespace

AiAgentNotifier::AiAgentNotifier(Dependencies deps, QObject* parent)
    : StateHolder<AiAgentState>(AiAgentState{}, parent)
    , _deps(deps)
{
    if (_deps.vaultState) {
        _vaultPair = _deps.vaultState->state().keyPair;
        // Kept beside the weak pointer because an expired or empty pointer cannot tell whether a
        // pair was held; with it, a first unlock is not taken for a replacement.
        _vaultHeldPair = !_deps.vaultState->state().isLocked();
        _deps.vaultState->watch(this, [this](const VaultState& vault) {
            // Worked out before the two fields are overwritten, as it compares the old pair with
            // the new one.
            const bool replaced = _vaultHeldPair && vault.keyPair && !samePair(_vaultPair, vault.keyPair);
            _vaultPair = vault.keyPair;
            _vaultHeldPair = vault.keyPair != nullptr;
            // Locked, or another pair in place of the one the keys were opened with. An unlock clears nothing:
            // the panel loads on it.
            if (vault.isLocked() || replaced)
                clear();
        });
    }
    if (_deps.auth) {
        _authSession = _deps.auth->session();
        _deps.auth->watch(this, [this](const AuthState&) {
            const quint64 session = _deps.auth->session();
            // The auth state also changes within a session; clearing then would throw away keys
            // that are still wanted.
            if (session == _authSession)
                return;
            _authSession = session;
            clear();
        });
    }
}

AiAgentNotifier::~AiAgentNotifier()
{
    _wipe(state().configs);
}

void AiAgentNotifier::_wipe(const std::array<AiProviderConfig, 3>& configs) noexcept
{
    for (const AiProviderConfig& config : configs)
        if (config.secretKey)
            config.secretKey->wipe();
}

// The snapshot holds the old state past the publish, so its keys can still be reached afterwards.
// They are wiped last, once watchers have the new state.
void AiAgentNotifier::_replace(AiAgentState next)
{
    const std::shared_ptr<const AiAgentState> previous = snapshot();
    publish(std::move(next));
    _wipe(previous->configs);
}

void AiAgentNotifier::clear()
{
    // A load that began at generation 4 finds 5 when it resumes, returns without publishing, and
    // its guard wipes what it had opened.
    ++_generation;
    _replace(AiAgentState{});
}

QCoro::Task<> AiAgentNotifier::load()
{
    QPointer<AiAgentNotifier> self(this);
    const quint64 generation = _generation;
    // Still wanted: the holder exists and nothing cleared it since the load began.
    const auto current = [&self, this, generation] { return self && _generation == generation; };

    // Filled in step by step and invisible to watchers until the end, so a half-read set of
    // providers is never published.
    AiAgentState next;
    // Every key this load opens is wiped unless it is published.
    struct WipeUnlessPublished {
        AiAgentState& state;
        bool published = false;
        ~WipeUnlessPublished()
        {
            if (!published)
                _wipe(state.configs);
        }
    } guard{next};

    SentryReporter& reporter = _deps.reporter;
    const Caught caught = co_await catchAndReport(
        reporter, kFeature, QStringLiteral("aiAgent.loadSettings"), this, [&]() -> QCoro::Task<> {
            const Json settings = co_await _deps.api.get(QStringLiteral("/ai/settings"));
            if (!current())
                co_return;
            const Json effectiveBody = co_await _deps.api.get(QStringLiteral("/ai/effective-settings"));
            if (!current())
                co_return;
            const AiEffectiveSettings effective = AiEffectiveSettings::fromJson(effectiveBody);
            next.preferences = effective.preferences;
            next.skills = effective.skills;
            next.limits = effective.limits;
            next.activeProvider = effective.preferences.activeProvider;

            // A body that is not an object, or has no such array, means no entries; the load goes
            // on with the preferences alone.
            const Json* entries = settings.is_object() ? find(settings, "provider_settings") : nullptr;
            if (entries && entries->is_array()) {
                for (const Json& entry : *entries) {
                    if (!entry.is_object())
                        continue;
                    const AiProviderType provider = aiProviderFromId(optionalText(entry, "provider"));
                    // Anything but a literal true, such as a missing field or a text, skips the
                    // entry and leaves the provider at its default.
                    if (!isLiteralTrue(entry, "api_key_configured"))
                        continue;
                    AiProviderConfig& config = next.config(provider);
                    config = config.copyWith(true);
                    const SealedConfig sealed{optionalText(entry, "encrypted_config"), optionalText(entry, "nonce"),
                                              optionalText(entry, "encrypted_key")};
                    if (!sealed.complete()) {
                        config = config.copyWith(std::nullopt, QStringLiteral("missing_encrypted_config"));
                        continue;
                    }
                    // Asked for each entry, since the vault may lock while an earlier entry is
                    // being opened. The entry is then marked and the loop goes on.
                    if (!_deps.vault.isUnlocked()) {
                        config = config.copyWith(std::nullopt, QStringLiteral("vault_locked"));
                        continue;
                    }
                    // Caught per entry and apart from the outer catch, so one key that will not
                    // open marks its own provider and the others still load.
                    const Caught unsealed = co_await settle([&]() -> QCoro::Task<> {
                        Json item = co_await _deps.vault.openItem(*sealed.blob, *sealed.key, *sealed.nonce);
                        AiProviderConfig opened = AiProviderConfig::fromSecretJson(provider, item);
                        // The key was opened during a wait and is not part of `next` yet, so the
                        // guard would miss it; it has to be wiped here.
                        if (!current()) {
                            if (opened.secretKey)
                                opened.secretKey->wipe();
                            co_return;
                        }
                        // Two entries can name the same provider. The later one takes the place of
                        // the earlier, whose key would otherwise be dropped unwiped.
                        if (config.secretKey)
                            config.secretKey->wipe();
                        config = std::move(opened);
                    }());
                    // A load that is no longer wanted reports nothing of the keys it opened.
                    if (!current())
                        co_return;
                    if (unsealed) {
                        reporter.captureCaught(unsealed.failure, kFeature,
                                               QStringLiteral("aiAgent.decryptProviderConfig"), {},
                                               SentryContext{{QStringLiteral("provider"), aiProviderId(provider)}});
                        config = config.copyWith(std::nullopt, QStringLiteral("decrypt_failed"));
                    }
                }
            }

            const QString defaultModel = next.preferences.defaultModel.trimmed();
            if (!defaultModel.isEmpty()) {
                // Goes to the preferred provider, before the fallback below; a provider chosen
                // there keeps its own model.
                AiProviderConfig& active = next.config(next.preferences.activeProvider);
                active = active.copyWith(std::nullopt, std::nullopt, defaultModel);
            }

            // If the preferred provider is not configured, the first configured one in the order
            // of kAiProviderTypes takes over. With none configured, `chosen` stays equal and
            // nothing is saved.
            if (!next.config(next.activeProvider).backendConfigured) {
                AiProviderType chosen = next.activeProvider;
                for (AiProviderType provider : kAiProviderTypes) {
                    if (next.config(provider).backendConfigured) {
                        chosen = provider;
                        break;
                    }
                }
                if (chosen != next.activeProvider) {
                    next.activeProvider = chosen;
                    next.preferences = next.preferences.copyWith(chosen, next.config(chosen).effectiveModel());
                    // The load does not wait for the save, so the fallback can be used at once,
                    // whether or not the server accepts it.
                    runDetached(reporter, kFeature, QStringLiteral("aiAgent.saveFallbackProviderPreference"),
                                _deps.api.put(QStringLiteral("/ai/preferences"), next.preferences.toApiJson()),
                                SentryContext{{QStringLiteral("provider"), aiProviderId(chosen)}});
                }
            }

            // From here the keys belong to the published state, and _replace, clear() or the
            // destructor wipes them.
            guard.published = true;
            _replace(std::move(next));
        });
    // A load that was cleared or lost its holder leaves the state alone: clear() has already
    // emptied it, and a newer load may have filled it since.
    if (!caught || !current())
        co_return;
    // Nothing of an earlier load stays usable after a failed one.
    _replace(AiAgentState{});
}

QCoro::Task<QString> AiAgentNotifier::sendMessage(std::vector<AiAgentMessage> history, QString model, QString prompt,
                                                  std::optional<TerminalAiContext> context)
{
    // Thrown inside the coroutine, so the caller meets it when awaiting the task, not at the call
    // itself.
    if (!_deps.providers)
        throw std::logic_error("the assistant has no provider client");
    // A copy: a clear may publish while the request waits.
    co_return co_await _deps.providers->sendMessage(state(), std::move(history), std::move(model), std::move(prompt),
                                                    std::move(context));
}

QCoro::Task<QStringList> AiAgentNotifier::loadModelsForActiveProvider()
{
    if (!_deps.providers)
        throw std::logic_error("the assistant has no provider client");
    co_return co_await _deps.providers->loadModelsForActiveProvider(state());
}

} // namespace korvane
