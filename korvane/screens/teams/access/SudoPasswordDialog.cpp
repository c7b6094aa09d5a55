/*
 * Builds a scrolling password dialog from a SudoPasswordAsk and returns the typed text through a
 * coroutine. ask() creates the dialog, waits in runDialog, and after Accepted takes the text with
 * takePassword() before it empties the field and schedules the deletion. The constructor fills the
 * content first, then sizes the dialog to it, then connects the signals. Enter and the submit
 * button both lead to _submitTyped(), which closes the dialog when the field is not empty.
 */
#include "screens/teams/access/SudoPasswordDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/FocusInView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

QLabel* wrapped(const QString& text, QWidget* parent, const QString& name)
{
    // Plain text is set before the text itself: with QLabel's automatic format, a message or host
    // address that looks like markup would be rendered instead of shown literally.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

// The dialog leaves this much of the window's height free around it, and is never lower than kLeastHeight.
constexpr int kWindowRoom = 40;
constexpr int kLeastHeight = 160;

} // namespace

// The phrase must occur whole: "Enter the Windows Administrator Password" gives true, while
// "administrator password" without "windows" gives false and so the sudo wording.
bool SudoPasswordDialog::administratorWording(const QString& message)
{
    return message.toLower().contains(QLatin1String("windows administrator password"));
}

