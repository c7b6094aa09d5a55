/*
 * Shows one terminal tab: a toolbar on top, a notice for team hosts, and a stack holding either
 * the terminal or a panel that waits, reports an error or asks for a device. Bytes the controller
 * produces go to the session with their origin, and the session's output is written back into the
 * controller. Changes of the session, the tab list or the private network lead to _refresh, which
 * chooses the page again. The session is borrowed: _letGoOfSession cuts the ties and leaves a null
 * pointer. The assistant, snippets and multiplexer actions are made for SSH tabs only, so shared
 * code tests for them first.
 */
#include "widgets/terminal/SshTabView.h"

#include "widgets/terminal/AiPanelArea.h"
#include "widgets/terminal/AiTabsLayoutDialog.h"
#include "widgets/terminal/SnippetsMenu.h"
#include "widgets/terminal/TerminalPanels.h"
#include "widgets/terminal/TmuxSessionsButton.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/assistant/AiTerminalHooks.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/home/HomeRules.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/snippets/SnippetRunner.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/tabs/TabConnections.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/AgentService.h"
#include "services/FailureBoundary.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/terminal/SshTerminalSession.h"
#include "services/terminal/TmuxSessions.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/FocusRegions.h"
#include "widgets/common/IconKit.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

bool hasDetails(const TerminalTab& tab)
{
    // Credentials that are present but empty count the same as none.
    return tab.credentials && !tab.credentials->isEmpty();
}

SshTerminalSession::InputOrigin originOf(vardel::TerminalControllerImpl::OutputSource source)
{
    // There is no default label: a source that is not listed would leave the switch and be passed
    // on as a report, never as typed or pasted input.
    switch (source) {
    case vardel::TerminalControllerImpl::OutputSource::typed:
        return SshTerminalSession::InputOrigin::typed;
    case vardel::TerminalControllerImpl::OutputSource::pasted:
        return SshTerminalSession::InputOrigin::pasted;
    case vardel::TerminalControllerImpl::OutputSource::report:
        break;
    }
    return SshTerminalSession::InputOrigin::report;
}

// The inner margin, left and right, of a toolbar button with its label and of one showing its icon alone.
constexpr int kLabelledMargin = 8;
constexpr int kIconOnlyMargin = 4;

// The width of a toolbar button laid out as an icon followed by its label (and a trailing icon): all of it, or
// the icon alone (`iconOnly`).
int iconRowWidth(const QPushButton* button, bool iconOnly)
{
    // The cast is unchecked, so the button must carry a box layout, as labelledButton installs.
    const auto* row = static_cast<const QBoxLayout*>(button->layout());
    int width = 2 * (iconOnly ? kIconOnlyMargin : kLabelledMargin);
    // Size hints are asked of the parts even while they are hidden, so the labelled width can be
    // worked out when only the icon shows. With an icon 18 wide, a label of 60 and a spacing of 6,
    // the whole row takes 16 + 18 + 6 + 60 = 100, and the icon alone takes 8 + 18 = 26.
    for (int i = 0; i < (iconOnly ? std::min(1, row->count()) : row->count()); ++i) {
        if (const QWidget* part = row->itemAt(i)->widget())
            width += (i > 0 ? row->spacing() : 0) + part->sizeHint().width();
    }
    return width;
}

// Shows the icon of such a button alone, as on a phone, or with its label again.
void showIconOnly(QPushButton* button, bool iconOnly)
{
    QLayout* row = button->layout();
    const int margin = iconOnly ? kIconOnlyMargin : kLabelledMargin;
    row->setContentsMargins(margin, 0, margin, 0);
    // Starts at 1, because the first part is the icon, which stays visible in both forms.
    for (int i = 1; i < row->count(); ++i) {
        if (QWidget* part = row->itemAt(i)->widget())
            part->setVisible(!iconOnly);
    }
    // An icon alone takes no more than its own width, however wide a push button would rather be.
    button->setMinimumWidth(iconRowWidth(button, iconOnly));
    button->setMaximumWidth(iconOnly ? button->minimumWidth() : QWIDGETSIZE_MAX);
}

// A flat toolbar button: an icon, a label and, when given, a small trailing icon.
QPushButton* labelledButton(char16_t icon, const QString& label, char16_t trailing, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setProperty("variant", QStringLiteral("text"));
    button->setFocusPolicy(Qt::StrongFocus);
    // The visible text sits in a child label and the button's own text stays empty, so a screen
    // reader needs the name set here.
    button->setAccessibleName(label);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(kLabelledMargin, 0, kLabelledMargin, 0);
    row->setSpacing(6);
    auto* glyph = new QLabel(QString(QChar(icon)), button);
    glyph->setProperty("role", QStringLiteral("icon"));
    glyph->setFont(iconFont(18));
    // The child labels let the mouse through, so that pressing and hovering on them acts on the
    // button itself.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = new QLabel(label, button);
    // changeEvent finds the label by this name to give it the new language's text.
    text->setObjectName(QStringLiteral("button-label"));
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(glyph);
    row->addWidget(text);
    if (trailing) {
        auto* after = new QLabel(QString(QChar(trailing)), button);
        after->setProperty("role", QStringLiteral("icon"));
        after->setFont(iconFont(14));
        after->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(after);
    }
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // Without this minimum the toolbar could squeeze the row of labels.
    button->setMinimumWidth(row->sizeHint().width());
    return button;
}

} // namespace

