#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace korvane {

// Renames a team: "Edit Team" with one field, "Team Name", filled with the team's name and focused. Save
// closes with the field's text without outer blanks (result()); Cancel closes with none. Enter in the field
// does nothing.
class EditTeamDialog : public QDialog {
    Q_OBJECT
public:
    EditTeamDialog(const QString& name, QWidget* parent);

    QLineEdit* nameField() const { return _name; }
    QPushButton* saveButton() const { return _save; }
    // The trimmed text, once saved.
    QString result() const;

private:
    QLineEdit* _name = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
