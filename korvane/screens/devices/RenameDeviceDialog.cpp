/*
 * Builds a dialog with one name field and a Cancel and Save row, and passes the typed name on to
 * DeviceActions. A click on Save starts a detached coroutine that may outlive the dialog, so it
 * works on copies and reaches the dialog only through a QPointer once the answer is in.
 */
#include "screens/devices/RenameDeviceDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/devices/DeviceActions.h"
#include "services/FailureBoundary.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/SnackBar.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

RenameDeviceDialog::RenameDeviceDialog(DeviceActions& actions, SentryReporter& reporter, Device device, QWidget* parent)
    : QDialog(parent)
    , _actions(actions)
    , _reporter(reporter)
    , _device(std::move(device))
{
    setObjectName(QStringLiteral("rename-device-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(t.renameDevice());
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(16);
    column->addWidget(titleLabel(windowTitle(), this));
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("device-name-field"));
    _name->setText(_device.name);
    _name->setPlaceholderText(t.deviceName());
    _name->setAccessibleName(t.deviceName());
    column->addWidget(_name);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("device-name-save"));
    setButtonText(_save, t.save());
    setFixedWidth(400);
    _name->setFocus();
    connect(_save, &QPushButton::clicked, this, &RenameDeviceDialog::_saveName);
}

void RenameDeviceDialog::_saveName()
{
    const QPointer<RenameDeviceDialog> self(this);
    // Bound outside the coroutine, because _actions can't be read through the dialog once that is
    // gone. The device and the text are copied at the click, so typing during the request doesn't
    // change what is sent.
    DeviceActions& actions = _actions;
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("machines.renameDialogSave"),
                [self, &actions, device = _device, typed = _name->text()]() -> QCoro::Task<> {
                    const DeviceActions::Outcome outcome = co_await actions.rename(device, typed);
                    if (!self)
                        co_return;
                    // Any outcome other than Done or Failed leaves the dialog open without a
                    // message.
                    if (outcome == DeviceActions::Outcome::Done)
                        self->accept();
                    else if (outcome == DeviceActions::Outcome::Failed)
                        showSnack(self, QStringLiteral("Something went wrong."));
                });
}

} // namespace korvane
