#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace korvane {

// Changes a member's role: "Edit Member", the caption "Role" and a drop-down of "admin" and "member" that
// starts at the member's role ("member" for any other). Save closes with the selection (role()), even when it
// did not change; Cancel closes with none.
class EditMemberDialog : public QDialog {
    Q_OBJECT
public:
    EditMemberDialog(const QString& role, QWidget* parent);

    QComboBox* roleBox() const { return _roles; }
    QPushButton* saveButton() const { return _save; }
    // "admin" or "member".
    QString role() const;

private:
    QComboBox* _roles = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
