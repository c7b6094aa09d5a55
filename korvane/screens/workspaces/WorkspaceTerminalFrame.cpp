/*
 * Places a header with a dot, a title and action buttons above a terminal body that shares its
 * area with an assistant panel. The tab list decides whether that panel is open: the AI button
 * only requests the opposite value, and _followTabList carries the listed value into _panelOpen,
 * the button's look and the area. Closing and expanding are left to callbacks that arrive through
 * setCardActions. A snippet chosen from the menu is trimmed, confirmed if it asks for that, and
 * passed to the command registry under the tab's id. The menu and the confirmation suspend, so the
 * frame is checked for survival after each.
 */
#include "screens/workspaces/WorkspaceTerminalFrame.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/snippets/SnippetRunner.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/FailureBoundary.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/terminal/AiPanelArea.h"
#include "widgets/terminal/SnippetsMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kAiIcon = MaterialIcon::autoAwesome;
constexpr char16_t kSnippetsIcon = MaterialIcon::code;
constexpr char16_t kExpandIcon = MaterialIcon::fullscreen;
constexpr char16_t kRestoreIcon = MaterialIcon::fullscreenExit;

// An action of the header: an icon (13) and, when given, a label (11, semi-bold) 5 after it; margins 6 left
// and right with a label, 4 without, 4 above and below; the accent while active, else muted.
QPushButton* frameActionButton(char16_t icon, const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setProperty("frameAction", true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, since icon and label are child widgets, so assistive
    // tools need the name set here.
    button->setAccessibleName(label);
    auto* row = new QHBoxLayout(button);
    const int side = label.isEmpty() ? 4 : 6;
    row->setContentsMargins(side, 4, side, 4);
    row->setSpacing(5);
    auto* glyph = new QLabel(QString(QChar(icon)), button);
    glyph->setObjectName(QStringLiteral("frame-action-icon"));
    glyph->setProperty("role", QStringLiteral("icon"));
    glyph->setFont(iconFont(13));
    glyph->setFixedWidth(14);
    // The labels lie on top of the button; this passes mouse events straight to the button beneath
    // them.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(glyph);
    if (!label.isEmpty()) {
        auto* text = new QLabel(label, button);
        text->setObjectName(QStringLiteral("frame-action-label"));
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(text);
    }
    row->addStretch(1);
    button->setFixedHeight(WorkspaceTerminalFrame::headerHeight - 4);
    // QPushButton derives its size hint from its own text and icon, which are empty here, so the
    // width has to come from the inner row. A label 40 px wide gives 6 + 14 + 5 + 40 + 6 = 71.
    button->setMinimumWidth(row->sizeHint().width());
    return button;
}

// Qt does not re-evaluate style sheet rules when a dynamic property changes. Unpolishing and
// polishing forces that, and the child labels need it too because their rules can depend on the
// button's property.
void setFrameActionActive(QPushButton* button, bool active)
{
    button->setProperty("active", active);
    button->style()->unpolish(button);
    button->style()->polish(button);
    for (QLabel* part : button->findChildren<QLabel*>()) {
        part->style()->unpolish(part);
        part->style()->polish(part);
    }
}

QToolButton* headerIconButton(char16_t icon, int size, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setProperty("variant", QStringLiteral("icon"));
    button->setFont(iconFont(size));
    button->setText(QString(QChar(icon)));
    button->setToolTip(tip);
    // The button's text is a glyph from the icon font, which means nothing when read aloud, so the
    // tool tip doubles as the accessible name.
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(22, 22);
    return button;
}

} // namespace

