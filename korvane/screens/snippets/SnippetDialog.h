#pragma once

#include "models/Snippet.h"
#include "providers/state/ProviderRegistry.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvane {

class LabelledField;
class SnippetDialogNotifier;

// Add a command snippet, or edit one of the user's own: name, command (monospace, up to three lines),
// description and the confirm-before-run box. 460 pixels wide, or the whole window below 500 pixels; the form
// scrolls when it does not fit. Save seals and stores through the SnippetDialogNotifier.
class SnippetDialog : public QDialog {
    Q_OBJECT
public:
    SnippetDialog(ProviderRegistry& registry, std::optional<Snippet> snippet, QWidget* parent);

    SnippetDialogNotifier& notifier() const { return *_notifier; }
    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* commandField() const { return _command; }
    QLineEdit* descriptionField() const { return _description; }
    QCheckBox* confirmBox() const { return _confirm; }
    QPushButton* saveButton() const { return _save; }

private:
    void _show();
    void _sizeToWindow();

    SnippetDialogNotifier* _notifier = nullptr;
    LabelledField* _nameField = nullptr;
    QLineEdit* _name = nullptr;
    LabelledField* _commandField = nullptr;
    QPlainTextEdit* _command = nullptr;
    QLineEdit* _description = nullptr;
    QCheckBox* _confirm = nullptr;
    QPushButton* _save = nullptr;
};

// Opens the dialog on its own (add without a snippet, edit with one); `parent` owns it while it is open.
void openSnippetDialog(ProviderRegistry& registry, std::optional<Snippet> snippet, QWidget* parent);

} // namespace korvane
