/*
 * Offers the tmux sessions of a terminal tab in a popup and attaches to or deletes the one chosen.
 * A click starts a detached coroutine that awaits the listing, shows the menu, waits for its
 * single answer and passes the matching session to TmuxSessions. The menu reports only an action
 * and a name; the button finds the session in the listing it kept. The widgets can be destroyed
 * while the coroutine is suspended, so guarded pointers are tested again before the work goes on.
 */
#include "widgets/terminal/TmuxSessionsButton.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/FailureBoundary.h"
#include "utils/SignalWait.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/PopupPlacement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace korvane {

namespace {

constexpr char16_t kTmuxIcon = MaterialIcon::layers;       // "layers"
constexpr char16_t kDeleteIcon = MaterialIcon::deleteIcon; // "delete"
constexpr int kEntryHeight = 48;
constexpr int kMenuWidth = 320;

// The menu deletes itself on closing, so this is a guarded pointer that becomes null with it. The
// menu built last replaces an earlier one here.
QPointer<TmuxSessionsMenu> g_current;

// Carries the menu's one answer to the coroutine that waits for it, on a later event-loop turn.
class ChoiceRelay final : public QObject {
    Q_OBJECT
public:
    // Stays empty when the menu closes without a choice. It is written before delivered() is
    // queued, so it is ready when the coroutine resumes.
    std::optional<TmuxSessionsMenu::Choice> choice;
signals:
    void delivered();
};

} // namespace

// ---- the button

TmuxSessionsButton::TmuxSessionsButton(TmuxSessions& sessions, QWidget* parent)
    : QWidget(parent)
    , _sessions(&sessions)
{
    // The order of the two addWidget() calls on the stack matters: page 0 is the button and page 1
    // the busy bar, and _render() switches by these numbers.
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    _button = new QPushButton(this);
    _button->setObjectName(QStringLiteral("tmux-sessions-button"));
    _button->setProperty("variant", QStringLiteral("text"));
    auto* row = new QHBoxLayout(_button);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(QString(QChar(kTmuxIcon)), _button);
    icon->setProperty("role", QStringLiteral("icon"));
    icon->setFont(iconFont(18));
    // The icon and the text lie on top of the button; without this attribute they, not the button,
    // would be the target of a click.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _label = new QLabel(QStringLiteral("TMUX"), _button);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    row->addWidget(_label);
    _button->setGraphicsEffect(new QGraphicsOpacityEffect(_button)); // dimmed while unavailable
    _stack->addWidget(_button);

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("tmux-sessions-progress"));
    _progress->setRange(0, 0); // busy
    _progress->setTextVisible(false);
    _progress->setFixedSize(40, 6);
    // The stack gives the current page its whole area, so the fixed-size bar sits inside a holder
    // that centres it.
    auto* holder = new QWidget(this);
    auto* center = new QHBoxLayout(holder);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(_progress, 0, Qt::AlignCenter);
    _stack->addWidget(holder);

    connect(_button, &QPushButton::clicked, this, [this] {
        if (!_sessions)
            return;
        // The lambda below keeps this guarded pointer instead of the bare object, and does nothing
        // if the button is gone when its body runs.
        const QPointer<TmuxSessionsButton> self(this);
        runDetached(_sessions->reporter(), QStringLiteral("terminal"), QStringLiteral("terminal.showTmuxSessionsMenu"),
                    [self]() -> QCoro::Task<> {
                        if (self)
                            co_await self->showTmuxSessionsMenu();
                    });
    });
    connect(&sessions, &TmuxSessions::changed, this, &TmuxSessionsButton::_render);
    connect(&sessions, &TmuxSessions::attached, this, &TmuxSessionsButton::terminalFocusRequested);
    _fitSize();
    _render();
}

void TmuxSessionsButton::setCompact(bool compact)
{
    // The label changes first: a layout leaves hidden widgets out of its size hint, so _fitSize()
    // then measures the icon alone.
    _label->setVisible(!compact);
    _fitSize();
}

void TmuxSessionsButton::_fitSize()
{
    // One size busy or not: the toolbar does not shift while the progress bar stands in.
    _button->setMinimumWidth(0);
    // The width is taken from the inner layout, because a push button's own size hint does not
    // count child widgets. With an icon 18 wide and a label 40 wide it is 8 + 18 + 6 + 40 + 8 =
    // 80.
    _button->setMinimumSize(_button->layout()->sizeHint().width(), 32);
    setFixedSize(_button->minimumSize());
}

void TmuxSessionsButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // _render() fetches its texts anew. The size needs no update, since the visible label "TMUX"
    // is not translated.
    if (event->type() == QEvent::LanguageChange)
        _render();
}

