/*
 * Shows a local shell in a terminal widget and carries bytes between the two. Typed output and
 * size changes go from the controller to the pty service as method calls tagged with the tab's id;
 * shell data and end notices come back as events, filtered by the same id. The _shell state goes
 * from starting to running to ended, and Enter in an ended terminal starts the cycle again. The
 * start can fail before the terminal widget exists, so the code on that path checks _terminal.
 */
#include "screens/workspaces/LocalTerminalView.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/assistant/AiTerminalHooks.h"
#include "providers/home/HomeRules.h"
#include "providers/settings/ThemeNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/TerminalCommandRegistry.h"
#include "widgets/common/FocusRegions.h"
#include "widgets/terminal/TerminalTabLayout.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace korvane {

namespace {

const QString kFeature = QStringLiteral("workspaces");

} // namespace

// Used both at construction and on every theme or settings change, so a font family chosen later
// gets the same check.
vardel::TerminalTheme LocalTerminalView::terminalTheme(bool dark, const SettingsMap& settings)
{
    vardel::TerminalTheme theme = sshTerminalTheme(dark, settings);
    // A family this system does not have (the default "Consolas" of a Windows device, synced through the
    // settings) falls through to the next of the chain, not to whatever the font matcher offers instead.
    if (!QFontDatabase::hasFamily(theme.fontFamily))
        theme.fontFamily = defaultTerminalFontFamily();
    return theme;
}

// The pty service may be absent: tryRead then leaves _pty null, the view is still built, and
// _startShell writes the failure into the terminal.
LocalTerminalView::LocalTerminalView(ProviderRegistry& registry, TerminalCommandRegistry& commands, TerminalTab tab,
                                     QWidget* parent)
    : QWidget(parent)
    , ViewPrompts(this)
    , _commands(commands)
    , _reporter(registry.read(sentryReporterProvider))
    , _theme(registry.read(themeProvider))
    , _settings(registry.read(settingsProvider))
    , _pty(registry.tryRead(localPtyProvider))
    , _tab(std::move(tab))
{
    setObjectName(QStringLiteral("workspace-local-") + _tab.id);
    setAccessibleName(shownTitle(_tab, localizationsOrEnglish(parent)));
    _dark = _theme.mode() == ThemeMode::Dark;

    // The scrollback is read once, for the life of the view.
    const SettingsMap& settings = _settings.state();
    _controller = makeTerminalController(registry, terminalConfig(settings));
    // Input is also forwarded while the shell is starting; only the ended state drops it.
    connect(_controller.get(), &vardel::TerminalControllerImpl::output, this, [this](const QByteArray& bytes) {
        if (_shell != Shell::ended) // no shell takes it; Enter starts a new one (eventFilter)
            _send(QStringLiteral("write"), {{QStringLiteral("data"), bytes}});
    });
    connect(_controller.get(), &vardel::TerminalControllerImpl::resized, this, [this](int cols, int rows) {
        // The size is kept as well as sent, because a restarted shell is given it in the arguments
        // of "start".
        _cols = cols;
        _rows = rows;
        _send(QStringLiteral("resize"), {{QStringLiteral("cols"), cols}, {QStringLiteral("rows"), rows}});
    });

    // The registered callbacks hold a guarded pointer instead of this, so a call that comes after
    // the view is gone does nothing or answers false.
    const QPointer<LocalTerminalView> self(this);
    _commands.registerView(
        _tab.id, _controller.get(),
        [self](const QString& text) {
            if (self)
                self->insertText(text);
        },
        [self](QString text) { return _insertCommand(self, std::move(text)); });

    // Subscribed and "start" sent before the terminal is laid out: its first "resize" comes after.
    if (_pty) {
        // Events for other tabs arrive here too; _onEvent picks out its own by id.
        _subscription = _pty->listen(
            this, [this](const QVariant& event) { _onEvent(event); },
            [this](const QString& message) {
                _controller->write(
                    (QStringLiteral("Local terminal error: ") + message + QStringLiteral("\r\n")).toUtf8());
            });
    }
    // A QCoro task runs at once up to its first suspension, so a start that fails immediately has
    // already set _shell and _endedWhy when the next line runs.
    runDetached(_reporter, kFeature, QStringLiteral("workspace.localShell.run"), _startShell());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    vardel::TerminalSurface::Options options;
    options.theme = terminalTheme(_dark, settings);
    options.padding = QMarginsF(kTerminalPadding, kTerminalPadding, kTerminalPadding, kTerminalPadding);
    options.windowKeys = tabSwitchingKeys();
    _terminal = new vardel::TerminalSurface(*_controller, std::move(options), this);
    FocusRegions::markFocusRegion(_terminal);
    _terminal->setObjectName(QStringLiteral("terminal"));
    // The filter sees key presses before the terminal does, which lets Enter restart an ended
    // shell instead of being typed.
    _terminal->installEventFilter(this);
    // Catches up on a start that has already failed; otherwise the text is empty.
    _terminal->setAccessibleDescription(_endedWhy);
    column->addWidget(_terminal);

    // _dark is refreshed first, since both _applyTheme and paintEvent read it.
    connect(&_theme, &StateHolderBase::changed, this, [this] {
        _dark = _theme.mode() == ThemeMode::Dark;
        _applyTheme();
    });
    connect(&_settings, &StateHolderBase::changed, this, &LocalTerminalView::_applyTheme);
}