SshTabView::SshTabView(ProviderRegistry& registry, TerminalTabs& terminalTabs, SshTerminalSession& session,
                       TerminalTab tab, AddDeviceOpener addDevice, QWidget* parent)
    : QWidget(parent)
    , ViewPrompts(this)
    , _reporter(registry.read(sentryReporterProvider))
    , _theme(registry.read(themeProvider))
    , _settings(registry.read(settingsProvider))
    , _tabs(registry.read(tabsProvider))
    , _mesh(registry.tryRead(isMeshConnectedProvider))
    , _terminalTabs(terminalTabs)
    , _openAddDevice(std::move(addDevice))
    , _tab(std::move(tab))
    , _session(&session)
{
    setObjectName(QStringLiteral("terminal-view-") + _tab.id);
    setAccessibleName(_tab.title.isEmpty() ? _tab.host.label : _tab.title);

    // The texts of the session's status lines: the window's language when the view is made.
    const LocalizationScope* scope = LocalizationScope::nearest(parent);
    // With no localization scope above the parent, the view speaks English. The texts have to be
    // there before _buildToolbar, which reads them for its tooltips.
    _texts = lookupAppLocalizations(scope ? scope->locale() : AppLocale{QStringLiteral("en"), {}, {}});
    // Remembered so that the theme handler below can tell a switch between light and dark from
    // other theme changes, which it ignores.
    _dark = _theme.mode() == ThemeMode::Dark;

    const SettingsMap& settings = _settings.state();
    _controller = makeTerminalController(registry, terminalConfig(settings));

    const QPointer<SshTabView> self(this);
    // The reader holds a plain pointer to the controller, so it must be dropped before the
    // controller goes. The view passed as the last argument is the same one _letGoOfSession names
    // when it drops the reader, and the destructor does that before it disposes of the controller.
    _session->setCursorRowReader(
        [controller = _controller.get()]() -> std::optional<SshTerminalSession::CursorRow> {
            const auto row = controller->cursorRowText();
            if (!row)
                return std::nullopt;
            return SshTerminalSession::CursorRow{row->beforeCursor, row->fromCursor,
                                                 controller->activeScreen() == libghostty::TerminalScreen::alternate};
        },
        this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildToolbar());

    _teamNotice = new QFrame(this);
    _teamNotice->setObjectName(QStringLiteral("team-notice"));
    _teamNotice->setProperty("role", "card");
    auto* noticeRow = new QHBoxLayout(_teamNotice);
    noticeRow->setContentsMargins(12, 6, 12, 6);
    auto* noticeIcon = new QLabel(QString(QChar(MaterialIcon::verifiedUser)), _teamNotice);
    noticeIcon->setProperty("role", "icon");
    noticeIcon->setFont(iconFont(16));
    auto* noticeText = new QLabel(QStringLiteral("Shared host activity is audited for the team owner."), _teamNotice);
    noticeText->setWordWrap(true);
    noticeRow->addWidget(noticeIcon);
    noticeRow->addWidget(noticeText, 1);
    column->addWidget(_teamNotice);

    _bodyStack = new QStackedWidget(this);
    _bodyStack->setObjectName(QStringLiteral("terminal-body"));
    FocusRegions::markFocusRegion(_bodyStack);
    _waiting = new TerminalWaitingPanel(_bodyStack);
    _device = new PrivateHostAddDevicePanel(_bodyStack);
    // Without an opener the panel is told that adding a device is unavailable; _addDevice tests
    // the opener again before it calls it.
    _device->setAddDeviceAvailable(bool(_openAddDevice));
    _error = new HostConnectionErrorPanel(_bodyStack);
    // The terminal, with room for the assistant panel beside or below it. The panel itself is not made
    // here yet: until then the area holds the terminal alone, whatever the tab's panel flag says.
    _terminalArea = new AiPanelArea(_bodyStack);
    _terminalArea->setObjectName(QStringLiteral("terminal-area"));
    vardel::TerminalSurface::Options options;
    options.theme = sshTerminalTheme(_dark, settings);
    options.padding = QMarginsF(kTerminalPadding, kTerminalPadding, kTerminalPadding, kTerminalPadding);
    options.windowKeys = tabSwitchingKeys();
    _terminal = new vardel::TerminalSurface(*_controller, std::move(options), _terminalArea);
    _terminal->setObjectName(QStringLiteral("terminal"));
    FocusRegions::markFocusRegion(_terminal);
    _terminalArea->setTerminal(_terminal);
    for (QWidget* page : {static_cast<QWidget*>(_waiting), static_cast<QWidget*>(_device),
                          static_cast<QWidget*>(_error), static_cast<QWidget*>(_terminalArea)})
        _bodyStack->addWidget(page);
    column->addWidget(_bodyStack, 1);

    // The wiring: controller output to the input path with its origin, size reports to the window change,
    // shell output into the engine.
    connect(_controller.get(), &vardel::TerminalControllerImpl::output, this,
            [this](const QByteArray& bytes, vardel::TerminalControllerImpl::OutputSource source) {
                // The controller outlives the tie to the session. Once _letGoOfSession has run,
                // whatever the controller still sends is discarded here.
                if (_session)
                    _session->writeTerminalInput(bytes, originOf(source));
            });
    connect(_controller.get(), &vardel::TerminalControllerImpl::resized, this, [this](int cols, int rows) {
        if (_session)
            _session->handleResize(cols, rows);
    });
    // The transcript's time counts with the engine's toward a flood: the view's frames are paced by both.
    connect(
        _session, &SshTerminalSession::terminalOutput, this,
        [this](const QByteArray& bytes, std::chrono::nanoseconds recording) { _controller->write(bytes, recording); });
    connect(_session, &SshTerminalSession::stateChanged, this, &SshTabView::_refresh);
    connect(_session, &SshTerminalSession::commandRefused, this, &SshTabView::_showCommandRestrictionDialog);
    // The session can end before its view does. This clears the pointer in time, and the view then
    // stays up without a session until it is destroyed.
    connect(_session, &SshTerminalSession::ending, this, &SshTabView::_letGoOfSession);

    connect(_error, &HostConnectionErrorPanel::connectRequested, this, [this] {
        if (!_session)
            return;
        _session->retry();
        focusTerminalAfterPanelAction();
    });
    connect(_device, &PrivateHostAddDevicePanel::addDeviceRequested, this, &SshTabView::_addDevice);

    // The tab's terminal for the window's shortcuts, and its text inserter (the assistant's suggestions):
    // cleaned and never run by itself. The transcript and the shell's writer are the session's.
    SentryReporter* reporter = &_reporter;
    // Both callbacks carry a QPointer instead of the bare view, so a call that arrives after the
    // view has gone does nothing, or answers false in the case of the inserter. The controller
    // passed here is also what the destructor uses to unregister this view and not a newer one.
    terminalTabs.commands.registerView(
        _tab.id, _controller.get(),
        [self, reporter](const QString& text) {
            if (self && self->_aiHooks)
                runDetached(*reporter, QStringLiteral("terminal"), QStringLiteral("terminal.insertCommand"),
                            self->_aiHooks->insertCommand(text));
        },
        [self](QString text) { return _insertAiCommand(self, std::move(text)); });

    connect(&_tabs, &StateHolderBase::changed, this, &SshTabView::_followTabList);
    connect(&_theme, &StateHolderBase::changed, this, [this] {
        const bool dark = _theme.mode() == ThemeMode::Dark;
        if (dark == _dark)
            return;
        _dark = dark;
        _applyTheme();
        if (_session)
            _session->surroundingsChanged();
    });
    connect(&_settings, &StateHolderBase::changed, this, &SshTabView::_applyTheme);
    if (_mesh) {
        // Starts from the present value, so that a network which is already up does not count as
        // having just been turned on.
        _wasOnPrivateNetwork = _mesh->value();
        connect(_mesh, &StateHolderBase::changed, this, [this] {
            const bool on = _mesh->value();
            const bool turnedOn = on && !_wasOnPrivateNetwork;
            _wasOnPrivateNetwork = on;
            // Only the step from off to on wakes the session, and only one that needs the network
            // and has not been initialized. A change signal while the value stays on, or one for
            // an initialized session, merely refreshes the view.
            if (turnedOn && _session && _session->needsMesh() && !_session->initialized())
                _session->surroundingsChanged();
            _refresh();
        });
    }

    // The actions come before the first _refresh, which sets their state and fits the toolbar
    // around them. That first call also picks the opening page, as no signal has asked for one
    // yet.
    _buildTabActions(registry);
    _refresh();
}

