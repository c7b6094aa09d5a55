#pragma once

#include "models/AiAgentRecords.h"
#include "models/TabsState.h"
#include "models/TerminalAiState.h"
#include "providers/assistant/AiSlashCommands.h"
#include "providers/assistant/AiTerminalHooks.h"
#include "providers/state/StateHolder.h"
#include "services/SentryReporter.h"
#include "services/UserPrompts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace korvane {

class AiAgentNotifier;
class AppLocalizations;
class AiHistoryService;
class AiTerminalHooks;
class RuntimeConfigNotifier;
class TabAssistant;
class TabsNotifier;
class TerminalContextRegistry;
class VaultNotifier;
class WebPortalService;

// What one assistant panel shows besides the composer: its copy of the tab's conversation, the models offered,
// what is running and the error line. Replaced whole.
struct AiAgentPanelData {
    std::vector<AiAgentMessage> messages; // oldest first
    QStringList models;                   // offered for the active provider
    bool loadingModels = false;
    bool loadingHistory = false;
    bool sending = false;
    std::optional<QString> error; // the red line under the messages

    friend bool operator==(const AiAgentPanelData&, const AiAgentPanelData&) = default;
};

// What the view that shows a tab's panel hands it: the insertion into the tab's terminal input and, in an SSH
// tab only, the tab's hooks that run diagnostics (none in a local shell tab, or once the connection is gone).
struct AiAgentPanelHooks {
    // The tab's command inserter (TerminalCommandRegistry::insertCommand): true when something was inserted.
    std::function<QCoro::Task<bool>(QString text)> insertCommand;
    QPointer<AiTerminalHooks> diagnostics;
};

// What the panel state asks of its view beside its questions, notices and the slash commands' confirmation
// (AiSlashView); tests hand in a recording stand-in.
class AiAgentPanelUi : public AiSlashView {
public:
    // The providers' settings page did not open for want of a browser: its address, to be opened by hand.
    virtual void showUnopenedProvidersPage(QUrl address) = 0;
    // After the next frame, the message list slides to its end.
    virtual void scrollLater() = 0;
    // The interface texts of the panel's language.
    virtual const AppLocalizations& texts() const = 0;
};

// The state of one tab's assistant panel while it is shown: made when its view shows the panel, gone when
// the panel is hidden, closed or the tab goes away. The tab's conversation itself lives in the tab list
// (TerminalAiState); this holder keeps the panel's copy and runs the panel's operations:
//
// - start(): the settings (AiAgentNotifier::load), then for a fresh tab the account's default access mode,
//   then the stored conversation when the account keeps history, then the model list. A new active provider
//   reloads the model list, except while the start sequence has yet to ask for it (one request, not two).
// - the model rules: a stale "gemini-1.5" name under Gemini and a model the provider does not list give way
//   to the configuration's effective model (when listed, or nothing is listed) or the first listed model; a
//   model list that does not come leaves the effective model alone (and sets it on a tab without one).
// - clearHistory(), showSettings(), close(): the header's actions.
// - _send(text) and _sendPrompt(): a typed request (a slash command goes to sendAiSlashCommand) built into the
//   agent prompt (_buildAgentPrompt) and sent to the active provider; the exchange goes to the panel, the tab
//   and, with history on, the account service.
//
// The holder follows the tab list (a longer message list of the tab replaces its copy), the settings (a new
// active provider reloads the models) and the vault (an unlock reloads the settings). Every continuation after
// a wait checks that the holder still exists before it touches the panel; what the tab list and the settings
// holder are given goes on without it: a load completes and publishes, a reply is appended to the tab and
// stored, so the panel shows it when it is opened again. A tab that has left the list takes nothing.
// UI thread only; its dependencies must outlive every operation started here.
class AiAgentPanelState : public StateHolder<AiAgentPanelData>, public AiSlashPanel {
    Q_OBJECT
public:
    struct Dependencies {
        AiAgentNotifier& agent;
        AiHistoryService& history;
        TabsNotifier& tabs;
        TabAssistant& tabAssistant;
        SentryReporter& reporter;
        VaultNotifier* vault = nullptr;                 // none: no reload on unlock
        WebPortalService* portal = nullptr;             // none: the settings page fails to open
        RuntimeConfigNotifier* runtimeConfig = nullptr; // the settings address; none: empty
        TerminalContextRegistry* transcripts = nullptr; // recent output and commands; none: no terminal lines
    };

    AiAgentPanelState(Dependencies deps, QString tabId, AiAgentPanelUi& ui, AiAgentPanelHooks hooks,
                      QObject* parent = nullptr);
    ~AiAgentPanelState() override;