LocalTerminalView::~LocalTerminalView()
{
    // The order matters: no new commands or events may come in before the shell is told to stop,
    // and the surface, which was built on a reference to the controller, has to go before the
    // controller is disposed. Left to the QWidget base, the surface would be deleted only after
    // the members.
    _commands.unregisterView(_tab.id, _controller.get());
    _subscription.cancel();
    _send(QStringLiteral("stop"), {});
    delete _terminal;
    _terminal = nullptr;
    _controller->dispose();
}

QCoro::Task<> LocalTerminalView::_startShell()
{
    // Set before anything is awaited, so input flows again and a second Enter does not start a
    // second shell.
    _shell = Shell::starting;
    _endedWhy.clear();
    if (_terminal)
        _terminal->setAccessibleDescription(QString());
    // The call below works on copies of the pointer and the arguments; answer lives in this
    // coroutine's frame, which stays alive across the await.
    const QPointer<LocalPty> pty = _pty;
    const QVariantMap arguments{
        {QStringLiteral("id"), _tab.id}, {QStringLiteral("cols"), _cols}, {QStringLiteral("rows"), _rows}};
    QVariant answer;
    const Caught caught = co_await catchAndReport(
        _reporter, kFeature, QStringLiteral("workspace.localShell.start"), this,
        [pty, arguments, &answer]() -> QCoro::Task<> {
            if (!pty)
                throw LocalPtyError(QStringLiteral("no local terminal service answers ") +
                                    QLatin1String(LocalPty::methodChannel));
            answer = co_await pty->invoke(QStringLiteral("start"), arguments);
        },
        SentryContext{{QStringLiteral("tab_id_present"), !_tab.id.isEmpty()}});
    // The view was destroyed during the wait, so no member may be touched from here on.
    if (caught.ownerGone)
        co_return;
    const AppLocalizations& t = AppLocalizations::of(this);
    if (caught) {
        _controller->write(
            (QStringLiteral("Unable to start local shell: ") + failureText(caught.failure) + QStringLiteral("\r\n"))
                .toUtf8());
        // Leaves the view in the ended state with the retry hint on screen, so Enter tries again.
        _ended(t.localShellRetry());
        // On the next turn: whoever shows this view may have made it within this call.
        QMetaObject::invokeMethod(this, &LocalTerminalView::failed, Qt::QueuedConnection);
        co_return;
    }
    // Which shells could not run, and the one that did instead.
    const LocalShellStart started = LocalShellStart::fromVariant(answer);
    QString said;
    for (const LocalShellStart::Skipped& skipped : started.skipped)
        said += t.localShellNotRun(skipped.shell, skipped.error) + QStringLiteral("\r\n");
    // Said only when a shell was skipped and another one is named. A start without skips writes
    // nothing.
    if (!started.skipped.isEmpty() && !started.shell.isEmpty())
        said += t.localShellStartedInstead(started.shell) + QStringLiteral("\r\n");
    if (!said.isEmpty())
        _controller->write(said.toUtf8());
    // An end event may have arrived during the await. The test keeps that ended state from being
    // overwritten with running.
    if (_shell == Shell::starting)
        _shell = Shell::running;
}

// Shared by a failed start and a finished shell: the reason goes into the terminal's text and into
// its accessible description, and _startShell clears the latter.
void LocalTerminalView::_ended(const QString& why)
{
    _shell = Shell::ended;
    _endedWhy = why;
    _controller->write((why + QStringLiteral("\r\n")).toUtf8());
    if (_terminal) // a start that failed at once comes before the terminal is made
        _terminal->setAccessibleDescription(why);
}