SudoPasswordDialog::SudoPasswordDialog(const SudoPasswordAsk& ask, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("sudo-password-dialog"));
    applyTheme(this);
    const AppTheme theme = ThemeScope::themeOf(parent ? static_cast<QObject*>(parent) : this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    const bool admin = administratorWording(ask.message);
    setWindowTitle(admin ? QStringLiteral("Administrator Password Required")
                         : QStringLiteral("Sudo Password Required"));
    setAccessibleName(windowTitle());
    // Everything, the buttons included, scrolls when the window is too small for the dialog.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sudo-password-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("sudo-password-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), content));

    QLabel* message = wrapped(ask.message, content, QStringLiteral("sudo-password-message"));
    setTextRole(message, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    column->addWidget(message);

    if (ask.warning) {
        auto* box = new QFrame(content);
        box->setObjectName(QStringLiteral("sudo-password-warning-box"));
        box->setProperty("role", QStringLiteral("dangerBox"));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(10, 8, 10, 8);
        QLabel* warning = wrapped(*ask.warning, box, QStringLiteral("sudo-password-warning"));
        setTextRole(warning, TextRole::Error, theme, QStringLiteral("font-size:12px;"));
        inner->addWidget(warning);
        column->addWidget(box);
    }

    auto* info = new QFrame(content);
    info->setObjectName(QStringLiteral("sudo-password-info"));
    info->setProperty("role", QStringLiteral("infoBox"));
    auto* infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(10, 8, 10, 8);
    QLabel* infoText =
        wrapped(QStringLiteral("Host account: ") + ask.hostAddress + QStringLiteral("\nPassword is not saved."), info,
                QStringLiteral("sudo-password-host"));
    infoText->setStyleSheet(QStringLiteral("font-size:12px;"));
    infoColumn->addWidget(infoText);
    // An absent fingerprint and an empty one are treated alike: the line is left out.
    if (ask.memberKeyFingerprint && !ask.memberKeyFingerprint->isEmpty()) {
        // The member key the new managed key is sealed for, selectable to compare with the member's own.
        QLabel* key =
            wrapped(t.memberKeyLine(*ask.memberKeyFingerprint), info, QStringLiteral("sudo-password-member-key"));
        key->setStyleSheet(QStringLiteral("font-size:12px;"));
        key->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        infoColumn->addWidget(key);
    }
    column->addWidget(info);

    const QString fieldLabel = admin ? QStringLiteral("Administrator password") : QStringLiteral("Sudo password");
    QLabel* label = caption(fieldLabel, content);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    _field = new QLineEdit(content);
    _field->setObjectName(QStringLiteral("sudo-password-field"));
    _field->setAccessibleName(fieldLabel);
    _field->setEchoMode(QLineEdit::Password);
    _field->setAttribute(Qt::WA_InputMethodEnabled, false);
    label->setBuddy(_field);
    row->addWidget(_field, 1);
    _eye = new QToolButton(content);
    _eye->setObjectName(QStringLiteral("sudo-password-eye"));
    _eye->setProperty("variant", QStringLiteral("icon"));
    _eye->setFont(iconFont(20));
    _eye->setText(QString(QChar(MaterialIcon::visibility)));
    _eye->setToolTip(QStringLiteral("Show password"));
    _eye->setAccessibleName(_eye->toolTip());
    _eye->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(_eye);
    column->addLayout(row);

    _submit = addCancelRow(this, column, t);
    _submit->setObjectName(QStringLiteral("sudo-password-submit"));
    setButtonText(_submit, ask.actionLabel);
    _submit->setAccessibleName(ask.actionLabel);
    // addCancelRow returns just the submit button, so Cancel is found as the push button that is
    // not _submit. The eye is a QToolButton and does not match; another QPushButton in the dialog
    // could be taken for Cancel here.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != _submit)
            _cancel = b;
    // QScrollArea wants the content's layout in place before setWidget, so this follows the
    // filling of the column.
    scroll->setWidget(content);
    keepFocusInView(scroll);
    // The width has to be settled first, because the wrapped labels make the wanted height depend
    // on it.
    fitDialog(this, 480, true);
    // As tall as the content asks, within the window; the content scrolls beyond that.
    const int wanted =
        content->heightForWidth(width()) > 0 ? content->heightForWidth(width()) : content->sizeHint().height();
    QWidget* window = parent ? parent->window() : nullptr;
    // With 500 wanted in a window 400 high, the dialog gets min(500, max(160, 360)) = 360 and
    // scrolls. In a window 150 high the floor applies, giving 160. Without a parent there is no
    // limit and it gets the full 500.
    resize(width(), window ? qMin(wanted, qMax(kLeastHeight, window->height() - kWindowRoom)) : wanted);

    connect(_field, &QLineEdit::returnPressed, this, &SudoPasswordDialog::_submitTyped);
    connect(_submit, &QPushButton::clicked, this, &SudoPasswordDialog::_submitTyped);
    connect(_eye, &QToolButton::clicked, this, &SudoPasswordDialog::_toggleShown);
    _field->setFocus();
}

// The field is a child widget, deleted later by the base class destructor, so it still exists
// here.
SudoPasswordDialog::~SudoPasswordDialog()
{
    _field->clear();
}

// Blanks count as text, so a password of spaces is accepted. An empty field leaves the dialog open
// without a message.
void SudoPasswordDialog::_submitTyped()
{
    if (_field->text().isEmpty())
        return;
    accept();
}

// Icon and tooltip name what the next click does, not the present state: while the text is
// readable they offer to hide it. The constructor's setup matches _shown being false.
void SudoPasswordDialog::_toggleShown()
{
    _shown = !_shown;
    _field->setEchoMode(_shown ? QLineEdit::Normal : QLineEdit::Password);
    _eye->setText(QString(QChar(_shown ? MaterialIcon::visibilityOff : MaterialIcon::visibility)));
    _eye->setToolTip(_shown ? QStringLiteral("Hide password") : QStringLiteral("Show password"));
    _eye->setAccessibleName(_eye->toolTip());
}

// The copy is made before the clearing and keeps its characters, since a QString does not change
// when the field's text does.
QString SudoPasswordDialog::takePassword()
{
    QString text = _field->text();
    _field->clear();
    return text;
}

QCoro::Task<std::optional<QString>> SudoPasswordDialog::ask(QWidget* context, SudoPasswordAsk ask)
{
    auto* dialog = new SudoPasswordDialog(ask, context);
    // The dialog is a child of context and can be destroyed with it during the wait; the guarded
    // pointer then turns null, and the result is no password.
    const QPointer<SudoPasswordDialog> d(dialog);
    const int result = co_await runDialog(dialog);
    std::optional<QString> password;
    if (d && result == QDialog::Accepted)
        password = d->takePassword();
    // Runs for Cancel too, where takePassword() was not called and the field may still hold text.
    if (d) {
        d->field()->clear();
        d->deleteLater();
    }
    co_return password;
}

} // namespace korvane
