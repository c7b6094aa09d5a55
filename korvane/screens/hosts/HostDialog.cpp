/*
 * Shows the form for adding or editing a host and keeps it in step with a HostDialogNotifier,
 * which holds the values, errors and progress. User input goes to the notifier through the
 * connections of `_wireInputs()`; each state change comes back through `_show()`, which writes
 * without triggering those connections. The drop-downs are filled from the key, group and device
 * holders and refilled when one of them changes, always followed by `_show()` to restore the
 * selection. Testing and saving run detached, and the notifier asks for the dialog to close.
 */
#include "screens/hosts/HostDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostDialogNotifier.h"
#include "providers/hosts/HostsPanelRules.h"
#include "providers/keys/KeysNotifier.h"
#include "services/FailureBoundary.h"
#include "utils/DeviceUtils.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"
#include "widgets/common/SnackBar.h"
#include "widgets/common/SwatchRow.h"
#include "widgets/dialogs/NoticeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

// The steps depend on each other: the form supplies the margins for the footer, the footer creates
// the status label that `_sizeToWindow()` measures, and the drop-downs need their entries before
// `_show()` can select one. The window title depends on `options.host`: present means edit, absent
// means add.
HostDialog::HostDialog(ProviderRegistry& registry, Options options, QWidget* parent)
    : QDialog(parent)
    , _keys(registry.read(keysProvider))
    , _groups(registry.read(groupsProvider))
    , _devices(registry.tryRead(devicesProvider))
{
    setObjectName(QStringLiteral("host-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(options.host ? t.editHost() : t.addHost());
    setAccessibleName(windowTitle());
    _notifier = new HostDialogNotifier(
        hostDialogDependencies(registry),
        HostDialogNotifier::Options{options.host, options.initialHostname, options.initialPort}, this);

    auto* outer = new QVBoxLayout(this);
    _title = titleLabel(windowTitle(), this);
    outer->addWidget(_title);
    // Only the form scrolls; title, status line and buttons stay outside the scroll area and
    // remain visible in a low window.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    QWidget* form = _buildForm(t, scroll);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    _buildFooter(t, outer, form->layout()->contentsMargins());
    _sizeToWindow(form);

    _fillChoices();
    _wireInputs(registry.read(sentryReporterProvider));
    _notifier->watch(this, [this](const HostDialogState&) { _show(); });
    // The casts give the three holders one common type for the loop. `_devices` may be null, hence
    // the test before connecting.
    for (auto* holder : {static_cast<StateHolderBase*>(&_keys), static_cast<StateHolderBase*>(&_groups),
                         static_cast<StateHolderBase*>(_devices)})
        if (holder)
            connect(holder, &StateHolderBase::changed, this, [this] {
                // Refilling drops the current selection, so `_show()` has to follow and pick the
                // entry again from the state.
                _fillChoices();
                _show();
            });
    _show();
}

QWidget* HostDialog::_buildForm(const AppLocalizations& t, QWidget* parent)
{
    auto* form = new QWidget(parent);
    auto* column = new QVBoxLayout(form);
    column->setSpacing(6);

    _labelField = labelledEdit(t.label(), t.serverName(), QStringLiteral("host-label"), form);
    _label = _labelField->edit();
    column->addWidget(_labelField);

    column->addWidget(caption(t.machineOptional(), form));
    _device = new QComboBox(form);
    _device->setObjectName(QStringLiteral("host-machine"));
    _device->setAccessibleName(t.machineOptional());
    column->addWidget(_device);

    _hostnameField = labelledEdit(t.hostname(), QStringLiteral("192.168.1.1"), QStringLiteral("host-hostname"), form);
    _hostname = _hostnameField->edit();
    column->addWidget(_hostnameField);

    column->addWidget(_buildConnectionPanel(t, form));

    column->addWidget(caption(t.group(), form));
    _group = new QComboBox(form);
    _group->setObjectName(QStringLiteral("host-group"));
    _group->setAccessibleName(t.group());
    column->addWidget(_group);

    column->addWidget(caption(t.color(), form));
    _swatches = new SwatchRow(form);
    column->addWidget(_swatches);

    column->addStretch(1);
    return form;
}

QWidget* HostDialog::_buildConnectionPanel(const AppLocalizations& t, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setProperty("role", "card");
    auto* panelColumn = new QVBoxLayout(panel);

    _portField = labelledEdit(t.port(), QStringLiteral("22"), QStringLiteral("host-port"), panel);
    _port = _portField->edit();
    _port->setInputMethodHints(Qt::ImhDigitsOnly);
    _portField->setMaximumWidth(110);
    _usernameField = labelledEdit(t.username(), QStringLiteral("root"), QStringLiteral("host-username"), panel);
    _username = _usernameField->edit();
    // The port column is narrow: the errors go under the whole row, so the two fields stay in line.
    panelColumn->addWidget(labelledFieldRow({{_portField, 0}, {_usernameField, 1}}, panel));

    panelColumn->addWidget(caption(t.authType(), panel));
    _authType = new QComboBox(panel);
    _authType->setObjectName(QStringLiteral("host-auth-type"));
    _authType->setAccessibleName(t.authType());
    // The kind is stored as the entry's data; both the activation handler and `_show()` go by it,
    // so the order of the entries is free.
    _authType->addItem(t.password(), int(AuthKind::Password));
    _authType->addItem(t.sshKey(), int(AuthKind::Key));
    panelColumn->addWidget(_authType);

    _passwordBox = labelledEdit(t.password(), t.enterPassword(), QStringLiteral("host-password"), panel);
    _password = _passwordBox->edit();
    _password->setEchoMode(QLineEdit::Password);
    panelColumn->addWidget(_passwordBox);

    _key = new QComboBox(panel);
    _key->setObjectName(QStringLiteral("host-key"));
    _keyBox = new LabelledField(QStringLiteral("host-key-field"), _key, panel);
    _keyBox->setTexts(t.sshKey());
    panelColumn->addWidget(_keyBox);

    panelColumn->addLayout(_buildConnectionRow(QStringLiteral("SSH"), _sshStatus, _sshSwitch, panel));
    panelColumn->addLayout(_buildConnectionRow(QStringLiteral("SFTP"), _sftpStatus, _sftpSwitch, panel));
    return panel;
}

// Returns the finished row and hands its two changing widgets back through the references, which
// lets one method fill the SSH fields and the SFTP fields alike.
QLayout* HostDialog::_buildConnectionRow(const QString& name, QLabel*& status, QCheckBox*& toggle, QWidget* parent)
{
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(name, parent);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label);
    row->addStretch(1);
    status = new QLabel(parent);
    status->setTextFormat(Qt::PlainText);
    row->addWidget(status);
    toggle = new QCheckBox(parent);
    toggle->setAccessibleName(name);
    // Gives "host-switch-ssh" for "SSH" and "host-switch-sftp" for "SFTP".
    toggle->setObjectName(QStringLiteral("host-switch-") + name.toLower());
    row->addWidget(toggle);
    return row;
}

void HostDialog::_buildFooter(const AppLocalizations& t, QVBoxLayout* outer, const QMargins& formMargins)
{
    // The outcome of a test stays in sight above the buttons however far the form is scrolled.
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("host-test-status"));
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    // The same side margins as the form, so the status text lines up with the fields above it.
    _status->setContentsMargins(formMargins.left(), 0, formMargins.right(), 0);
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
        // Otherwise Enter in a text field could press one of these buttons, as QDialog picks an
        // auto-default button for that key.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);
}

