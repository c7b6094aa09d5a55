/*
 * Implements the dialogs around hosts and the small widgets and helpers they share. The host,
 * group and connect dialogs follow one cycle: a widget signal calls a setter on the dialog's
 * notifier, the notifier publishes new state, and `_show()` copies it back into the widgets. The
 * workspace and group pickers keep the choice themselves for the caller to read, and the delete
 * dialog sends its answer as a signal. `runDialog()` opens a dialog and turns its end into a
 * number that a coroutine can await. In the constructors widgets come first, then the connections,
 * then one `_show()` for the initial state.
 */
#include "screens/hosts/HostDialogs.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/app/HolderParts.h"
#include "providers/hosts/ConnectDialogNotifier.h"
#include "providers/hosts/GroupDialogNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostDialogNotifier.h"
#include "providers/hosts/HostsPanelRules.h"
#include "providers/records/KeysNotifier.h"
#include "providers/records/MachinesNotifier.h"
#include "services/FailureBoundary.h"
#include "utils/ColorUtils.h"
#include "utils/MachineUtils.h"
#include "widgets/ThemeStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace korvane {

namespace {

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like markup; plain
    // text shows it as written.
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "fieldLabel");
    return label;
}

// Starts hidden, and a hidden label takes no room in a layout, so a form without errors has no
// gaps. The text wraps because messages can be longer than the field.
QLabel* errorLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "error");
    label->setWordWrap(true);
    label->hide();
    return label;
}

// Visibility follows the presence of the optional, not its content: nullopt clears and hides the
// label, while a present but empty text would still show an empty line.
void showError(QLabel* label, const std::optional<QString>& text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

QLineEdit* lineEdit(const QString& accessibleName, const QString& hint, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // The caption is a separate label with no link to the field, so the field needs a name of its
    // own for screen readers.
    edit->setAccessibleName(accessibleName);
    edit->setPlaceholderText(hint);
    return edit;
}

// Below 500 pixels of window the dialog takes the window's width; otherwise `width` (or at most `width`).
void fitDialog(QDialog* dialog, int width, bool atMost)
{
    // Without a parent widget, `width` stands in for the window's width. A width of 400 then
    // counts as narrow and is fixed at 400 by the first branch, while 520 goes on to the second
    // part.
    QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const int windowWidth = window ? window->width() : width;
    if (windowWidth < 500) {
        // A window 420 wide gives a dialog fixed at 420, whatever `width` says. The height is left
        // to the layout in this case.
        dialog->setFixedWidth(windowWidth);
        return;
    }
    // With a window 1200 wide and `width` 520, `atMost` lets the user make the dialog narrower
    // than 520 but not wider; without it the width is fixed.
    if (atMost)
        dialog->setMaximumWidth(width);
    else
        dialog->setFixedWidth(width);
    // Reads the size hint, so the dialog's content has to be in place before this function is
    // called.
    dialog->resize(width, dialog->sizeHint().height());
}

// Sets both texts together, because buttons here change their wording while work is running and
// the accessible name would otherwise keep the old one.
void setButtonText(QPushButton* button, const QString& text)
{
    button->setText(text);
    button->setAccessibleName(text);
}

// The theme of the view that opened the dialog, with the drop-downs drawn in it.
void applyTheme(QDialog* dialog)
{
    const AppTheme theme = themeDialogWindow(dialog);
    const ThemeColors& c = theme.colors;
    // Replaces the dialog's whole style sheet, so rules set on the dialog itself before this call
    // would be lost. The five colours fill %1 to %5 in order; %2, the text colour, is used for
    // both the box and its open list.
    dialog->setStyleSheet(
        QStringLiteral("QComboBox { background:%1; color:%2; border:1px solid %3; border-radius:4px;"
                       " padding:6px 8px; }"
                       "QComboBox:focus { border:2px solid %4; }"
                       "QComboBox QAbstractItemView { background:%5; color:%2; }")
            .arg(c.inputFill.name(), c.text.name(), c.border.name(), c.accent.name(), c.surface.name()));
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* title = new QLabel(text, parent);
    title->setTextFormat(Qt::PlainText);
    title->setProperty("role", "title");
    title->setObjectName(QStringLiteral("dialog-title"));
    return title;
}

// The dialog's last row, at the right: a text button that cancels the dialog, then the main button, which is
// returned without a text. Neither acts on Enter pressed in a text field.
QPushButton* addCancelRow(QDialog* dialog, QVBoxLayout* column, const AppLocalizations& t)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel(), dialog);
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(t.cancel());
    cancel->setAutoDefault(false);
    auto* primary = new QPushButton(dialog);
    // The text is left for the caller's `_show()`, and connecting the click is the caller's task
    // too; only Cancel is wired here.
    primary->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(primary);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return primary;
}

} // namespace

