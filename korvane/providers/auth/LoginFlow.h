#pragma once

#include "providers/state/StateHolder.h"
#include "services/SentryReporter.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class AuthNotifier;
class GoogleDesktopOAuthService;
class RuntimeConfigNotifier;
class UrlOpener;

// What the sign-in screen shows: its mode, the form as typed, the steps reached and the message.
struct LoginFlowState {
    enum class Problem {
        none,
        invalidEmail,        // the e-mail does not read as an address (LoginFlow::emailLooksValid)
        nameMissing,         // registration: the name is blank
        passwordTooShort,    // registration or a new password: fewer than 6 characters
        passwordsDiffer,     // new password: the confirmation is not the same text
        codeIncomplete,      // fewer than six digits in the code boxes
        recoveryCodeMissing, // second factor by recovery code: the field is blank
        challengeMissing,    // second factor without a pending challenge: sign in again
        googleNotConfigured, // no desktop client id for Google sign-in
        browserMissing,      // this build cannot open the browser
        failed,              // the account service or the browser sign-in failed: `failure` says why
    };
    // Where the focus goes next; the flow asks by raising `focusRequest`.
    enum class Focus { name, email, password, firstCode, recoveryCode, submit };

    QString mode = QStringLiteral("login");
    QString name;
    QString email;
    QString password;
    QString confirmPassword;
    QString code; // the digits of the six boxes, in order
    QString recoveryCode;
    bool showPassword = false;
    bool loading = false;
    bool googleLoading = false;
    // twoFactor: the challenge of the sign-in waiting for its second factor; a recovery code instead of digits.
    std::optional<QString> loginChallenge;
    bool useRecoveryCode = false;
    // forgot: the code was sent; the code gave this token; the new password was set.
    bool resetCodeSent = false;
    std::optional<QString> resetToken;
    bool passwordResetDone = false;
    Problem problem = Problem::none;
    QString failure;
    Focus focus = Focus::email;
    int focusRequest = 0;

    // The forgot mode's step.
    bool forgotEmailStep() const
    {
        return mode == QLatin1String("forgot") && !resetCodeSent && !resetToken && !passwordResetDone;
    }
    bool forgotCodeStep() const
    {
        return mode == QLatin1String("forgot") && resetCodeSent && !resetToken && !passwordResetDone;
    }
    bool forgotNewPasswordStep() const { return mode == QLatin1String("forgot") && resetToken && !passwordResetDone; }
    bool forgotDone() const { return mode == QLatin1String("forgot") && passwordResetDone; }
    // Whether the main button can be pressed.
    bool canSubmit() const;

    bool operator==(const LoginFlowState&) const = default;
};

// The decisions of the sign-in screen. One screen, five modes:
//   "login"           e-mail and password, the Google button, links to "register" and "forgot"
//   "register"        name, e-mail and password; asks the account service for a registration code
//   "registerVerify"  the six code boxes of the e-mailed registration code
//   "twoFactor"       the second factor of a sign-in: the six code boxes or a recovery code
//   "forgot"          password recovery: e-mail, then the e-mailed code, then the new password, then done
//
// The holder never navigates: its requests go through the sign-in state holder (AuthNotifier); a completed
// sign-in or registration changes the session and the root view replaces the screen. The form, the mode, the
// pending challenge, the busy flags and the message are the holder's, and the holder belongs to its screen: a
// result that arrives after it went changes nothing. The screen shows the state and forwards what is typed
// and pressed; its message line shows the holder's problem, else the sign-in state's error text (a failed
// sign-in, "This device has been revoked.") until a mode change clears it.
//
// What is sent: the sign-in e-mail as typed, the registration e-mail and name trimmed, the recovery request's
// e-mail as typed and its verification's trimmed; the recovery code trimmed, upper-cased as typed. Failures
// are reported ("auth" / "loginScreen.<operation>") and shown with the service's text.
class LoginFlow : public StateHolder<LoginFlowState> {
public:
    static inline const QString kLogin = QStringLiteral("login");
    static inline const QString kRegister = QStringLiteral("register");
    static inline const QString kRegisterVerify = QStringLiteral("registerVerify");
    static inline const QString kTwoFactor = QStringLiteral("twoFactor");
    static inline const QString kForgot = QStringLiteral("forgot");

