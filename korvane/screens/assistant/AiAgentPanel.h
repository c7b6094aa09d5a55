#pragma once
// The assistant panel of one terminal tab, made once by the view that shows the tab: the SSH tab view (beside
// the terminal or as its bottom sheet) and the local shell's workspace frame, which show it while the tab's
// panel flag is set. What the panel does lives in its AiAgentPanelState, made when the flag is set (each
// opening runs the start sequence again) and deleted when it is cleared or the tab leaves the list; the
// conversation stays in the tab list between openings. While the flag is clear the panel shows nothing new.
//
// Top to bottom:
// - the header: an assistant icon, "AI Agent", and the icon buttons "Clear message history", "AI Agent
//   settings" and "Hide AI Agent" (always enabled, reachable with Tab, named for screen readers);
// - the body, chosen from the settings at every render (bodyFor): "Set up AI Agent" while the active provider
//   is not configured on the account; "Unlock Vault" (the vault is locked) or "Reconnect <provider>" while its
//   key cannot be opened on this device; the conversation; or "Ask about this terminal session." when empty.
//   The three texts are a centred icon, title and explanation without controls;
// - the error line (red, at most two lines, cut with an ellipsis) while there is an error;
// - the composer, only while the active provider can be used on this device.
//
// Colours follow the window's theme (dark or light). Renders at most once per event-loop turn. UI thread only;
// the registry must outlive the panel.

#include "models/TabsState.h"
#include "providers/assistant/AiAgentPanelState.h"
#include "widgets/common/ViewPrompts.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

namespace korvane {

class AiComposer;
class AiMessageView;
class LocalizationScope;
class ProviderRegistry;
class RenderScheduler;

class AiAgentPanel : public QWidget, public ViewPrompts, public AiAgentPanelUi {
    Q_OBJECT
public:
    enum class Body { setupRequired, providerKeyUnavailable, messages, empty };

    // `hooks`: the tab's inserter and, in an SSH tab, its diagnostics runner.
    AiAgentPanel(ProviderRegistry& registry, const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent = nullptr);
    ~AiAgentPanel() override;

    // The body for these settings and a conversation with or without messages.
    static Body bodyFor(const AiAgentState& settings, bool hasMessages);

    // The state of the open panel; null while the tab's panel flag is clear.
    AiAgentPanelState* state() const { return _state; }
    Body body() const { return _body; }
    QToolButton* clearButton() const { return _clear; }
    QToolButton* settingsButton() const { return _settings; }
    QToolButton* hideButton() const { return _hide; }
    QLabel* bodyTitle() const;
    QLabel* errorLine() const { return _errorLine; }
    AiComposer* composer() const { return _composer; }
    QPlainTextEdit* input() const;
    QToolButton* sendButton() const;
    AiMessageView* messageList() const { return _messageList; }

    // AiAgentPanelUi. Shown while it exists: a slash command's workflow goes on while another tab is in front, and
    // ends with the panel's state.
    bool isShown() const override { return true; }
    QCoro::Task<bool> confirmSlashCommand(const AiSlashCommand& command, QStringList lines) override;
    void showUnopenedProvidersPage(QUrl address) override;
    void scrollLater() override;
    const AppLocalizations& texts() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _followPanelFlag();
    void _followTextScope();
    void _applyTexts();
    void _build();
    QWidget* _buildStatePage(const QString& objectName, char16_t icon);
    void _render();
    void _applyTheme();
    void _chooseSlashCommand(const QString& command);
    void _insertCommand(const QString& command);
    void _scrollToEnd();

    // What the panel's state uses, read once: the state is made again at every opening.
    const AiAgentPanelState::Dependencies _deps;
    QString _tabId;
    AiAgentPanelHooks _hooks;
    AiAgentPanelState* _state = nullptr;
    RenderScheduler* _renderer = nullptr;
    Body _body = Body::empty;
    QPointer<LocalizationScope> _textScope;
    bool _scrollPending = false;

    QLabel* _title = nullptr;
    QToolButton* _clear = nullptr;
    QToolButton* _settings = nullptr;
    QToolButton* _hide = nullptr;
    QStackedWidget* _bodies = nullptr;
    QWidget* _setupPage = nullptr;
    QWidget* _keyPage = nullptr;
    QWidget* _emptyPage = nullptr;
    AiMessageView* _messageList = nullptr;
    QLabel* _errorLine = nullptr;
    AiComposer* _composer = nullptr;
};

// A tab's panel (the host views' factory): none when it cannot be made (reported as "ai_agent" /
// "aiAgentPanel.create"); the terminal goes on without it.
QWidget* makeAiAgentPanel(ProviderRegistry& registry, const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent);

} // namespace korvane