void SshTabView::_letGoOfSession()
{
    // This can run twice, first when the session ends and then from the destructor; the null
    // pointer turns the second run into nothing.
    if (!_session)
        return;
    // From here on isShown answers false, focus requests are ignored, and a snippets menu still
    // being awaited drops its choice.
    _disposing = true;
    // The tab's actions go before the connection they use.
    delete _tmuxButton;
    _tmuxButton = nullptr;
    delete _aiButton;
    _aiButton = nullptr;
    delete _snippetsButton;
    _snippetsButton = nullptr;
    // TmuxSessionsButton was built on a reference to *_tmux, which is why the button is deleted
    // above before this object goes.
    _tmux.reset();
    _aiHooks.reset();
    _snippetRunner.reset();
    _session->dropCursorRowReader(this);
    // The handler for terminal output does not test _session, so it has to be disconnected here;
    // otherwise later output would still be written to the controller of a view that has let go.
    disconnect(_session, nullptr, this, nullptr);
    _session = nullptr;
}

SshTabView::~SshTabView()
{
    // The tab's actions and the ties to the connection (which stays with its tab, and keeps the tab's
    // transcript), then the view component, then the controller it showed. A newer view of the tab keeps what
    // it registered.
    _terminalTabs.commands.unregisterView(_tab.id, _controller.get());
    _letGoOfSession();
    _disposing = true;
    // Deleted by hand because child widgets otherwise go in the QWidget destructor, after this
    // class's members. The surface would then outlive the controller it was built on.
    delete _terminal;
    _terminal = nullptr;
    _controller->dispose();
}