void TmuxSessionsButton::_render()
{
    if (!_sessions)
        return;
    const bool busy = _sessions->loading();
    const bool hadFocus = _button->hasFocus();
    _stack->setCurrentIndex(busy ? 1 : 0);
    // Usable only while the tab is connected, like the snippets button beside it.
    const bool available = _sessions->available();
    _button->setEnabled(available);
    // The cast is unchecked and relies on the constructor having installed exactly this kind of
    // effect.
    static_cast<QGraphicsOpacityEffect*>(_button->graphicsEffect())->setOpacity(available ? 1.0 : 0.35);
    const AppLocalizations& texts = localizationsOrEnglish(this);
    const QString tip = available ? texts.tmuxSessions() : texts.tmuxSessionsAfterConnect();
    _button->setAccessibleName(texts.tmuxSessions());
    _button->setToolTip(tip);
    _button->setAccessibleDescription(tip);
    _progress->setAccessibleName(texts.tmuxSessionsLoading());
    if (!busy && hadFocus)
        _button->setFocus();
}

QCoro::Task<> TmuxSessionsButton::showTmuxSessionsMenu()
{
    // Refusing while a listing is loading keeps a second call from starting another one.
    if (!_sessions || _sessions->loading() || !_sessions->available())
        co_return;
    const QPointer<TmuxSessionsButton> self(this);
    const QPointer<TmuxSessions> sessions(_sessions);
    const std::optional<TmuxSessions::Listing> listing = co_await sessions->list();
    // No listing at all ends the request without a menu, whereas a listing that carries a message
    // still opens one to show it.
    if (!self || !sessions || !listing)
        co_return;

    auto* menu = new TmuxSessionsMenu(*listing, this);
    // The coroutine owns the relay, so it outlives the menu and even the button until the wait is
    // over. As the connection's context object, it also ends the connection when it goes.
    auto relay = std::make_unique<ChoiceRelay>();
    ChoiceRelay* r = relay.get();
    connect(menu, &TmuxSessionsMenu::closed, r, [r](std::optional<TmuxSessionsMenu::Choice> choice) {
        r->choice = std::move(choice);
        // Queued because closed() is emitted from inside the menu's closeEvent(); a direct signal
        // would resume the coroutine there, before the menu has finished closing.
        QMetaObject::invokeMethod(r, &ChoiceRelay::delivered, Qt::QueuedConnection);
    });
    menu->adjustSize();
    placePopup(menu, mapToGlobal(QPoint(0, height())), this, globalRect(this));
    menu->show();
    co_await waitForSignal(r, &ChoiceRelay::delivered);
    if (!self || !sessions || !relay->choice)
        co_return;
    const TmuxSessionsMenu::Choice choice = *relay->choice;
    // The menu returned a name, so the full session record is looked up in the listing the menu
    // was built from. The first match counts, and no match ends the request.
    const TmuxSessionInfo* chosen = nullptr;
    for (const TmuxSessionInfo& s : listing->sessions) {
        if (s.name == choice.name) {
            chosen = &s;
            break;
        }
    }
    if (!chosen)
        co_return;
    const TmuxSessionInfo session = *chosen;
    // Only deleting asks first. The dialog is one more suspension, so the pointers are tested
    // again before remove(); attaching follows the earlier test directly.
    if (choice.action == TmuxSessionsMenu::Choice::Action::remove) {
        const bool confirmed =
            co_await showConfirmDialog(this, AppLocalizations::of(this).deleteTmuxSession(session.name),
                                       AppLocalizations::of(this).delete_(), true);
        if (!confirmed || !self || !sessions)
            co_return;
        co_await sessions->remove(session);
    } else {
        co_await sessions->attach(session);
    }
}

// ---- the menu

