/*
 * Shows the assistant side of one tab: a header with buttons, a body that switches between three
 * notice pages and the message list, an error line and a composer. The work behind it belongs to
 * an AiAgentPanelState, which exists only while the tab's panelOpen flag is set; _followPanelFlag
 * makes and deletes it as the tab list changes. User actions go to that state, mostly as detached
 * coroutines that report under "ai_agent". Changes in the settings or the state come back through
 * the RenderScheduler to _render, which reads the current values and pushes them into the widgets.
 * Theme and language take their own path, through changeEvent and the nearest LocalizationScope.
 */
#include "screens/assistant/AiAgentPanel.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/assistant/AiAgentNotifier.h"
#include "providers/assistant/AiSlashMenu.h"
#include "providers/assistant/AssistantProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "screens/assistant/AiCommandInsert.h"
#include "screens/assistant/AiComposer.h"
#include "screens/assistant/AiMessageView.h"
#include "screens/assistant/AiSlashConfirmDialog.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/SnackBar.h"
#include "widgets/common/UnopenedPageDialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kAssistantIcon = MaterialIcon::autoAwesome;
constexpr char16_t kClearIcon = MaterialIcon::deleteSweep;
constexpr char16_t kSettingsIcon = MaterialIcon::settings;
constexpr char16_t kHideIcon = MaterialIcon::close;
constexpr char16_t kKeyIcon = MaterialIcon::vpnKey;
constexpr char16_t kWarningIcon = MaterialIcon::warning;
constexpr char16_t kChatIcon = MaterialIcon::chatBubbleOutline;

// Its tip and accessible name come with the panel's texts (_applyTexts).
QToolButton* headerButton(char16_t icon, const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("icon"));
    button->setFont(iconFont(18));
    button->setText(QString(QChar(icon)));
    // QToolButton takes focus from Tab alone by default; this adds focus by click.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(30, 30);
    return button;
}

// Plain text in at most two lines, the second cut with an ellipsis; the whole text is the tooltip.
class TwoLineLabel : public QLabel {
public:
    explicit TwoLineLabel(QWidget* parent)
        : QLabel(parent)
    {
        // Markup characters in a message are shown as they are, not read as rich text.
        setTextFormat(Qt::PlainText);
        // _fit breaks the lines itself; wrapping by the label could add a third line that the
        // fixed height would cut off.
        setWordWrap(false);
    }
    // The whole text is kept apart from what the label shows, so that a later, wider size can
    // bring back words an earlier fit cut off.
    void setFullText(const QString& text)
    {
        _full = text;
        setToolTip(text);
        setAccessibleName(text);
        _fit();
    }
    const QString& fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        _fit();
    }

private:
    // Breaks the text for the current width and fixes the height to match: with a line spacing of
    // 16, one line gives 20 pixels and two give 36. The height depends only on text, font and
    // width, so the resize it may cause settles at the same value.
    void _fit()
    {
        const QFontMetrics metrics(font());
        // The floor of 20 keeps the layout working while the label has no real width yet.
        const int width = qMax(20, contentsRect().width());
        QString flat = _full;
        // The pieces are joined with a newline below, so one left inside the text would add a line
        // the height does not count.
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextLayout layout(flat, font());
        layout.beginLayout();
        QStringList lines;
        while (lines.size() < 2) {
            QTextLine line = layout.createLine();
            // The text ended within the first line, so there is no second one to cut.
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The second line takes all the remaining text, not just what the layout put on it;
            // otherwise nothing would be too long and no ellipsis would show.
            if (lines.size() == 1)
                lines << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            else
                lines << flat.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // An empty text still gets the height of one line.
        setFixedHeight(metrics.lineSpacing() * qMax(1, int(lines.size())) + 4);
        QLabel::setText(lines.join(QLatin1Char('\n')));
    }

    QString _full;
};

} // namespace