QWidget* SshTabView::_buildToolbar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("terminal-toolbar"));
    bar->installEventFilter(this); // its width decides whether the tab's actions show their labels
    FocusRegions::markFocusRegion(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(6);
    _statusDot = new QLabel(bar);
    _statusDot->setObjectName(QStringLiteral("status-dot"));
    _statusDot->setFixedSize(6, 6);
    _statusDot->setProperty("role", QStringLiteral("dot"));
    auto* message = new ElidedLabel(bar);
    message->setObjectName(QStringLiteral("status-message"));
    message->setProperty("role", "muted");
    _statusMessage = message;
    row->addWidget(_statusDot);
    row->addWidget(_statusMessage, 1);
    // The slots are laid out empty to fix their place between the status line and the window
    // controls. _buildTabActions fills them later, and in a tab that is not SSH they stay empty.
    for (QHBoxLayout*& slot : _slots) {
        slot = new QHBoxLayout;
        slot->setSpacing(4);
        row->addLayout(slot);
    }
    _expand = iconButton(MaterialIcon::fullscreen, 16, _texts->expandTerminal(), bar);
    _expand->setFixedSize(26, 26);
    _expand->setObjectName(QStringLiteral("terminal-expand"));
    _expand->hide();
    connect(_expand, &QToolButton::clicked, this, &SshTabView::toggleExpandRequested);
    _close = iconButton(MaterialIcon::close, 16, _texts->closeTerminal(), bar);
    _close->setFixedSize(26, 26);
    _close->setObjectName(QStringLiteral("terminal-close"));
    _close->hide();
    // The button only takes the tab off the list; it does not delete the view here.
    connect(_close, &QToolButton::clicked, this, [this] { _tabs.removeTab(_tab.id); });
    row->addWidget(_expand);
    row->addWidget(_close);
    return bar;
}

QHBoxLayout* SshTabView::toolbarSlot(ToolbarSlot slot) const
{
    // The enum value is the index, so the order of the values is the order along the toolbar, and
    // the array needs a layout for each of them.
    return _slots[int(slot)];
}

void SshTabView::setInHostGrid(bool inGrid)
{
    _close->setVisible(inGrid);
    // The close control takes up room, so showing or hiding it can change whether the labels still
    // fit.
    _fitToolbar();
}

bool SshTabView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed on the bar before the status label exists, hence the null test. The
    // event is only observed and goes on to the base class in either case.
    if (event->type() == QEvent::Resize && _statusMessage && watched == _statusMessage->parentWidget())
        _fitToolbar();
    return QWidget::eventFilter(watched, event);
}

void SshTabView::_fitToolbar()
{
    // Only the SSH actions have labels to fold away. One test stands for all three buttons, as
    // they are made together and deleted together.
    if (!_aiButton)
        return;
    // With their labels the tab's actions need their own width and room for the status line's first words;
    // a narrower toolbar (a small grid card) shows their icons alone, their names kept in tooltips and for
    // screen readers.
    QWidget* bar = _statusMessage->parentWidget();
    const auto* row = static_cast<const QBoxLayout*>(bar->layout());
    const QMargins margins = row->contentsMargins();
    // The status line claims its text width up to 140 pixels. A text of 90 reserves 90, while one
    // of 400 reserves 140 and is elided, so a long message alone cannot push the labels out.
    const int statusRoom = std::min(_statusMessage->fontMetrics().horizontalAdvance(statusText()), 140);
    int needed = margins.left() + margins.right() + _statusDot->width() + row->spacing() + statusRoom;
    // Measured with labels whatever is shown at the moment. If the present form were measured
    // instead, folding would lower the need and the next call would unfold the buttons again.
    for (const QPushButton* button : {_aiButton, _snippetsButton, _tmuxButton->button()})
        needed += row->spacing() + iconRowWidth(button, false);
    for (const QWidget* control : {static_cast<QWidget*>(_expand), static_cast<QWidget*>(_close)}) {
        // isHidden looks at the control's own setting. isVisible would also be false while the
        // whole tab is in the background, and the controls would then be left out of the sum.
        if (!control->isHidden())
            needed += row->spacing() + control->width();
    }
    // For example, margins of 16, the dot's 6, a spacing of 6 and a status room of 140 make 168.
    // Three buttons of 100, each with its spacing, add 318, for a total of 486. A bar of 486 keeps
    // its labels and one of 485 shows icons.
    const bool iconsOnly = bar->width() < needed;
    // The mode alone is not enough to skip the work: a new label text or font changes the width
    // the button needs while the mode stays the same, and the second test notices that.
    if (iconsOnly == _toolbarIconsOnly && _aiButton->minimumWidth() == iconRowWidth(_aiButton, iconsOnly))
        return;
    _toolbarIconsOnly = iconsOnly;
    showIconOnly(_aiButton, iconsOnly);
    showIconOnly(_snippetsButton, iconsOnly);
    _tmuxButton->setCompact(iconsOnly);
}

