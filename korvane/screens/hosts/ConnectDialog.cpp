/*
 * Asks for a user name and password for one host and passes each edit to a notifier that holds the
 * state and does the connecting. Data runs in a circle: fields feed the notifier, its state
 * changes call _show, and _show writes errors, progress and values back to the widgets. The
 * notifier also decides when the dialog closes, by a signal that accepts it. The password goes one
 * way only, from the field to the notifier.
 */
#include "screens/hosts/ConnectDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/hosts/ConnectDialogNotifier.h"
#include "services/FailureBoundary.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"
#include "widgets/common/SnackBar.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ConnectDialog::ConnectDialog(ProviderRegistry& registry, Host host, qint64 workspaceId, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("connect-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Connect to ") + host.label);
    setAccessibleName(windowTitle());
    // Taken before host is moved into the notifier below; afterwards its fields must not be read.
    // For port 22 the text ends in ":22".
    const QString address = host.hostname + QLatin1Char(':') + QString::number(host.port);
    // A child of the dialog, so it is deleted with it and the lambdas below can use it for as long
    // as they are connected.
    _notifier = new ConnectDialogNotifier(connectDialogDependencies(registry), std::move(host), workspaceId, this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* where = new QLabel(address, this);
    where->setTextFormat(Qt::PlainText);
    where->setProperty("role", "muted");
    column->addWidget(where);
    _usernameField = labelledEdit(t.username(), QStringLiteral("root"), QStringLiteral("connect-username"), this);
    _username = _usernameField->edit();
    column->addWidget(_usernameField);
    _passwordField =
        labelledEdit(QStringLiteral("Password"), t.enterPassword(), QStringLiteral("connect-password"), this);
    _password = _passwordField->edit();
    _password->setEchoMode(QLineEdit::Password);
    column->addWidget(_passwordField);
    _saveBox = new QCheckBox(t.saveCredentials(), this);
    _saveBox->setObjectName(QStringLiteral("connect-save"));
    _saveBox->setAccessibleName(t.saveCredentials());
    column->addWidget(_saveBox);
    _failure = errorLabel(this);
    _failure->setObjectName(QStringLiteral("connect-failure"));
    column->addWidget(_failure);
    _connect = addCancelRow(this, column, t);
    _connect->setObjectName(QStringLiteral("connect-button"));
    setFixedWidth(400);

    SentryReporter& reporter = registry.read(sentryReporterProvider);
    // Shared by the button and by submitting the password field, so both start the same
    // connection. It keeps a reference to the reporter, which must therefore outlive the dialog.
    const auto start = [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("hosts.connectDialog"), _notifier->connect());
    };
    connect(_username, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setUsername(v); });
    connect(_password, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPassword(v); });
    connect(_passwordField, &LabelledField::submitted, this, start);
    connect(_saveBox, &QCheckBox::toggled, this, [this](bool on) { _notifier->setSaveCredentials(on); });
    connect(_connect, &QPushButton::clicked, this, start);
    // Pressing Connect does not close the dialog by itself, so after a failure the user can
    // correct the fields and try again.
    connect(_notifier, &ConnectDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &ConnectDialogNotifier::snack, this, [this](const QString& text) { showSnack(this, text); });
    // Later changes come through watch; the direct _show brings in the values the notifier starts
    // with. Both must follow the creation of the widgets.
    _notifier->watch(this, [this](const ConnectDialogState&) { _show(); });
    _show();
    _password->setFocus();
}

void ConnectDialog::_show()
{
    const ConnectDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    // Written only when different, because setText moves the cursor to the end and would disturb
    // someone typing in the middle of the name.
    if (_username->text() != s.username) {
        // Keeps textChanged from sending the notifier a value that just came from it.
        const QSignalBlocker block(_username);
        _username->setText(s.username);
    }
    _usernameField->setError(s.usernameError);
    _passwordField->setError(s.passwordError);
    showError(_failure, s.failure);
    // Signals are not blocked here: if the box changes, toggled hands the same value back to the
    // notifier.
    _saveBox->setChecked(s.saveCredentials);
    setButtonText(_connect, s.connecting ? t.connecting() : t.connect());
    // Disabled while connecting, so a second click cannot start another attempt; it is enabled
    // again when the state says the attempt is over.
    _connect->setEnabled(!s.connecting);
}

} // namespace korvane
