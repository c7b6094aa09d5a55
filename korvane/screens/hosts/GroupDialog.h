/*
 * Declares the dialog for a group's name and colour; its GroupDialogNotifier owns both values, and
 * the widgets show them and pass edits on.
 */
#pragma once

#include "models/HostGroup.h"
#include "providers/state/ProviderRegistry.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane {

class GroupDialogNotifier;
class LabelledField;
class SwatchRow;

// Add or edit a host group.
class GroupDialog : public QDialog {
    Q_OBJECT
public:
    // Without a `group` the dialog adds one; with it, that group is edited.
    GroupDialog(ProviderRegistry& registry, std::optional<HostGroup> group, QWidget* parent);

    GroupDialogNotifier& notifier() const { return *_notifier; }
    QLineEdit* nameField() const { return _name; }
    QPushButton* saveButton() const { return _save; }

private:
    // Copies the notifier's state into the widgets.
    void _show();

    GroupDialogNotifier* _notifier = nullptr;
    QLineEdit* _name = nullptr;
    LabelledField* _nameField = nullptr;
    SwatchRow* _swatches = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