bool SshTabView::closeShown() const
{
    // Tells whether the control is switched on, even while the view itself is not on screen.
    return !_close->isHidden();
}

void SshTabView::setExpandControl(bool shown, bool expanded)
{
    // Kept in members as well as passed on, because _buildTabActions hands both values to the
    // hooks when it makes them.
    _expandShown = shown;
    _expanded = expanded;
    if (_aiHooks) {
        _aiHooks->setCanExpand(shown);
        // A view that offers no expand control is never reported as expanded, whatever the caller
        // passed.
        _aiHooks->setExpanded(shown && expanded);
    }
    const QString tip = expanded ? _texts->restoreTerminal() : _texts->expandTerminal();
    _expand->setText(QString(QChar(expanded ? MaterialIcon::fullscreenExit : MaterialIcon::fullscreen)));
    _expand->setToolTip(tip);
    _expand->setAccessibleName(tip);
    _expand->setVisible(shown);
    _fitToolbar();
}

QString SshTabView::statusText() const
{
    // Returns the whole message, not the elided form on screen. The cast relies on _buildToolbar
    // having made the label an ElidedLabel.
    return static_cast<ElidedLabel*>(_statusMessage)->fullText();
}

void SshTabView::_refresh()
{
    if (!_session)
        return;
    const AppLocalizations& texts = *_texts;
    const QString& status = _session->status();
    const TerminalBodyInputs inputs{.tabType = _tab.type,
                                    .hasDetails = hasDetails(_tab),
                                    .initialized = _session->initialized(),
                                    .credentialsWaitExpired = _session->credentialsWaitExpired(),
                                    .deviceNeeded = _session->deviceNeeded(),
                                    .meshStarting = _session->meshStarting(),
                                    .status = status,
                                    .needsMesh = _session->needsMesh(),
                                    .onPrivateNetwork = _mesh && _mesh->value()};
    // Read before _body is replaced below, since it is the old body that tells whether this is a
    // new failure.
    const bool failedBefore = _body.kind == TerminalBodyKind::error;
    _body = chooseTerminalBody(inputs, texts.preparingConnection(), texts.loadingCredentialsCreatingSession());
    // The signal marks the step into the error page: going from waiting to error sends it once,
    // and a refresh that stays on error sends nothing. It is queued so that its receivers run
    // after this refresh has finished and cannot change the view halfway through.
    if (_body.kind == TerminalBodyKind::error && !failedBefore)
        QMetaObject::invokeMethod(this, &SshTabView::failed, Qt::QueuedConnection);

    setTone(_statusDot,
            status == QLatin1String("connected")        ? Tone::Positive
                : status == QLatin1String("connecting") ? Tone::Caution
                                                        : Tone::Error);
    static_cast<ElidedLabel*>(_statusMessage)->setFullText(_session->statusMessage(texts));
    // Follows the new message, because the room kept for the status line depends on its text.
    _fitToolbar();
    _teamNotice->setVisible(_session->host().isTeamHost);
    _refreshTabActions();

    const QString label = _tab.host.label;
    switch (_body.kind) {
    case TerminalBodyKind::waiting:
        _waiting->setTexts(_body.title, _body.message);
        _bodyStack->setCurrentWidget(_waiting);
        break;
    case TerminalBodyKind::device:
        _device->setHostLabel(label);
        _device->setAddDeviceLabel(texts.addDevice());
        _bodyStack->setCurrentWidget(_device);
        break;
    case TerminalBodyKind::error: {
        _error->setContent(label, _session->errorText(texts).value_or(QString()), texts.connectionFailedWithPeriod(),
                           texts.connect());
        // The keyboard follows: a focused terminal that gives way to the panel hands its focus to Connect.
        const bool bodyHadFocus = _bodyStack->isAncestorOf(QApplication::focusWidget());
        // Changing the page hides the one that held the focus and Qt moves the focus elsewhere, so
        // the question above has to be asked before this line.
        _bodyStack->setCurrentWidget(_error);
        if (bodyHadFocus)
            _error->connectButton()->setFocus(Qt::OtherFocusReason);
        break;
    }
    case TerminalBodyKind::terminal:
        _bodyStack->setCurrentWidget(_terminalArea);
        if (_focusWhenTerminal) {
            // The request is used up even when the view is not visible, so that a background tab
            // does not take the keyboard later on.
            _focusWhenTerminal = false;
            if (isVisible())
                focusTerminalAfterPanelAction();
        }
        break;
    }
}