// Opens the dialog and completes with its result code, or with -1 when the dialog is destroyed
// before it finishes. QCoro tasks start at once, so the dialog also opens for a caller that
// ignores the returned task. The function does not delete the dialog; its parent or the caller has
// to.
QCoro::Task<int> runDialog(QDialog* dialog)
{
    // Shared because both handlers need the promise and may run after the caller has dropped the
    // task.
    auto answer = std::make_shared<QPromise<int>>();
    answer->start();
    QFuture<int> future = answer->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) {
        // A result may be delivered once only. A dialog that finishes and is destroyed later
        // reaches both handlers, and the second one has to stop here.
        if (answer->future().isFinished())
            return;
        answer->addResult(result);
        answer->finish();
    });
    // Covers a dialog deleted while open, for example together with its parent: no `finished` is
    // emitted then, and the awaiting coroutine would never resume.
    QObject::connect(dialog, &QObject::destroyed, [answer] {
        if (answer->future().isFinished())
            return;
        answer->addResult(-1);
        answer->finish();
    });
    // Blocks the parent's window but leaves the application's other windows usable.
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns immediately, so the handlers above have to be connected first and the waiting
    // is done by the co_await below.
    dialog->open();
    co_return co_await future;
}

// Shows a short message at the bottom of the window that contains `context` and removes it after
// four seconds. A null context shows nothing. The position is worked out once and does not follow
// a later resize of the window.
void showHostsSnack(QWidget* context, const QString& text)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window)
        return;
    auto* snack = new QLabel(window);
    snack->setObjectName(QStringLiteral("hosts-snack"));
    snack->setTextFormat(Qt::PlainText);
    snack->setText(text);
    snack->setWordWrap(true);
    snack->setAccessibleName(text);
    snack->setStyleSheet(QStringLiteral("background:#323232; color:white; padding:10px 16px; border-radius:4px;"));
    // Leaves at least 16 pixels on each side: a window 1200 wide allows 560, one 400 wide allows
    // 368. It has to be set before adjustSize(), which wraps the text to this limit.
    snack->setMaximumWidth(qMin(560, window->width() - 32));
    snack->adjustSize();
    // Uses the final size from adjustSize(). In a window of 1200 by 800 a message of 300 by 40
    // lands at x = 450 and y = 736, centred and 24 pixels above the edge.
    snack->move((window->width() - snack->width()) / 2, window->height() - snack->height() - 24);
    snack->show();
    // Puts the label over its siblings, including an earlier message that is still on screen.
    snack->raise();
    // The label is also the timer's context, so nothing fires if the window has already destroyed
    // it.
    QTimer::singleShot(4000, snack, &QObject::deleteLater);
}

// ---- swatches

SwatchRow::SwatchRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const QString& color : colorPalette()) {
        auto* swatch = new QPushButton(this);
        // Drops the first character of the colour: "#ff0000" gives "swatch-ff0000".
        swatch->setObjectName(QStringLiteral("swatch-") + color.mid(1));
        swatch->setFixedSize(28, 28);
        swatch->setCheckable(true);
        swatch->setAccessibleName(QStringLiteral("Color ") + color);
        swatch->setToolTip(color);
        // Kept on the button so that `setCurrent()` can tell the swatches apart without a second
        // list.
        swatch->setProperty("swatchColor", color);
        // The row only reports the click. The ring moves when the owner calls `setCurrent()` with
        // the new colour, which keeps the notifier in charge of the value.
        connect(swatch, &QPushButton::clicked, this, [this, color] { emit chosen(color); });
        row->addWidget(swatch);
        _buttons.append(swatch);
    }
    row->addStretch(1);
    // Gives the swatches their first style sheet with no colour chosen; without it they would look
    // like ordinary buttons until the owner's first call.
    setCurrent(QString());
}

// Marks the swatch whose colour matches and unmarks the others. Case is ignored, so "#FF0000"
// matches "#ff0000"; a colour outside the palette leaves the whole row unmarked. setChecked() does
// not emit `clicked`, so `chosen` is not sent from here.
void SwatchRow::setCurrent(const QString& current)
{
    for (QPushButton* swatch : _buttons) {
        const QString color = swatch->property("swatchColor").toString();
        const bool on = color.compare(current, Qt::CaseInsensitive) == 0;
        swatch->setChecked(on);
        // The focus rule replaces the border, so a chosen swatch that has the focus shows the
        // highlight frame in place of its white ring.
        swatch->setStyleSheet(QStringLiteral("QPushButton { background:%1; border-radius:14px; border:%2; padding:0; }"
                                             "QPushButton:focus { border:2px solid palette(highlight); }")
                                  .arg(color, on ? QStringLiteral("3px solid white") : QStringLiteral("none")));
    }
}

// ---- host dialog