WorkspaceTerminalFrame::WorkspaceTerminalFrame(ProviderRegistry& registry, TerminalCommandRegistry& commands,
                                               TerminalTab tab, QString title, QWidget* body, QWidget* parent)
    : QWidget(parent)
    , _tabs(registry.read(tabsProvider))
    , _tabAssistant(registry.read(tabAssistantProvider))
    , _snippets(registry.read(snippetsProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _commands(commands)
    , _tab(std::move(tab))
    , _titleText(std::move(title))
    , _body(body)
{
    // Reads the member, because the tab parameter has been moved from by now.
    setObjectName(QStringLiteral("workspace-frame-") + _tab.id);
    // Has to come first: the three calls at the end of the constructor write to widgets created
    // here.
    _build();
    connect(&_tabs, &StateHolderBase::changed, this, &WorkspaceTerminalFrame::_followTabList);
    // Without a scope the texts are still set once below; they just get no language change signal.
    if (LocalizationScope* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &WorkspaceTerminalFrame::_applyTexts);
    _applyTexts();
    _followTabList();
    // Empty callbacks hide the close and expand buttons until the owner supplies real ones.
    setCardActions({}, {}, false);
}

void WorkspaceTerminalFrame::_build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new QFrame(this);
    _header->setObjectName(QStringLiteral("workspace-frame-header"));
    _header->setAttribute(Qt::WA_StyledBackground);
    _header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(_header);
    row->setContentsMargins(12, 0, 12, 1);
    row->setSpacing(6);

    _dot = new QLabel(_header);
    _dot->setObjectName(QStringLiteral("workspace-frame-dot"));
    _dot->setFixedSize(7, 7);
    _dot->setProperty("role", QStringLiteral("dot"));
    setTone(_dot, Tone::Positive);
    row->addWidget(_dot);

    auto* title = new ElidedLabel(_header);
    title->setObjectName(QStringLiteral("workspace-frame-title"));
    _title = title;
    // The only stretch in the header, so the title takes the spare width and the buttons keep to
    // the right edge.
    row->addWidget(_title, 1);

    const AppLocalizations& texts = localizationsOrEnglish(this);
    _aiButton = frameActionButton(kAiIcon, texts.aiAgent(), _header);
    _aiButton->setObjectName(QStringLiteral("workspace-frame-ai"));
    // Nothing on screen is changed here; _panelOpen moves only when _followTabList reads the flag
    // from the tab list.
    connect(_aiButton, &QPushButton::clicked, this, [this] { _tabAssistant.setAiPanelOpen(_tab.id, !_panelOpen); });
    row->addWidget(_aiButton);

    _snippetsButton = frameActionButton(kSnippetsIcon, texts.snippets(), _header);
    _snippetsButton->setObjectName(QStringLiteral("workspace-frame-snippets"));
    // This button opens a menu and has no active state, so the property is set once and stays
    // false.
    setFrameActionActive(_snippetsButton, false);
    connect(_snippetsButton, &QPushButton::clicked, this, [this] {
        // A click handler cannot await the coroutine, so it is started detached, with the reporter
        // and two labels passed along.
        runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.localSnippets"),
                    showLocalSnippetsMenu());
    });
    row->addWidget(_snippetsButton);

    _expandButton = headerIconButton(kExpandIcon, 13, texts.expandTerminal(), _header);
    _expandButton->setObjectName(QStringLiteral("workspace-frame-expand"));
    // The callback is looked up at click time, so setCardActions can replace it without connecting
    // again.
    connect(_expandButton, &QToolButton::clicked, this, [this] {
        if (_onToggleExpanded)
            _onToggleExpanded();
    });
    row->addWidget(_expandButton);

    _closeButton = headerIconButton(MaterialIcon::close, 14, texts.closeTerminal(), _header);
    _closeButton->setObjectName(QStringLiteral("workspace-frame-close"));
    connect(_closeButton, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    row->addWidget(_closeButton);
    column->addWidget(_header);

    _area = new AiPanelArea(this);
    _area->setObjectName(QStringLiteral("workspace-frame-body"));
    _area->setSideBySideOnly(true);
    if (_body)
        _area->setTerminal(_body);
    column->addWidget(_area, 1);
}

// Replaces both callbacks and the expanded state together. An empty callback hides its button, so
// a caller that wants to change only `expanded` must pass both callbacks again.
void WorkspaceTerminalFrame::setCardActions(std::function<void()> onClose, std::function<void()> onToggleExpanded,
                                            bool expanded)
{
    _onClose = std::move(onClose);
    _onToggleExpanded = std::move(onToggleExpanded);
    // Remembered so that _applyTexts can choose between the restore and expand texts after a
    // language change.
    _expanded = expanded;
    const QString tip =
        expanded ? localizationsOrEnglish(this).restoreTerminal() : localizationsOrEnglish(this).expandTerminal();
    _expandButton->setText(QString(QChar(expanded ? kRestoreIcon : kExpandIcon)));
    _expandButton->setToolTip(tip);
    _expandButton->setAccessibleName(tip);
    _expandButton->setVisible(bool(_onToggleExpanded));
    _closeButton->setVisible(bool(_onClose));
}

void WorkspaceTerminalFrame::setAssistantPanel(QWidget* panel)
{
    _area->setPanel(panel);
    // The panel may arrive after the tab was already marked open, so the current flag is applied
    // to it again.
    _area->setPanelShown(_panelOpen);
}

// Runs at construction and on each change of the tabs notifier. When the tab is not in the list,
// `open` stays false and the panel is hidden, while _tab keeps its last known copy.
void WorkspaceTerminalFrame::_followTabList()
{
    bool open = false;
    for (const TerminalTab& t : _tabs.state().tabs) {
        if (t.id == _tab.id) {
            open = t.aiState.panelOpen;
            // Refreshes the whole copy; the id cannot change, because it was just matched.
            _tab = t;
        }
    }
    _panelOpen = open;
    const QString tip = open ? localizationsOrEnglish(this).aiHideAgent() : localizationsOrEnglish(this).aiAgent();
    _aiButton->setToolTip(tip);
    // The accessible name stays the same in both states; the description tells whether a press
    // shows or hides the agent.
    _aiButton->setAccessibleDescription(tip);
    setFrameActionActive(_aiButton, open);
    _area->setPanelShown(open);
}

void WorkspaceTerminalFrame::_applyTexts()
{
    // The cast holds because _build stores an ElidedLabel in _title.
    static_cast<ElidedLabel*>(_title)->setFullText(_titleText);
    const AppLocalizations& texts = localizationsOrEnglish(this);
    _snippetsButton->setToolTip(texts.snippets());
    for (const auto& [button, text] :
         {std::pair{_snippetsButton, texts.snippets()}, std::pair{_aiButton, texts.aiAgent()}}) {
        button->setAccessibleName(text);
        // Finds the child by the object name frameActionButton gave it; a button made without a
        // label has none.
        if (auto* label = button->findChild<QLabel*>(QStringLiteral("frame-action-label")))
            label->setText(text);
        // The minimum was computed for the previous text, and a translation may be longer or
        // shorter.
        button->setMinimumWidth(button->layout()->sizeHint().width());
    }
    // Chosen from _panelOpen, so a language change while the panel is open keeps the hide text.
    const QString aiTip = _panelOpen ? texts.aiHideAgent() : texts.aiAgent();
    _aiButton->setToolTip(aiTip);
    _aiButton->setAccessibleDescription(aiTip);
    const QString expandTip = _expanded ? texts.restoreTerminal() : texts.expandTerminal();
    _expandButton->setToolTip(expandTip);
    _expandButton->setAccessibleName(expandTip);
    _closeButton->setToolTip(texts.closeTerminal());
    _closeButton->setAccessibleName(texts.closeTerminal());
}

QCoro::Task<> WorkspaceTerminalFrame::showLocalSnippetsMenu()
{
    const QPointer<WorkspaceTerminalFrame> self(this);
    // A copy, so the chosen id is looked up in the same list the menu offered, even if the
    // snippets change while it is open.
    const QList<Snippet> snippets = _snippets.state();
    const std::optional<qint64> chosen =
        co_await showSnippetsMenu(_snippetsButton, SnippetRunner::menuEntries(snippets, AppLocalizations::of(this)));
    // The frame may be gone once the menu closes, so `self` is tested before any member is
    // touched; a menu closed without a choice ends here too.
    if (!self || !chosen)
        co_return;
    for (const Snippet& snippet : snippets) {
        if (snippet.id == *chosen) {
            co_await self->runLocalSnippet(snippet);
            co_return;
        }
    }
}

// Takes the snippet by value so that it lives in the coroutine across the confirmation. Returns
// true once the command was handed to the registry, and false when it is blank, declined or the
// frame is gone.
QCoro::Task<bool> WorkspaceTerminalFrame::runLocalSnippet(Snippet snippet)
{
    const QPointer<WorkspaceTerminalFrame> self(this);
    QString command = snippet.command;
    // Only trailing white space goes; leading spaces and inner line breaks stay. "ls -la \n"
    // becomes "ls -la", so the line break added at the end is the only one there.
    while (!command.isEmpty() && command.back().isSpace())
        command.chop(1);
    // Tested before the confirmation, so a blank snippet never asks the user anything.
    if (command.isEmpty())
        co_return false;
    if (snippet.confirmBeforeRun) {
        const AppLocalizations& texts = AppLocalizations::of(this);
        const bool confirmed =
            co_await showConfirmDialog(this, texts.confirmRunSnippet(snippet.name), texts.runSnippet(), true);
        // The frame can be destroyed while the dialog is open, even if the user then confirms.
        if (!confirmed || !self)
            co_return false;
    }
    // Uses the tab's id through `self`, which is known to be alive at this point; the appended
    // line break ends the command line.
    self->_commands.insertInput(self->_tab.id, command + QLatin1Char('\n'));
    co_return true;
}

} // namespace korvane
