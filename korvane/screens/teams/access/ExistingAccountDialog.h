#pragma once

#include <QDialog>

class QPushButton;

namespace korvane {

// Asked when the remote account of a new grant already exists and was not made by Korvane: names the account
// and the host, says what adopting it means (its password, files and groups stay; the managed key, policy and
// sudo rule are added), and adopts only on "Manage Existing Account". Cancel and Escape reject.
class ExistingAccountDialog : public QDialog {
    Q_OBJECT
public:
    ExistingAccountDialog(const QString& remoteUsername, const QString& hostLabel, QWidget* parent);

    QPushButton* confirmButton() const { return _confirm; }

private:
    QPushButton* _confirm = nullptr;
};

} // namespace korvane