TmuxSessionsMenu::TmuxSessionsMenu(const TmuxSessions::Listing& listing, QWidget* context)
    : QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("tmux-sessions-menu"));
    // The menu has no parent to delete it, so closing is what frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppTheme theme = ThemeScope::themeOf(context);
    const AppLocalizations& texts = AppLocalizations::of(context);
    setAccessibleName(texts.tmuxSessions());
    // A window of its own, without a parent: it takes the theme of its context (the sheet's #tmux-sessions-menu).
    new ThemeScope(theme, this);
    // If the button goes first, the menu closes with no choice, which ends the wait in
    // showTmuxSessionsMenu().
    if (context)
        connect(context, &QObject::destroyed, this, &QWidget::close);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);

    auto addMessage = [&](const QString& text) {
        auto* entry = new QLabel(text, this);
        entry->setObjectName(QStringLiteral("tmux-sessions-message"));
        entry->setProperty("role", QStringLiteral("muted"));
        entry->setEnabled(false);
        entry->setWordWrap(true);
        entry->setMinimumHeight(kEntryHeight);
        entry->setContentsMargins(12, 0, 12, 0);
        entry->setFocusPolicy(Qt::StrongFocus); // read out by screen readers, and closes with Escape
        entry->setAccessibleName(text);
        column->addWidget(entry);
    };

    // A message takes the place of the list, even if sessions came with it.
    if (listing.message) {
        addMessage(*listing.message);
    } else if (listing.sessions.isEmpty()) {
        addMessage(texts.noTmuxSessions());
    } else {
        for (const TmuxSessionInfo& s : listing.sessions) {
            auto* entryRow = new QWidget(this);
            auto* line = new QHBoxLayout(entryRow);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);

            auto* entry = new QPushButton(entryRow);
            entry->setProperty("role", QStringLiteral("tmuxEntry"));
            entry->setFixedHeight(kEntryHeight);
            const QString subtitle = s.subtitle();
            // The button has no text of its own, only labels laid over it, so its name and
            // description are set for screen readers here.
            entry->setAccessibleName(s.name);
            entry->setAccessibleDescription(subtitle);
            auto* text = new QVBoxLayout(entry);
            text->setContentsMargins(12, 4, 12, 4);
            text->setSpacing(0);
            auto* name = new ElidedLabel(s.name, entry); // its tooltip is the whole name
            name->setAttribute(Qt::WA_TransparentForMouseEvents);
            text->addWidget(name);
            if (!subtitle.isEmpty()) {
                auto* sub = new ElidedLabel(subtitle, entry);
                sub->setObjectName(QStringLiteral("tmux-session-subtitle"));
                sub->setProperty("role", QStringLiteral("muted"));
                sub->setAttribute(Qt::WA_TransparentForMouseEvents);
                text->addWidget(sub);
            }
            // The lambdas keep their own copy of the name, because the listing is only borrowed
            // while the constructor runs and the clicks come later.
            const QString sessionName = s.name;
            connect(entry, &QPushButton::clicked, this,
                    [this, sessionName] { _choose(Choice::Action::attach, sessionName); });

            // A sibling of the entry rather than its child, so that a click here cannot also
            // attach.
            auto* remove = new QToolButton(entryRow);
            remove->setProperty("variant", QStringLiteral("icon"));
            remove->setProperty("role", QStringLiteral("tmuxDelete"));
            remove->setText(QString(QChar(kDeleteIcon)));
            remove->setToolTip(texts.deleteSession());
            // The delete buttons look the same in every row; the session's name tells them apart
            // when read out.
            remove->setAccessibleName(texts.deleteSession() + QStringLiteral(" ") + s.name);
            remove->setFocusPolicy(Qt::StrongFocus);
            remove->setFixedSize(36, 36);
            connect(remove, &QToolButton::clicked, this,
                    [this, sessionName] { _choose(Choice::Action::remove, sessionName); });

            line->addWidget(entry, 1);
            line->addWidget(remove, 0, Qt::AlignVCenter);
            column->addWidget(entryRow);
        }
    }
    setFixedWidth(kMenuWidth);
    adjustSize();
    g_current = this;
}

void TmuxSessionsMenu::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The first entry holds the keyboard focus.
    for (QWidget* w : findChildren<QWidget*>()) {
        // The row holders take no focus and are passed over. Children come in the order they were
        // created, so with sessions listed the search stops at the first attach entry, not at its
        // delete button.
        if (w->focusPolicy() & Qt::TabFocus) {
            w->setFocus(Qt::PopupFocusReason);
            break;
        }
    }
}

TmuxSessionsMenu* TmuxSessionsMenu::current()
{
    return g_current;
}

void TmuxSessionsMenu::_choose(Choice::Action action, const QString& name)
{
    // Stored before close(), because closeEvent() sends out whatever _choice holds at that moment.
    _choice = Choice{action, name};
    close();
}

void TmuxSessionsMenu::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Down:
        focusNextChild();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Presses the focused button, be it an attach entry or a delete button. With no button
        // focused the cast yields null and the key has no effect.
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()))
            button->click();
        return;
    case Qt::Key_Up:
        focusPreviousChild();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

void TmuxSessionsMenu::closeEvent(QCloseEvent* event)
{
    // Every way of closing passes through here, and _choice is empty unless _choose() ran. The
    // flag keeps a repeated close event from sending a second answer.
    if (!_closed) {
        _closed = true;
        emit closed(_choice);
    }
    QFrame::closeEvent(event);
}

} // namespace korvane

#include "TmuxSessionsButton.moc"