    const QString& tabId() const { return _tabId; }
    // The tab's record in the tab list; none once the tab has gone.
    std::optional<TerminalTab> tab() const;
    const AiAgentPanelHooks& hooks() const { return _hooks; }
    AiAgentPanelUi& ui() const { return _ui; }
    Dependencies& deps() { return _deps; }

    // The settings, the default access mode, the history, the models, in this order. Not awaited by the view.
    QCoro::Task<> start();

    // The model shown in the composer and sent with prompts.
    QString _selectedModel() const;
    // The active provider is Gemini and `model` begins with "gemini-1.5".
    bool _isStaleGeminiModel(const QString& model) const;
    // What the composer offers: the model list, or the selected model alone while the list is empty.
    QStringList modelChoices() const;

    QCoro::Task<> _loadHistory();
    QCoro::Task<> _loadModels();
    void _applyDefaultAccessMode();

    // Header actions.
    QCoro::Task<> _clearHistory();
    QCoro::Task<> _showSettings();
    void _close();

    // Composer actions.
    void setAccessMode(AiAccessMode mode);
    void setSelectedModel(const QString& model);
    // Submit: nothing for a blank text or while a reply is pending (the composer keeps its text, and
    // composerCleared is not emitted); else composerCleared, then the slash command or the agent prompt.
    QCoro::Task<> _send(QString text);
    // Shows `displayText` as the user's message and sends `prompt` (nothing when it is blank or an exchange is
    // running). With `includeTerminalContext` the provider client gets the tab's context too.
    QCoro::Task<> _sendPrompt(QString displayText, QString prompt, bool includeTerminalContext = true);
    // The agent prompt for `request` from the published settings, the tab and its transcript.
    QString _buildAgentPrompt(const QString& request) const;
    // A slash command: its diagnostic workflow (the SSH tab's hooks) or its prompt (sendAiSlashCommand).
    QCoro::Task<> _sendSlashCommand(const AiSlashCommand& command);

    // AiSlashPanel: what a slash command's workflow asks of the panel state.
    std::optional<TerminalAiContext> terminalContext() const override;
    Json contextConfig() const override;
    SentryContext sentryContext() const override { return _sentryContext(); }
    QString buildAgentPrompt(const QString& request) override { return _buildAgentPrompt(request); }
    QCoro::Task<> sendPrompt(QString display, QString prompt, bool includeTerminalContext) override;
    // The error line says "Finish what is running in the terminal first".
    void showTerminalBusy() override;

    // The crash-report context of the panel, `extra` last (replacing equal keys).
    SentryContext _sentryContext(const SentryContext& extra = {}) const;

    // The settings page's fallback address: `settingsUrl` with "section" "ai-agent" and "page" "providers".
    static QString _aiAgentSettingsUrl(const QString& settingsUrl);

    // ---- the agent prompt's parts (pure)

    struct PromptInputs {
        QString request;
        AiAccessMode accessMode = AiAccessMode::askForApproval;
        QList<AiAgentSkill> skills; // runnable, in the service's order
        Json contextConfig = Json::object();
        std::optional<TerminalAiContext> context;
        // The tab's transcript, read only for what the context configuration allows.
        TerminalContextRegistry* transcripts = nullptr;
        QString tabId;
        AiAgentLimits limits;
    };
    static QString _buildAgentPrompt(const PromptInputs& inputs);
    // A skill with its score for a request.
    struct ScoredSkill {
        int score = 0;
        AiAgentSkill skill;
    };
    // Every skill with a score above 0, best first (equal scores in the service's order).
    static QList<ScoredSkill> _scoreSkillsForRequest(const QString& request, const QList<AiAgentSkill>& skills);
    // The scored skills, or without any the fallback (when allowed): up to 4 diagnostic, explain or summarize ones.
    static QList<AiAgentSkill> _rankSkillsForRequest(const QString& request, const QList<AiAgentSkill>& skills,
                                                     bool allowFallback);
    static bool _requestSuggestsSkill(const QString& lowerRequest, const AiAgentSkill& skill);
    static bool _isCasualMessage(const QString& text);
    static bool _contextAllowed(const Json& contextConfig, const char* key);
    static QString _shellLanguageForContext(const std::optional<TerminalAiContext>& context);

signals:
    // The composer's text was taken by a submit: the view empties the composer.
    void composerCleared();

private:
    void _followTab();
    void _followSettings();
    void _followVault();
    template <typename F>
    void _update(F&& change)
    {
        AiAgentPanelData next = state();
        change(next);
        publish(std::move(next));
    }

    Dependencies _deps;
    QString _tabId;
    AiAgentPanelUi& _ui;
    AiAgentPanelHooks _hooks;
    bool _defaultModeApplied = false;
    bool _starting = false; // the start sequence has not asked for the models yet
    AiProviderType _lastProvider = AiProviderType::gemini;
    bool _vaultWasUnlocked = false;
};

} // namespace korvane