// The order matters. The renderer comes first because later steps request renders from it, and
// _build comes before the theme, text and flag steps because they use the widgets it makes. The
// last renderNow does nothing if the tab's panel is closed.
AiAgentPanel::AiAgentPanel(ProviderRegistry& registry, const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent)
    : QWidget(parent)
    , ViewPrompts(this)
    , _deps(aiAgentPanelDependencies(registry))
    , _tabId(tabId)
    , _hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("ai-agent-panel"));
    setAttribute(Qt::WA_StyledBackground);
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &AiAgentPanel::_render);
    _build();
    connect(&_deps.agent, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    connect(&_deps.tabs, &StateHolderBase::changed, this, &AiAgentPanel::_followPanelFlag);
    _applyTheme();
    _followTextScope();
    _followPanelFlag();
    _renderer->renderNow();
}

// Left to Qt's deletion of children, the state would go only after this class's own members had
// been destroyed.
AiAgentPanel::~AiAgentPanel()
{
    // The state goes first: a continuation that resumes later finds it gone and leaves the view alone.
    delete _state;
    _state = nullptr;
}

// Brings _state in line with the tab's flag. It runs on each change of the tab list, so it must
// cope with being called when nothing about this tab's flag has changed. A tab that is no longer
// in the list counts as closed.
void AiAgentPanel::_followPanelFlag()
{
    bool open = false;
    for (const TerminalTab& t : _deps.tabs.state().tabs)
        if (t.id == _tabId)
            open = t.aiState.panelOpen;
    // Open with a state, or closed without one: nothing to make or delete, but other tab data,
    // such as the access mode, may have changed, so a render is still requested.
    if (open == bool(_state)) {
        _renderer->request();
        return;
    }
    if (!open) {
        // Hidden: the panel's own state goes (the conversation stays in the tab list) and the composer empties.
        delete _state;
        _state = nullptr;
        _composer->clear();
        _messageList->setMessages({});
        _renderer->request();
        return;
    }
    // A new state is made on each opening, so its connections are made again here; those of the
    // old one went with it.
    _state = new AiAgentPanelState(_deps, _tabId, *this, _hooks, this);
    connect(_state, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    connect(_state, &AiAgentPanelState::composerCleared, _composer, &AiComposer::clear);
    _renderer->renderNow();
    // Set after renderNow, which would otherwise use up the request at once; the next render does
    // the scroll instead.
    _scrollPending = true;
    runDetached(_deps.reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgentPanel.start"), _state->start());
}

// The order of the checks is the priority: a tab that has messages still shows the setup page if
// the active provider's backend is not configured, and the key page if it is configured but not
// usable.
AiAgentPanel::Body AiAgentPanel::bodyFor(const AiAgentState& settings, bool hasMessages)
{
    const AiProviderConfig& active = settings.activeConfig();
    if (!active.backendConfigured)
        return Body::setupRequired;
    if (!active.isUsable())
        return Body::providerKeyUnavailable;
    return hasMessages ? Body::messages : Body::empty;
}

// The title and text stay empty here; _render fills them, finding the labels by object name
// without a null check, so the names must match there. The pages share these names, so a search
// has to start from one page, not from the panel.
QWidget* AiAgentPanel::_buildStatePage(const QString& objectName, char16_t icon)
{
    auto* page = new QWidget(_bodies);
    page->setObjectName(objectName);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addStretch(1);
    auto* glyph = new QLabel(QString(QChar(icon)), page);
    glyph->setObjectName(QStringLiteral("ai-state-icon"));
    glyph->setProperty("aiState", QStringLiteral("icon"));
    glyph->setFont(iconFont(34));
    glyph->setAlignment(Qt::AlignCenter);
    column->addWidget(glyph);
    auto* title = new QLabel(page);
    title->setObjectName(QStringLiteral("ai-state-title"));
    title->setProperty("aiState", QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    auto* text = new QLabel(page);
    text->setObjectName(QStringLiteral("ai-state-text"));
    text->setProperty("aiState", QStringLiteral("text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);
    // With the stretch of 1 above, this puts a third of the spare height over the content: of 300
    // spare pixels, 100 go above and 200 below.
    column->addStretch(2);
    _bodies->addWidget(page);
    return page;
}

// Makes the widgets once, without their texts. They outlive the state, which comes and goes with
// the flag, so the handlers test _state when they fire and do nothing while the panel is closed.
void AiAgentPanel::_build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("ai-panel-header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(4);
    auto* icon = new QLabel(QString(QChar(kAssistantIcon)), header);
    icon->setObjectName(QStringLiteral("ai-panel-icon"));
    icon->setProperty("aiState", QStringLiteral("icon"));
    icon->setFont(iconFont(18));
    row->addWidget(icon);
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("ai-panel-title"));
    row->addWidget(_title, 1);
    _clear = headerButton(kClearIcon, QStringLiteral("ai-panel-clear"), header);
    _settings = headerButton(kSettingsIcon, QStringLiteral("ai-panel-settings"), header);
    _hide = headerButton(kHideIcon, QStringLiteral("ai-panel-hide"), header);
    for (QToolButton* button : {_clear, _settings, _hide})
        row->addWidget(button);
    column->addWidget(header);

    // Capturing this reference by reference binds the lambdas to the reporter itself, not to the
    // local name, so they stay valid after _build returns.
    SentryReporter& reporter = _deps.reporter;
    connect(_clear, &QToolButton::clicked, this, [this, &reporter] {
        if (_state)
            runDetached(reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgentPanel.clearHistory"),
                        _state->_clearHistory());
    });
    connect(_settings, &QToolButton::clicked, this, [this, &reporter] {
        if (_state)
            runDetached(reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgentPanel.openSettings"),
                        _state->_showSettings());
    });
    connect(_hide, &QToolButton::clicked, this, [this] {
        if (_state)
            _state->_close();
    });

    _bodies = new QStackedWidget(this);
    _bodies->setObjectName(QStringLiteral("ai-panel-body"));
    _setupPage = _buildStatePage(QStringLiteral("ai-panel-setup"), kSettingsIcon);
    _keyPage = _buildStatePage(QStringLiteral("ai-panel-key"), kKeyIcon);
    _emptyPage = _buildStatePage(QStringLiteral("ai-panel-empty"), kChatIcon);

    _messageList = new AiMessageView(_bodies);
    connect(_messageList, &AiMessageView::insertRequested, this, &AiAgentPanel::_insertCommand);
    _bodies->addWidget(_messageList);
    column->addWidget(_bodies, 1);

    auto* error = new TwoLineLabel(this);
    error->setObjectName(QStringLiteral("ai-panel-error"));
    error->setContentsMargins(12, 4, 12, 4);
    // _render casts this member back to TwoLineLabel without a check, so it must hold no other
    // kind of label.
    _errorLine = error;
    column->addWidget(_errorLine);

    _composer = new AiComposer(this);
    _composer->setObjectName(QStringLiteral("ai-panel-composer"));
    connect(_composer, &AiComposer::submitted, this, [this](const QString& text) {
        if (_state)
            runDetached(_deps.reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgent.send"),
                        _state->_send(text));
    });
    connect(_composer, &AiComposer::slashCommandChosen, this, &AiAgentPanel::_chooseSlashCommand);
    connect(_composer, &AiComposer::accessModeChosen, this, [this](AiAccessMode mode) {
        if (_state)
            _state->setAccessMode(mode);
    });
    connect(_composer, &AiComposer::modelChosen, this, [this](const QString& model) {
        if (_state)
            _state->setSelectedModel(model);
    });
    column->addWidget(_composer);

    setTabOrder(_clear, _settings);
    setTabOrder(_settings, _hide);
}

// The composer empties even when the text matches no command; in that case nothing is sent.
void AiAgentPanel::_chooseSlashCommand(const QString& text)
{
    _composer->clear();
    const AiSlashCommand* command = aiSlashCommandFor(text);
    if (!command)
        return;
    // After this turn's render, and only while the panel is still open.
    const QPointer<AiAgentPanelState> state(_state);
    SentryReporter* reporter = &_deps.reporter;
    // With the panel as context, the timer's call is dropped if the panel is destroyed first. The
    // guarded pointer covers the panel closing meanwhile, and also closing and reopening: the new
    // state does not get the old command. The bare command pointer is used after this method
    // returns, so what it points to must live that long.
    QTimer::singleShot(0, this, [state, reporter, command] {
        if (state)
            runDetached(*reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgent.sendSlashCommand"),
                        state->_sendSlashCommand(*command));
    });
}

// Does nothing if the panel is closed, the owner gave no insert hook or the tab is gone. The
// access mode is read at the moment of the click, so the insert goes by the tab's current mode.
void AiAgentPanel::_insertCommand(const QString& command)
{
    if (!_state || !_hooks.insertCommand)
        return;
    const std::optional<TerminalTab> tab = _state->tab();
    if (!tab)
        return;
    runDetached(_deps.reporter, QStringLiteral("ai_agent"), QStringLiteral("aiAgentPanel.insertCommand"),
                insertSuggestedCommand(this, tab->aiState.accessMode, command, _hooks.insertCommand));
}

QPlainTextEdit* AiAgentPanel::input() const
{
    return _composer->field();
}

QToolButton* AiAgentPanel::sendButton() const
{
    return _composer->sendButton();
}

// Null when the page now shown has no label of that name.
QLabel* AiAgentPanel::bodyTitle() const
{
    return _bodies->currentWidget()->findChild<QLabel*>(QStringLiteral("ai-state-title"));
}

// Safe to call at any time after _build and in any number, since it sets widgets from current
// values and keeps no differences.
void AiAgentPanel::_render()
{
    if (!_state)
        return;
    const AiAgentState& settings = _deps.agent.state();
    const AiAgentPanelData& data = _state->state();
    const AiProviderConfig& active = settings.activeConfig();
    // Kept as a member because _scrollToEnd decides by it.
    _body = bodyFor(settings, !data.messages.empty());
    const auto setPage = [this](QWidget* page, const QString& title, const QString& text) {
        page->findChild<QLabel*>(QStringLiteral("ai-state-title"))->setText(title);
        page->findChild<QLabel*>(QStringLiteral("ai-state-text"))->setText(text);
        _bodies->setCurrentWidget(page);
    };
    const QString label = aiProviderLabel(active.provider);
    const AppLocalizations& t = texts();
    switch (_body) {
    case Body::setupRequired:
        setPage(_setupPage, t.aiSetUpTitle(), t.aiSetUpText());
        break;
    case Body::providerKeyUnavailable: {
        const bool locked = active.decryptError == QLatin1String("vault_locked");
        // One page serves both key problems, so the icon has to be set on each pass: a key for a
        // locked vault, a warning sign for any other reason.
        _keyPage->findChild<QLabel*>(QStringLiteral("ai-state-icon"))
            ->setText(QString(QChar(locked ? kKeyIcon : kWarningIcon)));
        if (locked)
            setPage(_keyPage, t.unlockVault(), t.aiUnlockVaultText());
        else
            setPage(_keyPage, t.aiReconnectProvider(label), t.aiProviderKeyUnreadable(label));
        break;
    }
    case Body::messages:
        _messageList->setMessages(data.messages);
        _bodies->setCurrentWidget(_messageList);
        break;
    case Body::empty:
        setPage(_emptyPage, t.aiEmptyTitle(), t.aiEmptyText());
        break;
    }

    static_cast<TwoLineLabel*>(_errorLine)->setFullText(data.error.value_or(QString()));
    _errorLine->setVisible(data.error.has_value());

    const bool usable = active.isUsable();
    // isVisibleTo asks whether the composer itself is hidden within the panel; isVisible would
    // also be false while the whole panel is off screen, and would then report a change that is
    // not one.
    if (_composer->isVisibleTo(this) != usable) {
        // Read before hiding, because hiding a focused widget moves the focus away. The hide
        // button then takes it, so keyboard use stays within the panel.
        const bool hadFocus = _composer->isAncestorOf(focusWidget());
        _composer->setVisible(usable);
        if (hadFocus && !usable)
            _hide->setFocus(Qt::OtherFocusReason);
    }
    _composer->setSending(data.sending);
    _composer->setProviderLabel(label);
    _composer->setModels(_state->modelChoices(), _state->_selectedModel(), data.loadingModels);
    // If the tab has just gone from the list, the composer keeps the mode it had.
    if (const std::optional<TerminalTab> tab = _state->tab())
        _composer->setAccessMode(tab->aiState.accessMode);
    // Done last, when the messages are already in the list. The request is spent even if another
    // page is showing: opening on a locked vault does not scroll later, when the messages appear.
    if (_scrollPending) {
        _scrollPending = false;
        _scrollToEnd();
    }
}

void AiAgentPanel::_applyTheme()
{
    // The panel's sheet paints its header, empty pages and error line (by object name) over the window's; the
    // composer and the messages take their own sheets and what they paint themselves here. All three do nothing
    // while the theme stays the same.
    setStyleSheetOnce(this, assistantStyleSheet(ThemeScope::themeOf(this), AssistantPart::Panel));
    _composer->applyTheme();
    _messageList->applyTheme();
}

// Setting a style sheet raises StyleChange again, so _applyTheme re-enters itself through here; it
// ends because an unchanged theme sets nothing the second time.
void AiAgentPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange)
        _applyTheme();
    if (event->type() == QEvent::ParentChange)
        _followTextScope();
}

void AiAgentPanel::_followTextScope()
{
    // The panel may be made before it is placed: the scope that gives its texts is the one above it now.
    LocalizationScope* scope = LocalizationScope::nearest(this);
    if (scope == _textScope)
        return;
    // Without this, a change of language in the scope the panel has left would still reset its
    // texts.
    if (_textScope)
        disconnect(_textScope, &LocalizationScope::localeChanged, this, &AiAgentPanel::_applyTexts);
    _textScope = scope;
    // With no scope above the panel, the texts already set stay as they are.
    if (!scope)
        return;
    connect(scope, &LocalizationScope::localeChanged, this, &AiAgentPanel::_applyTexts);
    _applyTexts();
}

// Sets the texts that do not depend on the state. The notice pages take theirs in _render, which
// is why a render is requested at the end.
void AiAgentPanel::_applyTexts()
{
    const AppLocalizations& t = texts();
    _title->setText(t.aiAgent());
    const std::pair<QToolButton*, QString> tips[] = {
        {_clear, t.aiClearHistory()}, {_settings, t.aiAgentSettings()}, {_hide, t.aiHideAgent()}};
    for (const auto& [button, tip] : tips) {
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
    _composer->applyTexts();
    _composer->setSlashCommands(aiSlashMenuEntries(t));
    _messageList->applyTexts();
    _renderer->request();
}

// The lines are taken by value so that the coroutine owns them while the dialog waits for its
// answer.
QCoro::Task<bool> AiAgentPanel::confirmSlashCommand(const AiSlashCommand& command, QStringList lines)
{
    co_return co_await confirmAiSlashCommand(this, command, std::move(lines));
}

const AppLocalizations& AiAgentPanel::texts() const
{
    return AppLocalizations::of(this);
}

void AiAgentPanel::showUnopenedProvidersPage(QUrl address)
{
    showUnopenedPage(this, address, AppLocalizations::of(this).openProvidersPageInBrowser());
}

void AiAgentPanel::scrollLater()
{
    // After the render that shows the newest message, once its layout has settled.
    _scrollPending = true;
    _renderer->request();
}

// The notice pages have nothing to scroll, so the call is dropped for them.
void AiAgentPanel::_scrollToEnd()
{
    if (_body == Body::messages)
        _messageList->scrollToEnd(true);
}

// A failure while building the panel is reported and becomes a null result, so callers must check
// for null before they place the panel.
QWidget* makeAiAgentPanel(ProviderRegistry& registry, const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent)
{
    try {
        return new AiAgentPanel(registry, tabId, std::move(hooks), parent);
    } catch (...) {
        registry.read(sentryReporterProvider)
            .captureCaught(std::current_exception(), QStringLiteral("ai_agent"), QStringLiteral("aiAgentPanel.create"));
        return nullptr;
    }
}

} // namespace korvane
