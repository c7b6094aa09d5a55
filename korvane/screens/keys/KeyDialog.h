#pragma once

#include "models/SshKey.h"
#include "providers/state/ProviderRegistry.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvane {

class KeyDialogNotifier;
class LabelledField;

// Add an SSH key, or edit one of the user's own keys (the key fetched by id and opened from the vault). Below
// 500 pixels of window the form fills the window (title centred, the paste actions read "Paste", Cancel and
// Save share the last row); otherwise it is 460 pixels wide. The form shows what its KeyDialogNotifier
// publishes and hands every input to it. Every control takes the keyboard focus and has an accessible name;
// Tab leaves the multi-line fields.
class KeyDialog : public QDialog {
    Q_OBJECT
public:
    KeyDialog(ProviderRegistry& registry, std::optional<SshKey> key, QWidget* parent);

    KeyDialogNotifier& notifier() const { return *_notifier; }
    bool fullScreen() const { return _fullScreen; }
    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* privateKeyField() const { return _privateKey; }
    QPlainTextEdit* publicKeyField() const { return _publicKey; }
    QLineEdit* passphraseField() const { return _passphrase; }
    QPushButton* pastePrivateKeyButton() const { return _pastePrivate; }
    QPushButton* pastePublicKeyButton() const { return _pastePublic; }
    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* saveButton() const { return _save; }
    QLabel* privateKeyError() const { return _privateKeyError; }
    QLabel* publicKeyError() const { return _publicKeyError; }
    QLabel* nameError() const;

private:
    void _show();
    QWidget* _multiLineField(const QString& caption, const QString& hint, const QString& name, int minLines,
                             int maxLines, QPlainTextEdit** edit, QPushButton** paste, QLabel** error);

    KeyDialogNotifier* _notifier = nullptr;
    bool _fullScreen = false;
    LabelledField* _nameField = nullptr;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _privateKey = nullptr;
    QPlainTextEdit* _publicKey = nullptr;
    QLineEdit* _passphrase = nullptr;
    QPushButton* _pastePrivate = nullptr;
    QPushButton* _pastePublic = nullptr;
    QLabel* _privateKeyError = nullptr;
    QLabel* _publicKeyError = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _save = nullptr;
};

// Opens the key dialog modal over `parent`'s window (add mode without a key) and deletes it once closed.
void showKeyDialog(ProviderRegistry& registry, std::optional<SshKey> key, QWidget* parent);

} // namespace korvane
