#pragma once

#include "models/Host.h"
#include "models/HostGroup.h"
#include "models/Workspace.h"
#include "providers/state/ProviderRegistry.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

#include <QCoroTask>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvane {

class ConnectDialogNotifier;
class GroupDialogNotifier;
class GroupsNotifier;
class KeysNotifier;
class MachinesNotifier;
class HostDialogNotifier;
class SwatchRow;

// The dialogs of the hosts section. Each shows what its holder publishes and hands every input to it; the
// holders (providers/) decide. Every control takes the keyboard focus and has an accessible name.

// Opens `dialog` window-modal and completes with its result once it finished, or -1 when it went away first.
QCoro::Task<int> runDialog(QDialog* dialog);

// A short message at the bottom of the window of `context` that goes by itself after a few seconds.
void showHostsSnack(QWidget* context, const QString& text);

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
    void _show();
    void _fillChoices();

    KeysNotifier& _keys;
    GroupsNotifier& _groups;
    MachinesNotifier* _machines; // none in a build without a device list
    HostDialogNotifier* _notifier = nullptr;
    QLabel* _title = nullptr;
    QLineEdit* _label = nullptr;
    QLabel* _labelError = nullptr;
    QComboBox* _machine = nullptr;
    QLineEdit* _hostname = nullptr;
    QLabel* _hostnameError = nullptr;
    QLineEdit* _port = nullptr;
    QLabel* _portError = nullptr;
    QLineEdit* _username = nullptr;
    QLabel* _usernameError = nullptr;
    QComboBox* _authType = nullptr;
    QWidget* _passwordBox = nullptr;
    QLineEdit* _password = nullptr;
    QLabel* _passwordError = nullptr;
    QWidget* _keyBox = nullptr;
    QComboBox* _key = nullptr;
    QLabel* _keyError = nullptr;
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

// Add or edit a host group.
class GroupDialog : public QDialog {
    Q_OBJECT
public:
    GroupDialog(ProviderRegistry& registry, std::optional<HostGroup> group, QWidget* parent);

    GroupDialogNotifier& notifier() const { return *_notifier; }
    QLineEdit* nameField() const { return _name; }
    QPushButton* saveButton() const { return _save; }

private:
    void _show();

    GroupDialogNotifier* _notifier = nullptr;
    QLineEdit* _name = nullptr;
    QLabel* _nameError = nullptr;
    SwatchRow* _swatches = nullptr;
    QPushButton* _save = nullptr;
};

// Typed credentials for a host without stored ones; opens the SSH tab in `workspaceId`.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    ConnectDialog(ProviderRegistry& registry, Host host, qint64 workspaceId, QWidget* parent);

    ConnectDialogNotifier& notifier() const { return *_notifier; }
    QLineEdit* usernameField() const { return _username; }
    QLineEdit* passwordField() const { return _password; }
    QCheckBox* saveBox() const { return _saveBox; }
    QPushButton* connectButton() const { return _connect; }
    QLabel* failureLabel() const { return _failure; }

private:
    void _show();

    ConnectDialogNotifier* _notifier = nullptr;
    QLineEdit* _username = nullptr;
    QLabel* _usernameError = nullptr;
    QLineEdit* _password = nullptr;
    QLabel* _passwordError = nullptr;
    QCheckBox* _saveBox = nullptr;
    QLabel* _failure = nullptr;
    QPushButton* _connect = nullptr;
};

// The workspace picker of the SSH and SFTP actions: a drop-down of the workspaces and the primary button.
class WorkspacePickerDialog : public QDialog {
    Q_OBJECT
public:
    WorkspacePickerDialog(const QString& title, const QString& primaryLabel, QList<Workspace> workspaces,
                          Workspace preselected, QWidget* parent);
    std::optional<Workspace> chosen() const;
    QComboBox* list() const { return _list; }
    QPushButton* primaryButton() const { return _primary; }

private:
    QList<Workspace> _workspaces;
    QComboBox* _list = nullptr;
    QPushButton* _primary = nullptr;
};

// "Add to Group" / "Move to Group": one entry per group the host may move to; a choice closes it.
class GroupSelectDialog : public QDialog {
    Q_OBJECT
public:
    GroupSelectDialog(const Host& host, const QList<HostGroup>& groups, QWidget* parent);
    std::optional<qint64> chosen() const { return _chosen; }

private:
    std::optional<qint64> _chosen;
};

// "Delete Group": the question, the choice to delete the group's hosts too, and the buttons.
class DeleteGroupDialog : public QDialog {
    Q_OBJECT
public:
    DeleteGroupDialog(const HostGroup& group, int hostCount, QWidget* parent);
    bool deleteHosts() const;
    QCheckBox* deleteHostsBox() const { return _box; }
    QLabel* note() const { return _note; }
    QPushButton* deleteButton() const { return _delete; }
    // A deletion failed: the dialog stays and Delete can be pressed again.
    void allowRetry();

signals:
    void deleteRequested(bool withHosts);

private:
    QCheckBox* _box = nullptr;
    QLabel* _note = nullptr;
    QPushButton* _delete = nullptr;
};

// A notice with a title, a text and one "Close" button (device offline, mobile device).
class NoticeDialog : public QDialog {
    Q_OBJECT
public:
    NoticeDialog(const QString& title, const QString& text, QWidget* parent);
};

// The eight colour swatches; the chosen one has a ring. Arrow keys and Space choose with the keyboard.
class SwatchRow : public QWidget {
    Q_OBJECT
public:
    explicit SwatchRow(QWidget* parent);
    void setCurrent(const QString& color);

signals:
    void chosen(QString color);

private:
    QList<QPushButton*> _buttons;
};

} // namespace korvane