HostDialog::HostDialog(ProviderRegistry& registry, Options options, QWidget* parent)
    : QDialog(parent)
    , _keys(registry.read(keysProvider))
    , _groups(registry.read(groupsProvider))
    , _machines(registry.tryRead(machinesProvider))
{
    setObjectName(QStringLiteral("host-dialog"));
    applyTheme(this);
    // The parent supplies the language when there is one, as the dialog itself is the fallback for
    // a null parent.
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    const bool editing = options.host.has_value();
    setWindowTitle(editing ? t.editHost() : t.addHost());
    setAccessibleName(windowTitle());
    // Created before any connection is made, as the handlers below use it. The dialog is its
    // parent and deletes it.
    _notifier = new HostDialogNotifier(
        hostDialogParts(registry),
        HostDialogNotifier::Options{options.host, options.initialHostname, options.initialPort}, this);

    auto* outer = new QVBoxLayout(this);
    _title = titleLabel(windowTitle(), this);
    outer->addWidget(_title);
    auto* scroll = new QScrollArea(this);
    // Lets the form take the full width of the scroll area; otherwise it would keep its own size
    // inside it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setSpacing(6);

    column->addWidget(caption(t.label(), form));
    _label = lineEdit(t.label(), t.serverName(), form);
    _label->setObjectName(QStringLiteral("host-label"));
    column->addWidget(_label);
    _labelError = errorLabel(form);
    column->addWidget(_labelError);

    column->addWidget(caption(t.machineOptional(), form));
    _machine = new QComboBox(form);
    _machine->setObjectName(QStringLiteral("host-machine"));
    _machine->setAccessibleName(t.machineOptional());
    column->addWidget(_machine);

    column->addWidget(caption(t.hostname(), form));
    _hostname = lineEdit(t.hostname(), QStringLiteral("192.168.1.1"), form);
    _hostname->setObjectName(QStringLiteral("host-hostname"));
    column->addWidget(_hostname);
    _hostnameError = errorLabel(form);
    column->addWidget(_hostnameError);

    auto* panel = new QFrame(form);
    panel->setProperty("role", "card");
    auto* panelColumn = new QVBoxLayout(panel);
    auto* portUser = new QHBoxLayout();
    auto* portColumn = new QVBoxLayout();
    portColumn->addWidget(caption(t.port(), panel));
    _port = lineEdit(t.port(), QStringLiteral("22"), panel);
    _port->setObjectName(QStringLiteral("host-port"));
    _port->setInputMethodHints(Qt::ImhDigitsOnly);
    // A port number is short, so the remaining width goes to the username column, which has the
    // stretch factor.
    _port->setMaximumWidth(110);
    portColumn->addWidget(_port);
    _portError = errorLabel(panel);
    portColumn->addWidget(_portError);
    auto* userColumn = new QVBoxLayout();
    userColumn->addWidget(caption(t.username(), panel));
    _username = lineEdit(t.username(), QStringLiteral("root"), panel);
    _username->setObjectName(QStringLiteral("host-username"));
    userColumn->addWidget(_username);
    _usernameError = errorLabel(panel);
    userColumn->addWidget(_usernameError);
    // Each column keeps its caption and field at the top when the other one shows an error line.
    portColumn->addStretch(1);
    userColumn->addStretch(1);
    portUser->addLayout(portColumn);
    portUser->addLayout(userColumn, 1);
    panelColumn->addLayout(portUser);

    panelColumn->addWidget(caption(t.authType(), panel));
    _authType = new QComboBox(panel);
    _authType->setObjectName(QStringLiteral("host-auth-type"));
    _authType->setAccessibleName(t.authType());
    // The numeric kind travels as the entry's data and is cast back to AuthKind in the activation
    // handler.
    _authType->addItem(t.password(), int(AuthKind::Password));
    _authType->addItem(t.sshKey(), int(AuthKind::Key));
    panelColumn->addWidget(_authType);

    // Caption, field and error sit in one container, so `_show()` can hide all three at once when
    // key authentication is chosen. The key container below works the same way.
    _passwordBox = new QWidget(panel);
    auto* passwordColumn = new QVBoxLayout(_passwordBox);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    passwordColumn->addWidget(caption(t.password(), _passwordBox));
    _password = lineEdit(t.password(), t.enterPassword(), _passwordBox);
    _password->setObjectName(QStringLiteral("host-password"));
    _password->setEchoMode(QLineEdit::Password);
    passwordColumn->addWidget(_password);
    _passwordError = errorLabel(_passwordBox);
    passwordColumn->addWidget(_passwordError);
    panelColumn->addWidget(_passwordBox);

    _keyBox = new QWidget(panel);
    auto* keyColumn = new QVBoxLayout(_keyBox);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->addWidget(caption(t.sshKey(), _keyBox));
    _key = new QComboBox(_keyBox);
    _key->setObjectName(QStringLiteral("host-key"));
    _key->setAccessibleName(t.sshKey());
    keyColumn->addWidget(_key);
    _keyError = errorLabel(_keyBox);
    keyColumn->addWidget(_keyError);
    panelColumn->addWidget(_keyBox);

    // The two reference parameters receive the row's status label and switch, so the calls below
    // set the SSH fields and then the SFTP fields of the dialog.
    const auto connectionRow = [panel, panelColumn](const QString& name, QLabel*& status, QCheckBox*& toggle) {
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(name, panel);
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label);
        row->addStretch(1);
        status = new QLabel(panel);
        status->setTextFormat(Qt::PlainText);
        row->addWidget(status);
        toggle = new QCheckBox(panel);
        toggle->setAccessibleName(name);
        toggle->setObjectName(QStringLiteral("host-switch-") + name.toLower());
        row->addWidget(toggle);
        panelColumn->addLayout(row);
    };
    connectionRow(QStringLiteral("SSH"), _sshStatus, _sshSwitch);
    connectionRow(QStringLiteral("SFTP"), _sftpStatus, _sftpSwitch);
    column->addWidget(panel);

    column->addWidget(caption(t.group(), form));
    _group = new QComboBox(form);
    _group->setObjectName(QStringLiteral("host-group"));
    _group->setAccessibleName(t.group());
    column->addWidget(_group);

    column->addWidget(caption(t.color(), form));
    _swatches = new SwatchRow(form);
    column->addWidget(_swatches);

    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    // The outcome of a test stays in sight above the buttons however far the form is scrolled.
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("host-test-status"));
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    // Copies the form's side margins so that the status line starts at the same left edge as the
    // fields.
    _status->setContentsMargins(column->contentsMargins().left(), 0, column->contentsMargins().right(), 0);
    outer->addWidget(_status);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel = new QPushButton(t.cancel(), this);
    _cancel->setProperty("variant", "text");
    _cancel->setAccessibleName(t.cancel());
    _test = new QPushButton(this);
    _test->setObjectName(QStringLiteral("host-test"));
    _test->setProperty("variant", "outlined");
    _save = new QPushButton(this);
    _save->setObjectName(QStringLiteral("host-save"));
    for (QPushButton* b : {_cancel, _test, _save}) {
        // Keeps Enter in a text field from pressing a button, which QDialog does with an
        // auto-default one.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);

    fitDialog(this, 520, true);
    if (QWidget* window = parent ? parent->window() : nullptr) {
        // A window 700 high gives 600, and one below 300 gives the floor of 200. With 600 allowed,
        // a form hint of 560 and a status hint of 16 add up to 560 + 110 + 16 = 686, so the height
        // becomes 600 and the form scrolls.
        const int most = qMax(200, window->height() - 100);
        setMaximumHeight(most);
        resize(width(), qMin(most, form->sizeHint().height() + 110 + _status->sizeHint().height()));
    }

    // Fills the lists before the first `_show()`, which can select only entries that exist.
    _fillChoices();
    // The holder publishes first; the fields follow it (never the other way while it shows).
    connect(_label, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setLabel(v); });
    connect(_hostname, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setHostname(v); });
    connect(_port, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPort(v); });
    connect(_username, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setUsername(v); });
    connect(_password, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPassword(v); });
    // `activated` fires for the user's choice and not for setCurrentIndex(), so selections made by
    // `_show()` do not reach the notifier.
    connect(_authType, &QComboBox::activated, this,
            [this](int i) { _notifier->setAuthType(AuthKind(_authType->itemData(i).toInt())); });
    connect(_key, &QComboBox::activated, this, [this](int i) {
        // The top entry carries no data. Choosing it yields an invalid QVariant and passes
        // nullopt, while an entry with id 7 passes 7; the machine and group handlers do the same.
        const QVariant id = _key->itemData(i);
        _notifier->selectKey(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    connect(_machine, &QComboBox::activated, this, [this](int i) {
        const QVariant id = _machine->itemData(i);
        _notifier->selectMachine(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    connect(_group, &QComboBox::activated, this, [this](int i) {
        const QVariant id = _group->itemData(i);
        _notifier->setGroup(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    // `clicked` is not emitted by setChecked(), so the switches can be set from the state without
    // calling the notifier again.
    connect(_sshSwitch, &QCheckBox::clicked, this, [this](bool on) { _notifier->setSshEnabled(on); });
    connect(_sftpSwitch, &QCheckBox::clicked, this, [this](bool on) { _notifier->setSftpEnabled(on); });
    connect(_swatches, &SwatchRow::chosen, this, [this](const QString& c) { _notifier->setColor(c); });
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    SentryReporter& reporter = registry.read(sentryReporterProvider);
    // The reporter is held by reference and has to live longer than the dialog. The handler does
    // not wait: progress and outcome come back as state through `_show()`.
    connect(_test, &QPushButton::clicked, this, [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.testConnection"),
                    _notifier->testConnection());
    });
    connect(_save, &QPushButton::clicked, this, [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.saveDialog"), _notifier->save());
    });
    // Saving does not close the dialog directly; this signal does, so a failed save can leave the
    // form open with its errors.
    connect(_notifier, &HostDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &HostDialogNotifier::snack, this, [this](const QString& text) { showHostsSnack(this, text); });
    connect(_notifier, &HostDialogNotifier::mobileBlocked, this, [this](const QString& device) {
        const AppLocalizations& texts = AppLocalizations::of(this);
        runDialog(new NoticeDialog(texts.cannotConnectToMobileDevice(), texts.mobileDeviceCannotBeAdded(device), this));
    });
    _notifier->watch(this, [this](const HostDialogState&) { _show(); });
    // The casts bring both notifiers to the base type that has `changed`. The machines holder is
    // connected separately because it may be null.
    for (auto* holder : {static_cast<StateHolderBase*>(&_keys), static_cast<StateHolderBase*>(&_groups)})
        connect(holder, &StateHolderBase::changed, this, [this] {
            // The order matters: rebuilding the lists loses the selection, and `_show()` restores
            // it from the ids in the state.
            _fillChoices();
            _show();
        });
    if (_machines)
        connect(_machines, &StateHolderBase::changed, this, [this] {
            _fillChoices();
            _show();
        });
    _show();
}

// Rebuilds the machine, key and group lists from their holders. The selection afterwards is not
// meaningful until `_show()` has run.
void HostDialog::_fillChoices()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // The blockers last until the method returns, so no index change is sent from a list that is
    // only partly filled.
    const QSignalBlocker b1(_machine), b2(_key), b3(_group);
    _machine->clear();
    // This entry must come first and without data: index 0 stands for "nothing selected" in the
    // handlers and in `_show()`. The key and group lists begin the same way.
    _machine->addItem(t.enterManually());
    // Mobile machines are not offered. The id is the entry's data, so two machines with the same
    // name stay distinct.
    if (_machines)
        for (const Machine& m : _machines->state())
            if (!isMobileMachine(m.os, m.name))
                _machine->addItem(QStringLiteral("%1 (%2)").arg(m.name,
                                                                m.ipAddresses.isEmpty() ? QStringLiteral("no IP")
                                                                                        : m.ipAddresses.first()),
                                  m.id);
    _key->clear();
    _key->addItem(t.selectKey());
    for (const SshKey& key : _keys.state())
        _key->addItem(key.name, key.id);
    _group->clear();
    _group->addItem(t.noGroup());
    for (const HostGroup& g : _groups.state())
        _group->addItem(g.name, g.id);
}

// Brings the widgets in line with the notifier's state, whatever they showed before. It runs after
// each published change and after a list was refilled, so it must not call the notifier's setters
// itself.
void HostDialog::_show()
{
    const HostDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    // After a keystroke the field already equals the state and is left alone, which keeps the
    // cursor and selection. A value changed by the notifier itself is written with signals
    // blocked, so it is not reported as typing.
    const auto sync = [](QLineEdit* edit, const QString& value) {
        if (edit->text() != value) {
            const QSignalBlocker block(edit);
            edit->setText(value);
        }
    };
    sync(_label, s.label);
    sync(_hostname, s.hostname);
    sync(_port, s.port);
    sync(_username, s.username);
    sync(_password, s.password);
    showError(_labelError, s.labelError);
    showError(_hostnameError, s.hostnameError);
    showError(_portError, s.portError);
    showError(_usernameError, s.usernameError);
    showError(_passwordError, s.passwordError);
    showError(_keyError, s.keyError);
    const auto select = [](QComboBox* box, const QVariant& value) {
        // Without a value the result is index 0. With one, findData() searches the stored ids; an
        // id no longer in the list gives -1, which is shown as index 0 while the state keeps the
        // id.
        const int at = value.isValid() ? box->findData(value) : 0;
        const QSignalBlocker block(box);
        box->setCurrentIndex(at < 0 ? 0 : at);
    };
    select(_authType, int(s.authType.kind()));
    // Overrides the fallback to index 0 that select() has just made, so it cannot be moved above
    // that call.
    if (s.authType.kind() == AuthKind::Unknown) { // a kind this build does not offer: none is shown chosen
        const QSignalBlocker block(_authType);
        _authType->setCurrentIndex(-1);
    }
    select(_key, s.selectedKeyId ? QVariant(*s.selectedKeyId) : QVariant());
    select(_group, s.groupId ? QVariant(*s.groupId) : QVariant());
    select(_machine, s.selectedMachineId ? QVariant(*s.selectedMachineId) : QVariant());
    // Each box shows for its own kind only; for an unknown kind both are hidden.
    _passwordBox->setVisible(s.authType.kind() == AuthKind::Password);
    _keyBox->setVisible(s.authType.kind() == AuthKind::Key);
    _sshSwitch->setChecked(s.sshEnabled);
    _sftpSwitch->setChecked(s.sftpEnabled);
    const AppTheme theme = ThemeScope::themeOf(this);
    // Checks `enabled` first, so a disabled connection is muted whether tested or not. An enabled
    // one is shown in the success colour once tested and in a fixed warning colour before that.
    const auto statusWord = [&theme](QLabel* label, bool enabled, bool tested) {
        label->setText(connectionStatusWord(enabled, tested));
        const QColor color = !enabled ? mutedColor(theme) : tested ? successColor(theme) : QColor(0xF5, 0x9E, 0x0B);
        label->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
    };
    statusWord(_sshStatus, s.sshEnabled, s.sshTested);
    // The SFTP row has its own enabled flag but shares `sshTested` with the SSH row.
    statusWord(_sftpStatus, s.sftpEnabled, s.sshTested);
    _swatches->setCurrent(s.color);
    const HostTestStatus status = hostTestStatus(s);
    _status->setText(status.text);
    // The default for any tone other than success and error, such as when there is nothing to
    // report.
    QColor tone = mutedColor(theme);
    if (status.tone == HostTestStatus::Tone::Success)
        tone = successColor(theme);
    else if (status.tone == HostTestStatus::Tone::Error)
        tone = theme.colors.error;
    _status->setStyleSheet(QStringLiteral("color:%1;").arg(tone.name()));
    _status->setAccessibleName(status.text);
    setButtonText(_test, s.testing ? QStringLiteral("Testing...") : QStringLiteral("Test"));
    // Locked during a save too, so a test cannot be started from the button while the host is
    // being stored.
    _test->setEnabled(!s.saving && !s.testing);
    setButtonText(_save, s.saving ? t.saving() : t.save());
    _save->setEnabled(s.canSave());
}

// ---- group dialog

GroupDialog::GroupDialog(ProviderRegistry& registry, std::optional<HostGroup> group, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("group-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(group ? t.editGroup() : t.addGroupTitle());
    setAccessibleName(windowTitle());
    // An empty `group` means that a new one is added; the same test picks the window title above.
    _notifier = new GroupDialogNotifier(groupDialogParts(registry), group, this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    column->addWidget(caption(t.name(), this));
    _name = lineEdit(t.name(), t.production(), this);
    _name->setObjectName(QStringLiteral("group-name"));
    column->addWidget(_name);
    _nameError = errorLabel(this);
    column->addWidget(_nameError);
    column->addWidget(caption(t.color(), this));
    _swatches = new SwatchRow(this);
    column->addWidget(_swatches);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("group-save"));
    fitDialog(this, 400, false);

    SentryReporter& reporter = registry.read(sentryReporterProvider);
    // Used for Enter in the name field and for the button, so both take the same path through the
    // notifier.
    const auto save = [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("groups.save"), _notifier->save());
    };
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setName(v); });
    // Needed because addCancelRow() turns off auto-default on its buttons, so Enter would
    // otherwise do nothing.
    connect(_name, &QLineEdit::returnPressed, this, save);
    connect(_save, &QPushButton::clicked, this, save);
    connect(_swatches, &SwatchRow::chosen, this, [this](const QString& c) { _notifier->setColor(c); });
    connect(_notifier, &GroupDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &GroupDialogNotifier::snack, this, [this](const QString& text) { showHostsSnack(this, text); });
    _notifier->watch(this, [this](const GroupDialogState&) { _show(); });
    // The save button has no text until this call, since addCancelRow() returns it blank.
    _show();
}

void GroupDialog::_show()
{
    const GroupDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    // The comparison spares the cursor during typing; the blocker stops a write from being taken
    // for an edit and sent to setName().
    if (_name->text() != s.name) {
        const QSignalBlocker block(_name);
        _name->setText(s.name);
    }
    showError(_nameError, s.nameError);
    _swatches->setCurrent(s.color);
    setButtonText(_save, s.saving ? t.saving() : t.save());
    // Blocks further clicks until the running save ends; after a failure the next state change
    // enables it again.
    _save->setEnabled(!s.saving);
}

// ---- connect dialog

ConnectDialog::ConnectDialog(ProviderRegistry& registry, Host host, qint64 workspaceId, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("connect-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Connect to ") + host.label);
    setAccessibleName(windowTitle());
    // Built before `host` is moved into the notifier in the next statement; reading its hostname
    // or label after the move would give unspecified text.
    const QString address = host.hostname + QLatin1Char(':') + QString::number(host.port);
    _notifier = new ConnectDialogNotifier(connectDialogParts(registry), std::move(host), workspaceId, this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* where = new QLabel(address, this);
    where->setTextFormat(Qt::PlainText);
    where->setProperty("role", "muted");
    column->addWidget(where);
    column->addWidget(caption(t.username(), this));
    _username = lineEdit(t.username(), QStringLiteral("root"), this);
    _username->setObjectName(QStringLiteral("connect-username"));
    column->addWidget(_username);
    _usernameError = errorLabel(this);
    column->addWidget(_usernameError);
    column->addWidget(caption(QStringLiteral("Password"), this));
    _password = lineEdit(QStringLiteral("Password"), t.enterPassword(), this);
    _password->setObjectName(QStringLiteral("connect-password"));
    _password->setEchoMode(QLineEdit::Password);
    column->addWidget(_password);
    _passwordError = errorLabel(this);
    column->addWidget(_passwordError);
    _saveBox = new QCheckBox(t.saveCredentials(), this);
    _saveBox->setObjectName(QStringLiteral("connect-save"));
    _saveBox->setAccessibleName(t.saveCredentials());
    column->addWidget(_saveBox);
    _failure = errorLabel(this);
    _failure->setObjectName(QStringLiteral("connect-failure"));
    column->addWidget(_failure);
    // The button stays blank until `_show()` gives it a text, and its click is connected further
    // down.
    _connect = addCancelRow(this, column, t);
    _connect->setObjectName(QStringLiteral("connect-button"));
    setFixedWidth(400);

    SentryReporter& reporter = registry.read(sentryReporterProvider);
    // Starts the attempt without waiting for it. The dialog closes through `closeRequested`; a
    // failure arrives as state and is shown in `_failure`.
    const auto start = [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.connectDialog"), _notifier->connect());
    };
    connect(_username, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setUsername(v); });
    connect(_password, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPassword(v); });
    // Enter connects from the password field only; in the username field it has no effect.
    connect(_password, &QLineEdit::returnPressed, this, start);
    // `toggled` also fires when `_show()` changes the box; the notifier then receives the value
    // its state already holds.
    connect(_saveBox, &QCheckBox::toggled, this, [this](bool on) { _notifier->setSaveCredentials(on); });
    connect(_connect, &QPushButton::clicked, this, start);
    connect(_notifier, &ConnectDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &ConnectDialogNotifier::snack, this,
            [this](const QString& text) { showHostsSnack(this, text); });
    _notifier->watch(this, [this](const ConnectDialogState&) { _show(); });
    _show();
    // The cursor starts in the password field, while the username may already be filled in from
    // the state.
    _password->setFocus();
}

// Copies the state into the dialog, except for the password: that field is only read, so typed
// text goes to the notifier and is never written back or cleared from here.
void ConnectDialog::_show()
{
    const ConnectDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    if (_username->text() != s.username) {
        const QSignalBlocker block(_username);
        _username->setText(s.username);
    }
    showError(_usernameError, s.usernameError);
    showError(_passwordError, s.passwordError);
    // Uses the same rule as the field errors, so a state without a failure removes the old
    // message.
    showError(_failure, s.failure);
    _saveBox->setChecked(s.saveCredentials);
    setButtonText(_connect, s.connecting ? t.connecting() : t.connect());
    // Locked while connecting, so a second click does not start a parallel attempt.
    _connect->setEnabled(!s.connecting);
}

// ---- workspace picker

WorkspacePickerDialog::WorkspacePickerDialog(const QString& title, const QString& primaryLabel,
                                             QList<Workspace> workspaces, Workspace preselected, QWidget* parent)
    : QDialog(parent)
    , _workspaces(std::move(workspaces))
{
    setObjectName(QStringLiteral("workspace-picker"));
    applyTheme(this);
    setWindowTitle(title);
    setAccessibleName(title);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    header->addWidget(titleLabel(title, this), 1);
    auto* close = new QToolButton(this);
    // The icon is a character of the icon font and means nothing when read aloud, hence the
    // accessible name below.
    close->setText(QString(QChar(MaterialIcon::close)));
    close->setProperty("variant", "icon");
    // Makes the button reachable by Tab and by click; a tool button accepts Tab only by default.
    close->setFocusPolicy(Qt::StrongFocus);
    close->setAccessibleName(t.close());
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(caption(QStringLiteral("Workspace"), this));
    _list = new QComboBox(this);
    _list->setObjectName(QStringLiteral("workspace-list"));
    _list->setAccessibleName(QStringLiteral("Workspace"));
    _list->setPlaceholderText(t.selectWorkspace());
    // Entries are added in list order, so row i of the box is item i of `_workspaces`. `chosen()`
    // relies on this, so the box must not be sorted or filtered.
    for (const Workspace& w : _workspaces)
        _list->addItem(w.name, w.id);
    // A preselected workspace that is not in the list gives -1 and is raised to 0, the first
    // entry. With an empty list index 0 does not exist and the box stays at -1.
    _list->setCurrentIndex(qMax(0, _list->findData(preselected.id)));
    column->addWidget(_list);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel(), this);
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(t.cancel());
    _primary = new QPushButton(primaryLabel, this);
    _primary->setObjectName(QStringLiteral("workspace-open"));
    _primary->setAccessibleName(primaryLabel);
    _primary->setDefault(true);
    // Set by hand because `currentIndexChanged` is connected only later. With no workspaces the
    // index is -1 and the button starts disabled.
    _primary->setEnabled(_list->currentIndex() >= 0);
    buttons->addWidget(cancel);
    buttons->addWidget(_primary);
    column->addLayout(buttons);
    setFixedWidth(420);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_primary, &QPushButton::clicked, this, &QDialog::accept);
    connect(_list, &QComboBox::currentIndexChanged, this, [this](int i) { _primary->setEnabled(i >= 0); });
    _list->setFocus();
}

