#pragma once

#include "providers/AppProviders.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace korvane {

class AuthFrame;
class AuthNotifier;
class CodeBoxes;
class GoogleDesktopOAuthService;
class LabelledField;
class RuntimeConfigNotifier;
class SentryReporter;
struct AuthHeader;

// The whole-window screen shown while nobody is signed in. One screen, five modes:
//   "login"           e-mail and password, the Google button, links to "register" and "forgot"
//   "register"        name, e-mail and password; asks the account service for a registration code
//   "registerVerify"  the six code boxes of the e-mailed registration code
//   "twoFactor"       the second factor of a sign-in: the six code boxes or a recovery code
//   "forgot"          password recovery: e-mail, then the e-mailed code, then the new password, then done
//
// The screen never navigates: its requests go through the sign-in state holder (AuthNotifier); a completed
// sign-in or registration changes the session and the root view replaces the screen. What is typed, the mode,
// the pending second-factor challenge, the busy flags and the message line are the screen's own and go with it.
// A result that arrives after the screen has gone changes nothing.
//
// The message line shows the screen's own text, else the sign-in state's error text (a failed sign-in, "This
// device has been revoked." after a revocation) until a mode change clears it.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~LoginScreen() override;

    QString mode() const { return _mode; }
    // The text of the message line, empty when there is none.
    QString message() const;
    bool isLoading() const { return _loading; }

    // Whether `text`, trimmed, reads as an e-mail address: one "@" between a non-empty local part and a domain
    // part, neither holding blanks, the domain holding a dot that is neither its first nor its last character.
    static bool emailLooksValid(const QString& text);

    // Resets the screen into `mode`: every field and flag emptied, the sign-in state's error cleared.
    void switchMode(const QString& mode);

private:
    void _build();
    void _update();
    void _retranslate();
    void _focusFirstCodeBoxLater();
    void _enterInField();
    void _codeCompleted();
    void _toggleRecovery(bool on);
    void _backToCode();

    QCoro::Task<> _handleSubmit();
    QCoro::Task<> _handleGoogleSignIn();
    QCoro::Task<> _handleVerifyTwoFactor();
    QCoro::Task<> _handleVerifyRegistrationCode();
    QCoro::Task<> _handleResendRegistrationCode();
    QCoro::Task<> _handleForgotPassword();
    QCoro::Task<> _handleVerifyResetCode();
    QCoro::Task<> _handleChangePassword();
    void _run(const char* operation, QCoro::Task<> task);

    ProviderRegistry& _registry;
    AuthNotifier& _auth;
    RuntimeConfigNotifier& _runtimeConfig;
    SentryReporter& _reporter;
    std::unique_ptr<GoogleDesktopOAuthService> _googleOAuth;

    // The screen's state.
    QString _mode = QStringLiteral("login");
    bool _loading = false;
    bool _googleLoading = false;
    std::optional<QString> _error;
    bool _showPassword = false;
    std::optional<QString> _loginChallenge;
    bool _useRecoveryCode = false;
    bool _resetCodeSent = false;
    std::optional<QString> _resetToken;
    bool _passwordResetDone = false;

    // The view.
    AuthFrame* _frame = nullptr;
    std::unique_ptr<AuthHeader> _header;
    QPushButton* _google = nullptr;
    QWidget* _divider = nullptr;
    QLabel* _dividerText = nullptr;
    QLabel* _instruction = nullptr;
    LabelledField* _name = nullptr;
    LabelledField* _email = nullptr;
    LabelledField* _password = nullptr;
    LabelledField* _confirmPassword = nullptr;
    LabelledField* _recoveryCode = nullptr;
    CodeBoxes* _codes = nullptr;
    QCheckBox* _recoverySwitch = nullptr;
    QLabel* _message = nullptr;
    QPushButton* _submit = nullptr;
    QWidget* _switchLine = nullptr;
    QLabel* _switchText = nullptr;
    QPushButton* _switchLink = nullptr;
    QPushButton* _forgotLink = nullptr;
    QPushButton* _resendLink = nullptr;
    QPushButton* _backToCodeLink = nullptr;
    QPushButton* _backLink = nullptr;
};

} // namespace korvane
