#pragma once

#include "providers/teams/access/GrantDialogFlows.h"

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace korvane {

// The elevated-privilege confirmation of the grant dialogs: "Confirm Passwordless Sudo" ("Confirm Local
// Administrator Access" on Windows), what it allows, the red warning, in the Add flow the member key the
// managed key is sealed for, the exact sudo level (and for limited sudo each command, with what a listed program
// can reach), on Windows the shared administrators key file warning, and the tick box "I
// understand this grants elevated privileges on the remote host.". "I Understand" is enabled only while the
// box is ticked and closes with accept; Cancel and Escape reject. 520 wide.
class ElevatedPrivilegeDialog : public QDialog {
    Q_OBJECT
public:
    ElevatedPrivilegeDialog(const ElevatedConfirmation& ask, QWidget* parent);

    QCheckBox* understandBox() const { return _box; }
    QPushButton* confirmButton() const { return _confirm; }

private:
    QCheckBox* _box = nullptr;
    QPushButton* _confirm = nullptr;
};

} // namespace korvane