    // What the flow uses: the sign-in state, the runtime configuration (the Google client id), the crash
    // reporter and the browser (none in a build without one: Google sign-in then says so).
    struct Dependencies {
        AuthNotifier& auth;
        RuntimeConfigNotifier& runtimeConfig;
        SentryReporter& reporter;
        UrlOpener* urlOpener = nullptr;
    };

    explicit LoginFlow(Dependencies deps, QObject* parent = nullptr);
    ~LoginFlow() override;

    // Whether `text`, trimmed, reads as an e-mail address: one "@" between a non-empty local part and a domain
    // part, neither holding blanks, the domain holding a dot that is neither its first nor its last character.
    static bool emailLooksValid(const QString& text);

    // What is typed. The recovery code is upper-cased.
    void setName(const QString& text);
    void setEmail(const QString& text);
    void setPassword(const QString& text);
    void setConfirmPassword(const QString& text);
    void setCode(const QString& digits);
    void setRecoveryCode(const QString& text);
    void toggleShowPassword();

    // Resets into `mode`: the form and every flag emptied, the sign-in state's error cleared.
    void switchMode(const QString& mode);
    // twoFactor: digits or a recovery code; both inputs emptied.
    void setUseRecoveryCode(bool on);
    // forgot, new-password step: back to the code (the digits stay, the token goes).
    void backToCode();

    // The main button: sign in or ask for a registration code, verify a code, send the recovery e-mail, set
    // the new password, or (once done) back to "login".
    QCoro::Task<> submit();
    // Enter in a text field: as the main button where the step has a text field to submit; nothing while busy.
    QCoro::Task<> enter();
    // Enter in a full row of code boxes: verifies the code of the mode; nothing while busy.
    QCoro::Task<> codeCompleted();
    // "Send new code": the registration code again, or in forgot mode the recovery e-mail again.
    QCoro::Task<> resend();
    // The Google button; pressed again while the browser sign-in waits, it cancels that sign-in.
    QCoro::Task<> googleSignIn();

private:
    QCoro::Task<> _signInOrRegister();
    QCoro::Task<> _verifyTwoFactor();
    QCoro::Task<> _verifyRegistrationCode();
    QCoro::Task<> _resendRegistrationCode();
    QCoro::Task<> _forgotPassword();
    QCoro::Task<> _verifyResetCode();
    QCoro::Task<> _changePassword();
    // Runs one call of the sign-in state holder while the form is busy (`google`: the Google button too) and
    // its message is cleared. A failure is reported ("auth" / `operation`, with `context`) and shown with its
    // text; a success applies `succeeded`. Nothing changes when the flow went while the call ran.
    QCoro::Task<> _runAuthCall(std::function<QCoro::Task<>()> call, QString operation, SentryContext context,
                               std::function<void(LoginFlowState&)> succeeded, bool google = false);

    template <typename Change>
    void _update(Change&& change)
    {
        LoginFlowState next = state();
        change(next);
        publish(std::move(next));
    }
    void _setField(QString LoginFlowState::*field, const QString& value);
    // Sets `problem` (with `failure` for Problem::failed) and ends the busy state.
    void _fail(LoginFlowState::Problem problem, const QString& failure = QString());
    static void _focus(LoginFlowState& state, LoginFlowState::Focus focus);

    AuthNotifier& _auth;
    RuntimeConfigNotifier& _runtimeConfig;
    SentryReporter& _reporter;
    UrlOpener* _urlOpener;
    std::unique_ptr<GoogleDesktopOAuthService> _googleOAuth;
};

} // namespace korvane
