#pragma once

#include "providers/teams/access/GrantDialogFlows.h"
#include "screens/teams/access/GrantPolicyRows.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane {

// "Add Host Access": the host (the account's own hosts), the remote user name, the app role and the server
// privilege (by the chosen host's system), the policy rows, the red privilege note, and outside the scrolling
// fields Cancel and "Provision Access". The member's key fingerprint stands under the title so the owner can
// compare it with what the member's own team view shows. "Provision Access" keeps the dialog open with a
// message while submitRefusal says why; otherwise the dialog closes with its values (draft()).
// 520 wide, at most 82 % of the window's height.
class AddHostAccessDialog : public QDialog {
    Q_OBJECT
public:
    AddHostAccessDialog(AddDialogInputs inputs, QWidget* parent);

    const GrantDraft& draft() const { return _draft; }
    // The chosen host of the offered list.
    std::optional<Host> chosenHost() const;

    QComboBox* hostBox() const { return _hosts; }
    QLineEdit* userField() const { return _user; }
    QComboBox* roleBox() const { return _roles; }
    QComboBox* privilegeBox() const { return _privileges; }
    GrantPolicyRows* policyRows() const { return _rows; }
    QLabel* platformLine() const { return _platform; }
    QLabel* privilegeNoteLabel() const { return _note; }
    QPushButton* submitButton() const { return _submit; }
    // Runs the policy dialog of the row; the result is applied while this dialog is still shown.
    QCoro::Task<> configure(GrantPolicyGroup group);

private:
    void _render();
    void _submitAccess();

    AddDialogInputs _in;
    GrantDraft _draft;
    QComboBox* _hosts = nullptr;
    QLineEdit* _user = nullptr;
    QComboBox* _roles = nullptr;
    QComboBox* _privileges = nullptr;
    QLabel* _platform = nullptr;
    QLabel* _note = nullptr;
    QLabel* _adminWarning = nullptr;
    GrantPolicyRows* _rows = nullptr;
    QPushButton* _submit = nullptr;
};

} // namespace korvane
