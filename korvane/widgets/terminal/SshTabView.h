#pragma once
// The SSH tab view: the live view of one tab of the tab list. It shows the tab's connection, which the tab
// list made (TabsNotifier::session) and which outlives the view, and owns the tab's terminal controller and
// the terminal view component (vardel::TerminalSurface). It wires them: typed, pasted and report bytes of the
// controller go to the connection's input path with their origin, the controller's size reports become the
// window change, the shell's output goes into the controller. Above the body: a toolbar (status dot and text,
// the slots of the tab's actions, the close control in the host grid; where the toolbar is too narrow for the
// actions' labels and the status text's first words, as in a small grid card, the actions show their icons
// alone) and, for a shared team host, the audit notice. The body is chosen from the connection state
// (chooseTerminalBody): waiting panel, private-network panel, ended-session panel or the terminal.
//
// Made once per tab by the home screen's tab surfaces (terminalTabViewFactory) and moved between places,
// never re-made; moving or hiding it leaves the connection alone, and destroying it does not close it (closing
// the tab does; when the connection ends first, the view lets go of it and shows nothing more of it). It
// follows its tab record in the list, the window theme and the settings (terminal font family and size). It
// registers its controller and text inserter under its tab id in `terminalTabs`. UI thread only; the
// registry (whose objects the view reads when it is made) and the terminal tabs must outlive the view.

#include "models/TabsState.h"
#include "providers/tabs/TerminalTabUi.h"
#include "widgets/common/ViewPrompts.h"
#include "widgets/terminal/TabViewPlacement.h"
#include "widgets/terminal/TerminalTabLayout.h"

#include <QPointer>
#include <QWidget>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vardel {
class TerminalControllerImpl;
class TerminalSurface;
} // namespace vardel

namespace korvane {

class AiPanelArea;
class AiTerminalHooks;
class AppLocalizations;
template <std::equality_comparable T>
class DerivedHolder;
class HostConnectionErrorPanel;
class PrivateHostAddDevicePanel;
class ProviderRegistry;
class SentryReporter;
class SettingsNotifier;
class SnippetRunner;
class SnippetsNotifier;
class SshTerminalSession;
class TabsNotifier;
struct TerminalTabs;
class TerminalWaitingPanel;
class ThemeNotifier;
class TmuxSessions;
class TmuxSessionsButton;

class SshTabView : public QWidget, public TabViewPlacement, public ViewPrompts, public TerminalTabUi {
    Q_OBJECT
public:
    // Opens the dialog that adds this device to the private network (Host and credential management) over
    // `parent`; the private-network panel offers it only when there is one.
    using AddDeviceOpener = std::function<void(QWidget* parent)>;

    // Shows `session`, the connection of `tab` that the tab list made.
    SshTabView(ProviderRegistry& registry, TerminalTabs& terminalTabs, SshTerminalSession& session, TerminalTab tab,
               AddDeviceOpener addDevice, QWidget* parent = nullptr);
    ~SshTabView() override;

    // Where the tab's other actions put their toolbar buttons, in this order after the status text: the
    // assistant, the snippets menu, the multiplexer sessions menu. Buttons added there follow the
    // connection themselves (session().stateChanged()).
    enum class ToolbarSlot { assistant, snippets, multiplexer };
    QHBoxLayout* toolbarSlot(ToolbarSlot slot) const;

    // The close control (tooltip "Close terminal"), shown while the view sits in the host grid; it closes
    // the tab through the tab list.
    void setInHostGrid(bool inGrid) override;
    // The expand or restore control of a grid card (toggleExpandRequested). The assistant button follows
    // it: a card that is not expanded asks before opening the assistant panel.
    void setExpandControl(bool shown, bool expanded);

    // Returns the keyboard focus to the terminal (after a panel action, an insertion or a snippet run).
    void focusTerminalAfterPanelAction();

    const TerminalTab& tab() const { return _tab; }
    SshTerminalSession& session() const { return *_session; }
    vardel::TerminalControllerImpl& controller() const { return *_controller; }
    vardel::TerminalSurface* terminal() const { return _terminal; }
    TerminalBody body() const { return _body; }
    QString statusText() const;
    bool closeShown() const;

    // The tab's actions (an "ssh" tab only; none otherwise).
    QPushButton* aiButton() const { return _aiButton; }
    QPushButton* snippetsButton() const { return _snippetsButton; }
    TmuxSessionsButton* tmuxButton() const { return _tmuxButton; }
    AiTerminalHooks* aiHooks() const { return _aiHooks.get(); }
    // The tab's assistant panel; none without a panel factory.
    QWidget* aiPanel() const { return _panel; }