void SshTabView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    const LocalizationScope* scope = LocalizationScope::nearest(this);
    // Without a scope there is no new language to read, and the present texts stay in use.
    if (!scope)
        return;
    // The replaced texts are kept rather than freed: references to them were handed out, to
    // SnippetRunner for one, and a menu may still be open that was built from them.
    _earlierTexts.push_back(std::move(_texts));
    _texts = lookupAppLocalizations(scope->locale());
    if (_snippetRunner)
        _snippetRunner->setTexts(*_texts);
    for (const auto& [button, text] :
         {std::pair{_snippetsButton, _texts->snippets()}, std::pair{_aiButton, _texts->aiAgent()}}) {
        // Both buttons are null in a tab that is not SSH, and again after the session has been let
        // go.
        if (!button)
            continue;
        button->setAccessibleName(text);
        if (auto* label = button->findChild<QLabel*>(QStringLiteral("button-label")))
            label->setText(text);
        // The new text has another width. The minimum is set for the form now shown, and _refresh
        // then decides through _fitToolbar whether the labels still fit.
        button->setMinimumWidth(iconRowWidth(button, _toolbarIconsOnly));
    }
    _close->setToolTip(_texts->closeTerminal());
    _close->setAccessibleName(_texts->closeTerminal());
    const QString expandTip = _expanded ? _texts->restoreTerminal() : _texts->expandTerminal();
    _expand->setToolTip(expandTip);
    _expand->setAccessibleName(expandTip);
    _refresh();
    _refreshTabActions();
}

void SshTabView::_applyTheme()
{
    // The terminal theme is built from the light or dark mode together with the settings, so a
    // change of either one comes through here.
    _terminal->setTheme(sshTerminalTheme(_dark, _settings.state()));
}

void SshTabView::_followTabList()
{
    // A tab that is no longer on the list matches nothing, and the view keeps the last record it
    // had.
    for (const TerminalTab& tab : _tabs.state().tabs) {
        if (tab.id != _tab.id)
            continue;
        // The list also signals changes of other tabs; an unchanged record ends the work here.
        if (tab == _tab)
            return;
        // The tab list hands the record to the connection itself.
        _tab = tab;
        _refreshTabActions();
        _refresh();
        return;
    }
}

void SshTabView::focusTerminalAfterPanelAction()
{
    // While a panel covers the terminal the focus stays where it is, so callers may ask without
    // checking the page first.
    if (_disposing || _bodyStack->currentWidget() != _terminalArea)
        return;
    _terminal->setFocus(Qt::OtherFocusReason);
    _controller->requestFocus();
    // Once more after the layout of this turn settled (a panel that was just hidden may take it back).
    const QPointer<SshTabView> self(this);
    QTimer::singleShot(0, this, [self] {
        // The page is checked again because the session may have changed it between the request
        // and this later turn.
        if (self && self->_bodyStack->currentWidget() == self->_terminalArea) {
            self->_terminal->setFocus(Qt::OtherFocusReason);
            self->_controller->requestFocus();
        }
    });
}

