#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace korvane {

class ProviderRegistry;
class SentryReporter;
class UpdateNotifier;

// Tells whether the application is up to date, lets the user check again and leads to the download page. It
// follows every change of the update state while open: a Check that finds a newer version turns the open
// dialog into the "available" content. A required update is shown, not enforced: Cancel still closes.
class SoftwareUpdateDialog : public QDialog {
    Q_OBJECT
public:
    SoftwareUpdateDialog(ProviderRegistry& registry, QWidget* parent);

    // Opens a dialog over `parent`, modally; it deletes itself when closed.
    static SoftwareUpdateDialog* showOver(ProviderRegistry& registry, QWidget* parent);

    bool checking() const { return _checking; }
    // Turns checking on, refreshes the update state, and turns checking off again if the dialog is still open.
    QCoro::Task<> checkForUpdates();

private:
    void _show();

    UpdateNotifier& _update;
    SentryReporter& _reporter;
    bool _checking = false;
    QStackedWidget* _bodies = nullptr;
    QLabel* _availableLine = nullptr;
    QLabel* _installedLine = nullptr;
    QLabel* _requiredLine = nullptr;
    QLabel* _versionLine = nullptr;
    QWidget* _checkingRow = nullptr;
    QStackedWidget* _actions = nullptr;
    QPushButton* _check = nullptr;
};

} // namespace korvane
