#pragma once

#include "providers/AppProviders.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace korvane {

class ApiService;
class AuthFrame;
class AuthNotifier;
class LabelledField;
class SentryReporter;
class StorageService;
class VaultKeyPair;
class VaultNotifier;

enum class VaultGateMode { create, unlock };

// The screen between a signed-in account and the home screen while the vault cannot be used here.
//
// Create mode (the account has no vault): the master password, typed twice, makes a key pair on this device;
// the pair is stored with the account (PUT "/auth/vault"), unlocked, optionally remembered, and the session is
// checked again so that the root sees the vault set up. Unlock mode: the master password opens the account's
// stored private key. Both modes can remember the unlocked key in the secure store ("Remember vault on this
// device", then "Keep vault after logout") and sign out; unlock mode can also reset a vault whose password is
// lost (a dialog that wants RESET typed).
//
// Remembering needs the secure store: it is probed first, and where it is unavailable the switch goes off and
// stays disabled with a notice. In create mode the probe comes before the vault is made, so an unavailable
// store never leaves a stored vault behind a gate that would make another one on the next try; a remember step
// that fails after the vault was stored still runs the session check, so sign-in goes on with the vault made.
//
// The gate never navigates: the root replaces it when the session and the vault say so. The master password
// lives only in the fields.
class VaultGateScreen : public QWidget {
    Q_OBJECT
public:
    VaultGateScreen(ProviderRegistry& registry, VaultGateMode mode, QWidget* parent = nullptr);
    ~VaultGateScreen() override;

    VaultGateMode mode() const { return _mode; }
    QString error() const { return _error.value_or(QString()); }
    bool isSubmitting() const { return _submitting; }
    bool secureStorageAvailable() const { return _secureStorageAvailable; }

    // The text shown for a failure of submit or reset (see the .cpp for the rules).
    static QString friendlyError(const QString& failureText, VaultGateMode mode, const QString& incorrectText,
                                 const QString& invalidText);

signals:
    // The start-up read of the remember and keep flags has ended.
    void settingsLoaded();

private:
    void _build();
    void _update();
    void _retranslate();
    QCoro::Task<> _loadVaultSettings();
    QCoro::Task<> _submit();
    QCoro::Task<> _handleVaultPersistence(std::shared_ptr<VaultKeyPair> pair, QString storageText,
                                          QPointer<VaultGateScreen> self);
    QCoro::Task<> _confirmResetVault();
    QString _friendly(const std::exception_ptr& failure) const;

    VaultGateMode _mode;
    StorageService& _storage;
    SodiumCryptoHolder& _crypto;
    ApiService& _api;
    VaultNotifier& _vault;
    AuthNotifier& _auth;
    SentryReporter& _reporter;

    bool _showPassword = false;
    bool _remember = false;
    bool _keep = false;
    bool _secureStorageAvailable = true;
    bool _submitting = false;
    bool _resetting = false;
    std::optional<QString> _error;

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
