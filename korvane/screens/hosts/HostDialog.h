#pragma once

#include "models/Host.h"
#include "providers/state/ProviderRegistry.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QMargins;
class QPushButton;
class QVBoxLayout;

namespace korvane {

class AppLocalizations;
class GroupsNotifier;
class KeysNotifier;
class LabelledField;
class DevicesNotifier;
class HostDialogNotifier;
class SentryReporter;
class SwatchRow;

// Add or edit a host: the form, the device picker, the connection rows, the test status and the buttons.
class HostDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::optional<Host> host;
        std::optional<QString> initialHostname;
        std::optional<int> initialPort;
    };
    HostDialog(ProviderRegistry& registry, Options options, QWidget* parent);

    HostDialogNotifier& notifier() const { return *_notifier; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* testButton() const { return _test; }
    QLabel* statusLabel() const { return _status; }

private:
    // The scrolled form: label, device, hostname, the connection panel, group and colour.
    QWidget* _buildForm(const AppLocalizations& t, QWidget* parent);
    // Port and username, the authentication and the SSH/SFTP switches.
    QWidget* _buildConnectionPanel(const AppLocalizations& t, QWidget* parent);
    QLayout* _buildConnectionRow(const QString& name, QLabel*& status, QCheckBox*& toggle, QWidget* parent);
    // The test status line and the buttons, below the scrolled form.
    void _buildFooter(const AppLocalizations& t, QVBoxLayout* outer, const QMargins& formMargins);
    void _sizeToWindow(QWidget* form);
    // Every input goes to the holder; its asks (close, snack, mobile device) come back here.
    void _wireInputs(SentryReporter& reporter);
    void _show();
    void _fillChoices();

    KeysNotifier& _keys;
    GroupsNotifier& _groups;
    DevicesNotifier* _devices; // none in a build without a device list
    HostDialogNotifier* _notifier = nullptr;
    QLabel* _title = nullptr;
    QLineEdit* _label = nullptr;
    LabelledField* _labelField = nullptr;
    QComboBox* _device = nullptr;
    QLineEdit* _hostname = nullptr;
    LabelledField* _hostnameField = nullptr;
    QLineEdit* _port = nullptr;
    LabelledField* _portField = nullptr;
    QLineEdit* _username = nullptr;
    LabelledField* _usernameField = nullptr;
    QComboBox* _authType = nullptr;
    LabelledField* _passwordBox = nullptr;
    QLineEdit* _password = nullptr;
    LabelledField* _keyBox = nullptr;
    QComboBox* _key = nullptr;
    QLabel* _sshStatus = nullptr;
    QCheckBox* _sshSwitch = nullptr;
    QLabel* _sftpStatus = nullptr;
    QCheckBox* _sftpSwitch = nullptr;
    QComboBox* _group = nullptr;
    SwatchRow* _swatches = nullptr;
    QLabel* _status = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _test = nullptr;
    QPushButton* _save = nullptr;
    bool _showing = false;
};

} // namespace korvane
