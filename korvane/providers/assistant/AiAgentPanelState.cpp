/*
 * Keeps what the assistant panel of one terminal tab shows and carries out its actions against the
 * settings holder, the history service and the tab list. The conversation is held twice, in the
 * panel's own state and in the tab's record; an exchange writes to both, and the tab's copy still
 * gets the answer when the panel is destroyed during the wait. start() goes through settings,
 * default access mode, history and models in that order, since later steps read what earlier ones
 * settled. Coroutines that use the panel after a wait hold a QPointer to it and check it first.
 */
#include "providers/assistant/AiAgentPanelState.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/assistant/AiAgentNotifier.h"
#include "providers/assistant/AiHistoryService.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/WebPortalService.h"
#include "services/assistant/AiStateError.h"

#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <stdexcept>

namespace korvane {

namespace {

// Groups the panel's failure reports and breadcrumbs; the operation name given beside it tells
// them apart.
const QString kFeature = QStringLiteral("ai_agent");

// An absent text and an empty one count the same. Nothing is trimmed, so a text of blanks counts
// as present.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

// Takes over what the tab already holds and subscribes to changes; it asks no service for
// anything, which is left to start().
AiAgentPanelState::AiAgentPanelState(Dependencies deps, QString tabId, AiAgentPanelUi& ui, AiAgentPanelHooks hooks,
                                     QObject* parent)
    : StateHolder<AiAgentPanelData>(AiAgentPanelData{}, parent)
    , _deps(deps)
    , _tabId(std::move(tabId))
    , _ui(ui)
    , _hooks(std::move(hooks))
{
    // A tab with a conversation shows it at once, and _loadHistory then leaves the service alone
    // because the panel is no longer empty.
    if (const std::optional<TerminalTab> t = tab()) {
        AiAgentPanelData first;
        first.messages = t->aiState.messages;
        publish(std::move(first));
    }
    // Both remembered values are set before the connections, so the first change is compared with
    // the situation at construction. A vault that is already unlocked here is not a new unlock and
    // causes no load.
    _lastProvider = _deps.agent.state().activeProvider;
    _vaultWasUnlocked = _deps.vault && !_deps.vault->state().isLocked();
    connect(&_deps.tabs, &StateHolderBase::changed, this, &AiAgentPanelState::_followTab);
    connect(&_deps.agent, &StateHolderBase::changed, this, &AiAgentPanelState::_followSettings);
    if (_deps.vault)
        connect(_deps.vault, &StateHolderBase::changed, this, &AiAgentPanelState::_followVault);
}

AiAgentPanelState::~AiAgentPanelState() = default;

// Gives a copy, so it stays valid across a wait while the list changes, but it can be out of date
// by then; code that needs the current record looks it up again. Empty once the tab is closed.
std::optional<TerminalTab> AiAgentPanelState::tab() const
{
    for (const TerminalTab& t : _deps.tabs.state().tabs)
        if (t.id == _tabId)
            return t;
    return std::nullopt;
}

// ---- following the tab, the settings and the vault

void AiAgentPanelState::_followTab()
{
    // Only a longer list is taken over. With 3 messages in the panel, a tab holding 3 or fewer
    // changes nothing and one holding 4 replaces the panel's list. A tab that was emptied is
    // therefore not followed, and _clearHistory empties the panel itself.
    const std::optional<TerminalTab> t = tab();
    if (!t || t->aiState.messages.size() <= state().messages.size())
        return;
    _update([&](AiAgentPanelData& d) { d.messages = t->aiState.messages; });
    _ui.scrollLater();
}

void AiAgentPanelState::_followSettings()
{
    // The holder signals every change of its state, but the model list depends here on the
    // provider alone, so changes that keep the provider are ignored.
    const AiProviderType provider = _deps.agent.state().activeProvider;
    if (provider == _lastProvider)
        return;
    // Recorded before the check for a running start, so a change that is skipped there does not
    // look new at the next signal.
    _lastProvider = provider;
    // The start sequence asks for the models itself once the settings are in: no second request meanwhile.
    if (_starting)
        return;
    runDetached(_deps.reporter, kFeature, QStringLiteral("aiAgentPanel.loadModels"), _loadModels());
}

void AiAgentPanelState::_followVault()
{
    const bool unlocked = !_deps.vault->state().isLocked();
    // Only the step from locked to unlocked loads. A change that leaves the vault unlocked does
    // nothing here, and a lock is merely remembered, so that the next unlock counts as a step
    // again.
    const bool turnedUnlocked = unlocked && !_vaultWasUnlocked;
    _vaultWasUnlocked = unlocked;
    // The settings holder outlives the panel: the load completes whatever happens to the panel meanwhile.
    if (turnedUnlocked)
        runDetached(_deps.reporter, kFeature, QStringLiteral("aiAgent.loadSettings"), _deps.agent.load());
}

// ---- the start sequence

QCoro::Task<> AiAgentPanelState::start()
{
    const QPointer<AiAgentPanelState> self(this);
    AiAgentNotifier& agent = _deps.agent;
    // Stays raised until the history is in. Otherwise a provider published by load() would start
    // _loadModels through _followSettings, and the last step below would ask a second time.
    _starting = true;
    co_await agent.load();
    if (!self)
        co_return;
    // Comes after the settings, which carry the default mode, and before the history, because a
    // tab that already has a conversation is passed over.
    self->_applyDefaultAccessMode();
    co_await self->_loadHistory();
    if (!self)
        co_return;
    self->_starting = false;
    // Takes the provider the load settled on, fallback included, as the one whose models are
    // requested next; a later signal with the same provider then asks for nothing.
    self->_lastProvider = agent.state().activeProvider;
    co_await self->_loadModels();
}

void AiAgentPanelState::_applyDefaultAccessMode()
{
    if (_defaultModeApplied)
        return;
    // Set before the tab is examined, so there is one attempt per panel even when the tab does not
    // qualify, and a repeated start() cannot override a mode chosen since.
    _defaultModeApplied = true;
    const std::optional<TerminalTab> t = tab();
    // The default is for untouched tabs only: a conversation, a message or a mode other than
    // askForApproval means the tab keeps what it has.
    if (!t || t->aiState.conversationId || !t->aiState.messages.empty() ||
        t->aiState.accessMode != AiAccessMode::askForApproval)
        return;
    const AiAccessMode mode = aiAccessModeFromValue(_deps.agent.state().preferences.defaultPermissionMode);
    if (mode != AiAccessMode::askForApproval)
        _deps.tabAssistant.setAiAccessMode(_tabId, mode);
}

QCoro::Task<> AiAgentPanelState::_loadHistory()
{
    const std::optional<TerminalTab> t = tab();
    // History is fetched only with memory on and with both panel and tab blank, so a restored
    // conversation cannot replace one in progress. The loadingHistory flag keeps a second call out
    // while the first one waits.
    if (!t || !_deps.agent.state().preferences.memoryEnabled || !state().messages.empty() ||
        t->aiState.conversationId || state().loadingHistory)
        co_return;
    _update([](AiAgentPanelData& d) { d.loadingHistory = true; });

    const QPointer<AiAgentPanelState> self(this);
    // These references and copies are taken before the wait because the members are out of reach
    // once the panel is gone.
    AiHistoryService& history = _deps.history;
    TabAssistant& tabAssistant = _deps.tabAssistant;
    SentryReporter& reporter = _deps.reporter;
    const QString tabId = _tabId;
    const SentryContext context = _sentryContext();
    co_await runUserOperation(
        {reporter, kFeature, QStringLiteral("aiAgent.loadHistory"), nullptr, context},
        [&]() -> QCoro::Task<> {
            const std::optional<AiConversationHistory> found =
                co_await history.loadLatestConversation(t->host, tabId, t->sessionId);
            // A panel that went during the request leaves the tab untouched too: the conversation
            // is restored in both places or in neither.
            if (found && self) {
                // The panel is filled before the tab, so when the tab's change arrives the lists
                // are equally long and _followTab has nothing to copy.
                self->_update([&](AiAgentPanelData& d) { d.messages = found->messages; });
                tabAssistant.restoreAiConversation(found->id, found->messages, found->model, tabId);
                self->_ui.scrollLater();
            }
        },
        [&](const UserFailure& failed) {
            if (self)
                self->_update([&](AiAgentPanelData& d) { d.error = failed.text; });
        });
    if (self)
        self->_update([](AiAgentPanelData& d) { d.loadingHistory = false; });
}

// ---- models

bool AiAgentPanelState::_isStaleGeminiModel(const QString& model) const
{
    // The test is tied to the active provider: "gemini-1.5-pro" is stale under gemini, while the
    // same name under another provider is accepted.
    return _deps.agent.state().activeProvider == AiProviderType::gemini &&
        model.startsWith(QLatin1String("gemini-1.5"));
}

QCoro::Task<> AiAgentPanelState::_loadModels()
{
    if (!tab())
        co_return;
    _update([](AiAgentPanelData& d) { d.loadingModels = true; });

    const QPointer<AiAgentPanelState> self(this);
    AiAgentNotifier& agent = _deps.agent;
    SentryReporter& reporter = _deps.reporter;
    // The report says only whether there is a tab id, not which one.
    const bool tabIdPresent = !_tabId.isEmpty();
    co_await runUserOperation(
        {reporter,
         kFeature,
         QStringLiteral("aiAgentPanel.loadModels"),
         nullptr,
         {{QStringLiteral("tab_id_present"), tabIdPresent}}},
        [&]() -> QCoro::Task<> {
            const QStringList models = co_await agent.loadModelsForActiveProvider();
            if (!self)
                co_return;
            // Read after the wait, so it belongs to the configuration that is active when the list
            // arrives.
            const QString fallback = agent.state().activeConfig().effectiveModel();
            self->_update([&](AiAgentPanelData& d) { d.models = models; });
            if (const std::optional<TerminalTab> t = self->tab()) {
                const QString current = t->aiState.selectedModel.value_or(QString());
                // The tab's choice survives only if the provider still offers it and it is not
                // stale; an empty list therefore keeps no choice.
                const bool keep = !current.isEmpty() && models.contains(current) && !self->_isStaleGeminiModel(current);
                if (!keep) {
                    // The configuration's model is preferred, then the first one offered. With
                    // models a and b, a fallback of b gives b and a fallback of d gives a; with an
                    // empty list d itself is used, which also avoids calling first() on nothing.
                    const QString chosen = models.contains(fallback) || models.isEmpty() ? fallback : models.first();
                    self->_deps.tabAssistant.setAiSelectedModel(self->_tabId, chosen);
                }
            }
        },
        [&](const UserFailure&) {
            if (!self)
                return;
            const QString fallback = agent.state().activeConfig().effectiveModel();
            // The list becomes the configuration's model alone, so the one-entry choice matches
            // what can be sent. An existing selection of the tab is kept, since nothing has shown
            // that it is no longer offered.
            self->_update([&](AiAgentPanelData& d) { d.models = QStringList{fallback}; });
            const std::optional<TerminalTab> t = self->tab();
            if (t && !hasText(t->aiState.selectedModel))
                self->_deps.tabAssistant.setAiSelectedModel(self->_tabId, fallback);
        });
    if (self)
        self->_update([](AiAgentPanelData& d) { d.loadingModels = false; });
}

QString AiAgentPanelState::_selectedModel() const
{
    // Tries the tab's trimmed choice, then the configuration's model, then the first model
    // offered. With a blank choice, models m1 and m2 and a configured m3, the result is m1; while
    // no models are loaded it is m3.
    const std::optional<TerminalTab> t = tab();
    const QString selected = t ? t->aiState.selectedModel.value_or(QString()).trimmed() : QString();
    if (!selected.isEmpty() && !_isStaleGeminiModel(selected))
        return selected;
    const QString effective = _deps.agent.state().activeConfig().effectiveModel();
    const QStringList& models = state().models;
    if (!models.isEmpty() && !models.contains(effective))
        return models.first();
    return effective;
}

QStringList AiAgentPanelState::modelChoices() const
{
    // Before the models arrive the choice consists of the model a send would use, so the list is
    // not empty.
    return state().models.isEmpty() ? QStringList{_selectedModel()} : state().models;
}

void AiAgentPanelState::setAccessMode(AiAccessMode mode)
{
    _deps.tabAssistant.setAiAccessMode(_tabId, mode);
}

void AiAgentPanelState::setSelectedModel(const QString& model)
{
    // The choice is stored in the tab, where _selectedModel reads it back at the next send.
    _deps.tabAssistant.setAiSelectedModel(_tabId, model);
}

// ---- the header's actions

QCoro::Task<> AiAgentPanelState::_clearHistory()
{
    {
        // The inner block drops this copy of the tab before the question is asked. With no
        // messages and no conversation there is nothing to clear, and no question appears.
        const std::optional<TerminalTab> t = tab();
        if (!t || (state().messages.empty() && !t->aiState.conversationId))
            co_return;
    }
    const QPointer<AiAgentPanelState> self(this);
    const bool confirmed = co_await _ui.ask({_ui.texts().aiClearHistoryQuestion(), _ui.texts().aiClear()});
    if (!self || !confirmed)
        co_return;
    // Looked up again because the tab may have been closed, or been given a conversation, while
    // the question stood open.
    const std::optional<TerminalTab> t = self->tab();
    if (!t)
        co_return;
    // Kept from before the tab is cleared, since the service needs it afterwards to remove the
    // stored conversation.
    const std::optional<QString> conversationId = t->aiState.conversationId;
    self->_update([](AiAgentPanelData& d) {
        d.messages.clear();
        d.error.reset();
    });
    self->_deps.tabAssistant.clearAiMessages(self->_tabId);
    if (!conversationId)
        co_return;

    AiHistoryService& history = self->_deps.history;
    SentryReporter& reporter = self->_deps.reporter;
    // Panel and tab are already empty at this point; a failure here shows an error but does not
    // bring the messages back.
    co_await runUserOperation(
        {reporter,
         kFeature,
         QStringLiteral("aiAgentPanel.clearHistory"),
         nullptr,
         {{QStringLiteral("conversation_id_present"), !conversationId->isEmpty()}}},
        [&]() -> QCoro::Task<> { co_await history.clearConversation(*conversationId); },
        [&](const UserFailure& failed) {
            if (self)
                self->_update([&](AiAgentPanelData& d) { d.error = failed.text; });
        });
}

QString AiAgentPanelState::_aiAgentSettingsUrl(const QString& settingsUrl)
{
    QUrl url(settingsUrl);
    const QUrlQuery query(url);
    QUrlQuery next;
    bool section = false;
    bool page = false;
    // The other parameters stay as they were written (encoded); the two of the settings page replace earlier ones.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyEncoded)) {
        if (key == QLatin1String("section")) {
            // The first occurrence keeps its place with the new value, and repeats are dropped.
            // "?page=x&lang=de&page=y" becomes "?page=providers&lang=de&section=ai-agent": page is
            // replaced, lang copied, the second page skipped and the absent section added at the
            // end.
            if (!section)
                next.addQueryItem(key, QStringLiteral("ai-agent"));
            section = true;
        } else if (key == QLatin1String("page")) {
            if (!page)
                next.addQueryItem(key, QStringLiteral("providers"));
            page = true;
        } else {
            next.addQueryItem(key, value);
        }
    }
    if (!section)
        next.addQueryItem(QStringLiteral("section"), QStringLiteral("ai-agent"));
    if (!page)
        next.addQueryItem(QStringLiteral("page"), QStringLiteral("providers"));
    url.setQuery(next);
    return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<> AiAgentPanelState::_showSettings()
{
    const QPointer<AiAgentPanelState> self(this);
    SentryReporter& reporter = _deps.reporter;
    WebPortalService* portal = _deps.portal;
    const QString fallback =
        _aiAgentSettingsUrl(_deps.runtimeConfig ? _deps.runtimeConfig->state().settingsUrl : QString());
    // Not watched: the failure is reported after the panel went too; it is shown only while the panel is there.
    const Caught caught = co_await catchAndReport(
        reporter, kFeature, QStringLiteral("aiAgentPanel.openSettings"), nullptr, [&]() -> QCoro::Task<> {
            // Thrown inside the operation, so an absent portal is reported and shown in the same
            // way as a portal that fails.
            if (!portal)
                throw WebPortalOpenError("Could not open settings page.");
            co_await portal->open(QStringLiteral("settings"), fallback,
                                  Json{{"section", "ai-agent"}, {"page", "providers"}});
        });
    if (!caught || !self)
        co_return;
    // Without a browser the page's address, to be opened by hand; any other failure, what went wrong.
    try {
        // Thrown again only to tell the types apart; it has been reported already. An error
        // without an address, or of another type, falls through to the notice below.
        caught.rethrow();
    } catch (const WebPortalOpenError& e) {
        if (!e.address().isEmpty()) {
            self->_ui.showUnopenedProvidersPage(e.address());
            co_return;
        }
    } catch (...) {}
    self->_ui.notify(self->_ui.texts().aiOpenSettingsFailed(failureText(caught.failure)));
}

void AiAgentPanelState::_close()
{
    _deps.tabAssistant.setAiPanelOpen(_tabId, false);
}

SentryContext AiAgentPanelState::_sentryContext(const SentryContext& extra) const
{
    const std::optional<TerminalTab> t = tab();
    const Host host = t ? t->host : Host{};
    // An empty optional becomes an invalid QVariant, so its key stays in the context without a
    // value.
    const auto orNull = [](const auto& value) { return value ? QVariant::fromValue(*value) : QVariant(); };
    SentryContext context{
        {QStringLiteral("tab_id"), _tabId},
        {QStringLiteral("workspace_id"), t ? orNull(t->workspaceId) : QVariant()},
        {QStringLiteral("terminal_session_id"), t ? orNull(t->sessionId) : QVariant()},
        {QStringLiteral("host_id"), host.id},
        {QStringLiteral("host_label"), host.label},
        {QStringLiteral("host_port"), host.port},
        {QStringLiteral("host_remote_os"), orNull(host.remoteOs)},
        {QStringLiteral("host_is_team"), host.isTeamHost},
        {QStringLiteral("host_is_private"), host.isPrivate()},
    };
    // An extra entry replaces the one with the same key in place, and a new key goes to the end,
    // so no key from the extras appears twice.
    for (const auto& entry : extra) {
        bool replaced = false;
        for (auto& own : context) {
            if (own.first == entry.first) {
                own.second = entry.second;
                replaced = true;
            }
        }
        if (!replaced)
            context.append(entry);
    }
    return context;
}

// ---- sending

QCoro::Task<> AiAgentPanelState::_send(QString text)
{
    const QString request = text.trimmed();
    // Returns before composerCleared, so text entered while an exchange runs is not cleared from
    // the composer.
    if (request.isEmpty() || state().sending)
        co_return;
    emit composerCleared();
    if (const AiSlashCommand* command = aiSlashCommandFor(request)) {
        co_await _sendSlashCommand(*command);
        co_return;
    }
    // The typed text is what the conversation shows, the built prompt is what the model gets. The
    // flag is false because _buildAgentPrompt has already been given the terminal context.
    co_await _sendPrompt(request, _buildAgentPrompt(request), false);
}

QCoro::Task<> AiAgentPanelState::_sendSlashCommand(const AiSlashCommand& command)
{
    co_await sendAiSlashCommand(command, this, *this, _ui, _hooks.diagnostics, _deps.reporter);
}

std::optional<TerminalAiContext> AiAgentPanelState::terminalContext() const
{
    const std::optional<TerminalTab> t = tab();
    return t ? t->aiState.terminalContext : std::nullopt;
}

Json AiAgentPanelState::contextConfig() const
{
    return _deps.agent.state().preferences.contextConfig;
}

QCoro::Task<> AiAgentPanelState::sendPrompt(QString display, QString prompt, bool includeTerminalContext)
{
    // A blank prompt, a running exchange and a closed tab are turned away in _sendPrompt, without
    // a message or an error.
    co_await _sendPrompt(std::move(display), std::move(prompt), includeTerminalContext);
}

QString AiAgentPanelState::_buildAgentPrompt(const QString& request) const
{
    const AiAgentState& settings = _deps.agent.state();
    const std::optional<TerminalTab> t = tab();
    PromptInputs inputs;
    inputs.request = request;
    // Without a tab the prompt is built for askForApproval and without terminal context.
    inputs.accessMode = t ? t->aiState.accessMode : AiAccessMode::askForApproval;
    inputs.skills = settings.runnablePromptSkills();
    inputs.contextConfig = settings.preferences.contextConfig;
    inputs.context = t ? t->aiState.terminalContext : std::nullopt;
    inputs.transcripts = _deps.transcripts;
    inputs.tabId = _tabId;
    inputs.limits = settings.limits;
    return _buildAgentPrompt(inputs);
}

void AiAgentPanelState::showTerminalBusy()
{
    const QString text = _ui.texts().aiFinishWhatIsRunning();
    // Goes into the error field only; the conversation gets no message.
    _update([&](AiAgentPanelData& d) { d.error = text; });
}

QCoro::Task<> AiAgentPanelState::_sendPrompt(QString displayText, QString prompt, bool includeTerminalContext)
{
    const std::optional<TerminalTab> t = tab();
    // The sending flag is tested here as well because sendPrompt() arrives without passing through
    // _send.
    if (prompt.trimmed().isEmpty() || state().sending || !t)
        co_return;

    // Everything the exchange needs after a wait is taken now: the panel may go while it runs, the tab list,
    // the settings holder and the history service stay.
    const QPointer<AiAgentPanelState> self(this);
    AiAgentNotifier& agent = _deps.agent;
    AiHistoryService& history = _deps.history;
    TabAssistant& tabAssistant = _deps.tabAssistant;
    TabsNotifier& tabs = _deps.tabs;
    SentryReporter& reporter = _deps.reporter;
    const QString tabId = _tabId;
    // Copied before the new question is added: sendMessage gets the earlier messages and the
    // prompt separately, so the question does not reach the model twice.
    const std::vector<AiAgentMessage> past = state().messages;
    // The answers written into the conversation, in the language of the moment the question was sent.
    const QString noResponse = _ui.texts().aiNoResponse();
    // Passing "%1" as the argument leaves a placeholder in the translated sentence, which arg()
    // fills with the failure text later, when the panel may be gone.
    const QString requestFailed = _ui.texts().aiRequestFailed(QStringLiteral("%1"));

    const AiAgentMessage userMessage = AiHistoryService::localMessage(displayText, QStringLiteral("user"));
    // The panel gets the question before the tab does. In the opposite order _followTab could copy
    // the message in from the tab, and the push here would add it a second time.
    _update([&](AiAgentPanelData& d) {
        d.sending = true;
        d.error.reset();
        d.messages.push_back(userMessage);
    });
    tabAssistant.appendAiMessage(tabId, userMessage);
    _ui.scrollLater();

    // Lives outside the operation, so an id created inside it is still known when a failure has to
    // be saved below.
    std::optional<QString> conversationId = t->aiState.conversationId;
    // Fixed for the whole exchange: a model picked during the wait counts from the next question
    // on.
    const QString model = _selectedModel();
    const bool memory = agent.state().preferences.memoryEnabled;
    const QString provider = aiProviderId(agent.state().activeProvider);
    const SentryContext context = _sentryContext({{QStringLiteral("provider"), provider},
                                                  {QStringLiteral("model"), model},
                                                  {QStringLiteral("memory_enabled"), memory},
                                                  {QStringLiteral("include_terminal_context"), includeTerminalContext},
                                                  {QStringLiteral("message_count"), qint64(past.size())}});
    reporter.addBreadcrumb(kFeature, context, QStringLiteral("AI Agent prompt sent"));

    // The tab's record as it is now (the list may have dropped the tab while a step waited).
    const auto tabNow = [&tabs, tabId]() -> std::optional<TerminalTab> {
        for (const TerminalTab& each : tabs.state().tabs)
            if (each.id == tabId)
                return each;
        return std::nullopt;
    };

    // Not watched: a failed exchange is written into the tab's conversation after the panel went too.
    const Caught caught = co_await catchAndReport(
        reporter, kFeature, QStringLiteral("aiAgent.sendPrompt"), nullptr,
        [&]() -> QCoro::Task<> {
            if (memory) {
                // The first remembered question creates the conversation and later ones reuse its
                // id. The tab gets the id before the question is saved, so the next send continues
                // the same conversation even if that save fails.
                if (!conversationId)
                    conversationId = co_await history.createConversation(
                        t->host, model, provider, tabId, t->aiState.terminalContext, t->sessionId, t->workspaceId);
                tabAssistant.setAiConversationId(tabId, conversationId);
                // Stores the displayed text, not the built prompt. It is awaited before the
                // request, so if saving fails the model is not asked.
                co_await history.saveMessage(displayText, *conversationId, QStringLiteral("user"),
                                             QStringLiteral("complete"));
            }
            std::optional<TerminalAiContext> terminalContext;
            if (includeTerminalContext) {
                // Read again after the waits so the model gets the newest terminal context; if the
                // tab has closed, the one from the moment of sending is used.
                if (const std::optional<TerminalTab> now = tabNow())
                    terminalContext = now->aiState.terminalContext;
                else
                    terminalContext = t->aiState.terminalContext;
            }
            const QString reply = co_await agent.sendMessage(past, model, prompt, terminalContext);
            const AiAgentMessage answer =
                AiHistoryService::localMessage(reply.isEmpty() ? noResponse : reply, QStringLiteral("assistant"));
            if (self)
                self->_update([&](AiAgentPanelData& d) { d.messages.push_back(answer); });
            // Outside the panel check, so the answer reaches the tab's conversation even if the
            // panel was closed during the request.
            tabAssistant.appendAiMessage(tabId, answer);
            if (memory && conversationId)
                co_await history.saveMessage(answer.content, *conversationId, QStringLiteral("assistant"),
                                             QStringLiteral("complete"));
        },
        context);

    if (caught) {
        // Building or publishing the failure can throw as well. The handler then lowers the
        // sending flag before passing the exception on; left raised, it would block every later
        // send from this panel.
        try {
            // In the panel's language; a panel closed meanwhile leaves the English text in the conversation.
            const QString text = aiFailureText(self ? self->_ui.texts() : aiEnglishTexts(), caught.failure);
            const AiAgentMessage answer =
                AiHistoryService::localMessage(requestFailed.arg(text), QStringLiteral("assistant"));
            if (self)
                self->_update([&](AiAgentPanelData& d) {
                    d.error = text;
                    d.messages.push_back(answer);
                });
            tabAssistant.appendAiMessage(tabId, answer);
            // Not awaited, so the panel is free again without waiting for the save. If creating
            // the conversation was what failed, there is no id and nothing is stored.
            if (memory && conversationId)
                runDetached(reporter, kFeature, QStringLiteral("aiAgent.saveFailedMessage"),
                            history.saveMessage(answer.content, *conversationId, QStringLiteral("assistant"),
                                                QStringLiteral("error")));
        } catch (...) {
            if (self) {
                self->_update([](AiAgentPanelData& d) { d.sending = false; });
                self->_ui.scrollLater();
            }
            throw;
        }
    }
    // Reached after an answer and after a failure that was written out; from here _send accepts
    // input again.
    if (self) {
        self->_update([](AiAgentPanelData& d) { d.sending = false; });
        self->_ui.scrollLater();
    }
}

} // namespace korvane
