#pragma once

#include "providers/teams/access/GrantDialogFlows.h"
#include "screens/teams/access/GrantPolicyRows.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvane {

// "Edit Host Access": the host label and remote user name of the grant, the app role (no "admin": a grant
// with another role opens with none shown and keeps it), the server privilege (the Windows choices for a
// Windows grant), the policy rows, the red note, Cancel and "Save Changes"; everything scrolls. "Save
// Changes" keeps the dialog open with a message while submitRefusal says why; otherwise it closes with the
// eighteen values (draft()). 520 wide.
class EditHostAccessDialog : public QDialog {
    Q_OBJECT
public:
    EditHostAccessDialog(EditDialogInputs inputs, QWidget* parent);

    const GrantDraft& draft() const { return _draft; }
    QComboBox* roleBox() const { return _roles; }
    QComboBox* privilegeBox() const { return _privileges; }
    GrantPolicyRows* policyRows() const { return _rows; }
    QLabel* privilegeNoteLabel() const { return _note; }
    QPushButton* submitButton() const { return _submit; }
    QCoro::Task<> configure(GrantPolicyGroup group);

private:
    void _render();
    void _save();

    EditDialogInputs _in;
    GrantDraft _draft;
    QComboBox* _roles = nullptr;
    QComboBox* _privileges = nullptr;
    QLabel* _note = nullptr;
    QLabel* _adminWarning = nullptr;
    GrantPolicyRows* _rows = nullptr;
    QPushButton* _submit = nullptr;
};

} // namespace korvane