void SshTabView::_showCommandRestrictionDialog(const QString& label)
{
    // One box at a time: another refusal while it is open is not shown, and a tab that is not on
    // screen opens none.
    if (_restrictionDialogOpen || !isVisible())
        return;
    _restrictionDialogOpen = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Command prohibited"),
                                QStringLiteral("This command is blocked by Command Restrictions for this shared "
                                               "host.\n\nBlocked block: ") +
                                    label +
                                    QStringLiteral("\n\nTo use this command, please contact the host owner and ask "
                                                   "them to allow it."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("command-prohibited"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<SshTabView> self(this);
    connect(box, &QDialog::finished, this, [self] {
        if (self) {
            self->_restrictionDialogOpen = false;
            self->focusTerminalAfterPanelAction();
        }
    });
    // open() returns at once instead of waiting for the answer, so the flag is cleared in the
    // finished handler above and not after this line.
    box->open();
}

void SshTabView::_buildTabActions(ProviderRegistry& registry)
{
    // The assistant, the snippets menu and the multiplexer menu belong to SSH tabs only.
    if (_tab.type != TabKind::ssh)
        return;
    SentryReporter& reporter = _reporter;
    _snippets = &registry.read(snippetsProvider);
    TeamRuntimeAuditService* audit = registry.tryRead(teamRuntimeAuditServiceProvider);

    // These objects are given the session by reference and the view for its prompts, which is why
    // _letGoOfSession resets them before it clears the session pointer.
    _snippetRunner = std::make_unique<SnippetRunner>(*_session, *this, *_texts, reporter, audit);
    _aiHooks = std::make_unique<AiTerminalHooks>(*_session, *this,
                                                 AiTerminalHooks::Services{reporter, audit,
                                                                           registry.read(tabAssistantProvider),
                                                                           registry.read(hostTerminalLayoutProvider)});
    _aiHooks->setCanExpand(_expandShown);
    _aiHooks->setExpanded(_expandShown && _expanded);

    // The assistant panel, beside the terminal or as its bottom sheet while the tab's panel flag is set: it
    // inserts through the tab's inserter and runs diagnostics through the hooks while the view has them.
    if (AiPanelMaker* panels = _terminalTabs.aiPanels()) {
        TerminalCommandRegistry& commands = _terminalTabs.commands;
        const QString tabId = _tab.id;
        AiAgentPanelHooks hooks;
        // The panel inserts by tab id through the registry and not through this view, so the text
        // goes to whichever view is registered for the tab at that time.
        hooks.insertCommand = [&commands, tabId](QString text) {
            return commands.insertCommand(tabId, std::move(text));
        };
        hooks.diagnostics = _aiHooks.get();
        _panel = panels->makeAiPanel(tabId, std::move(hooks), _terminalArea);
        _terminalArea->setPanel(_panel);
    }

    QWidget* bar = _statusMessage->parentWidget();
    _aiButton = labelledButton(MaterialIcon::autoAwesome, _texts->aiAgent(), 0, bar);
    _aiButton->setObjectName(QStringLiteral("terminal-ai"));
    connect(_aiButton, &QPushButton::clicked, this, [this] {
        runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("terminal.aiAgentPressed"),
                    _aiHooks->pressAiButton());
    });
    toolbarSlot(ToolbarSlot::assistant)->addWidget(_aiButton);

    _snippetsButton = labelledButton(MaterialIcon::code, _texts->snippets(), MaterialIcon::arrowDropDown, bar);
    _snippetsButton->setObjectName(QStringLiteral("terminal-snippets"));
    // _refreshTabActions casts the button's effect to this type without a test, so the effect must
    // be in place before the first refresh.
    _snippetsButton->setGraphicsEffect(new QGraphicsOpacityEffect(_snippetsButton));
    connect(_snippetsButton, &QPushButton::clicked, this, [this] {
        runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("terminal.snippetsMenu"),
                    _openSnippetsMenu());
    });
    toolbarSlot(ToolbarSlot::snippets)->addWidget(_snippetsButton);

    _tmux = std::make_unique<TmuxSessions>(
        *_session,
        TmuxSessions::Services{reporter, registry.read(agentServiceProvider), registry.tryRead(logServiceProvider)});
    _tmuxButton = new TmuxSessionsButton(*_tmux, bar);
    _tmuxButton->setObjectName(QStringLiteral("terminal-tmux"));
    connect(_tmuxButton, &TmuxSessionsButton::terminalFocusRequested, this, &SshTabView::focusTerminalAfterPanelAction);
    toolbarSlot(ToolbarSlot::multiplexer)->addWidget(_tmuxButton);

    // Keyboard order along the toolbar: the tab's actions, then the expand and close controls.
    setTabOrder(_aiButton, _snippetsButton);
    setTabOrder(_snippetsButton, _tmuxButton->button());
    setTabOrder(_tmuxButton->button(), _expand);
    setTabOrder(_expand, _close);
    // Comes last because _fitToolbar tests _aiButton alone and then uses all three buttons.
    _fitToolbar();
}

void SshTabView::_refreshTabActions()
{
    if (!_aiButton)
        return;
    // Looked up in the list and not in _tab, which is a copy that only _followTabList brings up to
    // date. If the tab is not found, the panel counts as closed.
    bool open = false;
    for (const TerminalTab& tab : _tabs.state().tabs) {
        if (tab.id == _tab.id)
            open = tab.aiState.panelOpen;
    }
    const QString aiTip = open ? _texts->aiHideAgent() : _texts->aiAgent();
    _aiButton->setToolTip(aiTip);
    _aiButton->setAccessibleDescription(aiTip);
    setTextRole(_aiButton, open ? TextRole::Accent : TextRole::Plain);
    // There is no panel when the window supplies no maker for it; the button's tip and colour
    // still follow the flag.
    if (_panel)
        _terminalArea->setPanelShown(open);

    const bool snippets = _snippetRunner->menuAvailable();
    _snippetsButton->setEnabled(snippets);
    const QString snippetsTip = snippets ? _texts->snippets() : _texts->snippetsAvailableAfterSshConnects();
    _snippetsButton->setToolTip(snippetsTip);
    _snippetsButton->setAccessibleDescription(snippetsTip);
    static_cast<QGraphicsOpacityEffect*>(_snippetsButton->graphicsEffect())->setOpacity(snippets ? 1.0 : 0.35);
}

