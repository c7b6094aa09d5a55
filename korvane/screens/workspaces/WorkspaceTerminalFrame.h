#pragma once
// The frame of a local shell tab in the workspaces section: a slim header of actions above the tab's terminal
// view (the body, given in), with the tab's assistant panel beside the terminal while it is open.
//
// Header (28 high), left to right: a green dot; the title (cut with an ellipsis); "AI Agent" (accent and the
// tooltip "Hide AI Agent" while the tab's assistant panel is open): opens or closes the panel through the
// tab list's assistant state (TabAssistant::setAiPanelOpen); "Snippets": the account's snippets in a menu
// under the button; and, only while the frame sits in a grid card (setCardActions), the expand or restore
// action ("Expand terminal" / "Restore terminal") and the close action.
//
// Body: the terminal alone while the panel is closed; while it is open, the terminal, a 6-wide divider that
// drags the terminal's share, and the panel (AiPanelGeometry::sideBySide: at 1000 wide the terminal gets 674
// and the panel 320, at 1200 wide 835.8 and 358.2). The share starts at 0.7 for every frame and lives with it;
// the open flag belongs to the tab and outlives the frame. The panel itself is handed in (setAssistantPanel)
// by whoever makes it; until then the terminal takes the whole body.
//
// A chosen snippet: its command with trailing white space removed (nothing when that leaves nothing); for a
// snippet that asks first, the confirmation "Run snippet "<name>"?" / "Run Snippet" (anything but a
// confirmation inserts nothing); then the command and one "\n" go to the tab's text inserter
// (TerminalCommandRegistry::insertInput), which pastes them into the local terminal. No policy check, no audit
// event: the shell is this computer's. Each wait (menu, question) is followed by a check that the frame still
// exists. A failure of the menu flow is reported ("workspaces" / "workspaces.localSnippets"), never thrown
// out of the click.
//
// Made once per tab (the workspace canvas moves it between places); takes ownership of the body. UI thread
// only; the registry and the command registry must outlive it.

#include "models/Snippet.h"
#include "models/TabsState.h"

#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QToolButton;

namespace korvane {

class AiPanelArea;
class ProviderRegistry;
class SentryReporter;
class SnippetsNotifier;
class TabAssistant;
class TabsNotifier;
class TerminalCommandRegistry;

class WorkspaceTerminalFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 28;

    // `title` is the header's text (the workspace canvas passes the localized "LOCAL"); `body` is the tab's
    // terminal view, which the frame takes over.
    WorkspaceTerminalFrame(ProviderRegistry& registry, TerminalCommandRegistry& commands, TerminalTab tab,
                           QString title, QWidget* body, QWidget* parent = nullptr);

    // The grid card's actions: an empty function hides its button. Called again whenever the frame's place
    // changes (outside the grid: both empty).
    void setCardActions(std::function<void()> onClose, std::function<void()> onToggleExpanded, bool expanded);
    // The tab's assistant panel (the frame takes it over), shown beside the terminal while the tab's panel
    // flag is set.
    void setAssistantPanel(QWidget* panel);

    const TerminalTab& tab() const { return _tab; }
    QWidget* body() const { return _body; }
    QWidget* header() const { return _header; }
    QLabel* titleLabel() const { return _title; }
    QPushButton* aiButton() const { return _aiButton; }
    QPushButton* snippetsButton() const { return _snippetsButton; }
    QToolButton* expandButton() const { return _expandButton; }
    QToolButton* closeButton() const { return _closeButton; }
    AiPanelArea* terminalArea() const { return _area; }
    bool aiPanelOpen() const { return _panelOpen; }

    // The snippets menu under its button, then the chosen snippet (runLocalSnippet).
    QCoro::Task<> showLocalSnippetsMenu();
    // Inserts `snippet` as described above; true when something was inserted.
    QCoro::Task<bool> runLocalSnippet(Snippet snippet);

private:
    void _build();
    void _followTabList();
    void _applyTexts();

    TabsNotifier& _tabs;
    TabAssistant& _tabAssistant;
    SnippetsNotifier& _snippets;
    SentryReporter& _reporter;
    TerminalCommandRegistry& _commands;
    TerminalTab _tab;
    QString _titleText;
    std::function<void()> _onClose;
    std::function<void()> _onToggleExpanded;
    bool _expanded = false;
    bool _panelOpen = false;

    QWidget* _header = nullptr;
    QLabel* _dot = nullptr;
    QLabel* _title = nullptr;
    QPushButton* _aiButton = nullptr;
    QPushButton* _snippetsButton = nullptr;
    QToolButton* _expandButton = nullptr;
    QToolButton* _closeButton = nullptr;
    AiPanelArea* _area = nullptr;
    QPointer<QWidget> _body;
};

} // namespace korvane
