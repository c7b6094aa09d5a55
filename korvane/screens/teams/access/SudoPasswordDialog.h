#pragma once
// The one-time password dialog of the managed-grant operations: asks the host's sudo (on Windows: administrator)
// password for one operation. The typed text exists only in the field and in the result handed to the caller;
// the dialog never stores, logs or shows it elsewhere, and clears its field once the answer has been taken.

#include "providers/teams/access/HostAccessFlows.h"

#include <QDialog>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvane {

class SudoPasswordDialog : public QDialog {
    Q_OBJECT
public:
    SudoPasswordDialog(const SudoPasswordAsk& ask, QWidget* parent);
    ~SudoPasswordDialog() override;

    // Opens the dialog over `context` (modal, a click outside does not close it): the typed password exactly as
    // typed, blanks included, or none for Cancel or a dialog that went away.
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, SudoPasswordAsk ask);

    // "Administrator Password Required" when the message names a Windows administrator password (any case),
    // otherwise "Sudo Password Required"; the field's label likewise.
    static bool administratorWording(const QString& message);

    QLineEdit* field() const { return _field; }
    QToolButton* eyeButton() const { return _eye; }
    QPushButton* submitButton() const { return _submit; }
    QPushButton* cancelButton() const { return _cancel; }
    // Takes the typed text out of the field (the field is empty afterwards).
    QString takePassword();

private:
    void _submitTyped();
    void _toggleShown();

    QLineEdit* _field = nullptr;
    QToolButton* _eye = nullptr;
    QPushButton* _submit = nullptr;
    QPushButton* _cancel = nullptr;
    bool _shown = false;
};

} // namespace korvane
