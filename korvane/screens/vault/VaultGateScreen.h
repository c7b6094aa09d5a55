#pragma once

#include "providers/app/AppProviders.h"
#include "providers/vault/VaultGateFlow.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace korvane {

class AuthFrame;
class AuthNotifier;
class LabelledField;
class SentryReporter;

// The screen between a signed-in account and the home screen while the vault cannot be used here: create mode
// (master password typed twice, an introduction and a warning) or unlock mode (one field, "Forgot master
// password?" with a dialog that wants RESET typed). Both have the "remember" and "keep" switches and sign out.
// The decisions are the VaultGateFlow's (see there); the screen shows its state, hands it the fields when the
// button is pressed or Enter is pressed in a field, and asks before a reset. The master password lives only in
// the fields. Tab leads from field to field; the show/hide eye comes after the links.
class VaultGateScreen : public QWidget {
    Q_OBJECT
public:
    VaultGateScreen(ProviderRegistry& registry, VaultGateMode mode, QWidget* parent = nullptr);
    ~VaultGateScreen() override;

    VaultGateMode mode() const { return _flow->mode(); }
    // The text of the message line, empty when there is none.
    QString error() const;
    bool isSubmitting() const { return _flow->state().submitting; }
    bool secureStorageAvailable() const { return _flow->state().secureStorageAvailable; }

signals:
    // The start-up read of the remember and keep flags has ended.
    void settingsLoaded();

private:
    void _build();
    void _update();
    void _retranslate();
    void _submit();
    QCoro::Task<> _confirmResetVault();

    AuthNotifier& _auth;
    SentryReporter& _reporter;
    VaultGateFlow* _flow;

    bool _showPassword = false;
    bool _wasSubmitting = false;
    bool _wasLoaded = false;

    AuthFrame* _frame = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    QWidget* _intro = nullptr;
    QLabel* _message = nullptr;
    LabelledField* _password = nullptr;
    LabelledField* _confirm = nullptr;
    QCheckBox* _rememberBox = nullptr;
    QLabel* _rememberText = nullptr;
    QLabel* _storageNotice = nullptr;
    QWidget* _keepRow = nullptr;
    QCheckBox* _keepBox = nullptr;
    QLabel* _keepText = nullptr;
    QWidget* _warning = nullptr;
    QLabel* _warningText = nullptr;
    QPushButton* _submitButton = nullptr;
    QProgressBar* _busy = nullptr;
    QPushButton* _forgot = nullptr;
    QPushButton* _logout = nullptr;
};

} // namespace korvane