// Sets the width first, then limits the height by the window behind the dialog. Without a parent
// widget there is no such limit and the result of fitDialog() stands.
void HostDialog::_sizeToWindow(QWidget* form)
{
    fitDialog(this, 520, true);
    if (QWidget* window = parentWidget() ? parentWidget()->window() : nullptr) {
        // A window 900 high allows 800; one 250 high would allow 150 and gets the floor of 200.
        // With 800 allowed, a form hint of 620 and a status hint of 20, the height is 620 + 110 +
        // 20 = 750; a taller form stops at 800 and scrolls.
        const int most = qMax(200, window->height() - 100);
        setMaximumHeight(most);
        resize(width(), qMin(most, form->sizeHint().height() + 110 + _status->sizeHint().height()));
    }
}

void HostDialog::_wireInputs(SentryReporter& reporter)
{
    // The holder publishes first; the fields follow it (never the other way while it shows).
    connect(_label, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setLabel(v); });
    connect(_hostname, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setHostname(v); });
    connect(_port, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPort(v); });
    connect(_username, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setUsername(v); });
    connect(_password, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPassword(v); });
    // `activated` reports only choices made by the user. Selections set by `_show()` therefore do
    // not come back to the notifier.
    connect(_authType, &QComboBox::activated, this,
            [this](int i) { _notifier->setAuthType(AuthKind(_authType->itemData(i).toInt())); });
    connect(_key, &QComboBox::activated, this, [this](int i) {
        // The first entry has no data, so its QVariant is invalid and turns into nullopt: no key
        // chosen. The device and group handlers use the same convention.
        const QVariant id = _key->itemData(i);
        _notifier->selectKey(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    connect(_device, &QComboBox::activated, this, [this](int i) {
        const QVariant id = _device->itemData(i);
        _notifier->selectDevice(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    connect(_group, &QComboBox::activated, this, [this](int i) {
        const QVariant id = _group->itemData(i);
        _notifier->setGroup(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    // `clicked` rather than `toggled`: the setChecked() calls in `_show()` do not emit it, so
    // showing the state does not feed back into it.
    connect(_sshSwitch, &QCheckBox::clicked, this, [this](bool on) { _notifier->setSshEnabled(on); });
    connect(_sftpSwitch, &QCheckBox::clicked, this, [this](bool on) { _notifier->setSftpEnabled(on); });
    connect(_swatches, &SwatchRow::chosen, this, [this](const QString& c) { _notifier->setColor(c); });
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // `finished` follows accept() as well as reject(), so the notifier learns of the end either
    // way.
    connect(this, &QDialog::finished, _notifier, &HostDialogNotifier::dismiss);
    // This and the save handler keep the reporter by reference; it has to outlive the dialog.
    // Results arrive later as state changes or notifier signals, not here.
    connect(_test, &QPushButton::clicked, this, [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.testConnection"),
                    _notifier->testConnection());
    });
    connect(_save, &QPushButton::clicked, this, [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.saveDialog"), _notifier->save());
    });
    connect(_notifier, &HostDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &HostDialogNotifier::snack, this, [this](const QString& text) { showSnack(this, text); });
    connect(_notifier, &HostDialogNotifier::mobileBlocked, this, [this](const QString& device) {
        // Looked up when the notice is needed; the constructor's local reference is not captured.
        const AppLocalizations& texts = AppLocalizations::of(this);
        runDialog(new NoticeDialog(texts.cannotConnectToMobileDevice(), texts.mobileDeviceCannotBeAdded(device), this));
    });
}

// Rebuilds the three drop-downs from the holders' current lists. It leaves the first entry
// selected or none at all, so the caller has to run `_show()` afterwards.
void HostDialog::_fillChoices()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // Held to the end of the method, so clearing and adding entries sends no index changes while
    // the lists are half built.
    const QSignalBlocker b1(_device), b2(_key), b3(_group);
    _device->clear();
    // Added without data, which marks it as "no device"; it has to stay at index 0, where
    // `_show()` looks for it.
    _device->addItem(t.enterManually());
    // Mobile devices are left out. The others are listed by name and first address, or with "no
    // IP" when they have none.
    if (_devices)
        for (const Device& m : _devices->state())
            if (!isMobileDevice(m.os, m.name))
                _device->addItem(QStringLiteral("%1 (%2)").arg(
                                     m.name, m.ipAddresses.isEmpty() ? QStringLiteral("no IP") : m.ipAddresses.first()),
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

// Writes the whole state into the widgets and can be run at any time: it changes no state and
// gives the same result when repeated.
void HostDialog::_show()
{
    const HostDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    // Skips a field that already holds the value, since setText() would move the cursor to the end
    // while the user types. The blocker keeps a real write from calling the notifier's setter.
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
    _labelField->setError(s.labelError);
    _hostnameField->setError(s.hostnameError);
    _portField->setError(s.portError);
    _usernameField->setError(s.usernameError);
    _passwordBox->setError(s.passwordError);
    _keyBox->setError(s.keyError);
    // An invalid value selects index 0, the entry without data. A value that is not in the list,
    // such as the id of a key that has since been removed, makes findData() return -1 and also
    // ends at 0; the id in the state stays as it is.
    const auto select = [](QComboBox* box, const QVariant& value) {
        const int at = value.isValid() ? box->findData(value) : 0;
        const QSignalBlocker block(box);
        box->setCurrentIndex(at < 0 ? 0 : at);
    };
    select(_authType, int(s.authType.kind()));
    // Has to come after select(), which falls back to index 0 and would present the first kind as
    // chosen.
    if (s.authType.kind() == AuthKind::Unknown) { // a kind this build does not offer: none is shown chosen
        const QSignalBlocker block(_authType);
        _authType->setCurrentIndex(-1);
    }
    select(_key, s.selectedKeyId ? QVariant(*s.selectedKeyId) : QVariant());
    select(_group, s.groupId ? QVariant(*s.groupId) : QVariant());
    select(_device, s.selectedDeviceId ? QVariant(*s.selectedDeviceId) : QVariant());
    // At most one of the two boxes is visible; an unknown kind hides both.
    _passwordBox->setVisible(s.authType.kind() == AuthKind::Password);
    _keyBox->setVisible(s.authType.kind() == AuthKind::Key);
    _sshSwitch->setChecked(s.sshEnabled);
    _sftpSwitch->setChecked(s.sftpEnabled);
    const AppTheme theme = ThemeScope::themeOf(this);
    // Disabled wins over tested: a switched-off connection is muted even after a good test.
    // Enabled gives success when tested and warning when not.
    const auto statusWord = [&theme, &t](QLabel* label, bool enabled, bool tested) {
        label->setText(connectionStatusWord(enabled, tested, t));
        setTextRole(label, !enabled ? TextRole::Muted : tested ? TextRole::Success : TextRole::Warning, theme);
    };
    statusWord(_sshStatus, s.sshEnabled, s.sshTested);
    // Takes `sshTested` too, so one flag decides the tested wording of both rows.
    statusWord(_sftpStatus, s.sftpEnabled, s.sshTested);
    _swatches->setCurrent(s.color);
    const HostTestStatus status = hostTestStatus(s, t);
    _status->setText(status.text);
    // Stays muted unless the test ended in success or error.
    TextRole tone = TextRole::Muted;
    if (status.tone == HostTestStatus::Tone::Success)
        tone = TextRole::Success;
    else if (status.tone == HostTestStatus::Tone::Error)
        tone = TextRole::Error;
    setTextRole(_status, tone, theme);
    _status->setAccessibleName(status.text);
    setButtonText(_test, s.testing ? t.testing() : t.test());
    _test->setEnabled(!s.saving && !s.testing);
    setButtonText(_save, s.saving ? t.saving() : t.save());
    // canSave() alone decides this, while the Test button is locked during a save or a test.
    _save->setEnabled(s.canSave());
}

} // namespace korvane