bool LocalTerminalView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _terminal && event->type() == QEvent::KeyPress && _shell == Shell::ended) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the number pad carries the keypad modifier, so that one is masked out. With
        // Shift, Ctrl or Alt held the key goes on to the terminal.
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            _controller->write("\r\n");
            runDetached(_reporter, kFeature, QStringLiteral("workspace.localShell.run"), _startShell());
            // Consumes the key press, so the new shell does not receive the Enter that started it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Adds the tab's id to every call and does not wait for the answer. Without a pty service it does
// nothing.
void LocalTerminalView::_send(const QString& method, QVariantMap arguments)
{
    if (!_pty)
        return;
    arguments.insert(QStringLiteral("id"), _tab.id);
    runDetached(_reporter, kFeature, QStringLiteral("workspace.localShell.") + method,
                _pty->invoke(method, std::move(arguments)));
}

void LocalTerminalView::_onEvent(const QVariant& event)
{
    QString id;
    QByteArray data;
    LocalShellEnd end;
    // A data event ends the handling here even when it belongs to another tab; only other events
    // are tried as an end notice.
    if (readLocalPtyEvent(event, &id, &data)) {
        if (id == _tab.id)
            _controller->write(data);
        return;
    }
    // An end notice for a shell already marked as ended is dropped, so the closing message is not
    // written twice.
    if (!readLocalPtyEnd(event, &id, &end) || id != _tab.id || _shell == Shell::ended)
        return;
    const AppLocalizations& t = AppLocalizations::of(this);
    _controller->write("\r\n");
    // A signal takes precedence over the exit status, and a missing status is shown as 0.
    _ended(end.signal ? t.localShellEndedBySignal(QString::number(*end.signal))
                      : t.localShellExited(QString::number(end.exitStatus.value_or(0))));
}

void LocalTerminalView::focusTerminal()
{
    _terminal->setFocus(Qt::OtherFocusReason);
    _controller->requestFocus();
}

bool LocalTerminalView::bracketedPasteOn() const
{
    return _controller->terminal().modeGet(2004);
}

void LocalTerminalView::insertText(const QString& text)
{
    // Text without a final line break, or for a shell with bracketed paste off, is pasted whole.
    // Otherwise "ls -la\n" becomes a paste of "ls -la" and an Enter; only the last break is split
    // off, so "a\nb\n" pastes "a\nb".
    if (!text.endsWith(QLatin1Char('\n')) || !bracketedPasteOn()) {
        _controller->paste(text);
        return;
    }
    // Inside a bracketed paste the line break would only be inserted into the shell's line: the line goes in
    // as a paste and its end as a typed Enter.
    _controller->paste(text.chopped(1));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    _controller->handleKeyEvent(press);
    _controller->handleKeyEvent(release);
}

// Pointer and text are taken by value, so the coroutine frame owns them and the caller's copies
// may go away while it is suspended.
QCoro::Task<bool> LocalTerminalView::_insertCommand(QPointer<LocalTerminalView> self, QString text)
{
    if (!self)
        co_return false;
    co_return co_await self->insertCommand(std::move(text));
}

QCoro::Task<bool> LocalTerminalView::insertCommand(QString text)
{
    co_return co_await insertAiCommand(this, *this, std::move(text));
}

void LocalTerminalView::paste(const QString& text)
{
    _controller->pastePlain(text);
}

void LocalTerminalView::_applyTheme()
{
    // Uses _terminal unchecked: the constructor connects the change signals to this method only
    // after creating it.
    _terminal->setTheme(terminalTheme(_dark, _settings.state()));
    update();
}

// Only a shell tab that is empty or still has the local host's label gets the translated name. A
// renamed tab keeps its title, and other kinds always show theirs.
QString LocalTerminalView::shownTitle(const TerminalTab& tab, const AppLocalizations& texts)
{
    const bool unnamed = tab.title.isEmpty() || tab.title == TerminalTab::localHost().label;
    return tab.type == TabKind::shell && unnamed ? texts.localTerminal() : tab.title;
}

void LocalTerminalView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The accessible name may be a translated text, so it is worked out again when the language
    // changes.
    if (event->type() == QEvent::LanguageChange)
        setAccessibleName(shownTitle(_tab, localizationsOrEnglish(this)));
}

void LocalTerminalView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Paints the palette's background behind the terminal; _applyTheme calls update() so that this
    // area follows a switch between dark and light.
    painter.fillRect(rect(), (_dark ? vardel::ColorPalette::dark() : vardel::ColorPalette::light()).background());
}

} // namespace korvane
