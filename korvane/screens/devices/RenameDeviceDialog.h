#pragma once

#include "models/Device.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace korvane {

class DeviceActions;
class SentryReporter;

// Renames a device: one field that starts with the device's name. Save sends the trimmed name (a blank one
// does nothing) and closes once the service took it; a failure shows "Something went wrong." and keeps the
// typed name. The buttons stay enabled while the request runs, and Enter in the field does nothing.
class RenameDeviceDialog : public QDialog {
    Q_OBJECT
public:
    // `actions` outlives the dialog (its panel is the dialog's parent).
    RenameDeviceDialog(DeviceActions& actions, SentryReporter& reporter, Device device, QWidget* parent);

    QLineEdit* nameField() const { return _name; }
    QPushButton* saveButton() const { return _save; }

private:
    void _saveName();

    DeviceActions& _actions;
    SentryReporter& _reporter;
    Device _device;
    QLineEdit* _name = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
