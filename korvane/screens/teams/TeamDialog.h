#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace korvane {

class LabelledField;
class ProviderRegistry;
class SentryReporter;
class TeamDialogNotifier;

// The create-team dialog that the teams header's "Create Team" opens: "Create Team", the caption "Team Name"
// and a field with the hint "My Team", focused at once, whose error line shows "Name is required". Enter in the
// field and Create both create (TeamDialogNotifier decides); while creating both buttons are disabled and
// Create reads "Creating...". Closes itself once the team exists.
class TeamDialog : public QDialog {
    Q_OBJECT
public:
    TeamDialog(ProviderRegistry& registry, QWidget* parent);

    TeamDialogNotifier& notifier() const { return *_notifier; }
    QLineEdit* nameField() const;
    QPushButton* createButton() const { return _create; }
    QPushButton* cancelButton() const { return _cancel; }

private:
    void _show();
    void _startCreate();

    SentryReporter* _reporter;
    TeamDialogNotifier* _notifier = nullptr;
    LabelledField* _field = nullptr;
    QPushButton* _create = nullptr;
    QPushButton* _cancel = nullptr;
    QString _createText;
    QString _creatingText;
};

// Opens the dialog over `parent` (the home screen's add dialog of type "team"); nothing follows its closing.
void openTeamDialog(ProviderRegistry& registry, QWidget* parent);

} // namespace korvane