// Reads the current row, not the dialog's result: after a cancel it still returns the selected
// workspace, so the caller has to check the result first. An empty list gives nullopt.
std::optional<Workspace> WorkspacePickerDialog::chosen() const
{
    const int i = _list->currentIndex();
    if (i < 0 || i >= _workspaces.size())
        return std::nullopt;
    return _workspaces.at(i);
}

// ---- group selection

GroupSelectDialog::GroupSelectDialog(const Host& host, const QList<HostGroup>& groups, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("group-select"));
    applyTheme(this);
    setWindowTitle(host.groupId ? QStringLiteral("Move to Group") : QStringLiteral("Add to Group"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    // Already filtered for this host; an empty result shows a note in place of buttons.
    const QList<HostGroup> choices = groupChoicesFor(host, groups);
    if (choices.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No groups available"), this);
        none->setProperty("role", "muted");
        column->addWidget(none);
    }
    for (const HostGroup& group : choices) {
        auto* entry = new QPushButton(group.name, this);
        entry->setProperty("variant", "text");
        entry->setAccessibleName(group.name);
        entry->setObjectName(QStringLiteral("group-choice-%1").arg(group.id));
        // Starts with the default colour, which stays in place when the group's own colour cannot
        // be parsed and hexToColor() throws. One unreadable record therefore does not stop the
        // dialog from opening.
        QColor color(QString::fromLatin1(kDefaultRecordColor));
        try {
            color = hexToColor(group.color);
        } catch (const ColorFormatError&) {}
        entry->setStyleSheet(
            QStringLiteral("text-align:left; border-left:6px solid %1; padding-left:10px;").arg(color.name()));
        // The handler keeps the id by value, as the loop's list no longer exists when the button
        // is clicked.
        const qint64 id = group.id;
        connect(entry, &QPushButton::clicked, this, [this, id] {
            // Stored before accept(), which emits `finished`: a caller resumed by that signal can
            // read the choice at once.
            _chosen = id;
            accept();
        });
        column->addWidget(entry);
    }
    setFixedWidth(300);
}

// ---- delete group

DeleteGroupDialog::DeleteGroupDialog(const HostGroup& group, int hostCount, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("delete-group"));
    applyTheme(this);
    setWindowTitle(QStringLiteral("Delete Group"));
    setAccessibleName(windowTitle());
    // A null parent is replaced by the dialog for both lookups, of the texts and of the theme.
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    const AppTheme theme = ThemeScope::themeOf(parent ? static_cast<QObject*>(parent) : this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* question = new QLabel(deleteGroupQuestion(group), this);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    column->addWidget(question);
    // For a group without hosts the question about them is left out and `_box` remains null.
    if (hostCount > 0) {
        _box = new QCheckBox(QStringLiteral("Delete all hosts in this group"), this);
        _box->setObjectName(QStringLiteral("delete-group-hosts"));
        _box->setAccessibleName(_box->text());
        _box->setStyleSheet(QStringLiteral("color:%1;").arg(theme.colors.error.name()));
        column->addWidget(_box);
    }
    _note = new QLabel(QStringLiteral("Hosts in this group will become ungrouped."), this);
    _note->setProperty("role", "muted");
    column->addWidget(_note);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel(), this);
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(t.cancel());
    _delete = new QPushButton(t.delete_(), this);
    _delete->setObjectName(QStringLiteral("delete-group-confirm"));
    _delete->setProperty("variant", "danger");
    _delete->setAccessibleName(t.delete_());
    buttons->addWidget(cancel);
    buttons->addWidget(_delete);
    column->addLayout(buttons);
    setFixedWidth(420);
    // The note says that hosts are kept, so it disappears while the box is ticked and returns when
    // it is cleared. Without a box it stays as built.
    if (_box)
        connect(_box, &QCheckBox::toggled, this, [this](bool on) { _note->setVisible(!on); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_delete, &QPushButton::clicked, this, [this] {
        // Goes before the emit, because a receiver may call `allowRetry()` during the signal;
        // disabling afterwards would undo that. It also stops repeated requests from further
        // clicks.
        _delete->setEnabled(false);
        emit deleteRequested(deleteHosts());
    });
    // A focused push button in a QDialog answers Enter, so pressing it right after opening cancels
    // instead of deleting.
    cancel->setFocus();
}

// The counterpart to the lock set on Delete. The dialog does not learn the outcome by itself, so
// the receiver of `deleteRequested` has to call this after a failure.
void DeleteGroupDialog::allowRetry()
{
    _delete->setEnabled(true);
}

bool DeleteGroupDialog::deleteHosts() const
{
    // The null test comes first: a group without hosts has no box and answers false.
    return _box && _box->isChecked();
}

// ---- notice

NoticeDialog::NoticeDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("hosts-notice"));
    applyTheme(this);
    setWindowTitle(title);
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(title, this));
    auto* message = new QLabel(text, this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setObjectName(QStringLiteral("hosts-notice-text"));
    column->addWidget(message);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* close = new QPushButton(t.close(), this);
    close->setAccessibleName(t.close());
    // Enter closes the notice.
    close->setDefault(true);
    buttons->addWidget(close);
    column->addLayout(buttons);
    setFixedWidth(400);
    // Ends with the accepted result, while Escape rejects; callers of `runDialog()` that ignore
    // the number see no difference.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace korvane