QCoro::Task<> SshTabView::_openSnippetsMenu()
{
    if (!_snippetRunner || !_snippetRunner->menuAvailable())
        co_return;
    const QPointer<SshTabView> self(this);
    // A copy held for the whole wait: the account's snippets may change while the menu is open,
    // and the id chosen must be looked up in the list the menu was built from.
    const QList<Snippet> snippets = _snippets->state();
    const std::optional<qint64> chosen =
        co_await showSnippetsMenu(_snippetsButton, SnippetRunner::menuEntries(snippets, *_texts));
    // While the menu was open the view may have been deleted or its session may have ended, so
    // self is tested before any member is touched. An empty choice means the menu was dismissed.
    if (!self || self->_disposing || !chosen || !self->_snippetRunner)
        co_return;
    for (const Snippet& snippet : snippets) {
        if (snippet.id == *chosen) {
            co_await self->_snippetRunner->run(snippet);
            co_return;
        }
    }
}

QCoro::Task<bool> SshTabView::_insertAiCommand(QPointer<SshTabView> self, QString text)
{
    // The QPointer is a parameter held by value, so the coroutine has its own copy and can be
    // started for a view that is already gone; it then answers false.
    if (!self || !self->_aiHooks)
        co_return false;
    co_return co_await self->_aiHooks->insertCommand(std::move(text));
}

bool SshTabView::isShown() const
{
    // Says whether the view is still in use, not whether it is on screen: a tab in the background
    // also answers true.
    return !_disposing;
}

void SshTabView::showCommandRestriction(QString label)
{
    _showCommandRestrictionDialog(label);
}

void SshTabView::focusTerminal()
{
    // A tab still waiting for its details takes the keyboard as soon as its terminal is there.
    if (_bodyStack->currentWidget() != _terminalArea)
        _focusWhenTerminal = true;
    // Does nothing while another page is up; the flag set above then makes _refresh call it once
    // the terminal page appears.
    focusTerminalAfterPanelAction();
}

QCoro::Task<AiGridAction> SshTabView::askAiTabsLayout(bool canExpand)
{
    co_return co_await showAiTabsLayoutDialog(this, canExpand);
}

void SshTabView::expand()
{
    emit toggleExpandRequested();
}

bool SshTabView::bracketedPasteOn() const
{
    // Asked of the engine on each call, since the program in the shell can switch the mode at any
    // time.
    return _controller->terminal().modeGet(2004);
}

void SshTabView::paste(const QString& text)
{
    focusTerminalAfterPanelAction();
    _controller->pastePlain(text);
    focusTerminalAfterPanelAction();
}

void SshTabView::_addDevice()
{
    if (_openAddDevice)
        _openAddDevice(this);
}

QWidget* terminalStartFailedView(ProviderRegistry& registry, std::exception_ptr failure, const QString& feature,
                                 const QString& operation, QWidget* parent)
{
    // The failure is reported first, then shown to the user in a label that takes the place of the
    // terminal.
    registry.read(sentryReporterProvider).captureCaught(failure, feature, operation, {}, {});
    auto* label = new QLabel(QStringLiteral("The terminal could not start: ") + failureText(failure), parent);
    label->setObjectName(QStringLiteral("terminal-view-failed"));
    label->setProperty("role", "error");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

std::function<QWidget*(const TerminalTab& tab, QWidget* parent)>
terminalTabViewFactory(ProviderRegistry& registry, TerminalTabs& terminalTabs,
                       std::function<void(ProviderRegistry&, QWidget* parent)> openAddDevice)
{
    SshTabView::AddDeviceOpener addDevice;
    // Left empty when no opener was given, so that the view can tell that adding a device is not
    // possible. The lambdas keep references to the registry and the tabs, and both must outlive
    // the factory.
    if (openAddDevice)
        addDevice = [&registry, openAddDevice](QWidget* parent) { openAddDevice(registry, parent); };
    return [&registry, &terminalTabs, addDevice](const TerminalTab& tab, QWidget* parent) -> QWidget* {
        switch (tab.type) {
        case TabKind::sftp:
            return nullptr; // the SFTP browser's own view
        case TabKind::ssh:
        case TabKind::shell:
        case TabKind::browser:
            break;
        }
        try {
            SshTerminalSession* session = registry.read(tabConnectionsProvider).session(tab.id);
            if (!session)
                return nullptr; // a tab the list no longer holds
            return new SshTabView(registry, terminalTabs, *session, tab, addDevice, parent);
        } catch (...) {
            // An exception from looking up the session or from the view's constructor ends here as
            // an error page, so it does not reach the code that asked for the view.
            return terminalStartFailedView(registry, std::current_exception(), QStringLiteral("terminal"),
                                           QStringLiteral("terminal.createView"), parent);
        }
    };
}

} // namespace korvane