    // What the snippet runs and the assistant hooks ask of the view (questions and notices: ViewPrompts). It counts
    // as shown until it starts to go away, wherever it is placed.
    bool isShown() const override;
    void showCommandRestriction(QString label) override;
    void focusTerminal() override;
    QCoro::Task<AiGridAction> askAiTabsLayout(bool canExpand) override;
    void expand() override;
    bool bracketedPasteOn() const;
    void paste(const QString& text) override;

signals:
    void toggleExpandRequested();
    // The tab's connection failed: the view now shows the failure (and Connect to try again).
    void failed();

protected:
    // A new interface language: the status lines, the snippet runner's texts and the toolbar follow.
    void changeEvent(QEvent* event) override;
    // The toolbar's resizes (_fitToolbar).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The assistant's suggestion through the tab's hooks (false once the view or its connection has gone).
    static QCoro::Task<bool> _insertAiCommand(QPointer<SshTabView> self, QString text);
    QWidget* _buildToolbar();
    // The tab's actions with their labels where the toolbar has room for them, else their icons alone.
    void _fitToolbar();
    // The tab's actions and what they use, read from the registry (while the view is being made).
    void _buildTabActions(ProviderRegistry& registry);
    void _refreshTabActions();
    QCoro::Task<> _openSnippetsMenu();
    void _refresh();
    void _applyTheme();
    void _followTabList();
    void _showCommandRestrictionDialog(const QString& label);
    void _addDevice();
    // Drops the tab's actions and every tie to the connection (it ends, or the view goes).
    void _letGoOfSession();

    SentryReporter& _reporter;
    ThemeNotifier& _theme;
    SettingsNotifier& _settings;
    TabsNotifier& _tabs;
    DerivedHolder<bool>* _mesh;            // none in a build without the private network
    SnippetsNotifier* _snippets = nullptr; // with the tab's actions
    TerminalTabs& _terminalTabs;
    AddDeviceOpener _openAddDevice;
    TerminalTab _tab;
    std::unique_ptr<const AppLocalizations> _texts;
    // Texts of languages chosen before, kept for what may still hold them (a snippet run waiting for an answer).
    std::vector<std::unique_ptr<const AppLocalizations>> _earlierTexts;
    std::unique_ptr<vardel::TerminalControllerImpl> _controller;
    SshTerminalSession* _session; // null once the connection ended before the view
    TerminalBody _body;
    bool _dark = true;
    bool _wasOnPrivateNetwork = false;
    bool _restrictionDialogOpen = false;
    bool _disposing = false;
    bool _focusWhenTerminal = false; // focusTerminal came while the tab was waiting for its details
    bool _expandShown = false;
    bool _expanded = false;
    bool _toolbarIconsOnly = false;

    std::unique_ptr<SnippetRunner> _snippetRunner;
    std::unique_ptr<AiTerminalHooks> _aiHooks;
    std::unique_ptr<TmuxSessions> _tmux;
    QPushButton* _aiButton = nullptr;
    QPushButton* _snippetsButton = nullptr;
    TmuxSessionsButton* _tmuxButton = nullptr;
    QPointer<QWidget> _panel; // the assistant panel (TerminalTabs::aiPanels), in the terminal area

    QLabel* _statusDot = nullptr;
    QLabel* _statusMessage = nullptr;
    QHBoxLayout* _slots[3] = {};
    QToolButton* _expand = nullptr;
    QToolButton* _close = nullptr;
    QWidget* _teamNotice = nullptr;
    QStackedWidget* _bodyStack = nullptr;
    TerminalWaitingPanel* _waiting = nullptr;
    PrivateHostAddDevicePanel* _device = nullptr;
    HostConnectionErrorPanel* _error = nullptr;
    AiPanelArea* _terminalArea = nullptr;
    vardel::TerminalSurface* _terminal = nullptr;
};

// The tab view factory of the home screen (HomeSections::setTabView): every tab but an SFTP tab gets a
// SshTabView over the session the tab list made for it (only an "ssh" tab with connection details
// connects; other types stay idle); a view that cannot start is replaced by a label saying why. The registry and the terminal tabs must outlive the views.
// What stands in a tab whose terminal could not be made (an engine that does not load): the failure, reported
// under `feature`/`operation`, said in the tab; the rest of the window goes on.
QWidget* terminalStartFailedView(ProviderRegistry& registry, std::exception_ptr failure, const QString& feature,
                                 const QString& operation, QWidget* parent);

// `addDevice` opens the private network's add-device dialog (none: the panel does not offer it).
std::function<QWidget*(const TerminalTab& tab, QWidget* parent)>
terminalTabViewFactory(ProviderRegistry& registry, TerminalTabs& terminalTabs,
                       std::function<void(ProviderRegistry&, QWidget* parent)> addDevice);

} // namespace korvane
