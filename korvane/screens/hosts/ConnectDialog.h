/*
 * Declares a view on a ConnectDialogNotifier: the notifier holds the typed values, the private
 * fields point at the widgets that show them, and `_show()` copies state into those widgets.
 */
#pragma once

#include "models/Host.h"
#include "providers/state/ProviderRegistry.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane {

class ConnectDialogNotifier;
class LabelledField;

// Typed credentials for a host without stored ones; opens the SSH tab in `workspaceId`.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    ConnectDialog(ProviderRegistry& registry, Host host, qint64 workspaceId, QWidget* parent);

    // Dereferences without a check and so relies on the constructor having set `_notifier`.
    ConnectDialogNotifier& notifier() const { return *_notifier; }
    QLineEdit* passwordField() const { return _password; }
    QPushButton* connectButton() const { return _connect; }

private:
    void _show();

    ConnectDialogNotifier* _notifier = nullptr;
    QLineEdit* _username = nullptr;
    LabelledField* _usernameField = nullptr;
    QLineEdit* _password = nullptr;
    LabelledField* _passwordField = nullptr;
    QCheckBox* _saveBox = nullptr;
    // Shows the failure of the whole attempt, apart from the errors of single fields.
    QLabel* _failure = nullptr;
    QPushButton* _connect = nullptr;
};

} // namespace korvane
